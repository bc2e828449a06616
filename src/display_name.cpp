// FileListItem::to_display_string: the name under which a file is shown.
#include "src/file_list_item.h"

namespace vespatil::filelist {

namespace {

constexpr std::string_view default_language = "en";
constexpr std::string_view unnamed_file = "(unnamed file)";

}  // namespace

std::string_view FileListItem::to_display_string(
    std::optional<std::string_view> language) const noexcept {
  if (title && !title->empty()) {
    // Exact match only: no case folding, no fallback from a regional code.
    const LocalizedStringValue* wanted = title->find(language.value_or(default_language));
    if (wanted != nullptr && !wanted->value.empty()) return wanted->value;
    // Otherwise the first non-empty title in ascending order of language
    // code, so the choice is the same on every run.
    for (const LocalizedEntry& entry : *title) {
      if (!entry.text.value.empty()) return entry.text.value;
    }
  }
  if (!name.empty()) return name;
  if (file_id) return *file_id;
  return unnamed_file;
}

}  // namespace vespatil::filelist
