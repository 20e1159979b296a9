"""Coding with a dictionary: Dictionary.compress, decompress and their batch forms.

A dictionary made here holds the embedded vocabulary, the all-ones router
table and a primer of package changelog entries (the even lines), and codes
other entries (the odd lines).
"""

import importlib.util
import json
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest
from hypothesis import given, settings, strategies as st

import tavrin

ROOT = Path(__file__).resolve().parent.parent
CORPUS = ROOT.parent / "shared" / "corpora" / "messages" / "debian_changelogs.jsonl"
pytest.importorskip("_tavrin_internals")  # the golden dictionaries' tool writes files with it
_spec = importlib.util.spec_from_file_location("make_golden_dictionaries", ROOT / "tools" / "make_golden_dictionaries.py")
tool = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tool)


def corpus_texts() -> list[str]:
    if CORPUS.exists():
        with CORPUS.open(encoding="utf-8") as lines:
            return [json.loads(line)["text"] for _, line in zip(range(600), lines)]
    # Without the shared corpora: entries of one made-up domain.
    return [f"pkg{i % 7} ({i}.{i % 5}-1) unstable; urgency=medium\n\n  * Fix build with gcc {i % 4 + 10}.\n"
            f"  * Update watch file and standards version to 4.{i % 6}.0.\n" for i in range(600)]


@pytest.fixture(scope="module")
def texts() -> list[str]:
    return corpus_texts()


@pytest.fixture(scope="module")
def primer(texts) -> bytes:
    return "\n".join(texts[0::2]).encode()[:60_000]


@pytest.fixture(scope="module")
def dictionary(internals, primer) -> tavrin.Dictionary:
    return tavrin.Dictionary(internals.write_dictionary(tool.embedded_entries(), None, primer))


@pytest.fixture(scope="module")
def held_out(texts) -> list[str]:
    return texts[1::2][:150]


@pytest.fixture(scope="module")
def embedded_counts(internals) -> list[int]:
    """The embedded router table's counts, in the order a dictionary file takes them."""
    return [count for plane in internals.parse_router_state(internals.embedded_router_state())
            for row in plane for count in row]


def test_streams_are_the_primed_coding_of_the_dictionary(internals, embedded_counts, primer, held_out, ones_router,
                                                         embedded_engine):
    """With the embedded assets in the file, a stream is the text coded after the primer's tokens in one sequence.

    The test-only module keeps its own engine, which always holds the embedded assets.
    """
    dictionary = tavrin.Dictionary(internals.write_dictionary(tool.embedded_entries(), embedded_counts, primer))
    texts = held_out[:20]
    expected = [internals.compress_after(primer, text.encode()) for text in texts]
    assert [dictionary.compress(text) for text in texts] == expected
    tavrin.init(router_path=ones_router)  # the engine's assets are no concern of a dictionary
    assert [dictionary.compress(text) for text in texts] == expected
    assert [dictionary.decompress(stream) for stream in expected] == texts


def test_empty_primer_codes_as_the_engine(internals, embedded_counts, held_out):
    plain = tavrin.Dictionary(internals.write_dictionary(tool.embedded_entries(), embedded_counts, b""))
    assert [plain.compress(text) for text in held_out[:20]] == [tavrin.compress(text) for text in held_out[:20]]


def test_round_trips_and_pays_on_its_domain(dictionary, held_out):
    packed = dictionary.compress_many(held_out)
    assert packed == [dictionary.compress(text) for text in held_out]
    assert dictionary.decompress_many(packed) == held_out
    assert [dictionary.decompress(stream) for stream in packed] == held_out
    assert sum(map(len, packed)) < 0.9 * sum(len(tavrin.compress(text)) for text in held_out)


@pytest.mark.parametrize("text", ["", "a", " leading blank", "trailing\n\n", "ünïcödé ✓ " * 20, "\0\x01 binary-ish"])
def test_round_trips_odd_texts(dictionary, text):
    assert dictionary.decompress(dictionary.compress(text)) == text


def test_texts_of_the_primer_round_trip(dictionary, primer):
    """Matches reach into the primer: its own pieces, and the whole of it."""
    for piece in (primer[:5000], primer[20_000:20_500], primer):
        text = piece.decode(errors="ignore")
        packed = dictionary.compress(text)
        assert dictionary.decompress(packed) == text
    assert len(dictionary.compress(primer[:5000].decode())) < len(tavrin.compress(primer[:5000].decode())) / 5


@pytest.mark.parametrize("convert", [str, lambda t: t.encode(), lambda t: bytearray(t.encode())])
def test_takes_str_bytes_and_bytearray(dictionary, held_out, convert):
    text = held_out[0]
    assert dictionary.compress(convert(text)) == dictionary.compress(text)
    assert dictionary.compress_many([convert(text)]) == [dictionary.compress(text)]
    packed = dictionary.compress(text)
    assert dictionary.decompress(bytearray(packed)) == dictionary.decompress(packed) == text


def test_max_length(dictionary, held_out):
    text = held_out[3]
    size = len(text.encode())
    packed = dictionary.compress(text)
    assert dictionary.decompress(packed, max_length=size) == text
    assert dictionary.decompress(packed, max_length=-1) == text
    with pytest.raises(ValueError, match=f"^the text exceeds max_length {size - 1}$"):
        dictionary.decompress(packed, max_length=size - 1)
    assert dictionary.decompress(dictionary.compress(""), max_length=0) == ""
    streams = [dictionary.compress("short"), packed]
    assert dictionary.decompress_many(streams, max_length=size) == ["short", text]
    with pytest.raises(ValueError, match=f"^item 1: the text exceeds max_length {size - 1}$"):
        dictionary.decompress_many(streams, max_length=size - 1)


@pytest.mark.parametrize("call, args, error, message", [
    ("compress", (3,), TypeError, None),
    ("decompress", (3,), TypeError, None),
    ("compress_many", ("one text",), TypeError, "use compress"),
    ("compress_many", ([b"ok", 3],), TypeError, "^item 1: expected str, bytes or bytearray, not int$"),
    ("decompress_many", ([b"\x05\x03ab"],), ValueError, "^item 0: damaged tavrin stream"),
    ("compress_many", (["a"], 0), ValueError, "threads must be at least 1"),
])
def test_errors(dictionary, call, args, error, message):
    with pytest.raises(error, match=message):
        getattr(dictionary, call)(*args)


def test_damaged_stream_is_a_value_error(dictionary, held_out):
    packed = bytearray(dictionary.compress(held_out[5]))
    packed[len(packed) // 2] ^= 0x55
    try:
        text = dictionary.decompress(bytes(packed))
    except ValueError:
        return
    assert text != held_out[5]  # a bare stream carries no checksum


def test_uninitialised_dictionary_refuses_every_call():
    blank = tavrin.Dictionary.__new__(tavrin.Dictionary)
    for call, arg in [("compress", "x"), ("decompress", b""), ("compress_many", ["x"]), ("decompress_many", [b""])]:
        with pytest.raises(TypeError, match="__init__"):
            getattr(blank, call)(arg)


def test_many_threads_share_one_dictionary(dictionary, held_out):
    expected = [dictionary.compress(text) for text in held_out]
    start = threading.Barrier(4)

    def work(offset):
        start.wait()
        order = held_out[offset:] + held_out[:offset]
        packed = [dictionary.compress(text) for text in order]
        return packed, [dictionary.decompress(stream) for stream in packed]

    with ThreadPoolExecutor(4) as pool:
        for offset, (packed, back) in zip(range(0, 40, 10), pool.map(work, range(0, 40, 10))):
            assert packed == expected[offset:] + expected[:offset]
            assert back == held_out[offset:] + held_out[:offset]
    assert dictionary.decompress_many(dictionary.compress_many(held_out, threads=3), threads=3) == held_out


# A stream made with a dictionary is checked as a whole: its coder must end
# where its encoder began, having read its payload to the last word. Damage
# that passes those checks does so only by chance (doc/dictionaries.md gives
# how rare): a derandomized search keeps the examples fixed.
@settings(derandomize=True, max_examples=300, deadline=None)
@given(which=st.integers(0, 149), cut_fraction=st.floats(0, 1), extra=st.binary(min_size=1, max_size=12))
def test_a_stream_cut_short_or_extended_is_refused(dictionary, held_out, which, cut_fraction, extra):
    text = held_out[which]
    packed = dictionary.compress(text)
    cut = 1 + int(cut_fraction * (len(packed) - 2))
    for damaged in [packed[:cut], packed + extra, packed[:cut] + extra]:
        if damaged != packed:
            with pytest.raises(ValueError, match="damaged tavrin stream"):
                dictionary.decompress(damaged, max_length=len(text) * 4 + 100)


def test_a_stream_whose_header_claims_more_tokens_fails_at_once(dictionary, held_out):
    # Past its payload a stream made with a dictionary would give the primer's
    # likeliest tokens for free, up to any count its header claimed.
    packed = dictionary.compress(held_out[0])
    for damaged in [b"\x01", b"\x05\x00", b"\x80\xad\xe2\x04" + packed[1:], b"\xff\xff\xff\xff\x07" + packed[1:]]:
        with pytest.raises(ValueError, match="damaged tavrin stream"):
            dictionary.decompress(damaged)


def test_streams_decoded_with_another_dictionary_are_mostly_refused(dictionary, held_out, texts, internals):
    other = tavrin.Dictionary(internals.write_dictionary(tool.embedded_entries(), None,
                                                         "\n".join(texts[1::2][150:]).encode()[:60_000]))
    accepted = 0
    for text in held_out:
        try:
            accepted += other.decompress(dictionary.compress(text), max_length=len(text) * 4 + 100) is not None
        except ValueError:
            pass
    assert accepted <= len(held_out) // 50
