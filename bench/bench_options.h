// The driver's command line and its exit statuses.
#pragma once

#include <string>
#include <vector>

namespace filelist_bench {

constexpr int exit_setup_failure = 1;
constexpr int exit_library_error = 2;
constexpr int exit_peer_mismatch = 3;

struct Options {
  std::string corpus_dir;
  std::vector<std::string> site_dirs;
  std::string peers_dir;
  std::string markdown_path;
  std::string language = "en";
  std::vector<std::string> corpora = {"small", "typical", "bulk"};
  int rounds = 7;
  int warmup_rounds = 1;
  bool memory = true;
  std::string memory_probe_file;  // internal: measure one coerce of this file's first value
  std::string profile_job;        // "coerce" or "render": only the library, for a profiler
  bool kernel_rows = true;
  bool kernel_server = false;  // internal: time single passes on request (a kernel row's child)
};

// The options of this run; a usage error ends the process with status 1.
Options parse_options(int argc, char** argv);

}  // namespace filelist_bench
