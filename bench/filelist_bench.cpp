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
#include <Python.h>
#include <fcntl.h>
#include <malloc.h>
#include <simdjson.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vespatil_extension_api/vespatil_extension_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char capsule_name[] = "vespatil_filelist.filelist_handler";
constexpr int exit_setup_failure = 1;
constexpr int exit_library_error = 2;
constexpr int exit_peer_mismatch = 3;

// ---------------------------------------------------------------------------
// Command line

struct Options {
  std::string corpus_dir;
  std::vector<std::string> site_dirs;
  std::string peers_dir;
  std::string markdown_path;
  std::string language = "en";
  std::vector<std::string> corpora = {"small", "typical", "bulk"};
  int rounds = 7;
  int warmup_rounds = 1;
  bool memory = true;
  std::string memory_probe_file;  // internal: measure one coerce of this file's first value
  std::string profile_job;        // "coerce" or "render": only the library, for a profiler
  bool kernel_rows = true;
  bool kernel_server = false;  // internal: time single passes on request (a kernel row's child)
};

[[noreturn]] void usage_failure(const std::string& message) {
  std::fprintf(
      stderr,
      "filelist_bench: %s\n"
      "usage: filelist_bench --corpus-dir DIR [--rounds N] [--warmup N] [--site-dir DIR]... "
      "[--peers-dir DIR] [--markdown FILE] [--language CODE] [--corpora a,b,c] "
      "[--no-memory] [--no-kernel-rows] [--profile coerce|render]\n",
      message.c_str());
  std::exit(exit_setup_failure);
}

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, ',')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_failure("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--corpus-dir") {
      options.corpus_dir = value();
    } else if (arg == "--rounds") {
      options.rounds = std::atoi(value().c_str());
      if (options.rounds < 1) usage_failure("--rounds needs a positive count");
    } else if (arg == "--warmup") {
      options.warmup_rounds = std::atoi(value().c_str());
    } else if (arg == "--site-dir") {
      options.site_dirs.push_back(value());
    } else if (arg == "--peers-dir") {
      options.peers_dir = value();
    } else if (arg == "--markdown") {
      options.markdown_path = value();
    } else if (arg == "--language") {
      options.language = value();
    } else if (arg == "--corpora") {
      options.corpora = split_commas(value());
    } else if (arg == "--no-memory") {
      options.memory = false;
    } else if (arg == "--no-kernel-rows") {
      options.kernel_rows = false;
    } else if (arg == "--kernel-server") {
      options.kernel_server = true;
    } else if (arg == "--profile") {
      options.profile_job = value();
      if (options.profile_job != "coerce" && options.profile_job != "render") {
        usage_failure("--profile takes coerce or render");
      }
    } else if (arg == "--memory-probe") {
      options.memory_probe_file = value();
    } else {
      usage_failure("unknown argument " + arg);
    }
  }
  if (options.corpus_dir.empty() && options.memory_probe_file.empty()) {
    usage_failure("--corpus-dir is required");
  }
  return options;
}

// ---------------------------------------------------------------------------
// Values, each followed by simdjson's padding so that simdjson can read them in
// place: its parse below copies nothing, which makes it the stricter peer.

class PaddedValues {
 public:
  void add(std::string_view value) {
    offsets_.push_back(storage_.size());
    lengths_.push_back(value.size());
    storage_.append(value);
    storage_.append(simdjson::SIMDJSON_PADDING, '\0');
  }
  std::size_t count() const { return offsets_.size(); }
  const std::uint8_t* data(std::size_t i) const {
    return reinterpret_cast<const std::uint8_t*>(storage_.data() + offsets_[i]);
  }
  std::size_t size(std::size_t i) const { return lengths_[i]; }
  std::string_view view(std::size_t i) const {
    return {storage_.data() + offsets_[i], lengths_[i]};
  }
  std::size_t total_bytes() const {
    std::size_t total = 0;
    for (std::size_t length : lengths_) total += length;
    return total;
  }

 private:
  std::string storage_;
  std::vector<std::size_t> offsets_;
  std::vector<std::size_t> lengths_;
};

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// One value per line; a final line feed is optional.
PaddedValues read_json_lines(const std::string& text) {
  PaddedValues values;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) values.add(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  return values;
}

// ---------------------------------------------------------------------------
// The embedded interpreter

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

bool start_interpreter() {
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  config.parse_argv = 0;
  config.install_signal_handlers = 0;
  PyStatus status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) {
    std::fprintf(stderr, "could not start the interpreter: %s\n",
                 status.err_msg != nullptr ? status.err_msg : "(no message)");
    return false;
  }
  return true;
}

bool add_site_dirs(const Options& options) {
  PyObject* site = PyImport_ImportModule("site");
  if (site == nullptr) return false;
  for (const std::string& dir : options.site_dirs) {
    PyObject* result = PyObject_CallMethod(site, "addsitedir", "s", dir.c_str());
    if (result == nullptr) {
      Py_DECREF(site);
      return false;
    }
    Py_DECREF(result);
  }
  Py_DECREF(site);
  if (!options.peers_dir.empty()) {
    PyObject* path = PySys_GetObject("path");  // borrowed
    PyObject* dir = PyUnicode_DecodeFSDefault(options.peers_dir.c_str());
    if (path == nullptr || dir == nullptr || PyList_Insert(path, 0, dir) != 0) {
      Py_XDECREF(dir);
      return false;
    }
    Py_DECREF(dir);
  }
  return true;
}

// The registration record behind the package's capsule, or null.
const HandlerInfo* load_handler_info() {
  PyObject* package = PyImport_ImportModule("vespatil_filelist");
  if (package == nullptr) return nullptr;
  PyObject* capsule = PyObject_CallMethod(package, "get_filelist_handler_capsule", nullptr);
  Py_DECREF(package);
  if (capsule == nullptr) return nullptr;
  auto* info = static_cast<const HandlerInfo*>(PyCapsule_GetPointer(capsule, capsule_name));
  // The record is static in the library; the capsule has no destructor.
  Py_DECREF(capsule);
  if (info != nullptr && info->coerce == nullptr) {
    std::fprintf(stderr, "the handler record is not filled\n");
    return nullptr;
  }
  return info;
}

// The machine's load, printed around the timed rounds: on a shared machine it
// says how far the figures can be trusted.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  if (!std::getline(in, line)) return "unknown";
  return line;
}

std::string as_text(const std::uint8_t* data, std::size_t length) {
  return length == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), length);
}

// ---------------------------------------------------------------------------
// Results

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
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Row {
  std::string corpus;
  std::string job;  // "coerce" or "render"
  std::string implementation;
  std::size_t calls = 0;        // per pass
  std::size_t input_bytes = 0;  // per pass, all threads together
  std::vector<Sample> samples;
  std::string note;

  double median_seconds() const {
    std::vector<double> seconds;
    for (const Sample& sample : samples) seconds.push_back(sample.seconds);
    std::sort(seconds.begin(), seconds.end());
    std::size_t n = seconds.size();
    return n % 2 == 1 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
  }
  double median_cpu_seconds() const {
    std::vector<double> seconds;
    for (const Sample& sample : samples) seconds.push_back(sample.cpu_seconds);
    std::sort(seconds.begin(), seconds.end());
    std::size_t n = seconds.size();
    return n % 2 == 1 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
  }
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

// ---------------------------------------------------------------------------
// Implementations under test. Each runs one pass over a corpus and returns its
// time and the bytes it produced; a failure makes the whole benchmark fail.

struct Failure {
  int exit_code;
  std::string message;
};
std::optional<Failure> first_failure;

void fail(int exit_code, const std::string& message) {
  if (!first_failure) first_failure = Failure{exit_code, message};
}

template <class Body>
Sample timed(Body&& body) {
  double cpu_start = thread_cpu_seconds();
  Clock::time_point start = Clock::now();
  std::size_t output = body();
  Clock::time_point end = Clock::now();
  double cpu = thread_cpu_seconds() - cpu_start;
  return {std::chrono::duration<double>(end - start).count(), output, cpu};
}

std::size_t our_coerce_pass(const HandlerInfo& info, const PaddedValues& values) {
  std::size_t output = 0;
  for (std::size_t i = 0; i < values.count(); ++i) {
    CoerceResult result = info.coerce(values.data(i), values.size(i));
    if (result.error != nullptr) {
      fail(exit_library_error, "coerce failed on value " + std::to_string(i) + ": " +
                                   as_text(result.error, result.error_len));
    }
    output += result.coerced_len;
    info.free_coerce_result(result);
  }
  return output;
}

std::size_t our_render_pass(const HandlerInfo& info, const PaddedValues& values,
                            const std::string& language) {
  const auto* code = reinterpret_cast<const std::uint8_t*>(language.data());
  std::size_t output = 0;
  for (std::size_t i = 0; i < values.count(); ++i) {
    RenderDisplayResult result =
        info.render_display(values.data(i), values.size(i), code, language.size());
    if (result.error != nullptr) {
      fail(exit_library_error, "render failed on value " + std::to_string(i) + ": " +
                                   as_text(result.error, result.error_len));
    }
    output += result.display_len;
    info.free_render_display_result(result);
  }
  return output;
}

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
std::size_t simdjson_minify_pass(simdjson::dom::parser& parser, const PaddedValues& values) {
  std::size_t output = 0;
  for (std::size_t i = 0; i < values.count(); ++i) {
    simdjson::dom::element document;
    if (parser.parse(values.data(i), values.size(i), false).get(document) != simdjson::SUCCESS) {
      fail(exit_setup_failure, "simdjson could not parse value " + std::to_string(i));
      continue;
    }
    std::string minified = simdjson::minify(document);
    output += minified.size();
  }
  return output;
}

// Keeps the parses observable to the optimiser.
volatile std::size_t parse_sink = 0;

std::size_t simdjson_parse_pass(simdjson::dom::parser& parser, const PaddedValues& values) {
  std::size_t arrays = 0;
  for (std::size_t i = 0; i < values.count(); ++i) {
    simdjson::dom::element document;
    if (parser.parse(values.data(i), values.size(i), false).get(document) != simdjson::SUCCESS) {
      fail(exit_setup_failure, "simdjson could not parse value " + std::to_string(i));
      continue;
    }
    arrays += document.is_array() ? 1 : 0;
  }
  parse_sink = parse_sink + arrays;
  return 0;  // produces no text
}

// A Python peer function, called once per value with the lock held. Arguments
// are built before the clock starts, as a Python host holds its values as
// objects already.
std::size_t python_pass(PyObject* function, const std::vector<PyObject*>& arguments,
                        PyObject* language) {
  std::size_t output = 0;
  PyObject* args[2] = {nullptr, language};
  std::size_t nargs = language == nullptr ? 1 : 2;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    args[0] = arguments[i];
    PyObject* result = PyObject_Vectorcall(function, args, nargs, nullptr);
    if (result == nullptr) {
      PyErr_Print();
      fail(exit_setup_failure, "a Python peer failed on value " + std::to_string(i));
      return output;
    }
    output += static_cast<std::size_t>(PyBytes_Size(result));
    Py_DECREF(result);
  }
  return output;
}

// ---------------------------------------------------------------------------
// Output checks, outside the timed passes

std::string excerpt(std::string_view text, std::size_t at) {
  std::size_t from = at > 60 ? at - 60 : 0;
  std::string part(text.substr(from, 120));
  for (char& c : part) {
    if (c == '\n') c = ' ';
  }
  return part;
}

// Compares a peer's outputs with the library's, value by value; prints the first
// difference and returns the number of values that differ.
std::size_t count_mismatches(const std::string& label, const std::vector<std::string>& ours,
                             const std::vector<std::string>& theirs) {
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (ours[i] == theirs[i]) continue;
    if (mismatches == 0) {
      std::size_t at = 0;
      while (at < ours[i].size() && at < theirs[i].size() && ours[i][at] == theirs[i][at]) ++at;
      std::printf(
          "  MISMATCH %s, value %zu, byte %zu:\n    ours:   ...%s...\n    theirs: ...%s...\n",
          label.c_str(), i, at, excerpt(ours[i], at).c_str(), excerpt(theirs[i], at).c_str());
    }
    ++mismatches;
  }
  return mismatches;
}

// The outputs of a Python peer over all values; empty strings after a failure.
std::vector<std::string> python_outputs(PyObject* function, const std::vector<PyObject*>& arguments,
                                        PyObject* language) {
  std::vector<std::string> outputs;
  PyObject* args[2] = {nullptr, language};
  std::size_t nargs = language == nullptr ? 1 : 2;
  for (PyObject* argument : arguments) {
    args[0] = argument;
    PyObject* result = PyObject_Vectorcall(function, args, nargs, nullptr);
    if (result == nullptr || !PyBytes_Check(result)) {
      if (result == nullptr) PyErr_Print();
      Py_XDECREF(result);
      outputs.emplace_back("<failed>");
      continue;
    }
    outputs.emplace_back(PyBytes_AsString(result), static_cast<std::size_t>(PyBytes_Size(result)));
    Py_DECREF(result);
  }
  return outputs;
}

// ---------------------------------------------------------------------------
// Peak memory of one coerce, measured in a process of its own

long read_status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::size_t field_length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, field_length, field) == 0 && line[field_length] == ':') {
      return std::atol(line.c_str() + field_length + 1);
    }
  }
  return -1;
}

// Resets the peak resident size to the current one; false where the kernel
// does not allow it.
bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

std::size_t heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

int run_memory_probe(const HandlerInfo& info, const std::string& path) {
  std::optional<std::string> text = read_file(path);
  if (!text) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return exit_setup_failure;
  }
  PaddedValues values = read_json_lines(*text);
  text.reset();
  if (values.count() == 0) return exit_setup_failure;
  std::size_t input = values.size(0);

  // Warm the allocator's and the loader's paths with a small call first.
  static const std::uint8_t warm[] = "[\"a/b.txt\"]";
  info.free_coerce_result(info.coerce(warm, sizeof(warm) - 1));

  std::size_t heap_before = heap_in_use();
  long rss_before = read_status_kib("VmRSS");
  bool reset = reset_peak_rss();
  CoerceResult result = info.coerce(values.data(0), input);
  long peak_after = read_status_kib("VmHWM");  // without the reset: an upper bound
  std::size_t heap_with_result = heap_in_use();
  if (result.error != nullptr) {
    std::fprintf(stderr, "coerce failed: %s\n", as_text(result.error, result.error_len).c_str());
    return exit_library_error;
  }
  std::size_t output = result.coerced_len + result.resolved_len;
  info.free_coerce_result(result);
  double peak_bytes = static_cast<double>(peak_after - rss_before) * 1024.0;
  // One machine-readable line for the parent process.
  std::printf("memory input=%zu peak_rss_delta=%.0f retained_heap=%zu outputs=%zu reset=%d\n",
              input, peak_bytes, heap_with_result - heap_before, output, reset ? 1 : 0);
  return 0;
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
    PaddedValues stored;
    for (std::size_t i = 0; i < input.count(); ++i) {
      CoerceResult result = info.coerce(input.data(i), input.size(i));
      stored.add(
          std::string_view(reinterpret_cast<const char*>(result.coerced), result.coerced_len));
      info.free_coerce_result(result);
    }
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
  if (first_failure) {
    std::fprintf(stderr, "%s\n", first_failure->message.c_str());
    return first_failure->exit_code;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Kernel rows: a child driver per kernel of the structural pass, started with
// VESPATIL_SIMD naming it (the library reads the variable once per process).
// The child loads the corpora and then times one pass per request line
// ("coerce NAME" or "render NAME"), answering with one "sample" line, so its
// passes take their turn in the parent's rounds like every other row.

// The kernels the library may choose, and whether this CPU runs each: the
// library falls back to another kernel where it does not, so such a row is
// not run (the same features the library asks the CPU for).
struct KernelName {
  const char* name;
  bool runnable;
};

std::vector<KernelName> kernel_names() {
  __builtin_cpu_init();
  return {
      {"scalar", true},
      {"sse", __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("ssse3")},
      {"avx2", __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul")},
  };
}

int run_kernel_server(const Options& options, const HandlerInfo& info) {
  std::map<std::string, std::pair<PaddedValues, PaddedValues>> corpora;  // input, stored
  for (const std::string& name : options.corpora) {
    std::optional<std::string> text = read_file(options.corpus_dir + "/" + name + ".jsonl");
    if (!text) return exit_setup_failure;
    auto& [input, stored] = corpora[name];
    input = read_json_lines(*text);
    for (std::size_t i = 0; i < input.count(); ++i) {
      CoerceResult result = info.coerce(input.data(i), input.size(i));
      stored.add(
          std::string_view(reinterpret_cast<const char*>(result.coerced), result.coerced_len));
      info.free_coerce_result(result);
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char line[256];
  while (std::fgets(line, sizeof(line), stdin) != nullptr) {
    char job[16];
    char corpus[128];
    if (std::sscanf(line, "%15s %127s", job, corpus) != 2 || corpora.count(corpus) == 0) break;
    const auto& [input, stored] = corpora[corpus];
    Sample sample = std::string_view(job) == "coerce"
                        ? timed([&] { return our_coerce_pass(info, input); })
                        : timed([&] { return our_render_pass(info, stored, options.language); });
    std::printf("sample %.9f %.9f %zu %d\n", sample.seconds, sample.cpu_seconds,
                sample.output_bytes, first_failure ? 1 : 0);
    std::fflush(stdout);
  }
  return first_failure ? first_failure->exit_code : 0;
}

// A running kernel server and the pipes to it.
class KernelChild {
 public:
  static std::unique_ptr<KernelChild> start(const Options& options, const char* kernel) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return nullptr;
    self[length] = '\0';
    std::vector<std::string> args = {self,           "--kernel-server",
                                     "--corpus-dir", options.corpus_dir,
                                     "--language",   options.language};
    std::string corpora;
    for (const std::string& name : options.corpora) corpora += name + ",";
    args.insert(args.end(), {"--corpora", corpora});
    for (const std::string& dir : options.site_dirs) args.insert(args.end(), {"--site-dir", dir});
    int to_child[2];
    int from_child[2];
    // Close-on-exec: a later child must not hold this child's pipes open.
    if (pipe2(to_child, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(from_child, O_CLOEXEC) != 0) return nullptr;
    pid_t pid = fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      close(to_child[1]);
      close(from_child[0]);
      setenv("VESPATIL_SIMD", kernel, 1);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(self, argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    auto child = std::unique_ptr<KernelChild>(
        new KernelChild(pid, fdopen(to_child[1], "w"), fdopen(from_child[0], "r")));
    char line[64];
    if (std::fgets(line, sizeof(line), child->from_) == nullptr ||
        std::string_view(line) != "ready\n") {
      return nullptr;
    }
    return child;
  }

  ~KernelChild() {
    std::fclose(to_);
    std::fclose(from_);
    waitpid(pid_, nullptr, 0);
  }

  Sample pass(const std::string& job, const std::string& corpus) {
    std::fprintf(to_, "%s %s\n", job.c_str(), corpus.c_str());
    std::fflush(to_);
    char line[256];
    Sample sample;
    int failed = 1;
    if (std::fgets(line, sizeof(line), from_) == nullptr ||
        std::sscanf(line, "sample %lf %lf %zu %d", &sample.seconds, &sample.cpu_seconds,
                    &sample.output_bytes, &failed) != 4 ||
        failed != 0) {
      fail(exit_library_error, "a kernel row's child failed on " + job + " " + corpus);
    }
    return sample;
  }

 private:
  KernelChild(pid_t pid, FILE* to, FILE* from) : pid_(pid), to_(to), from_(from) {}
  pid_t pid_;
  FILE* to_;
  FILE* from_;
};

struct MemoryFigures {
  std::size_t input = 0;
  double peak = 0;
  std::size_t retained = 0;
  std::size_t outputs = 0;
  bool reset = false;
};

std::optional<MemoryFigures> probe_memory_in_child(const Options& options,
                                                   const std::string& bulk_path) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return std::nullopt;
  self[length] = '\0';
  std::string command = std::string("'") + self + "' --memory-probe '" + bulk_path + "'";
  for (const std::string& dir : options.site_dirs) command += " --site-dir '" + dir + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  char line[512];
  std::optional<MemoryFigures> figures;
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    MemoryFigures parsed;
    int reset = 0;
    if (std::sscanf(line,
                    "memory input=%zu peak_rss_delta=%lf retained_heap=%zu outputs=%zu reset=%d",
                    &parsed.input, &parsed.peak, &parsed.retained, &parsed.outputs, &reset) == 5) {
      parsed.reset = reset != 0;
      figures = parsed;
    }
  }
  if (pclose(pipe) != 0) return std::nullopt;
  return figures;
}

// ---------------------------------------------------------------------------
// Report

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

const char* const ours_coerce = "vespatil coerce";
const char* const ours_coerce_2t = "vespatil coerce, 2 threads";
const char* const ours_render = "vespatil render";
const char* const ours_render_2t = "vespatil render, 2 threads";

std::string ratio_text(double ratio) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.2fx", ratio);
  return buffer;
}

// A figure that cannot be right is reported as unreliable, with the reason,
// instead of being printed. A pass must last long enough for the clock's tick,
// thread start-up and scheduling to be small beside it: at least 1 ms and
// 1000 ticks. Threads cannot make a pass faster than their number allows: a
// scaling above 1.2 times the thread count means a pass was timed wrongly.
constexpr double shortest_timed_pass_seconds = 1e-3;
constexpr double ticks_per_timed_pass = 1000;
constexpr double plausible_scaling_per_thread = 1.2;

// The smallest step the clock shows, measured once.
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

const std::vector<std::string> python_peer_names = {"stdlib", "orjson", "msgspec"};

std::string python_label(const std::string& job, const std::string& peer) {
  return "python " + peer + " " + job;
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

// ---------------------------------------------------------------------------

struct Peer {
  std::string name;
  PyObject* coerce = nullptr;
  PyObject* render = nullptr;
};

struct CorpusData {
  std::string name;
  PaddedValues input;
  PaddedValues stored;  // our coerce's output of each input value
  std::vector<PyObject*> input_objects;
  std::vector<PyObject*> stored_objects;
};

int run(const Options& options) {
  if (!start_interpreter()) return exit_setup_failure;
  if (!add_site_dirs(options)) {
    PyErr_Print();
    return exit_setup_failure;
  }
  const HandlerInfo* info = load_handler_info();
  if (info == nullptr) {
    if (PyErr_Occurred()) PyErr_Print();
    std::fprintf(stderr, "could not get the handler record from vespatil_filelist\n");
    return exit_setup_failure;
  }
  if (!options.memory_probe_file.empty()) {
    PyThreadState* saved = PyEval_SaveThread();
    int code = run_memory_probe(*info, options.memory_probe_file);
    PyEval_RestoreThread(saved);
    return code;
  }

  if (options.kernel_server) {
    PyThreadState* saved = PyEval_SaveThread();
    int code = run_kernel_server(options, *info);
    PyEval_RestoreThread(saved);
    return code;
  }

  if (!options.profile_job.empty()) {
    PyThreadState* saved = PyEval_SaveThread();
    int code = run_profile(options, *info);
    PyEval_RestoreThread(saved);
    return code;
  }

  std::vector<Peer> peers;
  PyObject* peers_module = PyImport_ImportModule("python_peers");
  if (peers_module == nullptr) {
    PyErr_Print();
    std::fprintf(stderr, "could not import python_peers (pass --peers-dir)\n");
    return exit_setup_failure;
  }
  for (const std::string& name : python_peer_names) {
    Peer peer{name};
    peer.coerce = PyObject_GetAttrString(peers_module, ("coerce_" + name).c_str());
    peer.render = PyObject_GetAttrString(peers_module, ("render_" + name).c_str());
    if (peer.coerce == nullptr || peer.render == nullptr) {
      PyErr_Print();
      return exit_setup_failure;
    }
    if (peer.coerce == Py_None) Py_CLEAR(peer.coerce);
    if (peer.render == Py_None) Py_CLEAR(peer.render);
    peers.push_back(peer);
  }
  PyObject* language_object = PyUnicode_FromStringAndSize(
      options.language.data(), static_cast<Py_ssize_t>(options.language.size()));

  std::printf("simdjson implementation: %s (%s)\n",
              simdjson::get_active_implementation()->name().c_str(),
              simdjson::get_active_implementation()->description().c_str());
  std::printf("python: %s\n", Py_GetVersion());

  // Load the corpora and check every implementation's output once, untimed.
  std::vector<CorpusData> corpora;
  simdjson::dom::parser parser;
  bool mismatch = false;
  for (const std::string& name : options.corpora) {
    std::string path = options.corpus_dir + "/" + name + ".jsonl";
    std::optional<std::string> text = read_file(path);
    if (!text) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return exit_setup_failure;
    }
    CorpusData corpus{name, read_json_lines(*text), {}, {}, {}};
    std::vector<std::string> our_coerced;
    for (std::size_t i = 0; i < corpus.input.count(); ++i) {
      CoerceResult result = info->coerce(corpus.input.data(i), corpus.input.size(i));
      if (result.error != nullptr) {
        std::fprintf(stderr, "coerce failed on %s value %zu: %s\n", name.c_str(), i,
                     as_text(result.error, result.error_len).c_str());
        return exit_library_error;
      }
      std::string coerced = as_text(result.coerced, result.coerced_len);
      if (coerced != as_text(result.resolved, result.resolved_len)) {
        std::fprintf(stderr, "coerced and resolved differ on %s value %zu\n", name.c_str(), i);
        return exit_library_error;
      }
      info->free_coerce_result(result);
      corpus.stored.add(coerced);
      our_coerced.push_back(std::move(coerced));
    }
    std::vector<std::string> our_rendered;
    for (std::size_t i = 0; i < corpus.stored.count(); ++i) {
      RenderDisplayResult result = info->render_display(
          corpus.stored.data(i), corpus.stored.size(i),
          reinterpret_cast<const std::uint8_t*>(options.language.data()), options.language.size());
      if (result.error != nullptr) {
        std::fprintf(stderr, "render failed on %s value %zu: %s\n", name.c_str(), i,
                     as_text(result.error, result.error_len).c_str());
        return exit_library_error;
      }
      our_rendered.push_back(as_text(result.display, result.display_len));
      info->free_render_display_result(result);
    }
    for (std::size_t i = 0; i < corpus.input.count(); ++i) {
      corpus.input_objects.push_back(PyBytes_FromStringAndSize(
          reinterpret_cast<const char*>(corpus.input.data(i)), corpus.input.size(i)));
      corpus.stored_objects.push_back(PyBytes_FromStringAndSize(
          reinterpret_cast<const char*>(corpus.stored.data(i)), corpus.stored.size(i)));
    }
    std::printf("\n%s: %zu values, %zu input bytes, %zu stored bytes\n", name.c_str(),
                corpus.input.count(), corpus.input.total_bytes(), corpus.stored.total_bytes());
    for (const Peer& peer : peers) {
      if (peer.coerce != nullptr) {
        std::size_t bad =
            count_mismatches(python_label("coerce", peer.name), our_coerced,
                             python_outputs(peer.coerce, corpus.input_objects, nullptr));
        std::printf(
            "  output check %-24s %s\n", python_label("coerce", peer.name).c_str(),
            bad == 0 ? "same bytes as ours" : (std::to_string(bad) + " values DIFFER").c_str());
        mismatch = mismatch || bad != 0;
      }
      if (peer.render != nullptr) {
        std::size_t bad =
            count_mismatches(python_label("render", peer.name), our_rendered,
                             python_outputs(peer.render, corpus.stored_objects, language_object));
        std::printf(
            "  output check %-24s %s\n", python_label("render", peer.name).c_str(),
            bad == 0 ? "same bytes as ours" : (std::to_string(bad) + " values DIFFER").c_str());
        mismatch = mismatch || bad != 0;
      }
    }
    simdjson_minify_pass(parser, corpus.input);  // sizes the parser once, as a user's warm parser
    corpora.push_back(std::move(corpus));
  }
  if (first_failure) {
    std::fprintf(stderr, "%s\n", first_failure->message.c_str());
    return first_failure->exit_code;
  }

  // One child per kernel this CPU runs, started before the rounds.
  std::vector<std::pair<KernelName, std::shared_ptr<KernelChild>>> kernel_children;
  if (options.kernel_rows) {
    for (const KernelName& kernel : kernel_names()) {
      std::shared_ptr<KernelChild> child;
      if (kernel.runnable) {
        child = KernelChild::start(options, kernel.name);
        if (!child) {
          std::fprintf(stderr, "could not start the %s kernel's child\n", kernel.name);
          return exit_setup_failure;
        }
      }
      kernel_children.emplace_back(kernel, std::move(child));
    }
  }

  PyThreadState* saved = PyEval_SaveThread();

  // The rows, in report order, each with the pass that measures it.
  std::vector<Row> rows;
  std::vector<std::function<Sample()>> passes;
  for (CorpusData& corpus : corpora) {
    const PaddedValues* input = &corpus.input;
    const PaddedValues* stored = &corpus.stored;
    const std::vector<PyObject*>* input_objects = &corpus.input_objects;
    const std::vector<PyObject*>* stored_objects = &corpus.stored_objects;
    const std::string* language = &options.language;
    simdjson::dom::parser* shared_parser = &parser;
    PyThreadState** lock_state = &saved;
    std::size_t n = input->count();
    std::size_t in_bytes = input->total_bytes();
    std::size_t stored_bytes = stored->total_bytes();
    auto add = [&](const std::string& job, const std::string& implementation, std::size_t calls,
                   std::size_t bytes, std::function<Sample()> pass, std::string note = "") {
      rows.push_back({corpus.name, job, implementation, calls, bytes, {}, std::move(note)});
      passes.push_back(std::move(pass));
    };

    add("coerce", ours_coerce, n, in_bytes,
        [info, input] { return timed([=] { return our_coerce_pass(*info, *input); }); });
    add("coerce", ours_coerce_2t, scaling_threads * n, scaling_threads * in_bytes,
        [info, input] { return two_thread_pass([=] { return our_coerce_pass(*info, *input); }); });
    auto add_kernel_rows = [&](const std::string& job, std::size_t bytes) {
      for (const auto& [kernel, child] : kernel_children) {
        std::string label = "vespatil " + job + ", " + kernel.name + " kernel";
        if (!child) {
          add(job, label, n, bytes, nullptr, "skipped: this CPU does not run it");
          continue;
        }
        add(job, label, n, bytes,
            [child, job, name = corpus.name] { return child->pass(job, name); });
      }
    };
    add_kernel_rows("coerce", in_bytes);
    add("coerce", "simdjson parse+minify", n, in_bytes, [shared_parser, input] {
      return timed([=] { return simdjson_minify_pass(*shared_parser, *input); });
    });
    for (const Peer& peer : peers) {
      std::string label = python_label("coerce", peer.name);
      if (peer.coerce == nullptr) {
        add("coerce", label, n, in_bytes, nullptr, "skipped: not installed");
        continue;
      }
      PyObject* function = peer.coerce;
      add("coerce", label, n, in_bytes, [function, input_objects, lock_state] {
        LockedInterpreter lock(*lock_state);
        return timed([=] { return python_pass(function, *input_objects, nullptr); });
      });
    }

    add("render", ours_render, n, stored_bytes, [info, stored, language] {
      return timed([=] { return our_render_pass(*info, *stored, *language); });
    });
    add("render", ours_render_2t, scaling_threads * n, scaling_threads * stored_bytes,
        [info, stored, language] {
          return two_thread_pass([=] { return our_render_pass(*info, *stored, *language); });
        });
    add_kernel_rows("render", stored_bytes);
    add("render", "simdjson parse", n, stored_bytes, [shared_parser, stored] {
      return timed([=] { return simdjson_parse_pass(*shared_parser, *stored); });
    });
    for (const Peer& peer : peers) {
      std::string label = python_label("render", peer.name);
      if (peer.render == nullptr) {
        add("render", label, n, stored_bytes, nullptr, "skipped: not installed");
        continue;
      }
      PyObject* function = peer.render;
      add("render", label, n, stored_bytes,
          [function, stored_objects, language_object, lock_state] {
            LockedInterpreter lock(*lock_state);
            return timed([=] { return python_pass(function, *stored_objects, language_object); });
          });
    }
  }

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
    for (const std::function<Sample()>& pass : passes) {
      if (pass) pass();
    }
  }
  // Rounds: every implementation once per round, starting one later each round.
  for (int round = 0; round < options.rounds; ++round) {
    std::fprintf(stderr, "round %d/%d\n", round + 1, options.rounds);
    std::size_t count = passes.size();
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t index = (k + static_cast<std::size_t>(round)) % count;
      if (!passes[index]) continue;
      rows[index].samples.push_back(passes[index]());
    }
  }
  std::printf("load average after the rounds:  %s\n", load_average().c_str());
  if (first_failure) {
    PyEval_RestoreThread(saved);
    std::fprintf(stderr, "%s\n", first_failure->message.c_str());
    return first_failure->exit_code;
  }

  std::optional<MemoryFigures> memory;
  bool has_bulk =
      std::find(options.corpora.begin(), options.corpora.end(), "bulk") != options.corpora.end();
  if (options.memory && has_bulk) {
    memory = probe_memory_in_child(options, options.corpus_dir + "/bulk.jsonl");
    if (!memory) std::fprintf(stderr, "the memory probe failed\n");
  }

  FILE* markdown = nullptr;
  if (!options.markdown_path.empty()) {
    markdown = std::fopen(options.markdown_path.c_str(), "w");
    if (markdown == nullptr)
      std::fprintf(stderr, "cannot write %s\n", options.markdown_path.c_str());
  }
  print_table(rows, markdown);
  print_memory(options, memory, markdown);
  if (markdown != nullptr) std::fclose(markdown);

  PyEval_RestoreThread(saved);
  if (mismatch) {
    std::printf(
        "\nFAILED: a Python peer's output differs from the library's (see MISMATCH above)\n");
    return exit_peer_mismatch;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  int code = run(options);
  std::fflush(stdout);
  // The interpreter is not finalised: the process ends here, and finalising
  // would only add shutdown time to every run.
  std::_Exit(code);
}
