// Localized texts and maps as a file object holds them: an entry's text as
// an object or a pair, a map's entries in key order with the last repeat of
// a code kept, and for a display name a map that is only checked while its
// title entries are offered to the title choice.
#pragma once

#include "json/arena.h"
#include "json/scanner.h"
#include "src/datatype/display_name.h"
#include "src/datatype/localized_string_value.h"
#include "src/datatype/member_rules.h"

namespace vespatil::filelist {

// One entry's text at the cursor of `rules`; false when it breaks its rule,
// which rules.failure() then holds.
bool read_localized_text(MemberRules& rules, LocalizedStringValue& text);

// The map (an object) at the cursor into `map`: the first entry in key
// order that breaks its rule fails it.
RuleFailure read_localized_entries(MemberRules& rules, LocalizedMap& map);

// The map (an object) at the cursor, only checked, which gives the errors a
// full read gives; with a `title`, its entries are offered to it in
// ascending order of code.
bool check_localized_map(MemberRules& rules, TitleChoice* title);

}  // namespace vespatil::filelist
