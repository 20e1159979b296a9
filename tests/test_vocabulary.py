"""The vocabulary loader: trimming, folding, id order, capacity and padding."""

import pytest

from test_vocabulary_data import AFFIXES, BUILTIN_PHRASES, COMMON_WORDS


def build(internals, text: bytes):
    return internals.build_vocabulary(text)


def test_embedded_vocabulary_layout(internals, capfd):
    v = internals.load_vocabulary("")
    assert capfd.readouterr().err == (
        "'' not found on disk. Loading embedded vocabulary chunks from binary...\n"
        "Loaded 63010 unique tokens (including N-Grams).\nExperts: 32 | Capacity/Exp: 1970\n")
    ids = v.id_to_token
    assert (v.expert_count, v.expert_capacity, len(ids)) == (32, 1970, 63_040)
    assert ids[:37] == BUILTIN_PHRASES
    assert ids[37:77] == COMMON_WORDS
    assert ids[77:97] == AFFIXES
    assert ids[97:101] == [b"was", b"is", b"had", b"which"]
    assert ids[63_009] == b"apennine"
    assert ids[63_010:] == [f"padding{i}".encode() for i in range(63_010, 63_040)]
    assert v.find_id(b"padding63039") == 63_039 and v.map_size() == 63_040


@pytest.mark.parametrize("source,n,capacity", [
    (b"", 57, 2),
    (b"\n   \n\r\n", 57, 2),
    (b"alpha\nbravo\ncharlie\ndelta\necho\nfoxtrot\ngolf\n", 64, 2),
    (b"The\nthe\nTHE\n", 58, 2),
    (b"of the\nOf The\n", 57, 2),
])
def test_entry_count_and_capacity(internals, source, n, capacity, capfd):
    v = build(internals, source)
    assert capfd.readouterr().err == \
        f"Loaded {n} unique tokens (including N-Grams).\nExperts: 32 | Capacity/Exp: {capacity}\n"
    assert (v.expert_capacity, len(v.id_to_token)) == (capacity, 32 * capacity)


def test_empty_source_holds_phrases_affixes_and_padding(internals):
    ids = build(internals, b"").id_to_token
    assert ids[:37] == BUILTIN_PHRASES
    assert ids[37:57] == AFFIXES
    assert ids[57:] == [f"padding{i}".encode() for i in range(57, 64)]


def test_trimming_and_folding(internals):
    v = build(internals, b" Hello World \r\n\tword\nx \xc3\x89T\xc3\xa9 \n  \n\xef\xbb\xbfbom\n")
    ids = v.id_to_token
    assert ids[57:61] == [b"hello world", b"\tword", b"x \xc3\x89t\xc3\xa9", b"\xef\xbb\xbfbom"]


def test_common_words_are_placed_but_never_added(internals):
    v = build(internals, b"zebra\nthe\nwhat\n")
    assert v.id_to_token[37:39] == [b"the", b"what"]
    assert v.find_id(b"be") == -1


def test_padding_text_as_an_entry_maps_to_the_higher_id(internals):
    v = build(internals, b"padding60\n")
    assert v.id_to_token[57] == v.id_to_token[60] == b"padding60"
    assert v.find_id(b"padding60") == 60


def test_file_and_missing_file(internals, tmp_path, capfd):
    path = tmp_path / "v.txt"
    path.write_bytes(b"alpha\r\nbeta")
    v = internals.load_vocabulary(str(path))
    assert capfd.readouterr().err.startswith("Loaded 59 unique tokens")
    assert v.id_to_token[57:59] == [b"alpha", b"beta"]
    internals.load_vocabulary(str(tmp_path))  # a directory cannot be read as a vocabulary
    assert capfd.readouterr().err.startswith(f"'{tmp_path}' not found on disk.")


def test_entries_of_every_size_keep_their_text(internals):
    # Texts of up to 15 bytes lie in their record, longer ones elsewhere; both
    # must come back whole, whatever bytes they hold.
    texts = [b"q", b"\x00nul\x00", b"f" * 15, b"g" * 16, b"h" * 17, b"\xff" * 300, b"k" * 15 + b" kk"]
    v = build(internals, b"\n".join(texts))
    assert v.id_to_token[57:57 + len(texts)] == texts
    assert [v.find_id(t) for t in texts] == list(range(57, 57 + len(texts)))
    assert v.find_id(b"g" * 15) == v.find_id(b"g" * 17) == v.find_id(b"\xff" * 299) == -1


# Texts of up to 8 bytes without a zero byte are found by their bytes packed in
# an integer, the others by their text; "ab" and "ab\0" would pack alike.
@pytest.mark.parametrize("text, id", [
    (b"abcdefgh", 57), (b"abcdefghi", 58), (b"abcdefg", -1), (b"abcdefgh\x00", -1), (b"ABCDEFGH", -1),
    (b"ab", 59), (b"ab\x00", 60), (b"\x00ab", 61), (b"ab\x00\x00", -1), (b"a", -1), (b"", -1),
    (b"\xff\xfe", 62), (b"\xff", -1), (b"\xff\xfe\xfd", -1),
])
def test_find_id_on_both_sides_of_the_packed_size(internals, text, id):
    v = build(internals, b"abcdefgh\nabcdefghi\nab\nab\x00\n\x00ab\n\xff\xfe\n")
    assert v.find_id(text) == id
    assert v.map_size() == 64  # every entry once, in one table or the other


@pytest.mark.parametrize("text, part", [
    (b"ab", 0), (b"ab\x00", 2), (b"ab\x00 cd", 1), (b"abcdefgh", 2), (b"abcdefgh ij", 1),
    (b"abcdefghi", 2), (b"abcdefg", 0), (b"abcdefghi jk", 1), (b"ab cd", 0), (b"x y", 4), (b"x y z", 1),
])
def test_phrase_part_on_both_sides_of_the_packed_size(internals, text, part):
    v = build(internals, b"ab\nab\x00 cd\nabcdefgh ij\nabcdefghi jk\nx y z\n")
    assert v.phrase_part(text) == part


def test_entry_lengths_reports_every_indexed_entry(embedded):
    for text in embedded.id_to_token:
        if 3 <= len(text) <= 31:
            assert embedded.entry_lengths(text) >> len(text) & 1, text


@pytest.mark.parametrize("text, lengths", [
    (b"abc", {3, 4, 7}),  # the entry of 33 bytes is left out: longer than any bit
    (b"abcxyz", {3, 4, 7}),  # only the first three bytes count
    (b"_9z", {3, 31}),
    (b"abd", set()),
    (b"ab", None),
])
def test_entry_lengths(internals, text, lengths):
    v = build(internals, b"abc\nabcd\nabcdefg\nabcdefghijklmnopqrstuvwxyz0123456\n_9z\n_9z" + b"q" * 28 + b"\nab d\n")
    if lengths is None:
        with pytest.raises(ValueError):
            v.entry_lengths(text)
        return
    assert {k for k in range(32) if v.entry_lengths(text) >> k & 1} == lengths


@pytest.mark.parametrize("text", [b"ABC", b"a-c", b"ab ", b"\xc3\xa9t\xc3\xa9"])
def test_entry_lengths_of_starts_it_does_not_index(empty, text):
    # Capitals, other bytes: the index holds folded word bytes only, so it
    # cannot rule anything out.
    assert empty.entry_lengths(text) == 0xFFFF_FFFF


@pytest.mark.parametrize("text, part", [
    (b"one", 2), (b"one of", 1 | 4), (b"one of the", 1), (b"the", 2), (b"the united", 4),
    (b"on", 2), (b"one of th", 0), (b"was", 0), (b"", 0),
    (b"x" * 40, 2), (b"x" * 40 + b" y", 1), (b"x" * 39, 0),
])
def test_phrase_part(internals, text, part):
    v = build(internals, b"one of the\nthe united states\n" + b"x" * 40 + b" y\n")
    assert v.phrase_part(text) == part
