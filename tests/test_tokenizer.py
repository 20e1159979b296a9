"""The tokenizer: token splitting, phrase merging and sub-word segmentation.

Tokens are (surface, space_after) pairs of bytes; leading_space plus every
surface and space_after must give back the input exactly.
"""

import random

import pytest
from hypothesis import given, strategies as st

ti = pytest.importorskip("_tavrin_internals")

WHITESPACE = b" \t\n\x0b\x0c\r"
WORD_BYTES = frozenset(b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_")


def vocab_of(*entries: bytes):
    return ti.build_vocabulary(b"".join(e + b"\n" for e in entries))


def rebuild(result) -> bytes:
    leading, tokens = result
    return leading + b"".join(surface + space for surface, space in tokens)


def surfaces(result):
    return [surface for surface, _ in result[1]]


# --- splitting ---------------------------------------------------------------

@pytest.mark.parametrize("text, leading, tokens", [
    (b"", b"", []),
    (b"   ", b"   ", []),
    (b"  Hello, world!  How are you?", b"  ", [
        (b"Hello", b""), (b",", b" "), (b"world", b""), (b"!", b"  "),
        (b"How", b" "), (b"are", b" "), (b"you", b""), (b"?", b"")]),
    (b"don't", b"", [(b"don", b""), (b"'", b""), (b"t", b"")]),
    (b"a_b-c", b"", [(b"a_b", b""), (b"-", b""), (b"c", b"")]),
    (b"x\t\ny", b"", [(b"x", b"\t\n"), (b"y", b"")]),
    ("café".encode(), b"", [(b"caf", b""), (b"\xc3\xa9", b"")]),
    # Digits and the underscore are word bytes; a word ends only at a class change.
    (b"x1_2Y z", b"", [(b"x1_2Y", b" "), (b"z", b"")]),
    # All six whitespace bytes, and nothing else, separate tokens.
    (b"a \t\n\x0b\x0c\rb", b"", [(b"a", b" \t\n\x0b\x0c\r"), (b"b", b"")]),
    (b"\r\n\x0bword", b"\r\n\x0b", [(b"word", b"")]),
    # NUL, DEL and bytes from 0x80 up are other bytes, even those that some
    # locales call blanks (0x85, 0xA0).
    (b"a\x00\x7f\x85\xa0\xffb", b"", [(b"a", b""), (b"\x00\x7f\x85\xa0\xff", b""), (b"b", b"")]),
    # A run of other bytes ends at a word byte or whitespace, never between
    # two other bytes.
    (b"wait!? ...ok", b"", [(b"wait", b""), (b"!?", b" "), (b"...", b""), (b"ok", b"")]),
    (b"end.\n\n", b"", [(b"end", b""), (b".", b"\n\n")]),
])
def test_split_tokens(text, leading, tokens):
    assert ti.split_tokens(text) == (leading, tokens)


@pytest.mark.parametrize("stop", [b"", b" ", b"\x00", b"@", b"[", b"`", b"{", b"/", b":", b"^", b"\xc1", b"\xdf"])
def test_words_end_at_the_first_other_byte_in_any_block(stop):
    # Words are scanned eight bytes at a time while eight remain: a word of
    # any length ends at its first non-word byte wherever that falls in a
    # block, or at the end of the text (stop b""); the stops are the
    # neighbours of the word bytes' ranges and high bytes whose low seven
    # bits are word bytes.
    alphabet = b"aAzZ09_mQ"
    for offset in range(3):
        for length in range(1, 26):
            word = bytes(alphabet[i % len(alphabet)] for i in range(length))
            text = b"-" * offset + word + (stop + b"-x" if stop else b"")
            tokens = ti.split_tokens(text)[1]
            assert tokens[1 if offset else 0][0] == word, (offset, length)


# --- phrase merging ----------------------------------------------------------

# The built-in phrases ("of the", "new york", "one of", ...) are in every
# vocabulary, so these hold for the empty and the embedded one alike.
@pytest.mark.parametrize("text, expected", [
    (b"New York", [(b"New York", b"")]),
    (b"NEW YORK", [(b"NEW YORK", b"")]),
    (b"oF tHe", [(b"oF tHe", b"")]),
    (b"of the,", [(b"of the", b""), (b",", b"")]),
    (b"of the\n", [(b"of the", b"\n")]),
    (b"in  the", [(b"in", b"  "), (b"the", b"")]),
    (b"of\tthe", [(b"of", b"\t"), (b"the", b"")]),
    (b"of\nthe", [(b"of", b"\n"), (b"the", b"")]),
    (b"of the the", [(b"of the", b" "), (b"the", b"")]),
    (b"the of the", [(b"the", b" "), (b"of the", b"")]),
])
@pytest.mark.parametrize("vocab_name", ["empty", "embedded"])
def test_builtin_phrases_merge(request, vocab_name, text, expected):
    vocab = request.getfixturevalue(vocab_name)
    assert ti.tokenize(text, vocab) == (b"", expected)


@pytest.mark.parametrize("text, expected", [
    (b"one of the", [(b"one of the", b"")]),
    (b"One Of The end", [(b"One Of The", b" "), (b"end", b"")]),
    # Each token of the window but the last needs a single blank after it.
    (b"one of  the", [(b"one of", b"  "), (b"the", b"")]),
    # Three tokens are tried before two, left to right, and a merged token is
    # never merged again: "of the united" wins over "of the" and leaves
    # "states" alone although "united states" and the four-word
    # "of the united states" are entries too.
    (b"of the united states", [(b"of the united", b" "), (b"states", b"")]),
])
def test_three_word_phrases_of_the_embedded_vocabulary(embedded, text, expected):
    assert ti.tokenize(text, embedded) == (b"", expected)


@pytest.mark.parametrize("before", range(5))
def test_three_word_phrases_at_every_place_of_the_cursor_window(embedded, before):
    # The cursor holds the tokens ahead in a ring of four slots: a phrase of
    # three merges whichever slot its first word falls in, wrapping included.
    text = b"x " * before + b"one of the one of the end"
    expected = [(b"x", b" ")] * before + [(b"one of the", b" ")] * 2 + [(b"end", b"")]
    assert ti.tokenize(text, embedded) == (b"", expected)


def test_two_word_phrase_when_the_three_word_one_is_missing(empty):
    assert ti.tokenize(b"one of the", empty) == (b"", [(b"one of", b" "), (b"the", b"")])


@pytest.mark.parametrize("entries, text, expected", [
    # Greedy from the left: "p q" is taken before "q r" can be tried.
    ((b"p q", b"q r"), b"p q r", [(b"p q", b" "), (b"r", b"")]),
    # Four words are never joined, and a merged token is not merged again.
    ((b"p q r s", b"p q"), b"p q r s", [(b"p q", b" "), (b"r", b" "), (b"s", b"")]),
    # Only single blanks join a window, even when the vocabulary holds the
    # words with other whitespace between them.
    ((b"in  the",), b"in  the", [(b"in", b"  "), (b"the", b"")]),
    ((b"of\tthe",), b"of\tthe", [(b"of", b"\t"), (b"the", b"")]),
    ((b"one of\tthe",), b"one of\tthe", [(b"one of", b"\t"), (b"the", b"")]),
    # Windows count tokens, not words: runs of other bytes take part.
    ((b"wait , what",), b"Wait , what?", [(b"Wait , what", b""), (b"?", b"")]),
    # A first word longer than the phrase index's lengths is still looked up,
    # and so is a later one.
    ((b"x" * 40 + b" y",), b"X" * 40 + b" y", [(b"X" * 40 + b" y", b"")]),
    ((b"y " + b"x" * 40,), b"y " + b"X" * 40, [(b"y " + b"X" * 40, b"")]),
    ((b"y z " + b"x" * 40,), b"y z " + b"X" * 40, [(b"y z " + b"X" * 40, b"")]),
    # A pair is ruled out by its folded first byte and its length before it is
    # folded whole: a capital first byte still finds its phrase.
    ((b"xy zw",), b"Xy zw", [(b"Xy zw", b"")]),
    ((b"xy zw",), b"XY ZW", [(b"XY ZW", b"")]),
    # Phrases of 15 to 17 bytes in capitals, on either side of the size that
    # is folded in a fixed block on the stack.
    ((b"abcdefg hijklmn",), b"ABCDEFG HIJKLMN", [(b"ABCDEFG HIJKLMN", b"")]),
    ((b"abcdefg hijklmno",), b"ABCDEFG HIJKLMNO", [(b"ABCDEFG HIJKLMNO", b"")]),
    ((b"abcdefg hijklmnop",), b"ABCDEFG HIJKLMNOP", [(b"ABCDEFG HIJKLMNOP", b"")]),
    # Phrases and heads of up to 8 bytes are looked up by their folded bytes
    # packed in an integer, longer ones and ones holding a zero byte by their
    # text; bytes above 0x7F are not letters and stay as they are.
    ((b"abc efgh",), b"ABC EFGH", [(b"ABC EFGH", b"")]),
    ((b"abc efghi",), b"ABC EFGHI", [(b"ABC EFGHI", b"")]),
    ((b"abcdefgh ij",), b"AbcdefgH Ij", [(b"AbcdefgH Ij", b"")]),
    ((b"\xc1\xe1 xy",), b"\xc1\xe1 XY", [(b"\xc1\xe1 XY", b"")]),
    ((b"\xe1\xe1 xy",), b"\xc1\xe1 XY", [(b"\xc1\xe1", b" "), (b"XY", b"")]),
    ((b"\x00\x00 b",), b"\x00\x00 B", [(b"\x00\x00 B", b"")]),
    ((b"\x00 b",), b"\x00\x00 B", [(b"\x00\x00", b" "), (b"B", b"")]),
    # A phrase longer than any short fold buffer is still found, capitals and all.
    ((b"a" * 30 + b" " + b"b" * 30 + b" " + b"c" * 30,),
     b"A" * 30 + b" " + b"B" * 30 + b" " + b"C" * 30 + b"!",
     [(b"A" * 30 + b" " + b"B" * 30 + b" " + b"C" * 30, b""), (b"!", b"")]),
])
def test_phrase_merging_rules(entries, text, expected):
    assert ti.tokenize(text, vocab_of(*entries)) == (b"", expected)


# --- sub-word segmentation ---------------------------------------------------

@pytest.mark.parametrize("entries, text, expected", [
    ((b"kind",), b"Kindness", [(b"Kind", b""), (b"ness", b"")]),
    ((b"kind",), b"kindness  ", [(b"kind", b""), (b"ness", b"  ")]),
    # Unknown single bytes next to each other make one piece.
    ((b"kind",), b"xxkindness!", [(b"xx", b""), (b"kind", b""), (b"ness", b""), (b"!", b"")]),
    ((b"kind",), b"12kind", [(b"12", b""), (b"kind", b"")]),
    ((b"kind",), b"foo_bar", [(b"foo_bar", b"")]),
    ((b"kind",), b"12345", [(b"12345", b"")]),
    # A known word is never cut, whatever its case, at every size around the
    # fixed block that folds short surfaces.
    ((b"kindness",), b"KINDNESS", [(b"KINDNESS", b"")]),
    ((b"kindnes",), b"KindneS", [(b"KindneS", b"")]),
    ((b"kindnesse",), b"KINDNESSE", [(b"KINDNESSE", b"")]),
    ((b"kind", b"kindnesx"), b"KINDNESS", [(b"KIND", b""), (b"NESS", b"")]),
    ((b"abcdefghijklmno",), b"ABCDEFGHIJKLMNO", [(b"ABCDEFGHIJKLMNO", b"")]),
    ((b"abcdefghijklmnop",), b"ABCDEFGHIJKLMNOP", [(b"ABCDEFGHIJKLMNOP", b"")]),
    ((b"abcdefghijklmnopq",), b"ABCDEFGHIJKLMNOPQ", [(b"ABCDEFGHIJKLMNOPQ", b"")]),
    # Equal piece counts: the longest last piece wins, from the end backwards.
    ((b"abc", b"abcd", b"defg", b"efg"), b"abcdefg", [(b"abc", b""), (b"defg", b"")]),
    ((b"abc", b"abcd", b"defg", b"efg"), b"ABCDEFG", [(b"ABC", b""), (b"DEFG", b"")]),
    ((b"abc", b"abcd", b"defg", b"efg"), b"abcdefgh", [(b"abc", b""), (b"defg", b""), (b"h", b"")]),
    ((b"abc", b"abcd", b"defg", b"efg"), b"zabc", [(b"z", b""), (b"abc", b"")]),
    # The fewest pieces, not the longest first piece: abcd + e + f + g + h
    # would be five pieces against two.
    ((b"abc", b"abcd", b"defgh"), b"abcdefgh", [(b"abc", b""), (b"defgh", b"")]),
    # A known single byte stands alone and splits the unknown ones around it.
    ((b"kind",), b"xakindy", [(b"xa", b""), (b"kind", b""), (b"y", b"")]),
    ((b"kind", b"a"), b"xakindy", [(b"x", b""), (b"a", b""), (b"kind", b""), (b"y", b"")]),
    ((b"x", b"q", b"z", b"v"), b"xqzv", [(b"x", b""), (b"q", b""), (b"z", b""), (b"v", b"")]),
    # Words of 3 bytes or fewer are never cut, even into known bytes.
    ((b"x", b"q", b"z", b"v"), b"xqz", [(b"xqz", b"")]),
    # Neither are runs of other bytes, even when a piece of them is known.
    ((b"!!!",), b"!!!!", [(b"!!!!", b"")]),
    # Pieces may begin with digits and the underscore; pieces that share their
    # first three bytes but not their length are told apart.
    ((b"_ab", b"9th", b"9thx"), b"x_abz9th", [(b"x", b""), (b"_ab", b""), (b"z", b""), (b"9th", b"")]),
    ((b"abc", b"abcdef"), b"abcdeabcdef", [(b"abc", b""), (b"de", b""), (b"abcdef", b"")]),
    # Known pieces are at most 20 bytes long; the whole word may be longer.
    ((b"abcdefghijklmnopqrst", b"abcdefghijklmnopqrstu"), b"abcdefghijklmnopqrstuz",
     [(b"abcdefghijklmnopqrst", b""), (b"uz", b"")]),
    ((b"abcdefghijklmnopqrstu",), b"abcdefghijklmnopqrstu", [(b"abcdefghijklmnopqrstu", b"")]),
])
def test_segmentation(entries, text, expected):
    assert ti.tokenize(text, vocab_of(*entries)) == (b"", expected)


def test_segmentation_uses_builtin_affixes(empty):
    # "ous" is a built-in affix; a known piece between unknown bytes keeps
    # them apart.
    assert ti.tokenize(b"in the house", empty) == (
        b"", [(b"in the", b" "), (b"h", b""), (b"ous", b""), (b"e", b"")])


# --- properties --------------------------------------------------------------

def reference_tokenize(text: bytes, vocab):
    """The tokenizer's rules written plainly, to check the fast one against."""
    def known(t: bytes) -> bool:
        return vocab.find_id(t.lower()) >= 0  # bytes.lower folds ASCII only

    def kind(b: int) -> int:
        return 2 if b in WHITESPACE else 1 if b in WORD_BYTES else 0

    def run(i: int, k: int) -> int:
        while i < len(text) and kind(text[i]) == k:
            i += 1
        return i

    i = run(0, 2)
    leading, split = text[:i], []
    while i < len(text):
        end = run(i, kind(text[i]))
        after = run(end, 2)
        split.append((text[i:end], text[end:after]))
        i = after

    merged, i = [], 0
    while i < len(split):
        for w in (3, 2):
            window = split[i:i + w]
            if len(window) == w and all(s == b" " for _, s in window[:-1]):
                phrase = b" ".join(t for t, _ in window)
                if known(phrase):
                    merged.append((phrase, window[-1][1]))
                    i += w
                    break
        else:
            merged.append(split[i])
            i += 1

    tokens = []
    for surface, space in merged:
        if known(surface) or len(surface) < 4 or not any(b in WORD_BYTES for b in surface):
            tokens.append((surface, space))
            continue
        n, unreached = len(surface), len(surface) + 1
        cost, start, length = [0] + [unreached] * n, [-1] * (n + 1), [0] * (n + 1)
        for j in range(n):
            if cost[j] + 1 < cost[j + 1]:
                cost[j + 1], start[j + 1], length[j + 1] = cost[j] + 1, j, 1
            for k in range(3, min(20, n - j) + 1):
                if known(surface[j:j + k]) and cost[j] + 1 < cost[j + k]:
                    cost[j + k], start[j + k], length[j + k] = cost[j] + 1, j, k
        pieces, e = [], n
        while e > 0:
            pieces.insert(0, surface[start[e]:start[e] + length[e]])
            e = start[e]
        emitted, buffer = [], b""
        for piece in pieces:
            if len(piece) >= 3 or known(piece):
                if buffer:
                    emitted.append(buffer)
                    buffer = b""
                emitted.append(piece)
            else:
                buffer += piece
        if buffer:
            emitted.append(buffer)
        tokens += [(p, b"") for p in emitted[:-1]] + [(emitted[-1], space)]
    return leading, tokens


SMALL_ENTRIES = (b"kind", b"abc", b"abcd", b"defg", b"efg", b"x", b"one of the", b"wait , what",
                 b"of\tthe", b"one of  the")

# Pieces that meet the small vocabulary and the built-in phrases often; joined
# without a separator they make longer words to cut.
FRAGMENTS = [b"kind", b"ness", b"abc", b"defg", b"efg", b"x", b"Q", b"7", b"_", b"of", b"the", b"The",
             b"one", b"new", b"YORK", b"wait", b",", b"what", b"!?", b"\xc3\xa9", b"\xff", b"\x00"]
SEPARATORS = [b"", b" ", b" ", b" ", b"  ", b"\t", b"\n", b"\r\n", b"\x0b"]

word_texts = st.lists(st.tuples(st.sampled_from(FRAGMENTS), st.sampled_from(SEPARATORS)), max_size=40).map(
    lambda parts: b"".join(f + s for f, s in parts))
any_texts = st.one_of(st.binary(max_size=200), word_texts,
                      st.lists(st.sampled_from(FRAGMENTS + SEPARATORS)).map(b"".join))


@pytest.fixture(scope="module")
def small():
    return vocab_of(*SMALL_ENTRIES)


@given(text=any_texts)
def test_split_tokens_rebuilds_text_from_maximal_runs(text):
    result = ti.split_tokens(text)
    assert rebuild(result) == text
    leading, tokens = result
    assert all(b in WHITESPACE for b in leading)
    previous_kind = None
    for surface, space in tokens:
        kinds = {b in WORD_BYTES for b in surface}
        assert surface and len(kinds) == 1 and not any(b in WHITESPACE for b in surface)
        assert all(b in WHITESPACE for b in space)
        # Two runs of the same class with nothing between would be one run.
        assert kinds != previous_kind
        previous_kind = kinds if not space else None


@given(text=any_texts)
@pytest.mark.parametrize("vocab_name", ["embedded", "small"])
def test_tokenize_rebuilds_text(request, vocab_name, text):
    result = ti.tokenize(text, request.getfixturevalue(vocab_name))
    assert rebuild(result) == text
    assert all(surface and all(b in WHITESPACE for b in space) for surface, space in result[1])


@given(text=any_texts)
@pytest.mark.parametrize("vocab_name", ["embedded", "small"])
def test_tokenize_follows_the_plain_rules(request, vocab_name, text):
    vocab = request.getfixturevalue(vocab_name)
    assert ti.tokenize(text, vocab) == reference_tokenize(text, vocab)


def test_segmentation_of_random_words_follows_the_plain_rules(embedded):
    # Mostly unknown words, so pieces are sought at every position of each
    # against the whole embedded vocabulary.
    rng = random.Random(5)
    alphabet = b"abcdefghijklmnopqrstuvwxyz0123456789_ABCXYZ"
    text = b" ".join(bytes(rng.choices(alphabet, k=rng.randint(4, 24))) for _ in range(400))
    assert ti.tokenize(text, embedded) == reference_tokenize(text, embedded)


# --- surface numbers ---------------------------------------------------------

def assert_numbers_follow_bytes(tokens):
    """Equal surface numbers exactly for equal surfaces."""
    number_of = {}
    for surface, _, number in tokens:
        assert number_of.setdefault(surface, number) == number, surface
    assert len(set(number_of.values())) == len(number_of)


# Texts where a surface met once is met again in another role: a cut word
# again (in another case too), a piece again as a word of its own, a phrase
# head followed once by its phrase and once not, a merged phrase again.
@pytest.mark.parametrize("entries, text", [
    ((b"kind",), b"kindness Kindness kindness KINDNESS"),
    ((b"kind",), b"xxkind xx qqqqkind qqqq qqqq"),
    ((b"kind",), b"kind kindkind kinds"),
    ((), b"of the of  the of the Of The of\tthe of"),
    ((), b"one of the one of them one of the one"),
])
def test_surface_numbers_of_repeated_surfaces(entries, text):
    vocab = vocab_of(*entries)
    [(leading, tokens)] = ti.numbered_tokens([(text, vocab)])
    assert (leading, [(s, a) for s, a, _ in tokens]) == reference_tokenize(text, vocab)
    assert_numbers_follow_bytes(tokens)


def assert_reused_table_tokenizes_plainly(texts, vocabs):
    # The table is reset between texts, whose vocabularies may differ: nothing
    # the previous text left (numbers, phrase joins, pieces, known single
    # bytes) may change the next text's tokens.
    results = ti.numbered_tokens(list(zip(texts, vocabs)))
    for text, vocab, (leading, tokens) in zip(texts, vocabs, results):
        assert (leading, [(s, a) for s, a, _ in tokens]) == reference_tokenize(text, vocab)
        assert_numbers_follow_bytes(tokens)


# The next text gives the same numbers to other surfaces, so what the
# previous one remembered under them would be taken for theirs.
@pytest.mark.parametrize("texts", [
    [(b"of the", ()), (b"of them of the", ())],
    [(b"in it", ()), (b"in the", ())],
    [(b"one of the", ()), (b"one of them", ())],
    [(b"kindness", (b"kind",)), (b"kindling kindness", (b"kind", b"ling"))],
    [(b"zqzz", (b"q",)), (b"zqzz", ())],
    [(b"zqzz", ()), (b"zqzz", (b"q",))],
])
def test_a_reused_surface_table_forgets_the_previous_text(texts):
    assert_reused_table_tokenizes_plainly([t for t, _ in texts], [vocab_of(*entries) for _, entries in texts])


@given(texts=st.lists(st.tuples(any_texts, st.sampled_from(["embedded", "small", "empty"])), min_size=1, max_size=3))
def test_a_reused_surface_table_tokenizes_any_texts_plainly(request, texts):
    assert_reused_table_tokenizes_plainly([t for t, _ in texts], [request.getfixturevalue(n) for _, n in texts])


@given(st.binary(max_size=7), st.binary(max_size=7))
@pytest.mark.parametrize("prefix", [b"", b"a", b"abc\x00"])
def test_packed_texts_are_equal_only_for_equal_texts(prefix, a, b):
    # A shared prefix and trailing NULs make many pairs alike but for their length.
    a, b = (prefix + a)[:7], (prefix + b)[:7]
    assert (ti.packed_text(a) == ti.packed_text(b)) == (a == b)


@pytest.mark.parametrize("a, b", [(b"", b"\x00"), (b"a", b"a\x00"), (b"ab", b"ba"), (b"abcd", b"abcd\x00"),
                                  (b"abcdefg", b"abcdefh"), (b"abcdefg", b"bbcdefg"), (b"\xff" * 3, b"\xff" * 4)])
def test_packed_texts_of_near_alike_texts_differ(a, b):
    assert ti.packed_text(a) != ti.packed_text(b)


# --- what the tokenizer records of a surface at first sight -------------------

def assert_facts_are_plain(text, vocab):
    # Each distinct surface is looked up once, from shortcuts on its packed
    # bytes where it is short; what it records must be what the plain
    # functions say of its bytes.
    facts = ti.surface_facts(text, vocab)
    assert len({surface for surface, *_ in facts}) == len(facts)
    for surface, folded_id, part, case_class in facts:
        assert folded_id == ti.find_folded_id(surface, vocab), surface
        assert part == vocab.phrase_part(ti.to_lower_case(surface)), surface
        assert case_class == ti.classify_case(surface), surface


# Every case class at every length around the packed limit of eight bytes,
# zero bytes (which do not pack), non-ASCII bytes, phrases and cut words.
CASE_WORDS = [w for n in range(1, 11) for w in (b"a" * n, b"B" * n, b"C" + b"d" * (n - 1), b"eF" * (n // 2 + 1))]


@pytest.mark.parametrize("text", [
    b" ".join(CASE_WORDS),
    b"x\x00y \x00 \x00\x00\x00\x00\x00\x00\x00\x00\x00 A\x00 ab\x00cdefg",
    "Über ÜBER über é É".encode(),
    b"One Of The ONE OF THE one of the New York new york NEW YORK",
    b"Kindness KINDNESS kindness kINDNESS xxKind Abcdefg ABCDEFGH",
])
def test_facts_of_each_surface_are_plain(small, embedded, text):
    for vocab in (small, embedded):
        assert_facts_are_plain(text, vocab)


@given(text=any_texts)
def test_facts_of_any_text_are_plain(embedded, text):
    assert_facts_are_plain(text, embedded)
