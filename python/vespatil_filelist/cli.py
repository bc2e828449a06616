"""The command line: coerce or render one file-list value, or a JSON Lines stream of them."""

import argparse
import os
import select
import stat
import sys
import time
from typing import BinaryIO, Callable, Iterator, List, NoReturn, Optional, Tuple, Union

from .batch import (
    Failure,
    LineFailure,
    LinesResult,
    coerce_lines,
    coerce_many,
    default_jobs,
    render_lines,
    render_many,
)

PROGRAM = "vespatil-filelist"
# Every line on standard error starts with this, so that in a pipeline it is
# clear which program spoke.
PREFIX = PROGRAM + ": "

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130  # 128 + SIGINT, what a shell shows for Ctrl-C
EXIT_BROKEN_PIPE = 141  # 128 + SIGPIPE

DESCRIPTION = """\
Coerce file-list values into their stored form, or render stored values as
display text, with the vespatil file-list handler. The value is read from FILE,
or from standard input when FILE is missing or "-". On failure the handler's
error text goes to standard error and the exit status is 1."""

EPILOG = """\
exit status:
  0    every value was coerced or rendered
  1    a value failed; its error text is on standard error
  2    usage error, or an I/O error (a missing file, a directory, a failed
       read or write)
  130  interrupted (Ctrl-C)
  141  the output was closed early (as by `| head`)

Every line written to standard error starts with "vespatil-filelist: "."""

LINES_HELP = """\
read JSON Lines: one value per line (lines end at line feeds only). Lines are
worked on in chunks, on --jobs threads, and each gives one output line in
input order; whatever is done is written whenever the input pauses. A failure
gives an empty output line and is reported on standard error as "line N:
TEXT", or "line N, element K: TEXT" when the value is an array whose element
at position K (counting from 0) is the first bad one. A blank line gives an
empty output line and is no failure. A one-line summary ends the run."""

JOBS_HELP = "threads that work on the lines of a chunk (default: all cores this process may use)"

READ_SIZE = 1 << 16
# Output to a pipe or file is written in batches of at most this many lines,
# and whenever the input pauses.
FLUSH_LINES = 1024
# Lines are worked on in chunks of at most this many lines, once this many
# bytes of input are in (the line that crosses it included), and whenever the
# input pauses.
CHUNK_LINES = 4096
CHUNK_BYTES = 1 << 20
# The longest summary line, prefix included.
SUMMARY_WIDTH = 200


class InputError(Exception):
    """The input could not be opened or read; the text says which and why."""


def describe(error: OSError) -> str:
    return error.strerror or str(error)


class Operation:
    """What a subcommand does: to one value, or to the lines of JSON Lines."""

    def __init__(
        self, command: str, language: Union[bytes, str, None], jobs: Optional[int]
    ) -> None:
        self.command = command
        self.language = language
        self.jobs = jobs

    def apply_one(self, value: bytes) -> Union[bytes, Failure]:
        """The stored form or display text of one value, or its Failure."""
        if self.command == "coerce":
            (result,) = coerce_many([value], jobs=self.jobs)
        else:
            (result,) = render_many([value], language=self.language, jobs=self.jobs)
        return result if isinstance(result, Failure) else result.encode("utf-8")

    def apply_buffer(
        self, buffer: bytes, start: int, final: bool, max_lines: Optional[int]
    ) -> LinesResult:
        """What the lines of ``buffer`` from ``start`` become, ``max_lines`` of
        them at most (``None``: all), split and worked on natively. The command
        line and ``dask_lines`` both take their lines through here."""
        if self.command == "coerce":
            return coerce_lines(
                buffer, jobs=self.jobs, start=start, max_lines=max_lines, final=final
            )
        return render_lines(
            buffer,
            language=self.language,
            jobs=self.jobs,
            start=start,
            max_lines=max_lines,
            final=final,
        )


class FailureSummary:
    """The failed line numbers, kept as ranges only as far as one summary line
    can show them, so a long run with many failures keeps its memory flat."""

    # A shown range takes at least three characters with its separator.
    KEPT_RANGES = SUMMARY_WIDTH // 3

    def __init__(self) -> None:
        self.count = 0
        self.ranges: List[List[int]] = []

    def add(self, line: int) -> None:
        self.count += 1
        if self.ranges and self.ranges[-1][1] == line - 1:
            self.ranges[-1][1] = line
        elif len(self.ranges) < self.KEPT_RANGES:
            self.ranges.append([line, line])

    def line(self, total: int, width: int) -> str:
        """E.g. "5 of 9 lines failed: 2-4, 7 and 1 more", at most ``width``
        characters when the ranges allow it (the first range is always shown)."""
        if not self.count:
            return "{} lines, none failed".format(total)
        head = "{} of {} lines failed: ".format(self.count, total)
        parts = [str(a) if a == b else "{}-{}".format(a, b) for a, b in self.ranges]
        best = ""
        shown = 0
        for kept, (first, last) in enumerate(self.ranges, 1):
            shown += last - first + 1
            rest = self.count - shown
            text = head + ", ".join(parts[:kept]) + (" and {} more".format(rest) if rest else "")
            if not best or len(text) <= width:
                best = text
        return best


class Reporter:
    """Writes whole lines to standard error, each starting with the prefix."""

    def __init__(self, stream: BinaryIO) -> None:
        self.stream = stream

    def __call__(self, text: str) -> None:
        # surrogateescape gives undecodable file names back as they were given.
        self.stream.write((PREFIX + text + "\n").encode("utf-8", "surrogateescape"))
        self.stream.flush()


class LineOutput:
    """Output lines, handed on at once on a terminal and otherwise in batches;
    ``flush`` also runs whenever the input pauses and before a report."""

    def __init__(self, stream: BinaryIO, line_buffered: bool) -> None:
        self.stream = stream
        self.batch = 1 if line_buffered else FLUSH_LINES
        self.unflushed = 0

    def write_lines(self, data: Union[bytes, memoryview], count: int) -> None:
        """``count`` whole lines, each ending in a line feed, in one write."""
        if not count:
            return
        self.stream.write(data)
        self.unflushed += count
        if self.unflushed >= self.batch:
            self.flush()

    def flush(self) -> None:
        self.stream.flush()
        self.unflushed = 0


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
        text = "{}{} lines, {} failed".format(PREFIX, lines, failed)
        if self.total_bytes:
            text += " ({}%)".format(min(100, bytes_read * 100 // self.total_bytes))
        self.stream.write(b"\r" + text.encode("ascii") + b"\x1b[K")
        self.stream.flush()
        self.shown = True

    def clear(self) -> None:
        if self.shown:
            self.stream.write(b"\r\x1b[K")
            self.stream.flush()
            self.shown = False


def file_descriptor(stream: object) -> Optional[int]:
    try:
        return stream.fileno()  # type: ignore[attr-defined]
    except (AttributeError, OSError, ValueError):
        return None


def would_wait_check(fd: int) -> Callable[[], bool]:
    """A test of whether reading ``fd`` now would wait for more input."""
    if not hasattr(select, "poll"):
        return lambda: True  # cannot tell: take every read as one that may wait
    poller = select.poll()
    poller.register(fd, select.POLLIN)
    return lambda: not poller.poll(0)


def read_chunks(source: BinaryIO, name: str, before_wait: Callable[[], None]) -> Iterator[bytes]:
    """The bytes of ``source`` as they arrive. ``before_wait`` runs whenever
    the next read would have to wait, so that nothing done is held back while
    the input pauses."""
    fd = file_descriptor(source)
    if fd is None:
        read: Callable[[], bytes] = lambda: source.read(READ_SIZE)
        would_wait: Callable[[], bool] = lambda: False
    else:
        # Straight from the descriptor: a buffered read would wait to fill its
        # buffer, and hide what is pending from the check.
        read = lambda: os.read(fd, READ_SIZE)
        would_wait = would_wait_check(fd)
    while True:
        if would_wait():
            before_wait()
        try:
            chunk = read()
        except OSError as error:
            raise InputError("cannot read {}: {}".format(name, describe(error))) from None
        if not chunk:
            return
        yield chunk


def ends_a_line(data: bytes) -> bool:
    return b"\n" in data


def failure_report(line: int, element: Optional[int], error: str) -> str:
    """The report of a failed line (counting from 1): "line N: TEXT", or
    "line N, element K: TEXT" when the array's element K failed."""
    where = "line {}".format(line)
    if element is not None:
        where += ", element {}".format(element)
    return "{}: {}".format(where, error)


class LineRun:
    """JSON Lines worked on in chunks: each chunk goes to the operation at
    once, then its output lines, reports and progress are written in order."""

    def __init__(
        self,
        operation: Operation,
        output: LineOutput,
        report: Callable[[str], None],
        progress: Progress,
    ) -> None:
        self.operation = operation
        self.output = output
        self.report = report
        self.progress = progress
        self.failures = FailureSummary()
        self.count = 0
        # Input as read that is not worked on yet: complete lines, then the
        # start of an unfinished one. The first `open_pieces` pieces are known
        # to hold no line feed, so a long line is not searched again and again.
        self.pieces: List[bytes] = []
        self.piece_bytes = 0
        self.open_pieces = 0
        self.bytes_done = 0

    def report_failure(self, failure: LineFailure) -> None:
        """The report of the line just written, ``failure``."""
        self.failures.add(self.count)
        # The report must not reach the reader before its line.
        self.output.flush()
        self.progress.clear()
        self.report(failure_report(self.count, failure.element, failure.error))

    def feed(self, data: bytes) -> None:
        """Input as read; its complete lines are worked on once a chunk's worth
        of bytes is in."""
        self.pieces.append(data)
        self.piece_bytes += len(data)
        if self.piece_bytes >= CHUNK_BYTES:
            self.work(final=False)

    def work(self, final: bool) -> None:
        """Works on the complete lines fed so far, and with ``final`` on the
        unfinished one too; the rest waits for more input."""
        if not final and not any(ends_a_line(piece) for piece in self.pieces[self.open_pieces :]):
            self.open_pieces = len(self.pieces)
            return
        pieces, self.pieces = self.pieces, []
        buffer = pieces[0] if len(pieces) == 1 else b"".join(pieces)
        del pieces
        start = 0
        while start < len(buffer):
            result = self.operation.apply_buffer(buffer, start, final, CHUNK_LINES)
            self.bytes_done += result.end - start
            start = result.end
            self.write_chunk(result, self.bytes_done)
            if result.lines < CHUNK_LINES:
                break
        rest = buffer[start:]
        self.pieces = [rest] if rest else []
        self.piece_bytes = len(rest)
        self.open_pieces = len(self.pieces)

    def write_chunk(self, result: LinesResult, bytes_read: int) -> None:
        """The output lines of a chunk, the report of each failure after its
        line, and the progress."""
        output = memoryview(result.output)
        first = self.count
        written = 0
        for failure in result.failures:
            self.output.write_lines(
                output[written : failure.output_end], first + failure.line + 1 - self.count
            )
            written = failure.output_end
            self.count = first + failure.line + 1
            self.report_failure(failure)
        self.output.write_lines(output[written:], first + result.lines - self.count)
        self.count = first + result.lines
        self.progress.update(self.count, self.failures.count, bytes_read)

    def pause(self) -> None:
        """Nothing done is held back while the input pauses."""
        self.work(final=False)
        self.output.flush()

    def run_input(self, chunks: Iterator[bytes]) -> int:
        """The run over input as read, split into lines and worked on natively
        by ``apply_buffer``."""
        try:
            for data in chunks:
                self.feed(data)
            self.work(final=True)
            self.output.flush()
        finally:
            self.progress.clear()
        return self.summary()

    def summary(self) -> int:
        self.report(self.failures.line(self.count, SUMMARY_WIDTH - len(PREFIX)))
        return EXIT_FAILED if self.failures.count else EXIT_OK


def run_single(operation: Operation, value: bytes, out: BinaryIO, report: Callable[[str], None]) -> int:
    output = operation.apply_one(value)
    if isinstance(output, Failure):
        report(output.error)
        return EXIT_FAILED
    out.write(output + b"\n")
    out.flush()
    return EXIT_OK


class VersionAction(argparse.Action):
    """--version, reading the version only when asked for it."""

    def __init__(self, option_strings: List[str], dest: str, **kwargs: object) -> None:
        super().__init__(
            option_strings, argparse.SUPPRESS, nargs=0, help="print the version and exit"
        )

    def __call__(self, parser: argparse.ArgumentParser, *args: object) -> None:
        from . import __version__

        print("{} {}".format(PROGRAM, __version__))
        parser.exit()


class ArgumentParser(argparse.ArgumentParser):
    """argparse's parser, with its usage errors prefixed like every other line
    on standard error."""

    def error(self, message: str) -> NoReturn:
        report = Reporter(sys.stderr.buffer)
        report(message)
        for line in self.format_usage().splitlines():
            report(line)
        self.exit(EXIT_USAGE)


def job_count(text: str) -> int:
    try:
        jobs = int(text)
    except ValueError:
        jobs = 0
    if jobs < 1:
        raise argparse.ArgumentTypeError("not a positive whole number: {!r}".format(text))
    return jobs


def build_parser(prog: Optional[str]) -> argparse.ArgumentParser:
    parser = ArgumentParser(
        prog=prog or PROGRAM,
        description=DESCRIPTION,
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action=VersionAction)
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
        subparser.add_argument("--jobs", type=job_count, metavar="N", help=JOBS_HELP)
    return parser


def open_input(path: str) -> Tuple[BinaryIO, str]:
    """The stream to read and the name to report it by."""
    if path == "-":
        if sys.stdin is None:
            raise InputError("cannot read standard input: it is closed")
        return sys.stdin.buffer, "standard input"
    try:
        return open(path, "rb"), path
    except OSError as error:
        raise InputError("cannot read {}: {}".format(path, describe(error))) from None


def is_terminal(stream: BinaryIO) -> bool:
    fd = file_descriptor(stream)
    return fd is not None and os.isatty(fd)


def regular_file_size(source: BinaryIO) -> Optional[int]:
    fd = file_descriptor(source)
    if fd is None:
        return None
    status = os.fstat(fd)
    return status.st_size if stat.S_ISREG(status.st_mode) else None


def run(argv: Optional[List[str]], prog: Optional[str]) -> int:
    arguments = build_parser(prog).parse_args(argv)
    report = Reporter(sys.stderr.buffer)
    language = None
    if arguments.command == "render" and arguments.lang is not None:
        # Undecodable argument bytes come back as they were given.
        language = os.fsencode(arguments.lang)
    jobs = arguments.jobs or default_jobs()
    operation = Operation(arguments.command, language, jobs)
    out = sys.stdout.buffer
    try:
        source, name = open_input(arguments.file)
        try:
            if not arguments.lines:
                value = b"".join(read_chunks(source, name, lambda: None))
                return run_single(operation, value, out, report)
            output = LineOutput(out, is_terminal(out))
            # On a terminal the output lines show the progress themselves.
            progress = Progress(
                sys.stderr.buffer,
                is_terminal(sys.stderr.buffer) and not is_terminal(out),
                regular_file_size(source),
            )
            line_run = LineRun(operation, output, report, progress)
            return line_run.run_input(read_chunks(source, name, line_run.pause))
        finally:
            if arguments.file != "-":
                source.close()
    except InputError as error:
        report(str(error))
        return EXIT_USAGE
    except BrokenPipeError:
        raise
    except OSError as error:
        silence_stdout()
        report("cannot write the output: {}".format(describe(error)))
        return EXIT_USAGE


def silence_stdout() -> None:
    """Points standard output at the null device, so that the interpreter's
    last flush of what is still buffered cannot fail again at exit."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)


def main(argv: Optional[List[str]] = None, prog: Optional[str] = None) -> int:
    try:
        return run(argv, prog)
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # The reader went away (e.g. `| head`): end quietly, with the status
        # of a process ended by SIGPIPE.
        silence_stdout()
        return EXIT_BROKEN_PIPE
