"""The tavrin command: compress, decompress and train from the shell.

    tavrin [--vocab PATH] [--router PATH] compress [FILE] [-o OUT]
    tavrin [--vocab PATH] [--router PATH] decompress [FILE] [-o OUT]
    tavrin [--vocab PATH] [--quiet] train CORPUS [-o OUT.json]

FILE and OUT default to standard input and output, and "-" names them too;
both are read and written as bytes. The options before the command may also
follow it. Unlike tavrin.init, which falls back to the embedded asset for a
path it cannot read, the command refuses such a path.

Exit status: 0 done; 1 the input or the assets were refused (text that is not
UTF-8, a damaged stream or one made with other assets, a router file that is
not a router table) or the output could not be written; 2 a usage error, or a
file named on the command line that cannot be read.
"""

import argparse
import os
import sys
from collections.abc import Callable
from importlib.metadata import version

import tavrin

EXIT_FAILED = 1
EXIT_USAGE = 2
# tavrin.train's own default output.
DEFAULT_ROUTER_FILE = "router_stateless_v5_2nd_order.json"
OTHER_ASSETS = ("a damaged stream, not a tavrin stream, or one made with other assets: "
                "decompress with the --vocab and --router it was compressed with")


class CliError(Exception):
    """A failure reported as one line on standard error, with its exit status."""

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


def display_name(path: str) -> str:
    return "standard input" if path == "-" else repr(path)


def check_readable(path: str, what: str) -> None:
    try:
        with open(path, "rb"):
            pass
    except OSError as e:
        raise CliError(f"cannot read {what} {path!r}: {e.strerror}", EXIT_USAGE) from None


def read_input(path: str) -> bytes:
    if path == "-":
        return sys.stdin.buffer.read()
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise CliError(f"cannot read {path!r}: {e.strerror}", EXIT_USAGE) from None


def write_output(path: str, data: bytes) -> None:
    if path == "-":
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
        return
    try:
        with open(path, "wb") as f:
            f.write(data)
    except OSError as e:
        raise CliError(f"cannot write {path!r}: {e.strerror}", EXIT_FAILED) from None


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
    if args.output == "-" and sys.stdout.isatty():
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
        epilog="Exit status: 0 done, 1 input or assets refused or output not written, 2 usage error or "
               "unreadable file. A stream decodes only with the vocabulary and router table that made it.")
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


def main(argv: list[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    try:
        load_assets(args)
        args.run(args)
    except CliError as e:
        print(f"tavrin: {e}", file=sys.stderr)
        return e.status
    except (ValueError, IndexError, RuntimeError, MemoryError) as e:
        print(f"tavrin: {args.command} failed: {e or type(e).__name__}", file=sys.stderr)
        return EXIT_FAILED
    except BrokenPipeError:
        # The reader went away; keep the interpreter's final flush from failing again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_FAILED
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
