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

from .batch import Coercion, Rendering, is_out_of_memory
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
display text, with the vespatil file-list handler. The input is each FILE, or
standard input without one (or for "-"); gzip input is decompressed as it is
read. Each FILE holds one value, whose stored form or display text is one
line of output, in the order of the FILEs; a value that fails has its error
text written to standard error (after the FILE's name when there are
several, whose output line is then empty).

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
  --max-value-bytes N
                 the largest value (or line, with --lines) read, in bytes,
                 or with a suffix K, M or G (powers of 1024; default 1G); a
                 larger one fails without being held, and the run goes on
                 with the next line or FILE
  --output FILE, -o FILE
                 write the output to FILE: a regular file (or a new one) is
                 replaced in one step when the run ends without an I/O error
                 or interruption, keeping its owner, group and mode, and is
                 otherwise left as it was (so is it when the one value of
                 the run fails); a device or FIFO is written to as it goes;
                 "-" and /dev/stdout are standard output
  --quiet, -q    no reports of failed values, hints or summary; the exit
                 status still tells
  --verbose      the summary of a --lines run also when nothing failed
  --help, -h     print this text
  --version      print the version

exit status:
  0    every value was coerced or rendered
  1    a value failed (with --lines: at least one line)
  2    a usage error, an I/O error (a missing file, a directory, a failed
       read or write, an output that was closed), or out of memory
  130  interrupted (Ctrl-C; 143 for SIGTERM, 129 for SIGHUP)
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
VALUED = {
    "--jobs": "jobs",
    "-j": "jobs",
    "--lang": "lang",
    "--max-value-bytes": "max_value_bytes",
    "--output": "output",
    "-o": "output",
}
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
        self.max_value_bytes: Optional[str] = None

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
    if options.raw and not options.lines:
        raise UsageError("--raw is an option of render --lines")
    if options.quiet and options.verbose:
        raise UsageError("--quiet and --verbose exclude each other")
    if options.jobs is not None:
        job_count(options.jobs)
    if options.max_value_bytes is not None:
        byte_count(options.max_value_bytes)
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


# --max-value-bytes: the default, and the suffixes a size may end with.
DEFAULT_MAX_VALUE_BYTES = 1 << 30
SIZE_SUFFIXES = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}


def byte_count(text: str) -> int:
    """A whole number of bytes, at least 1, with an optional K, M or G."""
    number, suffix = (text[:-1], text[-1].upper()) if text[-1:].isalpha() else (text, "")
    try:
        count = int(number) * SIZE_SUFFIXES[suffix] if number.isdigit() else 0
    except KeyError:
        count = 0
    if count < 1:
        raise UsageError(
            "--max-value-bytes needs a size in bytes of at least 1, such as 4096, 64K, 16M "
            "or 1G, not {!r}".format(text)
        )
    return count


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


# ---- one value per FILE -------------------------------------------------------------


def run_single(
    operation: Operation,
    sources: List[Source],
    output: Output,
    report: Reporter,
    quiet: bool,
    limit: int,
) -> int:
    """Each source one value, its output one line, in order. With one
    source, a failure writes nothing (an --output FILE is left as it was);
    with several, a failed value's line is empty, its report starts with
    the source's name, and the run goes on."""
    named = len(sources) > 1
    status = EXIT_OK
    for source in sources:
        value = source.read_value(limit)
        if value is None:
            error = "the value is longer than the limit of {} bytes (--max-value-bytes)".format(limit)
            hints: List[str] = []
        else:
            (result,) = operation.many([value])
            del value
            if isinstance(result, str):
                output.write(result.encode("utf-8"))
                output.write(b"\n")
                continue
            if is_out_of_memory(result.error):
                raise MemoryError
            error = result.error
            hints = [source.hint.text] if source.hint is not None else []
            if "trailing characters" in error:
                hints.append(TRAILING_HINT.text)
        status = EXIT_FAILED
        if named:
            output.write(b"\n")
        if not quiet:
            report((source.name + ": " if named else "") + error, *dict.fromkeys(hints))
    if status == EXIT_OK or named:
        output.commit()
    else:
        output.discard()
    return status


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
    leaves FILE as it was and says so; the status is still theirs."""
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
    limit = (
        DEFAULT_MAX_VALUE_BYTES
        if options.max_value_bytes is None
        else byte_count(options.max_value_bytes)
    )
    sources = [Source(path, 0 in closed) for path in options.files]
    try:
        if options.output in (None, "-"):
            output = Output.standard(1 in closed)
        else:
            output = Output.to_path(options.output, closed)
    except OutputError as error:
        return failed_output(error, report)
    try:
        if options.lines:
            failed = run_lines(
                operation, sources, output, report, options.quiet, options.verbose, limit
            )
            return EXIT_FAILED if failed else EXIT_OK
        return run_single(operation, sources, output, report, options.quiet, limit)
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
    except KeyboardInterrupt:
        if output.replaces:
            output.discard()
            if not options.quiet:
                report("interrupted; {} was left as it was".format(output.name), wait=1.0)
        raise
    except BaseException:
        output.discard()
        raise


if __name__ == "__main__":
    sys.exit(main(prog="python -m vespatil_filelist.cli"))
