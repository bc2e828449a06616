"""The ctypes helper that calls the entries through the record, and the installed C header."""

import ctypes
import datetime
import os
import re
import threading
from pathlib import Path

import pytest

import vespatil_filelist
from vespatil_filelist import handler
from vespatil_filelist.handler import FileListError, Handler

REPOSITORY_HEADER = (
    Path(__file__).resolve().parents[2] / "vespatil_extension_api" / "vespatil_extension_api.h"
)

STORED_EXAMPLE = (
    '[{"accepted":false,"alt_text":null,"attribution":null,"content":null,'
    '"description":null,"file_id":null,"index":0,"last_modified":null,'
    '"name":"report.pdf","path":null,"renderer":null,"selected":false,"size":null,'
    '"status":null,"title":null,"type":null,"url":null},'
    '{"accepted":false,"alt_text":null,"attribution":null,"content":null,'
    '"description":null,"file_id":null,"index":1,"last_modified":null,'
    '"name":"notes.txt","path":null,"renderer":null,"selected":false,"size":null,'
    '"status":"uploaded","title":null,"type":null,"url":"docs/notes.txt"}]'
)
TITLED = '[{"name":"r.pdf","title":{"en":{"value":"Report"},"de":{"value":"Bericht"}}}]'


def test_the_handler_names_its_datatype():
    assert Handler().type_name == "file-list"


@pytest.mark.parametrize(
    "value", ['[{"name":"report.pdf"},"docs/notes.txt"]', b'[{"name":"report.pdf"},"docs/notes.txt"]']
)
def test_coerce_accepts_str_and_bytes(value):
    assert handler.coerce(value) == STORED_EXAMPLE


def test_coerce_keeps_non_ascii_text():
    stored = handler.coerce('["docs/\u00e9t\u00e9 \U0001f4c4.txt"]')
    assert '"name":"\u00e9t\u00e9 \U0001f4c4.txt"' in stored


@pytest.mark.parametrize(
    "value, error",
    [
        (b"", "Invalid JSON value: EOF while parsing a value at line 1 column 0"),
        (b"true", "Could not coerce value to file-list: Bool(true)"),
        (b'"a.txt"', 'Could not coerce value to file-list: String("a.txt")'),
        (b"[{}, {}, null, 5]", "Could not coerce single file from: Null"),
        (b'[{"name":null}]', "Invalid file object: invalid type: null, expected a string"),
        (b'["a\xff"]', "Invalid UTF-8 in value: invalid utf-8 sequence of 1 bytes from index 3"),
    ],
)
def test_coerce_failures_raise_value_error_with_the_exact_text(value, error):
    with pytest.raises(ValueError) as raised:
        handler.coerce(value)
    assert type(raised.value) is FileListError
    assert str(raised.value) == error


@pytest.mark.parametrize(
    "language, display",
    [
        (None, "Report"),
        ("de", "Bericht"),
        (b"de", "Bericht"),
        ("en", "Report"),
        (b"\xff", "Report"),  # not UTF-8: no language, so en
    ],
)
def test_render_display_by_language(language, display):
    assert handler.render_display(TITLED, language) == display


EN_ONLY = '[{"name":"r.pdf","title":{"en":{"value":"Report"}}}]'
EN_AND_EMPTY_CODE = '[{"name":"r.pdf","title":{"en":{"value":"Report"},"":{"value":"Blank"}}}]'


@pytest.mark.parametrize(
    "value, language, display",
    [
        (EN_ONLY, "fr", "Report"),  # no fr entry: the only other title
        (EN_ONLY, "EN", "Report"),  # codes compare exactly; the walk finds en
        (EN_AND_EMPTY_CODE, "", "Blank"),  # the empty text is a language code of its own
        (EN_AND_EMPTY_CODE, None, "Report"),
    ],
)
def test_render_display_language_fallbacks(value, language, display):
    assert handler.render_display(value, language) == display


def test_render_display_of_null_and_of_the_stored_example():
    assert handler.render_display("null") == ""
    assert handler.render_display(STORED_EXAMPLE) == "report.pdf, notes.txt"


@pytest.mark.parametrize(
    "value, error",
    [
        (b"", "Invalid JSON: EOF while parsing a value at line 1 column 0"),
        (b"5", "Unexpected resolved type: Number(5)"),
        (b'{"name":null}', "Invalid file: invalid type: null, expected a string"),
        (b"\xff", "Invalid UTF-8 in resolved: invalid utf-8 sequence of 1 bytes from index 0"),
    ],
)
def test_render_display_failures_raise_value_error_with_the_exact_text(value, error):
    with pytest.raises(FileListError) as raised:
        handler.render_display(value, "en")
    assert str(raised.value) == error


@pytest.mark.parametrize("bad", [5, ["[]"]])
def test_other_argument_types_are_refused(bad):
    with pytest.raises(TypeError):
        handler.coerce(bad)
    with pytest.raises(TypeError):
        handler.render_display(bad)
    with pytest.raises(TypeError):
        handler.render_display("[]", language=bad)


# A capsule of no name, pointing at a byte that lives as long as the tests.
_SOME_BYTE = ctypes.c_char(b"x")
_new_capsule = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p)(
    ("PyCapsule_New", ctypes.pythonapi)
)
NAMELESS_CAPSULE = _new_capsule(ctypes.addressof(_SOME_BYTE), None, None)

WRONG_CAPSULE = "capsule must be the capsule that get_filelist_handler_capsule() returns, not "


@pytest.mark.parametrize(
    "capsule, error, message",
    [
        (5, TypeError, "int"),
        (handler.CAPSULE_NAME.decode(), TypeError, "str"),
        (ctypes.c_void_p(5), TypeError, "c_void_p"),
        (datetime.datetime_CAPI, ValueError, "a capsule named 'datetime.datetime_CAPI'"),
        (NAMELESS_CAPSULE, ValueError, "a capsule with no name"),
    ],
    ids=["int", "str", "pointer", "named otherwise", "nameless"],
)
def test_a_handler_refuses_what_is_not_its_capsule_when_made(capsule, error, message):
    with pytest.raises(error) as raised:
        Handler(capsule)
    assert str(raised.value) == WRONG_CAPSULE + message


def test_a_handler_takes_the_capsule_given_or_a_new_one():
    capsule = vespatil_filelist.get_filelist_handler_capsule()
    assert Handler(capsule).capsule is capsule
    assert Handler(capsule).coerce("[]") == Handler().coerce("[]") == "[]"


def test_every_record_is_released_once_on_success_and_on_failure():
    counted = Handler()
    released = []
    real_free_coerce = counted.free_coerce_result
    real_free_render = counted.free_render_display_result

    def free_coerce(result):
        released.append(("coerce", result.coerced, result.error))
        real_free_coerce(result)

    def free_render(result):
        released.append(("render", result.display, result.error))
        real_free_render(result)

    counted.free_coerce_result = free_coerce
    counted.free_render_display_result = free_render

    counted.coerce("[]")
    with pytest.raises(FileListError):
        counted.coerce("[null]")
    counted.render_display("null")
    with pytest.raises(FileListError):
        counted.render_display("5")

    kinds = [kind for kind, _, _ in released]
    assert kinds == ["coerce", "coerce", "render", "render"]
    # Success records carry output and no error; failures the reverse.
    assert released[0][1] is not None and released[0][2] is None
    assert released[1][1] is None and released[1][2] is not None
    assert released[2][1] == 1 and released[2][2] is None  # present, empty display
    assert released[3][1] is None and released[3][2] is not None


def test_calls_from_many_threads_at_once_agree():
    values = [
        '[{"name":"a","title":{"de":{"value":"A"}}},"x/y/z.txt",{}]',
        '{"name":"single"}',
        "[null]",
        "null",
    ]
    expected = {}
    for value in values:
        try:
            expected[value] = handler.coerce(value)
        except FileListError as error:
            expected[value] = error
    mismatches = []

    def work():
        for _ in range(300):
            for value in values:
                try:
                    got = handler.coerce(value)
                except FileListError as error:
                    got = error
                want = expected[value]
                if str(got) != str(want) or type(got) is not type(want):
                    mismatches.append((value, got))
                if isinstance(got, str):
                    handler.render_display(got, "de")

    threads = [threading.Thread(target=work) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert mismatches == []


# ---- the record layouts against the installed header ---------------------------


def test_the_installed_header_is_the_one_of_this_source():
    installed = Path(vespatil_filelist.get_include()) / "vespatil_extension_api.h"
    assert installed.is_file()
    if not REPOSITORY_HEADER.is_file():
        pytest.skip("the tests do not run from a checkout")
    assert installed.read_bytes() == REPOSITORY_HEADER.read_bytes()


@pytest.mark.skipif(ctypes.sizeof(ctypes.c_void_p) != 8, reason="the header fixes 64-bit offsets")
def test_ctypes_structures_match_the_header_layout():
    header = (Path(vespatil_filelist.get_include()) / "vespatil_extension_api.h").read_text()
    structures = {
        "HandlerInfo": handler.HandlerInfo,
        "CoerceResult": handler.CoerceResult,
        "RenderDisplayResult": handler.RenderDisplayResult,
    }
    sizes = re.findall(r"sizeof\((\w+)\) == (\d+)", header)
    offsets = re.findall(r"offsetof\((\w+), (\w+)\) == (\d+)", header)
    checked = 0
    for name, size in sizes:
        if name in structures:
            assert ctypes.sizeof(structures[name]) == int(size), name
            checked += 1
    for name, field, offset in offsets:
        if name in structures:
            assert getattr(structures[name], field).offset == int(offset), (name, field)
            checked += 1
    assert checked == 3 + 9 + 6 + 4


def test_get_include_is_a_folder_of_the_package():
    include = vespatil_filelist.get_include()
    assert os.path.isdir(include)
    # Beside the built module: in the package, or where an editable install
    # puts what the build installs.
    assert os.path.dirname(include) == os.path.dirname(os.path.abspath(vespatil_filelist._rust.__file__))
