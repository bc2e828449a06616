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

}  // namespace vespatil::filelist
