"""Coerce or render many file-list values at once, on several threads."""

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
    left unread."""

def render_lines(
    buffer: bytes,
    language: Optional[bytes],
    jobs: int,
    start: int,
    max_lines: int,
    final: bool,
    /,
) -> _Lines:
    """As coerce_lines, rendering each value; each output line is the display
    text as a JSON string."""

def line_spans(buffer: bytes, final: bool, max_lines: int, /) -> List[Tuple[int, int]]:
    """The first ``max_lines`` lines of ``buffer`` as coerce_lines reads them:
    (end, next) for each, the offset past its last byte and where the next
    line begins."""

def is_blank(line: bytes, /) -> bool:
    """Whether ``line`` holds nothing but JSON whitespace."""
