"""A batch call of the native module ends cleanly however its caller's
thread is ended: by the interpreter's exit while the call runs in a daemon
thread, or by Ctrl-C while the main thread joins a thread that is in a
call. And workers that cannot start, or whose outputs cannot be copied,
cost only themselves: never an abort."""

import signal
import subprocess
import sys
import textwrap

import pytest

from children import DEADLINE, interruptible, read_line, run_python

# Each call busy for seconds with two workers: every value is read to its
# end and fails there, so the call keeps no large output.
CALLS = textwrap.dedent(
    """
    import gc, sys, threading, time
    from vespatil_filelist import _batch

    objects = '{"name":"a"},' * 20000
    late_failure = ("[" + objects + "1]").encode()
    late_json_error = ("[" + objects + "}").encode()
    lines = b"\\n".join([("[" + objects[: 13 * 2000] + "1]").encode()] * 20000)
    CALLS = {
        "coerce": lambda: _batch.coerce([late_failure] * 5000, 2),
        "render": lambda: _batch.render([late_json_error] * 5000, None, 2),
        "coerce_lines": lambda: _batch.coerce_lines(lines, 2, 0, len(lines), True),
        "render_lines": lambda: _batch.render_lines(lines, b"en", 2, 0, len(lines), True),
    }
    call = CALLS[sys.argv[1]]
    entered = threading.Event()

    def in_batch():
        entered.set()
        call()
        print("the batch ended before the test did", flush=True)

    thread = threading.Thread(target=in_batch, daemon=True)
    thread.start()
    entered.wait()

    # Makes the interpreter's exit take a while, as a larger program's does,
    # so that the batch's caller asks for the lock meanwhile: a garbage
    # cycle whose finalizer sleeps, which only the collection at exit frees.
    class SlowTeardown:
        def __del__(self, sleep=time.sleep):
            sleep(0.3)

    gc.disable()
    cycle = SlowTeardown()
    cycle.itself = cycle
    del cycle
    """
)

CALL_NAMES = ["coerce", "render", "coerce_lines", "render_lines"]


def start_child(program, call):
    return subprocess.Popen(
        [sys.executable, "-c", program, call],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        preexec_fn=interruptible,
    )


def finish(child):
    try:
        stdout, stderr = child.communicate(timeout=DEADLINE)
    finally:
        child.kill()
    return child.returncode, stdout.decode(), stderr.decode()


# The main thread returns while the daemon thread waits for its workers: the
# interpreter ends the daemon thread the next time it asks for the lock.
EXIT_DURING_BATCH = CALLS + textwrap.dedent(
    """
    time.sleep(0.3)
    print("exiting", flush=True)
    """
)


@pytest.mark.parametrize("call", CALL_NAMES)
def test_the_interpreter_exits_cleanly_while_a_daemon_thread_is_in_a_batch(call):
    status, stdout, stderr = finish(start_child(EXIT_DURING_BATCH, call))
    assert (status, stdout, stderr) == (0, "exiting\n", "")


# Ctrl-C reaches the main thread while it joins the thread in the batch; the
# KeyboardInterrupt ends the program, and the interpreter exits by SIGINT.
CTRL_C_DURING_JOIN = CALLS + textwrap.dedent(
    """
    time.sleep(0.2)
    print("joining", flush=True)
    thread.join()
    """
)


@pytest.mark.parametrize("call", CALL_NAMES)
def test_ctrl_c_while_joining_a_thread_in_a_batch_ends_the_program_cleanly(call):
    child = start_child(CTRL_C_DURING_JOIN, call)
    try:
        assert read_line(child.stdout) == b"joining\n"
        child.send_signal(signal.SIGINT)
    finally:
        status, stdout, stderr = finish(child)
    assert status == -signal.SIGINT, stderr
    assert stdout == ""
    assert stderr.rstrip().endswith("KeyboardInterrupt")
