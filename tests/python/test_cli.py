"""The command line: one value, JSON Lines, streaming, signals, standard error and the version."""

import io
import os
import pty
import re
import select
import signal
import subprocess
import sys
import time
from importlib import metadata
from pathlib import Path

import pytest

import vespatil_filelist
from vespatil_filelist import cli

from children import DEADLINE, interruptible, read_line

PREFIX = b"vespatil-filelist: "

EXAMPLE = b'[{"name":"report.pdf"},"docs/notes.txt"]'
EXAMPLE_STORED = (
    b'[{"accepted":false,"alt_text":null,"attribution":null,"content":null,'
    b'"description":null,"file_id":null,"index":0,"last_modified":null,'
    b'"name":"report.pdf","path":null,"renderer":null,"selected":false,"size":null,'
    b'"status":null,"title":null,"type":null,"url":null},'
    b'{"accepted":false,"alt_text":null,"attribution":null,"content":null,'
    b'"description":null,"file_id":null,"index":1,"last_modified":null,'
    b'"name":"notes.txt","path":null,"renderer":null,"selected":false,"size":null,'
    b'"status":"uploaded","title":null,"type":null,"url":"docs/notes.txt"}]'
)
TITLED = b'[{"name":"r.pdf","title":{"en":{"value":"Report"},"de":{"value":"Bericht"}}}]'

# The program's own flushing is under test, so the interpreter must not make
# its output unbuffered.
ENVIRONMENT = {name: value for name, value in os.environ.items() if name != "PYTHONUNBUFFERED"}

SCRIPT = os.path.join(os.path.dirname(sys.executable), "vespatil-filelist")
COMMANDS = {"script": [SCRIPT], "module": [sys.executable, "-m", "vespatil_filelist"]}


@pytest.fixture(params=sorted(COMMANDS))
def command(request):
    """The installed script, then ``python -m vespatil_filelist``."""
    if request.param == "script" and not os.path.exists(SCRIPT):
        if sys.prefix != sys.base_prefix:
            pytest.fail("the installed package has no vespatil-filelist script")
        pytest.skip("not run from an environment where the package is installed")
    return COMMANDS[request.param]


def assert_prefixed(stderr):
    for line in stderr.splitlines():
        assert line.startswith(PREFIX), stderr


def run(arguments, stdin=b"", command=COMMANDS["module"]):
    done = subprocess.run(
        command + arguments,
        input=stdin,
        capture_output=True,
        env=ENVIRONMENT,
        check=False,
        timeout=DEADLINE,
    )
    assert_prefixed(done.stderr)
    return done


def start(command, arguments, **streams):
    streams.setdefault("stdin", subprocess.PIPE)
    streams.setdefault("stdout", subprocess.PIPE)
    streams.setdefault("stderr", subprocess.PIPE)
    return subprocess.Popen(
        command + arguments, env=ENVIRONMENT, preexec_fn=interruptible, **streams
    )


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


# ---- one value -------------------------------------------------------------------


@pytest.mark.parametrize("from_file", [False, True], ids=["stdin", "file"])
def test_coerce_of_one_value(from_file, tmp_path):
    if from_file:
        value_file = tmp_path / "value.json"
        value_file.write_bytes(EXAMPLE)
        done = run(["coerce", str(value_file)])
    else:
        done = run(["coerce"], EXAMPLE + b"\n")
    assert (done.returncode, done.stdout, done.stderr) == (0, EXAMPLE_STORED + b"\n", b"")


@pytest.mark.parametrize(
    "arguments, value, error",
    [
        (["coerce"], b"[1]", b"Could not coerce single file from: Number(1)"),
        (["coerce"], b"", b"Invalid JSON value: EOF while parsing a value at line 1 column 0"),
        (["coerce"], b"  \n", b"Invalid JSON value: EOF while parsing a value at line 2 column 0"),
        (["coerce"], b'["\xe2\x82', b"Invalid UTF-8 in value: incomplete utf-8 byte sequence from index 2"),
        (["render"], b"true", b"Unexpected resolved type: Bool(true)"),
        (["render", "--lang", "de"], b"[} ", b"Invalid JSON: expected value at line 1 column 2"),
    ],
)
def test_a_failure_prints_the_prefixed_error_text_and_exits_1(arguments, value, error):
    done = run(arguments, value)
    assert (done.returncode, done.stdout, done.stderr) == (1, b"", PREFIX + error + b"\n")


@pytest.mark.parametrize(
    "language, display",
    [([], b"Report"), (["--lang", "de"], b"Bericht"), ([b"--lang", b"\xff"], b"Report")],
    ids=["no language", "de", "not UTF-8"],
)
def test_render_prints_the_display_text(language, display):
    done = run(["render"] + language, TITLED)
    assert (done.returncode, done.stdout, done.stderr) == (0, display + b"\n", b"")


def test_render_of_the_stored_example():
    done = run(["render"], EXAMPLE_STORED)
    assert done.stdout == b"report.pdf, notes.txt\n"


# ---- exit statuses, standard error and the version -------------------------------


@pytest.mark.parametrize(
    "arguments, stderr",
    [
        ([], b"the following arguments are required: COMMAND"),
        (["frobnicate"], b"argument COMMAND: invalid choice: 'frobnicate'"),
        (["coerce", "--bogus"], b"unrecognized arguments: --bogus"),
        (["render", "--lang"], b"argument --lang: expected one argument"),
        (["coerce", "{missing}"], b"cannot read {missing}: No such file or directory"),
        (["coerce", "{folder}"], b"cannot read {folder}: Is a directory"),
        (["render", "--lines", "{folder}"], b"cannot read {folder}: Is a directory"),
    ],
    ids=["no command", "unknown command", "unknown option", "no language", "missing", "folder", "folder lines"],
)
def test_usage_and_input_errors_exit_2_with_prefixed_lines(command, arguments, stderr, tmp_path):
    paths = {"missing": str(tmp_path / "missing.json"), "folder": str(tmp_path)}
    arguments = [argument.format(**paths) for argument in arguments]
    done = run(arguments, command=command)
    assert done.returncode == 2
    assert done.stdout == b""
    assert stderr.replace(b"{missing}", paths["missing"].encode()).replace(
        b"{folder}", paths["folder"].encode()
    ) in done.stderr
    assert done.stderr.endswith(b"\n")


def test_help_lists_the_commands_and_the_exit_statuses():
    done = run(["--help"])
    assert done.returncode == 0
    assert b"coerce" in done.stdout and b"render" in done.stdout
    statuses = re.findall(rb"^\s+(\d+)\s+\S", done.stdout.split(b"exit status:")[1], re.M)
    assert statuses == [b"0", b"1", b"2", b"130", b"141"]
    render_help = run(["render", "--help"])
    assert render_help.returncode == 0
    assert b"--lang CODE" in render_help.stdout and b"--lines" in render_help.stdout


def test_version_is_the_one_in_pyproject(command):
    pyproject = Path(__file__).resolve().parents[2] / "pyproject.toml"
    written = re.search(r'^version = "([^"]+)"$', pyproject.read_text(), re.M).group(1)
    assert vespatil_filelist.__version__ == metadata.version("vespatil-filelist") == written
    done = run(["--version"], command=command)
    assert (done.returncode, done.stdout) == (0, b"vespatil-filelist " + written.encode() + b"\n")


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
def test_blank_lines_give_empty_output_lines_and_are_no_failures(stdin, stdout, summary):
    done = run(["coerce", "--lines"], stdin)
    assert (done.returncode, done.stdout) == (0, stdout)
    assert done.stderr == PREFIX + summary + b"\n"


def test_lines_of_render_are_json_strings():
    value = (
        b'[{"name":"a"},{"name":"b","title":{"de":{"value":"two\\nlines"}}}]\n'
        b"null\n"
        b"5\n"
    )
    done = run(["render", "--lang", "de", "--lines"], value)
    assert done.stdout == b'"a, two\\nlines"\n""\n\n'
    assert done.stderr == (
        PREFIX + b"line 3: Unexpected resolved type: Number(5)\n"
        + PREFIX + b"1 of 3 lines failed: 3\n"
    )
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
    done = subprocess.run(
        command + ["coerce", "--lines"],
        input=b"[]\n[1]\n[]\n[true]\n[]\n",
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        env=ENVIRONMENT,
        timeout=DEADLINE,
        check=False,
    )
    assert done.stdout.splitlines() == [
        b"[]",
        b"",
        PREFIX + b"line 2, element 0: Could not coerce single file from: Number(1)",
        b"[]",
        b"",
        PREFIX + b"line 4, element 0: Could not coerce single file from: Bool(true)",
        b"[]",
        PREFIX + b"2 of 5 lines failed: 2, 4",
    ]


@pytest.mark.parametrize("jobs", [[], ["--jobs", "1"], ["--jobs", "3"]], ids=["default", "1", "3"])
def test_lines_in_many_chunks_keep_their_order_on_any_number_of_jobs(jobs):
    # More lines than one chunk holds, failures and blank lines among them.
    kinds = {0: b"[1]", 1: b"", 2: b'[{"name":"a"}, true]'}
    lines = [kinds.get(n % 7, b'["f%d"]' % n) for n in range(1, cli.CHUNK_LINES * 2 + 100)]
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


@pytest.mark.parametrize("jobs", ["0", "-2", "two", ""])
def test_jobs_must_be_a_positive_whole_number(jobs):
    done = run(["coerce", "--lines", "--jobs", jobs], b"[]\n")
    assert done.returncode == 2 and done.stdout == b""
    assert b"argument --jobs: not a positive whole number" in done.stderr


def test_help_of_each_command_names_jobs():
    for command in ("coerce", "render"):
        done = run([command, "--help"])
        assert done.returncode == 0 and b"--jobs N" in done.stdout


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


def test_on_a_terminal_each_line_shows_as_it_is_done():
    master, slave = pty.openpty()
    child = start(COMMANDS["module"], ["coerce", "--lines"], stdout=slave)
    os.close(slave)
    try:
        child.stdin.write(b"[]\n")
        child.stdin.flush()
        assert read_terminal_until(master, b"\n") == b"[]\r\n"
        child.stdin.close()
        assert child.wait(timeout=DEADLINE) == 0
    finally:
        child.kill()
        child.wait()
        os.close(master)


def test_a_slow_run_shows_a_prefixed_progress_line_on_a_terminal():
    master, slave = pty.openpty()
    child = start(COMMANDS["module"], ["coerce", "--lines"], stderr=slave)
    os.close(slave)
    try:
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
    finally:
        child.kill()
        child.wait()
        os.close(master)


def test_ctrl_c_exits_130_without_a_traceback(command):
    child = start(command, ["coerce", "--lines"])
    try:
        child.stdin.write(b"[]\n")
        child.stdin.flush()
        # The answer shows the program is in its loop, waiting for more input.
        assert read_line(child.stdout) == b"[]\n"
        child.send_signal(signal.SIGINT)
        _, stderr = child.communicate(timeout=DEADLINE)
        assert child.returncode == 130
        assert b"Traceback" not in stderr
        assert_prefixed(stderr)
    finally:
        child.kill()
        child.wait()


def test_a_closed_output_pipe_ends_quietly_with_141(command, tmp_path):
    values = tmp_path / "values.jsonl"
    values.write_bytes(b'["a/b.txt"]\n' * 100000)  # far more output than a pipe holds
    errors = tmp_path / "stderr"
    with open(errors, "wb") as stderr:
        child = start(command, ["coerce", "--lines", str(values)], stdin=subprocess.DEVNULL, stderr=stderr)
    try:
        assert read_line(child.stdout).startswith(b'[{"accepted":false')
        child.stdout.close()
        assert child.wait(timeout=DEADLINE) == 141
        assert errors.read_bytes() == b""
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
    ],
)
def test_failure_summary(failed, total, width, text):
    summary = cli.FailureSummary()
    for line in failed:
        summary.add(line)
    assert summary.line(total, width) == text


def test_failure_summary_keeps_few_ranges_however_many_lines_fail():
    summary = cli.FailureSummary()
    for line in range(1, 200001, 2):
        summary.add(line)
    assert summary.count == 100000
    assert len(summary.ranges) <= 200
    assert len(summary.line(200000, 181)) <= 181


class CountingStream(io.BytesIO):
    def __init__(self):
        super().__init__()
        self.flushed = []  # the bytes written by each flush's time

    def flush(self):
        self.flushed.append(len(self.getvalue()))


@pytest.mark.parametrize(
    "line_buffered, flushed",
    [(True, [2, 4, 6, 8, 10]), (False, [cli.FLUSH_LINES * 2])],
    ids=["terminal", "pipe"],
)
def test_output_lines_are_flushed_each_on_a_terminal_and_in_batches_otherwise(line_buffered, flushed):
    stream = CountingStream()
    output = cli.LineOutput(stream, line_buffered)
    for _ in range(5 if line_buffered else cli.FLUSH_LINES + 3):
        output.write_lines(b"x\n", 1)
    assert stream.flushed == flushed


class FakeClock:
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


def test_progress_shows_only_after_a_moment_and_is_cleared():
    stream = io.BytesIO()
    clock = FakeClock()
    progress = cli.Progress(stream, True, 200, clock=clock, delay=1.0, interval=0.5)
    progress.update(10, 0, 20)
    assert stream.getvalue() == b""
    clock.now += 1.5
    progress.update(20, 1, 100)
    assert stream.getvalue() == b"\r" + PREFIX + b"20 lines, 1 failed (50%)\x1b[K"
    clock.now += 0.1
    progress.update(21, 1, 110)  # within the interval: no new line
    assert stream.getvalue().count(b"\r") == 1
    progress.clear()
    assert stream.getvalue().endswith(b"\r\x1b[K")


def test_progress_is_silent_when_not_a_terminal():
    stream = io.BytesIO()
    clock = FakeClock()
    progress = cli.Progress(stream, False, None, clock=clock)
    clock.now += 60
    progress.update(1, 0, 1)
    progress.clear()
    assert stream.getvalue() == b""


def test_a_slow_run_draws_progress_between_its_reports(monkeypatch):
    clock = FakeClock()
    err = io.BytesIO()
    # A chunk of one line, so each line is done before the next one starts.
    monkeypatch.setattr(cli, "CHUNK_LINES", 1)

    class SlowOperation(cli.Operation):
        def apply_buffer(self, buffer, start, final, max_lines):
            result = super().apply_buffer(buffer, start, final, max_lines)
            clock.now += 0.6 * result.lines
            return result

    progress = cli.Progress(err, True, None, clock=clock, delay=1.0, interval=0.1)
    out = io.BytesIO()
    line_run = cli.LineRun(
        SlowOperation("coerce", None, 1), cli.LineOutput(out, False), cli.Reporter(err), progress
    )
    status = line_run.run_input(iter([b"[]\n[]\n[1]\n[]\n"]))
    assert status == 1
    assert out.getvalue() == b"[]\n[]\n\n[]\n"
    text = err.getvalue()
    # The report line starts on a cleared line, and the summary after the last clear.
    assert b"\r\x1b[K" + PREFIX + b"line 3, element 0: Could not coerce single file from: Number(1)\n" in text
    assert text.endswith(b"\r\x1b[K" + PREFIX + b"1 of 4 lines failed: 3\n")
    assert b"\r" + PREFIX + b"2 lines, 0 failed\x1b[K" in text
