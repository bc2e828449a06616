// The implementations under test, each one pass over a corpus that returns
// its time and the bytes it produced: the library through the handler record
// (one thread and two), simdjson, and the Python peers; the embedded
// interpreter they need. A failure makes the whole benchmark fail.
#pragma once

#include <Python.h>
#include <simdjson.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_corpus.h"
#include "bench/bench_options.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace filelist_bench {

using Clock = std::chrono::steady_clock;

struct Sample {
  double seconds = 0;  // wall time
  std::size_t output_bytes = 0;
  double cpu_seconds = 0;  // CPU time of one calling thread (the mean of all for several)
};

// The threads of the "2 threads" rows.
constexpr int scaling_threads = 2;

// CPU time of the calling thread: unlike the wall time it does not grow while
// other processes hold the cores, which on a shared machine tells contention
// inside the library apart from contention for the machine.
double thread_cpu_seconds();

struct Failure {
  int exit_code;
  std::string message;
};
// The first failure of the run; the rest are dropped.
extern std::optional<Failure> first_failure;

void fail(int exit_code, const std::string& message);

template <class Body>
Sample timed(Body&& body) {
  double cpu_start = thread_cpu_seconds();
  Clock::time_point start = Clock::now();
  std::size_t output = body();
  Clock::time_point end = Clock::now();
  double cpu = thread_cpu_seconds() - cpu_start;
  return {std::chrono::duration<double>(end - start).count(), output, cpu};
}

std::size_t our_coerce_pass(const HandlerInfo& info, const PaddedValues& values);
std::size_t our_render_pass(const HandlerInfo& info, const PaddedValues& values,
                            const std::string& language);

// Two threads, each over the whole corpus, started together. The time runs
// from the first thread's start to the last one's end, each read by the
// threads themselves: a clock read by the launching thread after the start
// misses the passes' beginning whenever that thread is scheduled late.
template <class Pass>
Sample two_thread_pass(Pass pass) {
  std::barrier start(scaling_threads);
  std::size_t outputs[scaling_threads] = {};
  double cpu[scaling_threads] = {};
  Clock::time_point begins[scaling_threads];
  Clock::time_point ends[scaling_threads];
  std::vector<std::thread> threads;
  for (int t = 0; t < scaling_threads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      begins[t] = Clock::now();
      double cpu_start = thread_cpu_seconds();
      outputs[t] = pass();
      cpu[t] = thread_cpu_seconds() - cpu_start;
      ends[t] = Clock::now();
    });
  }
  for (std::thread& thread : threads) thread.join();
  Sample sample;
  sample.seconds =
      std::chrono::duration<double>(*std::max_element(ends, ends + scaling_threads) -
                                    *std::min_element(begins, begins + scaling_threads))
          .count();
  for (int t = 0; t < scaling_threads; ++t) {
    sample.output_bytes += outputs[t];
    sample.cpu_seconds += cpu[t] / scaling_threads;
  }
  return sample;
}

// One parser for every call, as a user keeps one; the value is already padded.
std::size_t simdjson_minify_pass(simdjson::dom::parser& parser, const PaddedValues& values);
std::size_t simdjson_parse_pass(simdjson::dom::parser& parser, const PaddedValues& values);

// A Python peer function, called once per value with the lock held. Arguments
// are built before the clock starts, as a Python host holds its values as
// objects already.
std::size_t python_pass(PyObject* function, const std::vector<PyObject*>& arguments,
                        PyObject* language);

// Holds the interpreter lock for a scope; the lock is released everywhere else.
class LockedInterpreter {
 public:
  explicit LockedInterpreter(PyThreadState*& saved) : saved_(saved) {
    PyEval_RestoreThread(saved_);
  }
  ~LockedInterpreter() { saved_ = PyEval_SaveThread(); }
  LockedInterpreter(const LockedInterpreter&) = delete;
  LockedInterpreter& operator=(const LockedInterpreter&) = delete;

 private:
  PyThreadState*& saved_;
};

bool start_interpreter();
bool add_site_dirs(const Options& options);
// The registration record behind the package's capsule, or null.
const HandlerInfo* load_handler_info();

// A peer of bench/python_peers.py; a function its module does not offer (its
// library is not installed) is null.
struct Peer {
  std::string name;
  PyObject* coerce = nullptr;
  PyObject* render = nullptr;
};

// Every Python peer, from the module on the path; empty after a failure it
// printed.
std::optional<std::vector<Peer>> load_python_peers();

std::string python_label(const std::string& job, const std::string& peer);

// Compares each peer's outputs over the corpus with ours, untimed, and prints
// the result per peer and job; true when a peer's output differs.
bool peers_differ(const std::vector<Peer>& peers, const CorpusData& corpus, const OurOutputs& ours,
                  PyObject* language);

}  // namespace filelist_bench
