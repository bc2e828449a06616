// The name a file is shown under: the title choice over offered entries,
// the fallbacks after it, and the title offered while a display read goes
// against the item's whole map.
#include "src/datatype/display_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/arena.h"
#include "json/reader.h"
#include "json/scanner.h"
#include "src/datatype/file_list_item.h"
#include "src/datatype/file_object_reader.h"

namespace vespatil::filelist {
namespace {

using Entries = std::vector<std::pair<std::string_view, std::string_view>>;

struct ChoiceCase {
  std::optional<std::string_view> language;
  Entries offered;  // in ascending code order, as a map holds them
  std::string_view expected;
};

TEST(TitleChoice, TheWantedLanguageThenEnglishThenTheFirstInCodeOrder) {
  const ChoiceCase cases[] = {
      {"de", {{"de", "Haus"}, {"en", "house"}, {"fr", "maison"}}, "Haus"},
      {"fr", {{"de", "Haus"}, {"en", "house"}, {"fr", "maison"}}, "maison"},
      {std::nullopt, {{"de", "Haus"}, {"en", "house"}, {"fr", "maison"}}, "house"},
      {std::nullopt, {{"de", "Haus"}, {"fr", "maison"}}, "Haus"},
      // Another language asked for is no reason to prefer English.
      {"it", {{"de", "Haus"}, {"en", "house"}}, "Haus"},
      // An empty text is no text.
      {"de", {{"de", ""}, {"en", "house"}, {"fr", "maison"}}, "house"},
      {std::nullopt, {{"de", ""}, {"en", ""}, {"fr", "maison"}}, "maison"},
      {"de", {{"de", ""}, {"en", ""}}, ""},
      {"de", {}, ""},
      // Codes are compared exactly: no case folding, no regional fallback.
      {"EN", {{"de", "Haus"}, {"en", "house"}}, "Haus"},
      {"en", {{"EN", "HOUSE"}, {"en-US", "US house"}}, "HOUSE"},
      {"en-US", {{"en", "house"}, {"en-US", "US house"}}, "US house"},
      {"en-us", {{"de", "Haus"}, {"en", "house"}, {"en-US", "US house"}}, "Haus"},
      {"e", {{"de", "Haus"}, {"en", "house"}}, "Haus"},
      // The empty code is a code like another.
      {"", {{"", "none"}, {"en", "house"}}, "none"},
      {std::nullopt, {{"", "none"}, {"en", "house"}}, "house"},
  };
  for (const ChoiceCase& c : cases) {
    TitleChoice choice(c.language);
    for (auto [language, text] : c.offered) choice.offer(language, text);
    EXPECT_EQ(choice.chosen(), c.expected) << c.language.value_or("(none)");
  }
}

TEST(TitleChoice, ClearForgetsWhatWasOffered) {
  TitleChoice choice(std::nullopt);
  choice.offer("de", "Haus");
  choice.offer("en", "house");
  choice.clear();
  EXPECT_EQ(choice.chosen(), "");
  choice.offer("fr", "maison");
  EXPECT_EQ(choice.chosen(), "maison");
}

TEST(DisplayName, TheTitleThenTheNameThenTheFileIdThenThePlaceholder) {
  struct Case {
    std::string_view title;
    std::string_view name;
    std::optional<std::string_view> file_id;
    std::string_view expected;
  };
  const Case cases[] = {
      {"t", "n", "f", "t"},
      {"", "n", "f", "n"},
      {"", "", "f", "f"},
      {"", "", std::nullopt, "(unnamed file)"},
      // A file id that is there, though empty, is what is shown.
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_name(c.title, c.name, c.file_id), c.expected)
        << c.title << "|" << c.name << "|" << c.file_id.value_or("(none)");
  }
}

// The display read offers the title's entries as it reads them; the item's
// name comes from its whole map, in code order with the last repeat kept.
// Both give the same name, for maps in any order, with repeats, and with
// the title itself repeated or null.
TEST(DisplayName, TheTitleOfferedAsItIsReadIsTheOneOfTheWholeMap) {
  struct Case {
    std::string_view input;
    std::string_view expected_en;  // with no language asked for
  };
  const Case cases[] = {
      {R"({"title":{"de":["","Haus"],"en":["","house"]}})", "house"},
      {R"({"title":{"en":["","house"],"de":["","Haus"]}})", "house"},
      {R"({"title":{"fr":["","maison"],"de":["","Haus"]}})", "Haus"},
      {R"({"title":{"en":["","one"],"de":["","Haus"],"en":["","two"]}})", "two"},
      {R"({"title":{"en":["","house"],"en":["",""]},"name":"n"})", "n"},
      {R"({"title":{"de":["","Haus"]},"title":{"fr":["","maison"]}})", "maison"},
      {R"({"title":{"de":["","Haus"]},"title":null,"name":"n"})", "n"},
      {R"({"title":null,"title":{"de":["","Haus"]}})", "Haus"},
      {R"({"title":{},"file_id":"f"})", "f"},
      {R"({"name":"n","title":{"de":{"value":"Haus","direction":"ltr"}}})", "Haus"},
      {R"({"file_id":null,"name":""})", "(unnamed file)"},
      {R"({"file_id":"f","file_id":null})", "(unnamed file)"},
  };
  for (const Case& c : cases) {
    for (std::optional<std::string_view> language :
         {std::optional<std::string_view>(), std::optional<std::string_view>("de"),
          std::optional<std::string_view>("fr"), std::optional<std::string_view>("en")}) {
      json::Arena arena;
      auto value = json::parse_json_text(c.input, arena);
      ASSERT_TRUE(value.ok()) << c.input;
      auto item = FileListItem::from_json(value.value(), arena);
      ASSERT_TRUE(item.ok()) << c.input;
      std::string whole(item.value().to_display_string(language));

      json::Scanner scanner(c.input);
      TitleChoice choice(language);
      FileListItem shown;
      shown.name = "left over";
      shown.file_id = "left over";
      ASSERT_FALSE(read_file_object_for_display(scanner, arena, choice, shown)) << c.input;
      ASSERT_FALSE(scanner.failed()) << c.input;
      EXPECT_EQ(display_name(choice.chosen(), shown.name, shown.file_id), whole)
          << c.input << " in " << language.value_or("(none)");
      if (!language) {
        EXPECT_EQ(whole, c.expected_en) << c.input;
      }
    }
  }
}

}  // namespace
}  // namespace vespatil::filelist
