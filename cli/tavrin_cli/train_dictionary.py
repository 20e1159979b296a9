"""tavrin train-dictionary: a dictionary trained on sample texts, written as
the other outputs are (a temporary file renamed into place once whole)."""

import argparse
import os
import sys
from collections.abc import Iterator

import tavrin

from tavrin_cli.descriptors import Input, read_whole, stdout_fd, write_stdout, writer
from tavrin_cli.outputs import current_umask, existing_output, file_in_place
from tavrin_cli.progress import Progress
from tavrin_cli.status import EXIT_DONE, EXIT_FAILED, EXIT_USAGE, CliError, write_stderr

NOT_TO_TERMINAL = "a dictionary is not written to a terminal: use -o FILE or a pipe"


def samples_of(args: argparse.Namespace, source: Input, data: bytes) -> Iterator[str | bytes]:
    """The samples one file gives: itself, each of its lines (--lines, empty
    ones left out), or each JSON line's string field (--jsonl). A JSON string
    may hold a lone surrogate ("\\ud800"), which is no text that UTF-8 can
    carry: its line is refused, as a line that is not JSON is."""
    if not args.lines and args.jsonl is None:
        yield data
        return
    import json  # here: the other commands have no use for it, and every run pays for what is imported

    for number, line in enumerate(data.split(b"\n"), 1):
        if not line.strip():
            continue
        if args.lines:
            yield line
            continue
        try:
            record = json.loads(line)
        except ValueError as e:
            raise CliError(f"{source.name} line {number}: not a JSON line ({e})", EXIT_FAILED) from None
        value = record.get(args.jsonl) if isinstance(record, dict) else None
        if not isinstance(value, str):
            raise CliError(f"{source.name} line {number}: no string field {args.jsonl!r}", EXIT_FAILED)
        try:
            value.encode()
        except UnicodeEncodeError as e:
            raise CliError(f"{source.name} line {number}: the field {args.jsonl!r} is not UTF-8 text (a lone "
                           f"surrogate \\u{ord(value[e.start]):04x} at character {e.start})", EXIT_FAILED) from None
        yield value


def read_samples(args: argparse.Namespace, shown: Progress) -> tuple[list[str | bytes], list[os.stat_result]]:
    """Every sample of every SAMPLE file, and the files' status (to refuse
    an output that is one of them)."""
    samples: list[str | bytes] = []
    stats = []
    taken = 0
    for path in args.samples:
        with Input(path) as source:
            data = read_whole(source)
            stats.append(source.stat)
        taken += len(data)
        samples.extend(samples_of(args, source, data))
        shown.update(taken, 0)
    return samples, stats


def check_output(args: argparse.Namespace, name: str, stats: list[os.stat_result]) -> str:
    """What existing_output says of the output, checked before training (which
    takes a while): never one of the samples, an existing file only with -f;
    "stdout" for standard output."""
    if args.output == "-":
        return "stdout"
    try:
        output = os.stat(args.output)
    except OSError:
        output = None  # existing_output says why, if it matters
    if output is not None and any(os.path.samestat(output, source) for source in stats):
        raise CliError(f"{name} is both a sample and the output", EXIT_USAGE)
    return existing_output(args.output, name, stats[0], args.force)


def write_dictionary(args: argparse.Namespace, name: str, existing: str, data: bytes) -> None:
    if existing == "stdout":
        write_stdout(data)
        return
    if existing == "special":  # a device or a named pipe, written to as it is, but never a terminal
        try:
            fd = os.open(args.output, os.O_WRONLY | os.O_CLOEXEC | os.O_NOCTTY)
        except OSError as e:
            raise CliError(f"cannot write {name}: {e.strerror}", EXIT_FAILED) from None
        try:
            if os.isatty(fd):
                raise CliError(NOT_TO_TERMINAL, EXIT_USAGE)
            writer(fd, name)(data)
        finally:
            os.close(fd)
        return
    with file_in_place(args.output, name, args.force) as (fd, temporary):
        writer(fd, name)(data)
        try:
            os.chmod(temporary, 0o666 & ~current_umask())
        except OSError as e:
            raise CliError(f"cannot write {name}: {e.strerror}", EXIT_FAILED) from None


def plural(count: int, noun: str) -> str:
    return f"{count:,} {noun}" + ("" if count == 1 else "s")


def run_train_dictionary(args: argparse.Namespace) -> int:
    """Reads the samples, trains, and writes the dictionary file (or to
    standard output with -o -, never a terminal; the report line then goes to
    standard error)."""
    to_stdout = args.output == "-"
    if to_stdout and os.isatty(stdout_fd()):
        raise CliError(NOT_TO_TERMINAL, EXIT_USAGE)
    name = "standard output" if to_stdout else repr(args.output)
    enabled = not args.quiet and sys.stderr is not None and sys.stderr.isatty()
    shown = Progress("reading samples", None, enabled, compressing=True)
    try:
        samples, stats = read_samples(args, shown)
        existing = check_output(args, name, stats)
        if shown.enabled:
            size = sum(len(sample) for sample in samples)
            shown.show(f"training a dictionary on {plural(len(samples), 'sample')} ({size / 1e6:.1f} MB)")
        dictionary = tavrin.train_dictionary(samples, size=args.size, quiet=True)
    finally:
        shown.erase()
    data = dictionary.as_bytes()
    write_dictionary(args, name, existing, data)
    if not args.quiet:
        gain = "not measured" if dictionary.gain is None else f"{dictionary.gain:.1%} smaller"
        line = (f"Wrote the dictionary {dictionary.id:016x} to {name}: {len(data):,} bytes from "
                f"{plural(len(samples), 'sample')}; on the samples held back: {gain}.\n")
        if to_stdout:
            write_stderr(line)
        else:
            write_stdout(line.encode())
    return EXIT_DONE
