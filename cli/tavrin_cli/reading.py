"""Reading tavrin files: file_text gives the text of every member in turn,
and list_file walks the records alone (-l). Both read from an Input and
raise CliError naming it; nothing else here is for other modules."""

from collections.abc import Iterator
from dataclasses import dataclass, field

import tavrin

from tavrin_cli.descriptors import READ_CHUNK, Input
from tavrin_cli.status import EXIT_FAILED, CliError

# Record sizes of doc/file_format.md, for walking a file's records (-l); the
# module reads and checks each record.
HEADER_SIZE = 24
BLOCK_RECORD_SIZE = 16
END_RECORD_SIZE = 20


def not_a_member(source: Input, members: int) -> CliError:
    """The error for data where a member should start, after members members."""
    if members == 0:
        return CliError(f"{source.name}: not a tavrin file (for a bare tavrin stream, use --raw)", EXIT_FAILED)
    return CliError(f"{source.name}: tavrin file: the data after member {members} is not a tavrin member",
                    EXIT_FAILED)


def starts_like_member(data: bytes) -> bool:
    return tavrin.FILE_MAGIC.startswith(data[:len(tavrin.FILE_MAGIC)])


def file_text(source: Input, threads: int | None) -> Iterator[bytes]:
    """The text of the tavrin file read from source, every member's in order,
    in pieces of at most READ_CHUNK bytes."""
    decompressor: tavrin.Decompressor | None = None
    members = 0
    for data in source.pieces():
        while data:
            if decompressor is None:
                if not starts_like_member(data):
                    raise not_a_member(source, members)
                decompressor = tavrin.Decompressor(threads)
                members += 1
            if text := decompressor.decompress(data, READ_CHUNK):
                yield text
            while not decompressor.eof and not decompressor.needs_input:
                if text := decompressor.decompress(b"", READ_CHUNK):
                    yield text
            data = b""
            if decompressor.eof:
                data = decompressor.unused_data
                decompressor = None
    if decompressor is not None:
        raise CliError(f"{source.name}: tavrin file: truncated (the input ends inside member {members})",
                       EXIT_FAILED)


def damaged(source: Input, error: ValueError) -> CliError:
    """The engine's message about a tavrin file, with the file's name."""
    message = f"{source.name}: {error}"
    if "made with other assets" in message:
        message += ": decompress with the --vocab and --router it was compressed with"
    return CliError(message, EXIT_FAILED)


@dataclass
class Listing:
    """What the records of a tavrin file say."""

    members: int = 0
    blocks: int = 0
    compressed: int = 0
    original: int = 0
    asset_ids: set[str] = field(default_factory=set)

    def add(self, other: "Listing") -> None:
        self.members += other.members
        self.blocks += other.blocks
        self.compressed += other.compressed
        self.original += other.original
        self.asset_ids |= other.asset_ids


def list_file(source: Input) -> Listing:
    """Reads the records of the tavrin file in source, seeking over the
    blocks' streams where it can, and checks them (not the streams)."""
    listing = Listing()

    def truncated() -> CliError:
        return CliError(f"{source.name}: tavrin file: truncated (the input ends inside member {listing.members})",
                        EXIT_FAILED)

    while header := source.read(HEADER_SIZE):
        if not starts_like_member(header):
            raise not_a_member(source, listing.members)
        listing.members += 1
        if len(header) < HEADER_SIZE:
            raise truncated()
        try:
            max_block_size, asset_id = tavrin.read_file_header(header)
        except ValueError as e:
            raise damaged(source, e) from None
        listing.asset_ids.add(asset_id)
        member_size = 0
        while True:
            record = source.read(4)
            # A zero where a block's size would be marks the end record.
            record += source.read((END_RECORD_SIZE if record == bytes(4) else BLOCK_RECORD_SIZE) - len(record))
            if len(record) not in (BLOCK_RECORD_SIZE, END_RECORD_SIZE):
                raise truncated()
            try:
                original, size = tavrin.read_file_record(record, max_block_size, listing.blocks + 1)
            except ValueError as e:
                raise damaged(source, e) from None
            if not original:
                if size != member_size:
                    raise CliError(f"{source.name}: tavrin file: content size mismatch (the end record says "
                                   f"{size}, the blocks hold {member_size})", EXIT_FAILED)
                break
            if source.skip(size) < size:
                raise truncated()
            listing.blocks += 1
            member_size += original
        listing.original += member_size
    listing.compressed = source.taken
    return listing
