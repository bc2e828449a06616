"""The command line: coerce or render one file-list value, or a JSON Lines file of them."""

import argparse
import json
import os
import sys
import time
from typing import BinaryIO, Callable, Iterator, List, Optional, Tuple

from .handler import FileListError, Handler, default_handler

DESCRIPTION = """\
Coerce file-list values into their stored form, or render stored values as
display text, with the vespatil file-list handler. The value is read from FILE,
or from standard input when FILE is missing or "-". On failure the handler's
error text goes to standard error and the exit status is 1."""

LINES_HELP = """\
read JSON Lines: one value per line (lines end at line feeds only). Each input
line gives one output line, and an empty output line for a failure; every
failure is reported on standard error as "line N: TEXT", or "line N, element K:
TEXT" when the value is an array whose element at position K (counting from 0)
is the first bad one, and a summary follows at the end."""

JSON_WHITESPACE = b" \t\r\n"
# Failures of one array element; only these are worth locating in the array.
ELEMENT_FAILURES = ("Could not coerce single file from: ", "Invalid file object: ")


class Operation:
    """What a subcommand does to one value: output bytes, or FileListError."""

    def __init__(
        self, handler: Handler, command: str, language: Optional[bytes], lines: bool
    ) -> None:
        self.handler = handler
        self.command = command
        self.language = language
        self.lines = lines

    def apply(self, value: bytes) -> bytes:
        if self.command == "coerce":
            return self.handler.coerce_bytes(value)[0]
        display = self.handler.render_display_bytes(value, self.language)
        if self.lines:
            # A display text may hold line breaks; as a JSON string it keeps to
            # one line, and an empty text ("") differs from a failed line.
            return json.dumps(display.decode("utf-8"), ensure_ascii=False).encode("utf-8")
        return display

    def first_bad_element(self, value: bytes, error: str) -> Optional[int]:
        """Position of the array element that caused ``error``, if it can be found."""
        if self.command != "coerce" or not error.startswith(ELEMENT_FAILURES):
            return None
        elements = split_array_elements(value)
        if elements is None:
            return None
        for position, element in enumerate(elements):
            try:
                self.handler.coerce_bytes(b"[" + element + b"]")
            except FileListError as element_error:
                # The first failing element is the one the whole array stopped at.
                return position if str(element_error) == error else None
        return None


def split_array_elements(text: bytes) -> Optional[List[bytes]]:
    """The texts of the top-level elements of a JSON array, or None when
    ``text`` does not look like one. Strings are skipped over whole, so commas
    and brackets inside them do not count."""
    length = len(text)
    i = 0
    while i < length and text[i] in JSON_WHITESPACE:
        i += 1
    if i == length or text[i] != 0x5B:
        return None
    elements: List[bytes] = []
    depth = 0
    start = i + 1
    while i < length:
        byte = text[i]
        if byte == 0x22:
            i += 1
            while i < length and text[i] != 0x22:
                i += 2 if text[i] == 0x5C else 1
        elif byte in (0x5B, 0x7B):
            depth += 1
        elif byte in (0x5D, 0x7D):
            depth -= 1
            if depth == 0:
                last = text[start:i].strip(JSON_WHITESPACE)
                if last or elements:
                    elements.append(last)
                return elements
        elif byte == 0x2C and depth == 1:
            elements.append(text[start:i].strip(JSON_WHITESPACE))
            start = i + 1
        i += 1
    return None


def compact_ranges(numbers: List[int]) -> str:
    """2, 3, 4, 7 -> "2-4, 7"."""
    parts = []
    i = 0
    while i < len(numbers):
        j = i
        while j + 1 < len(numbers) and numbers[j + 1] == numbers[j] + 1:
            j += 1
        parts.append(str(numbers[i]) if i == j else "{}-{}".format(numbers[i], numbers[j]))
        i = j + 1
    return ", ".join(parts)


class Progress:
    """A progress line on standard error, shown only on a terminal and only
    once the work has taken more than a moment."""

    def __init__(
        self,
        stream: BinaryIO,
        enabled: bool,
        total_bytes: Optional[int],
        clock: Callable[[], float] = time.monotonic,
        delay: float = 1.0,
        interval: float = 0.2,
    ) -> None:
        self.stream = stream
        self.enabled = enabled
        self.total_bytes = total_bytes
        self.clock = clock
        self.next_update = clock() + delay
        self.interval = interval
        self.shown = False

    def update(self, lines: int, failed: int, bytes_read: int) -> None:
        if not self.enabled:
            return
        now = self.clock()
        if now < self.next_update:
            return
        self.next_update = now + self.interval
        text = "{} lines, {} failed".format(lines, failed)
        if self.total_bytes:
            text += " ({}%)".format(min(100, bytes_read * 100 // self.total_bytes))
        self.stream.write(b"\r" + text.encode("ascii") + b"\x1b[K")
        self.stream.flush()
        self.shown = True

    def clear(self) -> None:
        if self.shown:
            self.stream.write(b"\r\x1b[K")
            self.stream.flush()


def input_lines(stream: BinaryIO) -> Iterator[Tuple[bytes, int]]:
    """Each line without its line feed, with the bytes read so far. A binary
    stream splits at line feeds only; a final line feed ends the last line."""
    bytes_read = 0
    for raw in stream:
        bytes_read += len(raw)
        yield (raw[:-1] if raw.endswith(b"\n") else raw), bytes_read


def run_lines(
    operation: Operation, source: BinaryIO, out: BinaryIO, err: BinaryIO, progress: Progress
) -> int:
    failed_lines: List[int] = []
    count = 0
    for count, (value, bytes_read) in enumerate(input_lines(source), 1):
        try:
            out.write(operation.apply(value) + b"\n")
        except FileListError as error:
            failed_lines.append(count)
            out.write(b"\n")
            text = str(error)
            position = operation.first_bad_element(value, text)
            where = (
                "line {}".format(count)
                if position is None
                else "line {}, element {}".format(count, position)
            )
            progress.clear()
            err.write("{}: {}\n".format(where, text).encode("utf-8"))
        progress.update(count, len(failed_lines), bytes_read)
    progress.clear()
    out.flush()
    if failed_lines:
        summary = "{} of {} lines failed: {}\n".format(
            len(failed_lines), count, compact_ranges(failed_lines)
        )
    else:
        summary = "{} lines, none failed\n".format(count)
    err.write(summary.encode("utf-8"))
    err.flush()
    return 1 if failed_lines else 0


def run_single(operation: Operation, source: BinaryIO, out: BinaryIO, err: BinaryIO) -> int:
    try:
        output = operation.apply(source.read())
    except FileListError as error:
        err.write(str(error).encode("utf-8") + b"\n")
        err.flush()
        return 1
    out.write(output + b"\n")
    out.flush()
    return 0


def build_parser(prog: Optional[str]) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=prog, description=DESCRIPTION, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True
    coerce_parser = commands.add_parser(
        "coerce",
        help="print the stored form of a file-list value",
        description="Print the stored form of a file-list value: an array of "
        "complete file objects, or null.",
    )
    render_parser = commands.add_parser(
        "render",
        help="print the display text of a stored file-list value",
        description="Print the display text of a stored file-list value: the "
        "display name of each file, joined by \", \".",
    )
    render_parser.add_argument(
        "--lang",
        metavar="CODE",
        help="language code whose titles are preferred, compared exactly "
        "(default: none, which prefers en)",
    )
    for subparser in (coerce_parser, render_parser):
        subparser.add_argument(
            "file", nargs="?", default="-", metavar="FILE", help="input file (default: stdin)"
        )
        subparser.add_argument("--lines", action="store_true", help=LINES_HELP)
    return parser


def open_input(path: str) -> BinaryIO:
    if path == "-":
        return sys.stdin.buffer
    return open(path, "rb")


def main(argv: Optional[List[str]] = None, prog: Optional[str] = None) -> int:
    arguments = build_parser(prog).parse_args(argv)
    language = None
    if arguments.command == "render" and arguments.lang is not None:
        # Undecodable argument bytes come back as they were given.
        language = os.fsencode(arguments.lang)
    operation = Operation(default_handler(), arguments.command, language, arguments.lines)
    out = sys.stdout.buffer
    err = sys.stderr.buffer
    try:
        source = open_input(arguments.file)
    except OSError as error:
        sys.stderr.write("cannot read {}: {}\n".format(arguments.file, error.strerror))
        return 2
    try:
        if not arguments.lines:
            return run_single(operation, source, out, err)
        total_bytes = None
        if source is not sys.stdin.buffer:
            total_bytes = os.fstat(source.fileno()).st_size
        progress = Progress(err, sys.stderr.isatty(), total_bytes)
        return run_lines(operation, source, out, err, progress)
    except BrokenPipeError:
        # The reader went away (e.g. `| head`): stop quietly, and keep the
        # interpreter's final flush of standard output from failing again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    finally:
        if source is not sys.stdin.buffer:
            source.close()
