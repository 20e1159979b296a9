"""Writes the golden dictionary files tests/golden_dictionaries/NAME.tvd from the recipes below.

Usage (with the module and its test-only binding installed, as tools/test.sh
leaves them in .venv):
    .venv/bin/python tools/make_golden_dictionaries.py

Run once when the dictionary format is frozen (and only again for a new
format version): tests/test_dictionary_file.py checks that each file loads to
the vocabulary, router table and primer of its recipe and that the writer
reproduces its bytes.

A recipe spells a vocabulary the way a trained one is laid out: the texts
every vocabulary numbers first (the built-in phrases, the common words kept,
the affixes), then `head` (new texts and embedded entries moved up), then
the other embedded entries in their own order; `keep`, when given, keeps
only those of the embedded entries that are not built in (the built-in
phrases and affixes always stay), and `drop` leaves out those listed.
"""

from pathlib import Path

import _tavrin_internals as internals

ROOT = Path(__file__).resolve().parent.parent
OUTPUT = ROOT / "tests" / "golden_dictionaries"
SMALL_CORPUS = ROOT / "tests" / "data" / "small_corpus.txt"
BUILT_IN = 37 + 40 + 20  # ids of the phrases, common words and affixes in the embedded vocabulary


def embedded_entries() -> list[bytes]:
    """The embedded vocabulary's entries in id order, without padding."""
    entries = internals.build_vocabulary(internals.embedded_vocabulary()).id_to_token
    while entries[-1] == b"padding%d" % (len(entries) - 1):
        entries.pop()
    return entries


def entries_of(recipe: dict, embedded: list[bytes]) -> list[bytes]:
    """The vocabulary a recipe spells, in id order."""
    head = recipe.get("head", [])
    moved = set(head)
    keep = None if recipe.get("keep") is None else set(recipe["keep"])
    dropped = set(recipe.get("drop", []))
    phrases, common, affixes = embedded[:37], embedded[37:77], embedded[77:BUILT_IN]

    def kept(entry: bytes) -> bool:
        return entry not in dropped and (keep is None or entry in keep)

    rest = [entry for entry in embedded[BUILT_IN:] if entry not in moved and kept(entry)]
    return phrases + [word for word in common if kept(word)] + affixes + head + rest


def router_of(recipe: dict) -> list[int] | None:
    """32^3 counts: ones but for the recipe's cells (flat index: count); None when it has none."""
    cells = recipe.get("router")
    if cells is None:
        return None
    counts = [1] * 32**3
    for index, count in cells.items():
        counts[index] = count
    return counts


def small_corpus_phrases() -> list[bytes]:
    """The distinct two-word phrases (lower case, letters only) of the small corpus, in order of first use."""
    words = [word.strip(b".,;:!?\"'()") for word in SMALL_CORPUS.read_bytes().lower().split()]
    phrases: list[bytes] = []
    for first, second in zip(words, words[1:]):
        phrase = first + b" " + second
        if first.isalpha() and second.isalpha() and phrase not in phrases:
            phrases.append(phrase)
    return phrases


def recipes() -> dict[str, dict]:
    embedded = embedded_entries()
    known = set(embedded)
    phrases = [phrase for phrase in small_corpus_phrases() if phrase not in known][:200]
    return {
        # The embedded vocabulary and table, and no primer: the smallest file.
        "embedded": {"primer": b""},
        # A vocabulary of a few entries: almost every embedded entry dropped
        # (three common words kept), new texts of any bytes stored as they
        # are, an embedded entry moved up; a router table of a few cells; a
        # primer too short to pack.
        "small": {
            "head": [b"--", b"caf\xc3\xa9", b"foo bar", b"\tindented", b"\x00nul", b"was"],
            "keep": [b"the", b"and", b"you", b"which", b"apennine"],
            "router": {0: 5, 1: 0, 100: -3, 32**3 - 1: 2**31 - 1, 32**3 - 2: -(2**31)},
            "primer": b"A short primer.\n",
        },
        # Laid out as training lays a vocabulary out: a head of new texts
        # (phrases of the small corpus among them) and of embedded entries
        # moved up, two stretches of embedded
        # entries dropped, a common word dropped; the new entries and the
        # primer packed as streams.
        "trained": {
            "head": phrases[:100] + [b"--", b"=>", b"tavrinesque", b"x" * 40]
            + embedded[3000:2900:-4] + phrases[100:],
            "drop": [b"what"] + embedded[40000:40500] + embedded[62000:],
            "router": {i * 37 % 32**3: 1 + i % 9 for i in range(2000)},
            "primer": SMALL_CORPUS.read_bytes(),
        },
    }


def main() -> None:
    embedded = embedded_entries()
    OUTPUT.mkdir(exist_ok=True)
    for name, recipe in recipes().items():
        data = internals.write_dictionary(entries_of(recipe, embedded), router_of(recipe), recipe["primer"])
        (OUTPUT / f"{name}.tvd").write_bytes(data)
        print(f"{name}.tvd: {len(data)} bytes")


if __name__ == "__main__":
    main()
