// Benchmark of the file-list handler against named peers, called the way a host
// calls it: the interpreter is embedded only to import the package and take the
// capsule; every value is then one call through the record's `coerce` slot (and
// `render_display` on the stored form that coerce produced), made with the
// interpreter lock released, and every record goes back through the record's
// free function. The peers run in the same process and the same rounds:
// simdjson's DOM parse + minify of each value, simdjson's parse alone (for
// render), and the same job in Python (json, orjson, msgspec), called with the
// lock held. A row per kernel of the library's structural pass runs the same
// passes in a child driver started with VESPATIL_SIMD set to that kernel.
// Implementations are interleaved round by round, in an order that rotates
// each round; medians are reported.
//
// This file holds the run in its steps; the options, the corpora, the
// implementations, the kernel rows, the memory probe and the report each have
// a file of their own beside it.
#include <Python.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_corpus.h"
#include "bench/bench_kernels.h"
#include "bench/bench_memory.h"
#include "bench/bench_options.h"
#include "bench/bench_peers.h"
#include "bench/bench_report.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace filelist_bench {
namespace {

// The run's first failure on standard error; its exit status.
int report_first_failure() {
  std::fprintf(stderr, "%s\n", first_failure->message.c_str());
  return first_failure->exit_code;
}

// Only the library's passes, `rounds` times over each corpus, so that a
// profiler attached to the process sees nothing else; render runs on the
// stored form, made untimed first.
int run_profile(const Options& options, const HandlerInfo& info) {
  for (const std::string& name : options.corpora) {
    std::string path = options.corpus_dir + "/" + name + ".jsonl";
    std::optional<std::string> text = read_file(path);
    if (!text) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return exit_setup_failure;
    }
    PaddedValues input = read_json_lines(*text);
    PaddedValues stored = stored_forms(info, input);
    bool coerce = options.profile_job == "coerce";
    const PaddedValues& values = coerce ? input : stored;
    Clock::time_point start = Clock::now();
    for (int round = 0; round < options.rounds; ++round) {
      if (coerce) {
        our_coerce_pass(info, values);
      } else {
        our_render_pass(info, values, options.language);
      }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s %s: %d passes, %.1f MB/s\n", name.c_str(), options.profile_job.c_str(),
                options.rounds,
                values.total_bytes() * static_cast<double>(options.rounds) / seconds / 1e6);
  }
  if (first_failure) return report_first_failure();
  return 0;
}

// What the rows' passes call, besides their corpus.
struct Implementations {
  const HandlerInfo* info;
  const std::vector<Peer>* peers;
  const KernelChildren* kernel_children;
  simdjson::dom::parser* parser;
  const std::string* language;
  PyObject* language_object;
  PyThreadState** lock_state;  // the interpreter's state while its lock is released
};

// The rows, in report order, each with the pass that measures it (none for a
// skipped row).
struct Plan {
  std::vector<Row> rows;
  std::vector<std::function<Sample()>> passes;

  void add(const CorpusData& corpus, const std::string& job, const std::string& implementation,
           std::size_t calls, std::size_t bytes, std::function<Sample()> pass,
           std::string note = "") {
    rows.push_back({corpus.name, job, implementation, calls, bytes, {}, std::move(note)});
    passes.push_back(std::move(pass));
  }
};

void plan_kernel_rows(Plan& plan, const Implementations& with, const CorpusData& corpus,
                      const std::string& job, std::size_t bytes) {
  std::size_t n = corpus.input.count();
  for (const auto& [kernel, child] : *with.kernel_children) {
    std::string label = "vespatil " + job + ", " + kernel.name + " kernel";
    if (!child) {
      plan.add(corpus, job, label, n, bytes, nullptr, "skipped: this CPU does not run it");
      continue;
    }
    plan.add(corpus, job, label, n, bytes,
             [child, job, name = corpus.name] { return child->pass(job, name); });
  }
}

// Python peers: coerce on the input values, render on the stored forms with
// the language; each pass takes the interpreter lock.
void plan_python_rows(Plan& plan, const Implementations& with, const CorpusData& corpus,
                      const std::string& job, std::size_t bytes) {
  bool coerce = job == "coerce";
  const std::vector<PyObject*>* arguments = coerce ? &corpus.input_objects : &corpus.stored_objects;
  PyObject* language = coerce ? nullptr : with.language_object;
  PyThreadState** lock_state = with.lock_state;
  std::size_t n = corpus.input.count();
  for (const Peer& peer : *with.peers) {
    std::string label = python_label(job, peer.name);
    PyObject* function = coerce ? peer.coerce : peer.render;
    if (function == nullptr) {
      plan.add(corpus, job, label, n, bytes, nullptr, "skipped: not installed");
      continue;
    }
    plan.add(corpus, job, label, n, bytes, [function, arguments, language, lock_state] {
      LockedInterpreter lock(*lock_state);
      return timed([=] { return python_pass(function, *arguments, language); });
    });
  }
}

void plan_coerce_rows(Plan& plan, const Implementations& with, const CorpusData& corpus) {
  const HandlerInfo* info = with.info;
  const PaddedValues* input = &corpus.input;
  simdjson::dom::parser* shared_parser = with.parser;
  std::size_t n = input->count();
  std::size_t in_bytes = input->total_bytes();
  plan.add(corpus, "coerce", ours_coerce, n, in_bytes,
           [info, input] { return timed([=] { return our_coerce_pass(*info, *input); }); });
  plan.add(
      corpus, "coerce", ours_coerce_2t, scaling_threads * n, scaling_threads * in_bytes,
      [info, input] { return two_thread_pass([=] { return our_coerce_pass(*info, *input); }); });
  plan_kernel_rows(plan, with, corpus, "coerce", in_bytes);
  plan.add(corpus, "coerce", "simdjson parse+minify", n, in_bytes, [shared_parser, input] {
    return timed([=] { return simdjson_minify_pass(*shared_parser, *input); });
  });
  plan_python_rows(plan, with, corpus, "coerce", in_bytes);
}

void plan_render_rows(Plan& plan, const Implementations& with, const CorpusData& corpus) {
  const HandlerInfo* info = with.info;
  const PaddedValues* stored = &corpus.stored;
  const std::string* language = with.language;
  simdjson::dom::parser* shared_parser = with.parser;
  std::size_t n = stored->count();
  std::size_t stored_bytes = stored->total_bytes();
  plan.add(corpus, "render", ours_render, n, stored_bytes, [info, stored, language] {
    return timed([=] { return our_render_pass(*info, *stored, *language); });
  });
  plan.add(corpus, "render", ours_render_2t, scaling_threads * n, scaling_threads * stored_bytes,
           [info, stored, language] {
             return two_thread_pass([=] { return our_render_pass(*info, *stored, *language); });
           });
  plan_kernel_rows(plan, with, corpus, "render", stored_bytes);
  plan.add(corpus, "render", "simdjson parse", n, stored_bytes, [shared_parser, stored] {
    return timed([=] { return simdjson_parse_pass(*shared_parser, *stored); });
  });
  plan_python_rows(plan, with, corpus, "render", stored_bytes);
}

// The warm-up rounds, then the timed rounds, between the machine's load before
// and after them.
void run_rounds(const Options& options, Plan& plan) {
  std::printf("\nload average before the rounds: %s (%u hardware threads)\n",
              load_average().c_str(), std::thread::hardware_concurrency());
  std::printf(
      "clock tick %.0f ns; rows with a pass under %.3f ms, or a %d-thread scaling above %.1fx, "
      "are reported as unreliable\n",
      clock_tick_seconds() * 1e9, shortest_reliable_pass_seconds() * 1e3, scaling_threads,
      plausible_scaling_per_thread * scaling_threads);
  // Untimed rounds first: caches, the allocators' free lists and the page
  // tables settle before anything counts.
  for (int round = 0; round < options.warmup_rounds; ++round) {
    std::fprintf(stderr, "warm-up round %d/%d\n", round + 1, options.warmup_rounds);
    for (const std::function<Sample()>& pass : plan.passes) {
      if (pass) pass();
    }
  }
  // Rounds: every implementation once per round, starting one later each round.
  for (int round = 0; round < options.rounds; ++round) {
    std::fprintf(stderr, "round %d/%d\n", round + 1, options.rounds);
    std::size_t count = plan.passes.size();
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t index = (k + static_cast<std::size_t>(round)) % count;
      if (!plan.passes[index]) continue;
      plan.rows[index].samples.push_back(plan.passes[index]());
    }
  }
  std::printf("load average after the rounds:  %s\n", load_average().c_str());
}

// Every corpus with our outputs, each peer's output checked against ours
// once, untimed; 0, or the exit status of the failure it printed.
int load_corpora(const Options& options, const HandlerInfo& info, const std::vector<Peer>& peers,
                 PyObject* language_object, simdjson::dom::parser& parser,
                 std::vector<CorpusData>& corpora, bool& mismatch) {
  for (const std::string& name : options.corpora) {
    CorpusData corpus;
    OurOutputs ours;
    if (int code = load_corpus(options, info, name, corpus, ours); code != 0) return code;
    mismatch = peers_differ(peers, corpus, ours, language_object) || mismatch;
    simdjson_minify_pass(parser, corpus.input);  // sizes the parser once, as a user's warm parser
    corpora.push_back(std::move(corpus));
  }
  if (first_failure) return report_first_failure();
  return 0;
}

// The full run: every implementation over every corpus in rotating rounds,
// then the report.
int run_benchmark(const Options& options, const HandlerInfo& info) {
  std::optional<std::vector<Peer>> peers = load_python_peers();
  if (!peers) return exit_setup_failure;
  PyObject* language_object = PyUnicode_FromStringAndSize(
      options.language.data(), static_cast<Py_ssize_t>(options.language.size()));

  std::printf("simdjson implementation: %s (%s)\n",
              simdjson::get_active_implementation()->name().c_str(),
              simdjson::get_active_implementation()->description().c_str());
  std::printf("python: %s\n", Py_GetVersion());

  std::vector<CorpusData> corpora;
  simdjson::dom::parser parser;
  bool mismatch = false;
  if (int code = load_corpora(options, info, *peers, language_object, parser, corpora, mismatch);
      code != 0) {
    return code;
  }
  std::optional<KernelChildren> kernel_children = start_kernel_children(options);
  if (!kernel_children) return exit_setup_failure;

  PyThreadState* saved = PyEval_SaveThread();
  Implementations with{&info,           &*peers, &*kernel_children, &parser, &options.language,
                       language_object, &saved};
  Plan plan;
  for (const CorpusData& corpus : corpora) {
    plan_coerce_rows(plan, with, corpus);
    plan_render_rows(plan, with, corpus);
  }
  run_rounds(options, plan);
  if (first_failure) {
    PyEval_RestoreThread(saved);
    return report_first_failure();
  }

  std::optional<MemoryFigures> memory;
  bool has_bulk =
      std::find(options.corpora.begin(), options.corpora.end(), "bulk") != options.corpora.end();
  if (options.memory && has_bulk) {
    memory = probe_memory_in_child(options, options.corpus_dir + "/bulk.jsonl");
    if (!memory) std::fprintf(stderr, "the memory probe failed\n");
  }
  write_report(options, plan.rows, memory);

  PyEval_RestoreThread(saved);
  if (mismatch) {
    std::printf(
        "\nFAILED: a Python peer's output differs from the library's (see MISMATCH above)\n");
    return exit_peer_mismatch;
  }
  return 0;
}

// The embedded interpreter with the package's handler record, or null after a
// failure it printed.
const HandlerInfo* start_with_handler(const Options& options) {
  if (!start_interpreter()) return nullptr;
  if (!add_site_dirs(options)) {
    PyErr_Print();
    return nullptr;
  }
  const HandlerInfo* info = load_handler_info();
  if (info == nullptr) {
    if (PyErr_Occurred()) PyErr_Print();
    std::fprintf(stderr, "could not get the handler record from vespatil_filelist\n");
  }
  return info;
}

// Runs one of the modes that call only the library, with the interpreter lock
// released as a host releases it.
template <class Mode>
int without_lock(Mode mode) {
  PyThreadState* saved = PyEval_SaveThread();
  int code = mode();
  PyEval_RestoreThread(saved);
  return code;
}

int run(const Options& options) {
  const HandlerInfo* info = start_with_handler(options);
  if (info == nullptr) return exit_setup_failure;
  if (!options.memory_probe_file.empty()) {
    return without_lock([&] { return run_memory_probe(*info, options.memory_probe_file); });
  }
  if (options.kernel_server) {
    return without_lock([&] { return run_kernel_server(options, *info); });
  }
  if (!options.profile_job.empty()) {
    return without_lock([&] { return run_profile(options, *info); });
  }
  return run_benchmark(options, *info);
}

}  // namespace
}  // namespace filelist_bench

int main(int argc, char** argv) {
  filelist_bench::Options options = filelist_bench::parse_options(argc, argv);
  int code = filelist_bench::run(options);
  std::fflush(stdout);
  // The interpreter is not finalised: the process ends here, and finalising
  // would only add shutdown time to every run.
  std::_Exit(code);
}
