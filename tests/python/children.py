"""What the tests that run child processes share: how long a child may take,
a line read by that deadline, a wait until a child blocks in a system call,
Ctrl-C as an interactive shell delivers it, and a fresh interpreter running
some code."""

import os
import queue
import signal
import subprocess
import sys
import threading
import time

import pytest

# Generous: only a hung child reaches it.
DEADLINE = 60.0


def read_line(stream):
    """One line from ``stream``, failing the test if none comes by the deadline."""
    lines = queue.Queue()
    threading.Thread(target=lambda: lines.put(stream.readline()), daemon=True).start()
    try:
        return lines.get(timeout=DEADLINE)
    except queue.Empty:
        pytest.fail("no output line while the input stays open")


# The numbers of the system calls waited for, on x86-64 and on AArch64.
SYSTEM_CALLS = {"read": ("0", "63"), "futex": ("202", "98")}


def wait_until_in_system_call(pid, call, first_argument=None):
    """Until thread ``pid`` waits in system call ``call`` (with
    ``first_argument``, as /proc shows it, when given), so that a signal
    sent now finds it there."""
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        with open("/proc/{}/syscall".format(pid)) as syscall:
            fields = syscall.read().split()
        if fields[:1] and fields[0] in SYSTEM_CALLS[call] and (
            first_argument is None or fields[1:2] == [first_argument]
        ):
            return
        time.sleep(0.01)
    pytest.fail("the child never waited in {}".format(call))


def interruptible():
    """Run in a child before its program starts: Ctrl-C gets its default
    action back. A shell without job control starts its background jobs
    with Ctrl-C ignored, and a Python started so keeps ignoring it, so
    without this a test of Ctrl-C would depend on how the tests were
    launched."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


# Set by the test command where this interpreter cannot start another one:
# an emulated interpreter under qemu-user, with no binfmt registration to run
# a child of its architecture. The tests that need a child are then skipped,
# saying so.
NO_CHILD_PROCESSES = os.environ.get("VESPATIL_TESTS_NO_CHILD_PROCESSES") == "1"


def run_python(code):
    """Runs ``code`` in a fresh interpreter; the completed process, its
    output as bytes."""
    if NO_CHILD_PROCESSES:
        pytest.skip("needs a child process, which this emulated interpreter cannot start")
    return subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        timeout=DEADLINE,
        check=False,
        preexec_fn=interruptible,
    )
