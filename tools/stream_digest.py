"""Print one SHA-256 over the streams that tavrin.compress makes of a fixed set
of texts with the embedded assets, to show that a change leaves every stream
byte-identical: run it before and after, and compare.

Usage: python tools/stream_digest.py [CORPORA]   (default ../shared/corpora)

The texts: every file of the corpora's brown/ and canterbury/ folders, every
message of messages/fortunes.jsonl, and synthetic texts that reach the coder's
other paths (random letters, whitespace runs, non-ASCII text, long tokens,
numbers, repeats). With -v it also prints one line per group of texts.
"""

import hashlib
import json
import random
import sys
from pathlib import Path

import tavrin


def synthetic_texts():
    """(name, texts) pairs, the same on every run."""
    rng = random.Random(2024)
    letters = bytes(97 + b % 26 for b in range(256))
    yield "random letters", [rng.randbytes(3_000_000).translate(letters)]
    words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randint(1, 12))) for _ in range(300_000)]
    yield "random words", [b" ".join(words)]
    runs = [rng.choice([b" ", b"\t", b"\n", b"\r\n", b"  ", b"\x0b\x0c"]) * rng.randint(1, 40_000) for _ in range(200)]
    yield "whitespace runs", [b"x".join(runs), b"\n" * 100_000]
    pieces = ["é", "ß", "漢字", "Ж", "🙂", " ", "word", "\u00a0", ",", "Über"]
    yield "non-ASCII", ["".join(rng.choice(pieces) for _ in range(200_000)).encode()]
    yield "long tokens", [b"Q" * 32767 + b" " + b"q" * 32768, b"!" * 70_000, b"Ab" * 40_000,
                          bytes(rng.choices(b"xyz", k=100_000))]
    yield "numbers", [" ".join(str(rng.getrandbits(rng.randint(1, 64))) for _ in range(200_000)).encode()]
    yield "repeats", [b"The quick brown fox jumps over the lazy dog. " * 20_000 + b"The End"]
    yield "short texts", [b"", b" ", b"a", b"A", b"I", b"of the", b"\n\n", b"x\x00y", "café".encode()]


def groups(corpora: Path):
    for folder in ("brown", "canterbury"):
        for path in sorted((corpora / folder).glob("*.txt")):
            yield f"{folder}/{path.name}", [path.read_bytes()]
    with open(corpora / "messages" / "fortunes.jsonl", encoding="utf-8") as lines:
        yield "messages", [json.loads(line)["text"] for line in lines]
    yield from synthetic_texts()


def main() -> None:
    args = [a for a in sys.argv[1:] if a != "-v"]
    verbose = "-v" in sys.argv[1:]
    corpora = Path(args[0] if args else Path(__file__).resolve().parent.parent.parent / "shared" / "corpora")
    total = hashlib.sha256()
    for name, texts in groups(corpora):
        group = hashlib.sha256()
        for text in texts:
            packed = tavrin.compress(text)
            # Each stream's length first, so that moving bytes between
            # neighbouring streams changes the digest too.
            group.update(len(packed).to_bytes(8, "little") + packed)
        total.update(group.digest())
        if verbose:
            print(f"{group.hexdigest()[:16]}  {name}")
    print(total.hexdigest())


if __name__ == "__main__":
    main()
