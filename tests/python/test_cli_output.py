"""Where the command line writes: standard output and --output, a regular
file replaced in one step that keeps what it was, special files written to as
they are, the process's own descriptors, nothing left behind however the run
ends, and every write checked (a size limit, a full file system or device, a
closed output, a pipe without a reader as status 141, an unwritable standard
error)."""

import os
import shutil
import signal
import stat
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from vespatil_filelist import cli_output

from children import DEADLINE, read_line
from cli_run import ENVIRONMENT, EXAMPLE, EXAMPLE_STORED, PREFIX, assert_prefixed, installed_script, run, start
from cli_run import stored
from cli_run import command  # the fixture: pytest finds it by its name here

AS_ROOT = pytest.mark.skipif(os.geteuid() != 0, reason="needs root (owners, devices)")
NOBODY = 65534


def test_a_fifo_is_written_to_in_order_and_stays_a_fifo(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()), daemon=True)
    reader.start()
    done = run(["coerce", "--lines", "-o", str(fifo)], b'["a"]\n["b"]\n')
    reader.join(5)
    if reader.is_alive():  # the FIFO was never written: let the reader go
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
    assert (done.returncode, done.stderr) == (0, b"")
    assert received == [stored("a", "b")]
    assert stat.S_ISFIFO(fifo.lstat().st_mode) and os.listdir(tmp_path) == ["fifo"]


@AS_ROOT
def test_a_character_device_stays_a_device(tmp_path):
    null = tmp_path / "null"
    os.mknod(null, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    done = run(["coerce", "-o", str(null)], EXAMPLE)
    assert (done.returncode, done.stderr) == (0, b"")
    assert stat.S_ISCHR(null.lstat().st_mode) and os.listdir(tmp_path) == ["null"]


@pytest.mark.parametrize("path", ["/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"])
def test_the_process_own_standard_output_by_path(path, tmp_path):
    # A pipe, which has no path of its own to replace.
    done = run(["coerce", "-o", path], EXAMPLE)
    assert (done.returncode, done.stdout, done.stderr) == (0, EXAMPLE_STORED + b"\n", b"")
    # A file opened for appending is appended to, as by the shell's >>.
    log = tmp_path / "log"
    log.write_bytes(b"kept\n")
    with open(log, "ab") as out:
        done = run(["coerce", "-o", path], EXAMPLE, capture_output=False, stdout=out,
                   stderr=subprocess.PIPE)
        assert (done.returncode, done.stderr) == (0, b"")
    assert log.read_bytes() == b"kept\n" + EXAMPLE_STORED + b"\n"


def test_a_replaced_file_is_a_new_file_and_other_links_keep_the_old(tmp_path):
    target, other = tmp_path / "out.json", tmp_path / "other.json"
    target.write_bytes(b"before")
    os.link(target, other)
    assert run(["coerce", "-o", str(target)], b"[]").returncode == 0
    assert (target.read_bytes(), other.read_bytes()) == (b"[]\n", b"before")
    assert target.stat().st_nlink == 1 and sorted(os.listdir(tmp_path)) == ["other.json", "out.json"]


@AS_ROOT
@pytest.mark.parametrize("mode", [0o640, 0o4755, 0o2750, 0o600])
def test_a_replaced_file_keeps_its_owner_group_and_mode(mode, tmp_path):
    target = tmp_path / "out.json"
    target.write_bytes(b"before")
    os.chown(target, NOBODY, NOBODY)
    target.chmod(mode)
    assert run(["coerce", "-o", str(target)], b"[]").returncode == 0
    status = target.stat()
    assert (status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)) == (NOBODY, NOBODY, mode)
    assert target.read_bytes() == b"[]\n"


class RefusedChown:
    """fchown as an unprivileged process meets it: refused unless it keeps
    the user and gives a group among ``groups``."""

    def __init__(self, groups):
        self.groups = groups
        self.fchown = os.fchown

    def __call__(self, fd, uid, gid):
        if uid != -1 or gid not in self.groups:
            raise PermissionError(1, "Operation not permitted")
        self.fchown(fd, uid, gid)


@AS_ROOT
@pytest.mark.parametrize(
    "groups, kept",
    [
        ((), (0, 0, 0o0755)),  # neither owner nor group kept: no set-ID bit
        ((NOBODY,), (0, NOBODY, 0o2755)),  # the group kept, and its set-group-ID
    ],
)
def test_set_id_bits_stay_only_with_the_owner_they_belong_to(groups, kept, tmp_path, monkeypatch):
    target = tmp_path / "out"
    target.write_bytes(b"before")
    os.chown(target, NOBODY, NOBODY)
    target.chmod(0o6755)
    monkeypatch.setattr(os, "fchown", RefusedChown(groups))
    output = cli_output.Output.to_path(str(target), set())
    output.write(b"after")
    output.commit()
    status = target.stat()
    assert (status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)) == kept


# Ctrl-C arriving the moment the output has replaced FILE.
INTERRUPTED_AFTER_COMMIT = textwrap.dedent(
    """
    import os, signal, sys
    from vespatil_filelist import cli, cli_output

    replace = cli_output.Replacement.commit

    def commit_then_interrupt(self):
        replace(self)
        os.kill(os.getpid(), signal.SIGINT)

    cli_output.Replacement.commit = commit_then_interrupt
    sys.exit(cli.main(sys.argv[1:]))
    """
)


def test_a_run_whose_file_was_replaced_succeeds_whatever_comes_after(tmp_path):
    target = tmp_path / "out.json"
    target.write_bytes(b"before")
    done = subprocess.run(
        [sys.executable, "-c", INTERRUPTED_AFTER_COMMIT, "coerce", "-o", str(target)],
        input=EXAMPLE, capture_output=True, env=ENVIRONMENT, timeout=DEADLINE, check=False,
    )
    assert (done.returncode, done.stderr) == (0, b"")
    assert target.read_bytes() == EXAMPLE_STORED + b"\n"


def test_ctrl_c_during_a_single_value_says_the_file_was_left(tmp_path):
    target = tmp_path / "out.json"
    target.write_bytes(b"before")
    child = start(installed_script(), ["coerce", "-o", str(target)])
    try:
        child.stdin.write(b"[")  # the value never ends
        child.stdin.flush()
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end and unnamed_file_size(child.pid, tmp_path) is None:
            time.sleep(0.05)
        time.sleep(0.2)
        child.send_signal(signal.SIGINT)
        _, stderr = child.communicate(timeout=DEADLINE)
        assert child.returncode == 130
        assert stderr == PREFIX + b"interrupted; " + str(target).encode() + b" was left as it was\n"
        assert target.read_bytes() == b"before" and os.listdir(tmp_path) == ["out.json"]
    finally:
        child.kill()
        child.wait()


def test_a_folder_without_unnamed_files_gets_a_hidden_file_removed_on_failure(tmp_path, monkeypatch):
    monkeypatch.setattr(cli_output.Replacement, "unnamed_file", lambda self: -1)
    target = tmp_path / "out"
    output = cli_output.Output.to_path(str(target), set())
    (hidden,) = os.listdir(tmp_path)
    assert hidden.startswith(".out.") and hidden.endswith(".tmp")
    output.write(b"partial")
    output.discard()
    assert os.listdir(tmp_path) == []
    output = cli_output.Output.to_path(str(target), set())
    output.write(b"whole")
    output.commit()
    assert os.listdir(tmp_path) == ["out"] and target.read_bytes() == b"whole"


@pytest.mark.parametrize(
    "path, error",
    [
        ("folder", "Is a directory"),
        ("missing/out", "No such file or directory"),
        ("/dev/fd/0x", "No such file or directory"),  # not a descriptor's name
    ],
)
def test_an_output_that_cannot_be_made_is_an_io_error(path, error, tmp_path):
    (tmp_path / "folder").mkdir()
    done = run(["coerce", "-o", path], b"[]", cwd=tmp_path)
    assert done.returncode == 2
    assert done.stderr == PREFIX + "cannot write {}: {}\n".format(path, error).encode()
    assert os.listdir(tmp_path) == ["folder"]


# ---- --output --------------------------------------------------------------------------


def test_output_goes_to_the_file_and_nothing_else_is_left(tmp_path):
    target = tmp_path / "out.jsonl"
    done = run(["coerce", "--lines", "-o", str(target)], b'["x"]\n[1]\n')
    assert (done.returncode, done.stdout) == (1, b"")
    assert target.read_bytes() == stored("x") + b"\n"
    assert os.listdir(tmp_path) == ["out.jsonl"]
    mode = 0o666 & ~current_umask()
    assert stat.S_IMODE(target.stat().st_mode) == mode
    one = run(["coerce", "--output=" + str(target)], EXAMPLE)
    assert (one.returncode, target.read_bytes()) == (0, EXAMPLE_STORED + b"\n")
    assert run(["coerce", "-o", "-"], EXAMPLE, cwd=tmp_path).stdout == EXAMPLE_STORED + b"\n"
    assert os.listdir(tmp_path) == ["out.jsonl"]


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_output_keeps_the_existing_file_when_the_run_fails(tmp_path):
    target = tmp_path / "out.json"
    target.write_bytes(b"before")
    target.chmod(0o640)
    assert run(["coerce", "-o", str(target)], b"[1]").returncode == 1  # a failed value: no output
    missing = run(["coerce", "--lines", "-o", str(target), "-", str(tmp_path / "none")], b"[]\n")
    assert missing.returncode == 2
    assert target.read_bytes() == b"before" and os.listdir(tmp_path) == ["out.json"]
    assert run(["coerce", "-o", str(target)], b"[]").returncode == 0
    assert target.read_bytes() == b"[]\n"
    assert stat.S_IMODE(target.stat().st_mode) == 0o640  # the file's mode is kept


def test_output_may_be_an_input_and_writes_through_a_link(tmp_path):
    data = tmp_path / "data.jsonl"
    data.write_bytes(b'["a"]\n')
    (tmp_path / "link").symlink_to("data.jsonl")
    assert run(["coerce", "--lines", "-o", str(tmp_path / "link"), str(data)]).returncode == 0
    assert (tmp_path / "link").is_symlink() and data.read_bytes() == stored("a")


def unnamed_file_size(pid, folder):
    """The size of the file with no name in ``folder`` that process ``pid``
    has open, or None."""
    descriptors = "/proc/{}/fd".format(pid)
    for name in os.listdir(descriptors):
        try:
            if os.readlink(os.path.join(descriptors, name)).startswith(str(folder) + "/#"):
                return os.stat(os.path.join(descriptors, name)).st_size
        except OSError:
            pass
    return None


# How a run with --output may be stopped, and the status it then has: the
# signals it handles say so, any other ends it where it is.
STOPS = [
    (signal.SIGINT, 130, True),
    (signal.SIGTERM, 143, True),
    (signal.SIGHUP, 129, True),
    (signal.SIGKILL, -signal.SIGKILL, False),
    (signal.SIGUSR1, -signal.SIGUSR1, False),
    (signal.SIGALRM, -signal.SIGALRM, False),
]


@pytest.mark.parametrize("stop, status, said", STOPS, ids=[s[0].name for s in STOPS])
def test_an_interrupted_run_with_output_keeps_the_existing_file(stop, status, said, tmp_path):
    target = tmp_path / "out.jsonl"
    target.write_bytes(b"before")
    child = start(installed_script(), ["coerce", "--lines", "-o", str(target)])
    try:
        child.stdin.write(b"[]\n" * 1000)
        child.stdin.flush()
        # Wait until the file that is to replace the target holds the output so far.
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end and unnamed_file_size(child.pid, tmp_path) != 3000:
            time.sleep(0.05)
        child.send_signal(stop)
        _, stderr = child.communicate(timeout=DEADLINE)
        assert child.returncode == status
        left = PREFIX + b"interrupted; " + str(target).encode() + b" was left as it was\n"
        assert stderr == (left if said else b"")
        assert target.read_bytes() == b"before" and os.listdir(tmp_path) == ["out.jsonl"]
    finally:
        child.kill()
        child.wait()


# ---- every write checked ---------------------------------------------------------------


# Runs the command as a child under a file-size limit (argv[1] bytes), with
# SIGXFSZ ignored so that a write beyond it comes back short, then fails.
LIMITED = """
import os, resource, signal, sys
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
limit = int(sys.argv[1])
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
os.execv(sys.argv[2] if os.path.isabs(sys.argv[2]) else sys.executable,
         sys.argv[2:] if os.path.isabs(sys.argv[2]) else [sys.executable] + sys.argv[2:])
"""


def big_value(files=20000):
    """A value whose stored form is far longer than itself (about 5 MB)."""
    return b"[" + b",".join([b"{}"] * files) + b"]"


def run_limited(limit, arguments, stdin=b"", stdout=None):
    done = subprocess.run(
        [sys.executable, "-c", LIMITED, str(limit)] + installed_script() + arguments,
        input=stdin, stdout=stdout or subprocess.PIPE, stderr=subprocess.PIPE,
        env=ENVIRONMENT, timeout=DEADLINE, check=False,
    )
    assert_prefixed(done.stderr)
    return done


@pytest.mark.parametrize("mode", ["single", "lines"])
def test_a_write_beyond_the_file_size_limit_fails_the_run(mode, tmp_path):
    limit = 1 << 20
    arguments = ["coerce"] + (["--lines"] if mode == "lines" else [])
    stdin = big_value() + b"\n" if mode == "single" else b'["a/b.txt"]\n' * 20000
    with open(tmp_path / "out", "wb") as out:
        done = run_limited(limit, arguments, stdin, stdout=out)
    assert done.returncode == 2
    assert done.stderr == PREFIX + b"cannot write the output: File too large\n"
    written = (tmp_path / "out").read_bytes()
    assert len(written) == limit  # a short write, continued until the error
    # With --output, nothing of it is left.
    target = tmp_path / "kept"
    target.write_bytes(b"before")
    done = run_limited(limit, arguments + ["-o", str(target)], stdin)
    assert done.returncode == 2
    assert done.stderr == PREFIX + b"cannot write " + str(target).encode() + b": File too large\n"
    assert target.read_bytes() == b"before" and sorted(os.listdir(tmp_path)) == ["kept", "out"]


def small_file_system():
    """A command prefix that runs a shell script in a 1 MiB file system of
    its own (mounted in a mount namespace for the child, and gone with it),
    or a skip where the machine allows none."""
    prefix = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--user", "--map-root-user"])
    probe = None
    if shutil.which("unshare"):
        probe = subprocess.run(prefix + ["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", "/mnt"],
                               capture_output=True, check=False)
    if probe is None or probe.returncode != 0:
        pytest.skip("no mount namespace for a small file system here: {}".format(
            probe.stderr.decode().strip() if probe else "unshare is missing"))
    return prefix + ["sh", "-c"]


@pytest.mark.parametrize(
    "arguments, stdin, into",
    [
        (["coerce"], "big", "stdout"),
        (["coerce", "--lines"], "lines", "stdout"),
        (["--version"], "", "full"),
        (["coerce"], "big", "output"),
        (["coerce", "--lines"], "lines", "output"),
    ],
    ids=["single", "lines", "version", "single to file", "lines to file"],
)
def test_a_full_file_system_fails_the_run(arguments, stdin, into, tmp_path):
    stdin = {"big": big_value(), "lines": b'["a/b.txt"]\n' * 20000, "": b""}[stdin]
    # Into a file on the small file system: the output fills it, or a file
    # that fills it first; with --output the temporary file fills it, and
    # nothing is left.
    run_it = {"stdout": '"$@" > out', "full": 'head -c 2000000 /dev/zero > filler 2>/dev/null; "$@" > out',
              "output": '"$@" -o out'}[into]
    script = ('mount -t tmpfs -o size=1m tmpfs "$0" && cd "$0" || exit 99; '
              + run_it + '; echo "status $?"; ls -A')
    done = subprocess.run(small_file_system() + [script, str(tmp_path)] + installed_script() + arguments,
                          input=stdin, capture_output=True, env=ENVIRONMENT, timeout=DEADLINE)
    name = b"the output" if into != "output" else b"out"
    assert done.stderr == PREFIX + b"cannot write " + name + b": No space left on device\n"
    left = {"stdout": b"out\n", "full": b"filler\nout\n", "output": b""}[into]
    assert done.stdout == b"status 2\n" + left


@pytest.mark.parametrize(
    "arguments, stdin",
    [(["coerce"], EXAMPLE), (["coerce", "--lines"], b"[]\n"), (["--version"], b""),
     (["--help"], b""), (["render", "--lines", "--raw"], b'[{"name":"a"}]\n')],
    ids=["single", "lines", "version", "help", "raw"],
)
def test_a_full_device_or_a_closed_output_is_an_io_error(arguments, stdin):
    with open(os.devnull if not os.path.exists("/dev/full") else "/dev/full", "wb") as full:
        done = run(arguments, stdin, capture_output=False, stdout=full, stderr=subprocess.PIPE)
    assert (done.returncode, done.stderr) == (
        2, PREFIX + b"cannot write the output: No space left on device\n")
    closed = run(arguments, stdin, capture_output=False, stderr=subprocess.PIPE,
                 stdout=None, preexec_fn=lambda: os.close(1))
    assert (closed.returncode, closed.stderr) == (
        2, PREFIX + b"cannot write the output: standard output is closed\n")


@pytest.mark.parametrize(
    "arguments, stdin",
    [(["coerce"], big_value()), (["coerce", "--lines"], b'["a/b.txt"]\n' * 20000),
     (["--help"], b""), (["--version"], b"")],
    ids=["single", "lines", "help", "version"],
)
def test_output_to_a_pipe_without_a_reader_ends_quietly_with_141(arguments, stdin):
    read_end, write_end = os.pipe()
    os.close(read_end)  # nobody will ever read
    try:
        done = run(arguments, stdin, capture_output=False, stdout=write_end, stderr=subprocess.PIPE)
    finally:
        os.close(write_end)
    assert (done.returncode, done.stderr) == (141, b"")


def test_a_reader_that_leaves_ends_the_run_quietly_with_141(command, tmp_path):
    values = tmp_path / "values.jsonl"
    values.write_bytes(b'["a/b.txt"]\n' * 100000)  # far more output than a pipe holds
    errors = tmp_path / "stderr"
    with open(errors, "wb") as stderr:
        child = start(command, ["coerce", "--lines", str(values)], stdin=subprocess.DEVNULL, stderr=stderr)
    try:
        assert read_line(child.stdout).startswith(b'[{"accepted":false')
        child.stdout.close()
        assert child.wait(timeout=DEADLINE) == 141
        assert errors.read_bytes() == b""
    finally:
        child.kill()
        child.wait()


@pytest.mark.parametrize(
    "arguments, stdin, status, stdout",
    [(["coerce"], EXAMPLE, 0, EXAMPLE_STORED + b"\n"),
     (["coerce", "--lines", "--verbose"], b"[]\n[]\n", 0, b"[]\n[]\n"),
     (["coerce", "--lines"], b"[]\n[1]\n", 1, b"[]\n\n"),
     (["coerce"], b"[1]", 1, b"")],
    ids=["single", "lines verbose", "lines failed", "single failed"],
)
def test_an_unwritable_standard_error_never_changes_the_status(arguments, stdin, status, stdout):
    with open("/dev/full", "wb") as full:
        done = run(arguments, stdin, capture_output=False, stdout=subprocess.PIPE, stderr=full)
    assert (done.returncode, done.stdout) == (status, stdout)
    closed = run(arguments, stdin, capture_output=False, stdout=subprocess.PIPE, stderr=None,
                 preexec_fn=lambda: os.close(2))
    assert (closed.returncode, closed.stdout) == (status, stdout)
