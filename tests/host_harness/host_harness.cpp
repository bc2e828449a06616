// A stand-in for the host platform. It embeds CPython, imports the package,
// takes the registration record out of the handler capsule and then, without
// the interpreter lock, calls both entries from many threads at once, handing
// every result record back through the free functions that the record names.
// It also checks the capsule function from several threads, the batch module
// (`_batch`) from several threads against the entries, and the refusal of a
// sub-interpreter. Exits 0 when every check passed, 1 otherwise.
//
// Usage: host_harness [--threads N] [--rounds N] [--random N] [--seed N]
//                     [--vectors FILE]
// The package must be importable (e.g. PYTHONPATH holds a venv's site-packages).
#include <Python.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/record_shape.h"
#include "vespatil_extension_api.h"

namespace {

constexpr const char* capsule_name = "vespatil_filelist.filelist_handler";

struct Options {
  unsigned threads = 8;
  unsigned rounds = 4;
  unsigned random_cases = 3000;
  std::uint64_t seed = 20260101;
  std::string vectors;
};

// ---- failures ------------------------------------------------------------

std::atomic<unsigned> failure_count{0};
std::mutex report_mutex;

void fail(const std::string& what) {
  unsigned seen = failure_count.fetch_add(1);
  if (seen < 20) {
    std::lock_guard<std::mutex> lock(report_mutex);
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  }
}

void check(bool condition, const std::string& what) {
  if (!condition) fail(what);
}

// Printable form of bytes for failure messages.
std::string shown(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes.substr(0, 300)) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    }
  }
  if (bytes.size() > 300) out += "...";
  return out;
}

// ---- result records --------------------------------------------------------

// A slot's text, copied (tests/support/record_shape.h reads it).
std::string slot_text(const std::uint8_t* pointer, std::size_t length) {
  return std::string(vespatil::testing::slot_text(pointer, length));
}

struct Outcome {
  bool ok = false;
  std::string text;  // the output on success, the error text on failure
};

// What a record of `input` holds, its shape fault (null for none) reported:
// its output text on success, its error text on failure.
Outcome outcome_of(const char* fault, std::string_view input, const std::uint8_t* error,
                   std::size_t error_len, const std::uint8_t* output, std::size_t output_len) {
  if (fault != nullptr) fail(std::string(fault) + ", input " + shown(input));
  if (error != nullptr) return Outcome{false, slot_text(error, error_len)};
  return Outcome{true, slot_text(output, output_len)};
}

// Calls the coerce slot, checks the record's shape, copies its texts and
// releases it. `resolved` receives the second output text.
Outcome call_coerce(const HandlerInfo& info, std::string_view input, std::string* resolved) {
  CoerceResult result =
      info.coerce(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  Outcome outcome = outcome_of(vespatil::testing::coerce_record_fault(result), input, result.error,
                               result.error_len, result.coerced, result.coerced_len);
  if (outcome.ok && resolved != nullptr) {
    *resolved = slot_text(result.resolved, result.resolved_len);
  }
  info.free_coerce_result(result);
  return outcome;
}

Outcome call_render(const HandlerInfo& info, std::string_view input,
                    const std::optional<std::string>& language) {
  RenderDisplayResult result = info.render_display(
      reinterpret_cast<const std::uint8_t*>(input.data()), input.size(),
      language ? reinterpret_cast<const std::uint8_t*>(language->data()) : nullptr,
      language ? language->size() : 0);
  Outcome outcome = outcome_of(vespatil::testing::render_record_fault(result), input, result.error,
                               result.error_len, result.display, result.display_len);
  info.free_render_display_result(result);
  return outcome;
}

// ---- cases -----------------------------------------------------------------

struct Case {
  bool render = false;
  std::string input;
  std::optional<std::string> language;
  std::optional<Outcome> expected;  // none for generated inputs
};

std::vector<Case> known_cases() {
  const std::string two_files =
      R"([{"accepted":false,"alt_text":null,"attribution":null,"content":null,)"
      R"("description":null,"file_id":null,"index":0,"last_modified":null,)"
      R"("name":"report.pdf","path":null,"renderer":null,"selected":false,"size":null,)"
      R"("status":null,"title":null,"type":null,"url":null},)"
      R"({"accepted":false,"alt_text":null,"attribution":null,"content":null,)"
      R"("description":null,"file_id":null,"index":1,"last_modified":null,)"
      R"("name":"notes.txt","path":null,"renderer":null,"selected":false,"size":null,)"
      R"("status":"uploaded","title":null,"type":null,"url":"docs/notes.txt"}])";
  const std::string titled =
      R"([{"name":"r.pdf","title":{"en":{"value":"Report"},"de":{"value":"Bericht"}}}])";
  auto ok = [](std::string text) { return Outcome{true, std::move(text)}; };
  auto error = [](std::string text) { return Outcome{false, std::move(text)}; };
  return {
      {false, R"([{"name":"report.pdf"},"docs/notes.txt"])", {}, ok(two_files)},
      {false, "null", {}, ok("null")},
      {false, " [ ] ", {}, ok("[]")},
      {false, "", {}, error("Invalid JSON value: EOF while parsing a value at line 1 column 0")},
      {false, "[1] x", {}, error("Invalid JSON value: trailing characters at line 1 column 5")},
      {false, "true", {}, error("Could not coerce value to file-list: Bool(true)")},
      {false, "[{}, null]", {}, error("Could not coerce single file from: Null")},
      {false,
       R"([{"name":null}])",
       {},
       error("Invalid file object: invalid type: null, expected a string")},
      {false,
       "[\"a\xff\"]",
       {},
       error("Invalid UTF-8 in value: invalid utf-8 sequence of 1 bytes from index 3")},
      {false,
       "[\"\xe2\x82",
       {},
       error("Invalid UTF-8 in value: incomplete utf-8 byte sequence from index 2")},
      {true, two_files, std::nullopt, ok("report.pdf, notes.txt")},
      {true, "null", std::nullopt, ok("")},
      {true, R"([{"name":"a.png"},5,"x",{"name":"b.png"}])", std::string("de"), ok("a.png, b.png")},
      {true, titled, std::string("de"), ok("Bericht")},
      {true, titled, std::string("en"), ok("Report")},
      {true, titled, std::nullopt, ok("Report")},
      {true, titled, std::string("\xff"), ok("Report")},
      {true, R"([{"name":"","file_id":null}])", std::string(""), ok("(unnamed file)")},
      {true, "true", std::nullopt, error("Unexpected resolved type: Bool(true)")},
      {true, R"({"name":null})", std::nullopt,
       error("Invalid file: invalid type: null, expected a string")},
      {true, "\xff", std::string("\xff"),
       error("Invalid UTF-8 in resolved: invalid utf-8 sequence of 1 bytes from index 0")},
  };
}

// The file-list vectors, read with the embedded interpreter (the lock is held).
// Render cases whose title walk leaves the choice open are left out. A file
// that cannot be read or holds no case is a failure, not a run without them.
bool load_vectors(const std::string& path, std::vector<Case>& cases) {
  static const char* loader = R"(
import base64, json
def load(path):
    out = []
    with open(path, "rb") as stream:
        for raw in stream.read().split(b"\n"):
            if not raw.strip():
                continue
            case = json.loads(raw)
            expect = case["expect"]
            if expect.get("ambiguous"):
                continue
            language = case.get("lang")
            ok = "ok" in expect
            out.append((case["op"] == "render", base64.b64decode(case["input"]),
                        None if language is None else base64.b64decode(language),
                        ok, expect["ok" if ok else "error"].encode("utf-8")))
    return out
)";
  PyObject* globals = PyDict_New();
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  PyObject* ran = PyRun_String(loader, Py_file_input, globals, globals);
  PyObject* loaded = nullptr;
  if (ran != nullptr) {
    PyObject* load = PyDict_GetItemString(globals, "load");
    loaded = PyObject_CallFunction(load, "s", path.c_str());
  }
  bool good = loaded != nullptr;
  if (good && PyList_Size(loaded) == 0) {
    std::fprintf(stderr, "no vectors in %s\n", path.c_str());
    good = false;
  }
  if (good) {
    Py_ssize_t count = PyList_Size(loaded);
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* item = PyList_GetItem(loaded, i);
      auto bytes_of = [](PyObject* object) {
        char* data = nullptr;
        Py_ssize_t length = 0;
        PyBytes_AsStringAndSize(object, &data, &length);
        return std::string(data, static_cast<std::size_t>(length));
      };
      Case vector_case;
      vector_case.render = PyObject_IsTrue(PyTuple_GetItem(item, 0)) == 1;
      vector_case.input = bytes_of(PyTuple_GetItem(item, 1));
      PyObject* language = PyTuple_GetItem(item, 2);
      if (language != Py_None) vector_case.language = bytes_of(language);
      vector_case.expected = Outcome{PyObject_IsTrue(PyTuple_GetItem(item, 3)) == 1,
                                     bytes_of(PyTuple_GetItem(item, 4))};
      cases.push_back(std::move(vector_case));
    }
    std::printf("vectors: %zu cases from %s\n", static_cast<std::size_t>(count), path.c_str());
  } else {
    PyErr_Print();
  }
  Py_XDECREF(loaded);
  Py_XDECREF(ran);
  Py_DECREF(globals);
  return good;
}

// Random values: mostly well-formed file lists, then damaged copies of them and
// plain random bytes.
class CaseGenerator {
 public:
  explicit CaseGenerator(std::uint64_t seed) : random_(seed) {}

  std::string file_list() {
    std::string out = "[";
    unsigned count = below(6);
    for (unsigned i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      out += below(3) == 0 ? json_string(path_text()) : file_object();
    }
    return out + "]";
  }

  std::string any_value() {
    switch (below(10)) {
      case 0:
        return file_object();
      case 1:
        return "null";
      case 2:
        return json_string(path_text());
      case 3:
        return std::to_string(random_());
      default:
        return file_list();
    }
  }

  std::string damaged(std::string text) {
    if (text.empty()) return text;
    switch (below(5)) {
      case 0:
        return text.substr(0, below(static_cast<unsigned>(text.size())));
      case 1:
        text[below(static_cast<unsigned>(text.size()))] = static_cast<char>(random_());
        return text;
      case 2:
        text.insert(below(static_cast<unsigned>(text.size())), 1, '\xff');
        return text;
      case 3:
        text.insert(below(static_cast<unsigned>(text.size())), "\xe2\x82");
        return text;
      default:
        text.erase(below(static_cast<unsigned>(text.size())), 1);
        return text;
    }
  }

  std::string random_bytes() {
    std::string out(below(40), '\0');
    for (char& c : out) c = static_cast<char>(random_());
    return out;
  }

  std::optional<std::string> language() {
    static const char* codes[] = {"en", "de", "fr", "", "en-US", "\xff\xfe"};
    unsigned pick = below(7);
    if (pick == 6) return std::nullopt;
    return std::string(codes[pick]);
  }

  unsigned below(unsigned bound) {
    return bound == 0 ? 0 : static_cast<unsigned>(random_() % bound);
  }

 private:
  std::string text() {
    static const char* pieces[] = {"report",
                                   "a",
                                   "\xc3\xa9t\xc3\xa9",
                                   "\xe6\x96\x87",
                                   " ",
                                   ".",
                                   "\\n",
                                   "\\u00e9",
                                   "\\\"",
                                   "/",
                                   "\xf0\x9f\x93\x84",
                                   "x"};
    std::string out;
    unsigned count = below(5);
    for (unsigned i = 0; i < count; ++i) out += pieces[below(12)];
    return out;
  }

  std::string path_text() {
    std::string out;
    unsigned depth = below(4);
    for (unsigned i = 0; i < depth; ++i) out += text() + "/";
    return out + text();
  }

  static std::string json_string(const std::string& escaped_text) {
    return "\"" + escaped_text + "\"";
  }

  std::string localized() {
    static const char* codes[] = {"en", "de", "fr", "", "en-US"};
    std::string out = "{";
    unsigned count = below(4);
    for (unsigned i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      out += json_string(codes[below(5)]) + ":{\"value\":" + json_string(text());
      if (below(2) == 0) out += ",\"direction\":\"ltr\"";
      out += "}";
    }
    return out + "}";
  }

  std::string file_object() {
    std::vector<std::string> members;
    if (below(4) != 0) members.push_back("\"name\":" + json_string(text()));
    if (below(3) == 0) members.push_back("\"title\":" + localized());
    if (below(4) == 0) members.push_back("\"alt_text\":" + localized());
    if (below(4) == 0) members.push_back("\"file_id\":" + json_string(text()));
    if (below(3) == 0) members.push_back("\"index\":" + std::to_string(below(20)));
    if (below(4) == 0) members.push_back("\"size\":" + std::to_string(random_() >> 2));
    if (below(4) == 0) members.push_back("\"accepted\":true");
    if (below(4) == 0) members.push_back("\"url\":" + json_string(path_text()));
    if (below(4) == 0) members.push_back("\"status\":null");
    if (below(4) == 0) members.push_back("\"extra\":[1,{\"k\":2.5},null]");
    if (below(8) == 0) members.push_back("\"z_note\":" + json_string(text()));
    std::shuffle(members.begin(), members.end(), random_);
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out += ',';
      out += members[i];
    }
    return out + "}";
  }

  std::mt19937_64 random_;
};

std::vector<Case> generated_cases(const Options& options) {
  CaseGenerator generate(options.seed);
  std::vector<Case> cases;
  for (unsigned i = 0; i < options.random_cases; ++i) {
    Case generated;
    generated.render = generate.below(3) == 0;
    switch (generate.below(6)) {
      case 0:
        generated.input = generate.damaged(generate.any_value());
        break;
      case 1:
        generated.input = generate.random_bytes();
        break;
      default:
        generated.input = generate.any_value();
        break;
    }
    generated.language = generate.language();
    cases.push_back(std::move(generated));
  }
  return cases;
}

// ---- the checks of one case, run on worker threads --------------------------

// Whether JSON text holds a number with a fraction or an exponent. The reader
// does not always pick the double nearest to such a number, so a stored form
// holding one may move by a last digit when it is coerced again.
bool has_float_number(std::string_view text) {
  bool in_string = false;
  bool in_number = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      in_number = true;
    } else if (in_number && (c == '.' || c == 'e' || c == 'E')) {
      return true;
    } else if (c != '+') {
      in_number = false;
    }
  }
  return false;
}

const std::optional<std::string> check_languages[] = {
    std::nullopt, std::string("en"), std::string("de"), std::string(""), std::string("\xc3")};

void run_case(const HandlerInfo& info, const Case& c) {
  if (c.render) {
    Outcome got = call_render(info, c.input, c.language);
    if (c.expected && (got.ok != c.expected->ok || got.text != c.expected->text)) {
      fail("render of " + shown(c.input) + " gave " + (got.ok ? "ok " : "error ") +
           shown(got.text) + ", expected " + shown(c.expected->text));
    }
    return;
  }
  std::string resolved;
  Outcome got = call_coerce(info, c.input, &resolved);
  if (c.expected && (got.ok != c.expected->ok || got.text != c.expected->text)) {
    fail("coerce of " + shown(c.input) + " gave " + (got.ok ? "ok " : "error ") + shown(got.text) +
         ", expected " + shown(c.expected->text));
  }
  if (!got.ok) return;
  check(!got.text.empty(), "coerce success with an empty stored form");
  check(got.text == resolved, "coerced and resolved differ for " + shown(c.input));
  // The stored form is a fixed point of coercion (up to the last digits of
  // floats, see has_float_number).
  std::string again_resolved;
  Outcome again = call_coerce(info, got.text, &again_resolved);
  check(again.ok,
        "coercing the stored form failed: " + shown(got.text) + " -> " + shown(again.text));
  check(again.text == got.text || has_float_number(got.text),
        "coercing the stored form changed it: " + shown(got.text) + " -> " + shown(again.text));
  // Every stored form renders, in any language.
  for (const auto& language : check_languages) {
    Outcome display = call_render(info, resolved, language);
    check(display.ok,
          "the stored form " + shown(resolved) + " does not render: " + shown(display.text));
  }
}

void run_entries(const HandlerInfo& info, const std::vector<Case>& cases, const Options& options) {
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < options.threads; ++t) {
    workers.emplace_back([&, t] {
      // Each thread starts at its own place, so different cases run at once.
      std::size_t start = cases.size() * t / options.threads;
      for (unsigned round = 0; round < options.rounds; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
          run_case(info, cases[(start + i) % cases.size()]);
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
}

// ---- the batch module -------------------------------------------------------

// What a case gives through the entries, as the batch module words it: the
// output text, or the error text.
struct Expected {
  bool ok;
  std::string text;
};

Expected entry_outcome(const HandlerInfo& info, const Case& c) {
  Outcome got =
      c.render ? call_render(info, c.input, std::nullopt) : call_coerce(info, c.input, nullptr);
  return {got.ok, got.text};
}

std::string utf8_of(PyObject* text) {
  Py_ssize_t length = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &length);
  return data != nullptr ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// Whether a batch result item (a str, or a tuple whose error text is its
// last item but, for lines, one) is what the entry gave.
bool item_matches(PyObject* item, const Expected& expected, Py_ssize_t error_at) {
  if (PyUnicode_Check(item)) return expected.ok && utf8_of(item) == expected.text;
  if (!PyTuple_Check(item)) return false;
  return !expected.ok && utf8_of(PyTuple_GetItem(item, error_at)) == expected.text;
}

PyObject* bytes_list(const std::vector<const Case*>& cases) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    PyList_SetItem(list, static_cast<Py_ssize_t>(i),
                   PyBytes_FromStringAndSize(cases[i]->input.data(),
                                             static_cast<Py_ssize_t>(cases[i]->input.size())));
  }
  return list;
}

// coerce or render of `cases` in one call of `_batch` on 2 jobs: every item
// is what the entry gives.
void check_batch_call(PyObject* batch, const HandlerInfo& info,
                      const std::vector<const Case*>& cases, bool render) {
  PyObject* values = bytes_list(cases);
  PyObject* results = render ? PyObject_CallMethod(batch, "render", "OOi", values, Py_None, 2)
                             : PyObject_CallMethod(batch, "coerce", "Oi", values, 2);
  if (results == nullptr) {
    PyErr_Print();
    fail(std::string("_batch.") + (render ? "render" : "coerce") + " raised");
  } else {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      PyObject* item = PyList_GetItem(results, static_cast<Py_ssize_t>(i));
      if (!item_matches(item, entry_outcome(info, *cases[i]), 2)) {
        fail(std::string("_batch.") + (render ? "render" : "coerce") + " of " +
             shown(cases[i]->input) + " differs from the entry");
      }
    }
  }
  Py_XDECREF(results);
  Py_DECREF(values);
}

// coerce_lines over the inputs as JSON Lines: each output line is the
// stored form, or empty with a failure that carries the entry's error text.
void check_coerce_lines(PyObject* batch, const HandlerInfo& info,
                        const std::vector<const Case*>& cases) {
  std::string buffer;
  for (const Case* c : cases) buffer += c->input + "\n";
  PyObject* bytes =
      PyBytes_FromStringAndSize(buffer.data(), static_cast<Py_ssize_t>(buffer.size()));
  PyObject* result =
      PyObject_CallMethod(batch, "coerce_lines", "OinnO", bytes, 2, static_cast<Py_ssize_t>(0),
                          static_cast<Py_ssize_t>(cases.size()), Py_True);
  Py_DECREF(bytes);
  if (result == nullptr) {
    PyErr_Print();
    fail("_batch.coerce_lines raised");
    return;
  }
  char* data = nullptr;
  Py_ssize_t length = 0;
  PyBytes_AsStringAndSize(PyTuple_GetItem(result, 0), &data, &length);
  std::string_view output(data, static_cast<std::size_t>(length));
  PyObject* failures = PyTuple_GetItem(result, 3);
  Py_ssize_t next_failure = 0;
  for (std::size_t line = 0; line < cases.size(); ++line) {
    std::size_t feed = output.find('\n');
    std::string_view text = output.substr(0, feed);
    output.remove_prefix(feed == std::string_view::npos ? output.size() : feed + 1);
    Expected expected = entry_outcome(info, *cases[line]);
    bool good = expected.ok && text == expected.text;
    if (!expected.ok && text.empty() && next_failure < PyList_Size(failures)) {
      PyObject* failure = PyList_GetItem(failures, next_failure++);
      good = PyLong_AsSize_t(PyTuple_GetItem(failure, 0)) == line &&
             item_matches(failure, expected, 2);
    }
    if (!good) fail("coerce_lines line " + shown(cases[line]->input) + " differs from the entry");
  }
  check(output.empty() && next_failure == PyList_Size(failures),
        "coerce_lines gave more than one line per line");
  Py_DECREF(result);
}

// Several Python threads call the batch module at once, each call on 2 worker
// threads without the lock; every result must be what the entries give.
void run_batches(const HandlerInfo& info, const std::vector<Case>& cases, unsigned threads) {
  std::vector<const Case*> coerce_cases, render_cases, line_cases;
  for (const Case& c : cases) {
    (c.render ? render_cases : coerce_cases).push_back(&c);
    // A line holds no line feed, and a blank line gives no failure to compare.
    bool blank = c.input.find_first_not_of(" \t\r") == std::string::npos;
    if (!c.render && !blank && c.input.find('\n') == std::string::npos) line_cases.push_back(&c);
  }
  std::vector<std::thread> callers;
  for (unsigned t = 0; t < threads; ++t) {
    callers.emplace_back([&] {
      PyGILState_STATE state = PyGILState_Ensure();
      PyObject* batch = PyImport_ImportModule("vespatil_filelist._batch");
      if (batch == nullptr) {
        PyErr_Print();
        fail("cannot import vespatil_filelist._batch");
      } else {
        check_batch_call(batch, info, coerce_cases, false);
        check_batch_call(batch, info, render_cases, true);
        check_coerce_lines(batch, info, line_cases);
        Py_DECREF(batch);
      }
      PyGILState_Release(state);
    });
  }
  for (std::thread& caller : callers) caller.join();
  std::printf("batch: %zu coerce, %zu render, %zu lines from %u threads at once, 2 jobs each\n",
              coerce_cases.size(), render_cases.size(), line_cases.size(), threads);
}

// ---- the Python side ---------------------------------------------------------

// Calls get_filelist_handler_capsule() (the lock must be held) and returns the
// record's address, or null after reporting a failure. The capsule is released
// here: a capsule has no destructor and the record outlives it.
const HandlerInfo* record_from_new_capsule(PyObject* function) {
  PyObject* capsule = PyObject_CallNoArgs(function);
  if (capsule == nullptr) {
    PyErr_Print();
    fail("get_filelist_handler_capsule() raised");
    return nullptr;
  }
  check(PyCapsule_CheckExact(capsule), "the function did not return a capsule");
  const char* name = PyCapsule_GetName(capsule);
  check(name != nullptr && std::strcmp(name, capsule_name) == 0, "wrong capsule name");
  check(PyCapsule_GetDestructor(capsule) == nullptr, "the capsule has a destructor");
  check(PyCapsule_GetContext(capsule) == nullptr, "the capsule has a context");
  auto* info = static_cast<const HandlerInfo*>(PyCapsule_GetPointer(capsule, capsule_name));
  if (info == nullptr) {
    PyErr_Print();
    fail("PyCapsule_GetPointer refused the capsule name");
  }
  PyErr_Clear();
  Py_DECREF(capsule);
  return info;
}

void check_record(const HandlerInfo& info, const std::string& module_file) {
  check(
      info.type_name_len == 9 && std::memcmp(info.type_name, "file-list", info.type_name_len) == 0,
      "the record does not name file-list");
  check(info.coerce != nullptr && info.free_coerce_result != nullptr &&
            info.render_display != nullptr && info.free_render_display_result != nullptr,
        "a slot from 3 to 6 is null");
  check(info.reserved7 == nullptr && info.reserved8 == nullptr && info.reserved9 == nullptr,
        "a slot from 7 to 9 is set");
  // The free slots hold the very functions the library exports by name; the
  // entries are reachable only through the record.
  void* library = dlopen(module_file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  check(library != nullptr, "the loaded module cannot be found again: " + module_file);
  if (library == nullptr) return;
  check(dlsym(library, "vespatil_free_coerce_result") ==
            reinterpret_cast<void*>(info.free_coerce_result),
        "free_coerce_result is not the exported vespatil_free_coerce_result");
  check(dlsym(library, "vespatil_free_render_display_result") ==
            reinterpret_cast<void*>(info.free_render_display_result),
        "free_render_display_result is not the exported function");
  check(dlsym(library, "coerce_filelist") == nullptr, "coerce_filelist is exported");
  check(dlsym(library, "render_filelist_display") == nullptr,
        "render_filelist_display is exported");
  dlclose(library);
}

// Several threads take the lock in turn and each asks for a capsule; the first
// of them fills the record. All must see the same, filled record.
void capsules_from_threads(PyObject* function, unsigned threads,
                           std::vector<const HandlerInfo*>& seen) {
  seen.assign(threads, nullptr);
  std::vector<std::thread> callers;
  for (unsigned t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      PyGILState_STATE state = PyGILState_Ensure();
      seen[t] = record_from_new_capsule(function);
      if (seen[t] != nullptr)
        check(seen[t]->coerce != nullptr, "a capsule showed an unfilled record");
      PyGILState_Release(state);
    });
  }
  for (std::thread& caller : callers) caller.join();
}

// A second interpreter must be refused, and the first must keep working.
void check_sub_interpreter(PyThreadState* main_state) {
  PyThreadState* sub = Py_NewInterpreter();
  if (sub == nullptr) {
    fail("Py_NewInterpreter failed");
    return;
  }
  PyObject* module = PyImport_ImportModule("vespatil_filelist._rust");
  if (module != nullptr) {
    fail("the sub-interpreter imported vespatil_filelist._rust");
    Py_DECREF(module);
  } else {
    check(PyErr_ExceptionMatches(PyExc_ImportError),
          "the sub-interpreter import failed with something other than ImportError");
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* text = value != nullptr ? PyObject_Str(value) : nullptr;
    const char* message = text != nullptr ? PyUnicode_AsUTF8(text) : nullptr;
    check(message != nullptr && std::strstr(message, "sub-interpreters") != nullptr,
          std::string("the ImportError does not mention sub-interpreters: ") +
              (message != nullptr ? message : "(none)"));
    std::printf("sub-interpreter refused: %s\n", message != nullptr ? message : "(none)");
    Py_XDECREF(text);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
  }
  PyErr_Clear();
  Py_EndInterpreter(sub);
  PyThreadState_Swap(main_state);
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (flag == "--threads") {
      options.threads = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    } else if (flag == "--rounds") {
      options.rounds = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    } else if (flag == "--random") {
      options.random_cases = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    } else if (flag == "--seed") {
      options.seed = std::strtoull(value, nullptr, 10);
    } else if (flag == "--vectors") {
      options.vectors = value;
    } else {
      return false;
    }
  }
  return options.threads > 0;
}

std::string module_file_of(PyObject* module) {
  PyObject* file = PyObject_GetAttrString(module, "__file__");
  const char* text = file != nullptr ? PyUnicode_AsUTF8(file) : nullptr;
  std::string out = text != nullptr ? text : "";
  Py_XDECREF(file);
  PyErr_Clear();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s [--threads N] [--rounds N] [--random N] [--seed N] "
                 "[--vectors FILE]\n",
                 argv[0]);
    return 2;
  }

  Py_InitializeEx(0);
  PyObject* module = PyImport_ImportModule("vespatil_filelist._rust");
  if (module == nullptr) {
    PyErr_Print();
    std::fprintf(stderr, "FAIL: cannot import vespatil_filelist._rust\n");
    return 1;
  }
  PyObject* function = PyObject_GetAttrString(module, "get_filelist_handler_capsule");
  if (function == nullptr) {
    PyErr_Print();
    std::fprintf(stderr, "FAIL: the module has no get_filelist_handler_capsule\n");
    return 1;
  }
  std::string module_file = module_file_of(module);
  std::string version = Py_GetVersion();
  version = version.substr(0, version.find(' '));
  std::printf("host harness: Python %s, module %s\n", version.c_str(), module_file.c_str());

  std::vector<Case> cases = known_cases();
  std::size_t known_count = cases.size();
  if (!options.vectors.empty() && !load_vectors(options.vectors, cases)) {
    fail("cannot read the vectors " + options.vectors);
  }
  std::vector<Case> generated = generated_cases(options);
  cases.insert(cases.end(), generated.begin(), generated.end());

  PyThreadState* main_state = PyEval_SaveThread();

  // The first capsules are asked for from several threads at once.
  std::vector<const HandlerInfo*> records;
  capsules_from_threads(function, options.threads, records);
  const HandlerInfo* info = records[0];
  for (const HandlerInfo* record : records) {
    check(record != nullptr && record == info, "capsules point at different records");
  }
  if (info == nullptr) {
    std::fprintf(stderr, "FAIL: no record\n");
    return 1;
  }
  check_record(*info, module_file);

  // The entries, from many threads, without the interpreter lock.
  run_entries(*info, cases, options);
  std::printf("entries: %zu cases (%zu known) x %u rounds on %u threads\n", cases.size(),
              known_count, options.rounds, options.threads);

  // The batch module over the same cases, from a few threads at once.
  run_batches(*info, cases, std::min(options.threads, 4u));

  // And the capsules again, now that the record has long been filled.
  capsules_from_threads(function, options.threads, records);
  for (const HandlerInfo* record : records) {
    check(record == info, "a later capsule points at another record");
  }

  PyEval_RestoreThread(main_state);
  check_sub_interpreter(main_state);

  // The owner interpreter keeps working after the refusal.
  const HandlerInfo* after = record_from_new_capsule(function);
  check(after == info, "the record moved after the sub-interpreter attempt");
  if (after != nullptr) {
    std::string resolved;
    Outcome outcome = call_coerce(*after, "[\"a/b.txt\"]", &resolved);
    check(outcome.ok, "coerce failed after the sub-interpreter attempt");
  }

  Py_DECREF(function);
  Py_DECREF(module);
  if (Py_FinalizeEx() != 0) fail("Py_FinalizeEx failed");

  unsigned failures = failure_count.load();
  if (failures != 0) {
    std::fprintf(stderr, "host harness: %u check(s) failed\n", failures);
    return 1;
  }
  std::printf("host harness: all checks passed\n");
  return 0;
}
