"""The file-list job written in Python, as a host would write it without the library.

Three variants of the same two functions, one per JSON library:

  coerce_<lib>(value: bytes) -> bytes
      UTF-8 JSON text in, the stored form out: every file object completed
      with the seventeen named keys and their defaults, an `index` for each,
      path strings turned into items, localized entries in object form, keys
      sorted, compact text. Bad input raises CoerceError. The host gets one
      bytes object and may use it for both the coerced and the resolved text.

  render_<lib>(stored: bytes, language: str) -> bytes
      the display text of a stored value, UTF-8: each readable file object's
      display name (its title in the language, another non-empty title, its
      name, its file id or "(unnamed file)"), joined by ", ".

<lib> is `stdlib` (the json module), `orjson` (OPT_SORT_KEYS) and `msgspec`
(generic decoding for coerce, since typed Structs cannot carry the unknown
keys that a file object keeps; typed Structs for render, with the generic
path as fallback when a value does not fit them). The variants share the
completion code, so they differ only in how they read and write JSON.

They produce the library's bytes on the benchmark corpora. Outside them two
differences remain that the corpora avoid: the json module writes floats below
1e-4 with an exponent (1e-05), and a title without a usable entry for the
language falls back to its first non-empty entry in text order, where the
library takes one in its own map order.
"""

from __future__ import annotations

import json

try:
    import orjson
except ImportError:  # the driver reports the peer as missing
    orjson = None
try:
    import msgspec
except ImportError:
    msgspec = None


class CoerceError(ValueError):
    pass


NAMED_DEFAULTS = {
    "accepted": False, "alt_text": None, "attribution": None, "content": None,
    "description": None, "file_id": None, "index": None, "last_modified": None,
    "name": "", "path": None, "renderer": None, "selected": False, "size": None,
    "status": None, "title": None, "type": None, "url": None,
}
I64_MIN = -(2**63)
I64_MAX = 2**63 - 1
PLACEHOLDER = "(unnamed file)"


def _boolean(key, value):
    if type(value) is not bool:
        raise CoerceError(f"{key}: expected a boolean")
    return value


def _text(key, value):
    if type(value) is not str:
        raise CoerceError(f"{key}: expected a string")
    return value


def _optional_text(key, value):
    if value is None or type(value) is str:
        return value
    raise CoerceError(f"{key}: expected a string")


def _optional_integer(key, value):
    if value is None:
        return None
    if type(value) is not int or not I64_MIN <= value <= I64_MAX:
        raise CoerceError(f"{key}: expected i64")
    return value


def _localized_entry(key, entry):
    if type(entry) is dict:
        direction = entry.get("direction", "")
        text = entry.get("value", "")
        if type(direction) is not str or type(text) is not str:
            raise CoerceError(f"{key}: expected a string")
        return {"direction": direction, "value": text}
    if type(entry) is list:
        if len(entry) > 2:
            raise CoerceError(f"{key}: invalid length {len(entry)}")
        parts = ["", ""]
        for position, part in enumerate(entry):
            if type(part) is not str:
                raise CoerceError(f"{key}: expected a string")
            parts[position] = part
        return {"direction": parts[0], "value": parts[1]}
    raise CoerceError(f"{key}: expected struct LocalizedStringValue")


def _optional_localized_map(key, value):
    if value is None:
        return None
    if type(value) is not dict:
        raise CoerceError(f"{key}: expected a map")
    return {language: _localized_entry(key, entry) for language, entry in value.items()}


MEMBER_RULES = {
    "accepted": _boolean, "selected": _boolean, "name": _text,
    "content": _optional_text, "file_id": _optional_text, "path": _optional_text,
    "status": _optional_text, "type": _optional_text, "url": _optional_text,
    "renderer": _optional_text,
    "index": _optional_integer, "last_modified": _optional_integer, "size": _optional_integer,
    "alt_text": _optional_localized_map, "attribution": _optional_localized_map,
    "description": _optional_localized_map, "title": _optional_localized_map,
}


def read_file_object(source: dict) -> dict:
    """The complete file object: named keys checked and defaulted, extra keys kept."""
    item = dict(NAMED_DEFAULTS)
    for key, value in source.items():
        rule = MEMBER_RULES.get(key)
        item[key] = value if rule is None else rule(key, value)
    return item


def coerce_element(element, position: int) -> dict:
    if type(element) is str:
        item = dict(NAMED_DEFAULTS)
        item["index"] = position
        item["name"] = element.rpartition("/")[2]
        item["status"] = "uploaded"
        item["url"] = element
        return item
    if type(element) is dict:
        item = read_file_object(element)
        if item["index"] is None:
            item["index"] = position
        return item
    raise CoerceError("Could not coerce single file")


def coerce_parsed(value):
    if value is None:
        return None
    if type(value) is list:
        return [coerce_element(element, position) for position, element in enumerate(value)]
    if type(value) is dict:
        return [coerce_element(value, 0)]
    raise CoerceError("Could not coerce value to file-list")


def display_name(item: dict, language: str) -> str:
    title = item["title"]
    if title:
        entry = title.get(language)
        if entry is not None and entry["value"]:
            return entry["value"]
        for entry in title.values():
            if entry["value"]:
                return entry["value"]
    if item["name"]:
        return item["name"]
    if item["file_id"] is not None:
        return item["file_id"]
    return PLACEHOLDER


def render_parsed(value, language: str) -> str:
    if value is None:
        return ""
    if type(value) is list:
        names = []
        for element in value:
            if type(element) is not dict:
                continue
            try:
                item = read_file_object(element)
            except CoerceError:
                continue
            names.append(display_name(item, language))
        return ", ".join(names)
    if type(value) is dict:
        return display_name(read_file_object(value), language)
    raise CoerceError("Unexpected resolved type")


# -- the json module ---------------------------------------------------------

_stdlib_encoder = json.JSONEncoder(ensure_ascii=False, separators=(",", ":"), sort_keys=True,
                                   allow_nan=False)


def coerce_stdlib(value: bytes) -> bytes:
    return _stdlib_encoder.encode(coerce_parsed(json.loads(value))).encode("utf-8")


def render_stdlib(stored: bytes, language: str) -> bytes:
    return render_parsed(json.loads(stored), language).encode("utf-8")


# -- orjson --------------------------------------------------------------------

if orjson is not None:
    _ORJSON_SORTED = orjson.OPT_SORT_KEYS

    def coerce_orjson(value: bytes) -> bytes:
        return orjson.dumps(coerce_parsed(orjson.loads(value)), option=_ORJSON_SORTED)

    def render_orjson(stored: bytes, language: str) -> bytes:
        return render_parsed(orjson.loads(stored), language).encode("utf-8")
else:
    coerce_orjson = render_orjson = None


# -- msgspec -------------------------------------------------------------------

if msgspec is not None:
    from typing import Annotated, Dict, List, Optional, Union

    _I64 = Annotated[int, msgspec.Meta(ge=I64_MIN, le=I64_MAX)]

    class _LocalizedEntry(msgspec.Struct):
        direction: str = ""
        value: str = ""

    _LocalizedMap = Optional[Dict[str, _LocalizedEntry]]

    class _StoredFile(msgspec.Struct):
        """Every named member with its type; other keys are not looked at."""

        accepted: bool = False
        alt_text: _LocalizedMap = None
        attribution: _LocalizedMap = None
        content: Optional[str] = None
        description: _LocalizedMap = None
        file_id: Optional[str] = None
        index: Optional[_I64] = None
        last_modified: Optional[_I64] = None
        name: str = ""
        path: Optional[str] = None
        renderer: Optional[str] = None
        selected: bool = False
        size: Optional[_I64] = None
        status: Optional[str] = None
        title: _LocalizedMap = None
        type: Optional[str] = None
        url: Optional[str] = None

    _stored_decoder = msgspec.json.Decoder(Union[List[_StoredFile], _StoredFile, None])
    _generic_decoder = msgspec.json.Decoder()
    _encoder = msgspec.json.Encoder(order="sorted")

    def _struct_display_name(item: _StoredFile, language: str) -> str:
        title = item.title
        if title:
            entry = title.get(language)
            if entry is not None and entry.value:
                return entry.value
            for entry in title.values():
                if entry.value:
                    return entry.value
        if item.name:
            return item.name
        if item.file_id is not None:
            return item.file_id
        return PLACEHOLDER

    def coerce_msgspec(value: bytes) -> bytes:
        return _encoder.encode(coerce_parsed(_generic_decoder.decode(value)))

    def render_msgspec(stored: bytes, language: str) -> bytes:
        try:
            value = _stored_decoder.decode(stored)
        except msgspec.ValidationError:
            # Lists with unreadable elements and entries in array form.
            return render_parsed(_generic_decoder.decode(stored), language).encode("utf-8")
        if value is None:
            return b""
        if type(value) is list:
            return ", ".join(_struct_display_name(item, language) for item in value).encode("utf-8")
        return _struct_display_name(value, language).encode("utf-8")
else:
    coerce_msgspec = render_msgspec = None


PEERS = {
    "stdlib": (coerce_stdlib, render_stdlib),
    "orjson": (coerce_orjson, render_orjson),
    "msgspec": (coerce_msgspec, render_msgspec),
}
