"""What the command line reads: each FILE or standard input as its bytes
arrive, decompressed when they are gzip, and the hint their first bytes give
when the input fails."""

from __future__ import annotations

import os

from .cli_output import describe

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Generator, Iterator, List, Optional, Tuple, Union

# A chunk's worth (batch.CHUNK_BYTES), so that a line stream takes most
# reads as they are, without joining them.
READ_SIZE = 1 << 20

# The first bytes of inputs that are no JSON text: gzip is read as it is;
# the rest get a hint when the input fails.
GZIP_MAGIC = b"\x1f\x8b"
GZIP_WBITS = 16 + 15  # zlib's window size, with a gzip header and trailer
BYTE_ORDER_MARK = b"\xef\xbb\xbf"
COMPRESSED = {
    b"BZh": "bzip2-compressed data",
    b"\xfd7zXZ\x00": "xz-compressed data",
    b"\x28\xb5\x2f\xfd": "zstd-compressed data",
    b"PK\x03\x04": "a zip archive",
}
MAGICS = (GZIP_MAGIC, BYTE_ORDER_MARK) + tuple(COMPRESSED)


class InputError(Exception):
    """An input could not be opened or read; the text says which and why."""


class Hint:
    """A word after a failure on what the input's first bytes suggest; for
    JSON Lines it follows the report of ``line`` (``None``: the first failed
    line)."""

    def __init__(self, text: str, line: Optional[int]) -> None:
        self.text = "hint: " + text
        self.line = line


def hint_for(head: bytes) -> Optional[Hint]:
    if head.startswith(BYTE_ORDER_MARK):
        return Hint("the input starts with a byte-order mark (EF BB BF), which JSON text "
                    "may not hold; remove it", 1)
    for magic, kind in COMPRESSED.items():
        if head.startswith(magic):
            return Hint("the input looks like {}; unpack it first (gzip input is "
                        "decompressed as it is read)".format(kind), None)
    return None


GZIP_INSIDE_GZIP_HINT = Hint("the input is gzip data inside gzip data; only one layer is "
                             "decompressed as it is read, so unpack the outer one first", None)

TRAILING_HINT = Hint("the input holds more than one value; with --lines each line is a "
                     "value of its own", None)


class Source:
    """One input, a FILE or standard input: its bytes as they arrive,
    decompressed when they are gzip, and the hint its first bytes give."""

    def __init__(self, path: str, stdin_closed: bool) -> None:
        self.path = path
        self.name = "standard input" if path == "-" else path
        self.stdin_closed = stdin_closed
        self.hint: Optional[Hint] = None
        self.bytes_read = 0

    def open(self) -> int:
        if self.path == "-":
            if self.stdin_closed:
                raise InputError("cannot read standard input: it is closed")
            return 0
        try:
            return os.open(self.path, os.O_RDONLY | os.O_CLOEXEC)
        except OSError as error:
            raise InputError("cannot read {}: {}".format(self.name, describe(error))) from None

    def read(self) -> Generator[bytes, None, None]:
        fd = self.open()
        try:
            head, chunks = peek(self.reads(fd))
            if head.startswith(GZIP_MAGIC):
                head, chunks = peek(gunzip(chunks, self.name))
                if head.startswith(GZIP_MAGIC):
                    self.hint = GZIP_INSIDE_GZIP_HINT
            if self.hint is None:
                self.hint = hint_for(head)
            yield from chunks
        finally:
            if fd != 0:
                os.close(fd)

    def read_value(self, limit: int) -> Optional[bytes]:
        """All the input, as one value; None once it is longer than
        ``limit`` bytes, where reading stops. Held in one growing buffer,
        so that the value costs about its own size."""
        import io

        held = io.BytesIO()
        chunks = self.read()
        try:
            for data in chunks:
                held.write(data)
                if held.tell() > limit:
                    return None
        finally:
            chunks.close()
        return held.getvalue()

    def reads(self, fd: int) -> Iterator[bytes]:
        while True:
            try:
                # Straight from the descriptor: whatever has arrived, without
                # waiting for a buffer to fill.
                data = os.read(fd, READ_SIZE)
            except OSError as error:
                raise InputError("cannot read {}: {}".format(self.name, describe(error))) from None
            if not data:
                return
            self.bytes_read += len(data)
            yield data


def peek(chunks: Iterator[bytes]) -> Tuple[bytes, Iterator[bytes]]:
    """The first bytes of ``chunks``, enough to tell whether they begin with
    one of MAGICS, and all the bytes again. It reads on only while what it
    has could still become a magic, which no JSON text starts with, so a
    value that has arrived is never kept waiting."""
    head = b""
    for data in chunks:
        head += data
        if not any(len(head) < len(magic) and magic.startswith(head) for magic in MAGICS):
            break
    return head, again(head, chunks)


def again(head: bytes, chunks: Iterator[bytes]) -> Iterator[bytes]:
    if head:
        yield head
    yield from chunks


# Compressed bytes given to the decompressor at once: at the end of each
# gzip member it copies what is left of its input, which with many small
# members would cost that much per member.
GZIP_INPUT_STEP = 4096


def gunzip(chunks: Iterator[bytes], name: str) -> Iterator[bytes]:
    """The bytes of gzip data, member after member, a bounded piece at a
    time however well they compress: what each read gives, in one piece of
    at most READ_SIZE bytes, however many members it holds."""
    import zlib

    inflate = zlib.decompressobj(GZIP_WBITS)
    fed = False  # whether the current member has begun
    pieces: List[bytes] = []
    size = 0
    try:
        for chunk in chunks:
            view = memoryview(chunk)
            for step in range(0, len(view), GZIP_INPUT_STEP):
                data: Union[bytes, memoryview] = view[step : step + GZIP_INPUT_STEP]
                while True:
                    piece = inflate.decompress(data, READ_SIZE)
                    fed = True
                    if piece:
                        pieces.append(piece)
                        size += len(piece)
                        if size >= READ_SIZE:
                            yield b"".join(pieces)
                            pieces, size = [], 0
                    if inflate.eof:
                        # Another member may follow.
                        data = inflate.unused_data
                        inflate = zlib.decompressobj(GZIP_WBITS)
                        fed = False
                        if not data:
                            break
                    else:
                        data = inflate.unconsumed_tail
                        # A full piece may leave more output behind.
                        if not data and len(piece) < READ_SIZE:
                            break
            if pieces:
                yield b"".join(pieces)
                pieces, size = [], 0
    except zlib.error as error:
        raise InputError("cannot read {}: not gzip data ({})".format(name, error)) from None
    if fed:
        raise InputError("cannot read {}: the gzip data is cut short".format(name))
