"""The code blocks of the README, for the tests that run its examples as
they stand."""

import re
import textwrap
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"

FENCE = re.compile(r"^( *)```(\w*)\n(.*?)^\1```$", re.M | re.S)


class Block:
    def __init__(self, language, text, line):
        self.language = language
        self.text = text
        self.line = line  # where the block starts in the README

    def __repr__(self):
        return "README.md:{}".format(self.line)


def blocks(language=None):
    """The fenced code blocks, unindented (a block in a list item is
    indented with it), of one language ("" for none) or all."""
    text = README.read_text(encoding="utf-8")
    found = []
    for match in FENCE.finditer(text):
        if language is None or match.group(2) == language:
            line = text.count("\n", 0, match.start()) + 1
            found.append(Block(match.group(2), textwrap.dedent(match.group(3)), line))
    return found


def shell_sessions():
    """Each command of the blocks that show a shell ("$ " lines), with the
    output shown after it: (block, command, output)."""
    sessions = []
    for block in blocks(""):
        if not block.text.startswith("$ "):
            continue
        command = None
        output = []
        for line in block.text.splitlines():
            if line.startswith("$ "):
                if command is not None:
                    sessions.append((block, command, "".join(output)))
                command, output = line[2:], []
            else:
                output.append(line + "\n")
        sessions.append((block, command, "".join(output)))
    return sessions
