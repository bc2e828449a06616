"""Batch coerce and render: the same results as the entries one by one, in
input order, with the position of the first bad element, on any number of
threads; bad arguments; Ctrl-C during a batch."""

import subprocess
import sys
import textwrap

import pytest

from vespatil_filelist import _batch, batch, handler
from vespatil_filelist.batch import Failure, coerce_many, render_many
from vespatil_filelist.handler import FileListError

# Generous: only a hung batch reaches it.
DEADLINE = 60.0

# Each value with the position of the first bad element that a failure
# carries (None for a success, or a failure that is not an array's element).
COERCE_CASES = [
    (b'[{"name":"report.pdf"},"docs/notes.txt"]', None),
    (b"[]", None),
    (b"null", None),
    (b' {"name":"x","index":7} ', None),
    (b"[1]", 0),
    (b'[{"name":"ok"}, "x,]\\"y", {"name":null}, 5]', 2),
    (b'[{"name":"a"},[1]]', 1),
    (b'["a", "b", {"size":"big"}]', 2),
    (b'{"name":"x", "size":"big"}', None),  # a lone object: not an element of an array
    (b"[1, }", None),  # a JSON error wins over a bad element before it
    (b"[} ", None),
    (b"5", None),
    (b'"docs/notes.txt"', None),
    (b"", None),
    (b'["\xe2\x82', None),
    (b'["\xe2\x80\xa8 is no line break"]', None),
]

RENDER_CASES = [
    b'[{"name":"a"},{"name":"b","title":{"de":{"value":"zwei"},"en":{"value":"two"}}}]',
    b'{"name":"r.pdf","title":{"de":{"value":"Bericht"}}}',
    b"[1, {}, null]",
    b"[]",
    b"null",
    b"5",
    b"[} ",
    b'{"name":5}',
    b'"\xff"',
]


def one_by_one(function, values, *args):
    """What the entries give one value at a time, as batch results."""
    results = []
    for index, value in enumerate(values):
        try:
            results.append(function(value, *args))
        except FileListError as error:
            results.append((index, str(error)))
    return results


def without_elements(results):
    return [(r.index, r.error) if isinstance(r, Failure) else r for r in results]


@pytest.mark.parametrize("jobs", [1, 2, 4])
def test_coerce_many_gives_what_coerce_gives_with_element_positions(jobs):
    values = [value for value, _ in COERCE_CASES]
    results = coerce_many(values, jobs=jobs)
    assert without_elements(results) == one_by_one(handler.coerce, values)
    elements = [r.element if isinstance(r, Failure) else None for r in results]
    assert elements == [element for _, element in COERCE_CASES]
    assert sum(isinstance(r, Failure) for r in results) == 11


@pytest.mark.parametrize("jobs", [1, 2, 4])
@pytest.mark.parametrize("language", [None, "de", b"en", b"\xff", ""])
def test_render_many_gives_what_render_display_gives(jobs, language):
    results = render_many(RENDER_CASES, language=language, jobs=jobs)
    assert without_elements(results) == one_by_one(handler.render_display, RENDER_CASES, language)
    assert all(r.element is None for r in results if isinstance(r, Failure))
    assert any(isinstance(r, Failure) for r in results)


def test_str_and_bytes_values_give_the_same_results():
    values = [value for value, _ in COERCE_CASES if value.isascii()]
    assert coerce_many([value.decode() for value in values]) == coerce_many(values)
    mixed = ['["é/ü.txt"]', '["é/ü.txt"]'.encode("utf-8")]
    first, second = coerce_many(mixed)
    assert first == second and '"name":"ü.txt"' in first


def test_a_large_batch_keeps_input_order_across_chunks_and_threads():
    count = batch.CHUNK_VALUES * 2 + 17
    # Each value's stored form carries its own number, so any reordering shows.
    values = (
        '[{"name":"f%d"}]' % n if n % 7 else "[%d]" % n for n in range(count)
    )  # a generator: the batch takes any iterable
    results = coerce_many(values, jobs=2)
    assert len(results) == count
    for n, result in enumerate(results):
        if n % 7:
            assert '"name":"f%d"' % n in result
        else:
            assert result == Failure(n, 0, "Could not coerce single file from: Number(%d)" % n)


def test_an_empty_batch_gives_an_empty_list():
    assert coerce_many([]) == [] and render_many(iter(())) == []
    assert _batch.coerce([], 3) == []


def test_results_of_the_native_module_are_plain_str_and_tuples():
    assert _batch.coerce([b"[]", b"[1]", b"{}"], 2) == [
        "[]",
        (1, 0, "Could not coerce single file from: Number(1)"),
        '[{"accepted":false,"alt_text":null,"attribution":null,"content":null,'
        '"description":null,"file_id":null,"index":0,"last_modified":null,"name":"",'
        '"path":null,"renderer":null,"selected":false,"size":null,"status":null,'
        '"title":null,"type":null,"url":null}]',
    ]
    assert _batch.render((b"5",), None, 1) == [(0, None, "Unexpected resolved type: Number(5)")]


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: coerce_many(b"[]"), TypeError),
        (lambda: coerce_many("[]"), TypeError),
        (lambda: coerce_many([b"[]", 5]), TypeError),
        (lambda: coerce_many([bytearray(b"[]")]), TypeError),
        (lambda: coerce_many(5), TypeError),
        (lambda: coerce_many([], jobs="2"), TypeError),
        (lambda: coerce_many([], jobs=0), ValueError),
        (lambda: render_many([b"[]"], language=5), TypeError),
        (lambda: render_many([None]), TypeError),
        (lambda: _batch.coerce(b"[]", 1), TypeError),
        (lambda: _batch.coerce([b"[]", "[]"], 1), TypeError),
        (lambda: _batch.coerce([b"[]"], 0), ValueError),
        (lambda: _batch.coerce([b"[]"], "1"), TypeError),
        (lambda: _batch.render([b"[]"], "de", 1), TypeError),
        (lambda: _batch.render([b"[]"], None), TypeError),
    ],
)
def test_bad_arguments_raise(call, error):
    with pytest.raises(error):
        call()


def test_default_jobs_are_the_cores_this_process_may_use():
    assert batch.default_jobs() == len(__import__("os").sched_getaffinity(0))


INTERRUPTED_BATCH = textwrap.dedent(
    """
    import os, signal, threading
    from vespatil_filelist import _batch, batch

    # Each value fails only at its last element, so the batch keeps no large
    # output; far more of them than could be done before the deadline.
    value = ("[" + '{"name":"a"},' * 20000 + "1]").encode()
    values = [value] * 1000000
    threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
        _batch.coerce(values, 2)
    except KeyboardInterrupt:
        print("interrupted")
    threading.Timer(0.5, signal.raise_signal, (signal.SIGINT,)).start()
    try:
        batch.coerce_many(iter(values), jobs=1)
    except KeyboardInterrupt:
        print("interrupted")
    print(batch.coerce_many([b"[1]"]))
    """
)


def test_ctrl_c_stops_a_long_batch_and_the_process_goes_on():
    done = subprocess.run(
        [sys.executable, "-c", INTERRUPTED_BATCH],
        capture_output=True,
        timeout=DEADLINE,
        check=False,
    )
    assert done.stderr == b""
    assert done.stdout.decode().splitlines() == [
        "interrupted",
        "interrupted",
        "[Failure(index=0, element=0, error='Could not coerce single file from: Number(1)')]",
    ]
