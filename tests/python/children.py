"""What the tests that run child processes share: how long a child may take,
a line read by that deadline, and a fresh interpreter running some code."""

import queue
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


def run_python(code):
    """Runs ``code`` in a fresh interpreter; the completed process, its
    output as bytes."""
    return subprocess.run(
        [sys.executable, "-c", code], capture_output=True, timeout=DEADLINE, check=False
    )
