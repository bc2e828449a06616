// The quick display scan against the full read: whenever the scan takes a
// text it must give the full read's display text, and it must take the
// stored forms that coerce writes.
#include "src/display_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/output_buffer.h"
#include "src/render_display.h"
#include "tests/src/entry_calls.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace vespatil::filelist {
namespace {

// Gives the scan a buffer of its own and copies the text out before that buffer goes. The optional
// keeps a refusal apart from a display that is merely empty: " [ ] " is taken and gives a present
// string of length 0, while "[] x" gives nullopt.
std::optional<std::string> scanned(std::string_view text,
                                   std::optional<std::string_view> language) {
  json::OutputBuffer out;
  if (!scan_display_text(text, language, out)) {
    // A refusal can come late, as in [{"name":"a"},], where a readable element stands before the
    // bad comma. Anything written by then must be gone again.
    EXPECT_EQ(out.size(), 0u) << "a refused scan leaves nothing behind";
    return std::nullopt;
  }
  return std::string(out.view());
}

// The full read's display text, or "error: " and its message.
std::string in_full(std::string_view text, std::optional<std::string_view> language) {
  RenderDisplayResult result = render_display_text_in_full(text, language);
  std::string outcome;
  // The error slot decides first. A display of length 0 leaves the outcome empty without its
  // pointer being followed, because a present, empty slot does not point at a buffer.
  if (result.error != nullptr) {
    outcome =
        "error: " + std::string(reinterpret_cast<const char*>(result.error), result.error_len);
  } else if (result.display_len != 0) {
    outcome.assign(reinterpret_cast<const char*>(result.display), result.display_len);
  }
  // The outcome owns its copy by now; the record's buffers may not be read after this call.
  vespatil_free_render_display_result(result);
  return outcome;
}

// The flag binds in both directions: a case marked false fails when the scan starts to take it,
// just as a case marked true fails when the scan starts to refuse it.
struct ScanCase {
  const char* name;
  std::string text;
  bool taken;  // whether the scan reads it through
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in a
// failure, where it would otherwise dump the bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) {
  *os << c.name;
}

class ScanAgainstFullRead : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanAgainstFullRead, TakesWhatItShouldAndAgrees) {
  const ScanCase& c = GetParam();
  // One flag serves the three languages, so whether a text is taken must not depend on the
  // language asked for. Null and the empty code are separate arguments here.
  for (std::optional<std::string_view> language :
       {std::optional<std::string_view>(), std::optional<std::string_view>("de"),
        std::optional<std::string_view>("")}) {
    std::optional<std::string> quick = scanned(c.text, language);
    EXPECT_EQ(quick.has_value(), c.taken);
    if (quick) {
      EXPECT_EQ(*quick, in_full(c.text, language));
    }
  }
}

// A complete stored file object around the given title, name and file id.
std::string stored(const std::string& title, const std::string& name, const std::string& file_id,
                   const std::string& extras = "") {
  // The keys stand in ascending byte order, because the scan refuses keys out of order. Extras
  // land between "description" and "file_id", so their keys must sort there, as "ext" does, and
  // their text must end with its own comma. The other arguments are JSON texts, quotes included,
  // which lets a caller pass null.
  return R"({"accepted":false,"alt_text":null,"attribution":{"en":["ltr","x"]},"content":null,)"
         R"("description":{},)" +
         extras + R"("file_id":)" + file_id +
         R"(,"index":-3,"last_modified":9223372036854775807,"name":)" + name +
         R"(,"path":null,"renderer":null,"selected":true,"size":0,"status":"uploaded","title":)" +
         title + R"(,"type":null,"url":"a/b"})";
}

// No display is written down for these cases; the full read supplies it. Key order matters for the
// file object but not inside a skipped value: "ext" holds "b" before "a" and is still taken. Near
// misses of a key are extras, so "name_" and "namf" may hold numbers where "name" could not.
INSTANTIATE_TEST_SUITE_P(
    StoredForms, ScanAgainstFullRead,
    ::testing::Values(
        ScanCase{"null", "null", true}, ScanCase{"empty_list", " [ ] ", true},
        ScanCase{"name_only", "[" + stored("null", R"("a.png")", "null") + "]", true},
        ScanCase{
            "title_in_language",
            "[" +
                stored(
                    R"({"de":{"direction":"ltr","value":"D"},"en":{"direction":"ltr","value":"E"}})",
                    R"("n")", "null") +
                "]",
            true},
        ScanCase{
            "empty_titles_fall_to_name",
            "[" + stored(R"({"de":{"direction":"","value":""},"en":["ltr"]})", R"("n")", "null") +
                "]",
            true},
        ScanCase{"file_id_when_no_name", "[" + stored("{}", R"("")", R"("")") + "]", true},
        ScanCase{"unnamed", "[" + stored("null", R"("")", "null") + "]", true},
        ScanCase{
            "escapes_decoded",
            "[" +
                stored(R"({"en":{"direction":"","value":"a\"b\\c\/\b\f\n\r\t\u00e9\u20ac\u0001"}})",
                       R"("n")", "null") +
                "," + stored("null", R"("x\ny")", "null") + "]",
            true},
        ScanCase{"extras_skipped",
                 "[" +
                     stored("null", R"("n")", R"("f")",
                            R"("ext":{"b":[1,-2.5e3,true,false,null,{}],"a":"\u0041"},)") +
                     "]",
                 true},
        ScanCase{"other_elements_skipped",
                 R"([1,"s",null,[[]],{"name":"a"},true])"
                 "\n",
                 true},
        ScanCase{"single_object", stored("null", R"("solo")", "null"), true},
        ScanCase{
            "integers_in_range",
            R"([{"index":0,"last_modified":-999999999999999999,"name":"a","size":123456789012345678}])",
            true},
        ScanCase{"keys_with_blanks_and_near_misses",
                 R"([{ "accepted" :true, "name"	:"a","name_":1,"namf":2,"size" : 3 }])", true},
        ScanCase{
            "localized_texts_near_the_stored_form",
            R"([{"title":{"de":{"direction":"a" ,"value":"D"},"en":{"direction":"a","value":"E","x":1}}},)"
            R"({"title":{"en":{"value":"V"}}},{"title":{"en":{"direction":"","value":""},"fr":{"direction":"","valuf":"F"}}}])",
            true},
        ScanCase{"separator_for_empty_text", R"([{"file_id":""},{"name":"b"}])", true}));

// Refusal does not mean that a text is bad. Some of these are errors, such as the trailing comma,
// while others are valid and merely left alone: with a repeated "name" the full read counts the
// last one. Since the scan gives nothing here, the test checks just the refusal and the empty
// buffer.
INSTANTIATE_TEST_SUITE_P(
    LeftToTheFullRead, ScanAgainstFullRead,
    ::testing::Values(
        ScanCase{"keys_out_of_order", R"([{"name":"a","file_id":"f"}])", false},
        ScanCase{"repeated_key", R"([{"name":"a","name":"b"}])", false},
        ScanCase{"escaped_key", R"([{"n\u0061me":"a"}])", false},
        ScanCase{"repeated_language", R"([{"title":{"en":["","a"],"en":["","b"]}}])", false},
        ScanCase{"repeated_value", R"([{"title":{"en":{"value":"a","value":"b"}}}])", false},
        ScanCase{"value_after_stored_form",
                 R"([{"title":{"en":{"direction":"","value":"a","value":"b"}}}])", false},
        ScanCase{"number_direction", R"([{"title":{"en":{"direction":1,"value":"b"}}}])", false},
        ScanCase{"surrogate_escape", R"([{"name":"\ud83d\ude00"}])", false},
        ScanCase{"unreadable_element", R"([{"name":null},{"name":"b"}])", false},
        ScanCase{"float_size", R"([{"name":"a","size":1.0}])", false},
        ScanCase{"negative_zero_size", R"([{"name":"a","size":-0}])", false},
        ScanCase{"exponent_size", R"([{"name":"a","size":1e2}])", false},
        ScanCase{"size_past_i64", R"([{"name":"a","size":9223372036854775808}])", false},
        ScanCase{"long_text_array", R"([{"title":{"en":["a","b","c"]}}])", false},
        ScanCase{"number_title_value", R"([{"title":{"en":{"value":1}}}])", false},
        ScanCase{"scalar_top_level", R"("text")", false},
        ScanCase{"trailing_comma", R"([{"name":"a"},])", false},
        ScanCase{"trailing_text", R"([] x)", false},
        ScanCase{"bad_literal", R"([{"accepted":tru}])", false},
        ScanCase{"bad_escape", R"([{"zz":"\x"}])", false},
        ScanCase{"control_character", "[\"a\x01\"]", false},
        ScanCase{"unclosed", R"([{"name":"a"})", false},
        ScanCase{"deep_nesting", std::string(100, '[') + std::string(100, ']'), false}));

// Here the scan's input comes from coerce itself, not from a text written by hand. The second
// input has "file_id" before "title" before "extra", an order the scan would refuse, so the test
// also rests on coerce sorting the keys.
TEST(ScanAgainstFullRead, TakesTheStoredFormsCoerceWrites) {
  const char* inputs[] = {
      R"({"name":"a.png","size":3,"title":{"en":["","x"]},"zz":[1,{"q":"\u0007"}]})",
      R"(["dir/b.txt",{"file_id":"id","title":{"fr":["rtl","t"]},"extra":{"y":1,"x":2}}])",
  };
  for (const char* input : inputs) {
    auto coerced = testing::call_coerce(input);
    ASSERT_TRUE(coerced.resolved) << input;
    std::optional<std::string> quick = scanned(*coerced.resolved, "en");
    // This has to stop the test, since the next line dereferences the optional.
    ASSERT_TRUE(quick) << *coerced.resolved;
    EXPECT_EQ(*quick, in_full(*coerced.resolved, "en"));
  }
}

}  // namespace
}  // namespace vespatil::filelist
