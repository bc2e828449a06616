// Every text of the datatype's error messages, byte for byte. They are
// contract: hosts and tests match them exactly, so a text here changes only
// with every caller. The JSON reader's own texts are json/reader_messages.h.
//
// An entry's message is a lead text and one detail: a reader's error text, a
// UTF-8 error text, a diagnostic form, a file-object error or the size of a
// refused allocation. A file-object error is a rule lead, the value found,
// the expected separator and an expected phrase
// ("invalid type: integer `5`, expected a string"), or for a list that is
// too long "invalid length 3, expected fewer elements in array".
#pragma once

#include <string_view>

namespace vespatil::filelist::messages {

// Coerce's leads.
inline constexpr std::string_view invalid_utf8_in_value = "Invalid UTF-8 in value: ";
inline constexpr std::string_view invalid_json_value = "Invalid JSON value: ";
inline constexpr std::string_view could_not_coerce_value = "Could not coerce value to file-list: ";
inline constexpr std::string_view could_not_coerce_single_file =
    "Could not coerce single file from: ";
inline constexpr std::string_view invalid_file_object = "Invalid file object: ";

// Render's leads.
inline constexpr std::string_view invalid_utf8_in_resolved = "Invalid UTF-8 in resolved: ";
inline constexpr std::string_view invalid_json = "Invalid JSON: ";
inline constexpr std::string_view invalid_file = "Invalid file: ";
inline constexpr std::string_view unexpected_resolved_type = "Unexpected resolved type: ";

// Both: "Out of memory: memory allocation of N bytes failed".
inline constexpr std::string_view out_of_memory = "Out of memory: ";
inline constexpr std::string_view memory_allocation_of = "memory allocation of ";
inline constexpr std::string_view bytes_failed = " bytes failed";

// The rules a file object breaks.
inline constexpr std::string_view invalid_type = "invalid type: ";
inline constexpr std::string_view invalid_value = "invalid value: ";
inline constexpr std::string_view invalid_length = "invalid length ";
inline constexpr std::string_view expected = ", expected ";

// The value found, as a rule's message describes it: a number or string
// between its opening and its closing text.
inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_true = "boolean `true`";
inline constexpr std::string_view found_false = "boolean `false`";
inline constexpr std::string_view found_float = "floating point `";
inline constexpr std::string_view found_integer = "integer `";
inline constexpr std::string_view found_number_end = "`";
inline constexpr std::string_view found_string = "string ";
inline constexpr std::string_view found_array = "sequence";
inline constexpr std::string_view found_object = "map";

// What each rule expects.
inline constexpr std::string_view expected_boolean = "a boolean";
inline constexpr std::string_view expected_string = "a string";
inline constexpr std::string_view expected_i64 = "i64";
inline constexpr std::string_view expected_map = "a map";
inline constexpr std::string_view expected_localized_string = "struct LocalizedStringValue";
inline constexpr std::string_view expected_file_list_item = "struct FileListItem";
inline constexpr std::string_view expected_fewer_elements = "fewer elements in array";

}  // namespace vespatil::filelist::messages
