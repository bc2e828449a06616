// The JSON Lines reader (src/batch/json_lines.h) against a plain reference of the
// line rule, over arbitrary buffers: read whole, read from a start for a
// number of lines, and read as a stream that arrives in pieces and carries an
// unfinished line on to the next piece, as the command line reads; and read
// from a start in pieces of whole lines cut apart, each with a line budget
// from some of the pieces before it, joined as a lines call joins them.
//
// Input: one byte of options (bit 0: the buffer is final; bits 1-3: lines
// per read, 1 to 7, or no limit for 0), one byte for the start of the
// partial read, one byte that seeds where the stream is cut, then the buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "src/batch/json_lines.h"

namespace {

using vespatil::filelist::keep_lines;
using vespatil::filelist::LineValues;
using vespatil::filelist::piece_end;
using vespatil::filelist::read_lines;
using vespatil::filelist::read_piece;

void require(bool condition, const char* property) {
  if (!condition) {
    std::fprintf(stderr, "PROPERTY FAILED: %s\n", property);
    std::abort();
  }
}

// The line rule, written plainly: bytes up to each line feed are a line; the
// bytes after the last one are a line when the buffer is final and they are
// not empty. A line of spaces, tabs and carriage returns only is blank.
struct Reference {
  std::vector<std::string> lines;
  std::size_t end = 0;  // past the last line read
};

Reference reference_lines(std::string_view buffer, bool final) {
  Reference reference;
  std::string line;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i] == '\n') {
      reference.lines.push_back(line);
      line.clear();
      reference.end = i + 1;
    } else {
      line += buffer[i];
    }
  }
  if (final && !line.empty()) {
    reference.lines.push_back(line);
    reference.end = buffer.size();
  }
  return reference;
}

bool blank(const std::string& line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

// What a read gave, line by line: the value's text, or nothing for a blank line.
std::vector<std::string> lines_of(const LineValues& read) {
  std::vector<std::string> lines(read.lines);
  require(read.values.size() == read.line_of_value.size(), "one line number per value");
  for (std::size_t i = 0; i < read.values.size(); ++i) {
    require(read.line_of_value[i] < read.lines, "a value's line is among the lines read");
    require(i == 0 || read.line_of_value[i - 1] < read.line_of_value[i], "values in line order");
    require(!read.values[i].empty(), "a value is never empty");
    lines[read.line_of_value[i]] = std::string(read.values[i]);
  }
  return lines;
}

// The reference lines from `first`, at most `count`, as lines_of words them.
std::vector<std::string> expected_lines(const Reference& reference, std::size_t first,
                                        std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = first; i < reference.lines.size() && lines.size() < count; ++i) {
    lines.push_back(blank(reference.lines[i]) ? std::string() : reference.lines[i]);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool final = (data[0] & 1) != 0;
  const std::size_t per_read = (data[0] >> 1) & 7;
  const std::size_t max_lines = per_read == 0 ? SIZE_MAX : per_read;
  const std::uint8_t start_byte = data[1];
  std::uint32_t cut_state = data[2] * 2654435761u + 1;
  std::string_view buffer(reinterpret_cast<const char*>(data + 3), size - 3);
  Reference whole = reference_lines(buffer, final);

  // The whole buffer at once.
  LineValues read = read_lines(buffer, 0, SIZE_MAX, final);
  require(read.lines == whole.lines.size(), "the count of lines");
  require(read.end == whole.end, "where reading stops");
  require(lines_of(read) == expected_lines(whole, 0, SIZE_MAX), "the lines and their values");

  // From a start, for a number of lines: the lines of the rest of the buffer.
  std::size_t start = buffer.empty() ? 0 : start_byte % (buffer.size() + 1);
  Reference rest = reference_lines(buffer.substr(start), final);
  LineValues partial = read_lines(buffer, start, max_lines, final);
  require(partial.lines == std::min(max_lines, rest.lines.size()), "lines read from a start");
  require(lines_of(partial) == expected_lines(rest, 0, max_lines), "the lines from a start");
  if (partial.lines == rest.lines.size()) {
    require(partial.end == start + rest.end, "where a read from a start stops");
  }

  // A stream in pieces: each piece joins what was left unread, which is read
  // `max_lines` at a time (final only with the last piece); what stays
  // unread is carried on.
  std::vector<std::string> streamed;
  std::string carried;
  std::size_t at = 0;
  do {
    cut_state = cut_state * 1103515245u + 12345u;
    std::size_t left = buffer.size() - at;
    std::size_t piece = left == 0 ? 0 : 1 + (cut_state >> 8) % left;
    std::string pending = carried + std::string(buffer.substr(at, piece));
    at += piece;
    bool last = at == buffer.size();
    std::size_t from = 0;
    for (;;) {
      LineValues step = read_lines(pending, from, max_lines, last && final);
      require(step.lines <= max_lines, "no more lines than asked for");
      require(step.end >= from && step.end <= pending.size(), "a read stops within its buffer");
      if (step.lines == 0) {
        require(step.end == from, "a read of no line moves nothing");
        break;
      }
      std::vector<std::string> lines = lines_of(step);
      streamed.insert(streamed.end(), lines.begin(), lines.end());
      from = step.end;
    }
    carried = pending.substr(from);
    if (last) break;
  } while (true);
  require(streamed == expected_lines(whole, 0, SIZE_MAX), "a stream gives the lines of one read");
  require(carried.size() == buffer.size() - whole.end, "what is left is after the last line");

  // From the start, in pieces cut at whole lines: each piece read apart with
  // the budget the lines of the pieces done before some earlier one leave,
  // the piece that passes `max_lines` cut back, the pieces after it dropped.
  std::vector<std::string> joined;
  std::vector<std::size_t> done = {0};  // the lines before each piece
  std::size_t joined_end = start;
  for (std::size_t begin = start; begin < buffer.size();) {
    cut_state = cut_state * 1103515245u + 12345u;
    std::size_t end = piece_end(buffer, begin, 1 + (cut_state >> 8) % 24, final);
    require(end > begin && end <= buffer.size(), "a piece holds a byte at least");
    require(end == buffer.size() || buffer[end - 1] == '\n', "a piece ends past a line feed");
    std::size_t known = done[(cut_state >> 16) % done.size()];
    std::size_t before = done.back();
    if (before >= max_lines) break;
    LineValues piece = read_piece(buffer, begin, end, max_lines - known, final);
    if (piece.lines > max_lines - before) {
      keep_lines(piece, buffer, begin, max_lines - before, final);
    }
    std::vector<std::string> lines = lines_of(piece);
    joined.insert(joined.end(), lines.begin(), lines.end());
    if (piece.lines > 0) joined_end = piece.end;
    done.push_back(before + piece.lines);
    begin = end;
  }
  require(joined == expected_lines(rest, 0, max_lines), "pieces give the lines of one read");
  require(joined_end == partial.end, "pieces stop where one read stops");
  return 0;
}
