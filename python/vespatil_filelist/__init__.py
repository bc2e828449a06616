"""The file-list datatype handler for the vespatil data platform.

The host imports this package, calls ``get_filelist_handler_capsule()`` and
works through the C entry points of the record that the capsule points at.
"""

from ._rust import get_filelist_handler_capsule

__all__ = ["get_filelist_handler_capsule"]
