// Every text of the JSON conformance suite (tests/data/json-test-suite), for
// tests that run a step over all of them.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vespatil::json::testing {

inline std::vector<std::string> suite_texts() {
  std::vector<std::string> texts;
  const std::filesystem::path suite =
      std::filesystem::path(VESPATIL_TEST_DATA_DIR) / "json-test-suite";
  for (const char* folder : {"test_parsing", "test_transform"}) {
    for (const auto& entry : std::filesystem::directory_iterator(suite / folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return texts;
}

}  // namespace vespatil::json::testing
