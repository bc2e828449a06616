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
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "json/output_buffer.h"
#include "json/text_scan.h"
#include "json/writer.h"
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
// for coerce. `line` holds a display text written as a JSON string for an
// output line, when one was asked for; `refused` says that its storage was
// refused.
template <class Record>
struct Outcome {
  Record record{};
  std::optional<std::size_t> element;
  bool done = false;
  vespatil::json::OutputBuffer line;
  bool refused = false;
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
  // The output line of a value: a stored form is compact JSON, which holds
  // no line feed.
  static std::string_view line_of(const Outcome<Record>& outcome) {
    return {reinterpret_cast<const char*>(outcome.record.coerced), outcome.record.coerced_len};
  }
};

struct RenderWork {
  using Record = RenderDisplayResult;
  // The language as the entry takes it: null for none.
  const std::uint8_t* language = nullptr;
  std::size_t language_length = 0;
  // Whether each display text is also written as an output line.
  bool lines = false;

  void run(const Input& input, Outcome<Record>& outcome) const {
    // The entry itself, so a language is decided by the one rule it applies.
    outcome.record = render_filelist_display(input.data, input.length, language, language_length);
    if (!lines || outcome.record.error != nullptr) return;
    // A display text may hold line breaks; as a JSON string it keeps to one
    // line, and an empty text ("") differs from the empty line of a failure.
    // Written here, on the worker, so the caller only copies lines.
    try {
      vespatil::json::write_json_string(
          std::string_view(reinterpret_cast<const char*>(outcome.record.display),
                           outcome.record.display_len),
          outcome.line);
    } catch (const std::bad_alloc&) {
      outcome.refused = true;
    }
  }
  static const std::uint8_t* output(const Record& record) { return record.display; }
  static std::size_t output_length(const Record& record) { return record.display_len; }
  static void release(const Record& record) { vespatil_free_render_display_result(record); }
  static std::string_view line_of(const Outcome<Record>& outcome) { return outcome.line.view(); }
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

// The failure of one line: (line index, element or None, error, offset in
// the output just past the line's empty output line). New reference.
template <class Record>
PyObject* line_failure(std::size_t line, const Outcome<Record>& outcome, std::size_t output_end) {
  Owned error(PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(outcome.record.error),
                                   static_cast<Py_ssize_t>(outcome.record.error_len), "strict"));
  if (error.get() == nullptr) return nullptr;
  // None is passed as itself ("O" takes a new reference), a position as a new int.
  Owned position(outcome.element ? PyLong_FromSsize_t(static_cast<Py_ssize_t>(*outcome.element))
                                 : nullptr);
  if (outcome.element && position.get() == nullptr) return nullptr;
  return Py_BuildValue("(nOOn)", static_cast<Py_ssize_t>(line),
                       outcome.element ? position.get() : Py_None, error.get(),
                       static_cast<Py_ssize_t>(output_end));
}

// (output, lines, end, failures): every line's output text followed by a
// line feed (an empty line for a blank or failed line), the count of lines
// read, where reading stopped, and the failure of each failed line. Each
// record is released as soon as its line is copied, so a chunk's output is
// held about once.
template <class Work>
PyObject* lines_result(const LineBatch& batch,
                       std::vector<Outcome<typename Work::Record>>& outcomes) {
  auto failed = [](const Outcome<typename Work::Record>& outcome) {
    return outcome.record.error != nullptr;
  };
  std::size_t size = batch.lines;
  for (const auto& outcome : outcomes) {
    if (outcome.refused) {
      PyErr_NoMemory();
      return nullptr;
    }
    if (!failed(outcome)) size += Work::line_of(outcome).size();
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
    auto& outcome = outcomes[value++];
    if (!failed(outcome)) {
      std::string_view text = Work::line_of(outcome);
      if (!text.empty()) std::memcpy(at, text.data(), text.size());
      at += text.size();
    }
    *at++ = '\n';
    if (failed(outcome)) {
      Owned failure(line_failure(line, outcome, static_cast<std::size_t>(at - begin)));
      if (failure.get() == nullptr || PyList_Append(failures.get(), failure.get()) != 0) {
        return nullptr;
      }
    }
    Work::release(outcome.record);
    outcome.done = false;
    outcome.line = vespatil::json::OutputBuffer();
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
  using Record = typename Work::Record;
  std::vector<Outcome<Record>> outcomes;
  PyObject* result = nullptr;
  try {
    LineBatch batch = read_lines(*text, static_cast<std::size_t>(start),
                                 static_cast<std::size_t>(max_lines), final);
    outcomes.resize(batch.values.size());
    if (batch.values.empty() ||
        run_all(work, batch.values, outcomes, std::min(jobs, batch.values.size()))) {
      result = lines_result<Work>(batch, outcomes);
    }
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& fault) {
    PyErr_SetString(PyExc_RuntimeError, fault.what());
  }
  release_done<Work>(outcomes);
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

// Sets the language of `work` from bytes or None. False with an exception set
// for anything else.
bool set_language(RenderWork& work, PyObject* language) {
  if (language == Py_None) return true;
  if (!PyBytes_Check(language)) {
    PyErr_SetString(PyExc_TypeError, "language must be bytes or None");
    return false;
  }
  char* data = nullptr;
  Py_ssize_t length = 0;
  if (PyBytes_AsStringAndSize(language, &data, &length) != 0) return false;
  work.language = reinterpret_cast<const std::uint8_t*>(data);
  work.language_length = static_cast<std::size_t>(length);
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
