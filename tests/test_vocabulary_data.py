"""Properties of the vocabulary text embedded in the module (data/vocabulary.txt).

The codec's ids come from this text, so its size, its fixed lines and the
ids the loader derives from it are pinned here.
"""

import importlib.util
import re
from importlib.metadata import version
from pathlib import Path

import pytest

ROOT = Path(__file__).parent.parent

LINE_COUNT = 62_971
FILE_SIZE = 521_401

AFFIXES = (b"ing ed ly tion ment ness able ible ous ist ism ity ers est "
           b"pre pro dis mis un re").split()
ABSENT_AFFIXES = {b"ible", b"ity", b"ers"}
BUILTIN_PHRASES = [p.encode() for p in (
    "of the", "in the", "to the", "on the", "and the", "for the", "to be",
    "it is", "that the", "with the", "at the", "by the", "from the",
    "this is", "will be", "he is", "she is", "los angeles", "san francisco",
    "great britain", "new york", "united states", "one of", "out of", "as a",
    "in a", "for a", "to a", "with a", "of his", "in his", "to his",
    "and his", "for his", "he has", "has been", "have been")]
COMMON_WORDS = (b"the be to of and a in that have i it for not on with he as "
                b"you do at this but his by from they we say her she or an "
                b"will my one all would there their what").split()


@pytest.fixture
def lines(vocabulary_text):
    return vocabulary_text.split(b"\n")


def loader_order(lines):
    """Id order the vocabulary loader gives to a source holding `lines`."""
    present = set(lines)
    entries = list(lines)
    entries += [a for a in AFFIXES if a not in present]
    entries += [p for p in BUILTIN_PHRASES if p not in present]
    first = (BUILTIN_PHRASES + [w for w in COMMON_WORDS if w in present]
             + AFFIXES)
    placed = set(first)
    return first + [e for e in entries if e not in placed]


def test_size_and_line_format(vocabulary_text, lines):
    assert len(vocabulary_text) == FILE_SIZE
    assert len(lines) == LINE_COUNT
    assert not vocabulary_text.endswith(b"\n")
    assert set(b"".join(lines)) <= set(b"abcdefghijklmnopqrstuvwxyz '")
    assert all(line and line == line.strip() for line in lines)
    assert len(set(lines)) == len(lines)
    assert max(map(len, lines)) == 32


def test_short_entries(lines):
    assert {line for line in lines if len(line) == 1} == {
        bytes([c]) for c in range(ord("a"), ord("z") + 1)}
    assert sum(len(line) == 2 for line in lines) == 326


def test_entries_are_words(lines):
    junk = re.compile(rb"^(.)\1+$|(.)\2\2|(..+)\3\3|^padding[0-9]+$")
    assert [line for line in lines if junk.search(line)] == []


def test_fixed_first_and_last_lines(lines):
    assert lines[:20] == (b"the of and to a in that i was he his with is it "
                          b"for as had you not be").split()
    assert lines[-3:] == [b"withes", b"ack", b"apennine"]


def test_phrase_block(lines):
    phrase_lines = [n for n, line in enumerate(lines, 1) if b" " in line]
    assert phrase_lines == list(range(5038, 5089))
    phrases = [lines[n - 1] for n in phrase_lines]
    assert all(re.fullmatch(rb"[a-z']+( [a-z']+)+", p) for p in phrases)
    word_counts = sorted(p.count(b" ") + 1 for p in phrases)
    assert word_counts == [2] * 3 + [3] * 47 + [4]
    assert {b"hello world", b"united states", b"one of the", b"as well as",
            b"in front of", b"i don't know"} <= set(phrases)
    with_apostrophe = [line for line in lines if b"'" in line]
    assert len(with_apostrophe) == 2 and b"i don't know" in with_apostrophe


@pytest.mark.parametrize("texts, expected_present", [
    (AFFIXES, [a not in ABSENT_AFFIXES for a in AFFIXES]),
    (BUILTIN_PHRASES, [p == b"united states" for p in BUILTIN_PHRASES]),
    (COMMON_WORDS, [True] * len(COMMON_WORDS)),
], ids=["affixes", "builtin-phrases", "common-words"])
def test_builtin_tables_in_file(lines, texts, expected_present):
    present = set(lines)
    assert [t in present for t in texts] == expected_present


def test_loader_ids(lines, embedded):
    # The engine's ids for the embedded file, entry by entry, against the loader's rule applied to its lines.
    ids = loader_order(lines)
    assert len(ids) == 63_010
    assert ids[97:101] == [b"was", b"is", b"had", b"which"]
    assert embedded.id_to_token[:len(ids)] == ids


def test_generator_reproduces_the_data(vocabulary_text, tmp_path):
    location = importlib.util.spec_from_file_location(
        "make_vocabulary", ROOT / "tools" / "make_vocabulary.py")
    generator = importlib.util.module_from_spec(location)
    location.loader.exec_module(generator)
    pytest.importorskip("wordfreq")
    if version("wordfreq") != generator.WORDFREQ_VERSION:
        pytest.skip(f"needs wordfreq {generator.WORDFREQ_VERSION}")
    output = tmp_path / "vocabulary.txt"
    assert generator.main(["--output", str(output)]) == 0
    assert output.read_bytes() == vocabulary_text
