"""The command line's --lines run: JSON Lines read, worked on and written
on threads of their own, with the reports of failed lines, their summary
and a progress line."""

from __future__ import annotations

import os

from .batch import LineStream, is_out_of_memory
from .cli_input import Source
from .cli_output import PREFIX

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Callable, Iterable, Iterator, List, Optional, Tuple

    from .batch import LineFailure, LinesResult, Operation
    from .cli_input import Hint
    from .cli_output import Output, Reporter

# Input and output between the threads of a --lines run: reads waiting to be
# worked on (of up to a chunk each), and chunks' results waiting to be written.
QUEUED_READS = 2
QUEUED_CHUNKS = 2
# How long the input may pause before the lines held are worked on and
# written: long enough that a read on its way does not drain the chunks
# being worked on, short enough not to show.
PAUSE_SECONDS = 0.02
# The longest summary line, prefix included.
SUMMARY_WIDTH = 200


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
        # Set while no chunk is being written, so that ``lines`` is whole.
        self.idle = threading.Event()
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

    def lines_written(self, wait: float) -> int:
        """The lines written, once the chunk being written is done (or
        ``wait`` seconds have passed: the output may be stuck)."""
        self.idle.wait(wait)
        return self.lines

    def run(self) -> None:
        while True:
            self.idle.set()
            chunk = self.chunks.get()
            self.idle.clear()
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
        # Out of memory ends the run as it does wherever else it happens.
        if any(is_out_of_memory(failure.error) for failure in result.failures):
            raise MemoryError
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
    """A --lines run: a reader reads the sources ahead into a short queue,
    this thread cuts them into chunks for the line stream (which works on
    one chunk at a time here, or with more jobs on one chunk per job on its
    own threads; the batch's workers do the work, without the interpreter
    lock), and the writer writes the chunks done, in order. So memory holds
    a few reads, a chunk per job being worked on, a few chunks being written
    and the longest line."""

    # What the reader puts in the queue besides reads, Sources (a source
    # begins) and an exception (reading failed).
    END_OF_SOURCE = "end of source"
    END_OF_INPUT = "end of input"

    def __init__(
        self, operation: Operation, sources: List[Source], writer: Writer, limit: int
    ) -> None:
        import queue
        import threading

        self.operation = operation
        self.limit = limit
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
                    item = self.reads.get(timeout=PAUSE_SECONDS)
                except self.Empty:
                    # The input pauses: nothing done is held back meanwhile.
                    if stream is not None and source is not None:
                        self.send(source, stream.flush())
                    item = self.reads.get()
                if isinstance(item, bytes) and stream is not None and source is not None:
                    self.send(source, stream.feed(item))
                elif isinstance(item, Source):
                    source = item
                    stream = LineStream(
                        self.operation, source.name if named else None, max_line_bytes=self.limit
                    )
                elif item is self.END_OF_SOURCE and stream is not None and source is not None:
                    self.send(source, stream.finish())
                    stream = None
                elif item is self.END_OF_INPUT:
                    break
                elif isinstance(item, BaseException):
                    # Every complete line read before the failed read is
                    # written first.
                    if stream is not None and source is not None:
                        self.send(source, stream.flush())
                    self.writer.finish()
                    if self.writer.error is not None:
                        raise self.writer.error
                    raise item
            self.writer.finish()
            if self.writer.error is not None:
                raise self.writer.error
        finally:
            self.stopped.set()
            self.writer.stop()
        return self.writer.summary.count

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
    operation: Operation,
    sources: List[Source],
    output: Output,
    report: Reporter,
    quiet: bool,
    verbose: bool,
    limit: int,
) -> int:
    """The run; the number of lines that failed. Lines longer than
    ``limit`` bytes fail without being held. Ctrl-C is reported with the
    lines written (unless the output replaces a file, which is then left as
    it was), and raised again."""
    regular = [source_size(source) for source in sources]
    total = None if None in regular else sum(size or 0 for size in regular)
    progress = Progress(report.raw, os.isatty(2) and not output.is_terminal() and not quiet, total)
    writer = Writer(
        output,
        report,
        progress,
        lambda: sum(source.bytes_read for source in sources),
        same_file(output.fd, 2),
        quiet,
    )
    run = LinesRun(operation, sources, writer, limit)
    try:
        failed = run.run()
    except KeyboardInterrupt:
        progress.clear()
        if not quiet and not output.replaces:
            # Not waiting long on the writer, which may be stuck on a full pipe.
            done = "interrupted after {} lines".format(writer.lines_written(1.0))
            report(done, wait=1.0)
        raise
    output.commit()
    progress.clear()
    if (failed and not quiet) or verbose:
        report(writer.summary.line(run.lines, SUMMARY_WIDTH - len(PREFIX)))
    return failed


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
