#include "bench/bench_options.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace filelist_bench {
namespace {

[[noreturn]] void usage_failure(const std::string& message) {
  std::fprintf(
      stderr,
      "filelist_bench: %s\n"
      "usage: filelist_bench --corpus-dir DIR [--rounds N] [--warmup N] [--site-dir DIR]... "
      "[--peers-dir DIR] [--markdown FILE] [--language CODE] [--corpora a,b,c] "
      "[--no-memory] [--no-kernel-rows] [--profile coerce|render]\n",
      message.c_str());
  std::exit(exit_setup_failure);
}

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, ',')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_failure("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--corpus-dir") {
      options.corpus_dir = value();
    } else if (arg == "--rounds") {
      options.rounds = std::atoi(value().c_str());
      if (options.rounds < 1) usage_failure("--rounds needs a positive count");
    } else if (arg == "--warmup") {
      options.warmup_rounds = std::atoi(value().c_str());
    } else if (arg == "--site-dir") {
      options.site_dirs.push_back(value());
    } else if (arg == "--peers-dir") {
      options.peers_dir = value();
    } else if (arg == "--markdown") {
      options.markdown_path = value();
    } else if (arg == "--language") {
      options.language = value();
    } else if (arg == "--corpora") {
      options.corpora = split_commas(value());
    } else if (arg == "--no-memory") {
      options.memory = false;
    } else if (arg == "--no-kernel-rows") {
      options.kernel_rows = false;
    } else if (arg == "--kernel-server") {
      options.kernel_server = true;
    } else if (arg == "--profile") {
      options.profile_job = value();
      if (options.profile_job != "coerce" && options.profile_job != "render") {
        usage_failure("--profile takes coerce or render");
      }
    } else if (arg == "--memory-probe") {
      options.memory_probe_file = value();
    } else {
      usage_failure("unknown argument " + arg);
    }
  }
  if (options.corpus_dir.empty() && options.memory_probe_file.empty()) {
    usage_failure("--corpus-dir is required");
  }
  return options;
}

}  // namespace filelist_bench
