"""JSON Lines through the command line and the batch module, beside the core.

Runs in the benchmark's venv (the package installed). For each of the small
and the typical corpus (JSON Lines: one stored value per line), repeated into
a file of at least --repeat-bytes (default 50 MB):

- core: the library's one-thread coerce over the corpus, each value one call
  through the handler record, measured by the driver's --profile mode in the
  same rounds (absent without --driver);
- cli --jobs N: `vespatil-filelist coerce --lines --jobs N -o OUT FILE` in a
  child process, into a file; wall time from start to exit, and the child's
  CPU time (user + system, from wait4);
- coerce_lines / coerce_many: in this process, over the file's bytes already
  read (coerce_many: over its lines already split, one bytes object each).

MB/s are input bytes (line feeds included) over the median time of the
rounds; "x core" is a row's MB/s over the core's; "CPU s" the median CPU
time (of the child for the command; of this process's threads for the
in-process rows; for the core, the driver's CPU time of a few more passes
over that of one, per pass) and "MB/CPU s" and "x core CPU" the same over
CPU time, steadier than wall time where other work shares the machine. After the table: --jobs 2 against --jobs 1 as wall-time and
CPU-time ratios, and the start-up of `vespatil-filelist --version` and of a
one-value run against `python -c pass` (each the median of many runs).

With --big (or VESPATIL_BENCH_LINES_BIG=1) it also writes 1 GB JSON Lines
files (--big-bytes) to a temporary folder and prints peak resident sizes
(ru_maxrss): of `coerce --lines` over the typical corpus repeated, over the
same with the bulk value as one line in the middle, and over the typical
lines each made to fail at its last element; and, where Dask is installed,
of one Dask partition over that last file (`dask_lines.coerce_lines(FILE)
.write(DIR)` on Dask's synchronous scheduler, in a child process). The files
are deleted after.

Figures only: nothing here passes or fails on speed. The machine may be
shared: wall times are noisy, CPU times steadier. The exit status is 0 when
every run ended as expected, 2 when one did not.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple

from vespatil_filelist import batch

CORPORA = ("small", "typical")
BIG_ENV = "VESPATIL_BENCH_LINES_BIG"


class ChildRun(NamedTuple):
    wall: float  # seconds
    cpu: float  # user + system seconds of the child
    max_rss: int  # bytes
    status: int
    stderr: bytes


class BenchFailure(Exception):
    pass


def command_line() -> List[str]:
    script = os.path.join(os.path.dirname(sys.executable), "vespatil-filelist")
    if os.path.exists(script):
        return [script]
    return [sys.executable, "-m", "vespatil_filelist"]


# Starts the command and reports its wall time, CPU time, peak resident size
# and exit status as one JSON line. The command is started from this small
# process rather than from the benchmark's own: Linux counts the resident
# size of the process that forked a child into the child's ru_maxrss, and the
# benchmark process holds the corpora.
LAUNCHER = """
import json, os, subprocess, sys, time
start = time.perf_counter()
child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
wall = time.perf_counter() - start
child.returncode = os.waitstatus_to_exitcode(status)
print(json.dumps([wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, child.returncode]))
"""


def run_child(arguments: Sequence[str]) -> ChildRun:
    """Runs a child to its end, output to /dev/null; its own resource use."""
    with tempfile.TemporaryFile() as errors:
        done = subprocess.run([sys.executable, "-c", LAUNCHER] + list(arguments),
                              stdout=subprocess.PIPE, stderr=errors, check=True)
        errors.seek(0)
        stderr = errors.read()
    wall, cpu, max_rss_kib, status = json.loads(done.stdout)
    return ChildRun(wall, cpu, max_rss_kib * 1024, status, stderr)


def run_command(path: str, jobs: int, output: str, failing: bool = False) -> ChildRun:
    # A new file each run: replacing the last run's output would make the
    # command free that file's pages in the page cache, which is the file
    # system's work (tens of milliseconds for 80 MB), not the command's.
    if os.path.exists(output):
        os.remove(output)
    done = run_child(command_line() + ["coerce", "--lines", "--jobs", str(jobs), "-q",
                                       "-o", output, path])
    if done.status != (1 if failing else 0) or done.stderr:
        raise BenchFailure(
            "coerce --lines --jobs {} {} exited {}: {}".format(
                jobs, path, done.status, done.stderr.decode(errors="replace")[-500:]
            )
        )
    return done


def core_mbps(driver: str, site_dirs: Sequence[str], corpus_dir: str, name: str,
              job: str = "coerce") -> float:
    """The core's one-thread MB/s of ``job`` (coerce, or render of the
    stored forms) over the values of a corpus, without their line feeds."""
    arguments = [driver, "--corpus-dir", corpus_dir, "--profile", job, "--rounds", "1",
                 "--corpora", name]
    for directory in site_dirs:
        arguments += ["--site-dir", directory]
    done = subprocess.run(arguments, capture_output=True, check=False)
    match = re.search(rb"^%s %s: \d+ passes, ([\d.]+) MB/s$" % (name.encode(), job.encode()),
                      done.stdout, re.M)
    if done.returncode != 0 or match is None:
        raise BenchFailure("the driver's profile run failed: {!r} {!r}".format(done.stdout, done.stderr))
    return float(match.group(1))


def core_cpu_seconds(driver: str, site_dirs: Sequence[str], corpus_dir: str, name: str,
                     passes: int) -> float:
    """The CPU time of one pass of the driver's profile run: the difference
    between runs of 1 + ``passes`` passes and of 1, over ``passes``, so that
    the driver's own start is taken out."""
    def cpu(rounds: int) -> float:
        arguments = [driver, "--corpus-dir", corpus_dir, "--profile", "coerce", "--rounds",
                     str(rounds), "--corpora", name]
        for directory in site_dirs:
            arguments += ["--site-dir", directory]
        done = run_child(arguments)
        if done.status != 0:
            raise BenchFailure("the driver's profile run failed: {!r}".format(done.stderr))
        return done.cpu

    return (cpu(1 + passes) - cpu(1)) / passes


def timed(call: Callable[[], object]) -> Tuple[float, float]:
    """Wall and CPU seconds of the call (the CPU of every thread of this process)."""
    start, start_cpu = time.perf_counter(), time.process_time()
    call()
    return time.perf_counter() - start, time.process_time() - start_cpu


def check_lines(result: batch.LinesResult, lines: int) -> None:
    if result.failures or result.lines != lines:
        raise BenchFailure("coerce_lines: {} lines, {} failed".format(result.lines, len(result.failures)))


def check_many(results: List[object]) -> None:
    failed = sum(isinstance(result, batch.ValueFailure) for result in results)
    if failed:
        raise BenchFailure("coerce_many: {} values failed".format(failed))


class Row(NamedTuple):
    corpus: str
    name: str
    mbps: float
    noise: Optional[float]  # half the range over the median
    cpu: float  # median CPU seconds
    cpu_mbps: float
    core_ratio: Optional[float]  # of wall-time MB/s
    core_cpu_ratio: Optional[float]  # of CPU-time MB/s


def median_and_noise(values: List[float]) -> Tuple[float, Optional[float]]:
    middle = statistics.median(values)
    if len(values) < 2 or middle <= 0:
        return middle, None
    return middle, (max(values) - min(values)) / 2 / middle


def repeated(source: str, target: str, size: int) -> bytes:
    """The corpus file repeated into ``target`` until it holds ``size``
    bytes; the corpus's bytes."""
    with open(source, "rb") as corpus:
        data = corpus.read()
    with open(target, "wb") as out:
        for _ in range(max(1, -(-size // len(data)))):
            out.write(data)
    return data


def measure(args: argparse.Namespace) -> Tuple[List[Row], List[str]]:
    rows: List[Row] = []
    notes: List[str] = []
    with tempfile.TemporaryDirectory(dir=args.scratch_dir) as scratch:
        output = os.path.join(scratch, "out.jsonl")
        for name in CORPORA:
            path = os.path.join(scratch, name + ".jsonl")
            corpus = repeated(os.path.join(args.corpus_dir, name + ".jsonl"), path, args.repeat_bytes)
            with open(path, "rb") as source:
                data = source.read()
            values = data.split(b"\n")[:-1]  # the generator ends every line with a line feed
            mb = len(data) / 1e6
            times: Dict[str, List[float]] = {}
            cpu: Dict[str, List[float]] = {}

            def record(label: str, seconds: float, cpu_seconds: float) -> None:
                times.setdefault(label, []).append(seconds)
                cpu.setdefault(label, []).append(cpu_seconds)

            def cli_run(jobs: int) -> Callable[[], None]:
                def run() -> None:
                    done = run_command(path, jobs, output)
                    record("cli --jobs {}".format(jobs), done.wall, done.cpu)

                return run

            def in_process(label: str, call: Callable[[], object]) -> Callable[[], None]:
                return lambda: record(label, *timed(call))

            steps: List[Callable[[], None]] = [
                cli_run(1),
                cli_run(2),
                in_process("coerce_lines jobs=1",
                           lambda: check_lines(batch.coerce_lines(data, jobs=1), len(values))),
                in_process("coerce_lines jobs=2",
                           lambda: check_lines(batch.coerce_lines(data, jobs=2), len(values))),
                in_process("coerce_many jobs=1", lambda: check_many(batch.coerce_many(values, jobs=1))),
                in_process("coerce_many jobs=2", lambda: check_many(batch.coerce_many(values, jobs=2))),
            ]
            if args.driver:
                # The driver runs over the corpus itself, and its MB/s count
                # the values' bytes, without line feeds: as seconds for the
                # file's bytes, to compare with the other rows.
                corpus_lines = corpus.count(b"\n")
                value_mb = (len(corpus) - corpus_lines) / 1e6
                scale = len(data) / len(corpus)
                steps.append(lambda: record(
                    "core",
                    scale * value_mb / core_mbps(args.driver, args.site_dir, args.corpus_dir, name),
                    scale * core_cpu_seconds(args.driver, args.site_dir, args.corpus_dir, name,
                                             args.core_passes)))
            for round_number in range(args.warmup + args.rounds):
                if round_number == args.warmup:
                    times.clear()
                    cpu.clear()
                # The order rotates by one each round, so no row always runs first.
                shift = round_number % len(steps)
                for step in steps[shift:] + steps[:shift]:
                    step()
            core = core_cpu = None
            if "core" in times:
                core = mb / statistics.median(times["core"])
                core_cpu = mb / statistics.median(cpu["core"])
            for label in ["core", "cli --jobs 1", "cli --jobs 2", "coerce_lines jobs=1",
                          "coerce_lines jobs=2", "coerce_many jobs=1", "coerce_many jobs=2"]:
                if label not in times:
                    continue
                seconds, noise = median_and_noise(times[label])
                mbps = mb / seconds
                cpu_seconds = statistics.median(cpu[label])
                rows.append(Row(name, label, mbps, noise, cpu_seconds, mb / cpu_seconds,
                                mbps / core if core else None,
                                mb / cpu_seconds / core_cpu if core_cpu else None))
            wall_1 = statistics.median(times["cli --jobs 1"])
            wall_2 = statistics.median(times["cli --jobs 2"])
            cpu_1 = statistics.median(cpu["cli --jobs 1"])
            cpu_2 = statistics.median(cpu["cli --jobs 2"])
            notes.append(
                "{}: {:.1f} MB in {} lines (the corpus repeated {}x); cli --jobs 2 against "
                "--jobs 1: wall {:.3f} s / {:.3f} s = {:.2f}x as fast, CPU {:.3f} s / {:.3f} s "
                "= {:.2f}x as much".format(
                    name, mb, len(values), len(data) // len(corpus), wall_2, wall_1,
                    wall_1 / wall_2, cpu_2, cpu_1, cpu_2 / cpu_1)
            )
    return rows, notes


def start_up(args: argparse.Namespace) -> List[str]:
    """The start of a run against the interpreter's own, hot caches."""
    with tempfile.TemporaryDirectory(dir=args.scratch_dir) as scratch:
        value = os.path.join(scratch, "one.json")
        with open(value, "wb") as out:
            out.write(b'[{"name":"report.pdf"},"docs/notes.txt"]')
        runs = {
            "python -c pass": [sys.executable, "-c", "pass"],
            "vespatil-filelist --version": command_line() + ["--version"],
            "vespatil-filelist coerce FILE (one value)": command_line() + ["coerce", value],
        }
        seconds: Dict[str, List[float]] = {label: [] for label in runs}
        for _ in range(args.start_up_runs):
            for label, arguments in runs.items():
                start = time.perf_counter()
                subprocess.run(arguments, stdout=subprocess.DEVNULL, check=True)
                seconds[label].append(time.perf_counter() - start)
    bare = statistics.median(seconds["python -c pass"])
    return [
        "start-up, median of {} runs: {} {:.1f} ms ({:.2f}x python -c pass)".format(
            args.start_up_runs, label, statistics.median(times) * 1000,
            statistics.median(times) / bare)
        for label, times in seconds.items()
    ]


def write_big_input(path: str, corpus_dir: str, size: int, kind: str) -> Tuple[int, int, int]:
    """The typical corpus repeated up to `size` bytes: as it is, with the
    bulk value as one line in the middle, or with every line made to fail at
    its last element. Returns the bytes and lines written and the longest
    line."""
    with open(os.path.join(corpus_dir, "typical.jsonl"), "rb") as source:
        typical = source.read()
    if kind == "failing":
        # Each line is a stored form, an array or null: an element 5 added
        # at its end makes the array fail there, once every element before
        # it is read; null becomes [5].
        typical = b"".join(
            (line[:-1] + b",5]" if line.endswith(b"]") and line != b"[]" else b"[5]") + b"\n"
            for line in typical.split(b"\n")[:-1]
        )
    bulk = b""
    if kind == "bulk":
        with open(os.path.join(corpus_dir, "bulk.jsonl"), "rb") as source:
            bulk = source.read()
    longest = max(len(line) for line in (typical + bulk).split(b"\n"))
    written = lines = 0
    with open(path, "wb") as out:
        while written < size:
            if bulk and written >= size // 2:
                out.write(bulk)
                written += len(bulk)
                lines += bulk.count(b"\n")
                bulk = b""
            out.write(typical)
            written += len(typical)
            lines += typical.count(b"\n")
    return written, lines, longest


# One Dask partition in a child: the file's failures are what stays held.
DASK_PARTITION = """
import sys
import dask
from vespatil_filelist.dask_lines import coerce_lines
with dask.config.set(scheduler="synchronous"):
    failures = coerce_lines(sys.argv[1]).write(sys.argv[2])
print(len(failures), file=sys.stderr)
"""


def measure_big(args: argparse.Namespace) -> List[str]:
    jobs = batch.default_jobs()
    notes = []
    with tempfile.TemporaryDirectory(dir=args.big_dir or args.scratch_dir) as scratch:
        empty = os.path.join(scratch, "empty.jsonl")
        output = os.path.join(scratch, "out.jsonl")
        open(empty, "wb").close()
        baseline = run_command(empty, jobs, output)
        notes.append("peak resident size (ru_maxrss) of coerce --lines --jobs {} on an empty "
                     "input: {:,} bytes".format(jobs, baseline.max_rss))
        for kind in ("typical", "bulk", "failing"):
            path = os.path.join(scratch, "big.jsonl")
            start = time.perf_counter()
            size, lines, longest = write_big_input(path, args.corpus_dir, args.big_bytes, kind)
            written_in = time.perf_counter() - start
            done = run_command(path, jobs, output, failing=kind == "failing")
            reference = (jobs + 2) * batch.CHUNK_BYTES + longest
            growth = done.max_rss - baseline.max_rss
            notes.append(
                "big input ({}): {:,} bytes in {:,} lines (written in {:.1f} s, deleted after), "
                "longest line {:,} bytes; coerce --lines --jobs {} -q -o FILE: {:.1f} s, "
                "{:.1f} MB/s; peak resident size {:,} bytes, growth over the empty input {:,} "
                "bytes; (jobs + 2) chunks + the longest line = ({} + 2) x {:,} + {:,} = {:,} "
                "bytes; growth over it {:.2f}x".format(
                    {"typical": "typical lines", "bulk": "with the bulk value as one line",
                     "failing": "typical lines, each failing at its last element"}[kind],
                    size, lines, written_in, longest, jobs, done.wall, size / 1e6 / done.wall,
                    done.max_rss, growth, jobs, batch.CHUNK_BYTES, longest, reference,
                    growth / reference))
            if kind == "failing":
                notes.append(dask_partition(path, scratch, lines))
            os.remove(path)
    return notes


def dask_partition(path: str, scratch: str, lines: int) -> str:
    try:
        import dask  # noqa: F401
    except ImportError:
        return "one Dask partition over the failing file: not run (Dask is not installed)"
    empty = os.path.join(scratch, "empty-dask.jsonl")
    open(empty, "wb").close()
    runs = []
    for source, target in ((empty, "out-empty"), (path, "out-big")):
        done = run_child([sys.executable, "-c", DASK_PARTITION, source, os.path.join(scratch, target)])
        if done.status != 0:
            raise BenchFailure("the Dask partition failed: {}".format(done.stderr[-500:]))
        runs.append(done)
    failures = int(runs[1].stderr.split()[-1])
    growth = runs[1].max_rss - runs[0].max_rss
    return ("one Dask partition over the failing file (dask_lines.coerce_lines(FILE).write(DIR), "
            "synchronous scheduler): {:.1f} s; peak resident size {:,} bytes, growth over an empty "
            "file {:,} bytes for {:,} failures of {:,} lines held in the result: {:.0f} bytes a "
            "failure".format(runs[1].wall, runs[1].max_rss, growth, failures, lines,
                             growth / max(1, failures)))


def table(rows: List[Row], markdown: bool) -> str:
    head = ["corpus", "job", "MB/s", "+-", "x core", "CPU s", "MB/CPU s", "x core CPU"]
    cells = [
        [
            row.corpus,
            row.name,
            "{:.1f}".format(row.mbps),
            "-" if row.noise is None else "{:.0f}%".format(row.noise * 100),
            "" if row.core_ratio is None else "{:.2f}x".format(row.core_ratio),
            "{:.3f}".format(row.cpu),
            "{:.1f}".format(row.cpu_mbps),
            "" if row.core_cpu_ratio is None else "{:.2f}x".format(row.core_cpu_ratio),
        ]
        for row in rows
    ]
    if markdown:
        lines = ["| " + " | ".join(head) + " |", "|---|---|---:|---:|---:|---:|---:|---:|"]
        lines += ["| " + " | ".join(cell) + " |" for cell in cells]
        return "\n".join(lines)
    widths = [max(len(line[i]) for line in [head] + cells) for i in range(len(head))]
    return "\n".join(
        "  ".join(cell.ljust(width) if i < 2 else cell.rjust(width)
                  for i, (cell, width) in enumerate(zip(line, widths)))
        for line in [head] + cells
    )


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus-dir", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--driver", help="filelist_bench, for the core's one-thread row")
    parser.add_argument("--site-dir", action="append", default=[],
                        help="the venv's site directories, for the driver")
    parser.add_argument("--markdown", help="also write the table and notes here")
    parser.add_argument("--repeat-bytes", type=int, default=50 * 10**6,
                        help="each corpus is repeated into a file of at least this size")
    parser.add_argument("--start-up-runs", type=int, default=30)
    parser.add_argument("--core-passes", type=int, default=5,
                        help="passes of the driver whose CPU time gives the core's")
    parser.add_argument("--scratch-dir", help="where the repeated corpora go (default: the temp dir)")
    parser.add_argument("--big", action="store_true", default=os.environ.get(BIG_ENV) == "1",
                        help="also the peak memory of runs over big inputs (env %s=1)" % BIG_ENV)
    parser.add_argument("--big-bytes", type=int, default=10**9)
    parser.add_argument("--big-dir", help="where the big inputs are written (default: the scratch dir)")
    args = parser.parse_args(argv)
    load_before = os.getloadavg()
    try:
        rows, notes = measure(args)
        notes += start_up(args)
        if args.big:
            notes += measure_big(args)
        else:
            notes.append("big inputs: not run (pass --big or set {}=1)".format(BIG_ENV))
    except BenchFailure as failure:
        print("lines_bench: {}".format(failure), file=sys.stderr)
        return 2
    load = "load average {:.2f} before, {:.2f} after, on {} cores (wall times are noisy on a " \
           "shared machine; CPU times are steadier)".format(
               load_before[0], os.getloadavg()[0], os.cpu_count())
    print("JSON Lines ({} round(s) after {} warm-up; {})".format(args.rounds, args.warmup, load))
    print(table(rows, markdown=False))
    for note in notes:
        print(note)
    if args.markdown:
        with open(args.markdown, "w", encoding="utf-8") as out:
            out.write(table(rows, markdown=True) + "\n\n")
            out.write("".join("- {}\n".format(note) for note in notes))
            out.write("- {}\n".format(load))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
