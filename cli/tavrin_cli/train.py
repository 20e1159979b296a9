"""tavrin train: a router table trained on a corpus, written as the other
outputs are."""

import argparse
import os

import tavrin

from tavrin_cli.descriptors import check_readable, write_stdout
from tavrin_cli.outputs import current_umask, existing_output, file_in_place
from tavrin_cli.status import EXIT_DONE, EXIT_FAILED, CliError

# tavrin.train's own default output, and the first of the lines it prints.
DEFAULT_ROUTER_FILE = "router_stateless_v5_2nd_order.json"
TRAINING_STARTED = b"--- ROUTER TRAINING PHASE STARTED (2nd-Order Markov) ---\n"


def run_train(args: argparse.Namespace) -> int:
    """Trains a table on the corpus and writes it as the other outputs are
    written: a new file under a temporary name, renamed into place once
    whole, an existing one replaced only with -f and never the corpus. The
    engine prints the name it writes to, the temporary one: the progress
    lines are printed here instead, naming the output."""
    # A corpus must be a file: tavrin.train would take a missing path as the
    # corpus text itself.
    check_readable(args.corpus, "corpus")
    name = repr(args.output)
    existing = existing_output(args.output, name, os.stat(args.corpus), args.force)
    if not args.quiet:
        write_stdout(TRAINING_STARTED)
    if existing == "special":
        tavrin.train(os.fsencode(args.corpus), os.fsencode(args.output), True)
    else:
        with file_in_place(args.output, name, args.force) as (fd, temporary):
            try:
                tavrin.train(os.fsencode(args.corpus), os.fsencode(temporary), True)
            except RuntimeError as e:
                raise CliError(f"train failed: {str(e).replace(temporary, args.output)}", EXIT_FAILED) from None
            try:
                os.chmod(temporary, 0o666 & ~current_umask())
            except OSError as e:
                raise CliError(f"cannot write {name}: {e.strerror}", EXIT_FAILED) from None
    if not args.quiet:
        write_stdout(f"Training completed. Saved pre-trained matrix to '{args.output}'.\n\n".encode())
    return EXIT_DONE
