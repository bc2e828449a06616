// A text between double quotes with backslash escapes, as error texts show it.
#pragma once

#include <string>
#include <string_view>

namespace vespatil::json {

// `text` must be valid UTF-8.
std::string quoted_form(std::string_view text);

}  // namespace vespatil::json
