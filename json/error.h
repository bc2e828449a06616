// The error of the reader, and of reading a record out of a value.
#pragma once

#include <cstdint>
#include <string>

namespace vespatil::json {

struct JsonError {
  std::string message;
  std::uint64_t line = 0;  // 0: the error carries no position
  std::uint64_t column = 0;
};

// The message alone when the error has no position, otherwise
// "{message} at line {line} column {column}".
std::string error_text(const JsonError& error);

}  // namespace vespatil::json
