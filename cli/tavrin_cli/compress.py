"""tavrin compress: UTF-8 text into a tavrin file, streamed in blocks, or
into a bare stream (--raw)."""

import argparse
import codecs
import os

import tavrin

from tavrin_cli.descriptors import Input, read_whole, stdout_fd
from tavrin_cli.outputs import NOT_TO_TERMINAL, derives_output, output_path, output_to, remove_input
from tavrin_cli.progress import progress
from tavrin_cli.status import EXIT_FAILED, EXIT_USAGE, CliError, for_each_file


class Utf8Check:
    """Checks that the pieces of a text, fed in order, are UTF-8."""

    def __init__(self, name: str) -> None:
        self.name = name
        self.decoder = codecs.getincrementaldecoder("utf-8")()
        self.fed = 0

    def feed(self, piece: bytes, final: bool = False) -> None:
        held = len(self.decoder.getstate()[0])  # the start of a sequence that the last piece cut
        try:
            self.decoder.decode(piece, final)
        except UnicodeDecodeError as e:
            # The decoder raises for the bytes it held followed by piece.
            # The stream would be made, but decompress could not give the text back.
            raise CliError(f"{self.name} is not UTF-8 text ({e.reason} at byte {self.fed - held + e.start}): "
                           "tavrin compresses UTF-8 text only", EXIT_FAILED) from None
        self.fed += len(piece)


def compress_one(args: argparse.Namespace, path: str) -> None:
    out = output_path(args, path)
    if out == "-" and os.isatty(stdout_fd()):
        raise CliError(NOT_TO_TERMINAL, EXIT_USAGE)
    with Input(path, derives_output(args, path)) as source, \
            output_to(out, source, args.force, compressed=True) as output:
        write = output.write
        check = Utf8Check(source.name)
        if args.raw:
            data = read_whole(source)
            check.feed(data, final=True)
            write(args.dictionary.compress(data) if args.dictionary else tavrin.compress(data))
        else:
            compressor = tavrin.Compressor(args.block_size, args.threads, dictionary=args.dictionary)
            written = 0
            with progress(args, source) as shown:
                for piece in source.pieces():
                    check.feed(piece)
                    packed = compressor.compress(piece)
                    write(packed)
                    written += len(packed)
                    shown.update(source.taken, written)
                check.feed(b"", final=True)
                write(compressor.flush())
        renamed = output.renamed
    if args.remove and renamed:
        remove_input(source)


def run_compress(args: argparse.Namespace) -> int:
    return for_each_file(args, lambda path: compress_one(args, path))
