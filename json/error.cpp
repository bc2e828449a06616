#include "json/error.h"

namespace vespatil::json {

std::string error_text(const JsonError& error) {
  if (error.line == 0) return error.message;
  std::string text = error.message;
  text += " at line ";
  text += std::to_string(error.line);
  text += " column ";
  text += std::to_string(error.column);
  return text;
}

}  // namespace vespatil::json
