"""The file-list datatype handler for the vespatil data platform.

The host imports this package, calls ``get_filelist_handler_capsule()`` and
works through the C entry points of the record that the capsule points at.
The C header with the record layouts is in the folder ``get_include()`` names.
``vespatil_filelist.handler`` calls the entries from Python, and
``vespatil_filelist.batch`` runs many values at once; both are imported on
first use, so that a host that only wants the capsule does not pay for them.
"""

import os as _os

from ._rust import get_filelist_handler_capsule

TYPE_CHECKING = False
if TYPE_CHECKING:
    from . import batch, handler
del TYPE_CHECKING

__all__ = ["__version__", "batch", "get_filelist_handler_capsule", "get_include", "handler"]

__version__: str

_SUBMODULES = ("batch", "handler")


def __getattr__(name: str) -> object:
    if name in _SUBMODULES:
        import importlib

        # Importing a submodule makes it an attribute of the package, so
        # this runs once for each.
        return importlib.import_module("." + name, __name__)
    if name == "__version__":
        global __version__
        try:
            # Written into the installed package by the build, from the one
            # version in pyproject.toml.
            from ._version import version
        except ImportError:
            # The sources laid out by hand beside a module built outside a
            # wheel (as the sanitizer runs do) have no version file.
            version = "0+unknown"
        __version__ = version
        return __version__
    raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))


def get_include() -> str:
    """The folder holding ``vespatil_extension_api.h``, for a host's build."""
    # Beside the built module, which an editable install keeps apart from
    # these sources.
    from . import _rust

    return _os.path.join(_os.path.dirname(_os.path.abspath(_rust.__file__)), "include")
