// The module `_batch`: coerce or render many values on worker threads without
// the interpreter lock, calling the core directly; the values come as a
// sequence of bytes objects or as one buffer of JSON Lines. Only the stable
// ABI (3.9) is used.
#include <Python.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "json/output_buffer.h"
#include "json/text_scan.h"
#include "json/writer.h"
#include "src/coerce.h"
#include "src/entry_guard.h"
#include "src/render_display.h"

namespace {

// How often the waiting caller takes the interpreter lock to look for Ctrl-C.
constexpr std::chrono::milliseconds signal_check_interval{20};

// One input value: its bytes, read by the workers while the caller holds a
// reference to the bytes object.
struct Input {
  const std::uint8_t* data;
  std::size_t length;
};

// Where a worker writes the outputs of the values it takes: one buffer per
// worker, so that no value costs an allocation of its own and no storage
// passes from one thread to another.
struct WorkerOutput {
  vespatil::json::OutputBuffer text;
  vespatil::json::OutputBuffer scratch;  // a display text, before it becomes a JSON string
};

// The result of one value: its output text in the buffer of the worker that
// took it, or its error text; `element` is only ever set for coerce.
// `refused` says that not even the error text could be stored.
struct Outcome {
  std::size_t worker = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
  std::optional<std::string> error;
  std::optional<std::size_t> element;
  bool refused = false;
};

// The error text of a writer's refusal.
std::optional<std::string> error_of(std::optional<vespatil::filelist::Refusal>&& refused) {
  if (!refused) return std::nullopt;
  return std::move(refused->text);
}

struct CoerceWork {
  static constexpr const char* entry_name = "coerce_filelist";
  std::optional<std::string> write(std::string_view text, WorkerOutput& output,
                                   std::optional<std::size_t>& element) const {
    std::optional<vespatil::filelist::Refusal> refused =
        vespatil::filelist::write_stored_form(text, output.text);
    if (refused) element = refused->element;
    return error_of(std::move(refused));
  }
};

struct RenderWork {
  static constexpr const char* entry_name = "render_filelist_display";
  // Decided as the entry decides it from its arguments.
  std::optional<std::string_view> language;
  // Whether each display text is written as a JSON string, for an output
  // line: a display text may hold line breaks, and an empty text ("")
  // differs from the empty line of a failure.
  bool lines = false;

  std::optional<std::string> write(std::string_view text, WorkerOutput& output,
                                   std::optional<std::size_t>& /*element*/) const {
    if (!lines) {
      return error_of(vespatil::filelist::write_display_text(text, language, output.text));
    }
    output.scratch.clear();
    std::optional<std::string> error =
        error_of(vespatil::filelist::write_display_text(text, language, output.scratch));
    if (!error) vespatil::json::write_json_string(output.scratch.view(), output.text);
    return error;
  }
};

// Runs one value as its entry would, into `output`: nothing thrown escapes,
// and running out of memory gives the entry's message.
template <class Work>
void run_one(const Work& work, const Input& input, WorkerOutput& output, Outcome& outcome) {
  std::string_view text =
      input.length == 0 ? std::string_view()
                        : std::string_view(reinterpret_cast<const char*>(input.data), input.length);
  std::size_t start = output.text.size();
  outcome.error = vespatil::filelist::run_guarded(
      Work::entry_name, [&] { return work.write(text, output, outcome.element); },
      [&](std::size_t bytes) noexcept -> std::optional<std::string> {
        try {
          return std::string(vespatil::filelist::OutOfMemoryText(bytes).view());
        } catch (...) {
          outcome.refused = true;
          return std::nullopt;
        }
      });
  if (outcome.error || outcome.refused) {
    output.text.truncate(start);
    return;
  }
  outcome.offset = start;
  outcome.length = output.text.size() - start;
}

// The output text of a value that did not fail.
std::string_view output_of(const std::vector<WorkerOutput>& outputs, const Outcome& outcome) {
  return outputs[outcome.worker].text.view().substr(outcome.offset, outcome.length);
}

// Runs `work` over every input on `jobs` threads pulling indices from one
// counter, while the caller (lock released) waits and looks for signals.
// Returns false with an exception set when a signal handler raised or no
// thread could be started; the outcomes not done are left as they are.
// Worker `i` writes into `outputs[i]`, which the caller sizes to `jobs`.
template <class Work>
bool run_all(const Work& work, const std::vector<Input>& inputs, std::vector<Outcome>& outcomes,
             std::vector<WorkerOutput>& outputs, std::size_t jobs) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t running = 0;

  auto worker = [&](std::size_t which) {
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) break;
      std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= inputs.size()) break;
      outcomes[index].worker = which;
      run_one(work, inputs[index], outputs[which], outcomes[index]);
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
        threads.emplace_back(worker, i);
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

// A new reference, released when the owner goes out of scope unless taken.
class Owned {
 public:
  explicit Owned(PyObject* object) noexcept : object_(object) {}
  ~Owned() { Py_XDECREF(object_); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  PyObject* get() const noexcept { return object_; }
  PyObject* take() noexcept { return std::exchange(object_, nullptr); }

 private:
  PyObject* object_;
};

// The failure tuple of a failed value: (index, element or None, error text),
// and for a line of JSON Lines, where `output_end` is given, the offset in
// the output just past the line's empty output line. New reference.
PyObject* failure_tuple(std::size_t index, const Outcome& outcome,
                        std::optional<std::size_t> output_end = std::nullopt) {
  const std::string& text = *outcome.error;
  Owned error(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
  if (error.get() == nullptr) return nullptr;
  // None is passed as itself ("O" takes a new reference), a position as a new int.
  Owned position(outcome.element ? PyLong_FromSsize_t(static_cast<Py_ssize_t>(*outcome.element))
                                 : nullptr);
  if (outcome.element && position.get() == nullptr) return nullptr;
  PyObject* element = outcome.element ? position.get() : Py_None;
  if (output_end) {
    return Py_BuildValue("(nOOn)", static_cast<Py_ssize_t>(index), element, error.get(),
                         static_cast<Py_ssize_t>(*output_end));
  }
  return Py_BuildValue("(nOO)", static_cast<Py_ssize_t>(index), element, error.get());
}

// Whether an outcome could not be stored at all: then the call raises
// MemoryError.
bool any_refused(const std::vector<Outcome>& outcomes) {
  return std::any_of(outcomes.begin(), outcomes.end(),
                     [](const Outcome& outcome) { return outcome.refused; });
}

// The result list: for each input in order, its output text as a `str`, or
// its failure tuple.
PyObject* results_of(const std::vector<Outcome>& outcomes,
                     const std::vector<WorkerOutput>& outputs) {
  if (any_refused(outcomes)) return PyErr_NoMemory();
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(outcomes.size()));
  for (std::size_t index = 0; list != nullptr && index < outcomes.size(); ++index) {
    const Outcome& outcome = outcomes[index];
    PyObject* item = nullptr;
    if (outcome.error) {
      item = failure_tuple(index, outcome);
    } else {
      std::string_view text = output_of(outputs, outcome);
      item = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    }
    if (item == nullptr) {
      Py_CLEAR(list);
    } else {
      PyList_SetItem(list, static_cast<Py_ssize_t>(index), item);  // steals `item`
    }
  }
  return list;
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
      std::vector<Outcome> outcomes(inputs.size());
      std::size_t threads = std::max<std::size_t>(1, std::min(jobs, inputs.size()));
      std::vector<WorkerOutput> outputs(threads);
      if (inputs.empty()) {
        result = PyList_New(0);
      } else if (run_all(work, inputs, outcomes, outputs, threads)) {
        result = results_of(outcomes, outputs);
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

// ---- JSON Lines -------------------------------------------------------------

// One line of a buffer of JSON Lines.
struct LineSpan {
  std::size_t begin;
  std::size_t end;   // past the line's last byte, before its line feed
  std::size_t next;  // where the line after it begins
};

// How a buffer splits into lines, for every function of the module that reads
// lines: a line ends at a line feed, which is not part of it (a carriage
// return before it is, and reads as whitespace). The bytes after the last line
// feed are a line when the buffer is `final` and they are not empty; otherwise
// they are left for a later buffer that carries them on.
std::optional<LineSpan> line_at(std::string_view buffer, std::size_t begin, bool final) {
  if (begin >= buffer.size()) return std::nullopt;
  const void* feed = std::memchr(buffer.data() + begin, '\n', buffer.size() - begin);
  if (feed != nullptr) {
    auto end = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer.data());
    return LineSpan{begin, end, end + 1};
  }
  if (!final) return std::nullopt;
  return LineSpan{begin, buffer.size(), buffer.size()};
}

// A line of nothing but JSON whitespace holds no value: it gives an empty
// output line and is no failure.
bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), vespatil::json::is_json_whitespace);
}

// The lines read from a buffer: the values on them go to the workers, the
// blank ones do not.
struct LineBatch {
  std::vector<Input> values;
  std::vector<std::size_t> line_of_value;  // the line index of each value
  std::size_t lines = 0;
  std::size_t end = 0;  // where reading stopped
};

LineBatch read_lines(std::string_view buffer, std::size_t start, std::size_t max_lines,
                     bool final) {
  LineBatch batch;
  batch.end = start;
  while (batch.lines < max_lines) {
    std::optional<LineSpan> line = line_at(buffer, batch.end, final);
    if (!line) break;
    std::string_view text = buffer.substr(line->begin, line->end - line->begin);
    if (!is_blank(text)) {
      batch.values.push_back({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      batch.line_of_value.push_back(batch.lines);
    }
    ++batch.lines;
    batch.end = line->next;
  }
  return batch;
}

// (output, lines, end, failures): every line's output text followed by a
// line feed (an empty line for a blank or failed line), the count of lines
// read, where reading stopped, and the failure of each failed line.
PyObject* lines_result(const LineBatch& batch, const std::vector<Outcome>& outcomes,
                       const std::vector<WorkerOutput>& outputs) {
  if (any_refused(outcomes)) return PyErr_NoMemory();
  std::size_t size = batch.lines;
  for (const Outcome& outcome : outcomes) {
    if (!outcome.error) size += outcome.length;
  }
  Owned failures(PyList_New(0));
  Owned output(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  if (failures.get() == nullptr || output.get() == nullptr) return nullptr;
  char* const begin = PyBytes_AsString(output.get());
  char* at = begin;
  std::size_t value = 0;
  for (std::size_t line = 0; line < batch.lines; ++line) {
    bool has_value = value < batch.line_of_value.size() && batch.line_of_value[value] == line;
    if (!has_value) {
      *at++ = '\n';
      continue;
    }
    const Outcome& outcome = outcomes[value++];
    if (!outcome.error) {
      // A stored form is compact JSON and a display line a JSON string:
      // neither holds a line feed.
      std::string_view text = output_of(outputs, outcome);
      if (!text.empty()) std::memcpy(at, text.data(), text.size());
      at += text.size();
    }
    *at++ = '\n';
    if (outcome.error) {
      Owned failure(failure_tuple(line, outcome, static_cast<std::size_t>(at - begin)));
      if (failure.get() == nullptr || PyList_Append(failures.get(), failure.get()) != 0) {
        return nullptr;
      }
    }
  }
  return Py_BuildValue("(OnnO)", output.get(), static_cast<Py_ssize_t>(batch.lines),
                       static_cast<Py_ssize_t>(batch.end), failures.get());
}

// The bytes of `buffer` as a view, or none with an exception set.
std::optional<std::string_view> bytes_view(PyObject* buffer, const char* what) {
  if (!PyBytes_Check(buffer)) {
    PyErr_Format(PyExc_TypeError, "%s must be bytes, not %R", what,
                 reinterpret_cast<PyObject*>(Py_TYPE(buffer)));
    return std::nullopt;
  }
  char* data = nullptr;
  Py_ssize_t length = 0;
  if (PyBytes_AsStringAndSize(buffer, &data, &length) != 0) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(length));
}

// Reads up to `max_lines` lines of `buffer` (bytes, which the arguments hold
// while the workers run) from `start` and runs the values on them.
template <class Work>
PyObject* run_lines(const Work& work, PyObject* buffer, std::size_t jobs, Py_ssize_t start,
                    Py_ssize_t max_lines, bool final) {
  std::optional<std::string_view> text = bytes_view(buffer, "buffer");
  if (!text) return nullptr;
  if (start < 0 || static_cast<std::size_t>(start) > text->size()) {
    PyErr_SetString(PyExc_ValueError, "start must be within the buffer");
    return nullptr;
  }
  if (max_lines < 1) {
    PyErr_SetString(PyExc_ValueError, "max_lines must be at least 1");
    return nullptr;
  }
  PyObject* result = nullptr;
  try {
    LineBatch batch = read_lines(*text, static_cast<std::size_t>(start),
                                 static_cast<std::size_t>(max_lines), final);
    std::vector<Outcome> outcomes(batch.values.size());
    std::size_t threads = std::max<std::size_t>(1, std::min(jobs, batch.values.size()));
    std::vector<WorkerOutput> outputs(threads);
    if (batch.values.empty() || run_all(work, batch.values, outcomes, outputs, threads)) {
      result = lines_result(batch, outcomes, outputs);
    }
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& fault) {
    PyErr_SetString(PyExc_RuntimeError, fault.what());
  }
  return result;
}

PyObject* batch_coerce_lines(PyObject* /*module*/, PyObject* args) {
  PyObject* buffer = nullptr;
  Py_ssize_t jobs = 1;
  Py_ssize_t start = 0;
  Py_ssize_t max_lines = 0;
  int final = 1;
  if (!PyArg_ParseTuple(args, "Onnnp:coerce_lines", &buffer, &jobs, &start, &max_lines, &final)) {
    return nullptr;
  }
  std::optional<std::size_t> threads = jobs_of(jobs);
  if (!threads) return nullptr;
  return run_lines(CoerceWork{}, buffer, *threads, start, max_lines, final != 0);
}

// Sets the language of `work` from bytes or None, by the entry's rule.
// False with an exception set for anything else.
bool set_language(RenderWork& work, PyObject* language) {
  if (language == Py_None) return true;
  if (!PyBytes_Check(language)) {
    PyErr_SetString(PyExc_TypeError, "language must be bytes or None");
    return false;
  }
  char* data = nullptr;
  Py_ssize_t length = 0;
  if (PyBytes_AsStringAndSize(language, &data, &length) != 0) return false;
  work.language = vespatil::filelist::language_of(reinterpret_cast<const std::uint8_t*>(data),
                                                  static_cast<std::size_t>(length));
  return true;
}

PyObject* batch_render_lines(PyObject* /*module*/, PyObject* args) {
  PyObject* buffer = nullptr;
  PyObject* language = nullptr;
  Py_ssize_t jobs = 1;
  Py_ssize_t start = 0;
  Py_ssize_t max_lines = 0;
  int final = 1;
  if (!PyArg_ParseTuple(args, "OOnnnp:render_lines", &buffer, &language, &jobs, &start, &max_lines,
                        &final)) {
    return nullptr;
  }
  std::optional<std::size_t> threads = jobs_of(jobs);
  if (!threads) return nullptr;
  RenderWork work;
  // `language` is borrowed from the arguments, which outlive the call.
  if (!set_language(work, language)) return nullptr;
  work.lines = true;
  return run_lines(work, buffer, *threads, start, max_lines, final != 0);
}

PyObject* batch_line_spans(PyObject* /*module*/, PyObject* args) {
  PyObject* buffer = nullptr;
  int final = 1;
  Py_ssize_t max_lines = 0;
  if (!PyArg_ParseTuple(args, "Opn:line_spans", &buffer, &final, &max_lines)) return nullptr;
  std::optional<std::string_view> text = bytes_view(buffer, "buffer");
  if (!text) return nullptr;
  if (max_lines < 1) {
    PyErr_SetString(PyExc_ValueError, "max_lines must be at least 1");
    return nullptr;
  }
  PyObject* spans = PyList_New(0);
  std::size_t begin = 0;
  while (spans != nullptr && PyList_Size(spans) < max_lines) {
    std::optional<LineSpan> line = line_at(*text, begin, final != 0);
    if (!line) break;
    PyObject* span = Py_BuildValue("(nn)", static_cast<Py_ssize_t>(line->end),
                                   static_cast<Py_ssize_t>(line->next));
    if (span == nullptr || PyList_Append(spans, span) != 0) Py_CLEAR(spans);
    Py_XDECREF(span);
    begin = line->next;
  }
  return spans;
}

PyObject* batch_is_blank(PyObject* /*module*/, PyObject* line) {
  std::optional<std::string_view> text = bytes_view(line, "line");
  if (!text) return nullptr;
  return PyBool_FromLong(is_blank(*text));
}

// ---- a sequence of values ----------------------------------------------------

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
  // `language` is borrowed from the arguments, which outlive the call.
  if (!set_language(work, language)) return nullptr;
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
    {"coerce_lines", &batch_coerce_lines, METH_VARARGS,
     "coerce_lines(buffer, jobs, start, max_lines, final, /)\n--\n\n"
     "Coerce the values of up to `max_lines` JSON Lines of the bytes `buffer`\n"
     "from offset `start` on `jobs` threads. Returns (output, lines, end,\n"
     "failures): one output line per line read, each ending in a line feed\n"
     "(empty for a blank or failed line), the count of lines read, the offset\n"
     "where reading stopped, and (line, element or None, error, output end) for\n"
     "each failed line. Unless `final`, bytes after the last line feed are left."},
    {"render_lines", &batch_render_lines, METH_VARARGS,
     "render_lines(buffer, language, jobs, start, max_lines, final, /)\n--\n\n"
     "As coerce_lines, rendering each value; each output line is the display\n"
     "text as a JSON string."},
    {"line_spans", &batch_line_spans, METH_VARARGS,
     "line_spans(buffer, final, max_lines, /)\n--\n\n"
     "The first `max_lines` lines of the bytes `buffer`, as coerce_lines reads\n"
     "them: for each, (end, next), the offset past its last byte and where the\n"
     "next begins."},
    {"is_blank", &batch_is_blank, METH_O,
     "is_blank(line, /)\n--\n\n"
     "Whether the bytes `line` hold nothing but JSON whitespace: such a line\n"
     "gives an empty output line and is no failure."},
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
