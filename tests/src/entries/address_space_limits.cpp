// The entries under a cap on the process's address space, as a host with a
// memory limit runs them. Each case runs in a child process, since the cap
// cannot be lifted again: a value that fails early must fail with its own
// error before any large allocation, and an output that does not fit must
// come back as the out-of-memory failure record, after which a small call
// still works. Not a unit test (address-space caps do not work under the
// sanitizers): the test command runs it on the plain build.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "src/entries/entries.h"

namespace {

constexpr std::size_t megabyte = std::size_t{1} << 20;

// The address space the process has mapped now.
std::size_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

bool cap_address_space(std::size_t bytes) {
  rlimit limit{bytes, bytes};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

std::string text_of(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0) return {};
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The error of a coerce call, or "ok".
std::string coerce_outcome(std::string_view input) {
  CoerceResult result =
      coerce_filelist(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  std::string outcome = result.error != nullptr ? text_of(result.error, result.error_len) : "ok";
  vespatil_free_coerce_result(result);
  return outcome;
}

std::string render_outcome(std::string_view input) {
  RenderDisplayResult result = render_filelist_display(
      reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), nullptr, 0);
  std::string outcome = result.error != nullptr ? text_of(result.error, result.error_len) : "ok";
  vespatil_free_render_display_result(result);
  return outcome;
}

// The text of a refused allocation, whatever its size.
bool is_out_of_memory_text(std::string_view text) {
  constexpr std::string_view lead = "Out of memory: memory allocation of ";
  return text.starts_with(lead) && text.ends_with(" bytes failed");
}

// Runs `body` in a child process; true when it exits 0.
bool in_child(const char* name, const std::function<bool()>& body) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) _exit(body() ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::printf("%s: %s\n", passed ? "passed" : "FAILED", name);
  return passed;
}

bool report(bool holds, const char* what, const std::string& detail) {
  if (!holds) std::printf("  %s: %.200s\n", what, detail.c_str());
  return holds;
}

}  // namespace

int main() {
  int failed = 0;

  failed += !in_child("a 40 MB list of zeros under a 1.5 GB cap fails at its first element", [] {
    std::string input = "[";
    input.reserve(40 * megabyte + 2);
    while (input.size() < 40 * megabyte) input += "0,";
    input += "0]";
    if (!cap_address_space(1536 * megabyte)) return false;
    std::string outcome = coerce_outcome(input);
    return report(outcome == "Could not coerce single file from: Number(0)", "got", outcome);
  });

  failed += !in_child("a million empty objects whose stored form does not fit", [] {
    std::string input = "[";
    for (int i = 0; i < 1000000; ++i) input += i == 0 ? "{}" : ",{}";
    input += "]";
    // Room for the call's working memory, not for its ~255 MB output.
    if (!cap_address_space(mapped_bytes() + 96 * megabyte)) return false;
    std::string outcome = coerce_outcome(input);
    return report(is_out_of_memory_text(outcome), "got", outcome) &&
           report(coerce_outcome("[{}]") == "ok", "then a small call", "failed");
  });

  failed += !in_child("a 300 MB name whose display text does not fit", [] {
    std::string input = "[{\"name\":\"";
    input.append(300 * megabyte, 'n');
    input += "\"}]";
    if (!cap_address_space(mapped_bytes() + 96 * megabyte)) return false;
    std::string outcome = render_outcome(input);
    return report(is_out_of_memory_text(outcome), "got", outcome) &&
           report(render_outcome("[{\"name\":\"a\"}]") == "ok", "then a small call", "failed");
  });

  std::printf("%d passed, %d failed\n", 3 - failed, failed);
  return failed == 0 ? 0 : 1;
}
