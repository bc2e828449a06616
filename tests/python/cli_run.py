"""What the tests of the command line share: the installed program and
``python -m vespatil_filelist`` as a fixture, a run of either with its
standard error checked, a child started for a test to talk to, and the texts
the tests expect."""

import os
import subprocess
import sys

import pytest

from vespatil_filelist.batch import coerce_many

from children import DEADLINE, interruptible


PREFIX = b"vespatil-filelist: "


EXAMPLE = b'[{"name":"report.pdf"},"docs/notes.txt"]'


EXAMPLE_STORED = (
    b'[{"accepted":false,"alt_text":null,"attribution":null,"content":null,'
    b'"description":null,"file_id":null,"index":0,"last_modified":null,'
    b'"name":"report.pdf","path":null,"renderer":null,"selected":false,"size":null,'
    b'"status":null,"title":null,"type":null,"url":null},'
    b'{"accepted":false,"alt_text":null,"attribution":null,"content":null,'
    b'"description":null,"file_id":null,"index":1,"last_modified":null,'
    b'"name":"notes.txt","path":null,"renderer":null,"selected":false,"size":null,'
    b'"status":"uploaded","title":null,"type":null,"url":"docs/notes.txt"}]'
)


NUMBER_1 = b"Could not coerce single file from: Number(1)"


# The program's own handling of its output is under test, so the interpreter
# must not make it unbuffered, nor skip what a user's run does.
ENVIRONMENT = {
    name: value
    for name, value in os.environ.items()
    if name not in ("PYTHONUNBUFFERED", "PYTHONDONTWRITEBYTECODE")
}


SCRIPT = os.path.join(os.path.dirname(sys.executable), "vespatil-filelist")


COMMANDS = {"script": [SCRIPT], "module": [sys.executable, "-m", "vespatil_filelist"]}


def installed_script():
    if not os.path.exists(SCRIPT):
        if sys.prefix != sys.base_prefix:
            pytest.fail("the installed package has no vespatil-filelist script")
        pytest.skip("not run from an environment where the package is installed")
    return [SCRIPT]


@pytest.fixture(params=sorted(COMMANDS))
def command(request):
    """The installed script, then ``python -m vespatil_filelist``."""
    if request.param == "script":
        return installed_script()
    return COMMANDS[request.param]


def assert_prefixed(stderr):
    for line in stderr.splitlines():
        assert line.startswith(PREFIX), stderr


def run(arguments, data=b"", command=None, **options):
    options.setdefault("capture_output", True)
    done = subprocess.run(
        (command or installed_script()) + arguments,
        input=data,
        env=ENVIRONMENT,
        check=False,
        timeout=DEADLINE,
        **options,
    )
    if done.stderr:
        assert_prefixed(done.stderr)
        assert b"Traceback" not in done.stderr
    return done


def start(command, arguments, **streams):
    streams.setdefault("stdin", subprocess.PIPE)
    streams.setdefault("stdout", subprocess.PIPE)
    streams.setdefault("stderr", subprocess.PIPE)
    return subprocess.Popen(
        command + arguments, env=ENVIRONMENT, preexec_fn=interruptible, **streams
    )


def stored(*names):
    """What coerce --lines writes for lines of path strings."""
    return b"".join(coerce_many(['["%s"]' % name])[0].encode() + b"\n" for name in names)
