"""Where the command line writes: standard output or the --output file,
each write in full, and standard error, which is only ever told."""

from __future__ import annotations

import os

from .batch import write_all

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Optional, Set, Union

PROGRAM = "vespatil-filelist"
# Every line on standard error starts with this, so that in a pipeline it is
# clear which program spoke.
PREFIX = PROGRAM + ": "


class OutputError(Exception):
    """The output could not be written; no text when the reader went away."""

    def __init__(self, text: Optional[str]) -> None:
        super().__init__(text)
        self.text = text


def describe(error: OSError) -> str:
    return error.strerror or str(error)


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
