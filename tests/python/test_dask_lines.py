"""JSON Lines files on a Dask cluster of two worker processes: each output
file and each failure is what the installed command line writes for the same
file; the core package never imports Dask, and the module names the extra to
install when Dask is missing. The cluster tests are skipped where Dask is not
installed (the test command runs them in a venv with the extra)."""

import os
import subprocess
import sys
import textwrap

import pytest

from vespatil_filelist import batch, cli
from vespatil_filelist.batch import LineFailure

# Generous: only a hung run reaches it.
DEADLINE = 120.0

TITLED = b'[{"name":"r.pdf","title":{"en":{"value":"Report"},"de":{"value":"Bericht"}}}]'

# Several partitions (one per file). Between them: an array element that
# fails, a value that is no list, a JSON error, bytes that are not UTF-8,
# blank lines, non-ASCII text, a carriage return inside a line (lines end at
# line feeds only), a display text with a line break and a quote, a file
# without a final line feed, an empty file and a file with no failure.
FILES = {
    "part-1.jsonl": b"\n".join(
        [
            b'["a/b.txt"]',
            b'[{"name":"x"},{"name":null}]',
            b" \t\r",
            TITLED,
            '[{"name":"résumé.pdf","title":{"ja":{"value":"報告書"}}}]'.encode("utf-8"),
            b"",
            b"",
        ]
    ),
    "part-2.jsonl": b"\n".join(
        [
            b"7",
            b'[{"name":"a"},\r{"name":"b","title":{"de":{"value":"B"}}}]',
            b'["\xff.txt"]',
            b'[{"name":"l"}',
            b'["docs/notes.txt", {"name":"n"}, 5]',
            b'["last.txt"]',
        ]
    ),
    "part-3.jsonl": b"",
    "part-4.jsonl": b"\n".join(
        [
            b"\r",
            b'[{"name":"two\\nlines","title":{"de":{"value":"zwei \\"Zeilen\\""}}}]',
            b"null",
            b"",
        ]
    ),
}

# (subcommand, language, raw)
OPERATIONS = [("coerce", None, False), ("render", "de", False), ("render", None, False),
              ("render", "de", True)]

SCRIPT = os.path.join(os.path.dirname(sys.executable), "vespatil-filelist")


def python(code):
    """Runs ``code`` in a fresh interpreter; the completed process."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        check=False,
        timeout=DEADLINE,
    )


def test_the_core_package_does_not_import_dask():
    done = python("""
        import sys
        import vespatil_filelist, vespatil_filelist.batch, vespatil_filelist.cli
        import vespatil_filelist.handler
        print(sorted(name for name in sys.modules if name.split(".")[0] in ("dask", "distributed")))
        """)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "[]\n"


def test_without_dask_the_module_names_the_extra():
    # None in sys.modules makes every import of dask fail, installed or not.
    done = python("""
        import sys
        sys.modules["dask"] = None
        try:
            import vespatil_filelist.dask_lines
        except ImportError as error:
            print(error)
        """)
    assert done.returncode == 0, done.stderr
    assert "pip install 'vespatil-filelist[dask]'" in done.stdout
    assert "from a checkout of the package: pip install '.[dask]'" in done.stdout


@pytest.fixture(scope="module")
def dask_lines():
    pytest.importorskip("dask.bag")
    pytest.importorskip("distributed")
    from vespatil_filelist import dask_lines

    return dask_lines


@pytest.fixture(scope="module")
def client(dask_lines):
    import distributed

    cluster = distributed.LocalCluster(
        n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None, silence_logs=True
    )
    with cluster, distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inputs")
    for name, data in FILES.items():
        (folder / name).write_bytes(data)
    return folder


def command_line(subcommand, language, raw, path):
    """What the installed command line writes for one file: (stdout, the
    report lines on stderr without the summary, exit status)."""
    if not os.path.exists(SCRIPT):
        pytest.fail("the installed package has no vespatil-filelist script")
    arguments = [SCRIPT, subcommand, "--lines", "--jobs", "1", str(path)]
    if language is not None:
        arguments += ["--lang", language]
    if raw:
        arguments += ["--raw"]
    done = subprocess.run(arguments, capture_output=True, check=False, timeout=DEADLINE)
    assert done.returncode in (cli.EXIT_OK, cli.EXIT_FAILED), done.stderr
    reports = done.stderr.decode("utf-8").splitlines()[:-1]
    return done.stdout, reports, done.returncode


def run_lines(dask_lines, subcommand, language, raw, urlpath, **options):
    if subcommand == "coerce":
        return dask_lines.coerce_lines(urlpath, **options)
    return dask_lines.render_lines(urlpath, language=language, raw=raw, **options)


@pytest.mark.parametrize("subcommand, language, raw", OPERATIONS)
def test_each_file_gets_what_the_command_line_writes(
    dask_lines, client, inputs, tmp_path, subcommand, language, raw
):
    job = run_lines(dask_lines, subcommand, language, raw, str(inputs / "*.jsonl"), jobs=2)
    assert [os.path.basename(path) for path in job.paths] == sorted(FILES)
    assert all(os.path.isabs(path) for path in job.paths)

    failures = job.write(str(tmp_path / "out"))

    expected_lines = []
    expected_reports = []
    for name in sorted(FILES):
        stdout, reports, status = command_line(subcommand, language, raw, inputs / name)
        assert (tmp_path / "out" / name).read_bytes() == stdout, name
        mine = [failure for failure in failures if os.path.basename(failure.path) == name]
        assert [cli.PREFIX + LineFailure(f.line, f.element, f.error, None).report()
                for f in mine] == reports
        assert status == (cli.EXIT_FAILED if mine else cli.EXIT_OK), name
        expected_lines += stdout.split(b"\n")[:-1]
        expected_reports += [
            "{}: {}".format(inputs / name, report[len(cli.PREFIX) :]) for report in reports
        ]
    # The data set shows what it is for: failures, for coerce with and
    # without an element (render's carry none).
    assert {failure.element is None for failure in failures} == (
        {True, False} if subcommand == "coerce" else {True}
    )
    assert all(isinstance(failure, LineFailure) for failure in failures)

    lines, bag_failures = client.compute([job.output_lines(), job.failures()], sync=True)
    assert lines == expected_lines
    assert bag_failures == failures
    assert [failure.report() for failure in failures] == expected_reports
    assert job.output_lines().npartitions == len(FILES)


def test_a_list_of_paths_keeps_its_order(dask_lines, client, inputs):
    names = ["part-4.jsonl", "part-1.jsonl"]
    job = dask_lines.coerce_lines([str(inputs / name) for name in names])
    lines = job.output_lines().compute()
    expected = b"".join(command_line("coerce", None, False, inputs / name)[0] for name in names)
    assert lines == expected.split(b"\n")[:-1]


def test_a_file_larger_than_a_chunk_is_read_in_chunks(dask_lines, client, tmp_path, monkeypatch):
    # Every line fails the same way: the failures share one text.
    data = b"[1]\n[]\n" * (batch.CHUNK_LINES + 10)
    (tmp_path / "in.jsonl").write_bytes(data)
    job = dask_lines.coerce_lines(str(tmp_path / "in.jsonl"))
    failures = job.write(str(tmp_path / "out"))
    assert (tmp_path / "out" / "in.jsonl").read_bytes() == b"\n[]\n" * (batch.CHUNK_LINES + 10)
    assert [failure.line for failure in failures] == list(range(1, 2 * (batch.CHUNK_LINES + 10), 2))
    assert len({id(failure.error) for failure in failures}) == 1
    assert failures[-1] == LineFailure(
        2 * (batch.CHUNK_LINES + 10) - 1, 0, "Could not coerce single file from: Number(1)",
        str(tmp_path / "in.jsonl"))


def test_refused_before_any_work(dask_lines, inputs, tmp_path):
    for call in (lambda: dask_lines.coerce_lines(str(inputs / "*.jsonl"), jobs=0),
                 lambda: dask_lines.render_lines(str(inputs / "*.jsonl"), raw="yes")):
        with pytest.raises((ValueError, TypeError)):
            call()
    # Outputs are named after their inputs, so two inputs of one name clash.
    other = tmp_path / "other"
    other.mkdir()
    (other / "part-1.jsonl").write_bytes(b"[]\n")
    job = dask_lines.coerce_lines([str(inputs / "part-1.jsonl"), str(other / "part-1.jsonl")])
    with pytest.raises(ValueError, match="share a name"):
        job.write(str(tmp_path / "out"))
    # The same file twice, however it is reached, is named as such.
    twice = str(inputs / "part-2.jsonl")
    for paths in ([twice, twice], [str(inputs / "part-*.jsonl"), str(inputs / ".." / inputs.name /
                                                                         "part-2.jsonl")]):
        with pytest.raises(ValueError) as raised:
            dask_lines.coerce_lines(paths).write(str(tmp_path / "out"))
        assert str(raised.value) == "{} is given twice; its output would be written twice".format(
            twice)
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize(
    "urlpath, nothing",
    [
        ([], "the list of paths is empty"),
        ("missing-*.jsonl", "'{folder}/missing-*.jsonl' matched nothing"),
        (["missing-*.jsonl", "gone-?.jsonl"],
         "'{folder}/missing-*.jsonl', '{folder}/gone-?.jsonl' matched nothing"),
    ],
    ids=["empty list", "empty glob", "empty globs"],
)
def test_no_input_files_are_refused_in_our_words(dask_lines, inputs, urlpath, nothing):
    def inside(path):
        return str(inputs / path)

    urlpath = inside(urlpath) if isinstance(urlpath, str) else [inside(path) for path in urlpath]
    for call in (dask_lines.coerce_lines, dask_lines.render_lines):
        with pytest.raises(ValueError) as raised:
            call(urlpath)
        assert str(raised.value) == "no input files: " + nothing.format(folder=inputs)


def test_the_readme_example_runs_as_it_stands(dask_lines, tmp_path):
    from readme_examples import blocks

    (example,) = [block for block in blocks("python") if "dask_lines" in block.text]
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "a.jsonl").write_bytes(b'["a/b.txt"]\n')
    (tmp_path / "in" / "b.jsonl").write_bytes(b'[]\n[{"name":"x"},{"name":null}]\n'
                                               b'[{"name":"r","title":{"de":{"value":"B"}}}]\n')
    done = subprocess.run([sys.executable, "-c", example.text], cwd=tmp_path, capture_output=True,
                          text=True, timeout=DEADLINE, check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "{}: line 2, element 1: Invalid file object: invalid type: null, expected a string".format(
            tmp_path / "in" / "b.jsonl"),
        "[b'b.txt', b'', b'', b'B']",
    ]


@pytest.mark.parametrize("cores, threads, share", [(8, 1, 8), (8, 3, 2), (2, 4, 1), (15, 2, 7)])
def test_jobs_none_shares_the_cores_among_the_worker_threads(dask_lines, monkeypatch, cores,
                                                             threads, share):
    import distributed

    class State:
        nthreads = threads

    class Worker:
        state = State()

    monkeypatch.setattr(dask_lines, "default_jobs", lambda: cores)
    monkeypatch.setattr(distributed, "get_worker", lambda: Worker())
    assert dask_lines.worker_share() == share

    def no_worker():
        raise ValueError("No worker found")

    monkeypatch.setattr(distributed, "get_worker", no_worker)
    assert dask_lines.worker_share() == cores  # outside a worker: every core


def test_jobs_none_runs_each_partition_on_its_share(dask_lines, client, inputs, tmp_path):
    shares = client.run(dask_lines.worker_share)
    assert set(shares.values()) == {batch.default_jobs()}  # one thread a worker
    for jobs in (None, 1):
        failures = dask_lines.coerce_lines(str(inputs / "*.jsonl"), jobs=jobs).write(
            str(tmp_path / str(jobs)))
        assert failures == dask_lines.coerce_lines(str(inputs / "*.jsonl")).failures().compute()
    for name in FILES:
        assert (tmp_path / "None" / name).read_bytes() == (tmp_path / "1" / name).read_bytes()
