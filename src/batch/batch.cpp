#include "src/batch/batch.h"

#include <algorithm>
#include <cstring>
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

}  // namespace vespatil::filelist
