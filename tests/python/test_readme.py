"""The README's examples, run as they stand: each shell session against the
installed command line, in order in one folder (a later example may read
what an earlier one wrote), and each Python session with doctest. The Dask
example runs with the Dask tests."""

import doctest
import os
import subprocess
import sys

import pytest

from children import DEADLINE
from readme_examples import blocks, shell_sessions

SCRIPTS = os.path.dirname(sys.executable)


def test_the_readme_has_the_examples_these_tests_run():
    commands = [command for _, command, _ in shell_sessions()]
    assert len(commands) >= 8 and all("vespatil-filelist" in c or "gzip" in c for c in commands)
    assert len(blocks("pycon")) >= 3


def test_shell_examples_print_what_the_readme_shows(tmp_path):
    if not os.path.exists(os.path.join(SCRIPTS, "vespatil-filelist")):
        pytest.fail("the installed package has no vespatil-filelist script")
    environment = dict(os.environ, PATH=SCRIPTS + os.pathsep + os.environ["PATH"])
    for block, command, shown in shell_sessions():
        done = subprocess.run(
            ["bash", "-c", "exec 2>&1\n" + command],
            cwd=tmp_path,
            env=environment,
            capture_output=True,
            timeout=DEADLINE,
            check=False,
        )
        assert done.stdout.decode("utf-8") == shown, "{}: {}".format(block, command)


@pytest.mark.parametrize("block", blocks("pycon"), ids=repr)
def test_python_examples_give_what_the_readme_shows(block):
    parser = doctest.DocTestParser()
    test = parser.get_doctest(block.text, {}, repr(block), "README.md", block.line)
    report = []
    runner = doctest.DocTestRunner(
        optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE, verbose=False
    )
    runner.run(test, out=report.append)
    assert runner.failures == 0, "".join(report)
    assert runner.tries >= 2
