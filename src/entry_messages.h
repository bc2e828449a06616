// The lead texts of the entries' error texts, byte for byte. Each is followed
// by one detail: a reader's error text, a UTF-8 error text, a diagnostic form
// or the size of a refused allocation.
#pragma once

namespace vespatil::filelist::entry_messages {

// Coerce.
inline constexpr const char invalid_utf8_in_value[] = "Invalid UTF-8 in value: ";
inline constexpr const char invalid_json_value[] = "Invalid JSON value: ";
inline constexpr const char could_not_coerce_value[] = "Could not coerce value to file-list: ";
inline constexpr const char could_not_coerce_single_file[] = "Could not coerce single file from: ";
inline constexpr const char invalid_file_object[] = "Invalid file object: ";

// Render.
inline constexpr const char invalid_utf8_in_resolved[] = "Invalid UTF-8 in resolved: ";
inline constexpr const char invalid_json[] = "Invalid JSON: ";
inline constexpr const char invalid_file[] = "Invalid file: ";
inline constexpr const char unexpected_resolved_type[] = "Unexpected resolved type: ";

// Both: "Out of memory: memory allocation of N bytes failed".
inline constexpr const char out_of_memory[] = "Out of memory: ";

}  // namespace vespatil::filelist::entry_messages
