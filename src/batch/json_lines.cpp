#include "src/batch/json_lines.h"

#include <algorithm>
#include <cstring>

#include "json/text_scan.h"

namespace vespatil::filelist {

std::optional<LineSpan> line_at(std::string_view buffer, std::size_t begin, bool final) noexcept {
  if (begin >= buffer.size()) return std::nullopt;
  const void* feed = std::memchr(buffer.data() + begin, '\n', buffer.size() - begin);
  if (feed != nullptr) {
    auto end = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer.data());
    return LineSpan{begin, end, end + 1};
  }
  if (!final) return std::nullopt;
  return LineSpan{begin, buffer.size(), buffer.size()};
}

bool is_blank_line(std::string_view line) noexcept {
  return std::all_of(line.begin(), line.end(), json::is_json_whitespace);
}

LineValues read_lines(std::string_view buffer, std::size_t start, std::size_t max_lines, bool final,
                      std::size_t max_bytes) {
  LineValues read;
  read.end = start;
  while (read.lines < max_lines && read.end - start < max_bytes) {
    std::optional<LineSpan> line = line_at(buffer, read.end, final);
    if (!line) break;
    std::string_view text = buffer.substr(line->begin, line->end - line->begin);
    if (!is_blank_line(text)) {
      read.values.push_back(text);
      read.line_of_value.push_back(read.lines);
    }
    ++read.lines;
    read.end = line->next;
  }
  return read;
}

std::size_t piece_end(std::string_view buffer, std::size_t begin, std::size_t bytes,
                      bool final) noexcept {
  std::size_t last = begin + std::max<std::size_t>(bytes, 1) - 1;
  if (last >= buffer.size()) return buffer.size();
  std::optional<LineSpan> line = line_at(buffer, last, final);
  return line ? line->next : buffer.size();
}

LineValues read_piece(std::string_view buffer, std::size_t begin, std::size_t end,
                      std::size_t max_lines, bool final) {
  // A piece that ends before the buffer's end ends past a line feed, so
  // nothing of it is left for a later buffer.
  return read_lines(buffer.substr(0, end), begin, max_lines, final);
}

void keep_lines(LineValues& read, std::string_view buffer, std::size_t begin, std::size_t lines,
                bool final) {
  std::size_t values = static_cast<std::size_t>(
      std::lower_bound(read.line_of_value.begin(), read.line_of_value.end(), lines) -
      read.line_of_value.begin());
  read.values.resize(values);
  read.line_of_value.resize(values);
  std::size_t from = begin;
  std::size_t line = 0;
  if (values > 0) {
    from = static_cast<std::size_t>(read.values.back().data() - buffer.data());
    line = read.line_of_value.back();
  }
  read.end = read_lines(buffer, from, lines - line, final).end;
  read.lines = lines;
}

}  // namespace vespatil::filelist
