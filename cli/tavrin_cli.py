"""The tavrin command: compress, decompress and train from the shell.

    tavrin [--vocab PATH] [--router PATH] compress [FILE] [-o OUT]
    tavrin [--vocab PATH] [--router PATH] decompress [FILE] [-o OUT]
    tavrin [--vocab PATH] [--quiet] train CORPUS [-o OUT.json]

FILE and OUT default to standard input and output, and "-" names them too;
both are read and written as bytes. The options before the command may also
follow it. Unlike tavrin.init, which falls back to the embedded asset for a
path it cannot read, the command refuses such a path.

Exit status: 0 done; 1 the input or the assets were refused (text that is not
UTF-8, a stream that does not decode, a router file that is not a router
table), memory ran out, or the output was not written in full; 2 a usage
error, or an input that cannot be read (a file named on the command line, or a
closed standard input); 130 interrupted. A reader that goes away (a broken
pipe, as with "| head") ends the command quietly with 1. A bare stream has no checksum: decoded with other assets, or
damaged, it may give a wrong text with status 0.

Every other failure is one line on standard error, never a traceback, also
when standard error is closed or full (the line is then lost, never written
into the output). The steps raise CliError with their message and status, and
exit_status is the one place that maps what else they raise (argparse's exit,
MemoryError, the engine's errors) to a line and a status. Data goes out
through write_output and write_all, which write every byte or raise: a short
write is continued, a non-blocking descriptor that is full is waited on (as
gzip and zstd wait for a pipe to drain), and a cut file named with -o is
removed. read_all is their counterpart for standard input.
"""

import argparse
import contextlib
import io
import os
import select
import stat
import sys
from collections.abc import Callable
from importlib.metadata import version
from typing import TextIO

import tavrin

EXIT_DONE = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130
# tavrin.train's own default output.
DEFAULT_ROUTER_FILE = "router_stateless_v5_2nd_order.json"
OTHER_ASSETS = ("a damaged stream, not a tavrin stream, or one made with other assets: "
                "decompress with the --vocab and --router it was compressed with")
READ_CHUNK = 1 << 20


class CliError(Exception):
    """A failure reported as one line on standard error, with its exit status."""

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


def wait_until_ready(fd: int, event: int) -> None:
    """Blocks until the non-blocking descriptor fd is ready for event (select.POLLIN or select.POLLOUT)."""
    poller = select.poll()
    poller.register(fd, event)
    poller.poll()


def write_all(fd: int, data: bytes) -> None:
    """Writes all of data to the descriptor fd, or raises OSError. A write may
    take less than it was given (a disk about to fill up, a pipe), and on a
    non-blocking descriptor that is full it takes nothing: either way the rest
    follows, once the descriptor is writable again."""
    view = memoryview(data)
    while view:
        try:
            view = view[os.write(fd, view):]
        except BlockingIOError:
            wait_until_ready(fd, select.POLLOUT)


def read_all(fd: int) -> bytearray:
    """Reads the descriptor fd to its end, or raises OSError. A non-blocking
    descriptor with nothing to read yet is waited on: its input is not over."""
    data = bytearray()
    while True:
        try:
            chunk = os.read(fd, READ_CHUNK)
        except BlockingIOError:
            wait_until_ready(fd, select.POLLIN)
            continue
        if not chunk:
            return data
        data += chunk


def standard_fd(stream: TextIO | None, what: str, status: int) -> int:
    """The descriptor of a standard stream; None stands for one that was closed when the command started."""
    if stream is None:
        raise CliError(f"cannot {what}: it is closed", status)
    return stream.fileno()


def display_name(path: str) -> str:
    return "standard input" if path == "-" else repr(path)


def check_readable(path: str, what: str) -> None:
    try:
        with open(path, "rb"):
            pass
    except OSError as e:
        raise CliError(f"cannot read {what} {path!r}: {e.strerror}", EXIT_USAGE) from None


def read_input(path: str) -> bytes | bytearray:
    try:
        if path == "-":
            return read_all(standard_fd(sys.stdin, "read standard input", EXIT_USAGE))
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise CliError(f"cannot read {display_name(path)}: {e.strerror}", EXIT_USAGE) from None


def stdout_fd() -> int:
    return standard_fd(sys.stdout, "write standard output", EXIT_FAILED)


def write_file(path: str, data: bytes) -> None:
    """Writes data to the file at path whole, or removes what was written of it
    and raises. What is not a regular file (/dev/full, a named pipe) stays."""
    f = open(path, "wb", buffering=0)
    regular = stat.S_ISREG(os.fstat(f.fileno()).st_mode)
    try:
        with f:
            write_all(f.fileno(), data)
    except BaseException:
        if regular:
            with contextlib.suppress(OSError):
                os.unlink(path)
        raise


def write_output(path: str, data: bytes) -> None:
    """Writes data to the file at path, or to standard output for "-", in full;
    else raises CliError (or BrokenPipeError: the reader went away)."""
    try:
        if path == "-":
            write_all(stdout_fd(), data)
        else:
            write_file(path, data)
    except BrokenPipeError:
        raise
    except OSError as e:
        name = "standard output" if path == "-" else repr(path)
        raise CliError(f"cannot write {name}: {e.strerror}", EXIT_FAILED) from None


def load_assets(args: argparse.Namespace) -> None:
    """Loads the asset files named on the command line; without any, the first
    call loads the embedded ones."""
    if args.vocab is None and args.router is None:
        return
    if args.vocab is not None:
        check_readable(args.vocab, "vocabulary")
    if args.router is not None:
        check_readable(args.router, "router table")
    # Quietly: the files are readable, so the loaders could only report the
    # embedded copy standing in for an asset not named, which is no news here.
    try:
        tavrin.init(os.fsencode(args.vocab or ""), os.fsencode(args.router or ""), True)
    except (ValueError, IndexError, RuntimeError) as e:
        raise CliError(f"cannot load the assets: {e}", EXIT_FAILED) from None


def run_compress(args: argparse.Namespace) -> None:
    if args.output == "-" and os.isatty(stdout_fd()):
        raise CliError("compressed data is not written to a terminal: use -o FILE or a pipe", EXIT_USAGE)
    data = read_input(args.file)
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        # The stream would be made, but decompress could not give the text back.
        raise CliError(f"{display_name(args.file)} is not UTF-8 text ({e.reason} at byte {e.start}): "
                       "tavrin compresses UTF-8 text only", EXIT_FAILED) from None
    write_output(args.output, tavrin.compress(data))


def run_decompress(args: argparse.Namespace) -> None:
    data = read_input(args.file)
    try:
        text = tavrin.decompress(data)
    except UnicodeDecodeError:
        raise CliError(f"{display_name(args.file)} does not decode to UTF-8 text: {OTHER_ASSETS}",
                       EXIT_FAILED) from None
    except (ValueError, RuntimeError) as e:
        raise CliError(f"cannot decompress {display_name(args.file)} ({e}): {OTHER_ASSETS}", EXIT_FAILED) from None
    write_output(args.output, text.encode("utf-8"))


def run_train(args: argparse.Namespace) -> None:
    # A corpus must be a file: tavrin.train would take a missing path as the
    # corpus text itself.
    check_readable(args.corpus, "corpus")
    tavrin.train(os.fsencode(args.corpus), os.fsencode(args.output), args.quiet)


def add_asset_options(parser: argparse.ArgumentParser, suppress: bool) -> None:
    # On the commands the defaults are SUPPRESS, so that an option given before
    # the command is not overwritten by the command's default.
    parser.add_argument("--vocab", metavar="PATH", default=argparse.SUPPRESS if suppress else None,
                        help="vocabulary file to load instead of the embedded one")
    parser.add_argument("--router", metavar="PATH", default=argparse.SUPPRESS if suppress else None,
                        help="router table file to load instead of the embedded one (for example one made by train)")
    parser.add_argument("-q", "--quiet", action="store_true", default=argparse.SUPPRESS if suppress else False,
                        help="do not print training's progress lines")


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="tavrin", description="Compress and decompress English text with tavrin, or train its router table.",
        epilog="Exit status: 0 done; 1 input or assets refused, out of memory, or output not written; 2 usage "
               "error or unreadable input; 130 interrupted. A stream decodes only with the vocabulary and router "
               "table that made it; it has no checksum, so other assets or damage may give a wrong text with "
               "status 0.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {version('tavrin')}")
    add_asset_options(parser, suppress=False)
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def command(name: str, run: Callable[[argparse.Namespace], None], summary: str) -> argparse.ArgumentParser:
        sub = commands.add_parser(name, help=summary, description=summary)
        add_asset_options(sub, suppress=True)
        sub.set_defaults(run=run)
        return sub

    compress = command("compress", run_compress, "compress UTF-8 text into a tavrin stream")
    compress.add_argument("file", nargs="?", default="-", metavar="FILE",
                          help="text to compress (default: standard input)")
    compress.add_argument("-o", "--output", default="-", metavar="OUT",
                          help="file to write the stream to (default: standard output)")

    decompress = command("decompress", run_decompress, "decompress a tavrin stream back into its text")
    decompress.add_argument("file", nargs="?", default="-", metavar="FILE",
                            help="stream to decompress (default: standard input)")
    decompress.add_argument("-o", "--output", default="-", metavar="OUT",
                            help="file to write the text to (default: standard output)")

    train = command("train", run_train, "train a router table on a corpus, write it and report")
    train.add_argument("corpus", metavar="CORPUS", help="text file to train on")
    train.add_argument("-o", "--output", default=DEFAULT_ROUTER_FILE, metavar="OUT.json",
                       help=f"router table file to write (default: {DEFAULT_ROUTER_FILE})")
    return parser


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    """Parses the command line. argparse prints --help and --version to
    sys.stdout and ignores a failed write: here they go out as any output. It
    also prints a usage error there when standard error is closed: that text
    is dropped, never taken for output."""
    printed = io.StringIO()
    try:
        with contextlib.redirect_stdout(printed):
            return build_parser().parse_args(argv)
    except SystemExit as e:
        if e.code == EXIT_DONE:
            write_output("-", printed.getvalue().encode())
        raise


def report(message: str) -> None:
    """Writes one line on standard error. Without a standard error, or with a
    full one, the line is lost (print(file=None) would write it into the
    output)."""
    if sys.stderr is None:
        return
    with contextlib.suppress(OSError):
        print(f"tavrin: {message}", file=sys.stderr)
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
        case MemoryError():
            # Python's own MemoryError has no message, the engine's says "std::bad_alloc".
            report(f"{command} failed: out of memory")
        case ValueError() | IndexError() | RuntimeError():
            report(f"{command} failed: {error}")
        case _:
            raise error
    return EXIT_FAILED


def main(argv: list[str] | None = None) -> int:
    command = "tavrin"
    try:
        args = parse_arguments(argv)
        command = args.command
        load_assets(args)
        args.run(args)
        status = EXIT_DONE
    except BaseException as error:
        status = exit_status(error, command)
    settle_stderr()
    return status


if __name__ == "__main__":
    sys.exit(main())
