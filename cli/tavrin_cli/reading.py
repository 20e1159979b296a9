"""Reading tavrin files: file_text gives the text of every member in turn,
and list_file walks the records alone (-l). Both read from an Input; the
engine walks the members and checks them, and its errors become CliError
naming the input through damaged()."""

from collections.abc import Iterator

import tavrin

from tavrin_cli.descriptors import READ_CHUNK, Input
from tavrin_cli.status import EXIT_FAILED, CliError


def file_text(source: Input, threads: int | None, dictionary: tavrin.Dictionary | None = None) -> Iterator[bytes]:
    """The text of the tavrin file read from source, every member's in order,
    in pieces of at most READ_CHUNK bytes; ValueError where it is damaged or
    needs a dictionary it was not given."""
    reader = tavrin._FileReader(threads, dictionary=dictionary)
    pieces = source.pieces()
    while not reader.eof:
        data, end = b"", False
        # Taking input while text waits (wants_input) lets the blocks after
        # that text decode meanwhile.
        if reader.needs_input or reader.wants_input:
            data = next(pieces, b"")
            end = not data
        if text := reader.read(data, READ_CHUNK, end):
            yield text


def damaged(source: Input, error: ValueError) -> CliError:
    """The engine's message about a tavrin file, with the file's name."""
    message = f"{source.name}: {error}"
    if "(no magic number)" in message:
        message = f"{source.name}: not a tavrin file (for a bare tavrin stream, use --raw)"
    elif "made with other assets" in message:
        message += ": decompress with the --vocab and --router it was compressed with"
    elif "; give that dictionary to read it" in message:
        message = message.replace("; give that dictionary to read it", ": decompress with -D and that dictionary")
    elif "not with the dictionary given" in message:
        message += ": decompress with -D and the dictionary it was compressed with"
    return CliError(message, EXIT_FAILED)


class Listing:
    """What the records of a tavrin file say."""

    def __init__(self, members: int = 0, blocks: int = 0, compressed: int = 0, original: int = 0,
                 asset_ids: set[str] | None = None, dictionary_ids: set[str] | None = None) -> None:
        self.members = members
        self.blocks = blocks
        self.compressed = compressed
        self.original = original
        self.asset_ids = asset_ids or set()  # of the members made without a dictionary
        self.dictionary_ids = dictionary_ids or set()  # of the members made with one

    def add(self, other: "Listing") -> None:
        self.members += other.members
        self.blocks += other.blocks
        self.compressed += other.compressed
        self.original += other.original
        self.asset_ids |= other.asset_ids
        self.dictionary_ids |= other.dictionary_ids


def list_file(source: Input) -> Listing:
    """Reads the records of the tavrin file in source, seeking over the
    blocks' streams where it can, and checks them (not the streams)."""
    try:
        members, blocks, original, asset_ids, dictionary_ids = tavrin._list_file(source.read, source.skip)
    except ValueError as e:
        raise damaged(source, e) from None
    return Listing(members, blocks, source.taken, original, set(asset_ids), set(dictionary_ids))
