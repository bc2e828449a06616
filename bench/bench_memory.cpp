#include "bench/bench_memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "bench/bench_corpus.h"

namespace filelist_bench {
namespace {

long read_status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::size_t field_length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, field_length, field) == 0 && line[field_length] == ':') {
      return std::atol(line.c_str() + field_length + 1);
    }
  }
  return -1;
}

// Resets the peak resident size to the current one; false where the kernel
// does not allow it.
bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

std::size_t heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int run_memory_probe(const HandlerInfo& info, const std::string& path) {
  std::optional<std::string> text = read_file(path);
  if (!text) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return exit_setup_failure;
  }
  PaddedValues values = read_json_lines(*text);
  text.reset();
  if (values.count() == 0) return exit_setup_failure;
  std::size_t input = values.size(0);

  // Warm the allocator's and the loader's paths with a small call first.
  static const std::uint8_t warm[] = "[\"a/b.txt\"]";
  info.free_coerce_result(info.coerce(warm, sizeof(warm) - 1));

  std::size_t heap_before = heap_in_use();
  long rss_before = read_status_kib("VmRSS");
  bool reset = reset_peak_rss();
  CoerceResult result = info.coerce(values.data(0), input);
  long peak_after = read_status_kib("VmHWM");  // without the reset: an upper bound
  std::size_t heap_with_result = heap_in_use();
  if (result.error != nullptr) {
    std::fprintf(stderr, "coerce failed: %s\n", as_text(result.error, result.error_len).c_str());
    return exit_library_error;
  }
  std::size_t output = result.coerced_len + result.resolved_len;
  info.free_coerce_result(result);
  double peak_bytes = static_cast<double>(peak_after - rss_before) * 1024.0;
  // One machine-readable line for the parent process.
  std::printf("memory input=%zu peak_rss_delta=%.0f retained_heap=%zu outputs=%zu reset=%d\n",
              input, peak_bytes, heap_with_result - heap_before, output, reset ? 1 : 0);
  return 0;
}

// Only the library's passes, `rounds` times over each corpus, so that a

std::optional<MemoryFigures> probe_memory_in_child(const Options& options,
                                                   const std::string& bulk_path) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return std::nullopt;
  self[length] = '\0';
  std::string command = std::string("'") + self + "' --memory-probe '" + bulk_path + "'";
  for (const std::string& dir : options.site_dirs) command += " --site-dir '" + dir + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  char line[512];
  std::optional<MemoryFigures> figures;
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    MemoryFigures parsed;
    int reset = 0;
    if (std::sscanf(line,
                    "memory input=%zu peak_rss_delta=%lf retained_heap=%zu outputs=%zu reset=%d",
                    &parsed.input, &parsed.peak, &parsed.retained, &parsed.outputs, &reset) == 5) {
      parsed.reset = reset != 0;
      figures = parsed;
    }
  }
  if (pclose(pipe) != 0) return std::nullopt;
  return figures;
}

}  // namespace filelist_bench
