"""How each surface turns jobs into MB/s, beside the core's one thread.

Runs in the benchmark's venv (the package installed). For the small and the
typical corpus, repeated into a buffer of at least --repeat-bytes, and for
each surface:

- coerce_many / render_many: the values of the corpus's lines, already
  split (render: their stored forms), in this process, with each output as
  a str (the default) and as bytes (`output=bytes`);
- coerce_lines / render_lines: the whole buffer in one call, in this process;
- cli coerce --lines / cli render --lines: `coerce|render --lines --jobs N -q
  -o FILE FILE` in a child interpreter that calls the command line's main in
  its own process and prints its CPU figures at the end;
- dask coerce_lines: `dask_lines.coerce_lines(FILES).write(DIR)` on a
  LocalCluster of N single-threaded worker processes (one job a partition),
  over --dask-files files of the corpus repeated (only where Dask is
  installed);

it gives MB/s at jobs 1, 2, 4, ... up to the cores present (the best of the
rounds: other work on a shared machine only slows a run down), each over the
core's one-thread MB/s (the driver's --profile run over the same corpus), and
the serial share of the jobs=1 runs: (process CPU - the batch workers' CPU) /
process CPU, from time.process_time() and _batch.worker_cpu_seconds() (for
Dask, summed over the worker processes), the median of the rounds. By
Amdahl's law a serial share s allows a speed-up of 1 / (s + (1 - s) / n) on
n cores, given for 8 and 16.

With --plot FILE (and matplotlib installed) it draws MB/s against jobs per
surface into FILE as PNG. Figures only: nothing passes or fails on speed.
"""

from __future__ import annotations

import argparse
import json
import logging
import os
import shutil
import statistics
import sys
import tempfile
import time
from typing import Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple, TypeVar

import lines_bench
from vespatil_filelist import _batch, batch

CORPORA = ("small", "typical")
T = TypeVar("T")
# What render runs with, here and in the driver's core figure.
LANGUAGE = "en"

# The child of a command-line run: the command line's main in this process,
# then [exit status, process CPU, workers' CPU] as one JSON line on standard
# error (the command writes to a file, and -q keeps it silent).
CLI_CHILD = """
import json, sys, time
from vespatil_filelist import _batch, cli
status = cli.main(sys.argv[1:])
print(json.dumps([status, time.process_time(), _batch.worker_cpu_seconds()]), file=sys.stderr)
"""


class Run(NamedTuple):
    wall: float
    cpu: float  # CPU seconds of the process (of the worker processes, for Dask)
    workers: float  # CPU seconds of the batch's worker threads in it


class Surface(NamedTuple):
    name: str
    job: str  # the core's job it is compared with: coerce or render
    run: Callable[[int], Run]


def job_counts(cores: int) -> List[int]:
    counts = [1]
    while counts[-1] * 2 < cores:
        counts.append(counts[-1] * 2)
    if cores > 1:
        counts.append(cores)
    return counts


def in_process(call: Callable[[], T], check: Callable[[T], None]) -> Run:
    """The call's times; its result is checked and let go after them, since
    neither is the surface's work."""
    cpu, workers = time.process_time(), _batch.worker_cpu_seconds()
    start = time.perf_counter()
    result = call()
    wall = time.perf_counter() - start
    run = Run(wall, time.process_time() - cpu, _batch.worker_cpu_seconds() - workers)
    check(result)
    return run


def cli_run(arguments: Sequence[str], output: str) -> Run:
    # A new file each run (see lines_bench.run_command).
    if os.path.exists(output):
        os.remove(output)
    # Started and timed by lines_bench's small launcher: forking this process,
    # which holds the corpora, would add its own cost to the wall time.
    done = lines_bench.run_child([sys.executable, "-c", CLI_CHILD] + list(arguments) +
                                 ["-o", output])
    said = done.stderr.decode(errors="replace").splitlines()
    if done.status != 0 or len(said) != 1:
        raise lines_bench.BenchFailure("{} exited {}: {}".format(
            " ".join(arguments), done.status, "\n".join(said)[-500:]))
    status, cpu, workers = json.loads(said[0])
    if status != 0:
        raise lines_bench.BenchFailure("{} ended with status {}".format(" ".join(arguments), status))
    return Run(done.wall, cpu, workers)


def checked_lines(result: batch.LinesResult, lines: int) -> None:
    if result.failures or result.lines != lines:
        raise lines_bench.BenchFailure("{} lines, {} failed".format(result.lines, len(result.failures)))


def checked_many(results: Sequence[object]) -> None:
    if any(isinstance(result, batch.ValueFailure) for result in results):
        raise lines_bench.BenchFailure("a value failed")


class DaskCluster:
    """A LocalCluster of single-threaded worker processes, one at a time,
    each worker with the package imported before it is timed."""

    def __init__(self) -> None:
        self.workers = 0
        self.stack: Optional[object] = None
        self.client: Optional[object] = None

    def get(self, workers: int) -> object:
        if workers != self.workers:
            self.close()
            from distributed import Client, LocalCluster

            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   dashboard_address=None,
                                   silence_logs=logging.CRITICAL)
            self.stack = cluster
            self.client = Client(cluster)
            self.client.run(_worker_cpu)  # type: ignore[attr-defined]
            self.workers = workers
        return self.client

    def close(self) -> None:
        if self.client is not None:
            self.client.close()  # type: ignore[attr-defined]
            self.stack.close()  # type: ignore[union-attr]
        self.client = self.stack = None
        self.workers = 0


def _worker_cpu() -> Tuple[float, float]:
    from vespatil_filelist import _batch as native

    return time.process_time(), native.worker_cpu_seconds()


def dask_run(cluster: DaskCluster, workers: int, files: List[str], out: str) -> Run:
    from vespatil_filelist import dask_lines

    client = cluster.get(workers)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    before = client.run(_worker_cpu)  # type: ignore[attr-defined]
    start = time.perf_counter()
    failures = dask_lines.coerce_lines(files).write(out)
    wall = time.perf_counter() - start
    after = client.run(_worker_cpu)  # type: ignore[attr-defined]
    if failures:
        raise lines_bench.BenchFailure("dask: {} lines failed".format(len(failures)))
    cpu = sum(after[key][0] - before[key][0] for key in after)
    busy = sum(after[key][1] - before[key][1] for key in after)
    return Run(wall, cpu, busy)


def amdahl(share: float, cores: int) -> float:
    return 1 / (share + (1 - share) / cores)


class Row(NamedTuple):
    corpus: str
    surface: str
    job: str
    mbps: Dict[int, float]
    core: Optional[float]
    share: float


def measure(args: argparse.Namespace, counts: List[int]) -> Tuple[List[Row], List[str]]:
    rows: List[Row] = []
    notes: List[str] = []
    dask = None
    if not args.no_dask:
        try:
            import dask.bag  # noqa: F401
            import distributed  # noqa: F401

            dask = DaskCluster()
        except ImportError:
            notes.append("dask coerce_lines: not run (Dask is not installed in the venv)")
    with tempfile.TemporaryDirectory(dir=args.scratch_dir) as scratch:
        output = os.path.join(scratch, "out.jsonl")
        # The Dask rows last: a cluster's worker processes, and the files
        # they write, stay out of the other rows' runs.
        for name in CORPORA:
            rows += measure_corpus(args, counts, name, scratch, output, None, notes)
        if dask is not None:
            try:
                for name in CORPORA:
                    rows += measure_corpus(args, counts, name, scratch, output, dask, notes)
                    dask.close()
            finally:
                dask.close()
        order = {name: index for index, name in enumerate(CORPORA)}
        rows.sort(key=lambda row: order[row.corpus])
    return rows, notes


def measure_corpus(args: argparse.Namespace, counts: List[int], name: str, scratch: str,
                   output: str, dask: Optional[DaskCluster], notes: List[str]) -> List[Row]:
    path = os.path.join(scratch, name + ".jsonl")
    corpus = lines_bench.repeated(os.path.join(args.corpus_dir, name + ".jsonl"), path,
                                  args.repeat_bytes)
    with open(path, "rb") as source:
        data = source.read()
    values = data.split(b"\n")[:-1]
    stored = batch.coerce_lines(data).output
    stored_path = os.path.join(scratch, name + "-stored.jsonl")
    with open(stored_path, "wb") as out:
        out.write(stored)
    stored_values = stored.split(b"\n")[:-1]
    language = LANGUAGE.encode()
    sizes = {"coerce": len(data), "render": len(stored)}
    cli_language = ["--lang", LANGUAGE]
    surfaces = [
        Surface("coerce_many", "coerce", lambda jobs: in_process(
            lambda: batch.coerce_many(values, jobs=jobs), checked_many)),
        Surface("render_many", "render", lambda jobs: in_process(
            lambda: batch.render_many(stored_values, language=language, jobs=jobs), checked_many)),
        Surface("coerce_many bytes", "coerce", lambda jobs: in_process(
            lambda: batch.coerce_many(values, jobs=jobs, output=bytes), checked_many)),
        Surface("render_many bytes", "render", lambda jobs: in_process(
            lambda: batch.render_many(stored_values, language=language, jobs=jobs, output=bytes),
            checked_many)),
        Surface("coerce_lines", "coerce", lambda jobs: in_process(
            lambda: batch.coerce_lines(data, jobs=jobs),
            lambda result: checked_lines(result, len(values)))),
        Surface("render_lines", "render", lambda jobs: in_process(
            lambda: batch.render_lines(stored, language=language, jobs=jobs),
            lambda result: checked_lines(result, len(values)))),
        Surface("cli coerce --lines", "coerce", lambda jobs: cli_run(
            ["coerce", "--lines", "--jobs", str(jobs), "-q", path], output)),
        Surface("cli render --lines", "render", lambda jobs: cli_run(
            ["render", "--lines", "--jobs", str(jobs), "-q"] + cli_language + [stored_path],
            output)),
    ]
    dask_files: List[str] = []
    if dask is not None:
        surfaces = []
        # The corpus repeated into files of about a share of the dask bytes each.
        each = max(1, args.dask_bytes // args.dask_files)
        for index in range(args.dask_files):
            target = os.path.join(scratch, "dask-in", "{}-{:03d}.jsonl".format(name, index))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            lines_bench.repeated(os.path.join(args.corpus_dir, name + ".jsonl"), target, each)
            dask_files.append(target)
        dask_size = sum(os.path.getsize(file) for file in dask_files)
        notes.append("dask, {}: {} files, {:.0f} MB in all".format(
            name, len(dask_files), dask_size / 1e6))
        out = os.path.join(scratch, "dask-out")
        client = dask
        surfaces.append(Surface("dask coerce_lines", "coerce", lambda workers: dask_run(
            client, workers, dask_files, out)))
    # The files just written are flushed before any run: their writeback
    # would otherwise run beside the timed runs and throttle their writes.
    os.sync()
    core: Dict[str, Optional[float]] = {"coerce": None, "render": None}
    if args.driver:
        # (Taken again for the Dask rows: each row is over the core of its run.)
        lines = corpus.count(b"\n")
        for job in core:
            # The driver counts the values' bytes, without line feeds; here
            # MB/s count input bytes with them, for both.
            # One pass a run: the best of three.
            value_mbps = max(lines_bench.core_mbps(args.driver, args.site_dir, args.corpus_dir,
                                                   name, job) for _ in range(3))
            if job == "coerce":
                core[job] = value_mbps * len(corpus) / (len(corpus) - lines)
            else:
                stored_corpus = batch.coerce_lines(corpus).output
                core[job] = value_mbps * len(stored_corpus) / (len(stored_corpus) - lines)
    rows = []
    for surface in surfaces:
        size = sum(os.path.getsize(file) for file in dask_files) if surface.name.startswith(
            "dask") else sizes[surface.job]
        wall: Dict[int, List[float]] = {}
        shares: List[float] = []
        for _ in range(args.warmup):
            surface.run(1)
        # The rounds of one job count in a row: a Dask cluster is started once for them.
        for jobs in counts:
            for _ in range(args.rounds):
                done = surface.run(jobs)
                wall.setdefault(jobs, []).append(done.wall)
                if jobs == 1:
                    shares.append((done.cpu - done.workers) / done.cpu if done.cpu > 0 else 0.0)
        rows.append(Row(name, surface.name, surface.job, {jobs: size / 1e6 / min(times)
                                             for jobs, times in wall.items()},
                        core[surface.job], statistics.median(shares)))
    return rows


def table(rows: List[Row], counts: List[int], markdown: bool) -> str:
    head = ["corpus", "surface"] + ["jobs {}".format(jobs) for jobs in counts] + [
        "{} / 1".format(counts[-1]), "serial share", "Amdahl 8", "Amdahl 16"]
    cells = []
    for row in rows:
        line = [row.corpus, row.surface]
        for jobs in counts:
            mbps = row.mbps[jobs]
            line.append("{:,.0f}".format(mbps) + (" ({:.2f}x)".format(mbps / row.core)
                                                  if row.core else ""))
        line.append("{:.1f}x".format(row.mbps[counts[-1]] / row.mbps[1]))
        line.append("{:.1f} %".format(row.share * 100))
        line += ["{:.1f}x".format(amdahl(row.share, cores)) for cores in (8, 16)]
        cells.append(line)
    if markdown:
        lines = ["| " + " | ".join(head) + " |",
                 "|---|---|" + "---:|" * (len(head) - 2)]
        lines += ["| " + " | ".join(line) + " |" for line in cells]
        return "\n".join(lines)
    widths = [max(len(line[i]) for line in [head] + cells) for i in range(len(head))]
    return "\n".join(
        "  ".join(cell.ljust(width) if i < 2 else cell.rjust(width)
                  for i, (cell, width) in enumerate(zip(line, widths)))
        for line in [head] + cells)


def plot(rows: List[Row], counts: List[int], path: str) -> str:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return "plot: not drawn (matplotlib is not installed in the venv)"
    figure, axes = plt.subplots(2, len(CORPORA), figsize=(12, 9), squeeze=False)
    for column, name in enumerate(CORPORA):
        for line, job in enumerate(("coerce", "render")):
            axis = axes[line][column]
            core = None
            for row in rows:
                if row.corpus != name or row.job != job:
                    continue
                core = core or row.core
                jobs = sorted(row.mbps)
                axis.plot(jobs, [row.mbps[count] for count in jobs], marker="o",
                          label=row.surface)
            if core:
                axis.axhline(core, color="gray", linestyle="--", linewidth=1,
                             label="core, one thread")
            axis.set_xscale("log", base=2)
            axis.set_xticks(counts)
            axis.set_xticklabels([str(count) for count in counts])
            axis.set_xlabel("jobs (Dask: worker processes)")
            axis.set_ylabel("MB/s of input")
            axis.set_title("{}, {} corpus".format(job, name))
            axis.grid(True, alpha=0.3)
            axis.legend(fontsize="small", loc="upper left")
    figure.tight_layout()
    figure.savefig(path, format="png", dpi=90)
    plt.close(figure)
    return "plot: {}".format(path)


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus-dir", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--driver", help="filelist_bench, for the core's one-thread figures")
    parser.add_argument("--site-dir", action="append", default=[],
                        help="the venv's site directories, for the driver")
    parser.add_argument("--repeat-bytes", type=int, default=50 * 10**6)
    parser.add_argument("--max-jobs", type=int, default=batch.default_jobs(),
                        help="the most jobs (default: the cores this process may use)")
    parser.add_argument("--dask-files", type=int, default=16)
    parser.add_argument("--dask-bytes", type=int, default=320 * 10**6,
                        help="the bytes of the Dask rows' files, in all, per corpus")
    parser.add_argument("--no-dask", action="store_true")
    parser.add_argument("--scratch-dir")
    parser.add_argument("--markdown", help="also write the table and notes here")
    parser.add_argument("--plot", help="draw MB/s against jobs into this PNG file")
    args = parser.parse_args(argv)
    counts = job_counts(args.max_jobs)
    load_before = os.getloadavg()
    try:
        rows, notes = measure(args, counts)
    except lines_bench.BenchFailure as failure:
        print("scaling_bench: {}".format(failure), file=sys.stderr)
        return 2
    if args.plot:
        notes.append(plot(rows, counts, args.plot))
    notes.append("load average {:.2f} before, {:.2f} after, on {} cores; MB/s the best of {} "
                 "round(s), serial share the median".format(
                     load_before[0], os.getloadavg()[0], os.cpu_count(), args.rounds))
    print("Scaling (MB/s at each job count, in brackets over the core's one thread)")
    print(table(rows, counts, markdown=False))
    for note in notes:
        print(note)
    if args.markdown:
        with open(args.markdown, "w", encoding="utf-8") as out:
            out.write(table(rows, counts, markdown=True) + "\n\n")
            out.write("".join("- {}\n".format(note) for note in notes))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
