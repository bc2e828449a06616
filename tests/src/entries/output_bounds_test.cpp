// How large a result can be for the size of its input, as the README states
// it for host authors: each figure comes from the rules (a stored form
// completes every element to all seventeen keys; an error text embeds the
// bad value in its diagnostic form; a display name may be a placeholder
// longer than its object), and the inputs here are the ones that reach it.
#include <gtest/gtest.h>

#include <string>

#include "tests/src/entry_calls.h"

namespace vespatil::filelist {
namespace {

using testing::call_coerce;
using testing::call_render;

// The largest output per input byte that the README promises, and the fixed
// allowance for the text around a list (brackets, a lead text).
constexpr double stored_form_per_byte = 90;  // each of the two slots
constexpr double error_text_per_byte = 6;
constexpr double display_per_byte = 6;
constexpr double allowance = 300;

std::string list_of(const std::string& element, std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += element;
  }
  return text + "]";
}

TEST(OutputBounds, AStoredFormGrowsEachElementToACompleteObject) {
  // The shortest elements: an empty object, an empty path. An element costs
  // three input bytes with its comma and becomes a complete object of about
  // 255 bytes plus its index's digits.
  for (const char* element : {"{}", "\"\""}) {
    for (std::size_t count : {1u, 10u, 1000u, 100000u}) {
      std::string input = list_of(element, count);
      auto outcome = call_coerce(input);
      ASSERT_TRUE(outcome.coerced.has_value()) << element;
      EXPECT_LE(static_cast<double>(outcome.coerced->size()),
                stored_form_per_byte * static_cast<double>(input.size()) + allowance)
          << element << " x" << count;
      // More than the bound less a margin: the bound is a close one.
      if (count >= 1000) {
        EXPECT_GT(static_cast<double>(outcome.coerced->size()),
                  80 * static_cast<double>(input.size()));
      }
    }
  }
}

TEST(OutputBounds, AnErrorTextGrowsAValueByItsDiagnosticForm) {
  // "0," becomes "Number(0), ": the most a value grows in its diagnostic form.
  for (std::size_t count : {1u, 1000u, 100000u}) {
    for (const std::string& input : {"[" + list_of("0", count) + "]", list_of("[]", count),
                                     "[{\"size\":" + list_of("0", count) + "}]"}) {
      auto outcome = call_coerce(input);
      ASSERT_TRUE(outcome.error.has_value()) << input.substr(0, 40);
      EXPECT_LE(static_cast<double>(outcome.error->size()),
                error_text_per_byte * static_cast<double>(input.size()) + allowance)
          << input.substr(0, 40);
    }
  }
}

TEST(OutputBounds, ADisplayTextAtMostNamesEveryObjectAsAPlaceholder) {
  // "{}," becomes "(unnamed file), ".
  for (std::size_t count : {1u, 1000u, 100000u}) {
    std::string input = list_of("{}", count);
    auto outcome = call_render(input, std::nullopt);
    ASSERT_TRUE(outcome.display.has_value());
    EXPECT_LE(static_cast<double>(outcome.display->size()),
              display_per_byte * static_cast<double>(input.size()));
    EXPECT_EQ(outcome.display->size(), 16 * count - 2);
  }
}

}  // namespace
}  // namespace vespatil::filelist
