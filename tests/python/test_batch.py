"""Batch coerce and render: the same results as the entries one by one, in
input order, with the position of the first bad element, on any number of
threads; bad arguments; Ctrl-C during a batch. JSON Lines buffers: how they
split into lines, the joined output and its failures, reading in pieces, and
the command line's chunks over them."""

import io
import json
import os
import subprocess
import sys
import textwrap

import pytest

from vespatil_filelist import _batch, batch, cli, handler
from vespatil_filelist.batch import (
    Failure,
    LineFailure,
    LinesResult,
    coerce_lines,
    coerce_many,
    render_lines,
    render_many,
)
from vespatil_filelist.handler import FileListError

from children import DEADLINE, read_line, run_python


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
        (lambda: _batch.coerce([b"[]"], "1"), TypeError),
        (lambda: _batch.render([b"[]"], "de", 1), TypeError),
        (lambda: _batch.render([b"[]"], None), TypeError),
        (lambda: coerce_lines(5), TypeError),
        (lambda: coerce_lines([b"[]"]), TypeError),
        (lambda: coerce_lines(b"[]", max_lines=0), ValueError),
        (lambda: coerce_lines(b"[]", max_lines=1.0), TypeError),
        (lambda: coerce_lines(b"[]", start=3), ValueError),
        (lambda: coerce_lines(b"[]", start=-1), ValueError),
        (lambda: coerce_lines(b"[]", jobs=0), ValueError),
        (lambda: render_lines(b"[]", language=5), TypeError),
        (lambda: _batch.coerce_lines(bytearray(b"[]"), 1, 0, 1, True), TypeError),
        (lambda: _batch.render_lines(b"[]", "de", 1, 0, 1, True), TypeError),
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
    done = run_python(INTERRUPTED_BATCH)
    assert done.stderr == b""
    assert done.stdout.decode().splitlines() == [
        "interrupted",
        "interrupted",
        "[Failure(index=0, element=0, error='Could not coerce single file from: Number(1)')]",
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
        "Failure(index=1, element=None, error='Out of memory: memory allocation of "
    )
    assert lines[1].endswith(" bytes failed')")
    assert lines[3].startswith("3 True [LineFailure(line=1, element=None, error='Out of memory: ")
    assert lines[3].count("LineFailure") == 1


# ---- JSON Lines buffers ------------------------------------------------------------

NUMBER_5 = "Could not coerce single file from: Number(5)"
SIZE_X = 'Invalid file object: invalid type: string "x", expected i64'

# A buffer, whether it is final, and what coerce_lines gives: the output, the
# count of lines read and the failures as (index, element, error); `end` is
# where reading stopped (None: the whole buffer).
LINES_CASES = {
    "empty": (b"", True, b"", 0, [], None),
    "no final line feed": (b"[]\n[1", True, b"[]\n\n", 2, [
        (1, None, "Invalid JSON value: EOF while parsing a list at line 1 column 2"),
    ], None),
    "final line feed ends the last line": (b"[]\nnull\n", True, b"[]\nnull\n", 2, [], None),
    "blank lines": (b"\n \t\r\n\r\n[]\n \n", True, b"\n\n\n[]\n\n", 5, [], None),
    "CRLF": (b"[]\r\nnull\r\n", True, b"[]\nnull\n", 2, [], None),
    "a carriage return alone ends no line": (b"[]\r[]\n", True, b"\n", 1, [
        (0, None, "Invalid JSON value: trailing characters at line 1 column 4"),
    ], None),
    "failures with element positions": (
        b'[]\n[{"name":"a"},5]\n\n{"size":"x"}\n["a/b", 5, {"name":null}]', True,
        b"[]\n\n\n\n\n", 5, [(1, 1, NUMBER_5), (3, None, SIZE_X), (4, 1, NUMBER_5)], None,
    ),
    "not UTF-8": (b'["\xff"]\n[]', True, b"\n[]\n", 2, [
        (0, None, "Invalid UTF-8 in value: invalid utf-8 sequence of 1 bytes from index 2"),
    ], None),
    "not final: the unfinished line is left": (b"[]\n\n[1", False, b"[]\n\n", 2, [], 4),
    "not final: nothing complete": (b'[{"name":"a"}', False, b"", 0, [], 0),
    "not final: a final line feed completes all": (b"[]\n[5]\n", False, b"[]\n\n", 2, [
        (1, 0, NUMBER_5),
    ], None),
}


def assert_consistent(result, buffer_size=None):
    """Each failure's output_end is just past its own empty output line, and
    the output has one line per line read."""
    assert isinstance(result, LinesResult) and isinstance(result.output, bytes)
    assert result.output.count(b"\n") == result.lines
    assert result.output == b"" or result.output.endswith(b"\n")
    for failure in result.failures:
        assert isinstance(failure, LineFailure)
        before = result.output[: failure.output_end]
        assert before.count(b"\n") == failure.line + 1
        assert before == b"\n" or before.endswith(b"\n\n")
    assert [f.line for f in result.failures] == sorted({f.line for f in result.failures})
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
    assert result.end == (len(buffer) if end is None else end)


def as_lines_output(result):
    """A coerce_many or render_many result as coerce_lines writes its line."""
    return b"" if isinstance(result, Failure) else result.encode("utf-8")


@pytest.mark.parametrize("jobs", [1, 2, 4])
def test_coerce_lines_gives_what_coerce_many_gives_for_each_line(jobs):
    values = [value for value, _ in COERCE_CASES]  # b"" among them: a blank line
    result = coerce_lines(b"\n".join(values), jobs=jobs)
    assert_consistent(result)
    expected = coerce_many(values, jobs=1)
    assert result.output.split(b"\n")[:-1] == [as_lines_output(r) for r in expected]
    assert [(f.line, f.element, f.error) for f in result.failures] == [
        tuple(r) for r, value in zip(expected, values) if isinstance(r, Failure) and value
    ]


DISPLAYS = [
    b'[{"name":"two\\nlines \\"quoted\\" \\u0001 \\u001f \\u007f \\u2028 \\u00e9 /"}]',
    b'[{"name":"a","title":{"de":{"value":"Bericht"},"en":{"value":"Report"}}},"p/q.txt"]',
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
    lines = result.output.split(b"\n")[:-1]
    assert len(lines) == len(DISPLAYS)
    for line, value, display in zip(lines, DISPLAYS, expected):
        if isinstance(display, Failure) or not value:
            assert line == b""
        else:
            # The text the command line has always written: json.dumps, UTF-8.
            assert line == json.dumps(display, ensure_ascii=False).encode("utf-8")
            assert json.loads(line) == display
    assert [(f.line, f.element, f.error) for f in result.failures] == [
        tuple(r) for r, value in zip(expected, DISPLAYS) if isinstance(r, Failure) and value
    ]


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
        piece = coerce_lines(buffer, jobs=jobs, start=start, max_lines=7)
        assert_consistent(piece, len(buffer))
        assert piece.lines <= 7
        if not piece.lines:
            break
        failures += [f._replace(line=f.line + count, output_end=f.output_end + len(b"".join(outputs)))
                     for f in piece.failures]
        outputs.append(piece.output)
        start, count = piece.end, count + piece.lines
    assert (b"".join(outputs), count, start, failures) == tuple(whole)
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
    "buffer, final, lines, end",
    [
        (b"", True, 0, 0),
        (b"a", False, 0, 0),
        (b"a", True, 1, 1),
        (b"a\n", False, 1, 2),
        (b"a\r\n\nbc", False, 2, 4),
        (b"a\r\n\nbc", True, 3, 6),
        (b"\n\n", True, 2, 2),
        (b"x\ry\x00z\x85\xe2\x80\xa8\n", True, 1, 10),  # no other byte ends a line
    ],
)
def test_lines_end_at_line_feeds(buffer, final, lines, end):
    result = coerce_lines(buffer, final=final)
    assert (result.lines, result.end) == (lines, end)
    first = coerce_lines(buffer, final=final, max_lines=1)
    assert first.lines == min(lines, 1)


@pytest.mark.parametrize(
    "line, blank",
    [(b"", True), (b" \t\r", True), (b"\r", True), (b"\x0b", False), (b"\x0c", False),
     (b"\xc2\xa0", False), (b" 0 ", False), (b"\x00", False)],
)
def test_blank_lines_are_json_whitespace_only(line, blank):
    # A blank line is no failure and gives an empty output line; anything
    # else is a value.
    result = coerce_lines(line + b"\n")
    assert result.lines == 1
    assert (result.failures == []) is blank
    assert result.output == b"\n"


# ---- the command line over JSON Lines buffers ------------------------------------------------

# The program's own flushing is under test, so the interpreter must not make
# its output unbuffered.
ENVIRONMENT = {name: value for name, value in os.environ.items() if name != "PYTHONUNBUFFERED"}
COMMAND = [sys.executable, "-m", "vespatil_filelist"]


def long_line(files, bad_element=None):
    """An array of `files` file objects, one of them bad at `bad_element`."""
    elements = [b'{"name":"n%d","size":%d}' % (n, n) for n in range(files)]
    if bad_element is not None:
        elements[bad_element] = b'{"name":"bad","size":"x"}'
    return b"[" + b",".join(elements) + b"]"


def expected_run(lines):
    """The output and the reports of coerce --lines, from coerce_many."""
    results = coerce_many([line or b"null" for line in lines])
    output = b"".join(
        (b"" if not line.strip() or isinstance(r, Failure) else r.encode()) + b"\n"
        for line, r in zip(lines, results)
    )
    reports = []
    for number, (line, r) in enumerate(zip(lines, results), 1):
        if line.strip() and isinstance(r, Failure):
            where = "line {}".format(number) + (", element {}".format(r.element) if r.element is not None else "")
            reports.append("vespatil-filelist: {}: {}".format(where, r.error))
    return output, reports


def test_lines_longer_than_a_chunk_through_the_command_line(tmp_path):
    files = cli.CHUNK_BYTES // 20  # about 1.6 chunks each
    lines = [b"[]", long_line(files), b"", long_line(files, files - 3), b'["x"]', long_line(files)]
    assert all(len(line) > cli.CHUNK_BYTES for line in lines[1::2])
    data = b"\r\n".join(lines)  # the last without a line feed
    source = tmp_path / "long.jsonl"
    source.write_bytes(data)
    output, reports = expected_run([line + b"\r" for line in lines[:-1]] + lines[-1:])
    for arguments, stdin in ((["coerce", "--lines", "--jobs", "2", str(source)], b""),
                             (["coerce", "--lines"], data)):
        done = subprocess.run(COMMAND + arguments, input=stdin, capture_output=True,
                              env=ENVIRONMENT, timeout=DEADLINE, check=False)
        assert done.stdout == output
        assert done.stderr.decode().splitlines() == reports + [
            "vespatil-filelist: 1 of 6 lines failed: 4"
        ]
        assert reports == ["vespatil-filelist: line 4, element {}: {}".format(files - 3, SIZE_X)]
        assert done.returncode == 1


def test_a_long_line_arriving_in_pieces_is_done_when_its_line_feed_comes():
    line = long_line(cli.CHUNK_BYTES // 10)
    stored = coerce_many([line])[0].encode()
    child = subprocess.Popen(COMMAND + ["coerce", "--lines"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENVIRONMENT)
    try:
        # The line in pieces with pauses between them, more than a chunk before its end.
        for start in range(0, len(line), len(line) // 5):
            child.stdin.write(line[start : start + len(line) // 5])
            child.stdin.flush()
        child.stdin.write(b"\n[]\n")
        child.stdin.flush()
        assert read_line(child.stdout) == stored + b"\n"
        assert read_line(child.stdout) == b"[]\n"
        child.stdin.write(b"[5]")
        child.stdin.close()
        assert child.stdout.read() == b"\n"
        assert child.wait(timeout=DEADLINE) == 1
        assert child.stderr.read().decode().splitlines() == [
            "vespatil-filelist: line 3, element 0: " + NUMBER_5,
            "vespatil-filelist: 1 of 3 lines failed: 3",
        ]
    finally:
        child.kill()
        child.wait()


class Reads:
    """Input in reads of the given sizes, in turn; `pauses` after each."""

    def __init__(self, data, sizes, pause):
        self.data, self.sizes, self.pause = data, sizes, pause

    def __iter__(self):
        start, turn = 0, 0
        while start < len(self.data):
            size = self.sizes[turn % len(self.sizes)]
            yield self.data[start : start + size]
            start, turn = start + size, turn + 1
            if turn % 3 == 0:
                self.pause()


@pytest.mark.parametrize("sizes", [[1], [2, 5, 3], [7, 1, 64], [1000]], ids=str)
def test_reads_split_anywhere_give_the_lines_of_the_whole_input(sizes, monkeypatch):
    # Tiny chunks, so lines cross reads and chunks everywhere: in a carriage
    # return and line feed, in a blank line, in a value, at the very end.
    monkeypatch.setattr(cli, "CHUNK_BYTES", 16)
    monkeypatch.setattr(cli, "CHUNK_LINES", 3)
    data = mixed_buffer(30) + b"\n" + long_line(4) + b"\r\n[{}, 5]"
    lines = data.split(b"\n")
    output, reports = expected_run(lines)
    out, err = io.BytesIO(), io.BytesIO()
    operation = cli.Operation("coerce", None, 2)
    run = cli.LineRun(operation, cli.LineOutput(out, False), cli.Reporter(err),
                      cli.Progress(err, False, None))
    status = run.run_input(iter(Reads(data, sizes, lambda: run.pause())))
    assert out.getvalue() == output
    assert err.getvalue().decode().splitlines()[:-1] == reports
    assert status == 1 and run.count == len(lines)
