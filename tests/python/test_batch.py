"""Batch coerce and render: the same results as the entries one by one, in
input order, with the position of the first bad element, on any number of
threads; one rule for arguments; the failure records; Ctrl-C and refused
memory during a batch. JSON Lines buffers: how they split into lines, the
joined output, its failures and the one way it is cut, raw display texts,
reading in pieces and streams fed as they are read."""

import json
import os
import pickle
import textwrap

import pytest

import vespatil_filelist
from vespatil_filelist import _batch, batch, handler
from vespatil_filelist.batch import (
    Coercion,
    LineFailure,
    LinesResult,
    LineStream,
    Rendering,
    ValueFailure,
    coerce_lines,
    coerce_many,
    render_lines,
    render_many,
)
from vespatil_filelist.handler import FileListError

from children import run_python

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
    return [(r.index, r.error) if isinstance(r, ValueFailure) else r for r in results]


@pytest.mark.parametrize("jobs", [1, 2, 4])
def test_coerce_many_gives_what_coerce_gives_with_element_positions(jobs):
    values = [value for value, _ in COERCE_CASES]
    results = coerce_many(values, jobs=jobs)
    assert without_elements(results) == one_by_one(handler.coerce, values)
    elements = [r.element if isinstance(r, ValueFailure) else None for r in results]
    assert elements == [element for _, element in COERCE_CASES]
    assert sum(isinstance(r, ValueFailure) for r in results) == 11


@pytest.mark.parametrize("jobs", [1, 2, 4])
@pytest.mark.parametrize("language", [None, "de", b"en", b"\xff", "", bytearray(b"de")])
def test_render_many_gives_what_render_display_gives(jobs, language):
    results = render_many(RENDER_CASES, language=language, jobs=jobs)
    assert without_elements(results) == one_by_one(handler.render_display, RENDER_CASES, language)
    assert all(r.element is None for r in results if isinstance(r, ValueFailure))
    assert any(isinstance(r, ValueFailure) for r in results)


def test_every_kind_of_value_gives_the_same_results():
    values = [value for value, _ in COERCE_CASES if value.isascii()]
    expected = coerce_many(values)
    for kind in (bytearray, memoryview, lambda value: value.decode()):
        assert coerce_many([kind(value) for value in values]) == expected
    mixed = ['["é/ü.txt"]', '["é/ü.txt"]'.encode("utf-8"), bytearray('["é/ü.txt"]'.encode())]
    first, second, third = coerce_many(mixed)
    assert first == second == third and '"name":"ü.txt"' in first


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
            assert result == ValueFailure(n, 0, "Could not coerce single file from: Number(%d)" % n)


@pytest.mark.parametrize("jobs", [1, 3])
@pytest.mark.parametrize(
    "many, arguments",
    [(coerce_many, {}), (render_many, {"language": "de"})],
    ids=["coerce", "render"],
)
def test_bytes_output_is_the_utf8_of_the_str_output(many, arguments, jobs):
    values = [value for value, _ in COERCE_CASES] + RENDER_CASES + [
        '[{"name":"é/ü.txt","title":{"de":{"value":"Grüße ✓"}}}]'
    ]
    as_str = many(values, jobs=jobs, **arguments)
    as_bytes = many(values, jobs=jobs, output=bytes, **arguments)
    assert as_str == many(values, jobs=jobs, output=str, **arguments)
    assert [r.encode("utf-8") if isinstance(r, str) else r for r in as_str] == as_bytes
    assert all(type(r) in (bytes, ValueFailure) for r in as_bytes)
    assert any(not r.isascii() for r in as_bytes if isinstance(r, bytes))


@pytest.mark.parametrize("output", ["bytes", bytearray, None, memoryview])
def test_output_is_str_or_bytes_and_nothing_else(output):
    with pytest.raises(TypeError, match="output must be str or bytes"):
        coerce_many([b"[]"], output=output)


def numbered(count, failing_every=7, padding=0):
    """Values whose stored form carries their number, every so often one
    that fails at element 0, in every kind a value may be, each with
    `padding` spaces at its end."""
    kinds = [bytes, str, bytearray, memoryview]
    for n in range(count):
        text = ('[{"name":"f%d"}]' % n if n % failing_every else "[%d]" % n) + " " * padding
        kind = kinds[n % len(kinds)]
        yield kind(text) if kind is str else kind(text.encode())


def check_numbered(results, count, failing_every=7):
    assert len(results) == count
    for n, result in enumerate(results):
        if n % failing_every:
            assert '"name":"f%d"' % n in result, n
        else:
            assert result == ValueFailure(n, 0, "Could not coerce single file from: Number(%d)" % n)
            assert type(result) is ValueFailure


# Chunks end at a number of values or of bytes, per two threads: many chunks
# of each kind, on one thread and on several.
@pytest.mark.parametrize("jobs", [1, 2, 5])
@pytest.mark.parametrize("padding", [0, 9000], ids=["short values", "long values"])
def test_input_order_holds_across_many_chunks_and_threads(jobs, padding):
    count = batch.CHUNK_VALUES * 5 + 3 if not padding else 2000
    values = list(numbered(count, padding=padding))
    check_numbered(coerce_many(values, jobs=jobs), count)
    check_numbered(coerce_many(iter(values), jobs=jobs), count)


class Counted(bytes):
    """A value that counts how many of its kind are alive."""

    alive = 0
    most = 0

    def __new__(cls, data):
        Counted.alive += 1
        Counted.most = max(Counted.most, Counted.alive)
        return super().__new__(cls, data)

    def __del__(self):
        Counted.alive -= 1


def test_a_generator_is_taken_a_few_chunks_at_a_time():
    count = batch.CHUNK_VALUES * 12
    Counted.alive = Counted.most = 0
    drawn = []

    def values():
        for n in range(count):
            drawn.append(n)
            yield Counted(b'["f%d"]' % n)

    results = coerce_many(values(), jobs=2)
    assert len(drawn) == len(results) == count and Counted.alive == 0
    assert '"name":"f%d"' % (count - 1) in results[-1]
    # Two chunks of inputs at most (the one running and the next), and the
    # value being converted.
    assert batch.CHUNK_VALUES < Counted.most <= 2 * batch.CHUNK_VALUES + 1


def threads_of_this_process():
    return len(os.listdir("/proc/self/task"))


class Broken(Exception):
    pass


def broken_after(count):
    yield from numbered(count)
    raise Broken("the iterable failed")


@pytest.mark.parametrize(
    "values, error, match",
    [
        (lambda n: broken_after(n), Broken, "the iterable failed"),
        (lambda n: iter(list(numbered(n)) + [5]), TypeError,
         r"values\[{}\] must be bytes, bytearray, memoryview or str, not int"),
        (lambda n: list(numbered(n)) + [None], TypeError,
         r"values\[{}\] must be bytes, bytearray, memoryview or str, not NoneType"),
        (lambda n: list(numbered(n)) + ["\udc80"], UnicodeEncodeError, "surrogates not allowed"),
    ],
    ids=["iterable raises", "int from an iterator", "None in a list", "lone surrogate"],
)
@pytest.mark.parametrize("jobs", [1, 3])
def test_a_failure_while_values_are_taken_ends_the_call_with_no_thread_left(
    values, error, match, jobs
):
    # Well past the first chunk, so that the workers run while it happens.
    count = batch.CHUNK_VALUES * 4 + 11
    before = threads_of_this_process()
    with pytest.raises(error, match=match.format(count)):
        coerce_many(values(count), jobs=jobs)
    assert threads_of_this_process() == before
    check_numbered(coerce_many(numbered(50), jobs=jobs), 50)


def test_failures_are_made_in_the_callers_form():
    # The native module makes a ValueFailure through the class it is given,
    # and plain tuples without one.
    values = [b"[]", b"[1]", b"5"]
    assert _batch.coerce(values, 2, None, ValueFailure) == [
        "[]",
        ValueFailure(1, 0, "Could not coerce single file from: Number(1)"),
        ValueFailure(2, None, "Could not coerce value to file-list: Number(5)"),
    ]
    assert _batch.coerce(values, 1, None, None, True)[1:] == [
        (1, 0, "Could not coerce single file from: Number(1)"),
        (2, None, "Could not coerce value to file-list: Number(5)"),
    ]
    assert _batch.coerce(values, 1, None, None, True)[0] == b"[]"


def test_lines_over_many_rounds_give_what_each_line_gives(monkeypatch):
    buffer = mixed_buffer(30011)
    values = buffer.split(b"\n")
    expected = coerce_many(values, jobs=1)
    for jobs in (1, 3):
        result = coerce_lines(buffer, jobs=jobs, first_line=5)
        assert_consistent(result, len(buffer))
        assert result.line_outputs() == [as_lines_output(r) for r in expected]
        assert [(f.line, f.element, f.error) for f in result.failures] == [
            (r.index + 5, r.element, r.error)
            for r, value in zip(expected, values)
            if isinstance(r, ValueFailure) and value.strip(b" \r")
        ]


def test_an_empty_batch_gives_an_empty_list():
    assert coerce_many([]) == [] and render_many(iter(())) == []
    assert _batch.coerce([], 3) == []


def test_the_workers_cpu_time_is_counted_as_each_worker_ends():
    # A batch of real work on two threads adds their CPU time, and a later
    # call adds to it.
    values = [b'[{"name":"x","title":{"en":"t"}}]'] * 20000
    before = _batch.worker_cpu_seconds()
    coerce_many(values, jobs=2)
    middle = _batch.worker_cpu_seconds()
    coerce_many(values, jobs=1)
    assert before < middle < _batch.worker_cpu_seconds()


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
        (lambda: coerce_many(bytearray(b"[]")), TypeError),
        (lambda: coerce_many([b"[]", 5]), TypeError),
        (lambda: coerce_many(5), TypeError),
        (lambda: coerce_many(["\udc80"]), UnicodeEncodeError),
        (lambda: coerce_many([], jobs="2"), TypeError),
        (lambda: coerce_many([], jobs=True), TypeError),
        (lambda: coerce_many([], jobs=2.0), TypeError),
        (lambda: coerce_many([], jobs=0), ValueError),
        (lambda: render_many([b"[]"], language=5), TypeError),
        (lambda: render_many([None]), TypeError),
        (lambda: Rendering(raw="no"), TypeError),
        (lambda: Rendering(raw=1), TypeError),
        (lambda: coerce_lines(5), TypeError),
        (lambda: coerce_lines([b"[]"]), TypeError),
        (lambda: coerce_lines(b"[]", max_lines=0), ValueError),
        (lambda: coerce_lines(b"[]", max_lines=1.0), TypeError),
        (lambda: coerce_lines(b"[]", max_lines=True), TypeError),
        (lambda: coerce_lines(b"[]", start=3), ValueError),
        (lambda: coerce_lines(b"[]", start=-1), ValueError),
        (lambda: coerce_lines(b"[]", start=None), TypeError),
        (lambda: coerce_lines(b"[]", final="no"), TypeError),
        (lambda: coerce_lines(b"[]", final=0), TypeError),
        (lambda: coerce_lines(b"[]", first_line=0), ValueError),
        (lambda: coerce_lines(b"[]", path=b"a.jsonl"), TypeError),
        (lambda: coerce_lines(b"[]", jobs=0), ValueError),
        (lambda: render_lines(b"[]", language=5), TypeError),
        (lambda: render_lines(b"[]", raw=None), TypeError),
        # The native module takes bytes only; the layer above converts.
        (lambda: _batch.coerce(b"[]", 1), TypeError),
        (lambda: _batch.coerce([b"[]", "[]"], 1), TypeError),
        (lambda: _batch.coerce([b"[]"], "1"), TypeError),
        (lambda: _batch.render([b"[]"], "de", 1), TypeError),
        (lambda: _batch.render([b"[]"], None), TypeError),
        (lambda: _batch.coerce_lines(bytearray(b"[]"), 1, 0, 1, True), TypeError),
        (lambda: _batch.render_lines(b"[]", "de", False, 1, 0, 1, True), TypeError),
        (lambda: _batch.render_lines(b"[]", b"de", 1, 0, 1, True), TypeError),
    ],
)
def test_bad_arguments_raise(call, error):
    with pytest.raises(error):
        call()


class Claimed:
    """A sequence that claims ``length`` items, each the same value."""

    def __init__(self, length):
        self.length = length

    def __len__(self):
        return self.length

    def __getitem__(self, index):
        return b"[]"


# Lengths past what any vector may hold (a length error in the library) and
# past what memory gives (a refused allocation): both the caller's size.
@pytest.mark.parametrize("length", [2**62, 2**59, 2**48], ids=["past any vector", "2**59", "2**48"])
@pytest.mark.parametrize(
    "call",
    [lambda values: _batch.coerce(values, 1), lambda values: _batch.render(values, None, 2)],
    ids=["coerce", "render"],
)
def test_a_sequence_longer_than_memory_can_hold_is_a_memory_error(call, length):
    with pytest.raises(MemoryError):
        call(Claimed(length))
    assert call(Claimed(2)) == call([b"[]", b"[]"])


def test_jobs_are_capped_at_the_cores_this_process_may_use():
    cores = len(os.sched_getaffinity(0))
    assert batch.default_jobs() == cores
    assert Coercion().jobs == Coercion(None).jobs == cores
    assert Coercion(1).jobs == 1
    assert Rendering(jobs=cores + 1).jobs == cores
    assert Coercion(10**30).jobs == cores  # no overflow on the way to the native module
    assert coerce_many(["[]"], jobs=10**30) == ["[]"]
    assert coerce_lines(b"[]\n", jobs=4096).output == b"[]\n"
    # The native module takes any count: the sizes it makes from it stay whole.
    assert _batch.coerce_lines(b"[]\n[1]\n", 2**62, 0, 5, True)[:3] == (b"[]\n\n", 2, 7)
    assert _batch.coerce([b"[]"] * 3, 2**62) == ["[]"] * 3


# ---- the failure records -------------------------------------------------------------


@pytest.mark.parametrize(
    "failure, fields",
    [
        (ValueFailure(3, None, "e"), {"index": 3, "element": None, "error": "e"}),
        (LineFailure(7, 2, "e", "a.jsonl"), {"line": 7, "element": 2, "error": "e", "path": "a.jsonl"}),
    ],
)
def test_failures_are_small_immutable_records(failure, fields):
    assert {name: getattr(failure, name) for name in fields} == fields
    # Fields and nothing more: no per-object dictionary, no tuple methods.
    assert not hasattr(failure, "__dict__") and not isinstance(failure, tuple)
    with pytest.raises(AttributeError):
        failure.error = "other"
    with pytest.raises(AttributeError):
        del failure.error
    with pytest.raises(AttributeError):
        failure.extra = 1
    copy = type(failure)(*fields.values())
    assert copy == failure and hash(copy) == hash(failure) and copy is not failure
    assert type(failure)(*list(fields.values())[:-1], "other") != failure
    assert pickle.loads(pickle.dumps(failure)) == failure
    assert repr(failure) == "{}({})".format(
        type(failure).__name__, ", ".join("{}={!r}".format(k, v) for k, v in fields.items())
    )
    assert ValueFailure(1, None, "e") != LineFailure(1, None, "e", None)


@pytest.mark.parametrize(
    "failure, report",
    [
        (LineFailure(1, None, "Invalid JSON value: x", None), "line 1: Invalid JSON value: x"),
        (LineFailure(12, 0, "E", None), "line 12, element 0: E"),
        (LineFailure(3, 4, "E", "in/a b.jsonl"), "in/a b.jsonl: line 3, element 4: E"),
        (LineFailure(3, None, "E", ""), ": line 3: E"),
    ],
)
def test_the_report_of_a_line(failure, report):
    assert failure.report() == report


def test_operations_travel_to_other_processes_as_they_are():
    for operation in (Coercion(1), Rendering(b"de", raw=True, jobs=1), Rendering()):
        copy = pickle.loads(pickle.dumps(operation))
        assert type(copy) is type(operation) and repr(copy) == repr(operation)
    assert Rendering("de").language == b"de" and Rendering(memoryview(b"de")).language == b"de"


def test_batch_and_handler_are_attributes_of_the_package_imported_on_first_use():
    done = run_python(textwrap.dedent(
        """
        import sys
        import vespatil_filelist
        print(sorted(name for name in sys.modules if name.startswith("vespatil_filelist.")))
        print(vespatil_filelist.batch.coerce_many(["[]"]), vespatil_filelist.handler.coerce("[]"))
        print(vespatil_filelist.__version__ != "0+unknown")
        try:
            vespatil_filelist.missing
        except AttributeError as error:
            print(error)
        """
    ))
    assert done.stderr == b""
    assert done.stdout.decode().splitlines() == [
        "['vespatil_filelist._rust']",
        "['[]'] []",
        "True",
        "module 'vespatil_filelist' has no attribute 'missing'",
    ]
    assert vespatil_filelist.batch is batch and vespatil_filelist.handler is handler


# ---- Ctrl-C and refused memory -------------------------------------------------------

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
    # Chunks of a few values each, every one shorter than the interval at
    # which a waiting caller looks for a signal: it is seen between them.
    threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
        batch.coerce_many(values, jobs=3, output=bytes)
    except KeyboardInterrupt:
        print("interrupted")
    print(batch.coerce_many([b"[1]"]))
    """
)


def test_ctrl_c_stops_a_long_batch_and_the_process_goes_on():
    done = run_python(INTERRUPTED_BATCH)
    assert done.stderr == b""
    assert done.stdout.decode().splitlines() == [
        "interrupted",
        "interrupted",
        "interrupted",
        "[ValueFailure(index=0, element=0, error='Could not coerce single file from: Number(1)')]",
    ]


# Under an address-space cap a little above what the process holds, a value
# whose output cannot fit fails with the entry's out-of-memory text and the
# values around it, on the same worker, still come out whole.
REFUSED_MEMORY_BATCH = textwrap.dedent(
    """
    import resource
    from vespatil_filelist import batch

    def held():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    # A million empty objects: 3 MB in, over 300 MB of stored form out.
    huge = b"[" + b",".join([b"{}"] * 1_000_000) + b"]"
    values = [b'["a/b"]', huge, b'["c/d"]']
    lines = b"\\n".join(values) + b"\\n"
    cap = held() + 160 * 1024 * 1024
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    for result in batch.coerce_many(values, jobs=1):
        print(result)
    done = batch.coerce_lines(lines, jobs=1)
    print(done.output.count(b"\\n"), len(done.output) < 1000, done.failures)
    """
)


def test_a_value_whose_output_cannot_fit_fails_alone_with_the_out_of_memory_text():
    done = run_python(REFUSED_MEMORY_BATCH)
    assert done.stderr == b""
    lines = done.stdout.decode().splitlines()
    assert lines[0] == coerce_many([b'["a/b"]'])[0]
    assert lines[2] == coerce_many([b'["c/d"]'])[0]
    assert lines[1].startswith(
        "ValueFailure(index=1, element=None, error='Out of memory: memory allocation of "
    )
    assert lines[1].endswith(" bytes failed')")
    assert lines[3].startswith("3 True (LineFailure(line=2, element=None, error='Out of memory: ")
    assert lines[3].endswith(" bytes failed', path=None),)")


# ---- JSON Lines buffers ------------------------------------------------------------

NUMBER_5 = "Could not coerce single file from: Number(5)"
SIZE_X = 'Invalid file object: invalid type: string "x", expected i64'

# A buffer, whether it is final, and what coerce_lines gives: the output, the
# count of lines read and the failures as (line, element, error); `end` is
# where reading stopped (None: the whole buffer).
LINES_CASES = {
    "empty": (b"", True, b"", 0, [], None),
    "no final line feed": (b"[]\n[1", True, b"[]\n\n", 2, [
        (2, None, "Invalid JSON value: EOF while parsing a list at line 1 column 2"),
    ], None),
    "final line feed ends the last line": (b"[]\nnull\n", True, b"[]\nnull\n", 2, [], None),
    "blank lines": (b"\n \t\r\n\r\n[]\n \n", True, b"\n\n\n[]\n\n", 5, [], None),
    "only blank lines": (b"\n\n", True, b"\n\n", 2, [], None),
    "CRLF": (b"[]\r\nnull\r\n", True, b"[]\nnull\n", 2, [], None),
    "a carriage return alone ends no line": (b"[]\r[]\n", True, b"\n", 1, [
        (1, None, "Invalid JSON value: trailing characters at line 1 column 4"),
    ], None),
    "no other byte ends a line": (b"[]\x0b\x0c\x00\xc2\x85\xe2\x80\xa8\n", True, b"\n", 1, [
        (1, None, "Invalid JSON value: trailing characters at line 1 column 3"),
    ], None),
    "failures with element positions": (
        b'[]\n[{"name":"a"},5]\n\n{"size":"x"}\n["a/b", 5, {"name":null}]', True,
        b"[]\n\n\n\n\n", 5, [(2, 1, NUMBER_5), (4, None, SIZE_X), (5, 1, NUMBER_5)], None,
    ),
    "not UTF-8": (b'["\xff"]\n[]', True, b"\n[]\n", 2, [
        (1, None, "Invalid UTF-8 in value: invalid utf-8 sequence of 1 bytes from index 2"),
    ], None),
    "not final: the unfinished line is left": (b"[]\n\n[1", False, b"[]\n\n", 2, [], 4),
    "not final: nothing complete": (b'[{"name":"a"}', False, b"", 0, [], 0),
    "not final: a final line feed completes all": (b"[]\n[5]\n", False, b"[]\n\n", 2, [
        (2, 0, NUMBER_5),
    ], None),
}


def assert_consistent(result, buffer_size=None):
    """Each failure's end is just past its own empty output line, the output
    has one line per line read, and the pieces put it back together."""
    assert isinstance(result, LinesResult) and isinstance(result.output, bytes)
    assert result.output.count(b"\n") == result.lines == len(result.line_outputs())
    assert result.output == b"" or result.output.endswith(b"\n")
    assert len(result.failures) == len(result.failure_ends)
    pieces = list(result.pieces())
    assert b"".join(piece for piece, _ in pieces) == result.output
    assert [failure for _, failure in pieces] == list(result.failures) + [None]
    for piece, failure in pieces[:-1]:
        assert isinstance(failure, LineFailure)
        assert bytes(piece) == b"\n" or bytes(piece).endswith(b"\n\n")
    lines = [failure.line for failure in result.failures]
    assert lines == sorted(set(lines))
    if buffer_size is not None:
        assert 0 <= result.end <= buffer_size


@pytest.mark.parametrize("jobs", [1, 2])
@pytest.mark.parametrize("case", sorted(LINES_CASES))
def test_coerce_lines_reads_lines_as_the_table_says(case, jobs):
    buffer, final, output, count, failures, end = LINES_CASES[case]
    result = coerce_lines(buffer, jobs=jobs, final=final)
    assert_consistent(result, len(buffer))
    assert (result.output, result.lines) == (output, count)
    assert [(f.line, f.element, f.error) for f in result.failures] == failures
    assert all(f.path is None for f in result.failures)
    assert result.end == (len(buffer) if end is None else end)


def test_failures_are_numbered_from_the_first_line_and_carry_the_path():
    result = coerce_lines(b"[]\n[5]\n[} \n", first_line=41, path="in/b.jsonl")
    assert result.failures == (
        LineFailure(42, 0, NUMBER_5, "in/b.jsonl"),
        LineFailure(43, None, "Invalid JSON value: expected value at line 1 column 2", "in/b.jsonl"),
    )
    assert result.failure_ends == (4, 5)
    # Lines that fail alike share one text.
    alike = coerce_lines(b"[1]\n[1]\n[]\n[1]\n").failures
    assert len(alike) == 3 and alike[0].error is alike[1].error is alike[2].error


def as_lines_output(result):
    """A coerce_many or render_many result as coerce_lines writes its line."""
    return b"" if isinstance(result, ValueFailure) else result.encode("utf-8")


@pytest.mark.parametrize("jobs", [1, 2, 4])
def test_coerce_lines_gives_what_coerce_many_gives_for_each_line(jobs):
    values = [value for value, _ in COERCE_CASES]  # b"" among them: a blank line
    result = coerce_lines(b"\n".join(values), jobs=jobs)
    assert_consistent(result)
    expected = coerce_many(values, jobs=1)
    assert result.line_outputs() == [as_lines_output(r) for r in expected]
    assert [(f.line, f.element, f.error) for f in result.failures] == [
        (r.index + 1, r.element, r.error)
        for r, value in zip(expected, values)
        if isinstance(r, ValueFailure) and value
    ]


DISPLAYS = [
    b'[{"name":"two\\nlines \\"quoted\\" \\u0001 \\u001f \\u007f \\u2028 \\u00e9 /"}]',
    b'[{"name":"a","title":{"de":{"value":"Bericht"},"en":{"value":"Report"}}},"p/q.txt"]',
    b'[{"name":"back\\\\slash"}]',
    b'[{"name":"\\"only quotes\\""}]',
    b"[]",
    b"null",
    b"5",
    b"",
    b'{"name":5}',
    b'[{"file_id":""}]',
]


@pytest.mark.parametrize("jobs", [1, 3])
@pytest.mark.parametrize("language", [None, "de", b"\xff"])
def test_render_lines_gives_each_display_text_as_a_json_string(language, jobs):
    result = render_lines(b"\n".join(DISPLAYS), language=language, jobs=jobs)
    assert_consistent(result)
    expected = render_many(DISPLAYS, language=language, jobs=1)
    lines = result.line_outputs()
    assert len(lines) == len(DISPLAYS)
    for line, value, display in zip(lines, DISPLAYS, expected):
        if isinstance(display, ValueFailure) or not value:
            assert line == b""
        else:
            # The text the command line has always written: json.dumps, UTF-8.
            assert line == json.dumps(display, ensure_ascii=False).encode("utf-8")
            assert json.loads(line) == display
    assert [(f.line, f.element, f.error) for f in result.failures] == [
        (r.index + 1, r.element, r.error)
        for r, value in zip(expected, DISPLAYS)
        if isinstance(r, ValueFailure) and value
    ]


@pytest.mark.parametrize("displays", [DISPLAYS, DISPLAYS[1:2] + DISPLAYS[4:]], ids=["escapes", "none"])
def test_raw_render_lines_give_each_display_text_as_it_is(displays):
    buffer = b"\n".join(displays)
    result = render_lines(buffer, language="de", raw=True, jobs=2)
    expected = render_many(displays, language="de", jobs=1)
    texts = [
        b"" if isinstance(r, ValueFailure) or not value else r.encode("utf-8")
        for r, value in zip(expected, displays)
    ]
    assert result.output == b"".join(text + b"\n" for text in texts)
    # The failures are those of the JSON-string lines, and each end is just
    # past its line in the raw output.
    quoted = render_lines(buffer, language="de", jobs=2)
    assert result.failures == quoted.failures and result.lines == quoted.lines
    for failure, end in zip(result.failures, result.failure_ends):
        before = b"".join(text + b"\n" for text in texts[: failure.line])
        assert end == len(before)


def mixed_buffer(count):
    """Lines of every kind: values, failures with and without an element,
    blank lines and carriage returns; each stored form names its line."""
    kinds = {0: b'[{"name":"a"}, 5]', 1: b"", 2: b"[} ", 3: b" \r"}
    return b"\n".join(kinds.get(n % 9, b'["f%d"]\r' % n) for n in range(count))


@pytest.mark.parametrize("jobs", [1, 2])
def test_reading_in_pieces_gives_what_one_read_gives(jobs):
    buffer = mixed_buffer(40) + b"\n[1"  # the last line unfinished
    whole = coerce_lines(buffer, jobs=jobs)
    assert whole.lines == 41 and whole.end == len(buffer)
    assert len(whole.failures) == 5 * 2 + 1
    # Pieces of at most seven lines from where the last stopped.
    outputs, failures, start, count = [], [], 0, 0
    while True:
        piece = coerce_lines(buffer, jobs=jobs, start=start, max_lines=7, first_line=count + 1)
        assert_consistent(piece, len(buffer))
        assert piece.lines <= 7
        if not piece.lines:
            break
        failures += piece.failures
        outputs.append(piece.output)
        start, count = piece.end, count + piece.lines
    assert (b"".join(outputs), count, start, tuple(failures)) == (
        whole.output, whole.lines, whole.end, whole.failures
    )
    # Not final: everything but the unfinished line, which a final read gives.
    partial = coerce_lines(buffer, jobs=jobs, final=False)
    assert (partial.lines, partial.end) == (40, len(buffer) - 2)
    rest = coerce_lines(buffer, jobs=jobs, start=partial.end)
    assert partial.output + rest.output == whole.output and rest.lines == 1


def test_buffers_of_other_types_give_the_same_result():
    buffer = mixed_buffer(12)
    expected = coerce_lines(buffer)
    for other in (bytearray(buffer), memoryview(buffer), buffer.decode("utf-8")):
        assert coerce_lines(other) == expected


@pytest.mark.parametrize(
    "line, blank",
    [(b"", True), (b" \t\r", True), (b"\r", True), (b"\x0b", False), (b"\x0c", False),
     (b"\xc2\xa0", False), (b" 0 ", False), (b"\x00", False)],
)
def test_blank_lines_are_json_whitespace_only(line, blank):
    # Anything else on a line is read as a value, and none of these is one.
    result = coerce_lines(line + b"\n")
    assert (result.lines, result.output) == (1, b"\n")
    assert (result.failures == ()) is blank


# ---- streams fed as they are read ------------------------------------------------------


class Reads:
    """Input in reads of the given sizes, in turn; every third read is
    followed by a pause."""

    def __init__(self, data, sizes):
        self.data, self.sizes = data, sizes

    def __iter__(self):
        start, turn = 0, 0
        while start < len(self.data):
            size = self.sizes[turn % len(self.sizes)]
            yield self.data[start : start + size], (turn + 1) % 3 == 0
            start, turn = start + size, turn + 1


@pytest.mark.parametrize("jobs", [1, 2, 5], ids="jobs={}".format)
@pytest.mark.parametrize("sizes", [[1], [2, 5, 3], [7, 1, 64], [1000], [9, 40]], ids=str)
def test_a_stream_read_in_pieces_gives_the_lines_of_the_whole_input(sizes, jobs, monkeypatch):
    # Tiny chunks, so lines cross reads and chunks everywhere: in a carriage
    # return and line feed, in a blank line, in a value, at the very end.
    # Reads of half a chunk or more are worked on without a copy, the line
    # that crosses into them on its own; with more than one job several
    # chunks are worked on at once and their failures numbered in order.
    monkeypatch.setattr(batch, "CHUNK_BYTES", 16)
    monkeypatch.setattr(batch, "CHUNK_LINES", 3)
    data = mixed_buffer(30) + b"\n" + b'[{"name":"x"},{"size":"x"}]' + b"\r\n[{}, 5]"
    whole = coerce_lines(data, path="p")
    stream = LineStream(Coercion(jobs), "p")
    results = []
    for piece, pause in Reads(data, sizes):
        results += stream.feed(piece)
        # Memory: at most a chunk's worth per thread at once, besides the
        # last chunk given (a chunk, a line and a read).
        threads = min(jobs, batch.CHUNKS_AT_ONCE)
        assert stream.chunks is None or stream.chunks.pending_bytes < threads * 16 + 16 + 64 + max(sizes)
        if pause:
            results += stream.flush()
    results += stream.finish()
    if jobs > 1:  # the jobs shared among the threads: no more workers at once than jobs
        assert sum(operation.jobs for operation in stream.chunks.operations) == jobs
    assert all(result.lines <= 3 for result in results)
    assert b"".join(result.output for result in results) == whole.output
    assert tuple(f for result in results for f in result.failures) == whole.failures
    assert (stream.lines, stream.consumed) == (whole.lines, len(data))


def test_a_stream_dropped_before_its_end_lets_its_threads_go(monkeypatch):
    import gc
    import threading

    monkeypatch.setattr(batch, "CHUNK_BYTES", 16)
    before = set(threading.enumerate())
    stream = LineStream(Coercion(3))
    for _ in range(10):
        list(stream.feed(b'["a"]\n[1]\n' * 4))
    threads = [thread for thread in set(threading.enumerate()) - before
               if thread.name == "line stream"]
    assert threads  # the chunks went to threads of the stream
    del stream
    gc.collect()
    for thread in threads:
        thread.join(timeout=10)
    assert not any(thread.is_alive() for thread in threads)


def test_a_stream_works_once_a_chunk_is_held_or_when_flushed(monkeypatch):
    monkeypatch.setattr(batch, "CHUNK_BYTES", 10)
    stream = LineStream(Coercion(1))
    assert list(stream.feed(b"[]\n[")) == []  # less than a chunk: held
    assert [r.output for r in stream.flush()] == [b"[]\n"]  # complete lines only
    assert list(stream.flush()) == []
    assert list(stream.feed(b"5]")) == []
    (second,) = stream.feed(b'\n["' + b"x" * 20)
    assert (second.output, second.failures) == (b"\n", (LineFailure(2, 0, NUMBER_5, None),))
    assert list(stream.feed(b"y" * 20)) == []  # a long unfinished line waits
    assert list(stream.feed(b'"]')) == []
    (last,) = stream.finish()
    assert last.output == coerce_lines(b'["' + b"x" * 20 + b"y" * 20 + b'"]').output
    assert (stream.lines, last.failures) == (3, ())
    assert list(stream.finish()) == []


def expected_with_limit(data, limit, path=None):
    """What a stream with ``max_line_bytes=limit`` gives, worked out line by
    line: a line longer than the limit fails for its length, any other
    gives what it gives alone."""
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    output, failures = b"", []
    for number, line in enumerate(lines, 1):
        if len(line) > limit:
            output += b"\n"
            error = "the line is longer than the limit of {} bytes".format(limit)
            failures.append(LineFailure(number, None, error, path))
            continue
        alone = coerce_lines(line + b"\n", first_line=number, path=path)
        output += alone.output
        failures += alone.failures
    return output, tuple(failures), len(lines)


LONG = b'["' + b"x" * 40 + b'"]'


@pytest.mark.parametrize(
    "data",
    [
        mixed_buffer(12) + b"\n" + LONG + b"\n" + mixed_buffer(5),  # between lines
        LONG + b"\n[1]\n",  # the first line
        b"[]\n" + LONG,  # the last line, unfinished when the input ends
        LONG + LONG + b"\n" + LONG + b"\n\n" + b'["' + b"y" * 20 + b'"]',  # long lines in a row
        b'["' + b"z" * 28 + b'"]\n',  # exactly the limit: no failure
    ],
    ids=["between", "first", "last", "in a row", "at the limit"],
)
@pytest.mark.parametrize("jobs", [1, 2], ids="jobs={}".format)
@pytest.mark.parametrize("sizes", [[1], [3, 11], [64], [1000]], ids=str)
def test_lines_longer_than_the_limit_fail_and_are_never_held(data, sizes, jobs, monkeypatch):
    monkeypatch.setattr(batch, "CHUNK_BYTES", 16)
    monkeypatch.setattr(batch, "CHUNK_LINES", 3)
    limit = 32
    stream = LineStream(Coercion(jobs), "p", max_line_bytes=limit)
    results = []
    most_held = 0
    for piece, pause in Reads(data, sizes):
        results += stream.feed(piece)
        most_held = max(most_held, stream.held_bytes)
        if pause:
            results += stream.flush()
    results += stream.finish()
    output, failures, count = expected_with_limit(data, limit, "p")
    assert b"".join(result.output for result in results) == output
    assert tuple(f for result in results for f in result.failures) == failures
    assert (stream.lines, stream.consumed) == (count, len(data))
    # Never more than a chunk, the limit and a read.
    assert most_held <= 16 + limit + max(sizes)


def test_a_stream_takes_only_an_operation_and_a_path():
    for arguments, error in [
        ((None,), "operation must be a Coercion or a Rendering, not NoneType"),
        ((Coercion(1), 5), "path must be a str or None, not int"),
    ]:
        with pytest.raises(TypeError, match=error):
            LineStream(*arguments)
    with pytest.raises(ValueError, match="max_line_bytes must be at least 1"):
        LineStream(Coercion(1), max_line_bytes=0)


# ---- writing in full -----------------------------------------------------------------


class ShortWrites:
    """A writer taking at most a few bytes per call, as a pipe or a nearly
    full disk may."""

    def __init__(self, counts):
        self.counts = counts
        self.written = b""

    def __call__(self, view):
        count = min(self.counts[len(self.written) % len(self.counts)], len(view))
        self.written += bytes(view[:count])
        return count


@pytest.mark.parametrize("counts", [[1], [3, 1, 7], [1 << 20]], ids=str)
def test_short_writes_are_continued_to_the_last_byte(counts):
    data = bytes(range(256)) * 41
    writer = ShortWrites(counts)
    batch.write_all(writer, data)
    assert writer.written == data
    batch.write_all(writer, b"")
    assert writer.written == data


def test_a_write_that_takes_nothing_is_an_error_and_none_is_all():
    with pytest.raises(OSError, match="took no bytes"):
        batch.write_all(lambda view: 0, b"x")
    taken = []
    batch.write_all(lambda view: taken.append(bytes(view)), memoryview(b"abc"))
    assert taken == [b"abc"]
