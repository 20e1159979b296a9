"""Tavrin files: the frozen format, damage of every kind, the one-shot
functions, the incremental objects and open()."""

import builtins
import contextlib
import inspect
import io
import random
import re
import struct
import subprocess
import sys
import threading
import traceback
from pathlib import Path

import pytest

import tavrin
from conftest import plain_build_only

GOLDEN = Path(__file__).resolve().parent / "golden_files"
MAGIC = b"\xb7TVR"
TEXT = (
    "It was a bright cold day in April, and the clocks were striking thirteen. "
    "Caf\u00e9 cr\u00e8me at \u20ac3, na\u00efve fa\u00e7ade.\n"
) * 6


@pytest.fixture(scope="module")
def crc32c():
    return pytest.importorskip("_tavrin_internals").crc32c


def members(data: bytes):
    """The parsed records of a file: (header fields, [(record offset, fields)], end fields) per member."""
    out, pos = [], 0
    while pos < len(data):
        header = struct.unpack_from("<4sB3sIQI", data, pos)
        pos += 24
        blocks = []
        while struct.unpack_from("<I", data, pos)[0]:
            record = struct.unpack_from("<IIII", data, pos)
            blocks.append((pos, record))
            pos += 16 + record[1]
        out.append((header, blocks, struct.unpack_from("<IQII", data, pos)))
        pos += 20
    return out


# The golden files -------------------------------------------------------------

@pytest.mark.parametrize("name", ["empty", "one_block", "multi_block", "concatenated"])
def test_golden_files_decode_and_are_reproduced(name, embedded_engine):
    tavrin.init()
    data = (GOLDEN / f"{name}.tvr").read_bytes()
    text = (GOLDEN / f"{name}.txt").read_bytes()
    assert tavrin.decompress_file_data(data) == text
    with tavrin.open(GOLDEN / f"{name}.tvr") as f:
        assert f.read() == text
    # Compressing the texts again gives the same bytes: the format is frozen.
    again = b"".join(tavrin.compress_file_data(part, block_size=member[0][3], threads=1)
                     for member, part in zip(members(data), split_texts(data, text)))
    assert again == data


def split_texts(data, text):
    parts, pos = [], 0
    for _, blocks, end in members(data):
        parts.append(text[pos:pos + end[1]])
        pos += end[1]
    return parts


def test_golden_layout():
    data = (GOLDEN / "multi_block.tvr").read_bytes()
    [(header, blocks, end)] = members(data)
    assert header[:4] == (MAGIC, 1, b"\0\0\0", 32)
    assert f"{header[4]:016x}" == tavrin.asset_id()
    assert len(blocks) > 3 and all(1 <= b[1][0] <= 32 for b in blocks)
    assert end[1] == len((GOLDEN / "multi_block.txt").read_bytes())
    assert len((GOLDEN / "empty.tvr").read_bytes()) == 44 and members((GOLDEN / "empty.tvr").read_bytes())[0][1] == []


def test_crc32c_check_value(crc32c):
    assert crc32c(b"123456789") == 0xE3069283


# Cutting ------------------------------------------------------------------------

@pytest.mark.parametrize(
    "text, block_size, end",
    [
        (b"aaaa bbbbbbbbbb", 8, 5),              # after the last blank in the window's second half
        (b"a bbbbbbbbbbbbb", 8, 8),              # a blank in the first half does not count
        (b"abcdefg\xc3\xa9xyz", 8, 7),           # never inside a 2-byte sequence
        (b"abcdef\xe2\x82\xacxyz", 8, 6),        # nor a 3-byte one ...
        (b"abcde\xf0\x9f\x98\x80xyz", 8, 5),     # ... nor a 4-byte one
        (b"abcdefg\x80\x80xyz", 8, 8),           # stray continuation bytes are cut anywhere
        (b"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 4, 4),
    ],
)
def test_block_cuts(text, block_size, end):
    internals = pytest.importorskip("_tavrin_internals")
    assert internals.first_block_end(text, block_size) == end


def test_blocks_of_utf8_text_decode_alone():
    text = ("\u00e9t\u00e9 \u20ac\U0001F600" * 200 + "x" * 300).encode()
    data = tavrin.compress_file_data(text, block_size=37, threads=2)
    [(header, blocks, end)] = members(data)
    pieces = [tavrin.decompress(data[pos + 16:pos + 16 + rec[1]]) for pos, rec in blocks]
    assert "".join(pieces).encode() == text and end[1] == len(text)


# Damage -------------------------------------------------------------------------

def resealed(data, crc32c, offset, size, value_bytes, record_start, record_len):
    """data with value_bytes at offset and the record's checksum made right again."""
    data = bytearray(data)
    data[offset:offset + size] = value_bytes
    body_end = record_start + record_len - 4
    data[body_end:body_end + 4] = struct.pack("<I", crc32c(bytes(data[record_start:body_end])))
    return bytes(data)


def flipped(data, offset, bit=0):
    data = bytearray(data)
    data[offset] ^= 1 << bit
    return bytes(data)


@pytest.fixture(scope="module")
def sample():
    data = tavrin.compress_file_data(TEXT, block_size=256, threads=1)
    [(_, blocks, _)] = members(data)
    assert len(blocks) == 3
    return data, blocks


def damaged_cases(data, blocks, crc32c):
    end = len(data) - 20
    (b1, r1), (b2, r2), (b3, _) = blocks
    yield "magic", flipped(data, 1), r"not a tavrin file \(no magic number\)"
    yield "version", data[:4] + b"\x02" + data[5:], "format version 2 is not supported"
    yield "header checksum", flipped(data, 21), "header checksum mismatch"
    yield "reserved", resealed(data, crc32c, 6, 1, b"\x01", 0, 24), "reserved header bytes are not zero"
    yield "reserved flag", resealed(data, crc32c, 5, 1, b"\x02", 0, 24), "reserved header bytes are not zero"
    yield "block size 0", resealed(data, crc32c, 8, 4, struct.pack("<I", 0), 0, 24), "maximum block size 0 is outside"
    yield "block size", resealed(data, crc32c, 8, 4, struct.pack("<I", 1 << 27), 0, 24), \
        "maximum block size 134217728 is outside"
    yield "asset id", resealed(data, crc32c, 12, 1, bytes([data[12] ^ 1]), 0, 24), "made with other assets"
    yield "smaller block size", resealed(data, crc32c, 8, 4, struct.pack("<I", 100), 0, 24), \
        "block 1 size 2.. exceeds the maximum block size 100"
    for i, (pos, rec) in enumerate(blocks, 1):
        yield f"block {i} header", flipped(data, pos + 5), f"block {i} header checksum mismatch"
        yield f"block {i} stream", flipped(data, pos + 16 + rec[1] // 2, 3), \
            f"block {i} (does not decode|decodes to|checksum mismatch)"
    yield "text checksum", resealed(data, crc32c, b2 + 8, 4, struct.pack("<I", r2[2] ^ 1), b2, 16), \
        "block 2 checksum mismatch"
    yield "compressed size 0", resealed(data, crc32c, b1 + 4, 4, struct.pack("<I", 0), b1, 16), \
        "block 1 compressed size 0 is outside"
    yield "original size", resealed(data, crc32c, b1, 4, struct.pack("<I", r1[0] - 1), b1, 16), \
        "block 1 (does not decode|decodes to)"
    yield "content size", resealed(data, crc32c, end + 4, 8, struct.pack("<Q", 5), end, 20), "content size mismatch"
    yield "content checksum", resealed(data, crc32c, end + 12, 1, bytes([data[end + 12] ^ 1]), end, 20), \
        "content checksum mismatch"
    yield "end checksum", flipped(data, end + 17), "end record checksum mismatch"
    yield "blocks swapped", data[:b1] + data[b2:b3] + data[b1:b2] + data[b3:], "content checksum mismatch"
    yield "block dropped", data[:b2] + data[b3:], "content size mismatch"
    yield "trailing garbage", data + b"PK\x03\x04", "the data after member 1 is not a tavrin member"
    yield "trailing partial magic", data + MAGIC[:2], "truncated header in member 2"
    yield "plain text", TEXT.encode(), "not a tavrin file"
    yield "bare stream", tavrin.compress(TEXT), "not a tavrin file"


def test_damaged_files(sample, crc32c):
    data, blocks = sample
    for name, bad, message in damaged_cases(data, blocks, crc32c):
        with pytest.raises(ValueError, match="^tavrin file: " + message) as error:
            tavrin.decompress_file_data(bad)
        # open() reads with the same reader, fed piece by piece: the same verdict.
        with pytest.raises(ValueError, match="^tavrin file: " + message) as again:
            with tavrin.open(io.BytesIO(bad)) as f:
                f.read()
        # Only a file that ends inside a member is cut short: damage is no EOFError.
        cut = message.startswith("truncated")
        assert isinstance(error.value, EOFError) == cut and isinstance(again.value, EOFError) == cut, name


def list_records(data):
    """What the command line's -l reads: the records alone, the streams skipped."""
    source = io.BytesIO(data)
    return tavrin._list_file(source.read, lambda n: len(source.read(n)))


@pytest.mark.parametrize("threads", [1, 2, 4])
def test_every_truncation_is_reported(sample, threads):
    """A file cut anywhere raises TruncatedFileError: a ValueError, as every check of a file raises,
    and an EOFError, as the stdlib's compressed files raise for a cut file."""
    data, _ = sample
    for cut in range(1, len(data)):
        with pytest.raises(tavrin.TruncatedFileError, match="^tavrin file: truncated") as error:
            tavrin.decompress_file_data(data[:cut], threads=threads)
        assert isinstance(error.value, ValueError)
        with pytest.raises(EOFError, match="^tavrin file: truncated") as error:
            with tavrin.open(io.BytesIO(data[:cut]), "rt", threads=threads) as f:
                f.read()
        assert type(error.value) is tavrin.TruncatedFileError
        with pytest.raises(tavrin.TruncatedFileError, match="^tavrin file: truncated"):
            list_records(data[:cut])


def test_other_assets_are_refused(tmp_path, sample, embedded_engine):
    data, _ = sample
    tavrin.init()
    ours = tavrin.asset_id()
    ones = tmp_path / "ones.json"
    ones.write_text(repr([[[1] * 32] * 32] * 32))
    tavrin.init(router_path=str(ones))
    assert tavrin.asset_id() != ours and re.fullmatch("[0-9a-f]{16}", tavrin.asset_id())
    message = f"tavrin file: made with other assets \\(the file's {ours}, in use {tavrin.asset_id()}\\)"
    with pytest.raises(ValueError, match=message):
        tavrin.decompress_file_data(data)
    with pytest.raises(ValueError, match=message):
        tavrin.Decompressor().decompress(data)
    tavrin.init()
    assert tavrin.asset_id() == ours


# One-shot functions ---------------------------------------------------------------

@pytest.mark.parametrize("text", ["", "a", TEXT, TEXT.encode(), bytearray(TEXT.encode()), b"\xff\xfe not utf-8 \xc3"])
@pytest.mark.parametrize("block_size", [4, 100, tavrin.DEFAULT_BLOCK_SIZE])
def test_round_trip(text, block_size):
    raw = text.encode() if isinstance(text, str) else bytes(text)
    data = tavrin.compress_file_data(text, block_size=block_size, threads=2)
    assert tavrin.decompress_file_data(data, threads=2) == raw
    assert tavrin.decompress_file_data(data + data, threads=1) == raw + raw
    assert tavrin.compress_file_data(text, block_size=block_size, threads=1) == data


@plain_build_only
def test_the_largest_block_size_takes_the_worst_text():
    """Random bytes in one 64 MiB block have a payload longer than the coder searches: the writer cuts the
    block again instead of failing, and the file reads back."""
    text = random.Random(1).randbytes(1 << 26)
    data = tavrin.compress_file_data(text, block_size=1 << 26, threads=2)
    [(header, blocks, _)] = members(data)
    sizes = [record[0] for _, record in blocks]
    assert header[3] == 1 << 26 and len(sizes) > 1 and max(sizes) <= 1 << 24 and sum(sizes) == len(text)
    assert tavrin.decompress_file_data(data, threads=2) == text


@pytest.fixture(scope="module")
def long_repeats():
    """20 MB of one word repeated, in one block: a few long matches whose copies end up to 20 MB in."""
    text = b"word " * 4_000_000
    return text, tavrin.compress_file_data(text, block_size=1 << 25, threads=1)


@plain_build_only
@pytest.mark.parametrize("size", [(1 << 24) - 1, 1 << 24, (1 << 24) + 4099])
def test_blocks_round_the_decoders_narrow_records(size):
    """A block's decoder keeps compact token records for texts below 16 MiB and wide ones from there: blocks
    on both sides, with matches that copy tokens ending near the limit, read back."""
    text = (b"word " * 4_000_000)[:size - 7] + b"ending."
    data = tavrin.compress_file_data(text, block_size=1 << 25, threads=1)
    assert tavrin.decompress_file_data(data, threads=1) == text


@pytest.mark.parametrize("recorded", [1000, (1 << 24) - 1, (1 << 24) + 1000])
def test_a_block_stops_decoding_at_its_recorded_size(long_repeats, crc32c, recorded):
    """A block whose record claims less text than its stream holds fails as soon as its text passes the
    record, inside a long match, rather than after the match has run on."""
    _, data = long_repeats
    bad = resealed(data, crc32c, 24, 4, struct.pack("<I", recorded), 24, 16)
    with pytest.raises(ValueError, match=r"^tavrin file: block 1 does not decode \(.*text longer than expected\)$"):
        tavrin.decompress_file_data(bad)


def test_empty_input_is_the_empty_text():
    assert tavrin.decompress_file_data(b"") == b""
    with tavrin.open(io.BytesIO(b"")) as f:
        assert f.read() == b""


def test_max_length(sample):
    data, _ = sample
    size = len(TEXT.encode())
    assert tavrin.decompress_file_data(data, max_length=size) == TEXT.encode()
    for bound in (0, 10, size - 1):
        with pytest.raises(ValueError, match=f"the text exceeds max_length {bound}"):
            tavrin.decompress_file_data(data, max_length=bound)
    with pytest.raises(ValueError, match=f"the text exceeds max_length {size}"):
        tavrin.decompress_file_data(data + data, max_length=size)


@pytest.mark.parametrize("call", [
    lambda: tavrin.compress_file_data("x", block_size=3),
    lambda: tavrin.compress_file_data("x", block_size=(1 << 26) + 1),
    lambda: tavrin.compress_file_data("x", threads=0),
    lambda: tavrin.decompress_file_data(b"", threads=0),
    lambda: tavrin.Compressor(block_size=0),
    lambda: tavrin.Decompressor(threads=-1),
])
def test_bad_options(call):
    with pytest.raises(ValueError, match="block_size must be from 4 to 67108864|threads must be at least 1"):
        call()


# Incremental objects -------------------------------------------------------------

def pieces(data, rng):
    pos = 0
    while pos < len(data):
        step = rng.choice([1, 2, 7, 64, 1000])
        yield data[pos:pos + step]
        pos += step


@pytest.mark.parametrize("seed", [None, 1, 2])
def test_compressor_matches_one_shot(seed):
    text = TEXT.encode() * 3
    compressor = tavrin.Compressor(block_size=100, threads=2)
    feed = [text[i:i + 1] for i in range(len(text))] if seed is None else pieces(text, random.Random(seed))
    out = b"".join(compressor.compress(piece) for piece in feed) + compressor.flush()
    assert out == tavrin.compress_file_data(text, block_size=100, threads=1)
    with pytest.raises(ValueError, match="flushed"):
        compressor.compress(b"more")


@pytest.mark.parametrize("seed", [None, 1, 2])
@pytest.mark.parametrize("max_length", [-1, 1, 50])
def test_decompressor_fed_in_pieces(sample, seed, max_length):
    data, _ = sample
    tail = b"next"
    feed = [data[i:i + 1] for i in range(len(data))] if seed is None else list(pieces(data, random.Random(seed)))
    feed[-1] += tail  # the next member's bytes, in the same piece as the end of this one
    decompressor = tavrin.Decompressor(threads=2)
    out = b""
    for piece in feed:
        out += decompressor.decompress(piece, max_length)
        while not decompressor.needs_input and not decompressor.eof:
            chunk = decompressor.decompress(b"", max_length)
            assert max_length < 0 or len(chunk) <= max_length
            out += chunk
    assert out == TEXT.encode()
    assert decompressor.eof and not decompressor.needs_input
    assert decompressor.unused_data == tail
    with pytest.raises(EOFError):
        decompressor.decompress(b"x")


def test_decompressor_keeps_failing_after_damage(sample):
    data, _ = sample
    decompressor = tavrin.Decompressor()
    for _ in range(2):
        with pytest.raises(ValueError, match="header checksum mismatch"):
            decompressor.decompress(flipped(data, 21))


def block_spans(data):
    """The end of each block of a one-member file, and where its end record starts."""
    [(_, blocks, _)] = members(data)
    return [pos + 16 + record[1] for pos, record in blocks], len(data) - 20


@pytest.mark.parametrize("threads", [1, 2, 3, 8])
def test_decompressor_gathers_a_batch_of_blocks(threads):
    """Fed a byte at a time, the first text comes once a batch of blocks is whole (one per thread), or
    once the end record begins."""
    batch = threads
    data = tavrin.compress_file_data(TEXT, block_size=256, threads=1)
    ends, end_record = block_spans(data)
    first = ends[batch - 1] if batch <= len(ends) else end_record + 4
    decompressor = tavrin.Decompressor(threads=threads)
    for i in range(len(data)):
        text = decompressor.decompress(data[i:i + 1])
        if i + 1 < first:
            assert text == b"" and decompressor.needs_input, i
        elif i + 1 == first:
            assert text != b""
            out = text
        else:
            out += text
    assert out == TEXT.encode() and decompressor.eof and not decompressor.needs_input


# Reading ahead ------------------------------------------------------------------
# On several threads the reader of whole files decodes the batch after the text
# it returns, from input taken ahead (wants_input), while the caller takes that
# text.

MANY_BLOCKS = " ".join(map(str, random.Random(3).choices(range(10**4), k=12_000))).encode()


def read_all(reader, data, piece, size):
    """Feeds data as the file objects do (a piece whenever the reader needs or wants input) and reads
    size bytes at a time; returns the text and the bytes fed."""
    text, fed = [], 0
    while not reader.eof:
        chunk, end = b"", False
        if reader.needs_input or reader.wants_input:
            chunk = data[fed:fed + piece]
            fed += len(chunk)
            end = not chunk
        text.append(reader.read(chunk, size, end))
    return b"".join(text), fed


@pytest.mark.parametrize("threads", [1, 2, 3])
@pytest.mark.parametrize("piece, size", [(1, 7), (500, 1 << 20), (1 << 20, 100)])
def test_reader_crosses_members_reading_ahead(threads, piece, size):
    parts = [MANY_BLOCKS[:30_000], b"", MANY_BLOCKS[30_000:]]
    data = b"".join(tavrin.compress_file_data(part, block_size=1024, threads=2) for part in parts)
    text, fed = read_all(tavrin._FileReader(threads), data, piece, size)
    assert text == MANY_BLOCKS and fed == len(data)


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("first", [0, 5, 40_000])
def test_reading_the_rest_at_once(threads, first):
    """read() after first bytes read: the rest of every member's text in one bytes object, the
    position at the end, and nothing more after it."""
    parts = [MANY_BLOCKS[:30_000], b"", MANY_BLOCKS[30_000:]]
    data = b"".join(tavrin.compress_file_data(part, block_size=1024, threads=2) for part in parts)
    with tavrin.open(io.BytesIO(data), threads=threads) as f:
        assert f.read(first) == MANY_BLOCKS[:first]
        assert f.read() == MANY_BLOCKS[first:]
        assert f.tell() == len(MANY_BLOCKS) and f.read() == b""
    with tavrin.open(io.BytesIO(data[:-5]), threads=threads) as f:
        for _ in range(2):  # and again: the reader repeats what it found
            with pytest.raises(tavrin.TruncatedFileError, match="^tavrin file: truncated in member 3 "):
                f.read()


class FailingSource(io.BytesIO):
    """A file whose read number fail_at raises error (a timeout, a transient I/O error, Ctrl-C), once."""

    def __init__(self, data, fail_at, error):
        super().__init__(data)
        self.fail_at, self.error, self.reads = fail_at, error, 0

    def read(self, size=-1):
        self.reads += 1
        if self.reads == self.fail_at:
            raise self.error("the source failed")
        return super().read(size)


@pytest.fixture(scope="module")
def long_lines():
    """About 5 MB of words in 64 KiB blocks, its first line 3 MB long, and its file: read() takes
    several pieces of text, and the fourth read of the source comes in the middle of every call."""
    letters = bytes(97 + b % 26 for b in range(256))
    words = random.Random(11).randbytes(4_300_000).translate(letters)
    text = b" ".join(words[i:i + 6] for i in range(0, len(words), 6))
    text = text[:3_000_000] + b"\n" + text[3_000_000:].replace(b" ", b"\n", 2000)
    return text, tavrin.compress_file_data(text, block_size=1 << 16, threads=2)


FAILED_READS = {
    "read()": (lambda f: f.read(), TimeoutError),
    "read() interrupted": (lambda f: f.read(), KeyboardInterrupt),
    "read(n)": (lambda f: f.read(4_000_000), TimeoutError),
    "readline": (lambda f: f.readline(), TimeoutError),
    "iteration": (lambda f: next(iter(f)), OSError),
    "readinto": (lambda f: f.readinto(bytearray(4_000_000)), TimeoutError),
}


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("name", FAILED_READS)
def test_a_failed_read_leaves_the_position_true(long_lines, threads, name):
    """The text a failed call took is lost to the caller, but tell() says where the file is, and
    reading and seeking go on from there."""
    text, data = long_lines
    call, error = FAILED_READS[name]
    with tavrin.open(FailingSource(data, 4, error), threads=threads) as f:
        with pytest.raises(error, match="the source failed"):
            call(f)
        position = f.tell()
        assert f.read(1000) == text[position:position + 1000]
        f.seek(10)
        assert f.read(20) == text[10:30]
        f.seek(position)
        assert f.read() == text[position:] and f.tell() == len(text)


@pytest.mark.parametrize("threads", [2, 4])
def test_input_taken_ahead_is_bounded(threads):
    """A reader that is fed while it wants input, and asked for no more text, takes the two batches
    it decodes ahead and the one after them, and then stops wanting: it never takes the whole file."""
    data = tavrin.compress_file_data(MANY_BLOCKS, block_size=1024, threads=2)
    [(_, blocks, _)] = members(data)
    batch = threads
    reader = tavrin._FileReader(threads)
    fed, got = 0, b""
    while not got:  # the first batch, decoded for the text asked for
        got = reader.read(data[fed:fed + 100], 1)
        fed += 100
    while reader.wants_input:
        reader.read(data[fed:fed + 100], 0)
        fed += 100
    # The header and four batches, and at most a block's record more, rounded up to the piece.
    least = 24 + sum(16 + record[1] for _, record in blocks[:4 * batch])
    most = 24 + sum(16 + record[1] for _, record in blocks[:4 * batch + 1]) + 100
    assert len(blocks) > 6 * batch and least <= fed <= most
    text, _ = read_all(reader, data[fed:], 1000, 4096)
    assert got + text == MANY_BLOCKS


@pytest.mark.parametrize("threads", [1, 2])
def test_damage_found_ahead_comes_after_the_text_before_it(threads):
    data = bytearray(tavrin.compress_file_data(MANY_BLOCKS, block_size=1024, threads=2))
    [(_, blocks, _)] = members(bytes(data))
    pos, record = blocks[29]
    data[pos + 16 + record[1] // 2] ^= 0x10
    before = sum(record[0] for _, record in blocks[:29])
    got = b""
    reader = tavrin._FileReader(threads)
    with pytest.raises(ValueError, match="^tavrin file: block 30 "):
        fed = 0
        while True:
            chunk = b""
            if reader.needs_input or reader.wants_input:
                chunk, fed = data[fed:fed + 1000], fed + 1000
            got += reader.read(chunk, 1000)
    with pytest.raises(ValueError, match="^tavrin file: block 30 "):  # and again, whatever is asked
        reader.read(b"", 1)
    # On several threads a batch's text comes only once all its blocks are checked.
    assert MANY_BLOCKS.startswith(got) and before - 2 * 2 * 1024 < len(got) <= before
    if threads == 1:
        assert len(got) == before


# Failed calls ------------------------------------------------------------------
# A call that fails for want of memory or by an interrupt leaves the object as
# it was: the same call again gives what it would have given.
# On several threads, how many of a call's polls run on the calling thread
# (where the probe counts them) depends on which blocks that thread takes: only
# the first, made before any thread starts, is sure to come again.

FAILURES = [("memory", 1, MemoryError), ("memory", 2, MemoryError), ("interrupt", 1, KeyboardInterrupt)]
# About 300 KB of words that do not repeat, so that coding a 64 KiB block polls
# for interrupts a few times.
LONG_TEXT = " ".join(map(str, random.Random(7).choices(range(10**6), k=40_000))).encode()


@pytest.mark.parametrize("kind, threads, error", FAILURES)
@pytest.mark.parametrize("where", ["first write", "finish"])
def test_compressor_is_unchanged_by_a_failed_call(internals, kind, threads, error, where):
    block_size = 1 << 16
    expected = tavrin.compress_file_data(LONG_TEXT, block_size=block_size, threads=1)
    clean = internals.CompressorProbe(block_size, threads)
    out = clean.write(LONG_TEXT)
    polls = {"first write": clean.polls}
    out += clean.finish()
    polls["finish"] = clean.polls
    assert out == expected and polls[where] > 0
    for fail_at in sorted({1, polls[where]}) if threads == 1 else [1]:
        probe = internals.CompressorProbe(block_size, threads)
        out = b""
        if where == "first write":
            with pytest.raises(error):
                probe.write(LONG_TEXT, fail_at=fail_at, kind=kind)
        out += probe.write(LONG_TEXT)
        if where == "finish":
            with pytest.raises(error):
                probe.finish(fail_at=fail_at, kind=kind)
        assert out + probe.finish() == expected


def read_in_halves(probe, data, bound, fail=None):
    """The text of data fed in two pieces; with fail(polls), each call that polled in the
    clean run (polls, a list of its counts) first fails at the poll fail picks."""
    out, polls, calls = b"", [], 0
    for piece in (data[:len(data) // 2], data[len(data) // 2:]):
        while True:
            if fail and fail[1][calls]:
                with pytest.raises(fail[2]):  # not damage: no "block N does not decode"
                    probe.read(piece, bound, fail_at=fail[0](fail[1][calls]), kind=fail[3])
            out += probe.read(piece, bound)
            polls.append(probe.polls)
            calls += 1
            piece = b""
            if probe.needs_input or probe.eof:
                break
    return out, polls


@pytest.mark.parametrize("kind, threads, error", FAILURES)
@pytest.mark.parametrize("max_length", [-1, 100_000])
def test_decompressor_is_unchanged_by_a_failed_call(internals, kind, threads, error, max_length):
    bound = max_length if max_length >= 0 else 1 << 62
    data = tavrin.compress_file_data(LONG_TEXT, block_size=1 << 16, threads=1)
    text, polls = read_in_halves(internals.DecompressorProbe(threads), data, bound)
    assert text == LONG_TEXT and sum(polls) > 2
    picks = (lambda n: 1, lambda n: (n + 1) // 2, lambda n: n) if threads == 1 else (lambda n: 1,)
    for pick in picks:
        probe = internals.DecompressorProbe(threads)
        assert read_in_halves(probe, data, bound, (pick, polls, error, kind))[0] == LONG_TEXT
        assert probe.eof


# open() -------------------------------------------------------------------------

@pytest.mark.parametrize("as_path", [True, False])
def test_open_modes(tmp_path, as_path):
    path = tmp_path / "notes.tvr"

    @contextlib.contextmanager
    def opened(mode="rb", **options):
        if as_path:
            with tavrin.open(path, mode, **options) as f:
                yield f
            return
        with builtins.open(path, mode[0] + "b") as raw:
            with tavrin.open(raw, mode, **options) as f:
                yield f
            assert not raw.closed  # a file object passed in stays open

    lines = ["first line\n", "second line, caf\u00e9\n", "third\n"]
    with opened("wb", block_size=16) as f:
        assert f.write(lines[0].encode()) == len(lines[0].encode()) and f.writable()
    with opened("a", block_size=16) as f:
        f.write(memoryview(lines[1].encode()))
    with opened("at", block_size=16) as f:
        f.write(lines[2])
    assert len(members(path.read_bytes())) == 3

    with opened() as f:
        assert f.read(5) == b"first"
        assert f.readline() == b" line\n"
        assert list(f) == [line.encode() for line in lines[1:]]
    with opened("rt") as f:
        assert f.readlines() == lines
    with opened("r") as f:
        f.seek(6)
        assert f.read(4) == b"line" and f.tell() == 10
        f.seek(0)
        assert f.read() == "".join(lines).encode()
    with pytest.raises(FileExistsError):
        tavrin.open(path, "xb")
    with tavrin.open(tmp_path / "new.tvr", "xt", encoding="latin-1", newline="\r\n") as f:
        f.write("\u00e9\n")
        assert f.name == str(tmp_path / "new.tvr")
    assert tavrin.decompress_file_data((tmp_path / "new.tvr").read_bytes()) == b"\xe9\r\n"


def test_open_leaves_file_objects_open_and_closes_its_own(tmp_path):
    buffer = io.BytesIO()
    f = tavrin.open(buffer, "wb")
    f.write(b"kept open")
    f.close()
    assert f.closed and not buffer.closed
    assert tavrin.decompress_file_data(buffer.getvalue()) == b"kept open"
    with tavrin.open(tmp_path / "a.tvr", "wb") as own:
        inner = own._fp
        assert own.fileno() == inner.fileno()
    assert inner.closed
    with pytest.raises(ValueError, match="closed file"):
        own.fileno()


@pytest.mark.parametrize("mode, kwargs, error", [
    ("rw", {}, ValueError),
    ("rbt", {}, ValueError),
    ("rb", {"encoding": "utf-8"}, ValueError),
    ("wb", {"newline": "\n"}, ValueError),
])
def test_open_refuses(mode, kwargs, error):
    with pytest.raises(error):
        tavrin.open(io.BytesIO(), mode, **kwargs)


@pytest.mark.parametrize("mode", ["rb", "rt", "wb"])
@pytest.mark.parametrize("options, error", [({"dictionary": 5}, "TypeError"), ({"threads": 0}, "ValueError")])
def test_open_checks_its_options_before_opening_the_file(tmp_path, mode, options, error):
    """A refused option leaves nothing behind: no file opened, no half-made object that fails when
    it is collected (development mode reports both on standard error)."""
    path = tmp_path / "notes.tvr"
    path.write_bytes(tavrin.compress_file_data(b"notes"))
    child = subprocess.run([sys.executable, "-X", "dev", "-c", f"""
import gc, tavrin
try:
    tavrin.open({str(path)!r}, {mode!r}, **{options!r})
except Exception as error:
    print(type(error).__name__)
gc.collect()
"""], capture_output=True, text=True, timeout=300)
    assert (child.returncode, child.stdout, child.stderr) == (0, error + "\n", "")
    assert tavrin.decompress_file_data(path.read_bytes()) == b"notes"


def test_open_refuses_other_objects():
    with pytest.raises(TypeError):
        tavrin.open(42)
    with tavrin.open(io.BytesIO(), "wb") as f, pytest.raises(io.UnsupportedOperation):
        f.read()


def test_members_are_exported_from_tavrin():
    for name in ("Compressor", "Decompressor"):
        assert getattr(tavrin, name).__module__ == "tavrin"
    # The file objects keep the name of the module that holds their source, so that
    # inspect finds it; that module is tavrin's, loaded with it.
    for name in ("open", "TavrinFile"):
        assert getattr(tavrin, name) is getattr(sys.modules[getattr(tavrin, name).__module__], name)


def test_file_objects_show_their_source():
    """Tracebacks and inspect find the file objects' source beside the module."""
    path = Path(inspect.getsourcefile(tavrin.TavrinFile))
    assert path.is_file() and path.parent == Path(tavrin.__file__).parent
    assert inspect.getsource(tavrin.TavrinFile).startswith("class TavrinFile(io.BufferedIOBase):")
    with pytest.raises(ValueError, match="Invalid mode") as info:
        tavrin.open(io.BytesIO(), "rw")
    frames = traceback.extract_tb(info.tb)
    assert [frame.filename for frame in frames[-2:]] == [str(path)] * 2
    assert frames[-1].line == 'raise ValueError(f"Invalid mode: {mode!r}")'


@pytest.mark.parametrize("step", ["next member", "seek back"])
def test_reading_keeps_the_assets_it_started_with(tmp_path, embedded_engine, step):
    """A file opened for reading decodes with the assets in use when it was opened, whatever init does."""
    tavrin.init()
    text = TEXT.encode()
    data = tavrin.compress_file_data(text, block_size=100, threads=1)
    ones = tmp_path / "ones.json"
    ones.write_text(repr([[[1] * 32] * 32] * 32))
    with tavrin.open(io.BytesIO(data * 2)) as f:
        assert f.read(10) == text[:10]
        tavrin.init(router_path=str(ones))
        if step == "seek back":
            f.seek(0)
        start = f.tell()
        # Both need a new Decompressor: for the second member, and for the first again after seek(0).
        assert f.read() == (text * 2)[start:]


# Threads --------------------------------------------------------------------------

def test_file_calls_keep_their_assets_while_init_runs(tmp_path, embedded_engine):
    """File work runs outside the interpreter lock while another thread swaps the assets."""
    tavrin.init()
    ones = tmp_path / "ones.json"
    ones.write_text(repr([[[1] * 32] * 32] * 32))
    text = (TEXT * 40).encode()
    expected = {tavrin.asset_id(): tavrin.compress_file_data(text, block_size=512, threads=1)}
    tavrin.init(router_path=str(ones))
    expected[tavrin.asset_id()] = tavrin.compress_file_data(text, block_size=512, threads=1)
    tavrin.init()

    stop = threading.Event()
    failures = []

    def swap():
        while not stop.is_set():
            tavrin.init(router_path=str(ones))
            tavrin.init()

    def work():
        for _ in range(8):
            data = tavrin.compress_file_data(text, block_size=512, threads=2)
            if data not in expected.values():
                failures.append("a file mixes assets")
            try:
                if tavrin.decompress_file_data(data, threads=2) != text:
                    failures.append("wrong text")
            except ValueError as error:  # made with the other assets: refused, never wrong
                if "made with other assets" not in str(error):
                    failures.append(str(error))

    swapper = threading.Thread(target=swap)
    workers = [threading.Thread(target=work) for _ in range(2)]
    swapper.start()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    stop.set()
    swapper.join()
    assert failures == []
