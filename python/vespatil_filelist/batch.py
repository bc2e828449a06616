"""Coerce or render many file-list values at once, on several cores.

The values go to the native module in chunks; each chunk runs on ``jobs``
threads without the interpreter lock. Results come back in input order: the
output text, or a ``Failure`` with the value's index, the position of the
first bad element when the value is an array (coerce only), and the error
text of the entry, unchanged. Ctrl-C stops the workers and raises
``KeyboardInterrupt``.

``coerce_lines`` and ``render_lines`` take the values as one buffer of JSON
Lines instead, split it into lines natively and give all the output lines as
one bytes object, with a short list of the lines that failed: no Python
object is made per line.
"""

import os
import sys
from itertools import islice
from typing import (
    Callable,
    Iterable,
    Iterator,
    List,
    NamedTuple,
    Optional,
    Sequence,
    Tuple,
    Union,
)

from . import _batch

__all__ = [
    "Failure",
    "LineFailure",
    "LinesResult",
    "Result",
    "coerce_lines",
    "coerce_many",
    "default_jobs",
    "render_lines",
    "render_many",
]

# Values handed to the native module at once. The chunk is the unit of memory
# (its inputs and results) and of load sharing between the threads.
CHUNK_VALUES = 4096

_Value = Union[bytes, str]
_Language = Union[bytes, str, None]
_Buffer = Union[bytes, bytearray, memoryview, str]


class Failure(NamedTuple):
    """One value that failed: its 0-based ``index`` among the values, the
    0-based position of the first bad ``element`` when the value is an array
    (``None`` for anything else, a lone object included), and the ``error``
    text."""

    index: int
    element: Optional[int]
    error: str


Result = Union[str, Failure]


class LineFailure(NamedTuple):
    """One line of JSON Lines that failed: its 0-based index ``line`` among
    the lines read, ``element`` and ``error`` as in ``Failure``, and
    ``output_end``, the offset in the output just past the line's (empty)
    output line, so that the output before it can be handed on first."""

    line: int
    element: Optional[int]
    error: str
    output_end: int


class LinesResult(NamedTuple):
    """What the lines of a buffer gave: ``output`` holds one line per line
    read, each ending in a line feed (empty for a blank or failed line),
    ``lines`` is the number of lines read, ``end`` the offset in the buffer
    where reading stopped, and ``failures`` lists the failed lines in order."""

    output: bytes
    lines: int
    end: int
    failures: List[LineFailure]


def default_jobs() -> int:
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _as_bytes(value: object, index: int) -> bytes:
    if isinstance(value, bytes):
        return value
    if isinstance(value, str):
        return value.encode("utf-8")
    raise TypeError(
        "values[{}] must be bytes or str, not {}".format(index, type(value).__name__)
    )


def _as_buffer(buffer: object) -> bytes:
    if isinstance(buffer, bytes):
        return buffer
    if isinstance(buffer, (bytearray, memoryview)):
        # A copy: the workers read it without the interpreter lock, while the
        # caller's object could change.
        return bytes(buffer)
    if isinstance(buffer, str):
        return buffer.encode("utf-8")
    raise TypeError(
        "buffer must be bytes, bytearray, memoryview or str, not {}".format(
            type(buffer).__name__
        )
    )


def _language(language: object) -> Optional[bytes]:
    if language is None or isinstance(language, bytes):
        return language
    if isinstance(language, str):
        return language.encode("utf-8")
    raise TypeError(
        "language must be bytes, str or None, not {}".format(type(language).__name__)
    )


def _jobs(jobs: Optional[int]) -> int:
    if jobs is None:
        return default_jobs()
    if isinstance(jobs, bool) or not isinstance(jobs, int):
        raise TypeError("jobs must be an int or None, not {}".format(type(jobs).__name__))
    if jobs < 1:
        raise ValueError("jobs must be at least 1")
    return jobs


def _chunks(values: Iterable[_Value]) -> Iterator[List[bytes]]:
    if isinstance(values, (bytes, str)):
        raise TypeError("values must be an iterable of bytes or str, not a single value")
    iterator = iter(values)
    start = 0
    while True:
        chunk = list(islice(iterator, CHUNK_VALUES))
        if not chunk:
            return
        yield [_as_bytes(value, start + i) for i, value in enumerate(chunk)]
        start += len(chunk)


def _results(
    native: Sequence[Union[str, Tuple[int, Optional[int], str]]], start: int
) -> List[Result]:
    return [
        item if isinstance(item, str) else Failure(start + item[0], item[1], item[2])
        for item in native
    ]


def coerce_many(values: Iterable[_Value], *, jobs: Optional[int] = None) -> List[Result]:
    """The stored form of each value (JSON text, bytes or str), in order."""
    threads = _jobs(jobs)
    results: List[Result] = []
    for chunk in _chunks(values):
        results.extend(_results(_batch.coerce(chunk, threads), len(results)))
    return results


def render_many(
    values: Iterable[_Value], *, language: _Language = None, jobs: Optional[int] = None
) -> List[Result]:
    """The display text of each stored value in ``language``, in order."""
    threads = _jobs(jobs)
    language_bytes = _language(language)
    results: List[Result] = []
    for chunk in _chunks(values):
        results.extend(_results(_batch.render(chunk, language_bytes, threads), len(results)))
    return results


_NativeLines = Tuple[bytes, int, int, List[Tuple[int, Optional[int], str, int]]]


def _read_lines(
    run: Callable[[bytes, int, int, bool], _NativeLines],
    buffer: _Buffer,
    start: int,
    max_lines: Optional[int],
    final: bool,
) -> LinesResult:
    """The lines of ``buffer`` from ``start`` through ``run``, in one call:
    the output comes back as one bytes object, which the native module
    writes once, so the lines are not cut into chunks here (a caller that
    streams, as the command line does, limits ``max_lines``)."""
    data = _as_buffer(buffer)
    if max_lines is not None and (isinstance(max_lines, bool) or not isinstance(max_lines, int)):
        raise TypeError("max_lines must be an int or None, not {}".format(type(max_lines).__name__))
    if max_lines is not None and max_lines < 1:
        raise ValueError("max_lines must be at least 1")
    limit = sys.maxsize if max_lines is None else max_lines
    output, lines, end, failures = run(data, start, limit, bool(final))
    return LinesResult(output, lines, end, [LineFailure(*failure) for failure in failures])


def coerce_lines(
    buffer: _Buffer,
    *,
    jobs: Optional[int] = None,
    start: int = 0,
    max_lines: Optional[int] = None,
    final: bool = True,
) -> LinesResult:
    """The stored form of the value on each line of ``buffer``, JSON Lines.

    Lines end at line feeds; a line of nothing but whitespace gives an empty
    output line and is no failure. Reading starts at offset ``start`` and
    stops after ``max_lines`` lines (``None``: no limit). With ``final``
    false, the bytes after the last line feed are left unread, for a caller
    that carries them on to the next buffer of a stream."""
    threads = _jobs(jobs)

    def run(data: bytes, at: int, limit: int, last: bool) -> _NativeLines:
        return _batch.coerce_lines(data, threads, at, limit, last)

    return _read_lines(run, buffer, start, max_lines, final)


def render_lines(
    buffer: _Buffer,
    *,
    language: _Language = None,
    jobs: Optional[int] = None,
    start: int = 0,
    max_lines: Optional[int] = None,
    final: bool = True,
) -> LinesResult:
    """The display text of the stored value on each line of ``buffer`` in
    ``language``, each output line a JSON string (a display text may hold a
    line break). Otherwise as ``coerce_lines``."""
    threads = _jobs(jobs)
    language_bytes = _language(language)

    def run(data: bytes, at: int, limit: int, last: bool) -> _NativeLines:
        return _batch.render_lines(data, language_bytes, threads, at, limit, last)

    return _read_lines(run, buffer, start, max_lines, final)

