"""Packed streams end to end: golden streams, round trips, damaged streams."""

import collections
import json
import random

import pytest
from hypothesis import given, settings, strategies as st

import tavrin

from conftest import CORPORA, ONES_ROW, ONES_TABLE, STREAM_ERROR_NAMES, outcome


@pytest.fixture
def empty_vocab(tmp_path):
    path = tmp_path / "empty.txt"
    path.write_text("")
    return str(path)


@pytest.fixture(params=["embedded", "empty vocabulary, all-ones table", "embedded vocabulary, all-ones table"])
def assets(request, ones_router, empty_vocab, embedded_engine):
    paths = {"embedded": ("", ""),
             "empty vocabulary, all-ones table": (empty_vocab, ones_router),
             "embedded vocabulary, all-ones table": ("", ones_router)}[request.param]
    tavrin.init(*paths)
    return request.param


GOLDEN = [
    ("", ""),
    ("   ", "00 03 20 20 20 01 01"),
    ("Qzx", "01 00 05 27 BB 6D AD 03"),
    ("Qzx Qzx ", "02 00 07 01 1E 04 D8 56 39 03"),
    ("of the", "01 00 02 18 AE"),
    ("Of the", "01 00 02 DC 1B"),
]


@pytest.mark.parametrize("text,hex_stream", GOLDEN)
def test_golden_streams(assets, text, hex_stream):
    stream = bytes.fromhex(hex_stream)
    assert tavrin.compress(text) == stream
    assert tavrin.decompress(stream) == text


def test_two_zero_bytes_decode_to_nothing():
    assert tavrin.decompress(b"\x00\x00") == ""


def test_leading_newline_is_the_prefix():
    packed = tavrin.compress("\nhello")
    assert packed[:3] == b"\x01\x01\n"


def test_token_count_of_128_takes_two_bytes():
    packed = tavrin.compress("x " * 128)
    assert packed[:2] == b"\x80\x01"
    assert tavrin.decompress(packed) == "x " * 128


def test_same_text_same_bytes_whatever_came_between():
    text = "The router learns on a private copy during each call."
    first = tavrin.compress(text)
    tavrin.compress("Completely different words, numbers 12345 and symbols #@!")
    assert tavrin.compress(text) == first


ROUND_TRIPS = [
    "Hello, World! How are you?",
    "tHe mIxEd CaSe, NEW YORK, New York, new York, O'Neil, o'neil, 4TH, 4th.",
    "  \t leading whitespace\r\n\r\nwindows line ends\r\n\ttabs\t\tand  double  blanks  ",
    "Café, naïve, Zürich, Ελληνικά, 中文, emoji 🎉🎉🎉 and \x00 NUL \x7f DEL.",
    "one of the best, as well as in front of the house; I don't know. " * 30,
    "a" * 40_000,
    " " * 100_000,
    "word" + " " * 70_000 + "word" + "\n" * 33_000,
    "x" * 32_767 + " " + "y" * 32_768 + " " + "z" * 65_537,
    "".join(random.Random(7).choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
            for _ in range(50_000)),
    "padding63039 padding63010 PADDING63039",
    # Repeats of tokens of 14 to 18 bytes, one and two at a time: match runs on both sides of the size that the
    # decoder moves as a fixed block, the short ones overlapping the bytes they are copied to.
    "".join((("q" * n + " ") * 4 + ("z" * n + ", " + "q" * n + " ") * 3) for n in range(13, 18)),
]


@pytest.mark.parametrize("text", ROUND_TRIPS, ids=range(len(ROUND_TRIPS)))
def test_round_trip(assets, text):
    assert tavrin.decompress(tavrin.compress(text)) == text


words = st.sampled_from(["the", "The", "THE", "tHe", "of the", "Of The", "new york", "kindness", "qzx",
                         "zzyzx", "don't", "4th", "café", "ΣΟΦΙΑ", "a", "I", "x" * 40, "123", "...", "!?"])
separators = st.sampled_from(["", " ", " ", " ", "  ", "\n", "\t", "\r\n", " \n "])


@settings(max_examples=200, deadline=None)
@given(st.lists(st.tuples(words, separators), max_size=60), separators)
def test_round_trip_of_generated_text(pieces, lead):
    text = lead + "".join(w + s for w, s in pieces)
    assert tavrin.decompress(tavrin.compress(text)) == text


@settings(max_examples=200, deadline=None)
@given(st.text())
def test_round_trip_of_any_text(text):
    assert tavrin.decompress(tavrin.compress(text)) == text


def corpus_files():
    if not CORPORA.is_dir():
        return []
    return sorted(p for p in CORPORA.rglob("*") if p.is_file() and p.suffix in {".txt", ".jsonl"})


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.name)
def test_round_trip_of_corpus_files(path):
    text = path.read_bytes().decode()
    assert tavrin.decompress(tavrin.compress(text)) == text
    if path.suffix == ".jsonl":
        for line in text.splitlines()[:500]:
            message = json.loads(line)["text"]
            assert tavrin.decompress(tavrin.compress(message)) == message


def test_round_trip_with_entries_without_letters(tmp_path, ones_router, embedded_engine):
    """Words of a vocabulary of the user's own that hold no letter take no
    case symbol; the words around them do."""
    vocab = tmp_path / "vocab.txt"
    vocab.write_text("2024\n--\n...\nmeeting\nagenda\n")
    tavrin.init(str(vocab), ones_router)
    text = "Meeting 2024 -- AGENDA ... meeting 2024 agenda -- ... Agenda"
    assert tavrin.decompress(tavrin.compress(text)) == text


def test_stream_made_with_another_table_decodes_differently(tmp_path, ones_router, embedded_engine):
    skewed = tmp_path / "skewed.json"
    skewed.write_text(ONES_TABLE.replace(ONES_ROW, "[" + ",".join(["1"] * 5 + ["9"] + ["1"] * 26) + "]"))
    text = "It was the best of times, it was the worst of times, in the year of our Lord."
    tavrin.init("", ones_router)
    packed = tavrin.compress(text)
    tavrin.init("", str(skewed))
    assert tavrin.decompress(packed) != text
    tavrin.init("", ones_router)
    assert tavrin.decompress(packed) == text


DAMAGED = [
    ("80", None),                                   # count cut off: 0 tokens, no prefix
    ("00 05 20", "prefix runs past the end"),
    ("FF FF FF FF 0F 00", "negative token count"),
    ("00 FF FF FF FF 0F", "negative prefix length"),
    ("05 00 00", "coder state is zero"),
    ("FF FF FF FF 07 00 01 01", "payload exhausted"),  # two billion tokens announced, nothing to decode
    ("01 00 02 4A AC", "empty literal"),             # a token of no bytes: matches of it would cost memory, no text
]


@pytest.mark.parametrize("hex_stream,error", DAMAGED)
def test_damaged_streams(hex_stream, error):
    stream = bytes.fromhex(hex_stream)
    if error is None:
        assert tavrin.decompress(stream) == ""
    else:
        with pytest.raises(ValueError, match=error):
            tavrin.decompress(stream)


def test_every_bit_flip_is_refused_or_changes_the_text():
    # Every byte of this stream is read: each of its 288 one-bit flips gives an error or another text.
    text = "Whose woods these are I think I know. His house is in the village though; " * 3
    packed = tavrin.compress(text)
    outcomes = collections.Counter()
    for i in range(len(packed) * 8):
        damaged = bytearray(packed)
        damaged[i // 8] ^= 1 << i % 8
        result = outcome(bytes(damaged))
        if result == "str":
            result = "same text" if tavrin.decompress(bytes(damaged)) == text else "other text"
        outcomes[result] += 1
    assert set(outcomes) <= {"other text"} | STREAM_ERROR_NAMES
    assert outcomes["ValueError"] > outcomes["other text"] > 0


@settings(max_examples=300, deadline=None)
@given(st.binary(max_size=200))
def test_random_bytes_decode_or_fail_cleanly_and_the_same_way_twice(data):
    first = outcome(data)
    assert first in {"str"} | STREAM_ERROR_NAMES
    assert outcome(data) == first
    if first == "str":
        assert tavrin.decompress(data) == tavrin.decompress(data)


def test_text_whose_plain_coding_meets_a_dead_end_round_trips():
    # Every corpus file, four times over (28.6 MB): its payload's plain coding
    # from state 1 leaves a state below 2^31 right after a word, which the
    # decoder would misread; the stream must still decode to the text.
    files = [p for p in corpus_files() if p.suffix == ".txt"]
    if len(files) < 19:
        pytest.skip("the shared corpora are not here")
    text = b"".join(p.read_bytes() for p in files) * 4
    assert tavrin.decompress(tavrin.compress(text)).encode() == text
