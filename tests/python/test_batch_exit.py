"""A batch call of the native module ends cleanly however its caller's
thread is ended: by the interpreter's exit while the call runs in a daemon
thread, or by Ctrl-C while the main thread joins a thread that is in a
call. And workers that cannot start, or whose outputs cannot be copied,
cost only themselves, never an abort: the modules keep no thread-local data
that is allocated lazily."""

import importlib
import signal
import subprocess
import sys
import textwrap

import pytest

from children import DEADLINE, interruptible, read_line, run_python, wait_until_in_system_call

# Each call busy for a good part of a second with two workers (every value
# is read to its end and fails there, so the call keeps no large output),
# and called again and again: the thread is in a batch whenever the test
# acts, however fast the machine. A Ctrl-C that is not handled until the
# batches end would leave the program running until the test's deadline.
CALLS = textwrap.dedent(
    """
    import gc, sys, threading, time
    from vespatil_filelist import _batch

    objects = '{"name":"a"},' * 20000
    late_failure = ("[" + objects + "1]").encode()
    late_json_error = ("[" + objects + "}").encode()
    lines = b"\\n".join([("[" + objects[: 13 * 2000] + "1]").encode()] * 4000)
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
        while True:
            call()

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
    assert (status, stdout, stderr) == (0, "exiting\n", ""), stderr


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
        # Once the main thread waits in join: a signal that comes after the
        # interpreter's last check for one and before that wait begins is
        # only handled once the wait ends, which here is never.
        wait_until_in_system_call(child.pid, "futex")
        child.send_signal(signal.SIGINT)
    finally:
        status, stdout, stderr = finish(child)
    assert status == -signal.SIGINT, stderr
    assert stdout == ""
    assert stderr.rstrip().endswith("KeyboardInterrupt")


# ---- memory pressure --------------------------------------------------------------

MEMORY = textwrap.dedent(
    """
    import resource
    from vespatil_filelist import _batch

    OUT_OF_MEMORY = "Out of memory: memory allocation of "
    _, HARD = resource.getrlimit(resource.RLIMIT_AS)

    def held():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    def capped(room, call):
        # Runs `call` with the address space capped at `room` bytes above
        # what the process holds; its result, or "MemoryError".
        cap = held() + room
        resource.setrlimit(resource.RLIMIT_AS, (cap, HARD))
        try:
            return call()
        except MemoryError:
            return "MemoryError"
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (HARD, HARD))

    def refused_size(result, index):
        # The refused size of an out-of-memory failure of value `index`, or None.
        if isinstance(result, tuple) and result[:2] == (index, None):
            text = result[2]
            if text.startswith(OUT_OF_MEMORY) and text.endswith(" bytes failed"):
                return int(text[len(OUT_OF_MEMORY) : -len(" bytes failed")])
        return None
    """
)

# Many workers under a cap that leaves room for a few of their stacks and
# outputs: workers that cannot start are workers less, and a worker whose
# first allocation failure is thrown needs no memory to throw it. Each
# value's stored form (300 KB from 3 KB) is whole or its out-of-memory
# failure; MemoryError only when no worker could start.
MANY_JOBS_UNDER_A_CAP = MEMORY + textwrap.dedent(
    """
    value = b"[" + b",".join([b"{}"] * 1000) + b"]"
    values = [value] * 256
    stored = _batch.coerce([value], 1)[0]
    seen = set()
    for round in range(20):
        results = capped(50 * 1024 * 1024, lambda: _batch.coerce(values, 64))
        if results == "MemoryError":
            seen.add("MemoryError")
            continue
        for index, result in enumerate(results):
            if result == stored:
                seen.add("stored form")
            elif refused_size(result, index) is not None:
                seen.add("out of memory")
            else:
                raise SystemExit("value %d gave %r" % (index, result[:200]))
    print(sorted(seen))
    """
)


def test_many_jobs_under_a_tight_address_space_cap_never_abort():
    done = run_python(MANY_JOBS_UNDER_A_CAP)
    assert (done.returncode, done.stderr) == (0, b"")
    assert "out of memory" in done.stdout.decode()


# A value whose output fits in its worker's buffer but not in its str: it
# fails alone with the out-of-memory text of the copy (the size of its
# output), and the values around it come out. Caps in steps of an eighth of
# the output (100 MB: larger than what the C library serves from memory it
# already holds), from what the process holds to two and a half outputs
# above it, pass through that band.
COPY_REFUSED = MEMORY + textwrap.dedent(
    """
    values = [b'["a/b"]', b"[" + b",".join([b"{}"] * 400000) + b"]", b'["c/d"]']
    expected = _batch.coerce(values, 1)
    size = len(expected[1])
    seen = set()
    for room in range(0, 5 * size // 2, size // 8):
        results = capped(room, lambda: _batch.coerce(values, 1))
        if results == "MemoryError":
            seen.add("MemoryError")
            continue
        assert (results[0], results[2]) == (expected[0], expected[2]), room
        if results[1] == expected[1]:
            seen.add("stored form")
        elif refused_size(results[1], 1) == size:
            seen.add("copy refused")
        else:
            assert refused_size(results[1], 1) is not None, results[1][:200]
            seen.add("output refused")
    print(sorted(seen))
    """
)


def test_a_value_whose_str_cannot_be_made_fails_alone():
    done = run_python(COPY_REFUSED)
    assert (done.returncode, done.stderr) == (0, b""), done.stderr.decode()[-2000:]
    seen = done.stdout.decode()
    assert "copy refused" in seen and "stored form" in seen, seen


@pytest.mark.parametrize("module", ["_rust", "_batch"])
def test_the_modules_keep_no_thread_local_data_allocated_lazily(module):
    # Thread-local data reached through the dynamic models (a module and
    # offset relocation, or a descriptor) is allocated on a thread's first
    # use; the modules' data must be of the initial-exec model, placed when
    # the module loads.
    path = importlib.import_module("vespatil_filelist." + module).__file__
    relocations = subprocess.run(
        ["readelf", "-rW", path], check=True, capture_output=True, text=True
    ).stdout
    lazy = [line for line in relocations.splitlines() if "DTPMOD" in line or "TLSDESC" in line]
    assert lazy == []
