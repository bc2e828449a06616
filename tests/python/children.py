"""What the tests that run child processes share: how long a child may take,
a line read by that deadline, Ctrl-C as an interactive shell delivers it,
and a fresh interpreter running some code."""

import queue
import signal
import subprocess
import sys
import threading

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


def interruptible():
    """Run in a child before its program starts: Ctrl-C gets its default
    action back. A shell without job control starts its background jobs
    with Ctrl-C ignored, and a Python started so keeps ignoring it, so
    without this a test of Ctrl-C would depend on how the tests were
    launched."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def run_python(code):
    """Runs ``code`` in a fresh interpreter; the completed process, its
    output as bytes."""
    return subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        timeout=DEADLINE,
        check=False,
        preexec_fn=interruptible,
    )
