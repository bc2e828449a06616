// Peak memory of one coerce, measured in a process of its own: the driver
// runs itself again with --memory-probe over the bulk value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "bench/bench_options.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace filelist_bench {

struct MemoryFigures {
  std::size_t input = 0;
  double peak = 0;
  std::size_t retained = 0;
  std::size_t outputs = 0;
  bool reset = false;
};

// The child's side: one coerce of the file's first value, reported as one
// machine-readable line.
int run_memory_probe(const HandlerInfo& info, const std::string& path);

// The parent's side: the figures of a child's probe of the file, or none.
std::optional<MemoryFigures> probe_memory_in_child(const Options& options,
                                                   const std::string& bulk_path);

}  // namespace filelist_bench
