// Values that are read only to be written again, kept as a flat tape of
// entries instead of a tree: a part already in its compact written form is
// one entry, the span of its text, copied whole by the writer; any other
// container is an entry followed by those of its contents, an object's
// members sorted by key (the last repeat kept) as it closes. The tree
// (reader.h, writer.h) stays the general path; both give the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "json/arena.h"
#include "json/output_buffer.h"
#include "json/scanner.h"
#include "json/scratch_stack.h"

namespace vespatil::json {

enum class TapeKind : std::uint8_t {
  text,    // bytes written as they are: a value, or a key with its quotes
  string,  // a decoded string (a key or a value), written with its escapes
  array,   // followed by its elements
  object,  // followed by its members, each a key entry and then its value
};

struct TapeMember;

struct TapeEntry {
  union {
    const char* text;           // text and string
    const TapeMember* members;  // object: in key order, without repeats
  };
  std::size_t size;  // bytes; array: elements; object: members kept
  std::size_t end;   // array and object: the index past their last entry
  TapeKind kind;
};

// An object's member: its decoded key, and the index of its key's entry,
// which its value's entry follows.
struct TapeMember {
  std::string_view key;
  std::size_t entry;
};

// The members of one object on a tape, written without its braces: what a
// reader keeps of the members it does not know.
struct TapeObject {
  std::span<const TapeEntry> entries;
  std::span<const TapeMember> members;  // in key order, without repeats

  bool empty() const noexcept { return members.empty(); }
};

using TapeStack = ScratchStack<TapeEntry, 32>;

// Appends the entry of a member's key, as read_key or read_key_of gave it
// (`key`) from the text at `at` (the key's opening quote), to `tape`: the
// span of its text when that is its written form.
inline void push_tape_key(TapeStack& tape, std::string_view key, const char* at) {
  TapeEntry& entry = tape.push_slot();
  bool as_written = key.data() == at + 1 && at[key.size() + 1] == '"';
  entry.text = as_written ? at : key.data();
  entry.size = as_written ? key.size() + 2 : key.size();
  entry.end = 0;
  entry.kind = as_written ? TapeKind::text : TapeKind::string;
}

// Appends the value at the scanner's cursor to `tape`, leaving the cursor
// just past it; on failure the scanner holds the error and the tape holds
// no more than it did. Strings without escapes and numbers in the writer's
// form are spans of the scanner's text, so the tape lives as long as the
// text and `arena`. Does not recurse.
void read_tape_value(Scanner& scanner, Arena& arena, TapeStack& tape);

// Writes the compact text of the value whose entry is `tape[index]`: the
// text write_json_compact gives for the value read_json_value reads there.
void write_tape_value(std::span<const TapeEntry> tape, std::size_t index, OutputBuffer& out);

// Writes the key of the member whose key entry is `tape[index]`, and its colon.
void write_tape_key(std::span<const TapeEntry> tape, std::size_t index, OutputBuffer& out);

}  // namespace vespatil::json
