"""JSON Lines through the batch module and the command line, beside the core.

Runs in the benchmark's venv (the package installed) and prints, for each of
the small and the typical corpus (already JSON Lines: one stored value per
line):

- core: the library's one-thread coerce over the corpus, each value one call
  through the handler record, measured by the driver's --profile mode in the
  same rounds (absent without --driver);
- cli --jobs N: `vespatil-filelist coerce --lines --jobs N FILE` in a child
  process, output to /dev/null; wall time from start to exit, so interpreter
  start-up is in it (the start-up alone, the command on an empty file, is
  printed, and the "net" column takes it out);
- coerce_lines / coerce_many: in this process, over the file's bytes already
  read (coerce_many: over its lines already split, one bytes object each).

MB/s are input bytes (line feeds included) over the median time of the
rounds; "x core" is a row's MB/s over the core's. The --jobs 1 and --jobs 2
pair of the command gives the wall-time ratio (jobs 1 over jobs 2) and the
CPU-time ratio (jobs 2 over jobs 1; user + system time of the child, from
wait4), medians over the rounds.

With --big (or VESPATIL_BENCH_LINES_BIG=1) it also writes a JSON Lines file
of --big-bytes (default 1 GB: the typical corpus repeated) to a temporary
file, runs the command's coerce --lines over it once, and prints the child's
peak resident size (ru_maxrss) beside the size of (jobs + 2) chunks plus the
longest line; then the same with the bulk value (20 MB) as one line in the
middle. The files are deleted after.

Figures only: nothing here passes or fails on speed. The exit status is 0
when every run ended as expected, 2 when one did not.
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

from vespatil_filelist import batch, cli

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


def run_command(path: str, jobs: int) -> ChildRun:
    done = run_child(command_line() + ["coerce", "--lines", "--jobs", str(jobs), path])
    if done.status != 0 or b"none failed" not in done.stderr:
        raise BenchFailure(
            "coerce --lines --jobs {} {} exited {}: {}".format(
                jobs, path, done.status, done.stderr.decode(errors="replace")[-500:]
            )
        )
    return done


def core_mbps(driver: str, site_dirs: Sequence[str], corpus_dir: str, name: str) -> float:
    arguments = [driver, "--corpus-dir", corpus_dir, "--profile", "coerce", "--rounds", "1",
                 "--corpora", name]
    for directory in site_dirs:
        arguments += ["--site-dir", directory]
    done = subprocess.run(arguments, capture_output=True, check=False)
    match = re.search(rb"^%s coerce: \d+ passes, ([\d.]+) MB/s$" % name.encode(), done.stdout, re.M)
    if done.returncode != 0 or match is None:
        raise BenchFailure("the driver's profile run failed: {!r} {!r}".format(done.stdout, done.stderr))
    return float(match.group(1))


def timed(call: Callable[[], object]) -> float:
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def check_lines(result: batch.LinesResult, lines: int) -> None:
    if result.failures or result.lines != lines:
        raise BenchFailure("coerce_lines: {} lines, {} failed".format(result.lines, len(result.failures)))


def check_many(results: List[batch.Result]) -> None:
    failed = sum(isinstance(result, batch.Failure) for result in results)
    if failed:
        raise BenchFailure("coerce_many: {} values failed".format(failed))


class Row(NamedTuple):
    corpus: str
    name: str
    mbps: float
    noise: Optional[float]  # half the range over the median
    net_mbps: Optional[float]
    core_ratio: Optional[float]


def median_and_noise(values: List[float]) -> Tuple[float, Optional[float]]:
    middle = statistics.median(values)
    if len(values) < 2 or middle <= 0:
        return middle, None
    return middle, (max(values) - min(values)) / 2 / middle


def measure(args: argparse.Namespace) -> Tuple[List[Row], List[str]]:
    rows: List[Row] = []
    notes: List[str] = []
    with tempfile.TemporaryDirectory() as scratch:
        empty = os.path.join(scratch, "empty.jsonl")
        open(empty, "wb").close()
        for name in CORPORA:
            path = os.path.join(args.corpus_dir, name + ".jsonl")
            with open(path, "rb") as source:
                data = source.read()
            values = data.split(b"\n")[:-1]  # the generator ends every line with a line feed
            size = len(data)
            mb = size / 1e6
            times: Dict[str, List[float]] = {}
            cpu: Dict[str, List[float]] = {}

            def record(label: str, seconds: float, cpu_seconds: Optional[float] = None) -> None:
                times.setdefault(label, []).append(seconds)
                if cpu_seconds is not None:
                    cpu.setdefault(label, []).append(cpu_seconds)

            def cli_run(jobs: int) -> Callable[[], None]:
                def run() -> None:
                    done = run_command(path, jobs)
                    record("cli --jobs {}".format(jobs), done.wall, done.cpu)

                return run

            def in_process(label: str, call: Callable[[], object]) -> Callable[[], None]:
                return lambda: record(label, timed(call))

            steps: List[Callable[[], None]] = [
                cli_run(1),
                cli_run(2),
                lambda: record("start-up", run_child(command_line() + ["coerce", "--lines", empty]).wall),
                in_process("coerce_lines jobs=1",
                           lambda: check_lines(batch.coerce_lines(data, jobs=1), len(values))),
                in_process("coerce_lines jobs=2",
                           lambda: check_lines(batch.coerce_lines(data, jobs=2), len(values))),
                in_process("coerce_many jobs=1", lambda: check_many(batch.coerce_many(values, jobs=1))),
                in_process("coerce_many jobs=2", lambda: check_many(batch.coerce_many(values, jobs=2))),
            ]
            if args.driver:
                # The driver's MB/s count the values' bytes, without line feeds.
                value_mb = (size - len(values)) / 1e6
                steps.append(lambda: record(
                    "core", value_mb / core_mbps(args.driver, args.site_dir, args.corpus_dir, name)))
            for round_number in range(args.warmup + args.rounds):
                if round_number == args.warmup:
                    times.clear()
                    cpu.clear()
                # The order rotates by one each round, so no row always runs first.
                shift = round_number % len(steps)
                for step in steps[shift:] + steps[:shift]:
                    step()
            startup = statistics.median(times.pop("start-up"))
            core = None
            if "core" in times:
                core = mb / statistics.median(times["core"])
            for label in ["core", "cli --jobs 1", "cli --jobs 2", "coerce_lines jobs=1",
                          "coerce_lines jobs=2", "coerce_many jobs=1", "coerce_many jobs=2"]:
                if label not in times:
                    continue
                seconds, noise = median_and_noise(times[label])
                mbps = mb / seconds
                net = None
                if label.startswith("cli") and seconds > startup:
                    net = mb / (seconds - startup)
                rows.append(Row(name, label, mbps, noise, net,
                                mbps / core if core else None))
            wall_1 = statistics.median(times["cli --jobs 1"])
            wall_2 = statistics.median(times["cli --jobs 2"])
            cpu_1 = statistics.median(cpu["cli --jobs 1"])
            cpu_2 = statistics.median(cpu["cli --jobs 2"])
            notes.append(
                "{}: {:.1f} MB in {} lines; command start-up (empty input) {:.3f} s; "
                "--jobs 1 vs --jobs 2: wall {:.3f} s / {:.3f} s = {:.2f}x, "
                "CPU {:.3f} s / {:.3f} s = {:.2f}x (jobs 2 over jobs 1)".format(
                    name, mb, len(values), startup, wall_1, wall_2, wall_1 / wall_2,
                    cpu_2, cpu_1, cpu_2 / cpu_1)
            )
    return rows, notes


def write_big_input(path: str, corpus_dir: str, size: int, with_bulk: bool) -> Tuple[int, int]:
    """The typical corpus repeated up to `size` bytes, with the bulk value as
    one line in the middle when `with_bulk`. Returns the bytes written and
    the longest line."""
    with open(os.path.join(corpus_dir, "typical.jsonl"), "rb") as source:
        typical = source.read()
    bulk = b""
    if with_bulk:
        with open(os.path.join(corpus_dir, "bulk.jsonl"), "rb") as source:
            bulk = source.read()
    longest = max(len(line) for line in (typical + bulk).split(b"\n"))
    written = 0
    with open(path, "wb") as out:
        while written < size:
            if bulk and written >= size // 2:
                out.write(bulk)
                written += len(bulk)
                bulk = b""
            out.write(typical)
            written += len(typical)
    return written, longest


def measure_big(args: argparse.Namespace) -> List[str]:
    jobs = batch.default_jobs()
    notes = []
    with tempfile.TemporaryDirectory(dir=args.big_dir or None) as scratch:
        empty = os.path.join(scratch, "empty.jsonl")
        open(empty, "wb").close()
        baseline = run_child(command_line() + ["coerce", "--lines", "--jobs", str(jobs), empty])
        notes.append("peak resident size (ru_maxrss) of coerce --lines --jobs {} on an empty "
                     "input: {:,} bytes".format(jobs, baseline.max_rss))
        for with_bulk in (False, True):
            path = os.path.join(scratch, "big.jsonl")
            start = time.perf_counter()
            size, longest = write_big_input(path, args.corpus_dir, args.big_bytes, with_bulk)
            written_in = time.perf_counter() - start
            done = run_command(path, jobs)
            os.remove(path)
            reference = (jobs + 2) * cli.CHUNK_BYTES + longest
            growth = done.max_rss - baseline.max_rss
            notes.append(
                "big input{}: {:,} bytes (written in {:.1f} s, deleted after), longest line {:,} "
                "bytes; coerce --lines --jobs {}: {:.1f} s, {:.1f} MB/s; peak resident size "
                "{:,} bytes, growth over the empty input {:,} bytes; (jobs + 2) chunks + the "
                "longest line = ({} + 2) x {:,} + {:,} = {:,} bytes; growth over it {:.2f}x".format(
                    " with the bulk value as one line" if with_bulk else " (typical lines)",
                    size, written_in, longest, jobs, done.wall, size / 1e6 / done.wall,
                    done.max_rss, growth, jobs, cli.CHUNK_BYTES, longest, reference,
                    growth / reference))
    return notes


def table(rows: List[Row], markdown: bool) -> str:
    head = ["corpus", "job", "MB/s", "+-", "MB/s net of start-up", "x core"]
    cells = [
        [
            row.corpus,
            row.name,
            "{:.1f}".format(row.mbps),
            "-" if row.noise is None else "{:.0f}%".format(row.noise * 100),
            "" if row.net_mbps is None else "{:.1f}".format(row.net_mbps),
            "" if row.core_ratio is None else "{:.2f}x".format(row.core_ratio),
        ]
        for row in rows
    ]
    if markdown:
        lines = ["| " + " | ".join(head) + " |", "|---|---|---:|---:|---:|---:|"]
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
    parser.add_argument("--big", action="store_true", default=os.environ.get(BIG_ENV) == "1",
                        help="also the peak memory of a run over a big input (env %s=1)" % BIG_ENV)
    parser.add_argument("--big-bytes", type=int, default=10**9)
    parser.add_argument("--big-dir", help="where the big input is written (default: the temp dir)")
    args = parser.parse_args(argv)
    load_before = os.getloadavg()
    try:
        rows, notes = measure(args)
        if args.big:
            notes += measure_big(args)
        else:
            notes.append("big input: not run (pass --big or set {}=1)".format(BIG_ENV))
    except BenchFailure as failure:
        print("lines_bench: {}".format(failure), file=sys.stderr)
        return 2
    load = "load average {:.2f} before, {:.2f} after, on {} cores".format(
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
