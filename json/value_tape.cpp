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
// A container is its written form already when each of its contents is one
// text entry of its own text, its keys strictly ascend and its text holds
// nothing but those and the separators: as it closes, its entries give way
// to the one span of its text. That is decided once, at its end, from what
// the tape holds; reading a value only counts the entries that are not
// their own text.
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

  // A number or a literal at `start`, of `kind`, as its entry: its own
  // text, except a number whose text is not the writer's. False on a JSON
  // error, with nothing pushed.
  [[gnu::always_inline]] static bool read_literal_or_number(Scanner& scanner, Arena& arena,
                                                            TapeStack& tape, JsonKind kind,
                                                            const char* start) {
    if (kind == JsonKind::number) {
      JsonNumber number = scanner.read_number();
      if (scanner.failed()) return false;
      // An integer is read only from plain digits, and a double that
      // carries its written fraction digits from the writer's text of it:
      // both are their own written form.
      if (!number.is_double() || number.written_fraction_digits() != 0) {
        push_entry(tape, TapeKind::text, span_of(start, scanner.cursor()));
      } else {
        char written[max_number_text_length];
        push_entry(tape, TapeKind::text,
                   arena.copy_text(span_of(written, write_number_text(number, written))));
      }
      return true;
    }
    if (kind == JsonKind::boolean) {
      scanner.read_boolean();
    } else {
      scanner.read_null();
    }
    if (scanner.failed()) return false;
    push_entry(tape, TapeKind::text, span_of(start, scanner.cursor()));
    return true;
  }

 private:
  struct Open {
    std::size_t entry;      // the container's own entry
    std::size_t members;    // an object's first member on members_
    const char* start;      // its opening bracket
    std::size_t count;      // an array's elements so far
    std::size_t rewritten;  // rewritten_ when it opened
    bool object;
  };

  // An entry that is not its own text, which keeps its container from being
  // one span.
  [[gnu::always_inline]] void push_rewritten(TapeKind kind, std::string_view text) {
    push_entry(tape_, kind, text);
    ++rewritten_;
  }

  // False on a JSON error.
  bool read_values() {
    while (true) {
      // At a value: a scalar is read whole, a container is opened.
      const char* start = scanner_.cursor();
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
            push_rewritten(TapeKind::string, text);
          }
          break;
        }
        case JsonKind::number:
        case JsonKind::boolean:
        case JsonKind::null:
          if (!read_literal_or_number(scanner_, arena_, tape_, kind, start)) return false;
          if (tape_.data()[tape_.size() - 1].text != start) ++rewritten_;
          break;
        case JsonKind::array:
          if (scanner_.begin_array()) {
            open_.push_back({tape_.size(), members_.size(), start, 0, rewritten_, false});
            push_entry(tape_, TapeKind::array, {});
            continue;
          }
          if (scanner_.failed()) return false;
          push_empty(start, empty_array_text);
          break;
        case JsonKind::object:
          if (scanner_.begin_object()) {
            open_.push_back({tape_.size(), members_.size(), start, 0, rewritten_, true});
            push_entry(tape_, TapeKind::object, {});
            if (!read_key()) return false;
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
        if (!container.object) {
          ++container.count;
          if (scanner_.more_elements()) break;
        } else if (scanner_.more_members()) {
          if (!read_key()) return false;
          break;
        }
        if (scanner_.failed()) return false;
        close(container);
        open_.truncate(open_.size() - 1);
      }
    }
  }

  // An empty container: its own text when written without a blank.
  void push_empty(const char* start, std::string_view written) {
    std::string_view source = span_of(start, scanner_.cursor());
    if (source.size() == written.size()) {
      push_entry(tape_, TapeKind::text, source);
    } else {
      push_rewritten(TapeKind::text, written);
    }
  }

  // A member's key onto the tape and its member onto members_.
  [[gnu::always_inline]] bool read_key() {
    const char* at = scanner_.cursor();
    std::string_view key = scanner_.read_key(arena_);
    if (scanner_.failed()) return false;
    std::size_t entry = tape_.size();
    push_tape_key(tape_, key, at);
    if (tape_.data()[entry].kind != TapeKind::text) ++rewritten_;
    members_.push_back({key, entry});
    return true;
  }

  struct KeyOf {
    std::string_view operator()(const TapeMember& member) const noexcept { return member.key; }
  };
  static constexpr KeyOf key_of{};

  // Whether the container's contents, `count` elements or members, are its
  // written form: each one entry of its own text, keys strictly ascending,
  // and no blank in its text.
  bool in_written_form(const Open& container, std::size_t count, std::string_view source) {
    std::size_t contents = tape_.size() - container.entry - 1;
    if (container.rewritten != rewritten_ || contents != (container.object ? 2 * count : count)) {
      return false;
    }
    if (container.object &&
        !keys_strictly_ascending(members_.data() + container.members, count, key_of)) {
      return false;
    }
    // The brackets and a separator after each entry but the last.
    std::size_t written = 1 + contents;
    const TapeEntry* entries = tape_.data() + container.entry + 1;
    for (std::size_t i = 0; i < contents; ++i) written += entries[i].size;
    return written == source.size();
  }

  void close(const Open& container) {
    std::string_view source = span_of(container.start, scanner_.cursor());
    std::size_t count = container.object ? members_.size() - container.members : container.count;
    if (in_written_form(container, count, source)) {
      tape_.truncate(container.entry);
      push_entry(tape_, TapeKind::text, source);
      members_.truncate(container.members);
      return;
    }
    TapeEntry& entry = tape_.data()[container.entry];
    entry.end = tape_.size();
    if (!container.object) {
      entry.kind = TapeKind::array;
      entry.size = count;
      return;
    }
    TapeMember* collected = members_.data() + container.members;
    auto* members = arena_.allocate_array<TapeMember>(count);
    std::memcpy(static_cast<void*>(members), collected, count * sizeof(TapeMember));
    members_.truncate(container.members);
    // The collected members are free now: they serve as the sort's scratch.
    std::size_t kept = sort_keep_last(members, count, collected, key_of);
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
  // Entries pushed so far that are not their own text.
  std::size_t rewritten_ = 0;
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

void read_tape_value(Scanner& scanner, Arena& arena, TapeStack& tape) {
  // Most values of extra fields are scalars, which need no stack of open
  // containers: one entry, pushed as the reader pushes it.
  const char* start = scanner.cursor();
  JsonKind kind = scanner.peek_kind();
  if (scanner.failed()) return;
  if (kind == JsonKind::number || kind == JsonKind::boolean || kind == JsonKind::null) {
    TapeReader::read_literal_or_number(scanner, arena, tape, kind, start);
    return;
  }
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
