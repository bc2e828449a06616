#include "bench/bench_report.h"

#include <chrono>
#include <cstdio>
#include <fstream>

namespace filelist_bench {
namespace {

const Row* find_row(const std::vector<Row>& rows, const std::string& corpus, const std::string& job,
                    const std::string& implementation) {
  for (const Row& row : rows) {
    if (row.corpus == corpus && row.job == job && row.implementation == implementation &&
        !row.samples.empty()) {
      return &row;
    }
  }
  return nullptr;
}

std::string ratio_text(double ratio) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.2fx", ratio);
  return buffer;
}

bool is_two_thread_row(const Row& row) {
  return row.implementation == ours_coerce_2t || row.implementation == ours_render_2t;
}

// The library's one-thread row of the same corpus and job: the reference of
// every ratio.
const Row* our_row(const std::vector<Row>& rows, const Row& row) {
  return find_row(rows, row.corpus, row.job, row.job == "coerce" ? ours_coerce : ours_render);
}

// What two threads would give with a core each: twice the single-thread CPU
// time of a pass over the mean CPU time of each thread's pass.
double cpu_scaling(const Row& two_threads, const Row& one_thread) {
  return scaling_threads * one_thread.median_cpu_seconds() / two_threads.median_cpu_seconds();
}

// Why the row's figures cannot be right, or empty when nothing says so.
std::string unreliable_reason(const std::vector<Row>& rows, const Row& row) {
  char reason[160];
  if (row.shortest_seconds() < shortest_reliable_pass_seconds()) {
    std::snprintf(reason, sizeof(reason), "a pass took %.3f ms, too short to time",
                  row.shortest_seconds() * 1e3);
    return reason;
  }
  if (!is_two_thread_row(row)) return "";
  const Row* one = our_row(rows, row);
  if (one == nullptr) return "";
  if (!unreliable_reason(rows, *one).empty()) return "its one-thread row is unreliable";
  double limit = plausible_scaling_per_thread * scaling_threads;
  double wall = row.megabytes_per_second() / one->megabytes_per_second();
  double cpu = cpu_scaling(row, *one);
  if (wall > limit || cpu > limit) {
    std::snprintf(reason, sizeof(reason),
                  "scaling %.2fx, by CPU time %.2fx, above %.1fx for %d threads", wall, cpu, limit,
                  scaling_threads);
    return reason;
  }
  return "";
}

// Ours over the row, by throughput: above 1 means the library is faster. For
// the two-thread rows, the scaling over our one-thread row instead.
std::string ratio_column(const std::vector<Row>& rows, const Row& row) {
  const Row* reference = our_row(rows, row);
  if (reference == nullptr) return "";
  if (&row == reference) return "1.00x";
  if (!unreliable_reason(rows, *reference).empty()) return "n/a: ours unreliable";
  if (is_two_thread_row(row)) {
    return "scaling " + ratio_text(row.megabytes_per_second() / reference->megabytes_per_second()) +
           " (cpu " + ratio_text(cpu_scaling(row, *reference)) + ")";
  }
  return ratio_text(reference->megabytes_per_second() / row.megabytes_per_second());
}

void print_table(const std::vector<Row>& rows, FILE* markdown) {
  std::printf("\n%-8s %-6s %-30s %10s %6s %12s %12s %16s\n", "corpus", "job", "implementation",
              "MB/s", "+-", "ns/call", "out bytes", "ours vs this");
  if (markdown != nullptr) {
    std::fprintf(markdown,
                 "| corpus | job | implementation | MB/s | +- | ns/call | output bytes | ours vs "
                 "this |\n|---|---|---|---:|---:|---:|---:|---:|\n");
  }
  for (const Row& row : rows) {
    std::string note = row.samples.empty() ? row.note : unreliable_reason(rows, row);
    if (!row.samples.empty() && !note.empty()) note = "unreliable (" + note + ")";
    if (!note.empty()) {
      std::printf("%-8s %-6s %-30s %s\n", row.corpus.c_str(), row.job.c_str(),
                  row.implementation.c_str(), note.c_str());
      if (markdown != nullptr) {
        std::fprintf(markdown, "| %s | %s | %s | | | | | %s |\n", row.corpus.c_str(),
                     row.job.c_str(), row.implementation.c_str(), note.c_str());
      }
      continue;
    }
    std::string ratio = ratio_column(rows, row);
    // One round shows no spread: the noise is unknown, not zero.
    char spread[32] = "-";
    if (row.samples.size() > 1) std::snprintf(spread, sizeof(spread), "%.0f%%", row.spread() * 100);
    std::printf("%-8s %-6s %-30s %10.1f %6s %12.0f %12zu %16s\n", row.corpus.c_str(),
                row.job.c_str(), row.implementation.c_str(), row.megabytes_per_second(), spread,
                row.nanoseconds_per_call(), row.output_bytes(), ratio.c_str());
    if (markdown != nullptr) {
      std::fprintf(markdown, "| %s | %s | %s | %.1f | %s | %.0f | %zu | %s |\n", row.corpus.c_str(),
                   row.job.c_str(), row.implementation.c_str(), row.megabytes_per_second(), spread,
                   row.nanoseconds_per_call(), row.output_bytes(), ratio.c_str());
    }
  }
}

// One line, on the terminal and in the Markdown file.
void report_line(FILE* markdown, const std::string& text) {
  std::printf("%s\n", text.c_str());
  if (markdown != nullptr) std::fprintf(markdown, "\n%s\n", text.c_str());
}

void print_memory(const Options& options, const std::optional<MemoryFigures>& memory,
                  FILE* markdown) {
  if (!memory) {
    if (options.memory) report_line(markdown, "Peak memory of one bulk coerce: not measured.");
    return;
  }
  char text[512];
  std::snprintf(text, sizeof(text),
                "Peak memory of one bulk coerce: %.2fx the input (input %zu bytes, peak resident "
                "growth during the call %.0f bytes%s; the two output texts alone are %zu bytes, "
                "%.2fx the input).",
                memory->peak / static_cast<double>(memory->input), memory->input, memory->peak,
                memory->reset ? "" : ", an upper bound: the peak could not be reset",
                memory->outputs, static_cast<double>(memory->outputs) / memory->input);
  std::printf("\n");
  report_line(markdown, text);
}

}  // namespace

double clock_tick_seconds() {
  static const double tick = [] {
    double smallest = 1;
    for (int i = 0; i < 1000; ++i) {
      Clock::time_point first = Clock::now();
      Clock::time_point next = Clock::now();
      while (next == first) next = Clock::now();
      smallest = std::min(smallest, std::chrono::duration<double>(next - first).count());
    }
    return smallest;
  }();
  return tick;
}

double shortest_reliable_pass_seconds() {
  return std::max(shortest_timed_pass_seconds, ticks_per_timed_pass * clock_tick_seconds());
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  if (!std::getline(in, line)) return "unknown";
  return line;
}

void write_report(const Options& options, const std::vector<Row>& rows,
                  const std::optional<MemoryFigures>& memory) {
  FILE* markdown = nullptr;
  if (!options.markdown_path.empty()) {
    markdown = std::fopen(options.markdown_path.c_str(), "w");
    if (markdown == nullptr)
      std::fprintf(stderr, "cannot write %s\n", options.markdown_path.c_str());
  }
  print_table(rows, markdown);
  print_memory(options, memory, markdown);
  if (markdown != nullptr) std::fclose(markdown);
}

}  // namespace filelist_bench
