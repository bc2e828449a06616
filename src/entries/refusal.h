// How the entries' writers say no, the one shape of their failures: the
// complete error text of the call, and where the call failed on an element
// of a top-level list, its position (the entries' records have no room for
// it; the batch module reports it).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vespatil::filelist {

struct Refusal {
  std::string text;
  std::optional<std::size_t> element;

  // The text `lead` (one of file_list_messages.h) followed by `detail`.
  static Refusal of(std::string_view lead, std::string_view detail) {
    Refusal refusal;
    refusal.text.reserve(lead.size() + detail.size());
    refusal.text.append(lead).append(detail);
    return refusal;
  }
};

}  // namespace vespatil::filelist
