"""Coerce or render many file-list values at once, on several cores.

The values go to the native module in chunks; each chunk runs on ``jobs``
threads without the interpreter lock. Results come back in input order: the
output text, or a ``Failure`` with the value's index, the position of the
first bad element when the value is an array (coerce only), and the error
text of the entry, unchanged. Ctrl-C stops the workers and raises
``KeyboardInterrupt``.
"""

import os
from itertools import islice
from typing import Iterable, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union

from . import _batch

__all__ = ["Failure", "Result", "coerce_many", "default_jobs", "render_many"]

# Values handed to the native module at once. The chunk is the unit of memory
# (its inputs and results) and of load sharing between the threads.
CHUNK_VALUES = 4096

_Value = Union[bytes, str]
_Language = Union[bytes, str, None]


class Failure(NamedTuple):
    """One value that failed: its 0-based ``index`` among the values, the
    0-based position of the first bad ``element`` when the value is an array
    (``None`` for anything else, a lone object included), and the ``error``
    text."""

    index: int
    element: Optional[int]
    error: str


Result = Union[str, Failure]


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
    if language is None or isinstance(language, bytes):
        language_bytes = language
    elif isinstance(language, str):
        language_bytes = language.encode("utf-8")
    else:
        raise TypeError(
            "language must be bytes, str or None, not {}".format(type(language).__name__)
        )
    results: List[Result] = []
    for chunk in _chunks(values):
        results.extend(_results(_batch.render(chunk, language_bytes, threads), len(results)))
    return results
