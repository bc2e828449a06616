"""Coerce or render many file-list values at once, on several threads.

The native layer under ``batch``: it takes ``bytes`` only and checks no more
than it needs to stay whole. ``jobs`` below 1 counts as 1 (and no more
threads run than there are values); ``max_lines`` below 1 reads no line;
``start`` outside the buffer raises ValueError; arguments of another type
raise TypeError. Bounds and conversions belong to ``batch``.

A value whose output or error text cannot be copied into its Python object
fails alone with the out-of-memory text; MemoryError means the result itself
could not be made, or no worker thread could start. A fault of the library
raises ``vespatil_filelist._rust.InternalFault``. Ctrl-C stops the workers
and raises KeyboardInterrupt.
"""

from typing import List, Optional, Sequence, Tuple, Union

_Item = Union[str, Tuple[int, Optional[int], str]]
_Lines = Tuple[bytes, int, int, List[Tuple[int, Optional[int], str, int]]]

def coerce(values: Sequence[bytes], jobs: int, /) -> List[_Item]:
    """Coerce each value on ``jobs`` threads. Returns a list in input order:
    the stored form, or (index, element or None, error)."""

def render(values: Sequence[bytes], language: Optional[bytes], jobs: int, /) -> List[_Item]:
    """Render each value on ``jobs`` threads. Returns a list in input order:
    the display text, or (index, None, error)."""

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

    Besides ``buffer``, a call holds the output (the stored forms, one line
    feed per line), each worker's output texts until they are copied, and one
    failure tuple per failed line."""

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
