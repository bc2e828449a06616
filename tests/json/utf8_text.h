// Building UTF-8 test texts from code points.
#pragma once

#include <string>

#include "json/utf8.h"

namespace vespatil::json::testing {

inline void append_utf8(std::string& out, char32_t code_point) {
  char bytes[4];
  out.append(bytes, encode_utf8(code_point, bytes));
}

}  // namespace vespatil::json::testing
