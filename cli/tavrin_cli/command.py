"""main: the command run from start to exit status."""

import argparse
import os

import tavrin

from tavrin_cli.arguments import parse_arguments
from tavrin_cli.descriptors import check_readable
from tavrin_cli.signals import ending_on_signals
from tavrin_cli.status import EXIT_FAILED, EXIT_USAGE, CliError, exit_status, settle_stderr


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


# Above any dictionary file: its two texts are at most 1 MiB each and the rest
# a few MiB (doc/dictionary_format.md). Reading stops here, so that -D
# /dev/zero fails instead of filling the memory.
DICTIONARY_FILE_LIMIT = 64 << 20


def load_dictionary(args: argparse.Namespace) -> None:
    """Loads the dictionary file that -D names into args.dictionary (None
    without -D), once for all the files of the command."""
    path = getattr(args, "dictionary_file", None)
    args.dictionary = None
    if path is None:
        return
    try:
        with open(path, "rb") as f:
            data = f.read(DICTIONARY_FILE_LIMIT + 1)
    except OSError as e:
        raise CliError(f"cannot read dictionary {path!r}: {e.strerror}", EXIT_USAGE) from None
    try:
        if len(data) > DICTIONARY_FILE_LIMIT:
            raise ValueError(f"larger than {DICTIONARY_FILE_LIMIT >> 20} MiB: not a tavrin dictionary")
        args.dictionary = tavrin.Dictionary(data)
    except ValueError as e:
        raise CliError(f"cannot load the dictionary {path!r}: {e}", EXIT_FAILED) from None


def main(argv: list[str] | None = None) -> int:
    command = "tavrin"
    try:
        with ending_on_signals():
            args = parse_arguments(argv)
            command = args.command
            load_assets(args)
            load_dictionary(args)
            status = int(args.run(args))
    except BaseException as error:
        status = exit_status(error, command)
    settle_stderr()
    return status
