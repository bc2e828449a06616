// The batch: coerce or render many values on worker threads, each value as
// its entry would, collecting every output in input order; and the output of
// JSON Lines, one line per line read. Knows nothing of Python.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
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

// ---- a lines call, split and run on the workers -----------------------------

// A piece of a lines call (see piece_end): its lines and their outcomes,
// read and run by one worker, and where its output and failures go in the
// call's.
struct LinePiece {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t sequence = 0;  // among the call's pieces
  LineValues lines;
  BatchResults results;  // one text, the piece's own
  std::size_t output_size = 0;
  std::size_t failures = 0;
  bool refused = false;  // memory for its lines or outcomes was refused
  std::size_t first_line = 0;
  std::size_t output_offset = 0;
  std::vector<FailedLine> failed;
};

// The lines of one call over a buffer: up to `max_lines` from `start`. The
// caller only cuts the buffer into pieces of whole lines (a line feed search
// each) and hands them to the crew a round at a time; each worker reads the
// lines of its pieces, runs their values and writes their output. A piece
// that starts once the pieces before it hold `max_lines` lines does nothing,
// so a call that stops early runs little past its last line. The buffer and
// `operation` must outlive the run, and the run the crew.
class LinesRun {
 public:
  LinesRun(const Operation& operation, std::string_view buffer, std::size_t start,
           std::size_t max_lines, bool final) noexcept;
  LinesRun(const LinesRun&) = delete;
  LinesRun& operator=(const LinesRun&) = delete;

  // Whether a line starts at `start` (and one may be read): when not, the
  // call reads nothing and needs no crew.
  bool any_line() const noexcept;

  // Cuts the next round of pieces for `threads` threads: false when nothing
  // is left to cut (the buffer's end, or `max_lines` lines already run).
  bool cut(std::size_t threads);
  // Whether the pieces cut so far reach the buffer's end, and how many.
  bool all_cut() const noexcept { return cut_to_ >= buffer_.size(); }
  std::size_t pieces() const noexcept { return sequence_; }
  // Starts the round cut last on `crew` (see WorkerCrew::start).
  void start(WorkerCrew& crew) noexcept;

  // Once every round has been waited for: the pieces in order, up to
  // `max_lines` lines, with their places in the output. False when a
  // piece's memory was refused. Throws std::bad_alloc.
  bool join();
  std::size_t lines() const noexcept { return lines_; }
  std::size_t end() const noexcept { return end_; }
  std::size_t output_size() const noexcept { return output_size_; }
  std::size_t failures() const noexcept { return failures_; }

  // After join: starts writing each piece's output into `out` (room for
  // output_size bytes) on `crew`, a piece a job, each piece's text let go
  // as it is copied. Without a crew, writes them on the calling thread.
  void start_output(WorkerCrew* crew, char* out);

  // After the output: `each(line, outcome, output_end)` for every failed
  // line in order, until it returns false.
  template <class Each>
  bool each_failure(Each&& each) const {
    for (const LinePiece* piece : kept_) {
      for (const FailedLine& failed : piece->failed) {
        if (!each(piece->first_line + failed.line, piece->results.outcomes[failed.value],
                  piece->output_offset + failed.output_end)) {
          return false;
        }
      }
    }
    return true;
  }

 private:
  struct Round {
    std::vector<LinePiece> pieces;
    PoolJob job;
  };

  void run_piece(LinePiece& piece) noexcept;
  void piece_done(const LinePiece& piece, std::size_t lines) noexcept;

  const Operation& operation_;
  std::string_view buffer_;
  std::size_t start_;
  std::size_t max_lines_;
  bool final_;
  std::size_t cut_to_;
  std::size_t sequence_ = 0;
  std::deque<Round> rounds_;  // grows while the workers run: they hold its rounds, not it
  PoolJob output_job_;
  std::vector<LinePiece*> kept_;
  std::size_t lines_ = 0;
  std::size_t end_ = 0;
  std::size_t output_size_ = 0;
  std::size_t failures_ = 0;
  // The lines of each piece once done (none_yet before), and of the pieces
  // done from the first on without a gap: a piece that starts may take the
  // latter as lines that come before it.
  static constexpr std::size_t none_yet = SIZE_MAX;
  std::mutex done_mutex_;
  std::vector<std::size_t> done_lines_;
  std::size_t done_prefix_ = 0;
  std::atomic<std::size_t> prefix_lines_{0};
};

}  // namespace vespatil::filelist
