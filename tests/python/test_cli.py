"""The command line, run as installed: one value and JSON Lines, several
FILEs, --output, --raw, --quiet and --verbose, gzip and hints, usage errors,
the version and help, streaming, signals, and every way a write can fail."""

import gzip
import os
import pty
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import time
from importlib import metadata
from pathlib import Path

import pytest

import vespatil_filelist
from vespatil_filelist import batch, cli, cli_lines
from vespatil_filelist.batch import LineFailure, coerce_many

from children import DEADLINE, interruptible, read_line, wait_until_in_system_call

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
NUMBER_1 = b"Could not coerce single file from: Number(1)"

# The program's own handling of its output is under test, so the interpreter
# must not make it unbuffered, nor skip what a user's run does.
ENVIRONMENT = {
    name: value
    for name, value in os.environ.items()
    if name not in ("PYTHONUNBUFFERED", "PYTHONDONTWRITEBYTECODE")
}

SCRIPT = os.path.join(os.path.dirname(sys.executable), "vespatil-filelist")
COMMANDS = {"script": [SCRIPT], "module": [sys.executable, "-m", "vespatil_filelist"]}


def installed_script():
    if not os.path.exists(SCRIPT):
        if sys.prefix != sys.base_prefix:
            pytest.fail("the installed package has no vespatil-filelist script")
        pytest.skip("not run from an environment where the package is installed")
    return [SCRIPT]


@pytest.fixture(params=sorted(COMMANDS))
def command(request):
    """The installed script, then ``python -m vespatil_filelist``."""
    if request.param == "script":
        return installed_script()
    return COMMANDS[request.param]


def assert_prefixed(stderr):
    for line in stderr.splitlines():
        assert line.startswith(PREFIX), stderr


def run(arguments, data=b"", command=None, **options):
    options.setdefault("capture_output", True)
    done = subprocess.run(
        (command or installed_script()) + arguments,
        input=data,
        env=ENVIRONMENT,
        check=False,
        timeout=DEADLINE,
        **options,
    )
    if done.stderr:
        assert_prefixed(done.stderr)
        assert b"Traceback" not in done.stderr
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


def stored(*names):
    """What coerce --lines writes for lines of path strings."""
    return b"".join(coerce_many(['["%s"]' % name])[0].encode() + b"\n" for name in names)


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


def test_each_file_is_one_value_and_one_output_line(tmp_path):
    (tmp_path / "a").write_bytes(b'[{"name":"x"},\n"y/z"]')
    (tmp_path / "bad").write_bytes(b"[1]")
    (tmp_path / "c").write_bytes(b"null")
    names = [str(tmp_path / name) for name in ("a", "bad")] + ["-", str(tmp_path / "c")]
    done = run(["coerce"] + names, b' {"name":"s"} ')
    assert done.returncode == 1  # the worst of them
    assert done.stdout == (
        coerce_many([b'[{"name":"x"},"y/z"]'])[0].encode() + b"\n"
        + b"\n"  # the failed value's line
        + coerce_many([b'{"name":"s"}'])[0].encode() + b"\n"
        + b"null\n"
    )
    assert done.stderr == PREFIX + names[1].encode() + b": " + NUMBER_1 + b"\n"
    # Two values in one FILE are still one value that fails, with its hint.
    (tmp_path / "two").write_bytes(b"[]\n[]\n")
    both = run(["coerce", str(tmp_path / "two"), str(tmp_path / "c")])
    assert (both.returncode, both.stdout) == (1, b"\nnull\n")
    assert both.stderr == (
        PREFIX + str(tmp_path / "two").encode()
        + b": Invalid JSON value: trailing characters at line 2 column 1\n" + TRAILING_HINT
    )


# ---- hints and gzip ------------------------------------------------------------------

BOM_HINT = PREFIX + b"hint: the input starts with a byte-order mark (EF BB BF), which JSON text may not hold; remove it\n"
TRAILING_HINT = PREFIX + b"hint: the input holds more than one value; with --lines each line is a value of its own\n"


def bzip2_hint(kind=b"bzip2-compressed data"):
    return (PREFIX + b"hint: the input looks like " + kind
            + b"; unpack it first (gzip input is decompressed as it is read)\n")


@pytest.mark.parametrize(
    "value, error, hint",
    [
        (b"[]\n[]\n", b"Invalid JSON value: trailing characters at line 2 column 1", TRAILING_HINT),
        (b"[] {}", b"Invalid JSON value: trailing characters at line 1 column 4", TRAILING_HINT),
        (b"\xef\xbb\xbf[]", b"Invalid JSON value: expected value at line 1 column 1", BOM_HINT),
        (b"BZh91AY&SY\x00\x00", b"Invalid JSON value: expected value at line 1 column 1", bzip2_hint()),
        (b"\xfd7zXZ\x00\x00", b"Invalid UTF-8 in value: invalid utf-8 sequence of 1 bytes from index 0",
         bzip2_hint(b"xz-compressed data")),
        (b"PK\x03\x04\x14\x00", b"Invalid JSON value: expected value at line 1 column 1",
         bzip2_hint(b"a zip archive")),
        (b"[1]", NUMBER_1, b""),  # no hint when the cause is not plain
    ],
    ids=["two lines", "two on a line", "byte-order mark", "bzip2", "xz", "zip", "none"],
)
def test_a_plain_cause_gets_a_hint_after_the_error_text(value, error, hint):
    done = run(["coerce"], value)
    assert (done.returncode, done.stderr) == (1, PREFIX + error + b"\n" + hint)
    assert run(["coerce", "-q"], value).stderr == b""


def test_hints_of_json_lines_follow_the_report_they_explain(tmp_path):
    (tmp_path / "bom.jsonl").write_bytes(b"\xef\xbb\xbf[]\n[1]\n[]\n")
    (tmp_path / "packed.jsonl").write_bytes(b"BZh91AY&SY\n\x00\n")
    done = run(["coerce", "--lines", "bom.jsonl", "packed.jsonl"], cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr == (
        PREFIX + b"bom.jsonl: line 1: Invalid JSON value: expected value at line 1 column 1\n" + BOM_HINT
        + PREFIX + b"bom.jsonl: line 2, element 0: " + NUMBER_1 + b"\n"
        + PREFIX + b"packed.jsonl: line 1: Invalid JSON value: expected value at line 1 column 1\n"
        + bzip2_hint()  # once per file, after its first report
        + PREFIX + b"packed.jsonl: line 2: Invalid JSON value: expected value at line 1 column 1\n"
        + PREFIX + b"4 of 5 lines failed: bom.jsonl: 1-2; packed.jsonl: 1-2\n"
    )


def test_gzip_input_is_read_as_it_is(tmp_path):
    lines = b'["a/b.txt"]\n[1]\n\n["c"]\n'
    packed = tmp_path / "values.jsonl.gz"
    # Two members, as `cat a.gz b.gz` makes.
    packed.write_bytes(gzip.compress(lines[:7]) + gzip.compress(lines[7:]))
    expected = run(["coerce", "--lines"], lines)
    for arguments, stdin in ((["coerce", "--lines", str(packed)], b""),
                             (["coerce", "--lines"], packed.read_bytes())):
        done = run(arguments, stdin)
        assert (done.returncode, done.stdout, done.stderr) == (1, expected.stdout, expected.stderr)
    one = run(["coerce"], gzip.compress(EXAMPLE))
    assert (one.returncode, one.stdout) == (0, EXAMPLE_STORED + b"\n")
    bom = run(["coerce"], gzip.compress(b"\xef\xbb\xbf[]"))
    assert bom.stderr.endswith(BOM_HINT)


def test_gzip_that_compresses_a_lot_is_read_in_pieces(tmp_path):
    # 20 MB of blank lines in about 20 KB.
    packed = tmp_path / "blank.gz"
    packed.write_bytes(gzip.compress(b"\n" * 20000000))
    with open(tmp_path / "out", "wb") as out:
        done = run(["coerce", "--lines", "--verbose", str(packed)], capture_output=False,
                   stdout=out, stderr=subprocess.PIPE)
    assert done.stderr == PREFIX + b"20000000 lines, none failed\n"
    assert (tmp_path / "out").read_bytes() == b"\n" * 20000000


@pytest.mark.parametrize(
    "data, error",
    [(lambda packed: packed[:-5], b"the gzip data is cut short"),
     (lambda packed: packed + b"junk", b"not gzip data")],
    ids=["cut short", "junk after"],
)
def test_broken_gzip_input_is_an_input_error(data, error, tmp_path):
    done = run(["coerce", "--lines"], data(gzip.compress(b"[]\n" * 1000)))
    assert done.returncode == 2
    assert done.stderr.startswith(PREFIX + b"cannot read standard input: " + error)


@pytest.mark.parametrize("lines", [3, 5000], ids=["less than a chunk", "several chunks"])
def test_every_line_before_a_failed_read_is_written(lines, tmp_path):
    packed = gzip.compress(b'["a"]\n' * lines + b'["b"]')[:-5]  # the last line never ends
    out = tmp_path / "out"
    with open(out, "wb") as into:
        done = run(["coerce", "--lines", "-"], packed, capture_output=False, stdout=into,
                   stderr=subprocess.PIPE)
    assert done.returncode == 2
    assert out.read_bytes() == stored("a") * lines
    # With --output, the file is left as it was.
    target = tmp_path / "kept"
    target.write_bytes(b"before")
    assert run(["coerce", "--lines", "-o", str(target)], packed).returncode == 2
    assert target.read_bytes() == b"before"


def test_gzip_inside_gzip_gets_a_hint():
    done = run(["coerce"], gzip.compress(gzip.compress(EXAMPLE)))
    assert done.returncode == 1
    assert done.stderr.endswith(
        PREFIX + b"hint: the input is gzip data inside gzip data; only one layer is "
        b"decompressed as it is read, so unpack the outer one first\n"
    )


def test_many_small_gzip_members_are_read_whole(tmp_path):
    packed = tmp_path / "members.gz"
    names = ["a/%d" % n for n in range(3000)]
    packed.write_bytes(b"".join(gzip.compress(b'["%s"]\n' % name.encode()) for name in names))
    done = run(["coerce", "--lines", str(packed)])
    assert (done.returncode, done.stderr) == (0, b"")
    assert done.stdout == stored(*names)


# ---- the largest value ---------------------------------------------------------------


def test_a_line_longer_than_the_limit_fails_and_the_run_goes_on():
    long = b'["' + b"x" * 100 + b'"]'
    done = run(["coerce", "--lines", "--max-value-bytes", "64"], b'["a"]\n' + long + b'\n["b"]\n')
    assert done.returncode == 1
    assert done.stdout == stored("a") + b"\n" + stored("b")
    assert done.stderr == (
        PREFIX + b"line 2: the line is longer than the limit of 64 bytes\n"
        + PREFIX + b"1 of 3 lines failed: 2\n"
    )


def test_a_value_longer_than_the_limit_fails_and_the_next_file_is_read(tmp_path):
    (tmp_path / "big").write_bytes(b"[" + b'"a",' * 400 + b'"b"]')
    (tmp_path / "small").write_bytes(EXAMPLE)
    done = run(["coerce", "--max-value-bytes=1K", "big", "small"], cwd=tmp_path)
    assert done.returncode == 1
    assert done.stdout == b"\n" + EXAMPLE_STORED + b"\n"
    assert done.stderr == PREFIX + b"big: the value is longer than the limit of 1024 bytes (--max-value-bytes)\n"
    # Standard input stops being read at the limit.
    endless = run(["coerce", "--max-value-bytes", "1"], b"[" * 5)
    assert (endless.returncode, endless.stdout) == (1, b"")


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


def test_several_files_are_read_in_order_and_reports_name_them(tmp_path):
    (tmp_path / "a.jsonl").write_bytes(b'["a1"]\n[1]\n["a3"]')  # no final line feed
    (tmp_path / "b.jsonl").write_bytes(b"[1]\n")
    a, b = str(tmp_path / "a.jsonl"), str(tmp_path / "b.jsonl")
    done = run(["coerce", "--lines", a, "-", b], b'["in"]\n')
    assert done.stdout == stored("a1") + b"\n" + stored("a3", "in") + b"\n"
    assert done.stderr.decode().splitlines() == [
        "vespatil-filelist: {}: line 2, element 0: {}".format(a, NUMBER_1.decode()),
        "vespatil-filelist: {}: line 1, element 0: {}".format(b, NUMBER_1.decode()),
        "vespatil-filelist: 2 of 5 lines failed: {}: 2; {}: 1".format(a, b),
    ]
    missing = run(["coerce", "--lines", a, str(tmp_path / "none"), b])
    assert missing.returncode == 2
    assert missing.stdout == stored("a1") + b"\n" + stored("a3")
    assert missing.stderr.splitlines()[-1] == (
        PREFIX + b"cannot read " + str(tmp_path / "none").encode() + b": No such file or directory")


# ---- --output --------------------------------------------------------------------------


def test_output_goes_to_the_file_and_nothing_else_is_left(tmp_path):
    target = tmp_path / "out.jsonl"
    done = run(["coerce", "--lines", "-o", str(target)], b'["x"]\n[1]\n')
    assert (done.returncode, done.stdout) == (1, b"")
    assert target.read_bytes() == stored("x") + b"\n"
    assert os.listdir(tmp_path) == ["out.jsonl"]
    mode = 0o666 & ~current_umask()
    assert stat.S_IMODE(target.stat().st_mode) == mode
    one = run(["coerce", "--output=" + str(target)], EXAMPLE)
    assert (one.returncode, target.read_bytes()) == (0, EXAMPLE_STORED + b"\n")
    assert run(["coerce", "-o", "-"], EXAMPLE, cwd=tmp_path).stdout == EXAMPLE_STORED + b"\n"
    assert os.listdir(tmp_path) == ["out.jsonl"]


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_output_keeps_the_existing_file_when_the_run_fails(tmp_path):
    target = tmp_path / "out.json"
    target.write_bytes(b"before")
    target.chmod(0o640)
    assert run(["coerce", "-o", str(target)], b"[1]").returncode == 1  # a failed value: no output
    missing = run(["coerce", "--lines", "-o", str(target), "-", str(tmp_path / "none")], b"[]\n")
    assert missing.returncode == 2
    assert target.read_bytes() == b"before" and os.listdir(tmp_path) == ["out.json"]
    assert run(["coerce", "-o", str(target)], b"[]").returncode == 0
    assert target.read_bytes() == b"[]\n"
    assert stat.S_IMODE(target.stat().st_mode) == 0o640  # the file's mode is kept


def test_output_may_be_an_input_and_writes_through_a_link(tmp_path):
    data = tmp_path / "data.jsonl"
    data.write_bytes(b'["a"]\n')
    (tmp_path / "link").symlink_to("data.jsonl")
    assert run(["coerce", "--lines", "-o", str(tmp_path / "link"), str(data)]).returncode == 0
    assert (tmp_path / "link").is_symlink() and data.read_bytes() == stored("a")


def unnamed_file_size(pid, folder):
    """The size of the file with no name in ``folder`` that process ``pid``
    has open, or None."""
    descriptors = "/proc/{}/fd".format(pid)
    for name in os.listdir(descriptors):
        try:
            if os.readlink(os.path.join(descriptors, name)).startswith(str(folder) + "/#"):
                return os.stat(os.path.join(descriptors, name)).st_size
        except OSError:
            pass
    return None


@pytest.mark.parametrize("stop, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)],
                         ids=["Ctrl-C", "SIGTERM", "SIGHUP"])
def test_an_interrupted_run_with_output_keeps_the_existing_file(stop, status, tmp_path):
    target = tmp_path / "out.jsonl"
    target.write_bytes(b"before")
    child = start(installed_script(), ["coerce", "--lines", "-o", str(target)])
    try:
        child.stdin.write(b"[]\n" * 1000)
        child.stdin.flush()
        # Wait until the file that is to replace the target holds the output so far.
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end and unnamed_file_size(child.pid, tmp_path) != 3000:
            time.sleep(0.05)
        child.send_signal(stop)
        _, stderr = child.communicate(timeout=DEADLINE)
        assert child.returncode == status
        assert stderr == PREFIX + b"interrupted; " + str(target).encode() + b" was left as it was\n"
        assert target.read_bytes() == b"before" and os.listdir(tmp_path) == ["out.jsonl"]
    finally:
        child.kill()
        child.wait()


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
    child = start(installed_script(), ["coerce", "--lines"], stdout=slave)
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


def test_on_one_terminal_reports_follow_their_lines():
    master, slave = pty.openpty()
    child = start(installed_script(), ["coerce", "--lines"], stdout=slave, stderr=slave)
    os.close(slave)
    try:
        child.stdin.write(b"[]\n[1]\n[]\n")
        child.stdin.close()
        shown = read_terminal_until(master, b"lines failed: 2\r\n")
        assert shown == (b"[]\r\n\r\n" + PREFIX + b"line 2, element 0: " + NUMBER_1 + b"\r\n"
                         b"[]\r\n" + PREFIX + b"1 of 3 lines failed: 2\r\n")
        assert child.wait(timeout=DEADLINE) == 1
    finally:
        child.kill()
        child.wait()
        os.close(master)


def test_a_slow_run_shows_a_prefixed_progress_line_on_a_terminal():
    master, slave = pty.openpty()
    child = start(installed_script(), ["coerce", "--lines"], stderr=slave)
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


# ---- every write checked ---------------------------------------------------------------

# Runs the command as a child under a file-size limit (argv[1] bytes), with
# SIGXFSZ ignored so that a write beyond it comes back short, then fails.
LIMITED = """
import os, resource, signal, sys
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
limit = int(sys.argv[1])
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
os.execv(sys.argv[2] if os.path.isabs(sys.argv[2]) else sys.executable,
         sys.argv[2:] if os.path.isabs(sys.argv[2]) else [sys.executable] + sys.argv[2:])
"""


def big_value(files=20000):
    """A value whose stored form is far longer than itself (about 5 MB)."""
    return b"[" + b",".join([b"{}"] * files) + b"]"


def run_limited(limit, arguments, stdin=b"", stdout=None):
    done = subprocess.run(
        [sys.executable, "-c", LIMITED, str(limit)] + installed_script() + arguments,
        input=stdin, stdout=stdout or subprocess.PIPE, stderr=subprocess.PIPE,
        env=ENVIRONMENT, timeout=DEADLINE, check=False,
    )
    assert_prefixed(done.stderr)
    return done


@pytest.mark.parametrize("mode", ["single", "lines"])
def test_a_write_beyond_the_file_size_limit_fails_the_run(mode, tmp_path):
    limit = 1 << 20
    arguments = ["coerce"] + (["--lines"] if mode == "lines" else [])
    stdin = big_value() + b"\n" if mode == "single" else b'["a/b.txt"]\n' * 20000
    with open(tmp_path / "out", "wb") as out:
        done = run_limited(limit, arguments, stdin, stdout=out)
    assert done.returncode == 2
    assert done.stderr == PREFIX + b"cannot write the output: File too large\n"
    written = (tmp_path / "out").read_bytes()
    assert len(written) == limit  # a short write, continued until the error
    # With --output, nothing of it is left.
    target = tmp_path / "kept"
    target.write_bytes(b"before")
    done = run_limited(limit, arguments + ["-o", str(target)], stdin)
    assert done.returncode == 2
    assert done.stderr == PREFIX + b"cannot write " + str(target).encode() + b": File too large\n"
    assert target.read_bytes() == b"before" and sorted(os.listdir(tmp_path)) == ["kept", "out"]


def small_file_system():
    """A command prefix that runs a shell script in a 1 MiB file system of
    its own (mounted in a mount namespace for the child, and gone with it),
    or a skip where the machine allows none."""
    prefix = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--user", "--map-root-user"])
    probe = None
    if shutil.which("unshare"):
        probe = subprocess.run(prefix + ["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", "/mnt"],
                               capture_output=True, check=False)
    if probe is None or probe.returncode != 0:
        pytest.skip("no mount namespace for a small file system here: {}".format(
            probe.stderr.decode().strip() if probe else "unshare is missing"))
    return prefix + ["sh", "-c"]


@pytest.mark.parametrize(
    "arguments, stdin, into",
    [
        (["coerce"], "big", "stdout"),
        (["coerce", "--lines"], "lines", "stdout"),
        (["--version"], "", "full"),
        (["coerce"], "big", "output"),
        (["coerce", "--lines"], "lines", "output"),
    ],
    ids=["single", "lines", "version", "single to file", "lines to file"],
)
def test_a_full_file_system_fails_the_run(arguments, stdin, into, tmp_path):
    stdin = {"big": big_value(), "lines": b'["a/b.txt"]\n' * 20000, "": b""}[stdin]
    # Into a file on the small file system: the output fills it, or a file
    # that fills it first; with --output the temporary file fills it, and
    # nothing is left.
    run_it = {"stdout": '"$@" > out', "full": 'head -c 2000000 /dev/zero > filler 2>/dev/null; "$@" > out',
              "output": '"$@" -o out'}[into]
    script = ('mount -t tmpfs -o size=1m tmpfs "$0" && cd "$0" || exit 99; '
              + run_it + '; echo "status $?"; ls -A')
    done = subprocess.run(small_file_system() + [script, str(tmp_path)] + installed_script() + arguments,
                          input=stdin, capture_output=True, env=ENVIRONMENT, timeout=DEADLINE)
    name = b"the output" if into != "output" else b"out"
    assert done.stderr == PREFIX + b"cannot write " + name + b": No space left on device\n"
    left = {"stdout": b"out\n", "full": b"filler\nout\n", "output": b""}[into]
    assert done.stdout == b"status 2\n" + left


@pytest.mark.parametrize(
    "arguments, stdin",
    [(["coerce"], EXAMPLE), (["coerce", "--lines"], b"[]\n"), (["--version"], b""),
     (["--help"], b""), (["render", "--lines", "--raw"], b'[{"name":"a"}]\n')],
    ids=["single", "lines", "version", "help", "raw"],
)
def test_a_full_device_or_a_closed_output_is_an_io_error(arguments, stdin):
    with open(os.devnull if not os.path.exists("/dev/full") else "/dev/full", "wb") as full:
        done = run(arguments, stdin, capture_output=False, stdout=full, stderr=subprocess.PIPE)
    assert (done.returncode, done.stderr) == (
        2, PREFIX + b"cannot write the output: No space left on device\n")
    closed = run(arguments, stdin, capture_output=False, stderr=subprocess.PIPE,
                 stdout=None, preexec_fn=lambda: os.close(1))
    assert (closed.returncode, closed.stderr) == (
        2, PREFIX + b"cannot write the output: standard output is closed\n")


@pytest.mark.parametrize(
    "arguments, stdin",
    [(["coerce"], big_value()), (["coerce", "--lines"], b'["a/b.txt"]\n' * 20000),
     (["--help"], b""), (["--version"], b"")],
    ids=["single", "lines", "help", "version"],
)
def test_output_to_a_pipe_without_a_reader_ends_quietly_with_141(arguments, stdin):
    read_end, write_end = os.pipe()
    os.close(read_end)  # nobody will ever read
    try:
        done = run(arguments, stdin, capture_output=False, stdout=write_end, stderr=subprocess.PIPE)
    finally:
        os.close(write_end)
    assert (done.returncode, done.stderr) == (141, b"")


def test_a_reader_that_leaves_ends_the_run_quietly_with_141(command, tmp_path):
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


@pytest.mark.parametrize(
    "arguments, stdin, status, stdout",
    [(["coerce"], EXAMPLE, 0, EXAMPLE_STORED + b"\n"),
     (["coerce", "--lines", "--verbose"], b"[]\n[]\n", 0, b"[]\n[]\n"),
     (["coerce", "--lines"], b"[]\n[1]\n", 1, b"[]\n\n"),
     (["coerce"], b"[1]", 1, b"")],
    ids=["single", "lines verbose", "lines failed", "single failed"],
)
def test_an_unwritable_standard_error_never_changes_the_status(arguments, stdin, status, stdout):
    with open("/dev/full", "wb") as full:
        done = run(arguments, stdin, capture_output=False, stdout=subprocess.PIPE, stderr=full)
    assert (done.returncode, done.stdout) == (status, stdout)
    closed = run(arguments, stdin, capture_output=False, stdout=subprocess.PIPE, stderr=None,
                 preexec_fn=lambda: os.close(2))
    assert (closed.returncode, closed.stdout) == (status, stdout)


def test_a_closed_standard_input_is_an_input_error():
    done = run(["coerce"], None, capture_output=False, stdout=subprocess.PIPE,
               stderr=subprocess.PIPE, preexec_fn=lambda: os.close(0))
    assert (done.returncode, done.stderr) == (2, PREFIX + b"cannot read standard input: it is closed\n")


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
