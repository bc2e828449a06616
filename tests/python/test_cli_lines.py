"""The command line's --lines run: one output line per input line, chunks
in order on any number of jobs, reports and the summary, progress on a
terminal, streaming while the input is open, and Ctrl-C."""

import contextlib
import os
import pty
import re
import select
import signal
import subprocess
import threading
import time

import pytest

from vespatil_filelist import batch, cli_lines
from vespatil_filelist.batch import LineFailure

from children import DEADLINE, read_line
from cli_run import NUMBER_1, PREFIX, installed_script, run, start
from cli_run import command  # the fixture: pytest finds it by its name here


def read_terminal_until(master, wanted):
    """What the terminal shows until ``wanted`` appears (or the deadline passes)."""
    shown = b""
    end = time.monotonic() + DEADLINE
    while wanted not in shown and time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 1.0)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the other side is closed
                break
            if not chunk:
                break
            shown += chunk
    return shown


# ---- JSON Lines ------------------------------------------------------------------


def test_lines_gives_one_output_line_per_input_line_and_a_summary():
    lines = [
        b'["a/b.txt"]',
        b'[{"name":"ok"}, "x,]\\"y", {"name":null}, 5]',  # element 2 is the first bad one
        b"[} ",
        b"null",
        b'[{"name":"a"},[1]]',
        b'{"name":"x", "size":"big"}',
        b'["\xe2\x80\xa8 stays on its line"]',  # U+2028 is not a line break here
    ]
    done = run(["coerce", "--lines"], b"\n".join(lines))  # no final line feed
    out = done.stdout.split(b"\n")
    assert len(out) == len(lines) + 1 and out[-1] == b""
    assert out[0].startswith(b'[{"accepted":false') and out[0].endswith(b'"url":"a/b.txt"}]')
    assert out[1] == b"" and out[2] == b"" and out[4] == b"" and out[5] == b""
    assert out[3] == b"null"
    assert b"\xe2\x80\xa8 stays on its line" in out[6]
    assert done.stderr.decode("utf-8").splitlines() == [
        "vespatil-filelist: line 2, element 2: Invalid file object: invalid type: null, expected a string",
        "vespatil-filelist: line 3: Invalid JSON value: expected value at line 1 column 2",
        "vespatil-filelist: line 5, element 1: Could not coerce single file from: Array [Number(1)]",
        'vespatil-filelist: line 6: Invalid file object: invalid type: string "big", expected i64',
        "vespatil-filelist: 4 of 7 lines failed: 2-3, 5-6",
    ]
    assert done.returncode == 1


@pytest.mark.parametrize(
    "stdin, stdout, summary",
    [
        (b"[]\n\n \t\r\n[]\n", b"[]\n\n\n[]\n", b"4 lines, none failed"),
        (b"\n\n", b"\n\n", b"2 lines, none failed"),
        (b"", b"", b"0 lines, none failed"),
    ],
    ids=["among values", "only blank lines", "no input"],
)
def test_a_run_without_failures_is_silent_unless_verbose(stdin, stdout, summary):
    done = run(["coerce", "--lines"], stdin)
    assert (done.returncode, done.stdout, done.stderr) == (0, stdout, b"")
    verbose = run(["coerce", "--lines", "--verbose"], stdin)
    assert (verbose.returncode, verbose.stdout) == (0, stdout)
    assert verbose.stderr == PREFIX + summary + b"\n"


def test_quiet_drops_reports_and_summary_but_not_the_status():
    done = run(["coerce", "--lines", "-q"], b"[]\n[1]\n")
    assert (done.returncode, done.stdout, done.stderr) == (1, b"[]\n\n", b"")


RENDER_LINES = (
    b'[{"name":"a"},{"name":"b","title":{"de":{"value":"two\\nlines"}}}]\n'
    b'[{"name":"say \\"hi\\"\\t\\\\ \\u00e9"}]\n'
    b"null\n"
    b"5\n"
)


def test_lines_of_render_are_json_strings():
    done = run(["render", "--lang", "de", "--lines"], RENDER_LINES)
    assert done.stdout == b'"a, two\\nlines"\n"say \\"hi\\"\\t\\\\ \xc3\xa9"\n""\n\n'
    assert done.stderr == (
        PREFIX + b"line 4: Unexpected resolved type: Number(5)\n"
        + PREFIX + b"1 of 4 lines failed: 4\n"
    )
    assert done.returncode == 1


@pytest.mark.parametrize("raw", ["--raw", "-r", "-rq"])
def test_raw_lines_of_render_are_the_texts_as_they_are(raw):
    done = run(["render", "--lang", "de", "--lines", raw], RENDER_LINES)
    # The text with a line break takes two lines, as it is.
    assert done.stdout == b'a, two\nlines\nsay "hi"\t\\ \xc3\xa9\n\n\n'
    assert done.returncode == 1


def test_many_failures_keep_every_report_and_a_short_summary():
    # Every second line fails, so no two failures share a range.
    lines = [b"[1]" if number % 2 == 0 else b"[]" for number in range(1, 3001)]
    done = run(["coerce", "--lines"], b"\n".join(lines) + b"\n")
    assert done.returncode == 1
    *reports, summary = done.stderr.decode("utf-8").splitlines()
    assert reports == [
        "vespatil-filelist: line {}, element 0: Could not coerce single file from: Number(1)".format(n)
        for n in range(2, 3001, 2)
    ]
    assert len(summary) <= 200
    match = re.fullmatch(r"vespatil-filelist: 1500 of 3000 lines failed: ([\d, ]+) and (\d+) more", summary)
    assert match, summary
    shown = [int(number) for number in match.group(1).split(", ")]
    assert shown == list(range(2, 2 * len(shown) + 1, 2))
    assert len(shown) + int(match.group(2)) == 1500


def test_reports_follow_their_output_lines(command):
    # Both streams into one pipe: what arrives shows the order of the writes.
    done = run(["coerce", "--lines"], b"[]\n[1]\n[]\n[true]\n[]\n", command=command,
               capture_output=False, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert done.stdout.splitlines() == [
        b"[]",
        b"",
        PREFIX + b"line 2, element 0: " + NUMBER_1,
        b"[]",
        b"",
        PREFIX + b"line 4, element 0: Could not coerce single file from: Bool(true)",
        b"[]",
        PREFIX + b"2 of 5 lines failed: 2, 4",
    ]


@pytest.mark.parametrize("jobs", [[], ["--jobs", "1"], ["-j3"], ["--jobs", "99999999999999999999"]],
                         ids=["default", "1", "3", "more than there are cores"])
def test_lines_in_many_chunks_keep_their_order_on_any_number_of_jobs(jobs):
    # More lines than one chunk holds, failures and blank lines among them.
    kinds = {0: b"[1]", 1: b"", 2: b'[{"name":"a"}, true]'}
    lines = [kinds.get(n % 7, b'["f%d"]' % n) for n in range(1, batch.CHUNK_LINES * 2 + 100)]
    done = run(["coerce", "--lines"] + jobs, b"\n".join(lines) + b"\n")
    assert done.returncode == 1
    out = done.stdout.split(b"\n")[:-1]
    assert len(out) == len(lines)
    for n, (line, result) in enumerate(zip(lines, out), 1):
        if n % 7 in kinds:
            assert result == b"", n
        else:
            assert result.endswith(b'"url":"f%d"}]' % n), n
    *reports, summary = done.stderr.decode("utf-8").splitlines()
    assert reports == [
        "vespatil-filelist: line {}, element {}: Could not coerce single file from: {}".format(
            n, n % 7 // 2, "Number(1)" if n % 7 == 0 else "Bool(true)"
        )
        for n in range(1, len(lines) + 1)
        if n % 7 in (0, 2)
    ]
    assert summary.startswith("vespatil-filelist: {} of {} lines failed: ".format(len(reports), len(lines)))


def long_line(files, bad_element=None):
    """An array of `files` file objects, one of them bad at `bad_element`."""
    elements = [b'{"name":"n%d","size":%d}' % (n, n) for n in range(files)]
    if bad_element is not None:
        elements[bad_element] = b'{"name":"bad","size":"x"}'
    return b"[" + b",".join(elements) + b"]"


def test_lines_longer_than_a_chunk(tmp_path):
    files = batch.CHUNK_BYTES // 20  # about 1.6 chunks each
    lines = [b"[]", long_line(files), b"", long_line(files, files - 3), b'["x"]', long_line(files)]
    assert all(len(line) > batch.CHUNK_BYTES for line in lines[1::2])
    data = b"\r\n".join(lines)  # the last without a line feed
    source = tmp_path / "long.jsonl"
    source.write_bytes(data)
    expected = batch.coerce_lines(data)
    for arguments, stdin in ((["coerce", "--lines", "--jobs", "2", str(source)], b""),
                             (["coerce", "--lines"], data)):
        done = run(arguments, stdin)
        assert done.stdout == expected.output
        assert done.stderr.decode().splitlines() == [
            "vespatil-filelist: line 4, element {}: Invalid file object: invalid type: "
            'string "x", expected i64'.format(files - 3),
            "vespatil-filelist: 1 of 6 lines failed: 4",
        ]
        assert done.returncode == 1


def test_lines_from_a_pipe_in_small_pieces_and_large_reads_give_one_output(tmp_path):
    # Reads of every size: a pipe written in pieces of a few hundred bytes
    # with pauses between some of them (so that the lines held are worked on
    # while the input waits), and a file read a chunk at a time, with lines
    # across every read and chunk boundary and failures among them.
    kinds = {0: b"[1]", 1: b"", 2: b'[{"name":"a"}, true]'}
    lines = [kinds.get(n % 7, b'["%s-%d"]' % (b"f" * (n % 300), n)) for n in range(1, 40000)]
    data = b"\n".join(lines) + b"\n"
    assert len(data) > 3 * batch.CHUNK_BYTES
    expected = batch.coerce_lines(data)
    source = tmp_path / "in.jsonl"
    source.write_bytes(data)
    for jobs in ("1", "3"):
        done = run(["coerce", "--lines", "-q", "--jobs", jobs, str(source)])
        assert (done.returncode, done.stdout) == (1, expected.output), jobs
        with open(tmp_path / "stderr", "w+b") as errors:
            child = start(installed_script(), ["coerce", "--lines", "--jobs", jobs], stderr=errors)
            try:
                def feed():
                    for n, offset in enumerate(range(0, len(data), 777)):
                        child.stdin.write(data[offset : offset + 777])
                        child.stdin.flush()
                        if n % 500 == 0:
                            time.sleep(0.05)  # longer than the pause the run waits for
                    child.stdin.close()

                writer = threading.Thread(target=feed)
                writer.start()
                stdout = child.stdout.read()
                writer.join()
                assert child.wait(timeout=DEADLINE) == 1
            finally:
                child.kill()
                child.wait()
            errors.seek(0)
            stderr = errors.read()
        assert stdout == expected.output, jobs
        assert stderr.decode().splitlines()[:-1] == [
            cli_lines.PREFIX + failure.report() for failure in expected.failures]


# ---- streaming and signals ---------------------------------------------------------


def test_lines_stream_while_the_input_is_open(command):
    child = start(command, ["render", "--lines"])
    try:
        child.stdin.write(b'[{"name":"first"}]\n')
        child.stdin.flush()
        assert read_line(child.stdout) == b'"first"\n'
        child.stdin.write(b"7\n")
        child.stdin.flush()
        assert read_line(child.stdout) == b"\n"
        assert read_line(child.stderr) == PREFIX + b"line 2: Unexpected resolved type: Number(7)\n"
        child.stdin.close()
        assert child.wait(timeout=DEADLINE) == 1
        assert child.stderr.read() == PREFIX + b"1 of 2 lines failed: 2\n"
    finally:
        child.kill()
        child.wait()


@contextlib.contextmanager
def lines_run_on_a_terminal(*streams):
    """A ``coerce --lines`` run whose ``streams`` ("stdout", "stderr") are
    one terminal: the child and the terminal's other end."""
    master, slave = pty.openpty()
    child = start(installed_script(), ["coerce", "--lines"], **{name: slave for name in streams})
    os.close(slave)
    try:
        yield child, master
    finally:
        child.kill()
        child.wait()
        os.close(master)


def test_on_a_terminal_each_line_shows_as_it_is_done():
    with lines_run_on_a_terminal("stdout") as (child, master):
        child.stdin.write(b"[]\n")
        child.stdin.flush()
        assert read_terminal_until(master, b"\n") == b"[]\r\n"
        child.stdin.close()
        assert child.wait(timeout=DEADLINE) == 0


def test_on_one_terminal_reports_follow_their_lines():
    with lines_run_on_a_terminal("stdout", "stderr") as (child, master):
        child.stdin.write(b"[]\n[1]\n[]\n")
        child.stdin.close()
        shown = read_terminal_until(master, b"lines failed: 2\r\n")
        assert shown == (b"[]\r\n\r\n" + PREFIX + b"line 2, element 0: " + NUMBER_1 + b"\r\n"
                         b"[]\r\n" + PREFIX + b"1 of 3 lines failed: 2\r\n")
        assert child.wait(timeout=DEADLINE) == 1


def test_a_slow_run_shows_a_prefixed_progress_line_on_a_terminal():
    with lines_run_on_a_terminal("stderr") as (child, master):
        child.stdin.write(b"[]\n")
        child.stdin.flush()
        assert read_line(child.stdout) == b"[]\n"
        time.sleep(1.5)  # the progress line waits a second before it shows
        child.stdin.write(b"[1]\n")
        child.stdin.flush()
        assert read_line(child.stdout) == b"\n"
        shown = read_terminal_until(master, b"\r" + PREFIX + b"2 lines, 1 failed\x1b[K")
        assert shown.startswith(PREFIX + b"line 2, element 0: ")
        assert shown.endswith(b"\r" + PREFIX + b"2 lines, 1 failed\x1b[K")
        child.stdin.close()
        shown = read_terminal_until(master, b"lines failed: 2\r\n")
        assert shown == b"\r\x1b[K" + PREFIX + b"1 of 2 lines failed: 2\r\n"
        assert child.wait(timeout=DEADLINE) == 1


def test_ctrl_c_exits_130_and_says_how_many_lines_were_done(command):
    child = start(command, ["coerce", "--lines"])
    try:
        child.stdin.write(b"[]\n[]\n")
        child.stdin.flush()
        # The answer shows the program is in its loop, waiting for more input.
        assert read_line(child.stdout) == b"[]\n"
        assert read_line(child.stdout) == b"[]\n"
        child.send_signal(signal.SIGINT)
        _, stderr = child.communicate(timeout=DEADLINE)
        assert (child.returncode, stderr) == (130, PREFIX + b"interrupted after 2 lines\n")
    finally:
        child.kill()
        child.wait()


# ---- pieces of the JSON Lines mode, in process --------------------------------------


SPREAD = [2, 3, 4, 9, 12, 15, 18, 21]


@pytest.mark.parametrize(
    "failed, total, width, text",
    [
        ([], 3, 200, "3 lines, none failed"),
        ([4], 9, 200, "1 of 9 lines failed: 4"),
        (SPREAD, 30, 200, "8 of 30 lines failed: 2-4, 9, 12, 15, 18, 21"),
        (SPREAD, 30, 44, "8 of 30 lines failed: 2-4, 9, 12, 15, 18, 21"),
        (SPREAD, 30, 43, "8 of 30 lines failed: 2-4, 9, 12 and 3 more"),
        (SPREAD, 30, 40, "8 of 30 lines failed: 2-4, 9 and 4 more"),
        (SPREAD, 30, 10, "8 of 30 lines failed: 2-4 and 5 more"),  # the first range always
        (list(range(1, 1001, 2)), 1000, 60, "500 of 1000 lines failed: 1, 3, 5, 7, 9, 11, 13 and 493 more"),
        ([("a", 1), ("a", 2), ("b", 3), ("b", 5), ("a", 6)], 9, 200,
         "5 of 9 lines failed: a: 1-2; b: 3, 5; a: 6"),
        ([("a", 1), ("b", 2)], 9, 30, "2 of 9 lines failed: a: 1 and 1 more"),
    ],
)
def test_failure_summary(failed, total, width, text):
    summary = cli_lines.FailureSummary()
    for line in failed:
        path, line = line if isinstance(line, tuple) else (None, line)
        summary.add(LineFailure(line, None, "e", path))
    assert summary.line(total, width) == text


def test_failure_summary_keeps_few_ranges_however_many_lines_fail():
    summary = cli_lines.FailureSummary()
    for line in range(1, 200001, 2):
        summary.add(LineFailure(line, None, "e", None))
    assert summary.count == 100000
    assert len(summary.ranges) <= 200
    assert len(summary.line(200000, 181)) <= 181


class FakeClock:
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


def test_progress_shows_only_after_a_moment_and_is_cleared():
    shown = []
    clock = FakeClock()
    progress = cli_lines.Progress(shown.append, True, 200, clock=clock, delay=1.0, interval=0.5)
    progress.update(10, 0, 20)
    assert shown == []
    clock.now += 1.5
    progress.update(20, 1, 100)
    assert shown == [b"\r" + PREFIX + b"20 lines, 1 failed (50%)\x1b[K"]
    clock.now += 0.1
    progress.update(21, 1, 110)  # within the interval: no new line
    assert len(shown) == 1
    progress.clear()
    assert shown[-1] == b"\r\x1b[K"


def test_progress_is_silent_when_not_a_terminal():
    shown = []
    clock = FakeClock()
    progress = cli_lines.Progress(shown.append, False, None, clock=clock)
    clock.now += 60
    progress.update(1, 0, 1)
    progress.clear()
    assert shown == []
