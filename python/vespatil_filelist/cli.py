"""The command line: coerce or render one file-list value, or JSON Lines of them.

Every byte of output is written or the run fails; every line on standard
error starts with the program's name; a run whose values all succeed says
nothing there. Start-up stays short: a run imports only os and sys besides
the package; threading and queue for --lines, zlib for gzip input and
signal for --output come only with them.
"""

from __future__ import annotations

import os
import sys

from .batch import Coercion, Rendering
from .cli_input import TRAILING_HINT, InputError, Source
from .cli_lines import run_lines
from .cli_output import PROGRAM, PREFIX, Output, OutputError, Reporter, reopen_closed_standard_streams

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Iterator, List, Optional, Set, Union

    from .batch import Operation

__all__ = ["PREFIX", "PROGRAM", "main"]

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130  # 128 + SIGINT, what a shell shows for Ctrl-C
EXIT_BROKEN_PIPE = 141  # 128 + SIGPIPE

HELP = """\
usage: {prog} coerce [options] [FILE...]
       {prog} render [--lang CODE] [-r] [options] [FILE...]
       {prog} --version

Coerce file-list values into their stored form, or render stored values as
display text, with the vespatil file-list handler. The input is each FILE in
turn, or standard input without one (or for "-"); gzip input is decompressed
as it is read. The stored form, or the display text, is written to standard
output; a value that fails has its error text written to standard error.

commands:
  coerce         print the stored form of a file-list value: an array of
                 complete file objects, or null
  render         print the display text of a stored value: the display name
                 of each file, joined by ", "

options:
  --lines        read JSON Lines: one value per line (lines end at line
                 feeds; the end of each FILE ends its last line). Each line
                 gives one output line, in input order, written as soon as
                 its chunk is done. A failure gives an empty output line and
                 the report "line N: TEXT" on standard error, or "line N,
                 element K: TEXT" when the value is an array whose element K
                 (counting from 0) is the first bad one; with several FILEs
                 the report starts with the FILE. A blank line gives an empty
                 output line and is no failure. When a line failed, a summary
                 ends the run.
  --jobs N, -j N threads that work on the lines of a chunk (default: all the
                 cores this process may use, which is also the most)
  --lang CODE    (render) the language whose titles are preferred, compared
                 exactly (default: none, which prefers en)
  --raw, -r      (render --lines) write each display text as it is rather
                 than as a JSON string; a text that holds a line break then
                 takes more than one line, so lines no longer pair
  --output FILE, -o FILE
                 write the output to FILE through a temporary file in its
                 folder, which replaces FILE only when the run ends without
                 an I/O error or interruption; otherwise FILE is left as it
                 was (a single value that fails leaves it too); "-" is
                 standard output
  --quiet, -q    no reports of failed values, hints or summary; the exit
                 status still tells
  --verbose      the summary of a --lines run also when nothing failed
  --help, -h     print this text
  --version      print the version

exit status:
  0    every value was coerced or rendered
  1    a value failed (with --lines: at least one line)
  2    a usage error, or an I/O error (a missing file, a directory, a failed
       read or write, an output that was closed)
  130  interrupted (Ctrl-C)
  141  the output was closed before the end (as by `| head`): quietly

Every line written to standard error starts with "{program}: ".
"""

USAGE = "usage: {prog} {{coerce|render}} [options] [FILE...]; see {prog} --help"


class UsageError(Exception):
    """The command line is not one the program takes; the text says why."""


# ---- arguments ---------------------------------------------------------------------

FLAGS = {
    "--lines": "lines",
    "--raw": "raw",
    "-r": "raw",
    "--quiet": "quiet",
    "-q": "quiet",
    "--verbose": "verbose",
    "--help": "help",
    "-h": "help",
    "--version": "version",
}
VALUED = {"--jobs": "jobs", "-j": "jobs", "--lang": "lang", "--output": "output", "-o": "output"}
COMMANDS = ("coerce", "render")


class Options:
    """What the command line asks for."""

    def __init__(self) -> None:
        self.command = ""
        self.files: List[str] = []
        self.lines = False
        self.raw = False
        self.quiet = False
        self.verbose = False
        self.help = False
        self.version = False
        self.jobs: Optional[str] = None
        self.lang: Optional[str] = None
        self.output: Optional[str] = None

    def set(self, name: str, value: Union[str, bool]) -> None:
        setattr(self, name, value)


def parse_arguments(arguments: List[str]) -> Options:
    """Options anywhere among the command and the FILEs; ``--`` ends them.
    Short flags group (``-rq``); a value follows its option as the next
    argument, after ``=`` for a long one, or joined to a short one."""
    options = Options()
    words: List[str] = []
    rest = iter(arguments)
    for argument in rest:
        if argument == "--":
            words.extend(rest)
            break
        if argument == "-" or not argument.startswith("-"):
            words.append(argument)
            continue
        if argument.startswith("--"):
            name, equals, value = argument.partition("=")
            if name in FLAGS and not equals:
                options.set(FLAGS[name], True)
            elif name in VALUED:
                options.set(VALUED[name], value if equals else next_value(rest, name))
            elif name in FLAGS:
                raise UsageError("option {} takes no value".format(name))
            else:
                raise UsageError("unknown option {}".format(name))
            continue
        letters = argument[1:]
        while letters:
            name, letters = "-" + letters[0], letters[1:]
            if name in FLAGS:
                options.set(FLAGS[name], True)
            elif name in VALUED:
                options.set(VALUED[name], letters or next_value(rest, name))
                letters = ""
            else:
                raise UsageError("unknown option {}".format(name))
    if options.help or options.version:
        return options
    if not words:
        raise UsageError("no command given: coerce or render")
    options.command, options.files = words[0], words[1:] or ["-"]
    if options.command not in COMMANDS:
        raise UsageError("unknown command {!r}: coerce or render".format(options.command))
    if options.command != "render":
        for given, name in ((options.lang is not None, "--lang"), (options.raw, "--raw")):
            if given:
                raise UsageError("{} is an option of render".format(name))
    if options.quiet and options.verbose:
        raise UsageError("--quiet and --verbose exclude each other")
    if options.jobs is not None:
        job_count(options.jobs)
    return options


def next_value(rest: Iterator[str], name: str) -> str:
    for value in rest:
        return value
    raise UsageError("option {} needs a value".format(name))


def job_count(text: str) -> int:
    """A whole number of at least 1; the batch caps it at the cores."""
    try:
        jobs = int(text)
    except ValueError:
        jobs = 0
    if jobs < 1:
        raise UsageError("--jobs needs a whole number of at least 1, not {!r}".format(text))
    return jobs


def write_text(text: str, closed: bool, report: Reporter) -> int:
    """--help and --version: written in full like any output."""
    try:
        Output.standard(closed).write(text.encode("utf-8"))
    except OutputError as error:
        return failed_output(error, report)
    return EXIT_OK


def failed_output(error: OutputError, report: Reporter) -> int:
    if error.text is None:
        return EXIT_BROKEN_PIPE
    report(error.text)
    return EXIT_USAGE


# ---- one value ---------------------------------------------------------------------


def run_single(
    operation: Operation, sources: List[Source], output: Output, report: Reporter, quiet: bool
) -> int:
    """The sources, one after another, as one value."""
    value = b"".join(data for source in sources for data in source.read())
    (result,) = operation.many([value])
    if isinstance(result, str):
        output.write(result.encode("utf-8"))
        output.write(b"\n")
        output.commit()
        return EXIT_OK
    output.discard()
    if not quiet:
        hints = [source.hint for source in sources if source.hint is not None]
        if "trailing characters" in result.error:
            hints.append(TRAILING_HINT)
        report(result.error, *dict.fromkeys(hint.text for hint in hints))
    return EXIT_FAILED


# ---- the program -------------------------------------------------------------------


def main(argv: Optional[List[str]] = None, prog: Optional[str] = None) -> int:
    closed = reopen_closed_standard_streams()
    report = Reporter()
    name = prog or PROGRAM
    try:
        options = parse_arguments(sys.argv[1:] if argv is None else argv)
    except UsageError as error:
        report(str(error), USAGE.format(prog=name))
        return EXIT_USAGE
    if options.help:
        return write_text(HELP.format(prog=name, program=PROGRAM), 1 in closed, report)
    if options.version:
        from . import __version__

        return write_text("{} {}\n".format(PROGRAM, __version__), 1 in closed, report)
    stopping_signal: List[int] = []
    if options.output not in (None, "-"):
        stop_on_termination(stopping_signal)
    try:
        status = run(options, closed, report)
    except KeyboardInterrupt:
        status = EXIT_INTERRUPTED
    if status == EXIT_INTERRUPTED and stopping_signal:
        return 128 + stopping_signal[0]
    return status


def stop_on_termination(received: List[int]) -> None:
    """SIGTERM and SIGHUP end the run as Ctrl-C does, so that --output
    leaves no temporary file behind; the status is still theirs."""
    import signal

    def stop(number: int, frame: object) -> None:
        received.append(number)
        raise KeyboardInterrupt

    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop)


def run(options: Options, closed: Set[int], report: Reporter) -> int:
    operation: Operation
    jobs = 1 if not options.lines else (None if options.jobs is None else job_count(options.jobs))
    if options.command == "coerce":
        operation = Coercion(jobs)
    else:
        # Undecodable argument bytes come back as they were given.
        language = None if options.lang is None else os.fsencode(options.lang)
        operation = Rendering(language, raw=options.raw, jobs=jobs)
    sources = [Source(path, 0 in closed) for path in options.files]
    try:
        if options.output in (None, "-"):
            output = Output.standard(1 in closed)
        else:
            output = Output.to_file(options.output)
    except OutputError as error:
        return failed_output(error, report)
    try:
        if options.lines:
            failed = run_lines(operation, sources, output, report, options.quiet, options.verbose)
            return EXIT_FAILED if failed else EXIT_OK
        return run_single(operation, sources, output, report, options.quiet)
    except InputError as error:
        output.discard()
        report(str(error))
        return EXIT_USAGE
    except OutputError as error:
        output.discard()
        return failed_output(error, report)
    except MemoryError:
        output.discard()
        report("out of memory")
        return EXIT_USAGE
    except BaseException:
        output.discard()
        raise
