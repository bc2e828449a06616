"""The file-list datatype handler for the vespatil data platform.

The host imports this package, calls ``get_filelist_handler_capsule()`` and
works through the C entry points of the record that the capsule points at.
The C header with the record layouts is in the folder ``get_include()`` names;
``vespatil_filelist.handler`` calls the entries from Python.
"""

import os

from ._rust import get_filelist_handler_capsule

__all__ = ["get_filelist_handler_capsule", "get_include"]


def get_include() -> str:
    """The folder holding ``vespatil_extension_api.h``, for a host's build."""
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "include")
