"""Coerce or render many file-list values at once, on several threads."""

from typing import List, Optional, Sequence, Tuple, Union

_Item = Union[str, Tuple[int, Optional[int], str]]

def coerce(values: Sequence[bytes], jobs: int, /) -> List[_Item]:
    """Coerce each value on ``jobs`` threads. Returns a list in input order:
    the stored form, or (index, element or None, error)."""

def render(values: Sequence[bytes], language: Optional[bytes], jobs: int, /) -> List[_Item]:
    """Render each value on ``jobs`` threads. Returns a list in input order:
    the display text, or (index, None, error)."""
