"""Coerce or render many file-list values at once, on several cores.

An operation, ``Coercion`` or ``Rendering``, checks its arguments once and
runs values on ``jobs`` threads of the native module without the interpreter
lock:

- ``many`` takes values (``bytes``, ``bytearray``, ``memoryview`` or ``str``)
  and gives one result per value, in input order: the output text, or a
  ``ValueFailure``;
- ``lines`` takes one buffer of JSON Lines, splits it into lines natively and
  gives all the output lines as one bytes object in a ``LinesResult``, with a
  ``LineFailure`` for each failed line: no Python object per line;
- ``LineStream`` feeds input as it is read to ``lines`` a chunk at a time, so
  that memory stays bounded by a chunk, however long the input; the command
  line and the Dask recipe both read their lines through it.

``coerce_many``, ``render_many``, ``coerce_lines`` and ``render_lines`` are
the same calls in one step. Ctrl-C stops the workers and raises
``KeyboardInterrupt``.
"""

# Nothing here imports typing or dataclasses at run time: the command line
# imports this module on every run, and each of them would cost more than the
# interpreter's own start.
from __future__ import annotations

import errno
import os
import sys

from . import _batch

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import (
        Any,
        Callable,
        Generator,
        Iterable,
        Iterator,
        List,
        Optional,
        Tuple,
        Type,
        Union,
        overload,
    )

    # What a value, a buffer or a language may be.
    Value = Union[bytes, bytearray, memoryview, str]
    NativeLines = Tuple[bytes, int, int, List[Tuple[int, Optional[int], str, int]]]

else:

    def overload(function: object) -> object:
        """typing.overload, without importing typing at run time: the
        implementation defined after the overloads replaces them."""
        return function


__all__ = [
    "CHUNKS_AT_ONCE",
    "CHUNK_BYTES",
    "CHUNK_LINES",
    "CHUNK_VALUES",
    "Coercion",
    "LineFailure",
    "LineStream",
    "LinesResult",
    "Operation",
    "Rendering",
    "ValueFailure",
    "as_bytes",
    "coerce_lines",
    "coerce_many",
    "default_jobs",
    "render_lines",
    "render_many",
    "with_jobs",
    "write_all",
]

# Values handed to the workers at once by ``many``, per two threads (a chunk
# also ends at 2 MiB of input per two threads): the unit of memory (a call
# holds the inputs and texts of two) and of the overlap between the workers
# and the calling thread. The native module's own number.
CHUNK_VALUES: int = _batch.CHUNK_VALUES
# A LineStream works on at most this many lines at once, once this many bytes
# of input are in (the line that crosses it included), or whatever complete
# lines it holds when asked to flush.
CHUNK_LINES = 4096
CHUNK_BYTES = 1 << 20
# A LineStream with more than one job works on up to this many chunks at
# once, its jobs shared among them: enough that one chunk's part under the
# interpreter lock overlaps the others' work, few enough that memory holds a
# few chunks (each thread's outputs also stay in its own malloc arena).
CHUNKS_AT_ONCE = 4


class _Record:
    """A small immutable record whose fields are its ``__slots__``: compared,
    hashed, shown and pickled by them, as a frozen dataclass is."""

    __slots__: Tuple[str, ...] = ()

    def _fill(self, *values: object) -> None:
        for name, value in zip(self.__slots__, values):
            object.__setattr__(self, name, value)

    def _values(self) -> Tuple[object, ...]:
        return tuple(getattr(self, name) for name in self.__slots__)

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError("cannot assign to field {!r}".format(name))

    def __delattr__(self, name: str) -> None:
        raise AttributeError("cannot delete field {!r}".format(name))

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, _Record) or type(other) is not type(self):
            return NotImplemented
        return self._values() == other._values()

    def __hash__(self) -> int:
        return hash(self._values())

    def __repr__(self) -> str:
        fields = ", ".join(
            "{}={!r}".format(name, value) for name, value in zip(self.__slots__, self._values())
        )
        return "{}({})".format(type(self).__name__, fields)

    def __reduce__(self) -> Tuple[object, Tuple[object, ...]]:
        return type(self), self._values()


class ValueFailure(_Record):
    """A value that failed: its 0-based ``index`` among the values, the
    0-based position of the first bad ``element`` when the value is an array
    and that element is what failed (``None`` for anything else, a lone
    object included), and the entry's ``error`` text, unchanged."""

    __slots__ = ("index", "element", "error")
    index: int
    element: Optional[int]
    error: str

    def __init__(self, index: int, element: Optional[int], error: str) -> None:
        self._fill(index, element, error)


class LineFailure(_Record):
    """A line of JSON Lines that failed: its ``line`` number (from 1), the
    ``element`` and ``error`` as in ``ValueFailure``, and the ``path`` of the
    file it is in (``None`` when no file was named)."""

    __slots__ = ("line", "element", "error", "path")
    line: int
    element: Optional[int]
    error: str
    path: Optional[str]

    def __init__(self, line: int, element: Optional[int], error: str, path: Optional[str]) -> None:
        self._fill(line, element, error, path)

    def report(self) -> str:
        """The command line's report of the line: "line N: TEXT", or "line
        N, element K: TEXT", after "PATH: " when there is a path."""
        where = "line {}".format(self.line)
        if self.element is not None:
            where += ", element {}".format(self.element)
        if self.path is not None:
            where = "{}: {}".format(self.path, where)
        return "{}: {}".format(where, self.error)


class LinesResult(_Record):
    """What the lines of one call gave. ``output`` holds one line per line
    read, each ending in a line feed (empty for a blank or failed line),
    ``lines`` is the number of lines read, ``end`` the offset in the buffer
    where reading stopped, ``failures`` the failed lines in order, and
    ``failure_ends`` the offset in ``output`` just past each failed line's
    (empty) output line."""

    __slots__ = ("output", "lines", "end", "failures", "failure_ends")
    output: bytes
    lines: int
    end: int
    failures: Tuple[LineFailure, ...]
    failure_ends: Tuple[int, ...]

    def __init__(
        self,
        output: bytes,
        lines: int,
        end: int,
        failures: Tuple[LineFailure, ...],
        failure_ends: Tuple[int, ...],
    ) -> None:
        self._fill(output, lines, end, failures, failure_ends)

    def pieces(self) -> Iterator[Tuple[memoryview, Optional[LineFailure]]]:
        """The output cut after each failed line: each piece with the failure
        whose empty output line ends it, then the rest with ``None``, so that
        a report can follow its line."""
        output = memoryview(self.output)
        start = 0
        for failure, end in zip(self.failures, self.failure_ends):
            yield output[start:end], failure
            start = end
        yield output[start:], None

    def line_outputs(self) -> List[bytes]:
        """The output line of each line read, without its line feed (one per
        line read, except for raw display texts that hold a line break)."""
        return self.output.split(b"\n")[:-1]


def default_jobs() -> int:
    """The cores this process may run on: the default number of threads,
    and the most that any call uses."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


# How the entries' failure text begins when a value failed for want of
# memory, not for anything it holds.
OUT_OF_MEMORY_LEAD = "Out of memory: "


def is_out_of_memory(error: str) -> bool:
    """Whether a failure's ``error`` text is the out-of-memory one."""
    return error.startswith(OUT_OF_MEMORY_LEAD)


def as_bytes(value: object, what: str) -> bytes:
    """The one rule for what a value, buffer or language may be: ``bytes``
    as it is, ``bytearray`` and ``memoryview`` copied (the workers read it
    without the interpreter lock, while the caller's object could change),
    ``str`` encoded as UTF-8."""
    if isinstance(value, bytes):
        return value
    if isinstance(value, (bytearray, memoryview)):
        return bytes(value)
    if isinstance(value, str):
        return value.encode("utf-8")
    raise TypeError(
        "{} must be bytes, bytearray, memoryview or str, not {}".format(what, type(value).__name__)
    )


def _whole_number(value: object, what: str, least: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("{} must be an int, not {}".format(what, type(value).__name__))
    if value < least:
        raise ValueError("{} must be at least {}".format(what, least))
    return value


def _boolean(value: object, what: str) -> bool:
    if not isinstance(value, bool):
        raise TypeError("{} must be a bool, not {}".format(what, type(value).__name__))
    return value


def _job_count(jobs: object) -> int:
    """``jobs`` checked, ``None`` meaning every core; more threads than the
    cores this process may use only wait for each other, so the count is
    capped there."""
    if jobs is None:
        return default_jobs()
    return min(_whole_number(jobs, "jobs", 1), default_jobs())


def _output_as_bytes(output: object) -> bool:
    """Whether ``many`` gives each output as ``bytes`` (``output=bytes``)
    or as ``str`` (``output=str``, the default)."""
    if output is str:
        return False
    if output is bytes:
        return True
    raise TypeError("output must be str or bytes, not {!r}".format(output))


class Operation:
    """Coerce or render, with its arguments checked once: made as
    ``Coercion`` or ``Rendering``."""

    __slots__ = ("jobs",)
    jobs: int

    def __init__(self, jobs: Optional[int]) -> None:
        self.jobs = _job_count(jobs)

    @overload
    def many(
        self, values: Iterable[Value], *, output: Type[str] = ...
    ) -> List[Union[str, ValueFailure]]: ...

    @overload
    def many(
        self, values: Iterable[Value], *, output: Type[bytes]
    ) -> List[Union[bytes, ValueFailure]]: ...

    def many(
        self, values: Iterable[Value], *, output: Union[Type[str], Type[bytes]] = str
    ) -> Union[List[Union[str, ValueFailure]], List[Union[bytes, ValueFailure]]]:
        """The output of each value, in order: a ``str`` (with
        ``output=bytes``, the UTF-8 ``bytes`` of the same text), or a
        ``ValueFailure``. ``values`` is any iterable; it is taken a chunk at
        a time (see CHUNK_VALUES), so a generator is not read in all at once.
        The native module takes the values in, runs them and makes the
        results: while the workers run one chunk, the calling thread takes
        in the next and makes the results of the one before."""
        return self._run_values(values, _output_as_bytes(output))

    def lines(
        self,
        buffer: Value,
        *,
        start: int = 0,
        max_lines: Optional[int] = None,
        final: bool = True,
        first_line: int = 1,
        path: Optional[str] = None,
    ) -> LinesResult:
        """The output of each line of JSON Lines in ``buffer``, from offset
        ``start``, ``max_lines`` of them at most (``None``: all). Lines end at
        line feeds; a line of nothing but whitespace gives an empty output
        line and is no failure. With ``final`` false the bytes after the last
        line feed are left unread, for a caller that carries them on to the
        next buffer of a stream. Failures are numbered from ``first_line`` and
        carry ``path``.

        What one call holds besides ``buffer``: the output, one line per line
        read, and a ``LineFailure`` per failed line (its numbers and its text);
        a stream keeps both small by ``max_lines`` (see ``LineStream``)."""
        data = as_bytes(buffer, "buffer")
        if _whole_number(start, "start", 0) > len(data):
            raise ValueError("start must be at most the buffer's length")
        limit = sys.maxsize if max_lines is None else _whole_number(max_lines, "max_lines", 1)
        _whole_number(first_line, "first_line", 1)
        if path is not None and not isinstance(path, str):
            raise TypeError("path must be a str or None, not {}".format(type(path).__name__))
        output, lines, end, native = self._run_lines(
            data, start, min(limit, sys.maxsize), _boolean(final, "final")
        )
        failures: List[LineFailure] = []
        failure_ends: List[int] = []
        previous = ""
        # Each native failure is let go as soon as it is read, and a text
        # equal to the one before is shared, so that lines that fail alike
        # cost a failure's numbers each.
        native.reverse()
        while native:
            line, element, error, failure_end = native.pop()
            if error == previous:
                error = previous
            previous = error
            failures.append(LineFailure(first_line + line, element, error, path))
            failure_ends.append(failure_end)
        return LinesResult(output, lines, end, tuple(failures), tuple(failure_ends))

    def _run_values(self, values: Iterable[Value], output_bytes: bool) -> List[Any]:
        raise NotImplementedError

    def _run_lines(self, buffer: bytes, start: int, max_lines: int, final: bool) -> NativeLines:
        raise NotImplementedError

    def __repr__(self) -> str:
        return "{}(jobs={})".format(type(self).__name__, self.jobs)


class Coercion(Operation):
    """Coerce: the stored form of each value, on ``jobs`` threads (``None``:
    every core this process may use; capped there)."""

    __slots__ = ()

    def __init__(self, jobs: Optional[int] = None) -> None:
        super().__init__(jobs)

    def __reduce__(self) -> Tuple[object, Tuple[object, ...]]:
        return Coercion, (self.jobs,)

    def _run_values(self, values: Iterable[Value], output_bytes: bool) -> List[Any]:
        return _batch.coerce(values, self.jobs, as_bytes, ValueFailure, output_bytes)

    def _run_lines(self, buffer: bytes, start: int, max_lines: int, final: bool) -> NativeLines:
        return _batch.coerce_lines(buffer, self.jobs, start, max_lines, final)


class Rendering(Operation):
    """Render: the display text of each stored value in ``language``
    (``None``: no language, which prefers ``en``), on ``jobs`` threads.

    Each output line of ``lines`` is the display text as a JSON string, so a
    text with a line break stays on its line; with ``raw`` it is the text as
    it is (a text with a line break then takes more than one line)."""

    __slots__ = ("language", "raw")
    language: Optional[bytes]
    raw: bool

    def __init__(
        self, language: Optional[Value] = None, *, raw: bool = False, jobs: Optional[int] = None
    ) -> None:
        super().__init__(jobs)
        self.language = None if language is None else as_bytes(language, "language")
        self.raw = _boolean(raw, "raw")

    def __reduce__(self) -> Tuple[object, Tuple[object, ...]]:
        return _rendering, (self.language, self.raw, self.jobs)

    def _run_values(self, values: Iterable[Value], output_bytes: bool) -> List[Any]:
        return _batch.render(
            values, self.language, self.jobs, as_bytes, ValueFailure, output_bytes
        )

    def _run_lines(self, buffer: bytes, start: int, max_lines: int, final: bool) -> NativeLines:
        return _batch.render_lines(
            buffer, self.language, self.raw, self.jobs, start, max_lines, final
        )

    def __repr__(self) -> str:
        return "Rendering(language={!r}, raw={!r}, jobs={})".format(
            self.language, self.raw, self.jobs
        )


def _rendering(language: Optional[bytes], raw: bool, jobs: int) -> Rendering:
    return Rendering(language, raw=raw, jobs=jobs)


class LineStream:
    """JSON Lines as they are read, worked on a chunk at a time by
    ``operation``: ``feed`` takes input as it arrives, ``flush`` works on
    every complete line held (when the input pauses), ``finish`` also on an
    unfinished last line (at the end of the input). Each gives the results of
    the chunks it completes, in order, as it goes.

    With one job, each chunk is worked on when it is cut, on the caller's
    thread. With more, up to CHUNKS_AT_ONCE chunks are worked on at once,
    each on a thread of the stream with its share of the jobs: the part of a
    chunk that holds the interpreter lock (cutting it into pieces for the
    workers, making its failures and its result) then overlaps the other
    chunks' work instead of leaving the workers idle. ``feed`` gives the results done so far and waits only
    while every thread is busy; ``flush`` and ``finish`` wait for all.

    What it holds: the input not worked on yet (less than CHUNK_BYTES, plus
    the line that crosses it), the chunks being worked on (up to
    CHUNKS_AT_ONCE) and their results until the caller takes them. A line longer than
    ``max_line_bytes`` (``None``: no limit) fails as soon as it is that
    long, and its bytes are dropped as they arrive until it ends, so it is
    never held. Failures are numbered from 1 and carry ``path``."""

    def __init__(
        self, operation: Operation, path: Optional[str] = None, *, max_line_bytes: Optional[int] = None
    ) -> None:
        if not isinstance(operation, Operation):
            raise TypeError(
                "operation must be a Coercion or a Rendering, not {}".format(type(operation).__name__)
            )
        if path is not None and not isinstance(path, str):
            raise TypeError("path must be a str or None, not {}".format(type(path).__name__))
        self.operation = operation
        self.path = path
        self.limit = (
            None if max_line_bytes is None else _whole_number(max_line_bytes, "max_line_bytes", 1)
        )
        # Lines given out, and bytes of input taken into chunks, so far.
        self.lines = 0
        self.consumed = 0
        # Input not worked on yet, as the reads gave it: joined once, when a
        # chunk is cut (a single read of a chunk or more is not copied).
        self.held: List[bytes] = []
        self.held_bytes = 0
        # Whether the held input has a line feed yet, and the bytes of the
        # unfinished line at its end.
        self.complete = False
        self.open_bytes = 0
        # Whether the unfinished line is too long: its bytes are dropped.
        self.dropping = False
        self.chunks: Optional[_ChunkThreads] = None
        if operation.jobs > 1:
            import weakref

            self.chunks = _ChunkThreads(operation, path)
            # A stream dropped before its end lets its threads go.
            weakref.finalize(self, self.chunks.stop)

    def feed(self, data: Value) -> Iterator[LinesResult]:
        """Input as read; works on its complete lines once a chunk's worth of
        bytes is held, or once the unfinished line is too long."""
        data = as_bytes(data, "data")
        if self.dropping:
            end = data.find(b"\n")
            if end < 0:
                self.consumed += len(data)
                return
            self.consumed += end + 1
            yield from self._fail_long()
            data = data[end + 1 :]
        if not data:
            return
        self.held.append(data)
        self.held_bytes += len(data)
        last = data.rfind(b"\n")
        if last < 0:
            self.open_bytes += len(data)
        else:
            self.complete = True
            self.open_bytes = len(data) - last - 1
        if self.held_bytes >= CHUNK_BYTES or self._open_too_long():
            yield from self._work(final=False)
        if self.chunks is not None:
            yield from self._done(wait=False)

    def flush(self) -> Iterator[LinesResult]:
        """Works on the complete lines held, whatever their size."""
        yield from self._work(final=False)
        yield from self._done(wait=True)

    def finish(self) -> Iterator[LinesResult]:
        """Works on all that is held: the input has ended."""
        if self.dropping:
            yield from self._fail_long()
        yield from self._work(final=True)
        yield from self._done(wait=True)
        if self.chunks is not None:
            self.chunks.stop()

    def _open_too_long(self) -> bool:
        return self.limit is not None and self.open_bytes > self.limit

    def _work(self, final: bool) -> Iterator[LinesResult]:
        if not self.held or (not final and not self.complete and not self._open_too_long()):
            return
        held, self.held = self.held, []
        self.complete = False
        buffer, start = held[-1], 0
        if len(held) > 1:
            cut = buffer.find(b"\n") + 1 if len(buffer) >= CHUNK_BYTES // 2 else 0
            if cut:
                # A large read is not copied: the input held before it, with
                # the line that ends in it, is cut on its own.
                held[-1] = buffer[:cut]
                yield from self._cut(b"".join(held), 0, False)
                start = cut
            else:
                buffer = b"".join(held)
        del held
        start = yield from self._cut(buffer, start, final)
        rest = buffer[start:] if start else buffer
        del buffer
        self.held = [rest] if rest else []
        self.held_bytes = self.open_bytes = len(rest)

    def _cut(self, buffer: bytes, start: int, final: bool) -> Generator[LinesResult, None, int]:
        """Works on the lines of ``buffer`` from ``start``, each line longer
        than the limit failing on its own; returns where it stopped."""
        while start < len(buffer):
            long_line = self._long_line(buffer, start)
            if long_line is None:
                start = yield from self._run(buffer, start, final)
                break
            first, end = long_line
            if first > start:
                # The lines before it, cut out so that the native call stops there.
                yield from self._run(buffer[start:first], 0, True)
            if end < 0 and not final:
                self.dropping = True
                self.consumed += len(buffer) - first
                start = len(buffer)
                break
            self.consumed += (len(buffer) if end < 0 else end + 1) - first
            yield from self._fail_long()
            start = len(buffer) if end < 0 else end + 1
        return start

    def _run(self, buffer: bytes, start: int, final: bool) -> Generator[LinesResult, None, int]:
        """The results of the lines of ``buffer`` from ``start``; returns
        where reading stopped. With one job they are worked on here; with
        more, the lines go to the chunk threads as one chunk, and whatever
        is done by then is given."""
        chunks = self.chunks
        if chunks is None:
            if not final and buffer.find(b"\n", start) < 0:
                return start
            for result in _chunk_results(self.operation, buffer, start, final, self.lines + 1, self.path):
                self.lines += result.lines
                self.consumed += result.end - start
                start = result.end
                yield result
            return start
        stop = len(buffer) if final else buffer.rfind(b"\n", start) + 1
        if stop <= start:
            return start
        # Every job busy: the oldest chunk is waited for.
        while chunks.busy():
            yield from self._done(wait=True, one=True)
        chunks.put(_Chunk(buffer, start, final, stop - start))
        self.consumed += stop - start
        return stop

    def _done(self, wait: bool, one: bool = False) -> Iterator[LinesResult]:
        """The results of the chunks done, in order: of every chunk given
        out (``wait``), of the oldest (``one``), or of those done already."""
        chunks = self.chunks
        if chunks is None:
            return
        while chunks.pending:
            chunk = chunks.pending[0]
            if not wait and not chunk.done.is_set():
                return
            chunks.take()
            # The chunk's failures are numbered from its first line on.
            shift = self.lines
            for result in chunk.finished():
                yield from self._give(result, shift)
            if one:
                return

    def _give(self, result: LinesResult, shift: int = 0) -> Iterator[LinesResult]:
        """A result given out in order, its failures' numbers moved on by
        ``shift``, and counted."""
        if shift and result.failures:
            result = LinesResult(
                result.output,
                result.lines,
                result.end,
                tuple(
                    LineFailure(failure.line + shift, failure.element, failure.error, failure.path)
                    for failure in result.failures
                ),
                result.failure_ends,
            )
        self.lines += result.lines
        yield result

    def _long_line(self, buffer: bytes, start: int) -> Optional[Tuple[int, int]]:
        """The first line of ``buffer`` from ``start`` that is longer than
        the limit: where it starts and its line feed (-1: it is unfinished).
        Each step looks at most the limit's length ahead for the last line
        feed there, so lines within the limit cost nothing each."""
        limit = self.limit
        if limit is None:
            return None
        while len(buffer) - start > limit:
            last = buffer.rfind(b"\n", start, start + limit + 1)
            if last < 0:
                return start, buffer.find(b"\n", start + limit + 1)
            start = last + 1
        return None

    def _fail_long(self) -> Iterator[LinesResult]:
        """The result of a line that failed for its length, after those of
        the chunks before it."""
        self.dropping = False
        error = "the line is longer than the limit of {} bytes".format(self.limit)
        # Numbered as the next line; with chunk threads, from 1 in a chunk of its own.
        line = 1 if self.chunks is not None else self.lines + 1
        result = LinesResult(b"\n", 1, 0, (LineFailure(line, None, error, self.path),), (1,))
        if self.chunks is None:
            yield from self._give(result)
            return
        self.chunks.put(_Chunk.done_with(result))
        yield from self._done(wait=False)


def _chunk_results(
    operation: Operation, buffer: bytes, start: int, final: bool, first_line: int, path: Optional[str]
) -> Iterator[LinesResult]:
    """The results of the lines of ``buffer`` from ``start``, CHUNK_LINES
    at a time, until its last complete line (``final``: its end)."""
    while start < len(buffer):
        result = operation.lines(
            buffer, start=start, max_lines=CHUNK_LINES, final=final, first_line=first_line, path=path
        )
        first_line += result.lines
        start = result.end
        yield result
        if result.lines < CHUNK_LINES:
            break


def with_jobs(operation: Operation, jobs: int) -> Operation:
    """A copy of ``operation`` that runs on ``jobs`` threads, taken as it
    is (not capped at the cores)."""
    import copy

    copied = copy.copy(operation)
    copied.jobs = jobs
    return copied


class _Chunk:
    """Lines of a stream worked on by one of its chunk threads."""

    __slots__ = ("buffer", "start", "final", "size", "results", "error", "done")

    def __init__(self, buffer: bytes, start: int, final: bool, size: int) -> None:
        import threading

        self.buffer: Optional[bytes] = buffer
        self.start = start
        self.final = final
        self.size = size  # the bytes of input it takes
        self.results: List[LinesResult] = []
        self.error: Optional[BaseException] = None
        self.done = threading.Event()

    @classmethod
    def done_with(cls, result: LinesResult) -> _Chunk:
        chunk = cls(b"", 0, True, 0)
        chunk.results = [result]
        chunk.done.set()
        return chunk

    def run(self, operation: Operation, path: Optional[str]) -> None:
        try:
            assert self.buffer is not None
            self.results = list(_chunk_results(operation, self.buffer, self.start, self.final, 1, path))
        except BaseException as error:
            self.error = error
        finally:
            self.buffer = None
            self.done.set()

    def finished(self) -> List[LinesResult]:
        """The results, numbered from 1, once done; or what the work raised."""
        self.done.wait()
        if self.error is not None:
            raise self.error
        return self.results


class _ChunkThreads:
    """The threads of a stream with more than one job, up to CHUNKS_AT_ONCE,
    the jobs shared among them (so that no more workers run at once than
    the jobs), and the chunks given to them, oldest first. They are busy
    once the chunks not yet taken hold a chunk's worth of bytes per thread:
    counted in bytes, so that the short chunk of the line that crosses into
    a large read takes no thread's place."""

    def __init__(self, operation: Operation, path: Optional[str]) -> None:
        import collections
        import queue

        self.size = min(operation.jobs, CHUNKS_AT_ONCE)
        jobs, extra = divmod(operation.jobs, self.size)
        self.operations = [with_jobs(operation, jobs + (i < extra)) for i in range(self.size)]
        self.path = path
        self.queue: queue.SimpleQueue[Optional[_Chunk]] = queue.SimpleQueue()
        self.pending: collections.deque[_Chunk] = collections.deque()
        self.pending_bytes = 0
        self.threads = 0

    def busy(self) -> bool:
        return self.pending_bytes >= self.size * CHUNK_BYTES

    def put(self, chunk: _Chunk) -> None:
        self.pending.append(chunk)
        self.pending_bytes += chunk.size
        if chunk.done.is_set():
            return
        if self.threads < min(len(self.pending), self.size):
            import threading

            # Daemon threads: a stream left unfinished never holds up the
            # interpreter's exit.
            operation = self.operations[self.threads]
            threading.Thread(
                target=self.serve, args=(operation,), name="line stream", daemon=True
            ).start()
            self.threads += 1
        self.queue.put(chunk)

    def take(self) -> None:
        self.pending_bytes -= self.pending.popleft().size

    def serve(self, operation: Operation) -> None:
        while True:
            chunk = self.queue.get()
            if chunk is None:
                return
            chunk.run(operation, self.path)

    def stop(self) -> None:
        for _ in range(self.threads):
            self.queue.put(None)
        self.threads = 0


def write_all(write: Callable[[memoryview], Optional[int]], data: Union[bytes, memoryview]) -> None:
    """Writes all of ``data`` through ``write`` (``os.write`` bound to a
    descriptor, or a file object's ``write``): a short write is continued
    with the rest; ``None`` counts as all written (a file object that raises
    on failure); a write that takes nothing is an error."""
    view = memoryview(data)
    while view:
        written = write(view)
        if written is None:
            return
        if written <= 0:
            raise OSError(errno.EIO, "the output took no bytes")
        view = view[written:]


@overload
def coerce_many(
    values: Iterable[Value], *, jobs: Optional[int] = None, output: Type[str] = ...
) -> List[Union[str, ValueFailure]]: ...


@overload
def coerce_many(
    values: Iterable[Value], *, jobs: Optional[int] = None, output: Type[bytes]
) -> List[Union[bytes, ValueFailure]]: ...


def coerce_many(
    values: Iterable[Value],
    *,
    jobs: Optional[int] = None,
    output: Union[Type[str], Type[bytes]] = str,
) -> Union[List[Union[str, ValueFailure]], List[Union[bytes, ValueFailure]]]:
    """The stored form of each value (JSON text), in order, as ``str`` or
    (``output=bytes``) as ``bytes``; see ``Operation.many``."""
    return Coercion(jobs).many(values, output=output)


@overload
def render_many(
    values: Iterable[Value],
    *,
    language: Optional[Value] = None,
    jobs: Optional[int] = None,
    output: Type[str] = ...,
) -> List[Union[str, ValueFailure]]: ...


@overload
def render_many(
    values: Iterable[Value],
    *,
    language: Optional[Value] = None,
    jobs: Optional[int] = None,
    output: Type[bytes],
) -> List[Union[bytes, ValueFailure]]: ...


def render_many(
    values: Iterable[Value],
    *,
    language: Optional[Value] = None,
    jobs: Optional[int] = None,
    output: Union[Type[str], Type[bytes]] = str,
) -> Union[List[Union[str, ValueFailure]], List[Union[bytes, ValueFailure]]]:
    """The display text of each stored value in ``language``, in order, as
    ``str`` or (``output=bytes``) as ``bytes``."""
    return Rendering(language, jobs=jobs).many(values, output=output)


def coerce_lines(
    buffer: Value,
    *,
    jobs: Optional[int] = None,
    start: int = 0,
    max_lines: Optional[int] = None,
    final: bool = True,
    first_line: int = 1,
    path: Optional[str] = None,
) -> LinesResult:
    """The stored form of the value on each line of ``buffer``; see
    ``Operation.lines``."""
    return Coercion(jobs).lines(
        buffer, start=start, max_lines=max_lines, final=final, first_line=first_line, path=path
    )


def render_lines(
    buffer: Value,
    *,
    language: Optional[Value] = None,
    raw: bool = False,
    jobs: Optional[int] = None,
    start: int = 0,
    max_lines: Optional[int] = None,
    final: bool = True,
    first_line: int = 1,
    path: Optional[str] = None,
) -> LinesResult:
    """The display text of the stored value on each line of ``buffer`` in
    ``language``, as a JSON string (``raw``: as it is); see ``Operation.lines``."""
    return Rendering(language, raw=raw, jobs=jobs).lines(
        buffer, start=start, max_lines=max_lines, final=final, first_line=first_line, path=path
    )
