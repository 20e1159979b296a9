"""main: the command run from start to exit status."""

import argparse
import os

import tavrin

from tavrin_cli.arguments import parse_arguments
from tavrin_cli.descriptors import check_readable
from tavrin_cli.signals import ending_on_signals
from tavrin_cli.status import EXIT_FAILED, CliError, exit_status, settle_stderr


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


def main(argv: list[str] | None = None) -> int:
    command = "tavrin"
    try:
        with ending_on_signals():
            args = parse_arguments(argv)
            command = args.command
            load_assets(args)
            status = int(args.run(args))
    except BaseException as error:
        status = exit_status(error, command)
    settle_stderr()
    return status
