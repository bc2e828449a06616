"""Calls the handler's C entry points from Python, the way a host does.

The record comes out of the capsule that ``get_filelist_handler_capsule()``
returns; its layout is that of ``HandlerInfo`` in the installed C header
(``get_include()``). Every result record is handed back to the free function
that the record names, exactly once, whatever happens in between. ctypes
releases the interpreter lock around each foreign call, so several threads
can run the entries at once.
"""

import ctypes
import threading
from typing import Optional, Tuple, Union

from ._rust import get_filelist_handler_capsule
from .batch import as_bytes

__all__ = [
    "CAPSULE_NAME",
    "FileListError",
    "Handler",
    "coerce",
    "default_handler",
    "render_display",
]

CAPSULE_NAME = b"vespatil_filelist.filelist_handler"

_Data = Union[bytes, bytearray, memoryview, str]
_Language = Union[bytes, bytearray, memoryview, str, None]


class FileListError(ValueError):
    """A failure record from an entry; ``str()`` is its error text, unchanged."""


class CoerceResult(ctypes.Structure):
    _fields_ = [
        ("coerced", ctypes.c_void_p),
        ("coerced_len", ctypes.c_size_t),
        ("resolved", ctypes.c_void_p),
        ("resolved_len", ctypes.c_size_t),
        ("error", ctypes.c_void_p),
        ("error_len", ctypes.c_size_t),
    ]


class RenderDisplayResult(ctypes.Structure):
    _fields_ = [
        ("display", ctypes.c_void_p),
        ("display_len", ctypes.c_size_t),
        ("error", ctypes.c_void_p),
        ("error_len", ctypes.c_size_t),
    ]


CoerceFunction = ctypes.CFUNCTYPE(CoerceResult, ctypes.c_char_p, ctypes.c_size_t)
FreeCoerceResultFunction = ctypes.CFUNCTYPE(None, CoerceResult)
RenderDisplayFunction = ctypes.CFUNCTYPE(
    RenderDisplayResult, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t
)
FreeRenderDisplayResultFunction = ctypes.CFUNCTYPE(None, RenderDisplayResult)


class HandlerInfo(ctypes.Structure):
    _fields_ = [
        ("type_name", ctypes.c_void_p),
        ("type_name_len", ctypes.c_size_t),
        ("coerce", CoerceFunction),
        ("free_coerce_result", FreeCoerceResultFunction),
        ("render_display", RenderDisplayFunction),
        ("free_render_display_result", FreeRenderDisplayResultFunction),
        ("reserved7", ctypes.c_void_p),
        ("reserved8", ctypes.c_void_p),
        ("reserved9", ctypes.c_void_p),
    ]


# Private prototypes, so the shared ctypes.pythonapi entries keep their settings.
_capsule_get_pointer = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object, ctypes.c_char_p)(
    ("PyCapsule_GetPointer", ctypes.pythonapi)
)
_capsule_is_valid = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_char_p)(
    ("PyCapsule_IsValid", ctypes.pythonapi)
)
_capsule_get_name = ctypes.PYFUNCTYPE(ctypes.c_char_p, ctypes.py_object)(
    ("PyCapsule_GetName", ctypes.pythonapi)
)
_capsule_type = type(get_filelist_handler_capsule())


def _record_address(capsule: object) -> int:
    """The address of the record that ``capsule`` points at; a wrong argument
    raises TypeError (not a capsule) or ValueError (another capsule)."""
    expected = "capsule must be the capsule that get_filelist_handler_capsule() returns"
    if type(capsule) is not _capsule_type:
        raise TypeError("{}, not {}".format(expected, type(capsule).__name__))
    if not _capsule_is_valid(capsule, CAPSULE_NAME):
        name = _capsule_get_name(capsule)
        raise ValueError(
            "{}, not {}".format(
                expected,
                "a capsule with no name"
                if name is None
                else "a capsule named {!r}".format(name.decode("utf-8", "replace")),
            )
        )
    address: int = _capsule_get_pointer(capsule, CAPSULE_NAME)
    return address


def _text(pointer: Optional[int], length: int) -> bytes:
    # A present, empty slot holds the address 1, which must never be read.
    if length == 0:
        return b""
    if pointer is None:
        raise RuntimeError("a result record has a length but no text")
    return ctypes.string_at(pointer, length)


class Handler:
    """The handler reached through one capsule's registration record."""

    def __init__(self, capsule: object = None) -> None:
        """``capsule``: one that ``get_filelist_handler_capsule()`` returned
        (``None``: a new one)."""
        if capsule is None:
            capsule = get_filelist_handler_capsule()
        # The record is static in the library; holding the capsule is not needed
        # for it to stay valid, but keeps what this handler came from at hand.
        self.record = HandlerInfo.from_address(_record_address(capsule))
        self.capsule = capsule
        if not self.record.coerce:
            raise RuntimeError("the handler record has not been filled")
        self.type_name = _text(self.record.type_name, self.record.type_name_len).decode("utf-8")
        self.coerce_entry = self.record.coerce
        self.free_coerce_result = self.record.free_coerce_result
        self.render_display_entry = self.record.render_display
        self.free_render_display_result = self.record.free_render_display_result

    def coerce_bytes(self, data: bytes) -> Tuple[bytes, bytes]:
        """The stored and resolved forms of ``data`` as UTF-8 bytes."""
        result = self.coerce_entry(data, len(data))
        try:
            if result.error is not None:
                raise FileListError(_text(result.error, result.error_len).decode("utf-8"))
            return (
                _text(result.coerced, result.coerced_len),
                _text(result.resolved, result.resolved_len),
            )
        finally:
            self.free_coerce_result(result)

    def render_display_bytes(self, data: bytes, language: Optional[bytes]) -> bytes:
        """The display text of a resolved value as UTF-8 bytes."""
        language_len = 0 if language is None else len(language)
        result = self.render_display_entry(data, len(data), language, language_len)
        try:
            if result.error is not None:
                raise FileListError(_text(result.error, result.error_len).decode("utf-8"))
            return _text(result.display, result.display_len)
        finally:
            self.free_render_display_result(result)

    def coerce(self, data: _Data) -> str:
        """The stored form of a file-list value, as JSON text."""
        coerced, _ = self.coerce_bytes(as_bytes(data, "data"))
        return coerced.decode("utf-8")

    def render_display(self, data: _Data, language: _Language = None) -> str:
        """The display text of a stored value; ``None`` passes no language."""
        language_bytes = None if language is None else as_bytes(language, "language")
        return self.render_display_bytes(as_bytes(data, "data"), language_bytes).decode("utf-8")


_default_handler: Optional[Handler] = None
_default_handler_lock = threading.Lock()


def default_handler() -> Handler:
    """One handler per process, made on first use."""
    global _default_handler
    with _default_handler_lock:
        if _default_handler is None:
            _default_handler = Handler()
        return _default_handler


def coerce(data: _Data) -> str:
    """The stored form of a file-list value (JSON text, bytes or str).

    Raises ``FileListError`` (a ``ValueError``) with the handler's error text.
    """
    return default_handler().coerce(data)


def render_display(data: _Data, language: _Language = None) -> str:
    """The display text of a stored file-list value in ``language``.

    Raises ``FileListError`` (a ``ValueError``) with the handler's error text.
    """
    return default_handler().render_display(data, language)
