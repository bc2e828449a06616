#include "bench/bench_peers.h"

#include <cstdint>
#include <cstdio>

namespace filelist_bench {
namespace {

constexpr char capsule_name[] = "vespatil_filelist.filelist_handler";

const std::vector<std::string> python_peer_names = {"stdlib", "orjson", "msgspec"};

// Keeps the parses observable to the optimiser.
volatile std::size_t parse_sink = 0;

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

// One call of the entry per value through `call`; adds up the output bytes
// of each result and hands the record back to the library's `free_result`. A
// failed value fails the benchmark.
template <class Call, class OutputBytes, class Free>
std::size_t each_result(const PaddedValues& values, const char* job, Call call,
                        OutputBytes output_bytes, Free free_result) {
  std::size_t output = 0;
  for (std::size_t i = 0; i < values.count(); ++i) {
    auto result = call(values.data(i), values.size(i));
    if (result.error != nullptr) {
      fail(exit_library_error, std::string(job) + " failed on value " + std::to_string(i) + ": " +
                                   as_text(result.error, result.error_len));
    }
    output += output_bytes(result);
    free_result(result);
  }
  return output;
}

// Prints the output check of one peer and job; true when its outputs differ
// from ours.
bool outputs_differ(const std::string& label, const std::vector<std::string>& ours,
                    const std::vector<std::string>& theirs) {
  std::size_t bad = count_mismatches(label, ours, theirs);
  std::printf("  output check %-24s %s\n", label.c_str(),
              bad == 0 ? "same bytes as ours" : (std::to_string(bad) + " values DIFFER").c_str());
  return bad != 0;
}

// Parses each value with the one parser and adds up what `use` makes of each
// document; a value simdjson cannot parse fails the benchmark.
template <class Use>
std::size_t each_document(simdjson::dom::parser& parser, const PaddedValues& values, Use use) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < values.count(); ++i) {
    simdjson::dom::element document;
    if (parser.parse(values.data(i), values.size(i), false).get(document) != simdjson::SUCCESS) {
      fail(exit_setup_failure, "simdjson could not parse value " + std::to_string(i));
      continue;
    }
    total += use(document);
  }
  return total;
}

}  // namespace

std::optional<Failure> first_failure;

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void fail(int exit_code, const std::string& message) {
  if (!first_failure) first_failure = Failure{exit_code, message};
}

std::size_t our_coerce_pass(const HandlerInfo& info, const PaddedValues& values) {
  return each_result(
      values, "coerce",
      [&](const std::uint8_t* data, std::size_t size) { return info.coerce(data, size); },
      [](const CoerceResult& result) { return result.coerced_len; }, info.free_coerce_result);
}

std::size_t our_render_pass(const HandlerInfo& info, const PaddedValues& values,
                            const std::string& language) {
  const auto* code = reinterpret_cast<const std::uint8_t*>(language.data());
  return each_result(
      values, "render",
      [&](const std::uint8_t* data, std::size_t size) {
        return info.render_display(data, size, code, language.size());
      },
      [](const RenderDisplayResult& result) { return result.display_len; },
      info.free_render_display_result);
}

std::size_t simdjson_minify_pass(simdjson::dom::parser& parser, const PaddedValues& values) {
  return each_document(parser, values, [](simdjson::dom::element document) {
    std::string minified = simdjson::minify(document);
    return minified.size();
  });
}

std::size_t simdjson_parse_pass(simdjson::dom::parser& parser, const PaddedValues& values) {
  std::size_t arrays = each_document(parser, values, [](simdjson::dom::element document) {
    return std::size_t{document.is_array() ? 1u : 0u};
  });
  parse_sink = parse_sink + arrays;
  return 0;  // produces no text
}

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

std::optional<std::vector<Peer>> load_python_peers() {
  std::vector<Peer> peers;
  PyObject* peers_module = PyImport_ImportModule("python_peers");
  if (peers_module == nullptr) {
    PyErr_Print();
    std::fprintf(stderr, "could not import python_peers (pass --peers-dir)\n");
    return std::nullopt;
  }
  for (const std::string& name : python_peer_names) {
    Peer peer{name};
    peer.coerce = PyObject_GetAttrString(peers_module, ("coerce_" + name).c_str());
    peer.render = PyObject_GetAttrString(peers_module, ("render_" + name).c_str());
    if (peer.coerce == nullptr || peer.render == nullptr) {
      PyErr_Print();
      return std::nullopt;
    }
    if (peer.coerce == Py_None) Py_CLEAR(peer.coerce);
    if (peer.render == Py_None) Py_CLEAR(peer.render);
    peers.push_back(peer);
  }
  return peers;
}

std::string python_label(const std::string& job, const std::string& peer) {
  return "python " + peer + " " + job;
}

bool peers_differ(const std::vector<Peer>& peers, const CorpusData& corpus, const OurOutputs& ours,
                  PyObject* language) {
  bool mismatch = false;
  for (const Peer& peer : peers) {
    if (peer.coerce != nullptr) {
      mismatch = outputs_differ(python_label("coerce", peer.name), ours.coerced,
                                python_outputs(peer.coerce, corpus.input_objects, nullptr)) ||
                 mismatch;
    }
    if (peer.render != nullptr) {
      mismatch = outputs_differ(python_label("render", peer.name), ours.rendered,
                                python_outputs(peer.render, corpus.stored_objects, language)) ||
                 mismatch;
    }
  }
  return mismatch;
}

}  // namespace filelist_bench
