"""The extension module `_rust`: its function, the capsule and the record behind it."""

import ctypes
import gc
import importlib
import inspect
import sys
import textwrap

import pytest

import vespatil_filelist
import vespatil_filelist._rust as rust
from vespatil_filelist.handler import HandlerInfo

CAPSULE_NAME = b"vespatil_filelist.filelist_handler"

_capsule_api = ctypes.pythonapi
get_pointer = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object, ctypes.c_char_p)(
    ("PyCapsule_GetPointer", _capsule_api)
)
get_name = ctypes.PYFUNCTYPE(ctypes.c_char_p, ctypes.py_object)(("PyCapsule_GetName", _capsule_api))
is_valid = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_char_p)(
    ("PyCapsule_IsValid", _capsule_api)
)
get_destructor = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object)(
    ("PyCapsule_GetDestructor", _capsule_api)
)
get_context = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object)(
    ("PyCapsule_GetContext", _capsule_api)
)


def record_words(address):
    return list((ctypes.c_void_p * 9).from_address(address))


def test_each_call_makes_a_new_capsule_for_the_same_record():
    first = rust.get_filelist_handler_capsule()
    second = rust.get_filelist_handler_capsule()
    assert first is not second
    assert type(first).__name__ == "PyCapsule"
    assert get_name(first) == get_name(second) == CAPSULE_NAME
    assert get_pointer(first, CAPSULE_NAME) == get_pointer(second, CAPSULE_NAME)
    assert get_destructor(first) is None
    assert get_context(first) is None
    # The name must match exactly, not by prefix.
    assert is_valid(first, CAPSULE_NAME[:-1]) == 0
    with pytest.raises(ValueError):
        get_pointer(first, b"vespatil_filelist.other")


def test_a_capsule_stays_valid_after_earlier_ones_are_released():
    earlier = [rust.get_filelist_handler_capsule() for _ in range(10)]
    address = get_pointer(earlier[0], CAPSULE_NAME)
    del earlier
    gc.collect()
    later = rust.get_filelist_handler_capsule()
    assert get_pointer(later, CAPSULE_NAME) == address
    # Releasing capsules leaves the record untouched.
    record = HandlerInfo.from_address(address)
    assert ctypes.string_at(record.type_name, record.type_name_len) == b"file-list"
    assert record.coerce


def test_the_record_is_filled_and_names_the_exported_free_functions():
    address = get_pointer(rust.get_filelist_handler_capsule(), CAPSULE_NAME)
    words = record_words(address)
    assert words[1] == 9
    assert ctypes.string_at(words[0], words[1]) == b"file-list"
    assert all(words[slot] for slot in (2, 3, 4, 5)), "slots 3 to 6 are set"
    assert words[6:9] == [None, None, None], "slots 7 to 9 are null"

    library = ctypes.CDLL(rust.__file__)

    def exported(name):
        return ctypes.cast(getattr(library, name), ctypes.c_void_p).value

    assert words[3] == exported("vespatil_free_coerce_result")
    assert words[5] == exported("vespatil_free_render_display_result")


@pytest.mark.parametrize(
    "call",
    [
        lambda f: f(None),
        lambda f: f(1, 2),
        lambda f: f(x=1),
    ],
    ids=["one argument", "two arguments", "keyword"],
)
def test_any_argument_raises_type_error(call):
    with pytest.raises(TypeError):
        call(rust.get_filelist_handler_capsule)


def test_module_and_function_attributes():
    function = rust.get_filelist_handler_capsule
    assert rust.__name__ == "vespatil_filelist._rust"
    assert rust.__doc__ == "Python module definition"
    assert rust.__all__ == ["get_filelist_handler_capsule"]
    assert type(rust.__all__) is list
    assert type(function).__name__ == "builtin_function_or_method"
    assert function.__name__ == "get_filelist_handler_capsule"
    assert function.__text_signature__ == "()"
    assert function.__doc__ == "Get the type handler capsule for registration with vespatil."
    assert str(inspect.signature(function)) == "()"
    assert function.__self__ is rust
    assert function.__module__ == "vespatil_filelist._rust"
    assert vespatil_filelist.get_filelist_handler_capsule is function


def test_the_package_namespace_holds_its_exports_and_submodules_only():
    public = {
        name
        for name, value in vars(vespatil_filelist).items()
        if not name.startswith("_") and not inspect.ismodule(value)
    }
    assert public == set(vespatil_filelist.__all__) - {"__version__", "batch", "handler"}
    assert all(hasattr(vespatil_filelist, name) for name in vespatil_filelist.__all__)
    assert inspect.ismodule(vespatil_filelist.batch) and inspect.ismodule(vespatil_filelist.handler)
    assert "os" not in vars(vespatil_filelist)
    assert isinstance(vespatil_filelist.__version__, str)


def test_import_after_removal_from_sys_modules_gives_the_same_module():
    module = sys.modules.pop("vespatil_filelist._rust")
    try:
        again = importlib.import_module("vespatil_filelist._rust")
        assert again is module
        assert again.__all__ == ["get_filelist_handler_capsule"]
    finally:
        sys.modules["vespatil_filelist._rust"] = module


# ---- sub-interpreters ---------------------------------------------------------

SUB_INTERPRETER_SCRIPT = """
try:
    import vespatil_filelist._rust
    outcome = "imported"
except ImportError as error:
    outcome = "ImportError: " + str(error)
except BaseException as error:
    outcome = type(error).__name__ + ": " + str(error)
with open({path!r}, "w") as stream:
    stream.write(outcome)
"""


def run_with_testcapi(script):
    # Py_NewInterpreter with the settings of older releases: the module's own
    # check is what refuses the import.
    testcapi = pytest.importorskip(
        "_testcapi", reason="this build of CPython has no _testcapi (the host harness covers it)"
    )
    assert testcapi.run_in_subinterp(script) == 0


def run_with_interpreters_module(script):
    if sys.version_info >= (3, 13):
        interpreters = pytest.importorskip(
            "_interpreters", reason="this build of CPython has no _interpreters"
        )
        # "legacy" lets single-phase modules load, so the module's own check runs.
        interpreter = interpreters.create("legacy")
    else:
        interpreters = pytest.importorskip(
            "_xxsubinterpreters", reason="this build of CPython has no _xxsubinterpreters"
        )
        if sys.version_info >= (3, 12):
            interpreter = interpreters.create(isolated=False)
        else:
            interpreter = interpreters.create()
    try:
        assert interpreters.run_string(interpreter, script) is None
    finally:
        interpreters.destroy(interpreter)


@pytest.mark.parametrize(
    "run", [run_with_testcapi, run_with_interpreters_module], ids=["_testcapi", "interpreters"]
)
def test_a_sub_interpreter_is_refused_and_the_main_one_keeps_working(run, tmp_path):
    assert rust.get_filelist_handler_capsule() is not None  # imported and used first
    outcome_file = tmp_path / "outcome.txt"
    run(textwrap.dedent(SUB_INTERPRETER_SCRIPT.format(path=str(outcome_file))))
    outcome = outcome_file.read_text()
    assert outcome.startswith("ImportError: "), outcome
    assert "sub-interpreters" in outcome

    from vespatil_filelist.handler import Handler

    handler = Handler(rust.get_filelist_handler_capsule())
    assert handler.coerce("[]") == "[]"
    assert sys.modules["vespatil_filelist._rust"] is rust


def test_the_capsule_function_raises_memory_error_when_memory_runs_out():
    testcapi = pytest.importorskip("_testcapi")
    if not hasattr(testcapi, "set_nomemory"):
        pytest.skip("this interpreter cannot refuse allocations on request")
    from vespatil_filelist._rust import get_filelist_handler_capsule

    testcapi.set_nomemory(0, 0)
    try:
        try:
            get_filelist_handler_capsule()
            outcome = "a capsule"
        except MemoryError:
            outcome = "MemoryError"
    finally:
        testcapi.remove_mem_hooks()
    assert outcome == "MemoryError"
    # And the next call works.
    assert get_filelist_handler_capsule() is not None
