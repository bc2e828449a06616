"""Where the command line writes with --output: a regular file replaced in
one step that keeps what it was, special files written to as they are, the
process's own descriptors, and nothing left behind however the run ends."""

import os
import signal
import stat
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from vespatil_filelist import cli_output

from children import DEADLINE
from test_cli import ENVIRONMENT, EXAMPLE, EXAMPLE_STORED, PREFIX, installed_script, run, start, stored
from test_cli import unnamed_file_size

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


@pytest.mark.parametrize("stop", [signal.SIGKILL, signal.SIGUSR1, signal.SIGALRM], ids=["KILL", "USR1", "ALRM"])
def test_nothing_is_left_behind_whatever_ends_the_run(stop, tmp_path):
    target = tmp_path / "out.jsonl"
    target.write_bytes(b"before")
    child = start(installed_script(), ["coerce", "--lines", "-o", str(target)])
    try:
        child.stdin.write(b"[]\n" * 1000)
        child.stdin.flush()
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end and unnamed_file_size(child.pid, tmp_path) != 3000:
            time.sleep(0.05)
        child.send_signal(stop)
        child.communicate(timeout=DEADLINE)
        assert child.returncode == -stop
        assert target.read_bytes() == b"before" and os.listdir(tmp_path) == ["out.jsonl"]
    finally:
        child.kill()
        child.wait()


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
