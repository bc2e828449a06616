"""The command line: one value, JSON Lines, the progress line and the console script."""

import io
import os
import subprocess
import sys
import sysconfig

import pytest

from vespatil_filelist import cli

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


def run(arguments, stdin=b""):
    return subprocess.run(
        [sys.executable, "-m", "vespatil_filelist"] + arguments,
        input=stdin,
        capture_output=True,
        check=False,
    )


# ---- one value -------------------------------------------------------------------


def test_coerce_from_standard_input():
    done = run(["coerce"], EXAMPLE + b"\n")
    assert (done.returncode, done.stdout, done.stderr) == (0, EXAMPLE_STORED + b"\n", b"")


def test_coerce_from_a_file(tmp_path):
    value_file = tmp_path / "value.json"
    value_file.write_bytes(EXAMPLE)
    done = run(["coerce", str(value_file)])
    assert (done.returncode, done.stdout, done.stderr) == (0, EXAMPLE_STORED + b"\n", b"")


@pytest.mark.parametrize(
    "arguments, value, error",
    [
        (["coerce"], b"[1]", b"Could not coerce single file from: Number(1)"),
        (["coerce"], b"", b"Invalid JSON value: EOF while parsing a value at line 1 column 0"),
        (["coerce"], b'["\xe2\x82', b"Invalid UTF-8 in value: incomplete utf-8 byte sequence from index 2"),
        (["render"], b"true", b"Unexpected resolved type: Bool(true)"),
        (["render", "--lang", "de"], b"[} ", b"Invalid JSON: expected value at line 1 column 2"),
    ],
)
def test_a_failure_prints_the_exact_error_text_and_exits_1(arguments, value, error):
    done = run(arguments, value)
    assert (done.returncode, done.stdout, done.stderr) == (1, b"", error + b"\n")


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


def test_a_missing_file_is_reported(tmp_path):
    done = run(["coerce", str(tmp_path / "missing.json")])
    assert done.returncode == 2
    assert b"cannot read" in done.stderr


def test_help_lists_both_commands():
    done = run(["--help"])
    assert done.returncode == 0
    assert b"coerce" in done.stdout and b"render" in done.stdout
    render_help = run(["render", "--help"])
    assert render_help.returncode == 0
    assert b"--lang CODE" in render_help.stdout and b"--lines" in render_help.stdout


def test_a_missing_command_is_a_usage_error():
    done = run([])
    assert done.returncode == 2
    assert b"usage:" in done.stderr


def test_the_console_script_runs_the_same_command_line():
    script = os.path.join(sysconfig.get_path("scripts"), "vespatil-filelist")
    if not os.path.exists(script):
        if sys.prefix != sys.base_prefix:
            pytest.fail("the installed package has no vespatil-filelist script")
        pytest.skip("not run from an environment where the package is installed")
    done = subprocess.run([script, "coerce"], input=EXAMPLE, capture_output=True, check=False)
    assert (done.returncode, done.stdout) == (0, EXAMPLE_STORED + b"\n")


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
        "line 2, element 2: Invalid file object: invalid type: null, expected a string",
        "line 3: Invalid JSON value: expected value at line 1 column 2",
        "line 5, element 1: Could not coerce single file from: Array [Number(1)]",
        'line 6: Invalid file object: invalid type: string "big", expected i64',
        "4 of 7 lines failed: 2-3, 5-6",
    ]
    assert done.returncode == 1


def test_lines_without_failures_exit_0():
    done = run(["coerce", "--lines"], b"[]\nnull\n")
    assert (done.returncode, done.stdout, done.stderr) == (0, b"[]\nnull\n", b"2 lines, none failed\n")


def test_lines_of_render_are_json_strings():
    value = (
        b'[{"name":"a"},{"name":"b","title":{"de":{"value":"two\\nlines"}}}]\n'
        b"null\n"
        b"5\n"
    )
    done = run(["render", "--lang", "de", "--lines"], value)
    assert done.stdout == b'"a, two\\nlines"\n""\n\n'
    assert done.stderr == b"line 3: Unexpected resolved type: Number(5)\n1 of 3 lines failed: 3\n"
    assert done.returncode == 1


def test_an_empty_line_is_a_value_that_fails():
    done = run(["coerce", "--lines"], b"[]\n\n[]\n")
    assert done.stdout == b"[]\n\n[]\n"
    assert done.stderr.splitlines()[0] == (
        b"line 2: Invalid JSON value: EOF while parsing a value at line 1 column 0"
    )


# ---- pieces of the JSON Lines mode, in process --------------------------------------


@pytest.mark.parametrize(
    "text, elements",
    [
        (b"[]", []),
        (b" [ ] ", []),
        (b"[1]", [b"1"]),
        (b'[ {"a":[1,2]} , "x,]" ,null ]', [b'{"a":[1,2]}', b'"x,]"', b"null"]),
        (b'["a\\"]", 2]', [b'"a\\"]"', b"2"]),
        (b"{}", None),
        (b'"[1]"', None),
        (b"[1, 2", None),
        (b"", None),
    ],
)
def test_split_array_elements(text, elements):
    assert cli.split_array_elements(text) == elements


@pytest.mark.parametrize(
    "numbers, text",
    [([], ""), ([4], "4"), ([1, 2, 3], "1-3"), ([1, 3, 4, 9], "1, 3-4, 9")],
)
def test_compact_ranges(numbers, text):
    assert cli.compact_ranges(numbers) == text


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
    assert stream.getvalue() == b"\r20 lines, 1 failed (50%)\x1b[K"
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


def test_a_slow_run_draws_progress_between_its_reports():
    clock = FakeClock()
    err = io.BytesIO()

    class SlowOperation:
        def apply(self, value):
            clock.now += 0.6
            if value == b"bad":
                raise cli.FileListError("the value is bad")
            return value

        def first_bad_element(self, value, error):
            return None

    progress = cli.Progress(err, True, None, clock=clock, delay=1.0, interval=0.1)
    out = io.BytesIO()
    status = cli.run_lines(SlowOperation(), io.BytesIO(b"a\nb\nbad\nc\n"), out, err, progress)
    assert status == 1
    assert out.getvalue() == b"a\nb\n\nc\n"
    text = err.getvalue()
    # The report line starts on a cleared line, and the summary after the last clear.
    assert b"\r\x1b[Kline 3: the value is bad\n" in text
    assert text.endswith(b"\r\x1b[K1 of 4 lines failed: 3\n")
    assert b"\r2 lines, 0 failed\x1b[K" in text
