// The results: a row per corpus, job and implementation with the samples of
// its passes, and the report of them as a table on the terminal and in
// Markdown, with the rules that mark a figure unreliable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_memory.h"
#include "bench/bench_options.h"
#include "bench/bench_peers.h"

namespace filelist_bench {

struct Row {
  std::string corpus;
  std::string job;  // "coerce" or "render"
  std::string implementation;
  std::size_t calls = 0;        // per pass
  std::size_t input_bytes = 0;  // per pass, all threads together
  std::vector<Sample> samples;
  std::string note;

  // The median of one figure of the samples.
  double median(double Sample::*figure) const {
    std::vector<double> values;
    for (const Sample& sample : samples) values.push_back(sample.*figure);
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }
  double median_seconds() const { return median(&Sample::seconds); }
  double median_cpu_seconds() const { return median(&Sample::cpu_seconds); }
  double megabytes_per_second() const { return input_bytes / median_seconds() / 1e6; }
  // Half the range of the pass times, as a share of the median: the noise.
  double spread() const {
    auto [low, high] =
        std::minmax_element(samples.begin(), samples.end(),
                            [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
    return (high->seconds - low->seconds) / 2 / median_seconds();
  }
  double nanoseconds_per_call() const { return median_seconds() * 1e9 / calls; }
  double shortest_seconds() const {
    double shortest = samples.front().seconds;
    for (const Sample& sample : samples) shortest = std::min(shortest, sample.seconds);
    return shortest;
  }
  std::size_t output_bytes() const { return samples.empty() ? 0 : samples.back().output_bytes; }
};

const char* const ours_coerce = "vespatil coerce";
const char* const ours_coerce_2t = "vespatil coerce, 2 threads";
const char* const ours_render = "vespatil render";
const char* const ours_render_2t = "vespatil render, 2 threads";

// A figure that cannot be right is reported as unreliable, with the reason,
// instead of being printed. A pass must last long enough for the clock's tick,
// thread start-up and scheduling to be small beside it: at least 1 ms and
// 1000 ticks. Threads cannot make a pass faster than their number allows: a
// scaling above 1.2 times the thread count means a pass was timed wrongly.
constexpr double shortest_timed_pass_seconds = 1e-3;
constexpr double ticks_per_timed_pass = 1000;
constexpr double plausible_scaling_per_thread = 1.2;

// The smallest step the clock shows, measured once.
double clock_tick_seconds();
double shortest_reliable_pass_seconds();

// The machine's load, printed around the timed rounds: on a shared machine it
// says how far the figures can be trusted.
std::string load_average();

// The table of the rows, then the peak memory, on the terminal and in the
// Markdown file of --markdown when there is one.
void write_report(const Options& options, const std::vector<Row>& rows,
                  const std::optional<MemoryFigures>& memory);

}  // namespace filelist_bench
