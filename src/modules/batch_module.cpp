// The module `_batch`: the Python face of the batch (src/batch/batch.h). Takes the
// arguments, runs the batch with the interpreter lock released and builds
// the results. Only the stable ABI (3.9) is used.
//
// The caller's thread may be ended inside a batch: at the interpreter's exit
// a thread that asks for the lock is ended by an unwinding that runs through
// these frames (the pool stops and joins its workers on the way). So nothing
// here is noexcept between the stop check and the entry point, no handler
// swallows that unwinding, and no destructor touches a Python object: the
// references a call holds are released by hand, after the run.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "src/batch/batch.h"
#include "src/batch/json_lines.h"
#include "src/entries/entry_guard.h"
#include "src/entries/render_display.h"
#include "src/modules/module_guard.h"

namespace {

using vespatil::filelist::BatchResults;
using vespatil::filelist::LineValues;
using vespatil::filelist::Operation;
using vespatil::filelist::Outcome;
using vespatil::filelist::PoolEnd;

// The package's one InternalFault (defined by `_rust`), taken at import.
PyObject* internal_fault = nullptr;

// What a fault raises: InternalFault, or SystemError before it was taken.
PyObject* internal_fault_type() {
  return internal_fault != nullptr ? internal_fault : PyExc_SystemError;
}

// The one guard of every function of the module (src/modules/module_guard.h), with
// InternalFault for a fault.
template <class Body>
PyObject* guarded(Body&& body) {
  return vespatil::filelist::guarded(body, [](const char* text) -> PyObject* {
    PyErr_SetString(internal_fault_type(), text);
    return nullptr;
  });
}

// Runs the batch without the interpreter lock, taking it back every few
// milliseconds to run the signal handlers (Ctrl-C stops the workers).
// Returns false with an exception set when a handler raised or no worker
// could start.
bool run_unlocked(const Operation& operation, const std::vector<std::string_view>& inputs,
                  std::size_t jobs, BatchResults& results) {
  PyThreadState* released = PyEval_SaveThread();
  vespatil::filelist::StopCheck signalled = [&released] {
    PyEval_RestoreThread(released);
    bool raised = PyErr_CheckSignals() != 0;
    released = PyEval_SaveThread();
    return raised;
  };
  PoolEnd end;
  try {
    end = vespatil::filelist::run_batch(operation, inputs, jobs, signalled, results);
  } catch (const std::exception&) {
    // Thrown before any worker started. (Not the unwinding that ends the
    // thread: that must not ask for the lock again.)
    PyEval_RestoreThread(released);
    throw;
  }
  PyEval_RestoreThread(released);
  if (end == PoolEnd::no_worker) PyErr_NoMemory();
  return end == PoolEnd::finished;
}

// The out-of-memory failure text of `bytes`, as a new str (null with
// MemoryError set when even that cannot be made).
PyObject* out_of_memory_error(std::size_t bytes) {
  vespatil::filelist::OutOfMemoryText text(bytes);
  return PyUnicode_FromStringAndSize(text.view().data(),
                                     static_cast<Py_ssize_t>(text.view().size()));
}

PyObject* str_of(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

// The failure tuple of a value that failed: (index, element or None, error
// text), and for a line, (line, element or None, error text, output end).
// Holds nothing else. When the error text cannot be copied, the value fails
// with the out-of-memory text of that copy instead. New reference.
PyObject* failure_tuple(std::size_t index, const Outcome& outcome,
                        std::optional<std::size_t> output_end = std::nullopt) {
  PyObject* error = nullptr;
  if (outcome.kind == Outcome::Kind::failure) {
    error = str_of(outcome.error);
    if (error == nullptr && PyErr_ExceptionMatches(PyExc_MemoryError)) {
      PyErr_Clear();
      error = out_of_memory_error(outcome.error.size());
    }
  } else {
    error = out_of_memory_error(outcome.length);
  }
  if (error == nullptr) return nullptr;
  PyObject* element = Py_None;
  if (outcome.kind == Outcome::Kind::failure && outcome.element) {
    element = PyLong_FromSize_t(*outcome.element);
    if (element == nullptr) {
      Py_DECREF(error);
      return nullptr;
    }
  } else {
    Py_INCREF(element);
  }
  PyObject* failure = PyTuple_New(output_end ? 4 : 3);
  PyObject* numbers[2] = {PyLong_FromSize_t(index),
                          output_end ? PyLong_FromSize_t(*output_end) : nullptr};
  if (failure == nullptr || numbers[0] == nullptr || (output_end && numbers[1] == nullptr)) {
    Py_XDECREF(failure);
    Py_XDECREF(numbers[0]);
    Py_XDECREF(numbers[1]);
    Py_DECREF(error);
    Py_DECREF(element);
    return nullptr;
  }
  // PyTuple_SetItem takes each reference.
  PyTuple_SetItem(failure, 0, numbers[0]);
  PyTuple_SetItem(failure, 1, element);
  PyTuple_SetItem(failure, 2, error);
  if (output_end) PyTuple_SetItem(failure, 3, numbers[1]);
  return failure;
}

// The result of one value of a sequence: its output text as a str, or its
// failure tuple. An output that cannot be copied into its str makes the
// value fail with the out-of-memory text of that copy. New reference.
PyObject* item_of(std::size_t index, const Outcome& outcome, const BatchResults& results) {
  if (outcome.kind != Outcome::Kind::output) return failure_tuple(index, outcome);
  std::string_view text = results.output_of(outcome);
  PyObject* item = str_of(text);
  if (item != nullptr || !PyErr_ExceptionMatches(PyExc_MemoryError)) return item;
  PyErr_Clear();
  Outcome refused;
  refused.kind = Outcome::Kind::out_of_memory;
  refused.length = text.size();
  return failure_tuple(index, refused);
}

// The result list: for each value in order, item_of. MemoryError only when
// the list itself, or a value's failure tuple, cannot be made.
PyObject* results_list(const BatchResults& results) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(results.outcomes.size()));
  for (std::size_t index = 0; list != nullptr && index < results.outcomes.size(); ++index) {
    PyObject* item = item_of(index, results.outcomes[index], results);
    if (item == nullptr) {
      Py_CLEAR(list);
    } else {
      PyList_SetItem(list, static_cast<Py_ssize_t>(index), item);  // takes `item`
    }
  }
  return list;
}

// The bytes of `object`, or none with TypeError set. The view lives as long
// as the object.
std::optional<std::string_view> bytes_view(PyObject* object, const char* what) {
  if (!PyBytes_Check(object)) {
    PyErr_Format(PyExc_TypeError, "%s must be bytes, not %R", what,
                 reinterpret_cast<PyObject*>(Py_TYPE(object)));
    return std::nullopt;
  }
  char* data = nullptr;
  Py_ssize_t length = 0;
  if (PyBytes_AsStringAndSize(object, &data, &length) != 0) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(length));
}

// The values of a call: a new reference to each item of a sequence of bytes,
// released by hand (see the top of the file), and its bytes.
struct Values {
  std::vector<PyObject*> held;
  std::vector<std::string_view> inputs;

  void release() {
    for (PyObject* item : held) Py_DECREF(item);
    held.clear();
  }
};

// Fills `values` from `sequence`; false with an exception set on a bad argument.
bool gather(PyObject* sequence, Values& values) {
  if (PyBytes_Check(sequence) || PyUnicode_Check(sequence) || !PySequence_Check(sequence)) {
    PyErr_SetString(PyExc_TypeError, "values must be a sequence of bytes");
    return false;
  }
  Py_ssize_t count = PySequence_Size(sequence);
  if (count < 0) return false;
  values.held.reserve(static_cast<std::size_t>(count));
  values.inputs.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PySequence_GetItem(sequence, i);
    if (item == nullptr) return false;
    values.held.push_back(item);
    std::optional<std::string_view> bytes = bytes_view(item, "each value");
    if (!bytes) return false;
    values.inputs.push_back(*bytes);
  }
  return true;
}

// The thread count a call may use: at least one. The Python layer decides
// how many; this only keeps the native side whole.
std::size_t jobs_of(Py_ssize_t jobs) {
  return jobs < 1 ? 1 : static_cast<std::size_t>(jobs);
}

PyObject* run_values(const Operation& operation, PyObject* sequence, Py_ssize_t jobs) {
  Values values;
  PyObject* result = nullptr;
  try {
    BatchResults results;
    if (gather(sequence, values) &&
        run_unlocked(operation, values.inputs, jobs_of(jobs), results)) {
      result = results_list(results);
    }
  } catch (const std::exception&) {
    values.release();
    throw;
  }
  values.release();
  return result;
}

// (output, lines, end, failures) of a run over the lines of `buffer`.
PyObject* lines_result(const LineValues& lines, const BatchResults& results) {
  std::size_t size = vespatil::filelist::lines_output_size(lines, results);
  PyObject* output = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (output == nullptr) return nullptr;
  std::vector<vespatil::filelist::FailedLine> failed;
  try {
    failed = vespatil::filelist::write_lines_output(lines, results, PyBytes_AsString(output));
  } catch (const std::exception&) {
    Py_DECREF(output);
    throw;
  }
  PyObject* failures = PyList_New(static_cast<Py_ssize_t>(failed.size()));
  for (std::size_t i = 0; failures != nullptr && i < failed.size(); ++i) {
    PyObject* failure =
        failure_tuple(failed[i].line, results.outcomes[failed[i].value], failed[i].output_end);
    if (failure == nullptr) {
      Py_CLEAR(failures);
    } else {
      PyList_SetItem(failures, static_cast<Py_ssize_t>(i), failure);  // takes `failure`
    }
  }
  if (failures == nullptr) {
    Py_DECREF(output);
    return nullptr;
  }
  PyObject* result = Py_BuildValue("(NnnN)", output, static_cast<Py_ssize_t>(lines.lines),
                                   static_cast<Py_ssize_t>(lines.end), failures);
  return result;
}

// Reads up to `max_lines` lines of `buffer` (bytes, which the arguments hold
// while the workers run) from `start` and runs the values on them.
PyObject* run_lines(const Operation& operation, PyObject* buffer, Py_ssize_t jobs, Py_ssize_t start,
                    Py_ssize_t max_lines, bool final) {
  std::optional<std::string_view> text = bytes_view(buffer, "buffer");
  if (!text) return nullptr;
  if (start < 0 || static_cast<std::size_t>(start) > text->size()) {
    PyErr_SetString(PyExc_ValueError, "start must be within the buffer");
    return nullptr;
  }
  std::size_t limit = max_lines < 0 ? 0 : static_cast<std::size_t>(max_lines);
  LineValues lines =
      vespatil::filelist::read_lines(*text, static_cast<std::size_t>(start), limit, final);
  BatchResults results;
  if (!run_unlocked(operation, lines.values, jobs_of(jobs), results)) return nullptr;
  return lines_result(lines, results);
}

// The language of a render call: bytes or None, decided as the entry decides
// it. False with TypeError set for anything else.
bool language_argument(PyObject* language, std::optional<std::string_view>& decided) {
  decided.reset();
  if (language == Py_None) return true;
  std::optional<std::string_view> bytes = bytes_view(language, "language");
  if (!bytes) return false;
  decided = vespatil::filelist::requested_language(
      reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  return true;
}

PyObject* batch_coerce(PyObject* /*module*/, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* values = nullptr;
    Py_ssize_t jobs = 1;
    if (!PyArg_ParseTuple(args, "On:coerce", &values, &jobs)) return nullptr;
    return run_values(Operation::coerce(), values, jobs);
  });
}

PyObject* batch_render(PyObject* /*module*/, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* values = nullptr;
    PyObject* language = nullptr;
    Py_ssize_t jobs = 1;
    if (!PyArg_ParseTuple(args, "OOn:render", &values, &language, &jobs)) return nullptr;
    // `language` is borrowed from the arguments, which outlive the call.
    std::optional<std::string_view> decided;
    if (!language_argument(language, decided)) return nullptr;
    return run_values(Operation::render(decided, false), values, jobs);
  });
}

PyObject* batch_coerce_lines(PyObject* /*module*/, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* buffer = nullptr;
    Py_ssize_t jobs = 1;
    Py_ssize_t start = 0;
    Py_ssize_t max_lines = 0;
    int final = 1;
    if (!PyArg_ParseTuple(args, "Onnnp:coerce_lines", &buffer, &jobs, &start, &max_lines, &final)) {
      return nullptr;
    }
    return run_lines(Operation::coerce(), buffer, jobs, start, max_lines, final != 0);
  });
}

PyObject* batch_render_lines(PyObject* /*module*/, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* buffer = nullptr;
    PyObject* language = nullptr;
    Py_ssize_t jobs = 1;
    Py_ssize_t start = 0;
    Py_ssize_t max_lines = 0;
    int raw = 0;
    int final = 1;
    if (!PyArg_ParseTuple(args, "OOpnnnp:render_lines", &buffer, &language, &raw, &jobs, &start,
                          &max_lines, &final)) {
      return nullptr;
    }
    std::optional<std::string_view> decided;
    if (!language_argument(language, decided)) return nullptr;
    return run_lines(Operation::render(decided, raw == 0), buffer, jobs, start, max_lines,
                     final != 0);
  });
}

PyObject* batch_worker_cpu_seconds(PyObject* /*module*/, PyObject* /*unused*/) {
  return guarded([]() -> PyObject* {
    return PyFloat_FromDouble(static_cast<double>(vespatil::filelist::worker_cpu_nanoseconds()) /
                              1e9);
  });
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
    {"coerce_lines", &batch_coerce_lines, METH_VARARGS,
     "coerce_lines(buffer, jobs, start, max_lines, final, /)\n--\n\n"
     "Coerce the values of up to `max_lines` JSON Lines of the bytes `buffer`\n"
     "from offset `start` on `jobs` threads. Returns (output, lines, end,\n"
     "failures): one output line per line read, each ending in a line feed\n"
     "(empty for a blank or failed line), the count of lines read, the offset\n"
     "where reading stopped, and (line, element or None, error, output end) for\n"
     "each failed line. Unless `final`, bytes after the last line feed are left."},
    {"render_lines", &batch_render_lines, METH_VARARGS,
     "render_lines(buffer, language, raw, jobs, start, max_lines, final, /)\n--\n\n"
     "As coerce_lines, rendering each value; each output line is the display\n"
     "text as a JSON string, or with `raw` the text as it is."},
    {"worker_cpu_seconds", &batch_worker_cpu_seconds, METH_NOARGS,
     "worker_cpu_seconds()\n--\n\n"
     "The CPU time, in seconds, that the batch's worker threads of this process\n"
     "have spent so far (each thread's, counted as it ends). With the process's\n"
     "own CPU time it shows how much of a run was done outside the workers."},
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

// The module, with InternalFault taken from `_rust` so that the package has
// one such class.
PyObject* build_module() {
  if (internal_fault == nullptr) {
    PyObject* rust = PyImport_ImportModule("vespatil_filelist._rust");
    if (rust == nullptr) return nullptr;
    internal_fault = PyObject_GetAttrString(rust, "InternalFault");  // kept for the process
    Py_DECREF(rust);
    if (internal_fault == nullptr) return nullptr;
  }
  return PyModule_Create2(&module_def, PYTHON_ABI_VERSION);
}

}  // namespace

PyMODINIT_FUNC PyInit__batch() {
  return guarded([] { return build_module(); });
}
