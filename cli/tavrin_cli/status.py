"""Exit statuses and the one-line reports on standard error. The steps raise
CliError with their message and status; exit_status is the one place that
maps what else they raise (argparse's exit, MemoryError, the engine's
errors, an unexpected OSError) to a line and a status."""

import argparse
import contextlib
import os
import sys
from collections.abc import Callable

from tavrin_cli.signals import Terminated

EXIT_DONE = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130


class CliError(Exception):
    """A failure reported as one line on standard error, with its exit status."""

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


def report(message: str) -> None:
    """Writes one line on standard error."""
    write_stderr(f"tavrin: {message}\n")


def write_stderr(text: str) -> None:
    """Writes text on standard error. Without a standard error, or with a full
    one, it is lost (print(file=None) would write it into the output)."""
    if sys.stderr is None:
        return
    with contextlib.suppress(OSError):
        sys.stderr.write(text)
    settle_stderr()


def settle_stderr() -> None:
    """Flushes standard error, where argparse also writes. If that fails, the
    descriptor is pointed at /dev/null, so that the interpreter's own flush at
    exit does not fail again (with a traceback and status 120)."""
    if sys.stderr is None:
        return
    try:
        sys.stderr.flush()
    except OSError:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stderr.fileno())


def exit_status(error: BaseException, command: str) -> int:
    """Reports an error that ended the command in one line on standard error and
    returns its exit status. An error that no input or environment explains (a
    bug) is raised again, for its traceback."""
    match error:
        case SystemExit(code=int(code)):  # argparse: --help, --version, or a usage error that it reported
            return code
        case CliError(status=status):
            report(str(error))
            return status
        case BrokenPipeError():
            return EXIT_FAILED
        case KeyboardInterrupt():
            return EXIT_INTERRUPTED
        case Terminated(signum=signum):
            return 128 + signum
        case MemoryError():
            # Python's own MemoryError has no message, the engine's says "std::bad_alloc".
            report(f"{command} failed: out of memory")
        case ValueError() | IndexError() | RuntimeError():
            report(f"{command} failed: {error}")
        case OSError(strerror=str(reason)):  # a call on a file that no step expected to fail
            report(f"{command} failed: {reason}" + (f": {error.filename!r}" if error.filename else ""))
        case _:
            raise error
    return EXIT_FAILED


def for_each_file(args: argparse.Namespace, job: Callable[[str], None]) -> int:
    """Runs job on every file named; a failure is reported and the next
    file is done. Returns the worst exit status. An interruption, or a
    reader that went away, ends the command."""
    worst = EXIT_DONE
    for path in args.files:
        try:
            job(path)
        except BrokenPipeError:
            raise
        except Exception as error:
            worst = max(worst, exit_status(error, args.command))
    return worst
