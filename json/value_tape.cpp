#include "json/value_tape.h"

#include <array>
#include <cstring>

#include "json/key_order.h"
#include "json/number_text.h"
#include "json/value.h"
#include "json/writer.h"

namespace vespatil::json {

namespace {

constexpr std::string_view empty_array_text = "[]";
constexpr std::string_view empty_object_text = "{}";

[[gnu::always_inline]] inline void push_entry(TapeStack& tape, TapeKind kind,
                                              std::string_view text) {
  TapeEntry& entry = tape.push_slot();
  entry.text = text.data();
  entry.size = text.size();
  entry.end = 0;
  entry.kind = kind;
}

std::string_view span_of(const char* start, const char* after) noexcept {
  return {start, static_cast<std::size_t>(after - start)};
}

// Reads one value onto the tape with a stack of the containers still open.
// A container whose contents are each one text entry of their own text,
// whose keys ascend and whose text holds nothing but those and the
// separators is its written form already: its entries give way to the one span of its text.
class TapeReader {
 public:
  TapeReader(Scanner& scanner, Arena& arena, TapeStack& tape) noexcept
      : scanner_(scanner),
        arena_(arena),
        tape_(tape),
        members_(arena.storage()),
        open_(arena.storage()) {}

  void read() {
    std::size_t base = tape_.size();
    if (!read_values()) tape_.truncate(base);
  }

 private:
  struct Open {
    std::size_t entry;    // the container's own entry
    std::size_t members;  // an object's first member on members_
    const char* start;    // its opening bracket
    std::size_t written;  // bytes of its written form so far, while it may be one
    std::size_t count;    // an array's elements so far
    bool in_written_form;
    bool object;
  };

  // False on a JSON error.
  bool read_values() {
    while (true) {
      // At a value: a scalar is read whole, a container is opened.
      const char* start = scanner_.cursor();
      std::size_t value = tape_.size();
      JsonKind kind = scanner_.peek_kind();
      if (scanner_.failed()) return false;
      switch (kind) {
        case JsonKind::string: {
          std::string_view text = scanner_.read_string(arena_);
          if (scanner_.failed()) return false;
          std::string_view source = span_of(start, scanner_.cursor());
          if (text.data() == start + 1 && text.size() + 2 == source.size()) {
            push_entry(tape_, TapeKind::text, source);
          } else {
            push_entry(tape_, TapeKind::string, text);
          }
          break;
        }
        case JsonKind::number: {
          JsonNumber number = scanner_.read_number();
          if (scanner_.failed()) return false;
          // An integer is read only from plain digits, and a double that
          // carries its written fraction digits from the writer's text of
          // it: both are their own written form.
          if (!number.is_double() || number.written_fraction_digits() != 0) {
            push_entry(tape_, TapeKind::text, span_of(start, scanner_.cursor()));
          } else {
            char written[max_number_text_length];
            push_entry(tape_, TapeKind::text,
                       arena_.copy_text(span_of(written, write_number_text(number, written))));
          }
          break;
        }
        case JsonKind::boolean:
          scanner_.read_boolean();
          if (scanner_.failed()) return false;
          push_entry(tape_, TapeKind::text, span_of(start, scanner_.cursor()));
          break;
        case JsonKind::null:
          scanner_.read_null();
          if (scanner_.failed()) return false;
          push_entry(tape_, TapeKind::text, span_of(start, scanner_.cursor()));
          break;
        case JsonKind::array:
          if (scanner_.begin_array()) {
            open_.push_back({value, members_.size(), start, 1, 0, true, false});
            push_entry(tape_, TapeKind::array, {});
            continue;
          }
          if (scanner_.failed()) return false;
          push_empty(start, empty_array_text);
          break;
        case JsonKind::object:
          if (scanner_.begin_object()) {
            open_.push_back({value, members_.size(), start, 1, 0, true, true});
            push_entry(tape_, TapeKind::object, {});
            if (!read_key(open_.data()[open_.size() - 1])) return false;
            continue;
          }
          if (scanner_.failed()) return false;
          push_empty(start, empty_object_text);
          break;
      }
      // After a value: it is part of the innermost open container, which is
      // finished in turn when it ends there.
      while (true) {
        if (open_.size() == 0) return true;
        Open& container = open_.data()[open_.size() - 1];
        if (container.in_written_form) {
          const TapeEntry& entry = tape_.data()[value];
          // Its one entry must be its own text, not one written elsewhere.
          if (tape_.size() == value + 1 && entry.kind == TapeKind::text && entry.text == start) {
            container.written += entry.size + 1;  // and the comma or the bracket after it
          } else {
            container.in_written_form = false;
          }
        }
        if (!container.object) {
          ++container.count;
          if (scanner_.more_elements()) break;
        } else if (scanner_.more_members()) {
          if (!read_key(container)) return false;
          break;
        }
        if (scanner_.failed()) return false;
        value = container.entry;
        start = container.start;
        close(container);
        open_.truncate(open_.size() - 1);
      }
    }
  }

  // An empty container: its own text when written without a blank.
  void push_empty(const char* start, std::string_view written) {
    std::string_view source = span_of(start, scanner_.cursor());
    push_entry(tape_, TapeKind::text, source.size() == written.size() ? source : written);
  }

  // A member's key onto the tape and its member onto members_.
  [[gnu::always_inline]] bool read_key(Open& container) {
    const char* at = scanner_.cursor();
    std::string_view key = scanner_.read_key(arena_);
    if (scanner_.failed()) return false;
    std::size_t entry = tape_.size();
    push_tape_key(tape_, key, at);
    if (container.in_written_form) {
      bool ascends = members_.size() == container.members ||
                     compare_keys(members_.data()[members_.size() - 1].key, key) < 0;
      if (ascends && tape_.data()[entry].kind == TapeKind::text) {
        container.written += tape_.data()[entry].size + 1;  // and the colon
      } else {
        container.in_written_form = false;
      }
    }
    members_.push_back({key, entry});
    return true;
  }

  void close(const Open& container) {
    std::string_view source = span_of(container.start, scanner_.cursor());
    if (container.in_written_form && container.written == source.size()) {
      tape_.truncate(container.entry);
      push_entry(tape_, TapeKind::text, source);
      members_.truncate(container.members);
      return;
    }
    TapeEntry& entry = tape_.data()[container.entry];
    entry.end = tape_.size();
    if (!container.object) {
      entry.kind = TapeKind::array;
      entry.size = container.count;
      return;
    }
    std::size_t count = members_.size() - container.members;
    TapeMember* collected = members_.data() + container.members;
    auto* members = arena_.allocate_array<TapeMember>(count);
    std::memcpy(static_cast<void*>(members), collected, count * sizeof(TapeMember));
    members_.truncate(container.members);
    // The collected members are free now: they serve as the sort's scratch.
    std::size_t kept = sort_keep_last(members, count, collected,
                                      [](const TapeMember& member) { return member.key; });
    entry.kind = TapeKind::object;
    entry.members = members;
    entry.size = kept;
  }

  Scanner& scanner_;
  Arena& arena_;
  TapeStack& tape_;
  // Members of the objects still open, innermost on top.
  ScratchStack<TapeMember, 16> members_;
  ScratchStack<Open, 16> open_;
};

void write_scalar(const TapeEntry& entry, OutputBuffer& out) {
  std::string_view text(entry.text, entry.size);
  if (entry.kind == TapeKind::text) {
    write_written_text(text, out);
  } else {
    write_json_string(text, out);
  }
}

}  // namespace

void push_tape_key(TapeStack& tape, std::string_view key, const char* at) {
  if (key.data() == at + 1 && at[key.size() + 1] == '"') {
    push_entry(tape, TapeKind::text, {at, key.size() + 2});
  } else {
    push_entry(tape, TapeKind::string, key);
  }
}

void read_tape_value(Scanner& scanner, Arena& arena, TapeStack& tape) {
  TapeReader reader(scanner, arena, tape);
  reader.read();
}

void write_tape_key(std::span<const TapeEntry> tape, std::size_t index, OutputBuffer& out) {
  write_scalar(tape[index], out);
  out.push_back(':');
}

void write_tape_value(std::span<const TapeEntry> tape, std::size_t index, OutputBuffer& out) {
  // An open container: an array's element or an object's member being
  // written, and how many are left from it on. A tape is read from text, so
  // it nests no deeper than the scanner lets text nest.
  struct Frame {
    const TapeEntry* container;
    std::size_t current;
    std::size_t remaining;
  };
  std::array<Frame, max_nesting_depth + 1> open;
  std::size_t depth = 0;
  std::size_t at = index;
  for (;;) {
    const TapeEntry& entry = tape[at];
    // Containers on a tape hold at least one element or member: empty ones
    // are text.
    if (entry.kind == TapeKind::array) {
      out.push_back('[');
      open[depth++] = {&entry, at + 1, entry.size};
      at = at + 1;
      continue;
    }
    if (entry.kind == TapeKind::object) {
      out.push_back('{');
      open[depth++] = {&entry, 0, entry.size};
      write_tape_key(tape, entry.members[0].entry, out);
      at = entry.members[0].entry + 1;
      continue;
    }
    write_scalar(entry, out);
    // The value at `at` is complete: on to the next element or member,
    // closing each container that this completes.
    for (;;) {
      if (depth == 0) return;
      Frame& top = open[depth - 1];
      bool object = top.container->kind == TapeKind::object;
      if (--top.remaining == 0) {
        out.push_back(object ? '}' : ']');
        --depth;
        continue;
      }
      out.push_back(',');
      if (object) {
        const TapeMember& member = top.container->members[++top.current];
        write_tape_key(tape, member.entry, out);
        at = member.entry + 1;
      } else {
        const TapeEntry& element = tape[top.current];
        top.current = element.kind == TapeKind::array || element.kind == TapeKind::object
                          ? element.end
                          : top.current + 1;
        at = top.current;
      }
      break;
    }
  }
}

}  // namespace vespatil::json
