// The name under which a file is shown: its title in the wanted language,
// another title, its name, its file id, or a placeholder.
#pragma once

#include <optional>
#include <string_view>

#include "json/key_order.h"

namespace vespatil::filelist {

// The choice of a title, offered the entries of a title map one by one in
// ascending order of language code: the text in the wanted language (`"en"`
// when none is given; exact match only, no case folding, no fallback from a
// regional code) when it is not empty, otherwise the first non-empty text,
// so that the choice is the same on every run.
class TitleChoice {
 public:
  explicit TitleChoice(std::optional<std::string_view> language) noexcept
      : wanted_(language.value_or(default_language)) {}

  void offer(std::string_view language, std::string_view text) noexcept {
    if (text.empty()) return;
    // Codes are short: compared without a call.
    if (language.size() == wanted_.size() && json::compare_keys(language, wanted_) == 0) {
      exact_ = text;
    } else if (first_.empty()) {
      first_ = text;
    }
  }
  // Forgets what was offered: a later repeat of the title replaces it.
  void clear() noexcept {
    exact_ = {};
    first_ = {};
  }
  // Empty when no entry was chosen.
  std::string_view chosen() const noexcept { return exact_.empty() ? first_ : exact_; }

 private:
  static constexpr std::string_view default_language = "en";
  std::string_view wanted_;
  std::string_view exact_;
  std::string_view first_;
};

// The display name of a file whose title choice gave `title`: the title, the
// name, the file id or the placeholder, the first that is there. A view into
// the texts given or a static text.
std::string_view display_name(std::string_view title, std::string_view name,
                              std::optional<std::string_view> file_id) noexcept;

}  // namespace vespatil::filelist
