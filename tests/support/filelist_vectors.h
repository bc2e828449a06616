// The file-list vectors (tests/data/vectors/filelist-vectors.jsonl), read
// once for every test program that runs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vespatil::testing {

struct FileListVector {
  std::uint64_t id = 0;
  std::string tag;
  bool render = false;                  // the op: "render", or "coerce"
  std::string input;                    // the exact bytes for the entry (base64 in the file)
  std::optional<std::string> language;  // render: none for a null pointer
  bool expect_ok = false;
  std::string expect_text;  // the output of a success, the error of a failure
  // Render: the title walk meets several non-empty titles, and the rules
  // leave the choice among them open.
  bool ambiguous = false;
};

struct FileListVectors {
  std::vector<FileListVector> vectors;
  // A line that does not have the documented shape, one text each; a file
  // that cannot be read is one too.
  std::vector<std::string> problems;
};

// Reads the file; lines split on line feeds only, since texts may hold
// U+2028 and the like.
FileListVectors load_filelist_vectors(const std::string& path);
// The committed file, found through the test data folder.
const FileListVectors& committed_filelist_vectors();

// Standard base64 with padding; none for text that is not.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace vespatil::testing
