"""Primed coding: calls that start from the state a primer's coding leaves.

The plain reference is _tavrin_internals.compress_after(primer, text), which
codes the primer's tokens and the text's as one sequence with the plain phrase
cache; a primed call must give its bytes exactly, and decode back with the
same primed state.
"""

import json
import threading

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tavrin

from conftest import CORPORA, STREAM_ERRORS, plain_build_only

ti = pytest.importorskip("_tavrin_internals")

CHANGELOGS = CORPORA / "messages" / "debian_changelogs.jsonl"


def check_primed(primed, primer: bytes, text: bytes) -> bytes:
    """The primed stream of text, checked against the reference and decoded back."""
    packed = primed.compress(text)
    assert packed == ti.compress_after(primer, text)
    assert primed.decompress(packed) == text
    return packed


@pytest.fixture(scope="module")
def changelogs():
    """The changelog messages, cut into a primer from the even lines and texts from the odd ones."""
    if not CHANGELOGS.exists():
        pytest.skip("the shared corpora are not present")
    with CHANGELOGS.open(encoding="utf-8") as lines:
        messages = [json.loads(line)["text"].encode() for line in lines]
    primer = b"\n".join(messages[0::2])[:500_000]
    return primer, messages[1::2][:300]


@pytest.fixture(scope="module")
def changelog_state(changelogs):
    return ti.PrimedState(changelogs[0])


PRIMER = b"\n The quick brown fox jumps over the lazy dog.\n  Version 1.2-3 released; see NEWS.\n\tTHE END "


@pytest.mark.parametrize(
    "text",
    [
        PRIMER,  # only primer: one match back to the primer's first token
        PRIMER[4:30],  # a piece of it, cut inside words
        PRIMER[10:] + PRIMER,  # a match that runs past the primer's end into the text
        b"",
        b" \n\t ",  # only leading whitespace
        b"Qzx " * 50 + b"over the lazy dog.",
        b"x" * 40_000 + b" fox" + b"\n" * 40_000,  # tokens and separators cut into pieces
    ],
    ids=["primer", "piece", "across the boundary", "empty", "whitespace", "own repeats", "long runs"],
)
@pytest.mark.parametrize(
    "primer",
    [PRIMER, b"fox", b"   ", b"x" * 40_000 + b" fox" + b"\n" * 40_000],
    ids=["prose", "one token", "whitespace", "long runs"],
)
def test_primed_calls_give_the_reference_stream(primer, text):
    check_primed(ti.PrimedState(primer), primer, text)


@pytest.mark.parametrize(
    "primer, text",
    [
        # The pair one token before the primer's end: its third token is the call's first.
        (b"p q Y Z", b"A B C D Y Z A B C D"),
        # Newer pairs ruled out by their third token, an older one runs on.
        (b"Y Z Q Y Z R Y Z Q ", b"Y Z R Y"),
        # A run of one token told from a newer one of the same surface by its separator.
        (b"a\nb a c", b"a\n"),
    ],
    ids=["pair at the primer's end", "third token", "separator"],
)
def test_the_primer_search_finds_the_reference_runs(primer, text):
    check_primed(ti.PrimedState(primer), primer, text)


def test_a_primer_shrinks_a_text_that_repeats_it():
    primed = ti.PrimedState(PRIMER)
    assert len(check_primed(primed, PRIMER, PRIMER)) < len(tavrin.compress(PRIMER.decode())) / 3


@pytest.mark.parametrize(
    "text", ["", "   ", "Qzx Qzx ", "of the", PRIMER.decode(), "ünïcödé words\n" * 20, "x" * 70_000]
)
def test_an_empty_primer_gives_the_plain_stream(embedded_engine, text):
    assert ti.PrimedState(b"").compress(text.encode()) == tavrin.compress(text)


# Tokens from a few words and separators, so that texts repeat the primer's
# runs and their own, as in the phrase cache's tests.
WORDS = st.sampled_from([b"a", b"b", b"The", b"the", b"x1", b",", b"--"])
SEPARATORS = st.sampled_from([b" ", b"", b"\n", b"  "])
TOKENS = st.lists(st.tuples(WORDS, SEPARATORS).map(b"".join), max_size=60).map(b"".join)


@st.composite
def primer_and_text(draw):
    """A primer, and a text made of pieces of it (cut anywhere) and fresh tokens."""
    primer = draw(TOKENS)
    pieces = []
    for _ in range(draw(st.integers(0, 6))):
        if primer and draw(st.booleans()):
            start = draw(st.integers(0, len(primer) - 1))
            pieces.append(primer[start:start + draw(st.integers(1, 80))])
        else:
            pieces.append(draw(TOKENS))
    return primer, b"".join(pieces)


@settings(max_examples=300, deadline=None)
@given(case=primer_and_text())
def test_primed_calls_agree_with_the_reference(case):
    primer, text = case
    check_primed(ti.PrimedState(primer), primer, text)


@settings(max_examples=30, deadline=None)
@given(text=st.text(max_size=300))
def test_any_text_round_trips_after_a_real_primer(changelogs, changelog_state, text):
    check_primed(changelog_state, changelogs[0], text.encode())


def test_messages_round_trip_and_come_out_smaller_than_plain(changelogs, changelog_state, embedded_engine):
    primer, messages = changelogs
    primed = plain = 0
    for index, message in enumerate(messages):
        # The reference codes the whole primer again for each message: every
        # tenth is checked against it, and every one round trips.
        if index % 10 == 0:
            packed = check_primed(changelog_state, primer, message)
        else:
            packed = changelog_state.compress(message)
            assert changelog_state.decompress(packed) == message
        primed += len(packed)
        plain += len(tavrin.compress(message.decode()))
    # Measured: 0.29 of the messages' size primed against 0.64 plain.
    assert primed < 0.6 * plain


# Words of three bytes stand as they are (only longer ones are cut into
# pieces), and words on lines of their own never merge into phrases: each
# word of a primer of such words is one key of its cache.
WORD_BYTES = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"
WIDE_WORDS = [bytes([a, b, c]) for a in WORD_BYTES for b in WORD_BYTES for c in WORD_BYTES]


# A text with two of the primer's words (which the primer's cache holds
# already) and two new ones brings the keys to 50,001 with the first primer,
# so the cache is emptied before the primer's third word, and to 50,000 with
# the second, so that word's match into the primer stays; the third primer's
# keys exceed the limit before the text begins. A call that counted the keys
# otherwise than one sequence would empties the cache at another step.
@pytest.mark.parametrize("keys", [ti.MAX_CACHE_KEYS - 1, ti.MAX_CACHE_KEYS - 2, ti.MAX_CACHE_KEYS + 1])
def test_the_cache_limit_counts_the_primer_keys_and_the_call_keys_together(keys):
    primer = b"\n".join(WIDE_WORDS[:keys])
    primed = ti.PrimedState(primer)
    assert primed.phrase_keys == keys
    w, new = WIDE_WORDS, WIDE_WORDS[-2:]
    check_primed(primed, primer, b"\n".join([w[0], w[1], *new, w[2], w[3], w[0], w[1]]))


# "a" then "zzz" starts the primer, then "a" 126 times more, each before a
# word of its own, so that each "a" begins a coding step: the ring of "a"
# holds all 127 positions. Each "a" of the text before its "a zzz" takes one
# of the 128 places, so after two of them the primer's position 0, the only
# "a zzz", is no candidate. (A third "a q_q" would be covered by a match.)
@pytest.mark.parametrize("own", [0, 1, 2])
def test_a_key_keeps_its_128_newest_positions_across_the_boundary(own):
    primer = b"a\nzzz\n" + b"".join(b"a\n%s\n" % word for word in WIDE_WORDS[:126])
    check_primed(ti.PrimedState(primer), primer, b"a\nq_q\n" * own + b"a\nzzz\n")


# The primer "a b" then MATCH_WINDOW - 2 tokens before "a b" in the text: the
# primer's "a" is at the window's oldest usable position; one token later it
# has expired.
@plain_build_only
@pytest.mark.parametrize("filler", [ti.MATCH_WINDOW - 2, ti.MATCH_WINDOW - 1])
def test_the_window_reaches_into_the_primer(filler):
    primer = b"a b"
    check_primed(ti.PrimedState(primer), primer, b" " + b". " * filler + b"a b")


def test_one_primed_state_serves_several_threads(changelogs, changelog_state):
    _, messages = changelogs
    expected = [changelog_state.compress(m) for m in messages]
    results = {}

    def work(index):
        # Each thread takes the messages in its own order.
        order = messages[index:] + messages[:index]
        packed = [changelog_state.compress(m) for m in order]
        results[index] = (order, packed, [changelog_state.decompress(p) for p in packed])

    threads = [threading.Thread(target=work, args=(i * 37,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for index, (order, packed, back) in results.items():
        assert packed == expected[index:] + expected[:index]
        assert back == order
    assert len(results) == 4


@pytest.mark.parametrize("decoder", ["plain", "another primer"])
def test_a_primed_stream_needs_its_primer(changelogs, changelog_state, decoder, embedded_engine):
    primer, messages = changelogs
    other = ti.PrimedState(primer[len(primer) // 2:] + primer[:len(primer) // 2])
    decode = {"plain": lambda p: tavrin.decompress(p).encode(), "another primer": other.decompress}[decoder]
    wrong = 0
    for message in messages[:40]:
        packed = changelog_state.compress(message)
        try:
            wrong += decode(packed) != message
        except STREAM_ERRORS:
            wrong += 1
    assert wrong == 40
