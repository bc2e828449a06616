// Kernel rows: a child driver per kernel of the structural pass, started with
// VESPATIL_SIMD naming it (the library reads the variable once per process).
// The child loads the corpora and then times one pass per request line
// ("coerce NAME" or "render NAME"), answering with one "sample" line, so its
// passes take their turn in the parent's rounds like every other row.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_peers.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace filelist_bench {

// The kernels the library may choose, and whether this CPU runs each: the
// library falls back to another kernel where it does not, so such a row is
// not run (the same features the library asks the CPU for).
struct KernelName {
  const char* name;
  bool runnable;
};

std::vector<KernelName> kernel_names();

// The child's side (--kernel-server): answers requests until its input ends.
int run_kernel_server(const Options& options, const HandlerInfo& info);

// A running kernel server and the pipes to it.
class KernelChild {
 public:
  static std::unique_ptr<KernelChild> start(const Options& options, const char* kernel);
  ~KernelChild();
  Sample pass(const std::string& job, const std::string& corpus);

 private:
  KernelChild(pid_t pid, FILE* to, FILE* from) : pid_(pid), to_(to), from_(from) {}
  pid_t pid_;
  FILE* to_;
  FILE* from_;
};

// Each kernel with its child, or none where this CPU does not run it.
using KernelChildren = std::vector<std::pair<KernelName, std::shared_ptr<KernelChild>>>;

// One child per kernel this CPU runs, started before the rounds; empty after
// a failure it printed.
std::optional<KernelChildren> start_kernel_children(const Options& options);

}  // namespace filelist_bench
