"""Write the golden tavrin files of tests/golden_files/ from their texts.

Usage: python tools/make_golden_files.py

Run once when the format is frozen (and only again for a new format version):
the tests check that the files decode to their texts and that the texts
compress to the same bytes. Each NAME.tvr is made from NAME.txt with the
embedded assets and the block size below; concatenated.tvr is one_block.tvr
followed by multi_block.tvr. dictionary.tvr is a member made with the golden
dictionary tests/golden_dictionaries/trained.tvd from the text of
dictionary.txt, followed by one_block.tvr: a member made with a dictionary
joined with one made without.
"""

from pathlib import Path

import tavrin

HERE = Path(__file__).resolve().parent.parent / "tests" / "golden_files"
DICTIONARY = HERE.parent / "golden_dictionaries" / "trained.tvd"
DICTIONARY_TEXT = (
    "The harbour town woke early, and the boats were out on the water before the sun.\n"
    "Anna kept the small library at the top of the steep street.\n"
)
DICTIONARY_BLOCK_SIZE = 64

TEXTS = {
    "empty": ("", tavrin.DEFAULT_BLOCK_SIZE),
    "one_block": ("The quick brown fox jumps over the lazy dog.\n", tavrin.DEFAULT_BLOCK_SIZE),
    "multi_block": (
        "Meet me at the station at half past six.\n"
        "Caf\u00e9 cr\u00e8me, na\u00efve fa\u00e7ade: \u201cquoted\u201d words and \u20ac20.\n"
        "Unbrokenlettersthatrunpastablockwithoutanyspaceatall\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 end.\n"
        "The last line of the golden text.\n",
        32,
    ),
}


def main() -> None:
    tavrin.init()
    for name, (text, block_size) in TEXTS.items():
        (HERE / f"{name}.txt").write_bytes(text.encode())
        (HERE / f"{name}.tvr").write_bytes(tavrin.compress_file_data(text, block_size=block_size, threads=1))
    (HERE / "concatenated.txt").write_bytes((HERE / "one_block.txt").read_bytes() + (HERE / "multi_block.txt").read_bytes())
    (HERE / "concatenated.tvr").write_bytes((HERE / "one_block.tvr").read_bytes() + (HERE / "multi_block.tvr").read_bytes())
    dictionary = tavrin.Dictionary(DICTIONARY.read_bytes())
    primed = tavrin.compress_file_data(DICTIONARY_TEXT, block_size=DICTIONARY_BLOCK_SIZE, threads=1,
                                       dictionary=dictionary)
    (HERE / "dictionary.txt").write_bytes(DICTIONARY_TEXT.encode() + (HERE / "one_block.txt").read_bytes())
    (HERE / "dictionary.tvr").write_bytes(primed + (HERE / "one_block.tvr").read_bytes())


if __name__ == "__main__":
    main()
