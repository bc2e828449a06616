// JSON Lines: how a buffer splits into lines, which lines hold a value, and
// the output of a run over them, one output line per line read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vespatil::filelist {

// One line of a buffer.
struct LineSpan {
  std::size_t begin;
  std::size_t end;   // past the line's last byte, before its line feed
  std::size_t next;  // where the line after it begins
};

// The line that starts at `begin`: a line ends at a line feed, which is not
// part of it (a carriage return before it is, and reads as whitespace). The
// bytes after the last line feed are a line only when the buffer is `final`
// and they are not empty; otherwise they are left for a later buffer that
// carries them on. None when no line starts at `begin`.
std::optional<LineSpan> line_at(std::string_view buffer, std::size_t begin, bool final) noexcept;

// A line of nothing but JSON whitespace holds no value: it gives an empty
// output line and is no failure.
bool is_blank_line(std::string_view line) noexcept;

// The lines read from a buffer: the values on them, and for each its line.
struct LineValues {
  std::vector<std::string_view> values;    // views into the buffer
  std::vector<std::size_t> line_of_value;  // 0-based, among the lines read
  std::size_t lines = 0;                   // lines read, blank ones too
  std::size_t end = 0;                     // where reading stopped
};

// Reads up to `max_lines` lines of `buffer` from `start` (at most the
// buffer's size), stopping after the line that takes the bytes read to
// `max_bytes` or more.
LineValues read_lines(std::string_view buffer, std::size_t start, std::size_t max_lines, bool final,
                      std::size_t max_bytes = SIZE_MAX);

// ---- pieces: whole lines of a buffer, read apart --------------------------

// Where the piece of `buffer` that begins at `begin` ends: just past the
// line that holds the byte `bytes` (at least 1) after `begin`, or at the
// buffer's end. A piece holds whole lines, so pieces cut one after another
// from a line's start read as the lines of the whole.
std::size_t piece_end(std::string_view buffer, std::size_t begin, std::size_t bytes,
                      bool final) noexcept;

// Up to `max_lines` lines of the piece [begin, end) of `buffer`: read_lines
// over the piece alone, line numbers counted from the piece's first.
LineValues read_piece(std::string_view buffer, std::size_t begin, std::size_t end,
                      std::size_t max_lines, bool final);

// Keeps the first `lines` (fewer than read) of what read_lines read from
// `buffer`, and where they end: the lines from the last kept value's on are
// read again, and those only.
void keep_lines(LineValues& read, std::string_view buffer, std::size_t begin, std::size_t lines,
                bool final);

}  // namespace vespatil::filelist
