// The Python side of the handler: the module `_rust` with its one function,
// which hands the host a capsule pointing at the registration record. Only
// the stable ABI (3.9) is used.
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "src/entries/entries.h"
#include "src/modules/module_guard.h"
#include "vespatil_extension_api/vespatil_extension_api.h"

namespace {

constexpr std::uint8_t type_name[] = {'f', 'i', 'l', 'e', '-', 'l', 'i', 's', 't'};
// A capsule keeps a pointer to its name, so the name lives as long as the library.
constexpr char capsule_name[] = "vespatil_filelist.filelist_handler";

// Filled when the module is loaded (constant initialization), before any
// capsule that points at it exists, and only read afterwards; so no once-flag
// (whose state the C++ runtime keeps in thread-local data allocated lazily).
constinit HandlerInfo HANDLER_INFO = {
    type_name,
    sizeof type_name,
    &coerce_filelist,
    &vespatil_free_coerce_result,
    &render_filelist_display,
    &vespatil_free_render_display_result,
    nullptr,
    nullptr,
    nullptr,
};

// The interpreter that first initialised the module; -1 until claimed.
std::atomic<std::int64_t> owner_interpreter{-1};
// Built once, kept for the life of the process (one strong reference).
PyObject* module_object = nullptr;

// Returns null so callers can `return fail_with_pending_error();`. A failing
// C API call normally leaves an exception set; if it did not, say so.
PyObject* fail_with_pending_error() {
  if (PyErr_Occurred() == nullptr) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  return nullptr;
}

// The package's one InternalFault, which `_batch` raises too. It derives
// from BaseException so that a broad `except Exception` in the host does not
// swallow it. Null until made. New reference in the module, kept for the
// process.
PyObject* internal_fault = nullptr;

PyObject* internal_fault_type() {
  if (internal_fault == nullptr) {
    internal_fault =
        PyErr_NewException("vespatil_filelist._rust.InternalFault", PyExc_BaseException, nullptr);
  }
  return internal_fault;
}

PyObject* raise_internal_fault(const char* message) {
  if (internal_fault_type() == nullptr) return fail_with_pending_error();
  PyErr_SetString(internal_fault, message);
  return nullptr;
}

PyObject* get_filelist_handler_capsule(PyObject* /*module*/, PyObject* /*unused*/) {
  return vespatil::filelist::guarded(
      [] {
        // A capsule that cannot be allocated comes back null with MemoryError
        // set, which goes to the caller as it is.
        PyObject* capsule = PyCapsule_New(&HANDLER_INFO, capsule_name, nullptr);
        if (capsule == nullptr) return fail_with_pending_error();
        return capsule;
      },
      raise_internal_fault);
}

PyMethodDef capsule_function_def = {
    "get_filelist_handler_capsule",
    &get_filelist_handler_capsule,
    METH_NOARGS,
    "get_filelist_handler_capsule()\n--\n\n"
    "Get the type handler capsule for registration with vespatil.",
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_rust",
    "Python module definition",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

bool is_str(PyObject* object) {
  return (PyType_GetFlags(Py_TYPE(object)) & Py_TPFLAGS_UNICODE_SUBCLASS) != 0;
}

bool is_list(PyObject* object) {
  return (PyType_GetFlags(Py_TYPE(object)) & Py_TPFLAGS_LIST_SUBCLASS) != 0;
}

// The module's `__all__`, created empty when missing. New reference, or null
// with an exception set.
PyObject* all_list_of(PyObject* module) {
  PyObject* all_name = PyUnicode_FromString("__all__");
  if (all_name == nullptr) return nullptr;
  PyObject* all = PyObject_GetAttr(module, all_name);
  if (all == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
      Py_DECREF(all_name);
      return nullptr;
    }
    PyErr_Clear();
    all = PyList_New(0);
    if (all != nullptr && PyObject_SetAttr(module, all_name, all) != 0) Py_CLEAR(all);
  } else if (!is_list(all)) {
    PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
    Py_CLEAR(all);
  }
  Py_DECREF(all_name);
  return all;
}

// Adds `function` to the module under its `__name__` and lists it in `__all__`.
bool add_function(PyObject* module, PyObject* function) {
  PyObject* name_attribute = PyUnicode_FromString("__name__");
  if (name_attribute == nullptr) return false;
  PyObject* name = PyObject_GetAttr(function, name_attribute);
  Py_DECREF(name_attribute);
  if (name == nullptr) return false;
  if (!is_str(name)) {
    PyErr_SetString(PyExc_TypeError, "__name__ must be a str");
    Py_DECREF(name);
    return false;
  }
  PyObject* all = all_list_of(module);
  if (all == nullptr) {
    Py_DECREF(name);
    return false;
  }
  bool appended = PyList_Append(all, name) == 0;
  Py_DECREF(all);
  if (!appended) {
    Py_DECREF(name);
    PyErr_Clear();
    raise_internal_fault("could not append __name__ to __all__");
    return false;
  }
  bool added = PyObject_SetAttr(module, name, function) == 0;
  Py_DECREF(name);
  return added;
}

PyObject* build_module() {
  PyObject* module = PyModule_Create2(&module_def, PYTHON_ABI_VERSION);
  if (module == nullptr) return fail_with_pending_error();
  PyObject* module_name = PyModule_GetNameObject(module);
  PyObject* function = module_name == nullptr
                           ? nullptr
                           : PyCMethod_New(&capsule_function_def, module, module_name, nullptr);
  Py_XDECREF(module_name);
  bool added = function != nullptr && add_function(module, function);
  Py_XDECREF(function);
  PyObject* fault = added ? internal_fault_type() : nullptr;
  if (fault != nullptr) {
    Py_INCREF(fault);
    // Takes the reference on success.
    added = PyModule_AddObject(module, "InternalFault", fault) == 0;
    if (!added) Py_DECREF(fault);
  } else {
    added = false;
  }
  if (!added) {
    Py_DECREF(module);
    return fail_with_pending_error();
  }
  return module;
}

PyObject* initialise_module() {
  std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter == -1) return fail_with_pending_error();

  std::int64_t expected = -1;
  if (!owner_interpreter.compare_exchange_strong(expected, interpreter,
                                                 std::memory_order_seq_cst) &&
      expected != interpreter) {
    PyErr_SetString(PyExc_ImportError,
                    "vespatil_filelist._rust does not support sub-interpreters: it was "
                    "initialised in another interpreter");
    return nullptr;
  }

  if (module_object == nullptr) {
    PyObject* module = build_module();
    if (module == nullptr) return nullptr;  // nothing recorded: a later import starts afresh
    module_object = module;
  }
  Py_INCREF(module_object);
  return module_object;
}

}  // namespace

PyMODINIT_FUNC PyInit__rust() {
  return vespatil::filelist::guarded([] { return initialise_module(); }, raise_internal_fault);
}
