"""The file-list datatype handler for the vespatil data platform.

The host imports this package, calls ``get_filelist_handler_capsule()`` and
works through the C entry points of the record that the capsule points at.
The C header with the record layouts is in the folder ``get_include()`` names;
``vespatil_filelist.handler`` calls the entries from Python.
"""

import os as _os

from ._rust import get_filelist_handler_capsule

__all__ = ["__version__", "get_filelist_handler_capsule", "get_include"]

__version__: str


def __getattr__(name: str) -> str:
    # Looked up on first use only: reading the metadata costs an import of
    # importlib.metadata, which a host that only wants the capsule need not pay.
    if name != "__version__":
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    from importlib import metadata

    global __version__
    try:
        # pyproject.toml holds the version; the installed metadata carries it.
        __version__ = metadata.version("vespatil-filelist")
    except metadata.PackageNotFoundError:
        # The sources laid out by hand beside a module built outside a wheel
        # (as the sanitizer runs do) have no metadata.
        __version__ = "0+unknown"
    return __version__


def get_include() -> str:
    """The folder holding ``vespatil_extension_api.h``, for a host's build."""
    return _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "include")
