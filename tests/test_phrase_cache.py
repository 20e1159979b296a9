"""The encoder's phrase cache: what find_match finds, what it records, and its limits."""

from collections import deque

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

ti = pytest.importorskip("_tavrin_internals")

A, A_END = (b"a", b" "), (b"a", b"")


def matches(pairs, positions=None):
    """find_match at each position in turn (all of them by default), as the
    encoder would call it; returns {position: (distance, length) or None}."""
    tokens = ti.Tokens(pairs)
    cache = ti.PhraseCache()
    if positions is None:
        positions = range(len(pairs))
    return {p: cache.find_match(tokens, p) for p in positions}


def words(text):
    return [(w.encode(), b" ") for w in text.split()]


@pytest.mark.parametrize(
    "pairs, expected",
    [
        # The first token never matches.
        ([A], [None]),
        # A match may not reach into the current position; the newest of equal
        # candidates wins; the empty space_after of the last token differs.
        ([A, A, A, A_END], [None, (1, 1), (1, 1), None]),
        # Candidate 0 covers tokens 2 and 3 without overlapping position 2.
        ([A, A, A, A], [None, (1, 1), (2, 2), (1, 1)]),
        # Keys are case-sensitive.
        ([(b"The", b" "), (b"the", b" "), (b"The", b" ")], [None, None, (2, 1)]),
        # space_after is part of token equality, not of the key.
        ([(b"x", b"\n"), (b"x", b" "), (b"x", b"\n")], [None, None, (2, 1)]),
        # A single equal token is a match.
        (words("one two one"), [None, None, (2, 1)]),
        # A longer older run beats a shorter newer one.
        (words("a b c x a b y a b c"), [None] * 4 + [(4, 2), (4, 1), None, (7, 3), (7, 2), (7, 1)]),
    ],
    ids=["first", "a a a a-end", "four a", "case", "space after", "single", "longest wins"],
)
def test_find_match_at_every_position(pairs, expected):
    assert list(matches(pairs).values()) == expected


def test_match_runs_to_the_end_of_the_tokens():
    pairs = words("p q r s p q r s")
    assert matches(pairs, [0, 4])[4] == (4, 4)


def test_only_positions_that_began_a_step_are_recorded():
    # As after a match of length 3 at position 4: positions 5 and 6 never
    # reach find_match, so "y" at 8 finds nothing although "y" was at 5.
    pairs = words("x y z w x y z w y")
    found = matches(pairs, [0, 1, 2, 3, 4, 7, 8])
    assert found[4] == (4, 4)
    assert found[8] == (7, 1)  # the "y" recorded at position 1, not the one at 5


@pytest.mark.parametrize(
    "newer, expected_length",
    [
        (31, 40),  # shorter than 32: the search goes on to X, whose 40 tokens win
        (32, 32),  # 32 ends the search: X is never visited
        (35, 35),  # the search stops, but the match had already run past 32
    ],
)
def test_a_match_of_32_ends_the_search(newer, expected_length):
    run = [(f"w{i}".encode(), b" ") for i in range(40)]
    # Block X (40 tokens), block Y (the first `newer` of X, then "stop"), then X again.
    pairs = run + run[:newer] + [(b"stop", b" ")] + run
    y, third = len(run), len(run) + newer + 1
    found = matches(pairs, [0, y, third])
    distance = third if expected_length == 40 else third - y
    assert found[third] == (distance, expected_length)


@pytest.mark.parametrize(
    "records, query, expected",
    [
        # 128 positions are kept: the oldest (0) still gives the long match.
        (range(0, 256, 2), 256, (256, 2)),
        # A 129th record drops position 0: only one-token matches remain.
        (range(0, 258, 2), 258, (2, 1)),
    ],
)
def test_a_key_keeps_its_128_newest_positions(records, query, expected):
    # "a" at every even position; only the first is followed by "z".
    pairs = []
    for p in range(0, query + 2, 2):
        pairs += [(b"a", b" "), (b"z" if p in (0, query) else b"y", b" ")]
    cache, tokens = ti.PhraseCache(), ti.Tokens(pairs)
    for p in records:
        cache.find_match(tokens, p)
    assert len(cache.positions(b"a")) == min(len(records), 128)
    assert cache.find_match(tokens, query) == expected
    assert cache.positions(b"a")[-1] == query
    assert len(cache.positions(b"a")) == 128


@pytest.mark.parametrize(
    "query, expected, kept",
    [
        # Position 10 is the oldest usable one from 2,000,010; 9 has expired.
        (2_000_010, (2_000_000, 1), [10, 2_000_010]),
        # From 2,000,009, position 9 is still usable and its run is longer.
        (2_000_009, (2_000_000, 2), [9, 10, 2_000_009]),
    ],
)
def test_window_of_two_million_tokens(query, expected, kept):
    filler = (b".", b" ")
    pairs = [filler] * (query + 2)
    # Tokens 9, 10 and the query's two tokens are "a"; so candidate 9 matches two.
    for p in (9, 10, query, query + 1):
        pairs[p] = A
    cache, tokens = ti.PhraseCache(), ti.Tokens(pairs)
    for p in (9, 10):
        cache.find_match(tokens, p)
    assert cache.find_match(tokens, query) == expected
    assert cache.positions(b"a") == kept


def test_expired_positions_leave_only_the_queue_looked_up():
    filler = (b".", b" ")
    query = ti.MATCH_WINDOW + 5
    pairs = [filler] * (query + 1)
    pairs[0], pairs[1], pairs[query] = (b"b", b" "), A, A
    cache, tokens = ti.PhraseCache(), ti.Tokens(pairs)
    for p in (0, 1):
        cache.find_match(tokens, p)
    assert cache.find_match(tokens, query) is None
    assert cache.positions(b"a") == [query]
    assert cache.positions(b"b") == [0]


@pytest.mark.parametrize("keys, emptied", [(ti.MAX_CACHE_KEYS, False), (ti.MAX_CACHE_KEYS + 1, True)])
def test_the_cache_is_emptied_above_50000_keys(keys, emptied):
    pairs = [(b"k%d" % i, b" ") for i in range(keys)] + [(b"k0", b" ")]
    cache, tokens = ti.PhraseCache(), ti.Tokens(pairs)
    for p in range(keys):
        cache.find_match(tokens, p)
    assert cache.size() == keys
    cache.limit()
    assert cache.size() == (0 if emptied else keys)
    # The step after emptying finds nothing; otherwise "k0" is found.
    assert cache.find_match(tokens, keys) == (None if emptied else (keys, 1))


# The search in its plainest form, the reference for the cache's shortcuts:
# every candidate among a key's 128 newest positions measured in full, newest
# first; a strictly longer run wins; a run of 32 or to the end stops the search.
class ReferenceCache:
    def __init__(self, pairs):
        self.pairs, self.rings = pairs, {}

    def find_match(self, position):
        pairs = self.pairs
        ring = self.rings.setdefault(pairs[position][0], deque(maxlen=128))
        while ring and ring[0] < position - ti.MATCH_WINDOW:
            ring.popleft()
        best = None
        for earlier in reversed(ring):
            n = 0
            while position + n < len(pairs) and earlier + n < position and pairs[earlier + n] == pairs[position + n]:
                n += 1
            if n > (best[1] if best else 0):
                best = (position - earlier, n)
                if n >= 32 or n == len(pairs) - position:
                    break
        ring.append(position)
        return best


TOKEN = st.tuples(st.sampled_from([b"a", b"b", b"c"]), st.sampled_from([b" ", b"", b"\n"]))


@st.composite
def repetitive_tokens(draw):
    """Few distinct tokens, grown by fresh tokens and by copies of earlier runs,
    overlapping ones included (a copy that starts d back repeats with period d)."""
    pairs = draw(st.lists(TOKEN, min_size=1, max_size=8))
    for _ in range(draw(st.integers(0, 25))):
        if draw(st.booleans()):
            start = draw(st.integers(0, len(pairs) - 1))
            for i in range(draw(st.integers(1, 90))):
                pairs.append(pairs[start + i])
            if draw(st.booleans()):
                pairs[-1] = draw(TOKEN)  # a run that ends one token short
        else:
            pairs += draw(st.lists(TOKEN, max_size=6))
    return pairs


# With two heads nearly every pair shares a chain with others, so searches
# also take the way round through the key's ring.
@pytest.mark.parametrize("pair_heads", [None, 2])
@settings(max_examples=150, deadline=None)
@given(pairs=repetitive_tokens())
def test_find_match_agrees_with_the_plain_search(pair_heads, pairs):
    # Positions advance as the encoder's do: past a match, else by one token.
    cache, tokens, reference = ti.PhraseCache(pair_heads), ti.Tokens(pairs), ReferenceCache(pairs)
    position = 0
    while position < len(pairs):
        found = cache.find_match(tokens, position)
        assert found == reference.find_match(position), position
        position += found[1] if found else 1
    for surface, ring in reference.rings.items():
        assert cache.positions(surface) == list(ring)


def test_positions_from_before_the_cache_was_emptied_are_never_candidates():
    # "x y z" before the emptying, "x y w" after it, then "x y z" again: the
    # three-token run at 0 is gone with the emptying; the two-token one stays.
    x, y, z, w = ((t, b" ") for t in (b"x", b"y", b"z", b"w"))
    filler = [(b"k%d" % i, b" ") for i in range(ti.MAX_CACHE_KEYS)]
    pairs = [x, y, z] + filler + [x, y, w, x, y, z]
    # Heads enough for no other pair to share the chain of "x y", so the
    # search walks it rather than the ring of "x".
    cache, tokens = ti.PhraseCache(pair_heads=1 << 20), ti.Tokens(pairs)
    for p in range(len(pairs) - 3):
        cache.limit()
        cache.find_match(tokens, p)
    assert cache.positions(b"x") == [len(pairs) - 6]
    cache.limit()
    assert cache.find_match(tokens, len(pairs) - 3) == (3, 2)


def test_a_chain_link_too_long_to_hold_sends_the_search_round_the_ring():
    # "x y a" at 0, "x y b" 70,000 tokens later, then "x y a": the pair chain's
    # link from the second "x y" back to the first is longer than a link holds,
    # so the three-token run at 0 is found through the ring of "x".
    x, y, a, b = ((t, b" ") for t in (b"x", b"y", b"a", b"b"))
    far = 70_000
    pairs = [x, y, a] + [(b".", b" ")] * far + [x, y, b, x, y, a]
    assert matches(pairs, [0, far + 3, far + 6])[far + 6] == (far + 6, 3)
