"""VESPATIL_SIMD: a value that names a kernel this CPU runs, or none, is
taken without a word; any other value is said on standard error, once by
the native module that reads JSON however often it runs, with the kernels
this CPU runs and the one used, and the results stay those of the default
kernel."""

import os
import re
import subprocess
import sys
import textwrap

import pytest

from children import DEADLINE, interruptible

# Values past a block of 64 bytes, escapes, non-ASCII text and broken UTF-8,
# so that the structural pass decides them; run by one of the two native
# modules, several times and on several threads.
PROGRAM = textwrap.dedent(
    """
    import sys
    from vespatil_filelist import batch, handler

    values = [
        b'[{"name":"' + b"n" * 100 + b'","title":{"de":{"value":"T\\\\u00e4\\\\"x"}}}]',
        '["docs/\\u00e9t\\u00e9 \\U0001f4c4.txt", {"name":"a"}]'.encode(),
        b'["a\\xff' + b" " * 70 + b'"]',
        b"[" + b" " * 200 + b'{"size":"big"}]',
    ]
    if sys.argv[1] == "batch":
        for round in range(3):
            print(batch.coerce_many(values, jobs=4))
            print(batch.render_lines(b"\\n".join(values), jobs=2).output)
    else:
        for value in values:
            try:
                print(handler.coerce(value))
            except ValueError as error:
                print(error)
    """
)

SAID = re.compile(
    r"vespatil-filelist: VESPATIL_SIMD=(?P<shown>.*) names no kernel this CPU runs "
    r"\((?P<runnable>[a-z0-9, ]+)\); using (?P<used>[a-z0-9]+)\n"
)


def run(module, simd):
    """(stdout, stderr) of the program run by ``module`` with VESPATIL_SIMD
    set to ``simd`` (None: unset)."""
    env = {name: value for name, value in os.environ.items() if name != "VESPATIL_SIMD"}
    if simd is not None:
        env["VESPATIL_SIMD"] = simd
    done = subprocess.run(
        [sys.executable, "-c", PROGRAM, module],
        env=env,
        capture_output=True,
        timeout=DEADLINE,
        check=False,
        preexec_fn=interruptible,
    )
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout, done.stderr.decode()


@pytest.fixture(scope="module", params=["batch", "handler"])
def module(request):
    return request.param


@pytest.fixture(scope="module")
def default(module):
    return run(module, None)


@pytest.fixture(scope="module")
def runnable(module):
    """The kernels this CPU runs, as the library names them."""
    said = SAID.fullmatch(run(module, "bogus")[1])
    assert said is not None
    return said["runnable"].split(", ")


@pytest.mark.parametrize(
    "simd, shown",
    [
        ("bogus", "bogus"),
        ("AVX2", "AVX2"),
        ("avx512", "avx512"),
        ("scalar,sse", "scalar,sse"),
        ("k" * 100, "k" * 64 + "..."),
    ],
    ids=["bogus", "upper case", "unknown kernel", "a list", "long"],
)
def test_a_value_that_names_no_runnable_kernel_is_said_once(module, default, simd, shown):
    stdout, stderr = run(module, simd)
    said = SAID.fullmatch(stderr)
    assert said is not None, stderr
    assert said["shown"] == shown
    runnable = said["runnable"].split(", ")
    assert runnable[0] == "scalar"
    assert said["used"] == runnable[-1]
    assert (stdout, "") == default


def test_an_empty_value_or_a_runnable_kernel_is_taken_silently(module, default, runnable):
    assert run(module, "") == default
    for kernel in runnable:
        assert run(module, kernel) == default, kernel


def test_the_command_line_says_it_as_one_of_its_own_lines():
    script = os.path.join(os.path.dirname(sys.executable), "vespatil-filelist")
    env = dict(os.environ, VESPATIL_SIMD="bogus")
    done = subprocess.run(
        [script, "coerce", "--lines"], input=b"[]\n[]\n", env=env, capture_output=True,
        timeout=DEADLINE, check=False,
    )
    assert (done.returncode, done.stdout) == (0, b"[]\n[]\n")
    assert SAID.fullmatch(done.stderr.decode()) is not None, done.stderr
