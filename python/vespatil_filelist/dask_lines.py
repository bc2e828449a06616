"""Coerce or render JSON Lines files on a Dask cluster.

Each input file is one partition, and a worker reads and runs it as the
command line's ``--lines`` does: in chunks, through ``batch.LineStream``, so
a partition holds a chunk at a time however large its file. A file's output
is byte for byte what ``vespatil-filelist coerce|render --lines FILE``
writes, and every failure is what it reports, with the file's path. Files
are read and written through fsspec, so paths may be URLs of any file system
it knows; every worker needs this package installed and access to the files.

Needs the ``dask`` extra: ``pip install 'vespatil-filelist[dask]'``, or
``pip install '.[dask]'`` from a checkout of the package.
"""

from __future__ import annotations

import os
import posixpath

try:
    import dask.bag
    from dask.delayed import Delayed, delayed
    from fsspec.core import OpenFile, open_files  # type: ignore[import-untyped]
except ImportError as error:
    raise ImportError(
        "vespatil_filelist.dask_lines needs Dask, which is not installed: "
        "pip install 'vespatil-filelist[dask]' (from a checkout of the package: "
        "pip install '.[dask]')"
    ) from error

from .batch import (
    Coercion,
    LineFailure,
    LineStream,
    Operation,
    Rendering,
    default_jobs,
    with_jobs,
    write_all,
)

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

    from .batch import LinesResult, Value

    UrlPath = Union[str, os.PathLike[str], Sequence[Union[str, os.PathLike[str]]]]

__all__ = ["LinesJob", "coerce_lines", "render_lines", "worker_share"]

# Bytes of a file read at once by a worker.
READ_SIZE = 1 << 20


def worker_share() -> int:
    """The jobs of a partition with ``jobs=None``: the cores this process may
    use, shared among the threads of the Dask worker it runs in (all of
    them outside a worker)."""
    try:
        from distributed import get_worker

        worker = get_worker()
    except (ImportError, ValueError):
        return default_jobs()
    state = getattr(worker, "state", worker)
    threads = getattr(state, "nthreads", 1) or 1
    return max(1, default_jobs() // threads)


def _results(operation: Operation, source: OpenFile, share: bool) -> Iterator[LinesResult]:
    """The results of a file's chunks, read and run as they come (with more
    than one job, several chunks at once: see ``LineStream``); with
    ``share``, on this worker's share of the cores."""
    if share:
        operation = with_jobs(operation, worker_share())
    stream = LineStream(operation, source.path)
    with source as data:
        while True:
            piece = data.read(READ_SIZE)
            if not piece:
                break
            yield from stream.feed(piece)
    yield from stream.finish()


class _Failures:
    """The failures of a file, in order. A failure repeating the text of the
    one before shares that text, so that a file whose lines all fail the same
    way costs a failure's numbers per line, not a text."""

    def __init__(self) -> None:
        self.failures: List[LineFailure] = []

    def add(self, failures: Sequence[LineFailure]) -> None:
        for failure in failures:
            previous = self.failures[-1] if self.failures else None
            if (
                previous is not None
                and previous.error is not failure.error
                and previous.error == failure.error
            ):
                failure = LineFailure(failure.line, failure.element, previous.error, failure.path)
            self.failures.append(failure)


def _output_lines(operation: Operation, source: OpenFile, share: bool) -> List[bytes]:
    lines: List[bytes] = []
    for result in _results(operation, source, share):
        lines.extend(result.line_outputs())
    return lines


def _failures(operation: Operation, source: OpenFile, share: bool) -> List[LineFailure]:
    failures = _Failures()
    for result in _results(operation, source, share):
        failures.add(result.failures)
    return failures.failures


def _write(
    operation: Operation, source: OpenFile, target: OpenFile, share: bool
) -> List[LineFailure]:
    failures = _Failures()
    with target as out:
        for result in _results(operation, source, share):
            write_all(out.write, result.output)
            failures.add(result.failures)
    return failures.failures


def _concatenate(lists: Sequence[List[LineFailure]]) -> List[LineFailure]:
    return [failure for failures in lists for failure in failures]


class LinesJob:
    """A run over files, not yet computed: ``paths`` in input order, each
    one partition. With ``share``, each partition runs on its worker's share
    of the cores (``worker_share``) instead of the operation's jobs."""

    def __init__(self, operation: Operation, sources: List[OpenFile], share: bool = False) -> None:
        self.operation = operation
        self.sources = sources
        self.share = share
        self.paths: Tuple[str, ...] = tuple(source.path for source in sources)

    def _bag(self, partition: Any) -> dask.bag.Bag:
        parts = [delayed(partition)(self.operation, source, self.share) for source in self.sources]
        bag: dask.bag.Bag = dask.bag.from_delayed(parts)  # type: ignore[no-untyped-call]
        return bag

    def output_lines(self) -> dask.bag.Bag:
        """The output line of each input line (bytes without the line feed),
        in input order."""
        return self._bag(_output_lines)

    def failures(self) -> dask.bag.Bag:
        """The LineFailure of each failed line, in input order."""
        return self._bag(_failures)

    def write_delayed(
        self, directory: str, *, storage_options: Optional[Dict[str, Any]] = None
    ) -> Delayed:
        """Like ``write``, as a Delayed to compute with other work."""
        names = [posixpath.basename(path) for path in self.paths]
        if len(set(names)) != len(names):
            seen = set()
            for path in map(posixpath.normpath, self.paths):
                if path in seen:
                    raise ValueError(
                        "{} is given twice; its output would be written twice".format(path)
                    )
                seen.add(path)
            raise ValueError(
                "input files in different folders share a name; the outputs are "
                "named after them: {}".format(", ".join(sorted(self.paths)))
            )
        targets = open_files(
            [directory.rstrip("/") + "/" + name for name in names],
            mode="wb",
            **(storage_options or {}),
        )
        writes = [
            delayed(_write)(self.operation, source, target, self.share)
            for source, target in zip(self.sources, targets)
        ]
        result: Delayed = delayed(_concatenate)(writes)
        return result

    def write(
        self, directory: str, *, storage_options: Optional[Dict[str, Any]] = None
    ) -> List[LineFailure]:
        """Writes the output of each input file to a file of the same name in
        ``directory`` (what the command line writes for it), chunk by chunk,
        and returns the failures of all files in input order. Two input files
        with the same name, or one file given twice, are refused."""
        failures: List[LineFailure] = self.write_delayed(
            directory, storage_options=storage_options
        ).compute()  # type: ignore[no-untyped-call]
        # They come back each in its own copy.
        shared = _Failures()
        shared.add(failures)
        return shared.failures


def _job(
    urlpath: UrlPath,
    operation: Operation,
    jobs: Optional[int],
    storage_options: Optional[Dict[str, Any]],
) -> LinesJob:
    patterns = [urlpath] if isinstance(urlpath, (str, os.PathLike)) else list(urlpath)
    if not patterns:
        raise ValueError("no input files: the list of paths is empty")
    sources = list(open_files(urlpath, mode="rb", **(storage_options or {})))
    if not sources:
        raise ValueError(
            "no input files: {} matched nothing".format(
                ", ".join(repr(os.fspath(pattern)) for pattern in patterns)
            )
        )
    return LinesJob(operation, sources, share=jobs is None)


def coerce_lines(
    urlpath: UrlPath, *, jobs: Optional[int] = 1, storage_options: Optional[Dict[str, Any]] = None
) -> LinesJob:
    """The stored form of every line of the JSON Lines files that ``urlpath``
    names (a path, a glob or a list), as ``coerce --lines`` gives it. ``jobs``
    is the number of threads one partition runs on: by default one, as Dask
    expects of a task (the cluster's worker threads are the parallelism, so
    N single-threaded worker processes use N cores); ``None``: the cores of
    the worker process shared among its threads (see ``worker_share``)."""
    return _job(urlpath, Coercion(jobs), jobs, storage_options)


def render_lines(
    urlpath: UrlPath,
    *,
    language: Optional[Value] = None,
    raw: bool = False,
    jobs: Optional[int] = 1,
    storage_options: Optional[Dict[str, Any]] = None,
) -> LinesJob:
    """The display text of every line, as ``render --lines [--lang CODE]
    [--raw]`` gives it; otherwise as ``coerce_lines``."""
    return _job(urlpath, Rendering(language, raw=raw, jobs=jobs), jobs, storage_options)
