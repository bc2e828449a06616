#include "src/batch/batch.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "json/writer.h"
#include "src/entries/coerce.h"
#include "src/entries/entry_guard.h"
#include "src/entries/refusal.h"
#include "src/entries/render_display.h"

namespace vespatil::filelist {

const char* Operation::entry_name() const noexcept {
  return kind == Kind::coerce ? "coerce_filelist" : "render_filelist_display";
}

namespace {

// The one place where the batch calls the writers of the entries: appends
// the output of `text` to `output.text`, or gives the writer's refusal (for
// coerce with the position of the first bad element).
std::optional<Refusal> write_value(const Operation& operation, std::string_view text,
                                   WorkerOutput& output) {
  if (operation.kind == Operation::Kind::coerce) return write_stored_form(text, output.text);
  if (!operation.display_as_json_string) {
    return write_display_text(text, operation.language, output.text);
  }
  output.scratch.clear();
  std::optional<Refusal> refused = write_display_text(text, operation.language, output.scratch);
  if (!refused) json::write_json_string(output.scratch.view(), output.text);
  return refused;
}

// Runs one value as its entry would: nothing thrown escapes, a refused
// allocation is the value's own outcome, and whatever the value left in the
// worker's text on failure is dropped.
void run_value(const Operation& operation, std::string_view text, WorkerOutput& output,
               Outcome& outcome) noexcept {
  std::size_t start = output.text.size();
  run_guarded(
      operation.entry_name(),
      [&] {
        std::optional<Refusal> refused = write_value(operation, text, output);
        if (refused) {
          outcome.kind = Outcome::Kind::failure;
          outcome.error = std::move(refused->text);
          outcome.element = refused->element;
        }
      },
      [&](std::size_t bytes) noexcept {
        outcome.kind = Outcome::Kind::out_of_memory;
        outcome.length = bytes;
      });
  if (outcome.kind != Outcome::Kind::output) {
    output.text.truncate(start);
    return;
  }
  outcome.offset = start;
  outcome.length = output.text.size() - start;
}

}  // namespace

std::size_t batch_threads(std::size_t jobs, std::size_t count) noexcept {
  return std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(count, 1));
}

void BatchRound::start(WorkerCrew& crew, const Operation& operation,
                       const std::vector<std::string_view>& inputs) {
  results.outcomes.assign(inputs.size(), Outcome{});
  if (results.outputs.size() < crew.workers()) results.outputs.resize(crew.workers());
  // Room for each worker's share of the texts, about twice the inputs, so
  // that a fresh buffer does not grow (and copy) from nothing through the
  // round. Only a hint: memory refused here is left to each value's own
  // growth, where a refusal is that value's failure.
  std::size_t input_bytes = 0;
  for (std::string_view input : inputs) input_bytes += input.size();
  std::size_t room = input_bytes / std::max<std::size_t>(crew.workers(), 1) * 2;
  for (WorkerOutput& output : results.outputs) {
    output.text.clear();
    try {
      output.text.reserve(room);
    } catch (const std::bad_alloc&) {
    }
  }
  job_ = [this, &operation, &inputs](std::size_t worker, std::size_t index) {
    Outcome& outcome = results.outcomes[index];
    outcome.worker = worker;
    run_value(operation, inputs[index], results.outputs[worker], outcome);
  };
  crew.start(inputs.size(), job_);
}

PoolEnd run_batch(const Operation& operation, const std::vector<std::string_view>& inputs,
                  std::size_t jobs, const StopCheck& stop_requested, BatchResults& results) {
  results.outcomes.assign(inputs.size(), Outcome{});
  results.outputs.clear();
  if (inputs.empty()) return PoolEnd::finished;
  BatchRound round;
  WorkerCrew crew(batch_threads(jobs, inputs.size()));
  if (crew.workers() == 0) return PoolEnd::no_worker;
  round.start(crew, operation, inputs);
  PoolEnd end = crew.wait(stop_requested, stop_check_interval);
  results = std::move(round.results);
  return end;
}

std::size_t lines_output_size(const LineValues& lines, const BatchResults& results) noexcept {
  std::size_t size = lines.lines;
  for (const Outcome& outcome : results.outcomes) {
    if (outcome.kind == Outcome::Kind::output) size += outcome.length;
  }
  return size;
}

std::size_t failed_values(const BatchResults& results) noexcept {
  std::size_t failed = 0;
  for (const Outcome& outcome : results.outcomes) failed += outcome.kind != Outcome::Kind::output;
  return failed;
}

void write_lines_output(const LineValues& lines, const BatchResults& results, char* out,
                        std::vector<FailedLine>& failed) {
  char* const begin = out;
  std::size_t value = 0;
  for (std::size_t line = 0; line < lines.lines; ++line) {
    bool has_value = value < lines.line_of_value.size() && lines.line_of_value[value] == line;
    if (has_value) {
      const Outcome& outcome = results.outcomes[value];
      if (outcome.kind == Outcome::Kind::output) {
        std::string_view text = results.output_of(outcome);
        if (!text.empty()) std::memcpy(out, text.data(), text.size());
        out += text.size();
      } else {
        failed.push_back({line, value, static_cast<std::size_t>(out - begin) + 1});
      }
      ++value;
    }
    *out++ = '\n';
  }
}

// ---- LinesRun -----------------------------------------------------------------

namespace {

// A round of a lines call has this many pieces per thread (and this many at
// least, so that a call of one thread wakes its caller seldom), each of
// about a round's share of what is left, within these bounds: small enough
// that every thread gets several of a short buffer, large enough that a
// piece's own cost stays small beside its lines'.
constexpr std::size_t pieces_per_thread = 4;
constexpr std::size_t least_round_pieces = 64;
constexpr std::size_t least_piece_bytes = std::size_t{4} << 10;
constexpr std::size_t most_piece_bytes = std::size_t{128} << 10;

}  // namespace

LinesRun::LinesRun(const Operation& operation, std::string_view buffer, std::size_t start,
                   std::size_t max_lines, bool final) noexcept
    : operation_(operation),
      buffer_(buffer),
      start_(start),
      max_lines_(max_lines),
      final_(final),
      cut_to_(start),
      end_(start) {}

bool LinesRun::any_line() const noexcept {
  return max_lines_ > 0 && line_at(buffer_, start_, final_).has_value();
}

bool LinesRun::cut(std::size_t threads) {
  if (all_cut() || prefix_lines_.load(std::memory_order_acquire) >= max_lines_) return false;
  std::size_t count = std::max(threads * pieces_per_thread, least_round_pieces);
  std::size_t bytes = std::clamp((buffer_.size() - cut_to_) / (threads * pieces_per_thread),
                                 least_piece_bytes, most_piece_bytes);
  Round& round = rounds_.emplace_back();
  round.pieces.reserve(count);
  while (round.pieces.size() < count && !all_cut()) {
    LinePiece& piece = round.pieces.emplace_back();
    piece.begin = cut_to_;
    piece.end = piece_end(buffer_, cut_to_, bytes, final_);
    piece.sequence = sequence_++;
    cut_to_ = piece.end;
  }
  {
    std::lock_guard<std::mutex> lock(done_mutex_);
    done_lines_.resize(sequence_, none_yet);
  }
  round.job = [this, &round](std::size_t, std::size_t index) { run_piece(round.pieces[index]); };
  return true;
}

void LinesRun::start(WorkerCrew& crew) noexcept {
  Round& round = rounds_.back();
  crew.start(round.pieces.size(), round.job);
}

void LinesRun::piece_done(const LinePiece& piece, std::size_t lines) noexcept {
  std::lock_guard<std::mutex> lock(done_mutex_);
  done_lines_[piece.sequence] = lines;
  std::size_t prefix = prefix_lines_.load(std::memory_order_relaxed);
  while (done_prefix_ < done_lines_.size() && done_lines_[done_prefix_] != none_yet) {
    prefix += done_lines_[done_prefix_++];
  }
  prefix_lines_.store(prefix, std::memory_order_release);
}

void LinesRun::run_piece(LinePiece& piece) noexcept {
  // Every piece done before this one's first line came before it: once they
  // hold all the lines, this one holds none of them.
  std::size_t before = prefix_lines_.load(std::memory_order_acquire);
  if (before >= max_lines_) {
    piece_done(piece, 0);
    return;
  }
  try {
    piece.lines = read_piece(buffer_, piece.begin, piece.end, max_lines_ - before, final_);
    piece.results.outcomes.assign(piece.lines.values.size(), Outcome{});
    piece.results.outputs.resize(1);
  } catch (const std::bad_alloc&) {
    piece.refused = true;
    piece_done(piece, max_lines_);
    return;
  }
  WorkerOutput& output = piece.results.outputs.front();
  // Room for about twice the piece, as a round of values has (only a hint).
  try {
    output.text.reserve((piece.end - piece.begin) * 2);
  } catch (const std::bad_alloc&) {
  }
  for (std::size_t value = 0; value < piece.lines.values.size(); ++value) {
    run_value(operation_, piece.lines.values[value], output, piece.results.outcomes[value]);
  }
  piece.output_size = lines_output_size(piece.lines, piece.results);
  piece.failures = failed_values(piece.results);
  piece_done(piece, piece.lines.lines);
}

bool LinesRun::join() {
  kept_.clear();
  lines_ = 0;
  output_size_ = 0;
  failures_ = 0;
  end_ = start_;
  for (Round& round : rounds_) {
    for (LinePiece& piece : round.pieces) {
      if (lines_ >= max_lines_) return true;
      if (piece.refused) return false;
      if (piece.lines.lines == 0) return true;
      if (piece.lines.lines > max_lines_ - lines_) {
        keep_lines(piece.lines, buffer_, piece.begin, max_lines_ - lines_, final_);
        piece.results.outcomes.resize(piece.lines.values.size());
        piece.output_size = lines_output_size(piece.lines, piece.results);
        piece.failures = failed_values(piece.results);
      }
      kept_.push_back(&piece);
      piece.failed.reserve(piece.failures);
      piece.first_line = lines_;
      piece.output_offset = output_size_;
      lines_ += piece.lines.lines;
      output_size_ += piece.output_size;
      failures_ += piece.failures;
      end_ = piece.lines.end;
    }
  }
  return true;
}

void LinesRun::start_output(WorkerCrew* crew, char* out) {
  output_job_ = [this, out](std::size_t, std::size_t index) {
    LinePiece& piece = *kept_[index];
    write_lines_output(piece.lines, piece.results, out + piece.output_offset, piece.failed);
    // The texts are copied, and the lines and outcomes needed no more but
    // for the failures: let them go here, so that returning their memory to
    // the system is the workers' work too.
    std::vector<WorkerOutput>().swap(piece.results.outputs);
    std::vector<std::string_view>().swap(piece.lines.values);
    std::vector<std::size_t>().swap(piece.lines.line_of_value);
    if (piece.failed.empty()) std::vector<Outcome>().swap(piece.results.outcomes);
  };
  if (crew != nullptr) {
    crew->start(kept_.size(), output_job_);
  } else {
    for (std::size_t index = 0; index < kept_.size(); ++index) output_job_(0, index);
  }
}

}  // namespace vespatil::filelist
