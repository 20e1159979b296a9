"""The command line's options, and their parsing into a Namespace whose run
is the command's function."""

import argparse
import contextlib
import io
import re
from collections.abc import Callable

import tavrin

from tavrin_cli.compress import run_compress
from tavrin_cli.decompress import run_decompress
from tavrin_cli.descriptors import write_stdout
from tavrin_cli.status import EXIT_DONE, write_stderr
from tavrin_cli.train import DEFAULT_ROUTER_FILE, run_train
from tavrin_cli.train_dictionary import run_train_dictionary

# Far beyond any machine's cores, and within what the module's int takes.
MAX_THREADS = 1024
# The sizes tavrin.train_dictionary takes (doc/api.md): checked here, so that
# a size it would refuse is a usage error before the samples are read.
MIN_DICTIONARY_SIZE = 256
MAX_DICTIONARY_SIZE = 16 << 20


def byte_size(text: str) -> int:
    """A size in bytes, with an optional K or M (KiB, MiB) suffix."""
    match = re.fullmatch(r"(\d+)\s*(?:([KkMm])(?:i?B)?)?", text)
    if not match:
        raise argparse.ArgumentTypeError(f"not a size: {text!r} (for example 4M, 512K or 65536)")
    unit = (match[2] or "").lower()
    return int(match[1]) << (20 if unit == "m" else 10 if unit == "k" else 0)


def block_size(text: str) -> int:
    """A block size: 4 bytes to 64M."""
    size = byte_size(text)
    if not 4 <= size <= 64 << 20:
        raise argparse.ArgumentTypeError(f"{text!r} is outside 4 bytes to 64M")
    return size


def dictionary_size(text: str) -> int:
    """A dictionary's budget: 256 bytes to 16M."""
    size = byte_size(text)
    if not MIN_DICTIONARY_SIZE <= size <= MAX_DICTIONARY_SIZE:
        raise argparse.ArgumentTypeError(f"{text!r} is outside {MIN_DICTIONARY_SIZE} bytes to "
                                         f"{MAX_DICTIONARY_SIZE >> 20}M")
    return size


def thread_count(text: str) -> int | None:
    """A number of threads; 0 means the machine's cores (None to the module)."""
    if not text.isdigit():
        raise argparse.ArgumentTypeError(f"not a number of threads: {text!r}")
    if int(text) > MAX_THREADS:
        raise argparse.ArgumentTypeError(f"{text} threads is more than {MAX_THREADS}")
    return int(text) or None


def add_asset_options(parser: argparse.ArgumentParser, suppress: bool) -> None:
    # On the commands the defaults are SUPPRESS, so that an option given before
    # the command is not overwritten by the command's default.
    parser.add_argument("--vocab", metavar="PATH", default=argparse.SUPPRESS if suppress else None,
                        help="vocabulary file to load instead of the embedded one")
    parser.add_argument("--router", metavar="PATH", default=argparse.SUPPRESS if suppress else None,
                        help="router table file to load instead of the embedded one (for example one made by train)")
    parser.add_argument("-q", "--quiet", action="store_true", default=argparse.SUPPRESS if suppress else False,
                        help="no progress display, nor training's progress lines")


def add_file_options(sub: argparse.ArgumentParser, what: str, makes: str) -> None:
    sub.add_argument("files", nargs="*", default=["-"], metavar="FILE",
                     help=f"{what} (default: standard input)")
    outputs = sub.add_mutually_exclusive_group()
    outputs.add_argument("-o", "--output", metavar="OUT", help=f"file to write {makes} to (one FILE only)")
    outputs.add_argument("-c", "--stdout", action="store_true", help=f"write {makes} to standard output")
    sub.add_argument("-f", "--force", action="store_true", help="overwrite an existing output file")
    removal = sub.add_mutually_exclusive_group()
    removal.add_argument("-k", "--keep", action="store_true", help="keep the input files (the default)")
    removal.add_argument("--rm", dest="remove", action="store_true",
                         help="remove each input file once its output file is written (a regular file only)")
    sub.add_argument("-T", "--threads", type=thread_count, default=None, metavar="N",
                     help="threads coding blocks at once (default, and 0: the machine's cores)")
    sub.add_argument("--raw", action="store_true",
                     help="a bare tavrin stream (as tavrin.compress makes), whole in memory, not a tavrin file")
    sub.add_argument("-D", "--dictionary", dest="dictionary_file", metavar="NAME.tvd",
                     help="dictionary file (made by train-dictionary) to code with; a file made with one "
                          "decompresses only with the same one")


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="tavrin",
        description="Compress and decompress English text with tavrin, test and list tavrin files, or train "
                    "the router table or a dictionary.",
        epilog="With FILE and no -o or -c, compress writes FILE.tvr and decompress writes FILE without .tvr; "
               "FILE stays unless --rm. Exit status: 0 done; 1 input, assets or dictionary refused, output exists, out of "
               "memory, or output not written; 2 usage error or unreadable input; 130 interrupted (129, 143: "
               "SIGHUP, SIGTERM). A tavrin "
               "file is checked as it is read, and records the dictionary it was made with; a bare stream (--raw) "
               "has no checksum, so other assets, another dictionary or damage may give a wrong text with "
               "status 0.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {tavrin.__version__}")
    add_asset_options(parser, suppress=False)
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def command(name: str, run: Callable[[argparse.Namespace], int], summary: str) -> argparse.ArgumentParser:
        sub = commands.add_parser(name, help=summary, description=summary)
        add_asset_options(sub, suppress=True)
        sub.set_defaults(run=run)
        return sub

    compress = command("compress", run_compress, "compress UTF-8 text into a tavrin file")
    add_file_options(compress, "texts to compress", "the tavrin file")
    compress.add_argument("-B", "--block-size", type=block_size, default=tavrin.DEFAULT_BLOCK_SIZE, metavar="SIZE",
                          help="largest block of text, in bytes or with K or M (default: 4M); memory grows "
                               "with it times the threads")

    decompress = command("decompress", run_decompress, "decompress tavrin files back into their texts")
    add_file_options(decompress, "tavrin files to decompress", "the text")
    modes = decompress.add_mutually_exclusive_group()
    modes.add_argument("-t", "--test", action="store_true", help="decode and check the files, write nothing")
    modes.add_argument("-l", "--list", action="store_true",
                       help="list each file's members, blocks, sizes, ratio, assets and dictionary, and whether "
                            "the -D one matches (reads the records only)")

    train = command("train", run_train, "train a router table on a corpus, write it and report")
    train.add_argument("corpus", metavar="CORPUS", help="text file to train on")
    train.add_argument("-o", "--output", default=DEFAULT_ROUTER_FILE, metavar="OUT.json",
                       help=f"router table file to write (default: {DEFAULT_ROUTER_FILE})")
    train.add_argument("-f", "--force", action="store_true", help="overwrite an existing table file")

    learn = command("train-dictionary", run_train_dictionary,
                    "train a dictionary on sample texts and write it (for -D)")
    learn.add_argument("samples", nargs="+", metavar="SAMPLE",
                       help="UTF-8 text files, each one sample (unless --lines or --jsonl); - for standard input")
    learn.add_argument("-o", "--output", required=True, metavar="NAME.tvd",
                       help="dictionary file to write; - for standard output")
    learn.add_argument("-f", "--force", action="store_true", help="overwrite an existing dictionary file")
    learn.add_argument("--size", type=dictionary_size, default=None, metavar="SIZE",
                       help="the dictionary file's budget in bytes, or with K or M: 256 bytes to 16M (default: "
                            "training's own, 64K)")
    split = learn.add_mutually_exclusive_group()
    split.add_argument("--lines", action="store_true", help="each line of each SAMPLE file is one sample")
    split.add_argument("--jsonl", metavar="FIELD",
                       help="each SAMPLE file holds JSON lines; each line's string FIELD is one sample")
    return parser


def check_arguments(parser: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    """Refuses combinations that argparse's groups cannot express."""
    if args.command in ("train", "train-dictionary"):
        return
    if args.output is not None and len(args.files) > 1:
        parser.error("-o takes one FILE; without it, each FILE gets its own output")
    if args.raw and args.command == "compress" and len(args.files) > 1 and args.stdout:
        parser.error("bare streams do not join: compress one FILE at a time with --raw -c")
    if args.command == "decompress" and (args.test or args.list):
        if args.output is not None or args.stdout or args.remove:
            parser.error("-t and -l write no output: they take no -o, -c or --rm")
        if args.list and args.raw:
            parser.error("-l lists tavrin files: a bare stream has no records")


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    """Parses the command line. argparse prints --help and --version to
    sys.stdout and ignores a failed write: here they go out as any output.
    What it prints on sys.stderr (a usage error) is held too and written as
    report writes: lost without a standard error, where argparse's own
    writing differs between 3.11 releases (3.11.2 fails on a None stderr,
    later ones ignore it)."""
    printed, complaint = io.StringIO(), io.StringIO()
    try:
        with contextlib.redirect_stdout(printed), contextlib.redirect_stderr(complaint):
            parser = build_parser()
            args = parser.parse_args(argv)
            check_arguments(parser, args)
            return args
    except SystemExit as e:
        if e.code == EXIT_DONE:
            write_stdout(printed.getvalue().encode())
        else:
            write_stderr(complaint.getvalue())
        raise
