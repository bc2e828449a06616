/*
 * Loads test vectors, one JSON object a line, and keeps the good cases apart from the complaints.
 * The loader reads the whole file, cuts it at line feeds and hands each non-empty line to the
 * parser, which either fills a vector or leaves a text naming the line and what is wrong. A bad
 * line therefore costs only itself, and a caller has to look at the problems as well as the
 * vectors to know that the set is complete.
 */
#include "tests/support/filelist_vectors.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "json/arena.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "json/value.h"

namespace vespatil::testing {

namespace {

std::string_view string_member(json::JsonObject object, std::string_view key) {
  const json::JsonValue* value = object.find(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string_view();
}

// The case of one line, or the text of what is wrong with it.
std::optional<FileListVector> parse_vector(std::string_view line, std::size_t line_number,
                                           std::string& problem) {
  std::string where = "line " + std::to_string(line_number);
  if (!json::is_valid_utf8(line)) {
    problem = where + " is not UTF-8";
    return std::nullopt;
  }
  // What the vector keeps is copied into strings of its own, since the arena ends with this call.
  json::Arena arena;
  auto parsed = json::parse_json_text(line, arena);
  if (!parsed || !parsed.value().is_object()) {
    problem = where + " is not a JSON object";
    return std::nullopt;
  }
  json::JsonObject object = parsed.value().as_object();
  const json::JsonValue* id = object.find("id");
  const json::JsonValue* expect = object.find("expect");
  std::string_view op = string_member(object, "op");
  std::optional<std::string> input = decode_base64(string_member(object, "input"));
  if (id == nullptr || !id->is_number() || !id->as_number().is_unsigned() || expect == nullptr ||
      !expect->is_object() || !input || (op != "coerce" && op != "render")) {
    problem = where + " lacks id, op, expect or a base64 input";
    return std::nullopt;
  }
  FileListVector vector;
  vector.id = id->as_number().as_unsigned();
  vector.tag = string_member(object, "tag");
  vector.render = op == "render";
  vector.input = std::move(*input);
  // Only a string sets the language: a missing member or another type leaves it unset, while an
  // empty string gives one that is set but empty.
  if (const json::JsonValue* language = object.find("lang");
      language != nullptr && language->is_string()) {
    std::optional<std::string> decoded = decode_base64(language->as_string());
    if (!decoded) {
      problem = where + ": lang is not base64";
      return std::nullopt;
    }
    vector.language = std::move(*decoded);
  }
  json::JsonObject expected = expect->as_object();
  const json::JsonValue* ok = expected.find("ok");
  const json::JsonValue* error = expected.find("error");
  const json::JsonValue* text = ok != nullptr ? ok : error;
  // Equal null tests mean that both or neither are there. With neither, text is null, and the
  // short circuit keeps it from being dereferenced.
  if ((ok != nullptr) == (error != nullptr) || !text->is_string()) {
    problem = where + ": expect needs exactly one of ok and error, a string";
    return std::nullopt;
  }
  vector.expect_ok = ok != nullptr;
  vector.expect_text = text->as_string();
  const json::JsonValue* ambiguous = expected.find("ambiguous");
  vector.ambiguous = ambiguous != nullptr && ambiguous->is_boolean() && ambiguous->as_boolean();
  return vector;
}

}  // namespace

// Packs four characters into a 24-bit group and emits its three bytes, less one for each padding
// sign. "TWE=" gives 19, 22, 4 and a zero for the padding, so the group is 0x4d6100 and the bytes
// are 0x4d and 0x61, "Ma". Empty text decodes to an empty string, not to none.
std::optional<std::string> decode_base64(std::string_view text) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      // Padding counts only in the last two places of the last group; anywhere else '=' has no
      // sextet and fails below. The shift still happens, so the earlier bits land in their places.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
        group <<= 6;
        continue;
      }
      int value = sextet(c);
      // The padding test rejects a character that follows a padding sign, as in "TQ=A".
      if (value < 0 || padding > 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    bytes.push_back(static_cast<char>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<char>((group >> 8) & 0xff));
    if (padding < 1) bytes.push_back(static_cast<char>(group & 0xff));
  }
  return bytes;
}

FileListVectors load_filelist_vectors(const std::string& path) {
  FileListVectors loaded;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    loaded.problems.push_back("cannot read " + path);
    return loaded;
  }
  std::ostringstream read;
  read << file.rdbuf();
  std::string contents = std::move(read).str();
  std::size_t line_number = 0;
  for (std::size_t start = 0; start < contents.size();) {
    std::size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    // Empty lines are counted before they are skipped, so a reported number matches the line in
    // the file.
    ++line_number;
    std::string_view line(contents.data() + start, end - start);
    if (!line.empty()) {
      std::string problem;
      if (auto vector = parse_vector(line, line_number, problem)) {
        loaded.vectors.push_back(std::move(*vector));
      } else {
        loaded.problems.push_back(std::move(problem));
      }
    }
    // Steps over the line feed; after an unterminated last line this is one past the size, which
    // ends the loop too.
    start = end + 1;
  }
  return loaded;
}

const FileListVectors& committed_filelist_vectors() {
  // Loaded on the first call and shared by later ones, problems included; a failed read is not
  // tried again.
  static const FileListVectors loaded = load_filelist_vectors(std::string(VESPATIL_TEST_DATA_DIR) +
                                                              "/vectors/filelist-vectors.jsonl");
  return loaded;
}

}  // namespace vespatil::testing
