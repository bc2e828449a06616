"""What the command line reads: several FILEs, gzip as it is, hints after
an error whose cause is plain, the largest value and line
(--max-value-bytes), and inputs that cannot be read."""

import gzip
import os
import subprocess

import pytest

from vespatil_filelist.batch import coerce_many

from cli_run import EXAMPLE, EXAMPLE_STORED, NUMBER_1, PREFIX, run, stored


# ---- several FILEs -------------------------------------------------------------------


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


# ---- several FILEs of JSON Lines -----------------------------------------------------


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


# ---- a closed standard input ---------------------------------------------------------


def test_a_closed_standard_input_is_an_input_error():
    done = run(["coerce"], None, capture_output=False, stdout=subprocess.PIPE,
               stderr=subprocess.PIPE, preexec_fn=lambda: os.close(0))
    assert (done.returncode, done.stderr) == (2, PREFIX + b"cannot read standard input: it is closed\n")
