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

#include <algorithm>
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
using vespatil::filelist::BatchRound;
using vespatil::filelist::Operation;
using vespatil::filelist::Outcome;
using vespatil::filelist::PoolEnd;
using vespatil::filelist::WorkerCrew;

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

// Waits for the crew's oldest round without the interpreter lock, taking it
// back every few milliseconds to run the signal handlers (Ctrl-C stops the
// workers). Returns false with an exception set when a handler raised; the
// crew is then stopped, and a round queued behind this one does nothing.
bool wait_unlocked(WorkerCrew& crew) {
  PyThreadState* released = PyEval_SaveThread();
  vespatil::filelist::StopCheck signalled = [&released] {
    PyEval_RestoreThread(released);
    bool raised = PyErr_CheckSignals() != 0;
    released = PyEval_SaveThread();
    return raised;
  };
  PoolEnd end;
  try {
    end = crew.wait(signalled, vespatil::filelist::stop_check_interval);
  } catch (const std::exception&) {
    // Not the unwinding that ends the thread: that must not ask for the
    // lock again.
    PyEval_RestoreThread(released);
    throw;
  }
  PyEval_RestoreThread(released);
  // A round may end before the first check: the handlers run between rounds
  // too, so that a call of many short rounds still stops on Ctrl-C.
  if (end == PoolEnd::finished && PyErr_CheckSignals() != 0) {
    crew.stop();
    return false;
  }
  return end == PoolEnd::finished;
}

// Ends the crew's round early, without the lock: a call that fails while
// the workers run stops them before it lets go of what they read.
void stop_unlocked(WorkerCrew& crew) {
  crew.stop();
  PyThreadState* released = PyEval_SaveThread();
  vespatil::filelist::StopCheck never = [] { return false; };
  try {
    crew.wait(never, vespatil::filelist::stop_check_interval);
  } catch (const std::exception&) {
    PyEval_RestoreThread(released);
    throw;
  }
  PyEval_RestoreThread(released);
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

// How a call gives its results: each output as str or as bytes, and each
// failure as its tuple or as what `failure` (borrowed; called with the
// tuple's items) makes of it.
struct ResultForm {
  bool as_bytes = false;
  PyObject* failure = nullptr;
};

// The failure of a value in the call's form. New reference.
PyObject* failure_of(std::size_t index, const Outcome& outcome, const ResultForm& form) {
  PyObject* tuple = failure_tuple(index, outcome);
  if (tuple == nullptr || form.failure == nullptr) return tuple;
  PyObject* made = PyObject_CallObject(form.failure, tuple);
  Py_DECREF(tuple);
  return made;
}

// The result of one value: its output text as a str or bytes, or its
// failure. An output that cannot be copied into its object makes the value
// fail with the out-of-memory text of that copy. New reference.
PyObject* item_of(std::size_t index, const Outcome& outcome, const BatchResults& results,
                  const ResultForm& form) {
  if (outcome.kind != Outcome::Kind::output) return failure_of(index, outcome, form);
  std::string_view text = results.output_of(outcome);
  PyObject* item =
      form.as_bytes ? PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))
                    : str_of(text);
  if (item != nullptr || !PyErr_ExceptionMatches(PyExc_MemoryError)) return item;
  PyErr_Clear();
  Outcome refused;
  refused.kind = Outcome::Kind::out_of_memory;
  refused.length = text.size();
  return failure_of(index, refused, form);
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

// One chunk of a call's values: a new reference to each, released by hand
// (see the top of the file), and its bytes; `first` is the index of its
// first value among the call's.
struct Values {
  std::vector<PyObject*> held;
  std::vector<std::string_view> inputs;
  std::size_t first = 0;

  void release() {
    for (PyObject* item : held) Py_DECREF(item);
    held.clear();
    inputs.clear();
  }
};

// Values handed to the workers at once, per two threads: the unit of memory
// (a chunk's inputs and texts; a call holds two chunks) and of the
// overlap. A chunk also ends once its inputs reach chunk_bytes per two
// threads. More threads take larger chunks, so that the start and end of a
// round stay small beside its work.
constexpr std::size_t chunk_values = 4096;
constexpr std::size_t chunk_bytes = std::size_t{2} << 20;

// How much of a chunk the threads of a call take: per two threads, at least one.
std::size_t chunk_share(std::size_t threads) noexcept {
  return std::max<std::size_t>(1, threads / 2);
}

// Where a call's values come from, a chunk at a time: a sequence taken by
// index (its length known from the start, so that the result list is made
// once), or any other iterable through its iterator. A value that is not
// bytes goes through `convert` (the Python rule for what a value may be,
// called with the value and its name), or is a TypeError when there is none.
class ValueSource {
 public:
  // False with an exception set when `values` is no iterable of values.
  bool open(PyObject* values, PyObject* convert) {
    convert_ = convert;
    if (PyBytes_Check(values) || PyUnicode_Check(values) || PyByteArray_Check(values) ||
        PyMemoryView_Check(values)) {
      PyErr_SetString(PyExc_TypeError, "values must be an iterable of values, not a single value");
      return false;
    }
    if (PySequence_Check(values)) {
      length_ = PySequence_Size(values);
      if (length_ >= 0) {
        sequence_ = values;
        return true;
      }
      PyErr_Clear();
    }
    iterator_ = PyObject_GetIter(values);
    if (iterator_ == nullptr) {
      PyErr_SetString(PyExc_TypeError, "values must be an iterable of bytes");
      return false;
    }
    return true;
  }

  // The number of values, or -1 when only the end will tell.
  Py_ssize_t length() const noexcept { return length_; }

  // Takes a chunk for `threads` threads into `chunk` (empty: none left).
  // False with an exception set when a value cannot be taken.
  bool take(Values& chunk, std::size_t threads) {
    chunk.first = taken_;
    std::size_t most_values = chunk_values * chunk_share(threads);
    std::size_t most_bytes = chunk_bytes * chunk_share(threads);
    chunk.held.reserve(most_values);
    chunk.inputs.reserve(most_values);
    std::size_t bytes = 0;
    while (chunk.held.size() < most_values && bytes < most_bytes) {
      PyObject* item = nullptr;
      if (sequence_ != nullptr) {
        if (taken_ >= static_cast<std::size_t>(length_)) break;
        item = PySequence_GetItem(sequence_, static_cast<Py_ssize_t>(taken_));
        if (item == nullptr) return false;
      } else {
        if (iterator_ == nullptr) break;
        item = PyIter_Next(iterator_);
        if (item == nullptr) {
          Py_CLEAR(iterator_);
          if (PyErr_Occurred() != nullptr) return false;
          break;
        }
      }
      item = as_bytes(item);
      if (item == nullptr) return false;
      // Both vectors have room: neither throws.
      chunk.held.push_back(item);
      chunk.inputs.push_back(*bytes_view(item, "each value"));
      bytes += chunk.inputs.back().size();
      ++taken_;
    }
    return true;
  }

  // Whether an iterator may give more values.
  bool open_iterator() const noexcept { return iterator_ != nullptr; }

  void release() { Py_CLEAR(iterator_); }

 private:
  // `item` (taken) as bytes: a new reference, or null with an exception set.
  PyObject* as_bytes(PyObject* item) {
    if (PyBytes_Check(item)) return item;
    if (convert_ == nullptr) {
      bytes_view(item, "each value");
      Py_DECREF(item);
      return nullptr;
    }
    PyObject* name = PyUnicode_FromFormat("values[%zu]", taken_);
    PyObject* converted =
        name != nullptr ? PyObject_CallFunctionObjArgs(convert_, item, name, nullptr) : nullptr;
    Py_XDECREF(name);
    Py_DECREF(item);
    if (converted != nullptr && !PyBytes_Check(converted)) {
      bytes_view(converted, "a converted value");
      Py_CLEAR(converted);
    }
    return converted;
  }

  PyObject* convert_ = nullptr;
  PyObject* sequence_ = nullptr;  // borrowed from the call's arguments
  PyObject* iterator_ = nullptr;
  Py_ssize_t length_ = -1;
  std::size_t taken_ = 0;
};

// The thread count a call may use: at least one, and no more than any
// machine would give the pool, so that the chunk and round sizes made from
// it stay whole. The Python layer decides how many; this only keeps the
// native side whole.
std::size_t jobs_of(Py_ssize_t jobs) {
  constexpr Py_ssize_t most = 4096;
  return static_cast<std::size_t>(std::clamp<Py_ssize_t>(jobs, 1, most));
}

// Puts the results of a chunk into `list`: at their places when the list
// was made at its full length, appended otherwise.
bool add_results(const Values& chunk, const BatchResults& results, PyObject* list, bool sized,
                 const ResultForm& form) {
  for (std::size_t i = 0; i < results.outcomes.size(); ++i) {
    std::size_t index = chunk.first + i;
    PyObject* item = item_of(index, results.outcomes[i], results, form);
    if (item == nullptr) return false;
    if (sized) {
      PyList_SetItem(list, static_cast<Py_ssize_t>(index), item);  // takes `item`
    } else {
      int failed = PyList_Append(list, item);
      Py_DECREF(item);
      if (failed != 0) return false;
    }
  }
  return true;
}

// Runs the values of `source` a chunk at a time on one crew: while the
// workers run chunk k, this thread takes in chunk k + 1 and queues it; while
// they run that, it makes the results of chunk k. False with an exception set on a failure; the
// workers are stopped before anything they read is let go.
bool run_chunks(const Operation& operation, Py_ssize_t jobs, ValueSource& source,
                Values (&chunks)[2], PyObject* list, const ResultForm& form) {
  BatchRound rounds[2];
  std::size_t threads = jobs_of(jobs);
  if (!source.take(chunks[0], threads)) return false;
  if (chunks[0].inputs.empty()) return true;
  bool one_chunk = source.length() >= 0 ? chunks[0].inputs.size() == std::size_t(source.length())
                                        : !source.open_iterator();
  std::size_t known = one_chunk ? chunks[0].inputs.size() : SIZE_MAX;
  bool sized = source.length() >= 0;
  WorkerCrew crew(vespatil::filelist::batch_threads(threads, known));
  if (crew.workers() == 0) {
    PyErr_NoMemory();
    return false;
  }
  rounds[0].start(crew, operation, chunks[0].inputs);
  for (std::size_t k = 0;; ++k) {
    // Chunk k runs; chunk k + 1 is taken in and queued behind it, so that
    // the workers go on to it while this thread makes the results of k.
    Values& next = chunks[(k + 1) % 2];
    if (!source.take(next, threads)) {
      stop_unlocked(crew);
      return false;
    }
    if (!next.inputs.empty()) rounds[(k + 1) % 2].start(crew, operation, next.inputs);
    if (!wait_unlocked(crew)) return false;
    bool good = add_results(chunks[k % 2], rounds[k % 2].results, list, sized, form);
    chunks[k % 2].release();
    if (!good) {
      stop_unlocked(crew);
      return false;
    }
    if (next.inputs.empty()) return true;
  }
}

PyObject* run_values(const Operation& operation, PyObject* values, Py_ssize_t jobs,
                     PyObject* convert, const ResultForm& form) {
  ValueSource source;
  Values chunks[2];
  PyObject* list = nullptr;
  bool good = false;
  try {
    good = source.open(values, convert) &&
           (list = PyList_New(source.length() >= 0 ? source.length() : 0)) != nullptr &&
           run_chunks(operation, jobs, source, chunks, list, form);
  } catch (const std::exception&) {
    chunks[0].release();
    chunks[1].release();
    source.release();
    Py_XDECREF(list);
    throw;
  }
  chunks[0].release();
  chunks[1].release();
  source.release();
  if (!good) Py_CLEAR(list);
  return list;
}

// (output, lines, end, failures) of a run that has been joined, its output
// copied into the bytes object by the workers of `crew` (or by this thread
// when there is none).
PyObject* lines_result(vespatil::filelist::LinesRun& run, WorkerCrew* crew) {
  PyObject* output = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(run.output_size()));
  if (output == nullptr) return nullptr;
  try {
    run.start_output(crew, PyBytes_AsString(output));
    if (crew != nullptr && !wait_unlocked(*crew)) {
      Py_DECREF(output);
      return nullptr;
    }
  } catch (const std::exception&) {
    Py_DECREF(output);
    throw;
  }
  PyObject* failures = PyList_New(static_cast<Py_ssize_t>(run.failures()));
  Py_ssize_t at = 0;
  bool made = failures != nullptr &&
              run.each_failure([&](std::size_t line, const Outcome& outcome, std::size_t end) {
                PyObject* failure = failure_tuple(line, outcome, end);
                if (failure == nullptr) return false;
                PyList_SetItem(failures, at++, failure);  // takes `failure`
                return true;
              });
  if (!made) {
    Py_XDECREF(failures);
    Py_DECREF(output);
    return nullptr;
  }
  return Py_BuildValue("(NnnN)", output, static_cast<Py_ssize_t>(run.lines()),
                       static_cast<Py_ssize_t>(run.end()), failures);
}

// Reads up to `max_lines` lines of `buffer` (bytes, which the arguments hold
// while the workers run) from `start` and runs the values on them. This
// thread only cuts the buffer into pieces of whole lines, a round at a time,
// queueing the next round behind the running one; the workers split each
// piece into lines, run them, and write the output.
PyObject* run_lines(const Operation& operation, PyObject* buffer, Py_ssize_t jobs, Py_ssize_t start,
                    Py_ssize_t max_lines, bool final) {
  std::optional<std::string_view> text = bytes_view(buffer, "buffer");
  if (!text) return nullptr;
  if (start < 0 || static_cast<std::size_t>(start) > text->size()) {
    PyErr_SetString(PyExc_ValueError, "start must be within the buffer");
    return nullptr;
  }
  std::size_t threads = jobs_of(jobs);
  // Declared before the crew, which must end first: its workers write into it.
  vespatil::filelist::LinesRun run(operation, *text, static_cast<std::size_t>(start),
                                   max_lines < 0 ? 0 : static_cast<std::size_t>(max_lines), final);
  if (!run.any_line()) {
    run.join();
    return lines_result(run, nullptr);
  }
  run.cut(threads);
  WorkerCrew crew(
      vespatil::filelist::batch_threads(threads, run.all_cut() ? run.pieces() : SIZE_MAX));
  if (crew.workers() == 0) {
    PyErr_NoMemory();
    return nullptr;
  }
  run.start(crew);
  while (true) {
    bool more = run.cut(threads);
    if (more) run.start(crew);
    if (!wait_unlocked(crew)) return nullptr;
    if (!more) break;
  }
  if (!run.join()) {
    PyErr_NoMemory();
    return nullptr;
  }
  return lines_result(run, &crew);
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

// The optional arguments of coerce and render: how values that are not
// bytes are converted, how failures are made, and whether outputs are bytes.
struct ManyOptions {
  PyObject* convert = Py_None;
  PyObject* failure = Py_None;
  int as_bytes = 0;

  PyObject* converter() const { return convert == Py_None ? nullptr : convert; }
  ResultForm form() const { return {as_bytes != 0, failure == Py_None ? nullptr : failure}; }
};

PyObject* batch_coerce(PyObject* /*module*/, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* values = nullptr;
    Py_ssize_t jobs = 1;
    ManyOptions options;
    if (!PyArg_ParseTuple(args, "On|OOp:coerce", &values, &jobs, &options.convert, &options.failure,
                          &options.as_bytes)) {
      return nullptr;
    }
    return run_values(Operation::coerce(), values, jobs, options.converter(), options.form());
  });
}

PyObject* batch_render(PyObject* /*module*/, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* values = nullptr;
    PyObject* language = nullptr;
    Py_ssize_t jobs = 1;
    ManyOptions options;
    if (!PyArg_ParseTuple(args, "OOn|OOp:render", &values, &language, &jobs, &options.convert,
                          &options.failure, &options.as_bytes)) {
      return nullptr;
    }
    // `language` is borrowed from the arguments, which outlive the call.
    std::optional<std::string_view> decided;
    if (!language_argument(language, decided)) return nullptr;
    return run_values(Operation::render(decided, false), values, jobs, options.converter(),
                      options.form());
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
     "coerce(values, jobs, convert=None, failure=None, as_bytes=False, /)\n--\n\n"
     "Coerce each bytes value of an iterable on `jobs` threads, a chunk at a\n"
     "time. Returns a list in input order: the stored form as str (bytes with\n"
     "`as_bytes`), or (index, element or None, error), or failure(index,\n"
     "element, error) when `failure` is given. A value that is not bytes is\n"
     "convert(value, name) when `convert` is given, a TypeError otherwise."},
    {"render", &batch_render, METH_VARARGS,
     "render(values, language, jobs, convert=None, failure=None, as_bytes=False, /)\n--\n\n"
     "Render each bytes value of an iterable on `jobs` threads; `language` is\n"
     "bytes or None. Returns a list in input order: the display text, or the\n"
     "failure of (index, None, error), as coerce gives them."},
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
  PyObject* module = PyModule_Create2(&module_def, PYTHON_ABI_VERSION);
  if (module != nullptr &&
      PyModule_AddIntConstant(module, "CHUNK_VALUES", static_cast<long>(chunk_values)) != 0) {
    Py_CLEAR(module);
  }
  return module;
}

}  // namespace

PyMODINIT_FUNC PyInit__batch() {
  return guarded([] { return build_module(); });
}
