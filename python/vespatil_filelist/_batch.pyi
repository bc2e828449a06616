"""Coerce or render many file-list values at once, on several threads.

The native layer under ``batch``: it takes ``bytes`` (other values only
through the converter it is given) and checks no more than it needs to stay
whole. ``jobs`` below 1 counts as 1 (and no more
threads run than there are values); ``max_lines`` below 1 reads no line;
``start`` outside the buffer raises ValueError; arguments of another type
raise TypeError. Bounds and conversions belong to ``batch``.

A value whose output or error text cannot be copied into its Python object
fails alone with the out-of-memory text; MemoryError means the result itself
could not be made, or no worker thread could start. A fault of the library
raises ``vespatil_filelist._rust.InternalFault``. Ctrl-C stops the workers
and raises KeyboardInterrupt.
"""

from typing import Any, Callable, Iterable, List, Optional, Tuple, Union

_Lines = Tuple[bytes, int, int, List[Tuple[int, Optional[int], str, int]]]

# Values handed to the workers at once by coerce and render, per two threads.
CHUNK_VALUES: int

def coerce(
    values: Iterable[Any],
    jobs: int,
    convert: Optional[Callable[[Any, str], bytes]] = None,
    failure: Optional[Callable[[int, Optional[int], str], Any]] = None,
    as_bytes: bool = False,
    /,
) -> List[Any]:
    """Coerce each value of an iterable (a bytes value, or what ``convert``
    makes of any other with its name, ``values[N]``) on ``jobs`` threads, a
    chunk at a time: while the workers run one chunk, the calling thread
    makes the results of the one before and takes in the next. Returns a
    list in input order: the stored form as str (bytes with ``as_bytes``),
    or (index, element or None, error), or ``failure(index, element,
    error)`` when ``failure`` is given. Without ``convert``, a value that is
    not bytes raises TypeError; an exception of the iterable or of
    ``convert`` stops the workers and is raised."""

def render(
    values: Iterable[Any],
    language: Optional[bytes],
    jobs: int,
    convert: Optional[Callable[[Any, str], bytes]] = None,
    failure: Optional[Callable[[int, Optional[int], str], Any]] = None,
    as_bytes: bool = False,
    /,
) -> List[Any]:
    """Render each value as coerce coerces it: the display text, or the
    failure of (index, None, error)."""

def coerce_lines(buffer: bytes, jobs: int, start: int, max_lines: int, final: bool, /) -> _Lines:
    """Coerce the values of up to ``max_lines`` JSON Lines of ``buffer`` from
    offset ``start`` on ``jobs`` threads. Returns (output, lines, end,
    failures): one output line per line read, each ending in a line feed
    (empty for a blank or failed line), the count of lines read, the offset
    where reading stopped, and (line, element or None, error, output end) for
    each failed line. Unless ``final``, bytes after the last line feed are
    left unread. A line ends at a line feed; a carriage return before it is
    part of the line and reads as whitespace; a line of JSON whitespace only
    is blank.

    The lines are read and run in rounds on one set of threads, the next
    round read while the workers run this one; once all are done the workers
    copy their texts into the output. Besides ``buffer``, a call holds the
    output (the stored forms, one line feed per line), each worker's output
    texts until they are copied, and one failure tuple per failed line."""

def render_lines(
    buffer: bytes,
    language: Optional[bytes],
    raw: bool,
    jobs: int,
    start: int,
    max_lines: int,
    final: bool,
    /,
) -> _Lines:
    """As coerce_lines, rendering each value; each output line is the display
    text as a JSON string, or with ``raw`` the text as it is."""

def worker_cpu_seconds() -> float:
    """The CPU time, in seconds, that the batch's worker threads of this
    process have spent so far (each thread's, counted as it ends)."""
