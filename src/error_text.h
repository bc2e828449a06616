// An entry's error text: a fixed lead ("Invalid JSON value: ", ...) and what
// follows it.
#pragma once

#include <string>
#include <string_view>

namespace vespatil::filelist {

inline std::string error_text_of(std::string_view lead, std::string_view detail) {
  std::string message(lead);
  message += detail;
  return message;
}

}  // namespace vespatil::filelist
