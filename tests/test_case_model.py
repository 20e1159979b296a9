"""The case model: case transforms, case classes and expert assignment.

Only ASCII letters change case; every other byte, UTF-8 included, stays.
"""

import pytest
from hypothesis import given, strategies as st

ti = pytest.importorskip("_tavrin_internals")

LOWER, CAPITALIZED, UPPER, TITLE, MIXED = 0, 1, 2, 3, -1
WHITESPACE = b" \t\n\x0b\x0c\r"


def reference_title(s: bytes) -> bytes:
    """Title case where only whitespace starts a word (bytes.title also
    starts one after every non-letter)."""
    out, word_start = bytearray(), True
    for b in s:
        c = bytes([b])
        out += c.upper() if word_start else c.lower()
        word_start = b in WHITESPACE
    return bytes(out)


# --- transforms --------------------------------------------------------------

@pytest.mark.parametrize("transform, text, expected", [
    ("to_title_case", b"of THE year", b"Of The Year"),
    ("to_title_case", b"o'neil", b"O'neil"),
    ("to_title_case", b"mary-jane", b"Mary-jane"),
    ("to_title_case", b"4th of july", b"4th Of July"),
    ("to_title_case", b"  a\tb\nc\x0bd", b"  A\tB\nC\x0bD"),
    ("to_title_case", b"\xc3\xa9cole NEW", b"\xc3\xa9cole New"),
    ("capitalize", b"NEW YORK", b"New york"),
    ("capitalize", b"'TWAS", b"'twas"),
    ("capitalize", b" hello", b" hello"),
    ("capitalize", b"", b""),
    ("to_upper_case", b"x1-y", b"X1-Y"),
    ("to_upper_case", "café".encode(), "CAFé".encode()),
    ("to_lower_case", b"HeLLo_W0RLD", b"hello_w0rld"),
    ("to_lower_case", "ÉCOLE".encode(), "École".encode()),
])
def test_transforms(transform, text, expected):
    assert getattr(ti, transform)(text) == expected


@given(st.binary())
def test_transforms_change_only_ascii_letters(s):
    # bytes.lower, bytes.upper and bytes.capitalize work on ASCII letters only.
    assert ti.to_lower_case(s) == s.lower()
    assert ti.to_upper_case(s) == s.upper()
    assert ti.capitalize(s) == s.capitalize()
    assert ti.to_title_case(s) == reference_title(s)


@pytest.mark.parametrize("text, cased", [
    (b"", False), (b"123 _,!", False), ("é".encode(), False), (b"\xff\x00", False),
    (b"a", True), (b"Z", True), (b"4th", True),
])
def test_is_cased(text, cased):
    assert ti.is_cased(text) is cased


# --- case classes ------------------------------------------------------------

@pytest.mark.parametrize("text, case_class", [
    (b"hello", LOWER), (b"a", LOWER), (b"4th", LOWER), (b"", LOWER), (b"123", LOWER), (b",", LOWER),
    (b"Hello", CAPITALIZED), (b"A", CAPITALIZED), (b"I", CAPITALIZED), (b"New york", CAPITALIZED),
    (b"O'neil", CAPITALIZED),
    (b"HELLO", UPPER), (b"NEW YORK", UPPER), (b"4TH", UPPER), (b"IT'S", UPPER), ("ÉCOLE".encode(), UPPER),
    (b"New York", TITLE), (b"New\tYork City", TITLE), (b"Of The", TITLE),
    (b"new York", MIXED), (b"heLLo", MIXED), (b"tHe", MIXED), (b"4Th", MIXED), (b"O'Neil", MIXED),
    # Only the first byte is capitalized, so a capital after a leading
    # non-letter fits no class.
    (b"'Twas", MIXED), (b"Mary-Jane", MIXED),
])
def test_classify_case(text, case_class):
    assert ti.classify_case(text) == case_class


TRANSFORM_OF_CLASS = {
    LOWER: ti.to_lower_case,
    CAPITALIZED: ti.capitalize,
    UPPER: ti.to_upper_case,
    TITLE: ti.to_title_case,
}

cased_texts = st.one_of(
    st.binary(max_size=12),
    st.lists(st.sampled_from([b"a", b"B", b"c", b"D", b"'", b"4", b" ", b"\t", b"\xc3", b"\x89"]),
             max_size=10).map(b"".join),
)


@given(cased_texts)
def test_class_is_the_first_transform_that_gives_the_text_back(s):
    case_class = ti.classify_case(s)
    matching = [c for c in (LOWER, CAPITALIZED, UPPER, TITLE) if TRANSFORM_OF_CLASS[c](s) == s]
    assert case_class == (matching[0] if matching else MIXED)
    # The decoder rebuilds the surface from its lower-case entry.
    if case_class != MIXED:
        assert TRANSFORM_OF_CLASS[case_class](s.lower()) == s


# --- expert assignment -------------------------------------------------------

# The empty vocabulary file gives 57 entries and capacity 2: the 37 built-in
# phrases at ids 0-36, the 20 affixes at 37-56 ("ing" 37 ... "pre" 51 ...
# "re" 56) and padding at 57-63.
@pytest.mark.parametrize("surface, expert", [
    (b"of the", 0),       # id 0
    (b"In the", 0),       # id 1, capitalized
    (b"to the", 1),       # id 2
    (b"ing", 18),         # id 37
    (b"Pre", 25),         # id 51
    (b"RE", 28),          # id 56, upper
    (b"padding57", 28),   # padding entries are ordinary entries
    (b"house", 31),       # unknown
    (b"iN THE", 31),      # known, but mixed
    (b"the", 31),         # a common word is never added
])
def test_expert_of_with_the_empty_vocabulary(empty, surface, expert):
    assert ti.expert_of(surface, empty) == expert


@pytest.mark.parametrize("surface, expert", [
    (b"the", 0), (b"The", 0), (b"THE", 0),
    (b"tHe", 31),           # "the" is an entry, but mixed case is spelled out
    (b"New York", 0),       # built-in phrase, title case
    (b"padding63039", 31),  # the last padding entry
    (b"PADDING63039", 31),
])
def test_expert_of_with_the_embedded_vocabulary(embedded, surface, expert):
    assert embedded.expert_capacity == 1970
    assert ti.expert_of(surface, embedded) == expert


def test_expert_of_follows_the_id_layout(embedded):
    # Ids 97 and 63009 hold "was" and "apennine"; expert = id // 1970.
    assert embedded.find_id(b"was") == 97 and ti.expert_of(b"Was", embedded) == 0
    assert embedded.find_id(b"apennine") == 63009 and ti.expert_of(b"APENNINE", embedded) == 31
    entry = embedded.id_to_token[40000]
    assert ti.expert_of(entry, embedded) == 40000 // 1970 == 20


@pytest.mark.parametrize("length", [1, 63, 64, 65, 200])
def test_folded_lookup_of_any_length(length):
    # Short texts fold on the stack and long ones elsewhere; both must find
    # an entry written in capitals.
    entry = (b"ab" * length)[:length]
    vocab = ti.build_vocabulary(entry + b"\n")
    entry_id = vocab.find_id(entry)
    assert entry_id >= 0
    assert ti.find_folded_id(entry.upper(), vocab) == entry_id
    assert ti.find_folded_id(entry, vocab) == entry_id
    assert ti.find_folded_id(entry + b"x", vocab) == -1
    assert ti.expert_of(entry.upper(), vocab) == entry_id // vocab.expert_capacity
