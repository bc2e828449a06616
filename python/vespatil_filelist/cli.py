"""The command line: coerce or render one file-list value, or JSON Lines of them.

Every byte of output is written or the run fails; every line on standard
error starts with the program's name; a run whose values all succeed says
nothing there. Start-up stays short: a run imports only os and sys besides
the package; threading and queue for --lines, zlib for gzip input and
signal for --output come only with them.
"""

from __future__ import annotations

import os
import sys

from .batch import Coercion, LineStream, Rendering, write_all

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Callable, Iterable, Iterator, List, Optional, Set, Tuple, Union

    from .batch import LineFailure, LinesResult, Operation

PROGRAM = "vespatil-filelist"
# Every line on standard error starts with this, so that in a pipeline it is
# clear which program spoke.
PREFIX = PROGRAM + ": "

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130  # 128 + SIGINT, what a shell shows for Ctrl-C
EXIT_BROKEN_PIPE = 141  # 128 + SIGPIPE

HELP = """\
usage: {prog} coerce [options] [FILE...]
       {prog} render [--lang CODE] [-r] [options] [FILE...]
       {prog} --version

Coerce file-list values into their stored form, or render stored values as
display text, with the vespatil file-list handler. The input is each FILE in
turn, or standard input without one (or for "-"); gzip input is decompressed
as it is read. The stored form, or the display text, is written to standard
output; a value that fails has its error text written to standard error.

commands:
  coerce         print the stored form of a file-list value: an array of
                 complete file objects, or null
  render         print the display text of a stored value: the display name
                 of each file, joined by ", "

options:
  --lines        read JSON Lines: one value per line (lines end at line
                 feeds; the end of each FILE ends its last line). Each line
                 gives one output line, in input order, written as soon as
                 its chunk is done. A failure gives an empty output line and
                 the report "line N: TEXT" on standard error, or "line N,
                 element K: TEXT" when the value is an array whose element K
                 (counting from 0) is the first bad one; with several FILEs
                 the report starts with the FILE. A blank line gives an empty
                 output line and is no failure. When a line failed, a summary
                 ends the run.
  --jobs N, -j N threads that work on the lines of a chunk (default: all the
                 cores this process may use, which is also the most)
  --lang CODE    (render) the language whose titles are preferred, compared
                 exactly (default: none, which prefers en)
  --raw, -r      (render --lines) write each display text as it is rather
                 than as a JSON string; a text that holds a line break then
                 takes more than one line, so lines no longer pair
  --output FILE, -o FILE
                 write the output to FILE through a temporary file in its
                 folder, which replaces FILE only when the run ends without
                 an I/O error or interruption; otherwise FILE is left as it
                 was (a single value that fails leaves it too); "-" is
                 standard output
  --quiet, -q    no reports of failed values, hints or summary; the exit
                 status still tells
  --verbose      the summary of a --lines run also when nothing failed
  --help, -h     print this text
  --version      print the version

exit status:
  0    every value was coerced or rendered
  1    a value failed (with --lines: at least one line)
  2    a usage error, or an I/O error (a missing file, a directory, a failed
       read or write, an output that was closed)
  130  interrupted (Ctrl-C)
  141  the output was closed before the end (as by `| head`): quietly

Every line written to standard error starts with "{program}: ".
"""

USAGE = "usage: {prog} {{coerce|render}} [options] [FILE...]; see {prog} --help"

READ_SIZE = 1 << 18
# Input and output between the threads of a --lines run: reads waiting to be
# worked on, and chunks' results waiting to be written.
QUEUED_READS = 8
QUEUED_CHUNKS = 2
# The longest summary line, prefix included.
SUMMARY_WIDTH = 200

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


class UsageError(Exception):
    """The command line is not one the program takes; the text says why."""


class InputError(Exception):
    """An input could not be opened or read; the text says which and why."""


class OutputError(Exception):
    """The output could not be written; no text when the reader went away."""

    def __init__(self, text: Optional[str]) -> None:
        super().__init__(text)
        self.text = text


def describe(error: OSError) -> str:
    return error.strerror or str(error)


# ---- arguments ---------------------------------------------------------------------

FLAGS = {
    "--lines": "lines",
    "--raw": "raw",
    "-r": "raw",
    "--quiet": "quiet",
    "-q": "quiet",
    "--verbose": "verbose",
    "--help": "help",
    "-h": "help",
    "--version": "version",
}
VALUED = {"--jobs": "jobs", "-j": "jobs", "--lang": "lang", "--output": "output", "-o": "output"}
COMMANDS = ("coerce", "render")


class Options:
    """What the command line asks for."""

    def __init__(self) -> None:
        self.command = ""
        self.files: List[str] = []
        self.lines = False
        self.raw = False
        self.quiet = False
        self.verbose = False
        self.help = False
        self.version = False
        self.jobs: Optional[str] = None
        self.lang: Optional[str] = None
        self.output: Optional[str] = None

    def set(self, name: str, value: Union[str, bool]) -> None:
        setattr(self, name, value)


def parse_arguments(arguments: List[str]) -> Options:
    """Options anywhere among the command and the FILEs; ``--`` ends them.
    Short flags group (``-rq``); a value follows its option as the next
    argument, after ``=`` for a long one, or joined to a short one."""
    options = Options()
    words: List[str] = []
    rest = iter(arguments)
    for argument in rest:
        if argument == "--":
            words.extend(rest)
            break
        if argument == "-" or not argument.startswith("-"):
            words.append(argument)
            continue
        if argument.startswith("--"):
            name, equals, value = argument.partition("=")
            if name in FLAGS and not equals:
                options.set(FLAGS[name], True)
            elif name in VALUED:
                options.set(VALUED[name], value if equals else next_value(rest, name))
            elif name in FLAGS:
                raise UsageError("option {} takes no value".format(name))
            else:
                raise UsageError("unknown option {}".format(name))
            continue
        letters = argument[1:]
        while letters:
            name, letters = "-" + letters[0], letters[1:]
            if name in FLAGS:
                options.set(FLAGS[name], True)
            elif name in VALUED:
                options.set(VALUED[name], letters or next_value(rest, name))
                letters = ""
            else:
                raise UsageError("unknown option {}".format(name))
    if options.help or options.version:
        return options
    if not words:
        raise UsageError("no command given: coerce or render")
    options.command, options.files = words[0], words[1:] or ["-"]
    if options.command not in COMMANDS:
        raise UsageError("unknown command {!r}: coerce or render".format(options.command))
    if options.command != "render":
        for given, name in ((options.lang is not None, "--lang"), (options.raw, "--raw")):
            if given:
                raise UsageError("{} is an option of render".format(name))
    if options.quiet and options.verbose:
        raise UsageError("--quiet and --verbose exclude each other")
    if options.jobs is not None:
        job_count(options.jobs)
    return options


def next_value(rest: Iterator[str], name: str) -> str:
    for value in rest:
        return value
    raise UsageError("option {} needs a value".format(name))


def job_count(text: str) -> int:
    """A whole number of at least 1; the batch caps it at the cores."""
    try:
        jobs = int(text)
    except ValueError:
        jobs = 0
    if jobs < 1:
        raise UsageError("--jobs needs a whole number of at least 1, not {!r}".format(text))
    return jobs


# ---- standard streams --------------------------------------------------------------


def reopen_closed_standard_streams() -> Set[int]:
    """The standard descriptors that were closed, each now open on the null
    device: otherwise the next file opened would take its number, and the
    output could go into an input. A closed standard output is an error of
    the run; a closed standard error takes the reports quietly."""
    closed = set()
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            closed.add(fd)
    for fd in sorted(closed):
        null = os.open(os.devnull, os.O_RDWR)
        if null != fd:
            os.dup2(null, fd)
            os.close(null)
    return closed


class Reporter:
    """Writes lines to standard error, each starting with the prefix. A write
    that fails is dropped, and so is every later one: an unwritable standard
    error never changes how a run ends."""

    def __init__(self, fd: int = 2) -> None:
        import _thread

        self.fd = fd
        self.broken = False
        # The writer of a --lines run and the main thread both report.
        self.lock = _thread.allocate_lock()

    def __call__(self, *texts: str) -> None:
        # surrogateescape gives undecodable file names back as they were given.
        self.raw("".join(PREFIX + text + "\n" for text in texts).encode("utf-8", "surrogateescape"))

    def raw(self, data: bytes, wait: float = -1) -> None:
        if self.broken or not self.lock.acquire(True, wait):
            return
        try:
            write_all(lambda view: os.write(self.fd, view), data)
        except OSError:
            self.broken = True
        finally:
            self.lock.release()


class Output:
    """Where the output goes: standard output, or with --output a temporary
    file beside FILE that replaces it on ``commit``. Each write is written in
    full or raises OutputError."""

    def __init__(self, fd: int, name: str, temporary: Optional[str], target: Optional[str]) -> None:
        self.fd = fd
        self.name = name
        self.temporary = temporary
        self.target = target

    @classmethod
    def standard(cls, closed: bool) -> Output:
        if closed:
            raise OutputError("cannot write the output: standard output is closed")
        return cls(1, "the output", None, None)

    @classmethod
    def to_file(cls, path: str) -> Output:
        # Through a link, as a shell's > would write: the link stays.
        target = os.path.realpath(path)
        folder, base = os.path.split(target)
        try:
            mode = os.stat(target).st_mode & 0o7777
        except FileNotFoundError:
            mode = None
        except OSError as error:
            raise OutputError("cannot write {}: {}".format(path, describe(error))) from None
        if os.path.isdir(target):
            raise OutputError("cannot write {}: Is a directory".format(path))
        temporary = os.path.join(
            folder, ".{}.{}-{}.tmp".format(base, os.getpid(), os.urandom(4).hex())
        )
        try:
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            if mode is not None:
                os.fchmod(fd, mode)
        except OSError as error:
            raise OutputError("cannot write {}: {}".format(path, describe(error))) from None
        return cls(fd, path, temporary, target)

    def is_terminal(self) -> bool:
        return os.isatty(self.fd)

    def write(self, data: Union[bytes, memoryview]) -> None:
        try:
            write_all(lambda view: os.write(self.fd, view), data)
        except BrokenPipeError:
            raise OutputError(None) from None
        except OSError as error:
            raise OutputError("cannot write {}: {}".format(self.name, describe(error))) from None

    def commit(self) -> None:
        """The temporary file becomes FILE."""
        if self.temporary is None or self.target is None:
            return
        try:
            os.close(self.fd)
            os.rename(self.temporary, self.target)
        except OSError as error:
            self.discard()
            raise OutputError("cannot write {}: {}".format(self.name, describe(error))) from None

    def discard(self) -> None:
        """FILE stays as it was. The descriptor stays open: a writer thread
        may still hold it, and its number must not go to another file."""
        if self.temporary is not None:
            try:
                os.unlink(self.temporary)
            except OSError:
                pass
            self.temporary = None


def write_text(text: str, closed: bool, report: Reporter) -> int:
    """--help and --version: written in full like any output."""
    try:
        Output.standard(closed).write(text.encode("utf-8"))
    except OutputError as error:
        return failed_output(error, report)
    return EXIT_OK


def failed_output(error: OutputError, report: Reporter) -> int:
    if error.text is None:
        return EXIT_BROKEN_PIPE
    report(error.text)
    return EXIT_USAGE


# ---- input -------------------------------------------------------------------------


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

    def read(self) -> Iterator[bytes]:
        fd = self.open()
        try:
            head, chunks = peek(self.reads(fd))
            if head.startswith(GZIP_MAGIC):
                head, chunks = peek(gunzip(chunks, self.name))
            self.hint = hint_for(head)
            yield from chunks
        finally:
            if fd != 0:
                os.close(fd)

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


def gunzip(chunks: Iterator[bytes], name: str) -> Iterator[bytes]:
    """The bytes of gzip data, member after member, a bounded piece at a
    time however well they compress."""
    import zlib

    inflate = zlib.decompressobj(GZIP_WBITS)
    fed = False  # whether the current member has begun
    try:
        for data in chunks:
            while True:
                piece = inflate.decompress(data, READ_SIZE)
                fed = fed or bool(data)
                if piece:
                    yield piece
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
    except zlib.error as error:
        raise InputError("cannot read {}: not gzip data ({})".format(name, error)) from None
    if fed:
        raise InputError("cannot read {}: the gzip data is cut short".format(name))


# ---- one value ---------------------------------------------------------------------


def run_single(
    operation: Operation, sources: List[Source], output: Output, report: Reporter, quiet: bool
) -> int:
    """The sources, one after another, as one value."""
    value = b"".join(data for source in sources for data in source.read())
    (result,) = operation.many([value])
    if isinstance(result, str):
        output.write(result.encode("utf-8"))
        output.write(b"\n")
        output.commit()
        return EXIT_OK
    output.discard()
    if not quiet:
        hints = [source.hint for source in sources if source.hint is not None]
        if "trailing characters" in result.error:
            hints.append(TRAILING_HINT)
        report(result.error, *dict.fromkeys(hint.text for hint in hints))
    return EXIT_FAILED


# ---- JSON Lines --------------------------------------------------------------------


class FailedRange:
    """Consecutive failed lines of one file."""

    __slots__ = ("path", "first", "last")

    def __init__(self, path: Optional[str], line: int) -> None:
        self.path = path
        self.first = self.last = line

    def text(self) -> str:
        if self.first == self.last:
            return str(self.first)
        return "{}-{}".format(self.first, self.last)


class FailureSummary:
    """The failed lines, kept as ranges only as far as one summary line can
    show them, so a long run with many failures keeps its memory flat."""

    # A shown range takes at least three characters with its separator.
    KEPT_RANGES = SUMMARY_WIDTH // 3

    def __init__(self) -> None:
        self.count = 0
        self.ranges: List[FailedRange] = []

    def add(self, failure: LineFailure) -> None:
        self.count += 1
        last = self.ranges[-1] if self.ranges else None
        if last is not None and last.path == failure.path and last.last == failure.line - 1:
            last.last = failure.line
        elif len(self.ranges) < self.KEPT_RANGES:
            self.ranges.append(FailedRange(failure.path, failure.line))

    def line(self, total: int, width: int) -> str:
        """E.g. "5 of 9 lines failed: 2-4, 7 and 1 more", or with the files
        named "3 of 9 lines failed: a.jsonl: 2-3; b.jsonl: 1", at most
        ``width`` characters when the ranges allow it (the first range is
        always shown)."""
        if not self.count:
            return "{} lines, none failed".format(total)
        text = "{} of {} lines failed: ".format(self.count, total)
        best = ""
        shown = 0
        previous: Optional[FailedRange] = None
        for failed in self.ranges:
            if previous is None or failed.path != previous.path:
                if previous is not None:
                    text += "; "
                if failed.path is not None:
                    text += failed.path + ": "
            else:
                text += ", "
            text += failed.text()
            shown += failed.last - failed.first + 1
            rest = self.count - shown
            candidate = text + (" and {} more".format(rest) if rest else "")
            if not best or len(candidate) <= width:
                best = candidate
            previous = failed
        return best


class Progress:
    """A progress line on standard error, shown only on a terminal and only
    once the work has taken more than a moment."""

    def __init__(
        self,
        write: Callable[[bytes], None],
        enabled: bool,
        total_bytes: Optional[int],
        clock: Optional[Callable[[], float]] = None,
        delay: float = 1.0,
        interval: float = 0.2,
    ) -> None:
        import time

        self.write = write
        self.enabled = enabled
        self.total_bytes = total_bytes
        self.clock = clock or time.monotonic
        self.next_update = self.clock() + delay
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
        self.write(b"\r" + text.encode("ascii") + b"\x1b[K")
        self.shown = True

    def clear(self) -> None:
        if self.shown:
            self.write(b"\r\x1b[K")
            self.shown = False


class Chunk:
    """A chunk's result on its way to the writer, with the hint to give
    after one of its failures' reports."""

    def __init__(self, result: LinesResult, hint: Optional[Tuple[LineFailure, Hint]]) -> None:
        self.result = result
        self.hint = hint


class Writer:
    """Writes the output of each chunk, the report of each failure after its
    output line, and the progress, on a thread of its own, so that the next
    chunk is worked on meanwhile. A failed write is kept in ``error``; from
    then on, chunks are taken and dropped."""

    def __init__(
        self,
        output: Output,
        report: Reporter,
        progress: Progress,
        bytes_read: Callable[[], int],
        interleave: bool,
        quiet: bool,
    ) -> None:
        import queue
        import threading

        self.output = output
        self.report = report
        self.progress = progress
        # When output and reports go to one file, each report is written just
        # after its line; otherwise each chunk is written at once, then its
        # reports.
        self.interleave = interleave
        self.quiet = quiet
        self.summary = FailureSummary()
        self.lines = 0
        self.bytes_read = bytes_read
        self.error: Optional[BaseException] = None
        self.stopped = False
        self.chunks: queue.Queue[Optional[Chunk]] = queue.Queue(QUEUED_CHUNKS)
        self.thread = threading.Thread(target=self.run, name="output writer", daemon=True)
        self.thread.start()

    def put(self, chunk: Chunk) -> None:
        if self.error is None:
            self.chunks.put(chunk)

    def finish(self) -> None:
        """Waits until every chunk is written."""
        self.chunks.put(None)
        self.thread.join()

    def stop(self) -> None:
        """Nothing more is written."""
        self.stopped = True

    def run(self) -> None:
        while True:
            chunk = self.chunks.get()
            if chunk is None:
                return
            if self.error is not None or self.stopped:
                continue
            try:
                self.write(chunk)
            except BaseException as error:
                self.error = error

    def write(self, chunk: Chunk) -> None:
        result = chunk.result
        if self.interleave:
            for piece, failure in result.pieces():
                self.output.write(piece)
                if failure is not None:
                    self.tell((failure,), chunk.hint)
        else:
            self.output.write(result.output)
            self.tell(result.failures, chunk.hint)
        self.lines += result.lines
        self.progress.update(self.lines, self.summary.count, self.bytes_read())

    def tell(self, failures: Iterable[LineFailure], hint: Optional[Tuple[LineFailure, Hint]]) -> None:
        reports = []
        for failure in failures:
            self.summary.add(failure)
            if self.quiet:
                continue
            reports.append(failure.report())
            if hint is not None and hint[0] is failure:
                reports.append(hint[1].text)
        if reports:
            self.progress.clear()
            self.report(*reports)


class LinesRun:
    """A --lines run on three threads: a reader reads the sources ahead into
    a short queue, this thread works on one chunk at a time (the batch's
    workers do the work, without the interpreter lock), and the writer
    writes the chunks done. So memory holds a few reads, the chunk being
    worked on, a few chunks being written and the longest line."""

    # What the reader puts in the queue besides reads, Sources (a source
    # begins) and an exception (reading failed).
    END_OF_SOURCE = "end of source"
    END_OF_INPUT = "end of input"

    def __init__(self, operation: Operation, sources: List[Source], writer: Writer) -> None:
        import queue
        import threading

        self.operation = operation
        self.sources = sources
        self.writer = writer
        self.lines = 0
        self.stopped = threading.Event()
        self.reads: queue.Queue[object] = queue.Queue(QUEUED_READS)
        self.Empty = queue.Empty
        self.Full = queue.Full
        self.reader = threading.Thread(target=self.read, name="input reader", daemon=True)

    def read(self) -> None:
        try:
            for source in self.sources:
                self.put(source)
                for data in source.read():
                    self.put(data)
                self.put(self.END_OF_SOURCE)
            self.put(self.END_OF_INPUT)
        except BaseException as error:
            if not self.stopped.is_set():
                self.put(error)

    def put(self, item: object) -> None:
        while not self.stopped.is_set():
            try:
                self.reads.put(item, timeout=0.1)
                return
            except self.Full:
                pass
        raise SystemExit  # ends the reader quietly: the run is over

    def run(self) -> int:
        self.reader.start()
        named = len(self.sources) > 1
        stream: Optional[LineStream] = None
        source: Optional[Source] = None
        try:
            while True:
                try:
                    item = self.reads.get_nowait()
                except self.Empty:
                    # The input pauses: nothing done is held back meanwhile.
                    if stream is not None and source is not None:
                        self.send(source, stream.flush())
                    item = self.reads.get()
                if isinstance(item, bytes) and stream is not None and source is not None:
                    self.send(source, stream.feed(item))
                elif isinstance(item, Source):
                    source = item
                    stream = LineStream(self.operation, source.name if named else None)
                elif item is self.END_OF_SOURCE and stream is not None and source is not None:
                    self.send(source, stream.finish())
                    stream = None
                elif item is self.END_OF_INPUT:
                    break
                elif isinstance(item, BaseException):
                    # What was done before is written first.
                    self.writer.finish()
                    raise item
            self.writer.finish()
            if self.writer.error is not None:
                raise self.writer.error
        finally:
            self.stopped.set()
            self.writer.stop()
        return EXIT_FAILED if self.writer.summary.count else EXIT_OK

    def send(self, source: Source, results: Iterator[LinesResult]) -> None:
        for result in results:
            self.lines += result.lines
            self.writer.put(Chunk(result, self.hint(source, result)))
            if self.writer.error is not None:
                raise self.writer.error

    def hint(self, source: Source, result: LinesResult) -> Optional[Tuple[LineFailure, Hint]]:
        """The failure of the result after which the source's hint is given,
        once per source."""
        hint = source.hint
        if hint is None:
            return None
        for failure in result.failures:
            if hint.line is None or failure.line == hint.line:
                source.hint = None
                return failure, hint
        return None


def run_lines(
    operation: Operation, sources: List[Source], output: Output, report: Reporter, options: Options
) -> int:
    stderr_is_terminal = os.isatty(2)
    regular = [source_size(source) for source in sources]
    total = None if None in regular else sum(size or 0 for size in regular)
    progress = Progress(
        report.raw,
        stderr_is_terminal and not output.is_terminal() and not options.quiet,
        total,
    )
    writer = Writer(
        output,
        report,
        progress,
        lambda: sum(source.bytes_read for source in sources),
        same_file(output.fd, 2),
        options.quiet,
    )
    run = LinesRun(operation, sources, writer)
    try:
        status = run.run()
    except KeyboardInterrupt:
        output.discard()
        progress.clear()
        if not options.quiet:
            # Without waiting on the writer, which may be stuck on a full pipe.
            done = "interrupted after {} lines".format(writer.lines)
            report.raw((PREFIX + done + "\n").encode("utf-8"), wait=1.0)
        return EXIT_INTERRUPTED
    output.commit()
    progress.clear()
    if (writer.summary.count and not options.quiet) or options.verbose:
        report(writer.summary.line(run.lines, SUMMARY_WIDTH - len(PREFIX)))
    return status


def source_size(source: Source) -> Optional[int]:
    """The size of a regular file, for the progress line's share."""
    if source.path == "-":
        return None
    try:
        import stat

        status = os.stat(source.path)
    except OSError:
        return None
    return status.st_size if stat.S_ISREG(status.st_mode) else None


def same_file(first: int, second: int) -> bool:
    try:
        a, b = os.fstat(first), os.fstat(second)
    except OSError:
        return False
    return (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)


# ---- the program -------------------------------------------------------------------


def main(argv: Optional[List[str]] = None, prog: Optional[str] = None) -> int:
    closed = reopen_closed_standard_streams()
    report = Reporter()
    name = prog or PROGRAM
    try:
        options = parse_arguments(sys.argv[1:] if argv is None else argv)
    except UsageError as error:
        report(str(error), USAGE.format(prog=name))
        return EXIT_USAGE
    if options.help:
        return write_text(HELP.format(prog=name, program=PROGRAM), 1 in closed, report)
    if options.version:
        from . import __version__

        return write_text("{} {}\n".format(PROGRAM, __version__), 1 in closed, report)
    stopping_signal: List[int] = []
    if options.output not in (None, "-"):
        stop_on_termination(stopping_signal)
    try:
        status = run(options, closed, report)
    except KeyboardInterrupt:
        status = EXIT_INTERRUPTED
    if status == EXIT_INTERRUPTED and stopping_signal:
        return 128 + stopping_signal[0]
    return status


def stop_on_termination(received: List[int]) -> None:
    """SIGTERM and SIGHUP end the run as Ctrl-C does, so that --output
    leaves no temporary file behind; the status is still theirs."""
    import signal

    def stop(number: int, frame: object) -> None:
        received.append(number)
        raise KeyboardInterrupt

    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop)


def run(options: Options, closed: Set[int], report: Reporter) -> int:
    operation: Operation
    jobs = 1 if not options.lines else (None if options.jobs is None else job_count(options.jobs))
    if options.command == "coerce":
        operation = Coercion(jobs)
    else:
        # Undecodable argument bytes come back as they were given.
        language = None if options.lang is None else os.fsencode(options.lang)
        operation = Rendering(language, raw=options.raw, jobs=jobs)
    sources = [Source(path, 0 in closed) for path in options.files]
    try:
        if options.output in (None, "-"):
            output = Output.standard(1 in closed)
        else:
            output = Output.to_file(options.output)
    except OutputError as error:
        return failed_output(error, report)
    try:
        if options.lines:
            return run_lines(operation, sources, output, report, options)
        return run_single(operation, sources, output, report, options.quiet)
    except InputError as error:
        output.discard()
        report(str(error))
        return EXIT_USAGE
    except OutputError as error:
        output.discard()
        return failed_output(error, report)
    except MemoryError:
        output.discard()
        report("out of memory")
        return EXIT_USAGE
    except BaseException:
        output.discard()
        raise
