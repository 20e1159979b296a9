"""Writes tests/golden/streams.json: the packed streams of real paragraphs, pinned.

Usage (with the module installed, as tools/test.sh leaves it in .venv):
    .venv/bin/python tools/make_golden_streams.py

Every stream the module writes is part of its format: a stream stored today
must decode with every later build that has the same assets. The streams in
the file were made by the code at the time it was written, and
tests/test_golden_streams.py checks that the module still writes exactly these
bytes and reads them back. Rerun this script only when a change to the
streams is meant (a new format or new assets), never to make that test pass.

Two asset sets:

- embedded: the vocabulary and router table compiled into the module;
- small: tests/data/small_vocabulary.txt (81 words that occur at
  least twice in tests/data/small_corpus.txt, commonest first, then five
  phrases) with a table that tavrin.train makes from
  tests/data/small_corpus.txt. Both are hand-kept test data; the table is
  trained afresh by the test and pinned here by its SHA-256.

For each set the file holds a stream per paragraph of PARAGRAPHS, and the
SHA-256 of the stream of every vocabulary entry once (vocabulary_text), which
changes when any entry's id does. A third set, router_grid, holds the SHA-256
of two texts that ask every row of the embedded table for predictions
(grid_text): a change to the table that changes a prediction changes them.
"""

import hashlib
import json
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUTPUT = ROOT / "tests" / "golden" / "streams.json"
SMALL_VOCABULARY = ROOT / "tests" / "data" / "small_vocabulary.txt"
SMALL_CORPUS = ROOT / "tests" / "data" / "small_corpus.txt"
EMBEDDED_VOCABULARY = ROOT / "data" / "vocabulary.txt"

# A few hundred bytes each, together covering: repeats the phrase cache finds,
# words of many experts, every case class (lower, Capitalized, UPPER, Title
# Case phrases, mixed), separators (none, one blank, runs of blanks, tabs, line
# ends, punctuation), literals (words no vocabulary holds, numbers, markup)
# and text beyond ASCII.
PARAGRAPHS = {
    "prose": (
        "The harbour town woke early. Before the sun was over the hill, the boats were out on the water and "
        "the market by the quay was full of voices. One of the fishermen sold what he had caught in the "
        "night, as well as a basket of crabs, and the women of the town bought bread for the day. In the "
        "evening the boats came back, the market by the quay was full of voices again, and the town went "
        "to sleep.\n"),
    "cases": (
        "THE LIBRARY OPENS AT NINE. The Library Opens At Nine. the library opens at nine. tHe LiBrArY "
        "oPeNs at nine. New York, NEW YORK, new york, New york and nEW yORK are the same city; so are "
        "Los Angeles and LOS ANGELES. O'Neil met McDonald and MacLeod in the iPhone shop of the United "
        "States embassy. I said: \"It Is What It Is\", and Anna said: \"IT IS WHAT IT IS\".\n"),
    "separators": (
        "  Dear Tom,\r\n\r\nThe ferry leaves at 7:45 -- not 8:15!!! Bring: bread, fish; beans... "
        "and the map?\tYes,\tthe map.\n\n\tItem\tQty\tPrice\n\tBread\t2\t1.20\n\tFish\t1\t4.50\n"
        "Words  with   several    blanks\x0bvertical tab\x0cform feed,no space after commas,"
        "or(brackets)[and]{braces}<tags>.End of line.   \n"),
    "literals": (
        "Order #A-1029-ZX shipped to qwzxv@example.org on 2024-03-17T09:41:07Z; tracking code "
        "1Z999AA10123456784, weight 12.375 kg, ref=0x7FFE_3A2B. Call +44 20 7946 0958. Zyzzogeton, "
        "xylocarp, quokka and jabberwock are not in any word list; nor is Pneumonoultramicroscopic. "
        "<div class=\"note\">SELECT * FROM t WHERE id = 42;</div> sha256: 9f86d081884c7d659a2feaa0c55ad015\n"),
    "beyond_ascii": (
        "Café au lait in Zürich, crème brûlée in Paris, smørrebrød in København and paella in "
        "Málaga: the naïve traveller's menu — “quoted” and ‘single’, « guillemets », ¿qué? ¡sí! "
        "Ελληνικά, русский язык, 中文, 日本語 and 한국어 are spelled out byte by byte. "
        "Emoji: 🎉🎉🎉 ✓ ☕ 👍🏽; a no-break space, a zero\u200bwidth space, and a soft\u00adhyphen.\n"),
    "message": (
        "Hi Anna,\n\nThanks for the letters! I read them all last night. The one from 1921 is the best: "
        "\"The sea was never the same two days in a row.\" Your brother said the same thing on the ferry "
        "today -- the sea was never the same two days in a row -- and I laughed.\n\nSee you at the "
        "library on Tuesday at 10:30?\n\nBest,\nJ.\n\nP.S. THANKS AGAIN FOR THE LETTERS!\n"),
}


def vocabulary_text(vocabulary: bytes) -> str:
    """Every entry of a vocabulary file once, in sorted order, so that the text is
    the same whatever the file's line order; some in capitals and some
    capitalized, with varied separators."""
    entries = sorted({line.strip().lower() for line in vocabulary.decode().splitlines()} - {""})
    separators = [" ", " ", "\n", " ", "  ", " ", "\t", " "]
    words = []
    for i, entry in enumerate(entries):
        if i % 7 == 3:
            entry = entry.upper()
        elif i % 5 == 1:
            entry = entry.capitalize()
        words.append(entry + separators[i % len(separators)])
    return "".join(words)


# The router grid: the embedded table with a vocabulary of made-up words whose
# experts are known, in a text that codes every expert once in every context.
GRID_CAPACITY = 1100  # entries per expert; 1,043 words of each expert are needed
GRID_BUILTIN_ENTRIES = 57  # the built-in phrases and affixes, ids 0 to 56, ahead of the file's lines


def grid_word(n: int) -> str:
    letters = ""
    for _ in range(4):
        n, digit = divmod(n, 26)
        letters += chr(ord("a") + digit)
    return "q" + letters


def grid_vocabulary() -> str:
    """Lines that fill 32 experts of GRID_CAPACITY ids exactly, so that line i has id 57 + i."""
    return "".join(grid_word(i) + "\n" for i in range(32 * GRID_CAPACITY - GRID_BUILTIN_ENTRIES))


def de_bruijn(k: int, n: int) -> list[int]:
    """The lexicographically least cyclic sequence holding every n-tuple of 0..k-1 once."""
    a, sequence = [0] * (k * n), []

    def extend(t: int, p: int) -> None:
        if t > n:
            if n % p == 0:
                sequence.extend(a[1:p + 1])
            return
        a[t] = a[t - p]
        extend(t + 1, p)
        for j in range(a[t - p] + 1, k):
            a[t] = j
            extend(t + 1, t)

    extend(1, 1)
    return sequence


def grid_text(order: str) -> str:
    """32,770 distinct words (so no repeat for the phrase cache) whose experts run through every
    (expert before last, last expert, next expert) triple once: each row of the table is asked for a
    prediction 32 times, and the coded word is of each expert once. order "up" meets the experts
    after a context from low to high numbers, "down" from high to low: a row whose largest count moves
    may give the same stream in one order (an early update ties with the largest count and wins), but
    not in both."""
    experts = de_bruijn(32, 3)
    experts += experts[:2]  # the sequence is cyclic
    if order == "down":
        experts = [31 - e for e in experts]
    used = [0] * 32
    words = []
    for e in experts:
        first_line = max(0, e * GRID_CAPACITY - GRID_BUILTIN_ENTRIES)  # expert 0 begins with the built-ins
        words.append(grid_word(first_line + used[e]))
        used[e] += 1
    return " ".join(words)


GRID_ORDERS = ("up", "down")


def load_assets(name: str, workdir: Path) -> bytes:
    """Puts the asset set in use; returns the text of its vocabulary file."""
    import tavrin

    if name == "router_grid":
        vocabulary = grid_vocabulary().encode()
        (workdir / "grid_vocabulary.txt").write_bytes(vocabulary)
        tavrin.init(str(workdir / "grid_vocabulary.txt"), "")
        return vocabulary
    if name == "embedded":
        tavrin.init()
        return EMBEDDED_VOCABULARY.read_bytes()
    if name == "small":
        tavrin.init(str(SMALL_VOCABULARY), "")
        tavrin.train(str(SMALL_CORPUS), str(workdir / "small_router.json"), quiet=True)
        return SMALL_VOCABULARY.read_bytes()
    raise ValueError(name)


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def main() -> int:
    import tavrin

    assets = {}
    with tempfile.TemporaryDirectory() as work:
        for name in ("embedded", "small"):
            vocabulary = load_assets(name, Path(work))
            entry = {}
            if name == "small":
                entry["router_sha256"] = sha256((Path(work) / "small_router.json").read_bytes())
            entry["streams"] = {key: tavrin.compress(text).hex() for key, text in PARAGRAPHS.items()}
            entry["vocabulary_text_sha256"] = sha256(tavrin.compress(vocabulary_text(vocabulary)))
            assets[name] = entry
        load_assets("router_grid", Path(work))
        router_grid = {order: sha256(tavrin.compress(grid_text(order))) for order in GRID_ORDERS}
    tavrin.init()
    document = {
        "generated_by": "tools/make_golden_streams.py: do not edit; rerun it only to change the format on purpose",
        "texts": PARAGRAPHS,
        "assets": assets,
        "router_grid_sha256": router_grid,
    }
    OUTPUT.parent.mkdir(parents=True, exist_ok=True)
    OUTPUT.write_text(json.dumps(document, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
    print(f"wrote {OUTPUT.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
