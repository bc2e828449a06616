// The batch: coerce or render many values on worker threads, each value as
// its entry would, collecting every output in input order; and the output of
// JSON Lines, one line per line read. Knows nothing of Python.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/output_buffer.h"
#include "src/batch/json_lines.h"
#include "src/batch/worker_pool.h"

namespace vespatil::filelist {

// What a batch does to each value.
struct Operation {
  enum class Kind { coerce, render };
  Kind kind = Kind::coerce;
  // Render only: the language, already decided as the entry decides it.
  std::optional<std::string_view> language;
  // Render only: each display text written as a JSON string, for an output
  // line (a display text may hold a line break, and an empty one must differ
  // from the empty line of a failure).
  bool display_as_json_string = false;

  static Operation coerce() { return {}; }
  static Operation render(std::optional<std::string_view> language, bool as_json_string) {
    return {Kind::render, language, as_json_string};
  }
  // The entry whose rule for faults a value follows.
  const char* entry_name() const noexcept;
};

// What one value gave.
struct Outcome {
  enum class Kind : unsigned char {
    output,         // its text: `length` bytes at `offset` in its worker's text
    failure,        // `error` (and `element` for coerce)
    out_of_memory,  // an allocation of `length` bytes was refused
  };
  Kind kind = Kind::output;
  std::size_t worker = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
  std::string error;
  // The 0-based position of the first bad element of a top-level array.
  std::optional<std::size_t> element;
};

// Where a worker writes the outputs of the values it takes: one buffer per
// worker, so that no value costs an allocation of its own and no buffer
// passes from one thread to another.
struct WorkerOutput {
  json::OutputBuffer text;
  json::OutputBuffer scratch;  // a display text, before it becomes a JSON string
};

// The outcomes of a run, in input order, and the texts they point into.
struct BatchResults {
  std::vector<Outcome> outcomes;
  std::vector<WorkerOutput> outputs;

  // The text of an outcome of kind `output`.
  std::string_view output_of(const Outcome& outcome) const noexcept {
    return outputs[outcome.worker].text.view().substr(outcome.offset, outcome.length);
  }
};

// How often the waiting caller is asked whether to stop.
inline constexpr std::chrono::milliseconds stop_check_interval{20};

// One round of a batch on a crew that lives for a call of many rounds: the
// caller starts it, does its own part of another round while the workers
// run it, and waits for it on the crew.
class BatchRound {
 public:
  // Starts `operation` over `inputs` on `crew` (which has workers). The
  // outcomes and texts of an earlier round are dropped, their buffers kept
  // for this one. `operation`, `inputs` and the round stay in place until
  // the crew has been waited for. Throws AllocationFailure or
  // std::bad_alloc when the results cannot be sized, before the round starts.
  void start(WorkerCrew& crew, const Operation& operation,
             const std::vector<std::string_view>& inputs);

  BatchResults results;

 private:
  PoolJob job_;
};

// Runs `operation` over `inputs` (which must stay valid until the call ends)
// on up to `jobs` threads, no more than there are inputs: one round on a
// crew of its own. Every value gets an outcome; refused memory is that
// value's own. The pool's end says whether all were done; when not, the
// outcomes of values not done are outputs of length 0. Throws
// AllocationFailure or std::bad_alloc when the results cannot be sized,
// before any thread starts.
PoolEnd run_batch(const Operation& operation, const std::vector<std::string_view>& inputs,
                  std::size_t jobs, const StopCheck& stop_requested, BatchResults& results);

// The threads a call over `count` inputs uses: `jobs`, at least one and
// no more than there are inputs.
std::size_t batch_threads(std::size_t jobs, std::size_t count) noexcept;

// ---- the output of JSON Lines ------------------------------------------------

// A line that failed, for its report: the value's outcome and the offset in
// the output just past the line's empty output line.
struct FailedLine {
  std::size_t line;
  std::size_t value;  // index of its outcome
  std::size_t output_end;
};

// The size of the output of `lines` once run: every line's output text (a
// stored form or a display text as a JSON string, neither holding a line
// feed; nothing for a blank or failed line) followed by a line feed.
std::size_t lines_output_size(const LineValues& lines, const BatchResults& results) noexcept;

// The failed lines of `results`: outcomes that are not outputs.
std::size_t failed_values(const BatchResults& results) noexcept;

// Writes that output to `out` (room for exactly lines_output_size bytes) in
// one pass, and lists the failed lines in order in `failed`, after what it
// holds. Allocates nothing when `failed` has room for failed_values more:
// so it may run on a worker.
void write_lines_output(const LineValues& lines, const BatchResults& results, char* out,
                        std::vector<FailedLine>& failed);

}  // namespace vespatil::filelist
