"""Coerce or render JSON Lines files on a Dask cluster.

Each input file is one partition and is worked on as the command line's
``--lines`` works on it: its bytes go, in one call, through the same native
line reader (``batch.coerce_lines`` or ``render_lines``, by way of
``cli.Operation.apply_buffer``), which gives one output line per input line,
in order. So a file's output is byte for byte what ``vespatil-filelist
coerce|render --lines FILE`` writes, and every failure is what it reports on
standard error (``cli.failure_report``), with the file's path. Files are read
and written through fsspec, so paths may be URLs of any file system it
knows; every worker needs this package installed and access to the files.

Needs the ``dask`` extra: ``pip install 'vespatil-filelist[dask]'``.
"""

import os
import posixpath
from dataclasses import dataclass
from typing import Any, Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

try:
    import dask
    import dask.bag
    from dask.bytes import read_bytes
    from dask.delayed import Delayed, delayed
    from fsspec.core import OpenFile, open_files  # type: ignore[import-untyped]
except ImportError as error:
    raise ImportError(
        "vespatil_filelist.dask_lines needs Dask, which is not installed: "
        "pip install 'vespatil-filelist[dask]'"
    ) from error

from .batch import _jobs
from .cli import Operation, failure_report

__all__ = ["LineFailure", "LineResult", "LineResults", "coerce_lines", "render_lines"]

UrlPath = Union[str, "os.PathLike[str]", Sequence[Union[str, "os.PathLike[str]"]]]


class LineFailure(NamedTuple):
    """A failed input line: its file, its ``line`` number (from 1, as the
    command line counts), the 0-based position of the first bad ``element``
    when the value is an array whose element failed (else ``None``) and the
    handler's ``error`` text."""

    path: str
    line: int
    element: Optional[int]
    error: str

    def report(self) -> str:
        """The command line's report of the line, after the file's path and
        a colon."""
        return "{}: {}".format(self.path, failure_report(self.line, self.element, self.error))


class LineResult(NamedTuple):
    """What one input line became: the ``output`` line the command line
    writes for it, without the line feed (empty for a blank or failed line),
    and the ``failure`` of a failed line."""

    output: bytes
    failure: Optional[LineFailure]


def _file_results(
    data: bytes, path: str, command: str, language: Union[bytes, str, None], jobs: Optional[int]
) -> List[LineResult]:
    """What each line of a file's bytes becomes, from one native read of them
    all: its output line and, for a failed line, its failure."""
    result = Operation(command, language, jobs).apply_buffer(data, 0, True, None)
    # One output line per line read, each ending in a line feed; none holds
    # another (a stored form is compact JSON, a display line a JSON string).
    outputs = result.output.split(b"\n")[:-1]
    failures: List[Optional[LineFailure]] = [None] * result.lines
    for failure in result.failures:
        failures[failure.line] = LineFailure(
            path, failure.line + 1, failure.element, failure.error
        )
    return [LineResult(output, failure) for output, failure in zip(outputs, failures)]


def _output(result: LineResult) -> bytes:
    return result.output


def _failure(result: LineResult) -> Optional[LineFailure]:
    return result.failure


def _is_failure(failure: Optional[LineFailure]) -> bool:
    return failure is not None


def _write_file(results: List[LineResult], target: OpenFile) -> List[LineFailure]:
    failures = []
    with target as stream:
        for result in results:
            stream.write(result.output + b"\n")
            if result.failure is not None:
                failures.append(result.failure)
    return failures


def _concatenate(lists: Sequence[List[LineFailure]]) -> List[LineFailure]:
    return [failure for failures in lists for failure in failures]


@dataclass(frozen=True)
class LineResults:
    """The results of a run, not yet computed: ``bag`` holds a LineResult for
    each input line, one partition per file of ``paths``, in that order."""

    paths: Tuple[str, ...]
    bag: dask.bag.Bag

    def output_lines(self) -> dask.bag.Bag:
        """The output lines (bytes without the line feed), in input order."""
        return self.bag.map(_output)

    def failures(self) -> dask.bag.Bag:
        """The LineFailure of each failed line, in input order."""
        return self.bag.map(_failure).filter(_is_failure)

    def write_delayed(
        self, directory: str, *, storage_options: Optional[Dict[str, Any]] = None
    ) -> Delayed:
        """Like ``write``, as a Delayed to compute with other work."""
        names = [posixpath.basename(path) for path in self.paths]
        if len(set(names)) != len(names):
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
            delayed(_write_file)(partition, target)
            for partition, target in zip(self.bag.to_delayed(), targets)
        ]
        return delayed(_concatenate)(writes)

    def write(
        self, directory: str, *, storage_options: Optional[Dict[str, Any]] = None
    ) -> List[LineFailure]:
        """Writes the output of each input file to a file of the same name in
        ``directory`` (what the command line writes for it) and returns the
        failures of all files in input order, in one pass over the data. Two
        input files with the same name are refused."""
        failures: List[LineFailure] = self.write_delayed(
            directory, storage_options=storage_options
        ).compute()
        return failures


def _line_results(
    urlpath: UrlPath,
    command: str,
    language: Union[bytes, str, None],
    jobs: Optional[int],
    storage_options: Optional[Dict[str, Any]],
) -> LineResults:
    _jobs(jobs)  # a bad count is refused here, not later on a worker
    _, blocks, paths = read_bytes(
        urlpath, blocksize=None, sample=False, include_path=True, **(storage_options or {})
    )
    partitions = [
        delayed(_file_results)(file_blocks[0], path, command, language, jobs)
        for file_blocks, path in zip(blocks, paths)
    ]
    return LineResults(tuple(paths), dask.bag.from_delayed(partitions))


def coerce_lines(
    urlpath: UrlPath, *, jobs: Optional[int] = 1, storage_options: Optional[Dict[str, Any]] = None
) -> LineResults:
    """The stored form of every line of the JSON Lines files that ``urlpath``
    names (a path, a glob or a list), as ``coerce --lines`` gives it. ``jobs``
    is the number of threads one partition runs on (``None``: all cores of its
    worker); Dask's worker threads already run partitions side by side."""
    return _line_results(urlpath, "coerce", None, jobs, storage_options)


def render_lines(
    urlpath: UrlPath,
    *,
    language: Union[bytes, str, None] = None,
    jobs: Optional[int] = 1,
    storage_options: Optional[Dict[str, Any]] = None,
) -> LineResults:
    """The display text of every line, as ``render --lines [--lang CODE]``
    gives it (a JSON string); otherwise as ``coerce_lines``."""
    return _line_results(urlpath, "render", language, jobs, storage_options)
