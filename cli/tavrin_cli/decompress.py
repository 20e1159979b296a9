"""tavrin decompress: tavrin files back into their texts, tested (-t) or
listed (-l), or a bare stream (--raw)."""

import argparse

import tavrin

from tavrin_cli.descriptors import Input, read_whole
from tavrin_cli.listing import run_list
from tavrin_cli.outputs import derives_output, output_path, output_to, remove_input
from tavrin_cli.progress import progress
from tavrin_cli.reading import damaged, file_text
from tavrin_cli.status import EXIT_FAILED, CliError, for_each_file

OTHER_ASSETS = ("a damaged stream, not a tavrin stream, or one made with other assets: "
                "decompress with the --vocab and --router it was compressed with")
OTHER_DICTIONARY = ("a damaged stream, not a tavrin stream, or one made without this dictionary: "
                    "decompress with the -D it was compressed with")


def decompress_one(args: argparse.Namespace, path: str) -> None:
    out = None if args.test else output_path(args, path)
    with Input(path, not args.test and derives_output(args, path)) as source, \
            output_to(out, source, args.force) as output:
        write = output.write
        if args.raw:
            write(decompress_stream(source, read_whole(source), args.dictionary))
        else:
            written = 0
            try:
                with progress(args, source) as shown:
                    for text in file_text(source, args.threads, args.dictionary):
                        write(text)
                        written += len(text)
                        shown.update(source.taken, written)
            except ValueError as e:
                raise damaged(source, e) from None
        renamed = output.renamed
    if args.remove and renamed:
        remove_input(source)


def decompress_stream(source: Input, data: bytes, dictionary: tavrin.Dictionary | None) -> bytes:
    # A bare stream does not say how it was made: a failure may come from
    # either the assets or the dictionary.
    hint = OTHER_DICTIONARY if dictionary else OTHER_ASSETS
    try:
        text = dictionary.decompress(data) if dictionary else tavrin.decompress(data)
        return text.encode("utf-8")
    except UnicodeDecodeError:
        raise CliError(f"{source.name} does not decode to UTF-8 text: {hint}", EXIT_FAILED) from None
    except (ValueError, RuntimeError) as e:
        raise CliError(f"cannot decompress {source.name} ({e}): {hint}", EXIT_FAILED) from None


def run_decompress(args: argparse.Namespace) -> int:
    if args.list:
        return run_list(args)
    return for_each_file(args, lambda path: decompress_one(args, path))
