"""The command line as a program, run as installed: one value in and out,
its arguments, usage errors, the version and help, the imports a run makes,
and its exit statuses."""

import gzip
import os
import re
import signal
import subprocess
import sys
from importlib import metadata
from pathlib import Path

import pytest

import vespatil_filelist
from vespatil_filelist import batch, cli
from vespatil_filelist.batch import LineFailure

from children import DEADLINE, wait_until_in_system_call
from cli_run import COMMANDS, ENVIRONMENT, EXAMPLE, EXAMPLE_STORED, NUMBER_1, PREFIX, installed_script, run, start
from cli_run import command  # the fixture: pytest finds it by its name here


TITLED = b'[{"name":"r.pdf","title":{"en":{"value":"Report"},"de":{"value":"Bericht"}}}]'


# ---- one value -------------------------------------------------------------------


@pytest.mark.parametrize("from_file", [False, True], ids=["stdin", "file"])
def test_coerce_of_one_value(command, from_file, tmp_path):
    if from_file:
        value_file = tmp_path / "value.json"
        value_file.write_bytes(EXAMPLE)
        done = run(["coerce", str(value_file)], command=command)
    else:
        done = run(["coerce"], EXAMPLE + b"\n", command=command)
    assert (done.returncode, done.stdout, done.stderr) == (0, EXAMPLE_STORED + b"\n", b"")


@pytest.mark.parametrize(
    "arguments, value, error",
    [
        (["coerce"], b"[1]", NUMBER_1),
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
    [([], b"Report"), (["--lang", "de"], b"Bericht"), (["--lang=de"], b"Bericht"),
     ([b"--lang", b"\xff"], b"Report"), (["--lang", ""], b"Bericht")],
    ids=["no language", "de", "de joined", "not UTF-8", "empty"],
)
def test_render_prints_the_display_text(language, display):
    done = run(["render"] + language, TITLED)
    assert (done.returncode, done.stdout, done.stderr) == (0, display + b"\n", b"")


def test_raw_without_lines_is_a_usage_error():
    assert run(["render"], EXAMPLE_STORED).stdout == b"report.pdf, notes.txt\n"
    done = run(["render", "-r"], EXAMPLE_STORED)
    assert (done.returncode, done.stdout) == (2, b"")
    assert done.stderr.startswith(PREFIX + b"--raw is an option of render --lines\n")


# ---- sizes, and out of memory as status 2 --------------------------------------------


@pytest.mark.parametrize(
    "text, count",
    [("1", 1), ("64", 64), ("2k", 2048), ("3M", 3 << 20), ("1G", 1 << 30)],
)
def test_sizes_take_binary_suffixes(text, count):
    assert cli.byte_count(text) == count


def test_out_of_memory_in_a_value_is_status_2_wherever_it_happens(tmp_path, monkeypatch):
    # The entries' failure for want of memory, as any value of a run may meet it.
    refused = "Out of memory: memory allocation of 4096 bytes failed"

    def many(self, values):
        return [batch.ValueFailure(0, None, refused) for _ in values]

    def lines(self, buffer, **arguments):
        result = self._run_lines(buffer, arguments["start"], arguments["max_lines"], arguments["final"])
        return batch.LinesResult(b"\n", 1, result[2], (LineFailure(1, None, refused, None),), (1,))

    (tmp_path / "in").write_bytes(b"[]\n")
    statuses = []
    for patched, arguments in ((("many", many), ["coerce", "in"]),
                               (("lines", lines), ["coerce", "--lines", "in"])):
        with monkeypatch.context() as patch:
            patch.setattr(batch.Operation, *patched)
            patch.chdir(tmp_path)
            statuses.append(cli.main(arguments + ["-o", "out"]))
    assert statuses == [2, 2]
    assert os.listdir(tmp_path) == ["in"]


# ---- usage, the version and help -------------------------------------------------------


@pytest.mark.parametrize(
    "arguments, stderr",
    [
        ([], b"no command given: coerce or render"),
        (["frobnicate"], b"unknown command 'frobnicate': coerce or render"),
        (["coerce", "--bogus"], b"unknown option --bogus"),
        (["coerce", "-x"], b"unknown option -x"),
        (["coerce", "--lines=yes"], b"option --lines takes no value"),
        (["render", "--lang"], b"option --lang needs a value"),
        (["coerce", "-o"], b"option -o needs a value"),
        (["coerce", "--lang", "de"], b"--lang is an option of render"),
        (["coerce", "--lines", "-r"], b"--raw is an option of render"),
        (["coerce", "-q", "--verbose"], b"--quiet and --verbose exclude each other"),
        (["coerce", "--lines", "--jobs", "0"], b"--jobs needs a whole number of at least 1, not '0'"),
        (["coerce", "--lines", "--jobs=-2"], b"--jobs needs a whole number of at least 1, not '-2'"),
        (["coerce", "--lines", "-j", "two"], b"--jobs needs a whole number of at least 1, not 'two'"),
        (["coerce", "--lines", "--jobs", ""], b"--jobs needs a whole number of at least 1, not ''"),
        (["render", "-r"], b"--raw is an option of render --lines"),
        (["coerce", "--max-value-bytes", "0"],
         b"--max-value-bytes needs a size in bytes of at least 1, such as 4096, 64K, 16M or 1G, not '0'"),
        (["coerce", "--max-value-bytes", "1X"],
         b"--max-value-bytes needs a size in bytes of at least 1, such as 4096, 64K, 16M or 1G, not '1X'"),
        (["coerce", "--max-value-bytes=-5"],
         b"--max-value-bytes needs a size in bytes of at least 1, such as 4096, 64K, 16M or 1G, not '-5'"),
        (["coerce", "--max-value-bytes", ""],
         b"--max-value-bytes needs a size in bytes of at least 1, such as 4096, 64K, 16M or 1G, not ''"),
        (["coerce", "{missing}"], b"cannot read {missing}: No such file or directory"),
        (["coerce", "{folder}"], b"cannot read {folder}: Is a directory"),
        (["render", "--lines", "{folder}"], b"cannot read {folder}: Is a directory"),
        (["coerce", "-o", "{folder}"], b"cannot write {folder}: Is a directory"),
        (["coerce", "-o", "{missing}/out"], b"cannot write {missing}/out: No such file or directory"),
    ],
)
def test_usage_and_input_errors_exit_2_with_prefixed_lines(command, arguments, stderr, tmp_path):
    paths = {"missing": str(tmp_path / "missing"), "folder": str(tmp_path)}
    arguments = [argument.format(**paths) for argument in arguments]
    done = run(arguments, b"[]", command=command)
    assert (done.returncode, done.stdout) == (2, b"")
    text = stderr.replace(b"{missing}", paths["missing"].encode()).replace(
        b"{folder}", paths["folder"].encode())
    assert done.stderr.startswith(PREFIX + text + b"\n")
    assert os.listdir(tmp_path) == []  # no output file, nor a temporary one


def test_usage_errors_name_the_usage():
    done = run(["render", "--bogus"], command=COMMANDS["module"])
    assert done.stderr.splitlines()[1] == (
        PREFIX + b"usage: python -m vespatil_filelist {coerce|render} [options] [FILE...]; "
        b"see python -m vespatil_filelist --help"
    )


@pytest.mark.parametrize("arguments", [["--help"], ["-h"], ["render", "--help"], ["coerce", "-q", "-h"]])
def test_help_describes_the_commands_options_and_exit_statuses(arguments):
    done = run(arguments)
    assert (done.returncode, done.stderr) == (0, b"")
    assert done.stdout.startswith(b"usage: vespatil-filelist coerce [options] [FILE...]\n")
    for option in (b"--lines", b"--jobs N", b"--lang CODE", b"--raw, -r", b"--output FILE, -o FILE",
                   b"--max-value-bytes N",
                   b"--quiet, -q", b"--verbose", b"--version", b"coerce ", b"render "):
        assert option in done.stdout, option
    statuses = re.findall(rb"^\s+(\d+)\s+\S", done.stdout.split(b"exit status:")[1], re.M)
    assert statuses == [b"0", b"1", b"2", b"130", b"141"]


def test_the_cli_module_runs_as_the_package_does():
    module = [sys.executable, "-m", "vespatil_filelist.cli"]
    helped = run(["--help"], command=module)
    assert (helped.returncode, helped.stderr) == (0, b"")
    assert helped.stdout.startswith(b"usage: python -m vespatil_filelist.cli coerce [options] [FILE...]\n")
    done = run(["coerce"], EXAMPLE, command=module)
    assert (done.returncode, done.stdout, done.stderr) == (0, EXAMPLE_STORED + b"\n", b"")


def test_version_is_the_one_in_pyproject(command):
    pyproject = Path(__file__).resolve().parents[2] / "pyproject.toml"
    written = re.search(r'^version = "([^"]+)"$', pyproject.read_text(), re.M).group(1)
    assert vespatil_filelist.__version__ == metadata.version("vespatil-filelist") == written
    done = run(["--version"], command=command)
    assert (done.returncode, done.stdout, done.stderr) == (
        0, b"vespatil-filelist " + written.encode() + b"\n", b"")


@pytest.mark.parametrize(
    "arguments, stdin, needed",
    [
        (["--version"], b"", set()),
        (["--help"], b"", set()),
        (["coerce"], EXAMPLE, set()),
        (["render", "--lang", "de"], TITLED, set()),
        (["coerce", "--lines"], b"[]\n", {"threading", "queue"}),
        (["coerce"], gzip.compress(EXAMPLE), {"zlib"}),
        (["coerce", "-o", "-"], EXAMPLE, set()),
    ],
    ids=["version", "help", "coerce", "render", "lines", "gzip", "output -"],
)
def test_a_run_imports_only_what_it_needs(arguments, stdin, needed):
    # Modules whose import costs about as much as the interpreter's own
    # start, and those that only some runs need.
    costly = {"argparse", "typing", "dataclasses", "importlib.metadata", "json", "tempfile",
              "zlib", "gzip", "signal", "threading", "queue"}
    done = subprocess.run([sys.executable, "-X", "importtime"] + installed_script() + arguments,
                          input=stdin, capture_output=True, env=ENVIRONMENT, timeout=DEADLINE)
    assert done.returncode == 0
    imported = {line.split(b"|")[-1].strip().decode() for line in done.stderr.splitlines()
                if line.startswith(b"import time:")}
    assert costly & imported == needed


# ---- Ctrl-C --------------------------------------------------------------------------


def test_ctrl_c_during_a_single_value_exits_130_quietly():
    child = start(installed_script(), ["coerce"])
    try:
        child.stdin.write(b"[")
        child.stdin.flush()
        wait_until_in_system_call(child.pid, "read", "0x0")  # standard input
        child.send_signal(signal.SIGINT)
        _, stderr = child.communicate(timeout=DEADLINE)
        assert (child.returncode, stderr) == (130, b"")
    finally:
        child.kill()
        child.wait()


# ---- the arguments, in process -------------------------------------------------------


@pytest.mark.parametrize(
    "arguments, text",
    [
        (["coerce", "-qrj", "2"], "--raw is an option of render"),
        (["render", "--lines", "-rqj2", "--", "-q", "-"], None),
        (["--lines", "render", "-o", "o", "--output=p", "a"], None),
    ],
)
def test_arguments_are_parsed_like_other_tools(arguments, text):
    if text is not None:
        with pytest.raises(cli.UsageError, match=text):
            cli.parse_arguments(arguments)
        return
    options = cli.parse_arguments(arguments)
    assert options.command == "render"
    if arguments[-1] == "-":
        assert (options.raw, options.quiet, options.jobs, options.files) == (True, True, "2", ["-q", "-"])
    else:
        assert (options.lines, options.output, options.files) == (True, "p", ["a"])
