// The batch: each value gives what its entry gives, in input order, on any
// number of threads; the position of a bad element; display texts as JSON
// strings for lines; the output of JSON Lines and where each failed line's
// output ends; a stop.
#include "src/batch/batch.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/src/entry_calls.h"

namespace vespatil::filelist {
namespace {

using testing::call_coerce;
using testing::call_render;

const StopCheck never_stop = [] { return false; };

const std::vector<std::string_view> values = {
    R"([{"name":"report.pdf"},"docs/notes.txt"])",
    "null",
    "[1]",
    R"([{"name":"a"}, "x", {"name":null}, 5])",
    R"({"name":"x","size":"big"})",
    "[1, }",
    "",
    "[\"\xff\"]",
    R"([{"name":"two\nlines","title":{"de":{"value":"Zwei \"Zeilen\""}}}])",
    "[]",
};

// What a value gave: its text, or "error: " and the error text.
std::string shown(const Outcome& outcome, const BatchResults& results) {
  switch (outcome.kind) {
    case Outcome::Kind::output:
      return std::string(results.output_of(outcome));
    case Outcome::Kind::failure:
      return "error: " + outcome.error;
    case Outcome::Kind::out_of_memory:
      return "out of memory";
  }
  return {};
}

TEST(Batch, CoerceGivesWhatTheEntryGivesInInputOrder) {
  const std::vector<std::optional<std::size_t>> elements = {
      std::nullopt, std::nullopt, 0,           2, std::nullopt, std::nullopt, std::nullopt,
      std::nullopt, std::nullopt, std::nullopt};
  for (std::size_t jobs : {1, 2, 3, 16}) {
    BatchResults results;
    ASSERT_EQ(run_batch(Operation::coerce(), values, jobs, never_stop, results), PoolEnd::finished);
    ASSERT_EQ(results.outcomes.size(), values.size());
    EXPECT_EQ(results.outputs.size(), std::min(jobs, values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
      auto entry = call_coerce(values[i]);
      std::string expected = entry.error ? "error: " + *entry.error : *entry.coerced;
      EXPECT_EQ(shown(results.outcomes[i], results), expected) << "value " << i << ", " << jobs;
      EXPECT_EQ(results.outcomes[i].element, elements[i]) << "value " << i;
    }
  }
}

TEST(Batch, RenderGivesWhatTheEntryGivesAsTextOrAsAJsonString) {
  const std::optional<std::string_view> languages[] = {std::nullopt, "de", ""};
  for (std::optional<std::string_view> language : languages) {
    for (bool as_json_string : {false, true}) {
      BatchResults results;
      ASSERT_EQ(
          run_batch(Operation::render(language, as_json_string), values, 2, never_stop, results),
          PoolEnd::finished);
      for (std::size_t i = 0; i < values.size(); ++i) {
        auto entry = call_render(values[i], language);
        const Outcome& outcome = results.outcomes[i];
        EXPECT_FALSE(outcome.element);
        if (entry.error) {
          EXPECT_EQ(shown(outcome, results), "error: " + *entry.error) << i;
        } else if (!as_json_string) {
          EXPECT_EQ(shown(outcome, results), *entry.display) << i;
        } else {
          std::string text = shown(outcome, results);
          EXPECT_EQ(text.find('\n'), std::string::npos) << text;
          // The JSON string of the display text coerces back to nothing but
          // itself: read as a path string, its url is the display text.
          auto again = call_coerce("[" + text + "]");
          ASSERT_TRUE(again.coerced) << text;
          EXPECT_NE(again.coerced->find("\"url\":" + text), std::string::npos) << text;
        }
      }
    }
  }
}

TEST(Batch, NoValuesRunNoThread) {
  BatchResults results;
  StopCheck never_asked = [] {
    ADD_FAILURE() << "the stop check ran for no values";
    return false;
  };
  EXPECT_EQ(run_batch(Operation::coerce(), {}, 4, never_asked, results), PoolEnd::finished);
  EXPECT_TRUE(results.outcomes.empty());
}

TEST(Batch, StopsWhenTheCallerAsks) {
  std::string slow = "[" + std::string(200000, ' ') + "1]";
  std::vector<std::string_view> many(20000, slow);
  BatchResults results;
  StopCheck stop = [] { return true; };
  EXPECT_EQ(run_batch(Operation::coerce(), many, 2, stop, results), PoolEnd::stopped);
  std::size_t done = 0;
  for (const Outcome& outcome : results.outcomes) {
    done += outcome.kind == Outcome::Kind::failure;
  }
  EXPECT_LT(done, many.size());
}

// ---- the output of JSON Lines ----------------------------------------------------

TEST(Batch, LinesOutputHasALinePerLineReadAndWhereEachFailureEnds) {
  const std::string buffer = "[]\n\n[1]\r\n null \n[} \n \n[\"a/b\"]";
  LineValues lines = read_lines(buffer, 0, SIZE_MAX, true);
  ASSERT_EQ(lines.lines, 7u);
  BatchResults results;
  ASSERT_EQ(run_batch(Operation::coerce(), lines.values, 2, never_stop, results),
            PoolEnd::finished);
  std::string stored = *call_coerce(R"(["a/b"])").coerced;
  std::string expected = "[]\n\n\nnull\n\n\n" + stored + "\n";
  std::size_t size = lines_output_size(lines, results);
  ASSERT_EQ(size, expected.size());
  std::string output(size, '?');
  std::vector<FailedLine> failed;
  write_lines_output(lines, results, output.data(), failed);
  EXPECT_EQ(failed_values(results), 2u);
  EXPECT_EQ(output, expected);
  ASSERT_EQ(failed.size(), 2u);
  // Each failed line: its index among the lines read, its value, and the
  // offset just past its empty output line.
  EXPECT_EQ(failed[0].line, 2u);
  EXPECT_EQ(failed[0].value, 1u);
  EXPECT_EQ(failed[0].output_end, 5u);
  EXPECT_EQ(failed[1].line, 4u);
  EXPECT_EQ(failed[1].value, 3u);
  EXPECT_EQ(failed[1].output_end, 11u);
  EXPECT_EQ(results.outcomes[failed[0].value].element, 0u);
  EXPECT_EQ(results.outcomes[failed[1].value].kind, Outcome::Kind::failure);
}

TEST(Batch, LinesOutputOfNoLinesIsEmpty) {
  LineValues lines = read_lines("[1", 0, SIZE_MAX, false);
  BatchResults results;
  ASSERT_EQ(run_batch(Operation::coerce(), lines.values, 2, never_stop, results),
            PoolEnd::finished);
  EXPECT_EQ(lines_output_size(lines, results), 0u);
  std::vector<FailedLine> failed;
  write_lines_output(lines, results, nullptr, failed);
  EXPECT_TRUE(failed.empty());
}

// ---- a lines call split on the workers --------------------------------------

// What a lines call gives: the output, lines, end and each failure's line,
// error and output end.
struct LinesCall {
  std::string output;
  std::size_t lines = 0;
  std::size_t end = 0;
  std::vector<std::string> failures;
  bool operator==(const LinesCall&) const = default;
};

// The call as one read of the whole and one batch over its values.
LinesCall one_read(std::string_view buffer, std::size_t start, std::size_t max_lines, bool final) {
  LineValues lines = read_lines(buffer, start, max_lines, final);
  BatchResults results;
  EXPECT_EQ(run_batch(Operation::coerce(), lines.values, 2, never_stop, results),
            PoolEnd::finished);
  LinesCall call{std::string(lines_output_size(lines, results), '?'), lines.lines, lines.end, {}};
  std::vector<FailedLine> failed;
  write_lines_output(lines, results, call.output.data(), failed);
  for (const FailedLine& line : failed) {
    call.failures.push_back(std::to_string(line.line) + " " +
                            shown(results.outcomes[line.value], results) + " " +
                            std::to_string(line.output_end));
  }
  return call;
}

// The call as LinesRun makes it, on a crew of `jobs`, waiting for each round
// as the batch module does.
LinesCall split_run(std::string_view buffer, std::size_t start, std::size_t max_lines, bool final,
                    std::size_t jobs) {
  const Operation operation = Operation::coerce();
  LinesRun run(operation, buffer, start, max_lines, final);
  LinesCall call;
  if (!run.any_line()) {
    EXPECT_TRUE(run.join());
    call.end = run.end();
    return call;
  }
  run.cut(jobs);
  WorkerCrew crew(jobs);
  run.start(crew);
  while (true) {
    bool more = run.cut(jobs);
    if (more) run.start(crew);
    EXPECT_EQ(crew.wait(never_stop, stop_check_interval), PoolEnd::finished);
    if (!more) break;
  }
  EXPECT_TRUE(run.join());
  call.output.assign(run.output_size(), '?');
  run.start_output(&crew, call.output.data());
  EXPECT_EQ(crew.wait(never_stop, stop_check_interval), PoolEnd::finished);
  call.lines = run.lines();
  call.end = run.end();
  run.each_failure([&](std::size_t line, const Outcome& outcome, std::size_t output_end) {
    BatchResults none;
    call.failures.push_back(std::to_string(line) + " " + shown(outcome, none) + " " +
                            std::to_string(output_end));
    return true;
  });
  return call;
}

// A buffer of `lines` lines of every kind (values, blanks, failures, a
// carriage return), each followed by `pad` blanks (so that a large buffer
// holds few values), with an unfinished last line.
std::string mixed_lines(std::size_t lines, std::size_t pad) {
  const std::string_view kinds[] = {R"([{"name":"report.pdf","size":12}])",
                                    "",
                                    "[]",
                                    "[1, }",
                                    " \r",
                                    R"("docs/a.txt")",
                                    "null",
                                    "[2]"};
  std::string buffer;
  for (std::size_t line = 0; line < lines; ++line) {
    buffer += kinds[line * 7 % 8];
    buffer.append(pad, ' ');
    buffer += '\n';
  }
  return buffer + "[\"tail\"]";
}

// Split into pieces on the workers, in one round or many, a call gives what
// one read of its lines gives: with a start, a line limit that falls inside
// a piece or on a piece's end, the bytes after the last line feed read or
// left, and more threads than pieces.
TEST(Batch, LinesSplitOnTheWorkersGiveWhatOneReadGives) {
  const std::string few = mixed_lines(40, 0);
  // More than one round of the largest pieces (8 MiB).
  const std::string many = mixed_lines(80000, 110);
  struct Case {
    const std::string* buffer;
    std::size_t start;
    std::size_t max_lines;
    bool final;
    std::size_t jobs;
  };
  const Case cases[] = {
      {&few, 0, SIZE_MAX, true, 1},
      {&few, 0, SIZE_MAX, false, 3},
      {&few, 5, 17, true, 16},
      {&few, few.size(), SIZE_MAX, true, 2},
      {&few, 0, 0, true, 2},
      {&many, 0, SIZE_MAX, true, 1},
      {&many, 3, SIZE_MAX, false, 5},
      {&many, 0, 75000, true, 3},
      {&many, 5, 42000, false, 1},
      {&many, 0, 1, true, 4},
      {&many, many.size() - 12, SIZE_MAX, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.buffer->size() << " " << c.start << " " << c.max_lines
                                      << " " << c.final << " " << c.jobs);
    LinesCall expected = one_read(*c.buffer, c.start, c.max_lines, c.final);
    LinesCall got = split_run(*c.buffer, c.start, c.max_lines, c.final, c.jobs);
    EXPECT_EQ(got.lines, expected.lines);
    EXPECT_EQ(got.end, expected.end);
    EXPECT_EQ(got.failures, expected.failures);
    EXPECT_TRUE(got.output == expected.output);
  }
}

}  // namespace
}  // namespace vespatil::filelist
