// The display name of a file, from its title choice and its other members.
#include "src/datatype/display_name.h"

#include "src/datatype/file_list_item.h"

namespace vespatil::filelist {

namespace {

constexpr std::string_view unnamed_file = "(unnamed file)";

}  // namespace

std::string_view display_name(std::string_view title, std::string_view name,
                              std::optional<std::string_view> file_id) noexcept {
  if (!title.empty()) return title;
  if (!name.empty()) return name;
  if (file_id) return *file_id;
  return unnamed_file;
}

std::string_view FileListItem::to_display_string(
    std::optional<std::string_view> language) const noexcept {
  TitleChoice choice(language);
  if (title) {
    for (const LocalizedEntry& entry : *title) choice.offer(entry.language, entry.text.value);
  }
  return display_name(choice.chosen(), name, file_id);
}

}  // namespace vespatil::filelist
