// The module `_batch`: coerce or render many values on worker threads without
// the interpreter lock, calling the core directly. Only the stable ABI (3.9)
// is used.
#include <Python.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "src/coerce.h"
#include "src/entries.h"
#include "src/entry_guard.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace {

// How often the waiting caller takes the interpreter lock to look for Ctrl-C.
constexpr std::chrono::milliseconds signal_check_interval{20};

// One input value: its bytes, read by the workers while the caller holds a
// reference to the bytes object.
struct Input {
  const std::uint8_t* data;
  std::size_t length;
};

// The result of one value, as the core gave it; `element` is only ever set
// for coerce.
template <class Record>
struct Outcome {
  Record record{};
  std::optional<std::size_t> element;
  bool done = false;
};

struct CoerceWork {
  using Record = CoerceResult;
  static void run(const Input& input, Outcome<Record>& outcome) {
    std::string_view text =
        input.length == 0
            ? std::string_view()
            : std::string_view(reinterpret_cast<const char*>(input.data), input.length);
    std::optional<std::size_t>& element = outcome.element;
    outcome.record = vespatil::filelist::run_entry("coerce_filelist", [text, &element] {
      return vespatil::filelist::coerce_filelist_text(text, &element);
    });
  }
  static const std::uint8_t* output(const Record& record) { return record.coerced; }
  static std::size_t output_length(const Record& record) { return record.coerced_len; }
  static void release(const Record& record) { vespatil_free_coerce_result(record); }
};

struct RenderWork {
  using Record = RenderDisplayResult;
  // The language as the entry takes it: null for none.
  const std::uint8_t* language = nullptr;
  std::size_t language_length = 0;

  void run(const Input& input, Outcome<Record>& outcome) const {
    // The entry itself, so a language is decided by the one rule it applies.
    outcome.record = render_filelist_display(input.data, input.length, language, language_length);
  }
  static const std::uint8_t* output(const Record& record) { return record.display; }
  static std::size_t output_length(const Record& record) { return record.display_len; }
  static void release(const Record& record) { vespatil_free_render_display_result(record); }
};

// Runs `work` over every input on `jobs` threads pulling indices from one
// counter, while the caller (lock released) waits and looks for signals.
// Returns false with an exception set when a signal handler raised or no
// thread could be started; the outcomes not done are left as they are.
template <class Work>
bool run_all(const Work& work, const std::vector<Input>& inputs,
             std::vector<Outcome<typename Work::Record>>& outcomes, std::size_t jobs) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t running = 0;

  auto worker = [&] {
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) break;
      std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= inputs.size()) break;
      work.run(inputs[index], outcomes[index]);
      outcomes[index].done = true;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (--running == 0) finished.notify_all();
  };

  std::vector<std::thread> threads;
  bool interrupted = false;
  bool start_failed = false;
  Py_BEGIN_ALLOW_THREADS;
  try {
    threads.reserve(jobs);
    for (std::size_t i = 0; i < jobs; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++running;
      }
      try {
        threads.emplace_back(worker);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        throw;
      }
    }
  } catch (...) {
    start_failed = threads.empty();
  }
  if (!start_failed) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished.wait_for(lock, signal_check_interval, [&] { return running == 0; })) {
      lock.unlock();
      Py_BLOCK_THREADS;
      interrupted = PyErr_CheckSignals() != 0;
      Py_UNBLOCK_THREADS;
      lock.lock();
      if (interrupted) {
        stop.store(true, std::memory_order_relaxed);
        break;
      }
    }
  }
  for (std::thread& thread : threads) thread.join();
  Py_END_ALLOW_THREADS;
  if (start_failed) {
    PyErr_SetString(PyExc_RuntimeError, "no worker thread could be started");
    return false;
  }
  return !interrupted;
}

// The failure tuple (index, element or None, error text). New reference.
PyObject* failure_tuple(std::size_t index, const std::optional<std::size_t>& element,
                        const std::uint8_t* error, std::size_t error_length) {
  PyObject* text = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(error),
                                        static_cast<Py_ssize_t>(error_length), "strict");
  if (text == nullptr) return nullptr;
  PyObject* tuple = element ? Py_BuildValue("(nnN)", static_cast<Py_ssize_t>(index),
                                            static_cast<Py_ssize_t>(*element), text)
                            : Py_BuildValue("(nON)", static_cast<Py_ssize_t>(index), Py_None, text);
  return tuple;
}

// The result list: for each input in order, its output text as a `str`, or
// its failure tuple. Releases every record, whatever happens.
template <class Work>
PyObject* results_of(std::vector<Outcome<typename Work::Record>>& outcomes) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(outcomes.size()));
  for (std::size_t index = 0; index < outcomes.size(); ++index) {
    const auto& record = outcomes[index].record;
    if (list != nullptr) {
      PyObject* item =
          record.error != nullptr
              ? failure_tuple(index, outcomes[index].element, record.error, record.error_len)
              : PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(Work::output(record)),
                                     static_cast<Py_ssize_t>(Work::output_length(record)),
                                     "strict");
      if (item == nullptr) {
        Py_CLEAR(list);
      } else {
        PyList_SetItem(list, static_cast<Py_ssize_t>(index), item);  // steals `item`
      }
    }
    Work::release(record);
  }
  return list;
}

template <class Work>
void release_done(std::vector<Outcome<typename Work::Record>>& outcomes) {
  for (const auto& outcome : outcomes) {
    if (outcome.done) Work::release(outcome.record);
  }
}

// Takes the bytes of each item of `values` (a sequence of bytes), holding a
// reference to each in `held`. False with an exception set on a bad argument.
bool gather_inputs(PyObject* values, std::vector<PyObject*>& held, std::vector<Input>& inputs) {
  if (PyBytes_Check(values) || PyUnicode_Check(values) || !PySequence_Check(values)) {
    PyErr_SetString(PyExc_TypeError, "values must be a sequence of bytes");
    return false;
  }
  Py_ssize_t count = PySequence_Size(values);
  if (count < 0) return false;
  held.reserve(static_cast<std::size_t>(count));
  inputs.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PySequence_GetItem(values, i);
    if (item == nullptr) return false;
    held.push_back(item);
    if (!PyBytes_Check(item)) {
      PyErr_Format(PyExc_TypeError, "values[%zd] must be bytes, not %R", i,
                   reinterpret_cast<PyObject*>(Py_TYPE(item)));
      return false;
    }
    char* data = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(item, &data, &length) != 0) return false;
    inputs.push_back(
        {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)});
  }
  return true;
}

std::optional<std::size_t> jobs_of(Py_ssize_t jobs) {
  if (jobs < 1) {
    PyErr_SetString(PyExc_ValueError, "jobs must be at least 1");
    return std::nullopt;
  }
  return static_cast<std::size_t>(jobs);
}

template <class Work>
PyObject* run_batch(const Work& work, PyObject* values, std::size_t jobs) {
  std::vector<PyObject*> held;
  PyObject* result = nullptr;
  try {
    std::vector<Input> inputs;
    if (gather_inputs(values, held, inputs)) {
      std::vector<Outcome<typename Work::Record>> outcomes(inputs.size());
      if (inputs.empty()) {
        result = PyList_New(0);
      } else if (run_all(work, inputs, outcomes, std::min(jobs, inputs.size()))) {
        result = results_of<Work>(outcomes);
      } else {
        release_done<Work>(outcomes);
      }
    }
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& fault) {
    PyErr_SetString(PyExc_RuntimeError, fault.what());
  }
  for (PyObject* item : held) Py_DECREF(item);
  return result;
}

PyObject* batch_coerce(PyObject* /*module*/, PyObject* args) {
  PyObject* values = nullptr;
  Py_ssize_t jobs = 1;
  if (!PyArg_ParseTuple(args, "On:coerce", &values, &jobs)) return nullptr;
  std::optional<std::size_t> threads = jobs_of(jobs);
  if (!threads) return nullptr;
  return run_batch(CoerceWork{}, values, *threads);
}

PyObject* batch_render(PyObject* /*module*/, PyObject* args) {
  PyObject* values = nullptr;
  PyObject* language = nullptr;
  Py_ssize_t jobs = 1;
  if (!PyArg_ParseTuple(args, "OOn:render", &values, &language, &jobs)) return nullptr;
  std::optional<std::size_t> threads = jobs_of(jobs);
  if (!threads) return nullptr;
  RenderWork work;
  if (language != Py_None) {
    if (!PyBytes_Check(language)) {
      PyErr_SetString(PyExc_TypeError, "language must be bytes or None");
      return nullptr;
    }
    char* data = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(language, &data, &length) != 0) return nullptr;
    work.language = reinterpret_cast<const std::uint8_t*>(data);
    work.language_length = static_cast<std::size_t>(length);
  }
  // `language` is borrowed from the arguments, which outlive the call.
  return run_batch(work, values, *threads);
}

PyMethodDef methods[] = {
    {"coerce", &batch_coerce, METH_VARARGS,
     "coerce(values, jobs, /)\n--\n\n"
     "Coerce each bytes value of a sequence on `jobs` threads. Returns a list in\n"
     "input order: the stored form as str, or (index, element or None, error)."},
    {"render", &batch_render, METH_VARARGS,
     "render(values, language, jobs, /)\n--\n\n"
     "Render each bytes value of a sequence on `jobs` threads; `language` is\n"
     "bytes or None. Returns a list in input order: the display text as str, or\n"
     "(index, None, error)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_batch",
    "Coerce or render many file-list values at once, on several threads.",
    0,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__batch() {
  return PyModule_Create2(&module_def, PYTHON_ABI_VERSION);
}
