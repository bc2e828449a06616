"""Where the command line writes: standard output or the --output file,
each write in full, and standard error, which is only ever told."""

from __future__ import annotations

import errno
import os
import stat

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

    def __call__(self, *texts: str, wait: float = -1) -> None:
        """Each text as a line of its own; ``wait`` as for ``raw``."""
        # surrogateescape gives undecodable file names back as they were given.
        data = "".join(PREFIX + text + "\n" for text in texts)
        self.raw(data.encode("utf-8", "surrogateescape"), wait)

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
    """Where the output goes, each write in full or OutputError:

    - standard output (``-``), or a descriptor of this process named by
      path (``/dev/stdout``, ``/dev/fd/N``), which is the same thing;
    - an existing file that is no regular file (a device, a FIFO): written
      to directly and in order, as a shell's ``>`` would;
    - otherwise a regular file, new or replaced: written to a file with no
      name in FILE's folder, which takes FILE's name on ``commit`` in one
      step and keeps the owner, group and mode of the file it replaces.
      Until then FILE is as it was, and whatever ends the run, nothing is
      left behind (where the file system cannot make a file with no name,
      a hidden temporary file beside FILE, removed on Ctrl-C, SIGTERM and
      SIGHUP)."""

    def __init__(self, fd: int, name: str, replacement: Optional[Replacement] = None) -> None:
        self.fd = fd
        self.name = name
        self.replacement = replacement

    @classmethod
    def standard(cls, closed: bool) -> Output:
        if closed:
            raise OutputError("cannot write the output: standard output is closed")
        return cls(1, "the output")

    @classmethod
    def to_path(cls, path: str, closed: Set[int]) -> Output:
        own = own_descriptor(path)
        if own is not None:
            if own in closed:
                raise OutputError("cannot write {}: it is closed".format(path))
            return cls(own, path)
        try:
            status: Optional[os.stat_result] = os.stat(path)
        except FileNotFoundError:
            status = None
        except OSError as error:
            raise OutputError("cannot write {}: {}".format(path, describe(error))) from None
        if status is not None and stat.S_ISDIR(status.st_mode):
            raise OutputError("cannot write {}: Is a directory".format(path))
        try:
            if status is not None and not stat.S_ISREG(status.st_mode):
                return cls(os.open(path, os.O_WRONLY | os.O_NOCTTY | os.O_CLOEXEC), path)
            replacement = Replacement(os.path.realpath(path), status)
        except OSError as error:
            raise OutputError("cannot write {}: {}".format(path, describe(error))) from None
        return cls(replacement.fd, path, replacement)

    @property
    def replaces(self) -> bool:
        """Whether FILE is only made on ``commit``, so that a run that stops
        before it leaves FILE as it was."""
        return self.replacement is not None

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
        """The output is complete: a replacement takes FILE's name. From
        here on, Ctrl-C, SIGTERM and SIGHUP are ignored, so that a run whose
        FILE was replaced never ends as interrupted."""
        if self.replacement is None:
            return
        ignore_termination_signals()
        try:
            self.replacement.commit()
        except OSError as error:
            self.discard()
            raise OutputError("cannot write {}: {}".format(self.name, describe(error))) from None
        self.replacement = None

    def discard(self) -> None:
        """FILE stays as it was. The descriptor stays open: a writer thread
        may still hold it, and its number must not go to another file."""
        if self.replacement is not None:
            self.replacement.discard()
            self.replacement = None


# Paths that name a descriptor this process already has open.
OWN_DESCRIPTORS = {"/dev/stdin": 0, "/dev/stdout": 1, "/dev/stderr": 2}
OWN_DESCRIPTOR_FOLDERS = ("/dev/fd/", "/proc/self/fd/")


def own_descriptor(path: str) -> Optional[int]:
    """The descriptor that PATH names as /dev/stdout or /dev/fd/N do, or
    None. Writing there is writing to that descriptor, whatever it is open
    on: a pipe, a terminal, a file opened for appending."""
    if path in OWN_DESCRIPTORS:
        return OWN_DESCRIPTORS[path]
    for folder in OWN_DESCRIPTOR_FOLDERS:
        if path.startswith(folder) and path[len(folder):].isdigit():
            return int(path[len(folder):])
    return None


def ignore_termination_signals() -> None:
    import signal

    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_IGN)


class Replacement:
    """A regular file's new content, written where FILE will be, that takes
    FILE's name in one step on ``commit``."""

    def __init__(self, target: str, status: Optional[os.stat_result]) -> None:
        self.target = target
        self.folder = os.path.dirname(target) or "."
        # The name of the hidden file beside FILE where no file without a
        # name can be made; None while the file has no name.
        self.temporary: Optional[str] = None
        self.fd = self.unnamed_file()
        if self.fd < 0:
            self.temporary = self.hidden_name()
            self.fd = os.open(
                self.temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666
            )
        try:
            if status is not None:
                keep_owner_and_mode(self.fd, status)
        except OSError:
            self.discard()
            raise

    def unnamed_file(self) -> int:
        """A file in FILE's folder with no name, or -1 where the system or
        the file system cannot make one."""
        tmpfile = getattr(os, "O_TMPFILE", 0)
        if not tmpfile or not os.path.isdir("/proc/self/fd"):
            return -1
        try:
            return os.open(self.folder, tmpfile | os.O_WRONLY | os.O_CLOEXEC, 0o666)
        except OSError as error:
            if error.errno in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
                return -1
            raise

    def hidden_name(self) -> str:
        base = os.path.basename(self.target)
        return os.path.join(
            self.folder, ".{}.{}-{}.tmp".format(base, os.getpid(), os.urandom(4).hex())
        )

    def commit(self) -> None:
        if self.temporary is None:
            self.link_into_place()
            if self.temporary is None:
                return
        os.close(self.fd)
        os.rename(self.temporary, self.target)
        self.temporary = None

    def link_into_place(self) -> None:
        """Gives the file with no name FILE's name, straight when there is
        no FILE, else a hidden name beside it for ``commit`` to rename. The
        link is made through /proc, as any process may for its own file
        (a link by descriptor needs privileges); linkat is what follows the
        /proc link, so it is called with the folder's descriptor."""
        unnamed = "/proc/self/fd/{}".format(self.fd)
        folder = os.open(self.folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            try:
                os.link(unnamed, os.path.basename(self.target), dst_dir_fd=folder)
                os.close(self.fd)
                return
            except FileExistsError:
                pass
            temporary = self.hidden_name()
            os.link(unnamed, os.path.basename(temporary), dst_dir_fd=folder)
            self.temporary = temporary
        finally:
            os.close(folder)

    def discard(self) -> None:
        if self.temporary is not None:
            try:
                os.unlink(self.temporary)
            except OSError:
                pass
            self.temporary = None


def keep_owner_and_mode(fd: int, status: os.stat_result) -> None:
    """The replaced file's owner and group where this process may give
    them, and its permission bits; set-user-ID and set-group-ID only where
    the owner or group they belong to was kept."""
    try:
        os.fchown(fd, status.st_uid, status.st_gid)
    except PermissionError:
        try:
            os.fchown(fd, -1, status.st_gid)
        except PermissionError:
            pass
    now = os.fstat(fd)
    mode = stat.S_IMODE(status.st_mode)
    if now.st_uid != status.st_uid:
        mode &= ~stat.S_ISUID
    if now.st_gid != status.st_gid:
        mode &= ~stat.S_ISGID
    os.fchmod(fd, mode)
