// The one-line description of a value that error texts embed, such as
// Array [Number(1), Null, String("a")].
#pragma once

#include <string>

#include "json/value.h"

namespace vespatil::json {

// Any nesting depth; throws std::bad_alloc when memory runs out.
std::string diagnostic_form(const JsonValue& value);

}  // namespace vespatil::json
