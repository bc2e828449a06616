"""``python -m vespatil_filelist``: the command line (see ``cli``)."""

import sys

from .cli import main

sys.exit(main(prog="python -m vespatil_filelist"))
