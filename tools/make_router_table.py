"""Train the embedded router table on the Brown corpus and write data/router_state.json.

Usage:
    python tools/make_router_table.py BROWN_DIR [--messages FORTUNES_JSONL] [--output data/router_state.json]
    python tools/make_router_table.py BROWN_DIR --compare   # only report the candidates, write nothing

The router's update weights recent events (a row is scaled down whenever its
sum passes 1024), so the order of the training text decides what the table
remembers. Three orders of the Brown paragraphs are compared by the compressed
size they give on held-out Brown genres and on the short messages: genre files
concatenated, paragraphs interleaved round-robin across genres, and paragraphs
shuffled with a fixed seed. The best order is then applied to the whole corpus
and the table is written in the embedded form (", " between elements, no line
break), which the build compiles into the module.

Needs the tavrin module installed (python -m pip install .). Deterministic: the
same corpus gives the same file.
"""

import argparse
import json
import random
import tempfile
from pathlib import Path

import tavrin

HELD_OUT = ("brown_editorial.txt", "brown_hobbies.txt", "brown_romance.txt")
SEED = 20261216


def paragraphs_by_genre(brown: Path, skip=()) -> list[list[str]]:
    files = sorted(p for p in brown.glob("brown_*.txt") if p.name not in skip)
    if not files:
        raise SystemExit(f"no brown_*.txt files in {brown}")
    return [p.read_text(encoding="utf-8").splitlines(keepends=True) for p in files]


def concatenated(genres: list[list[str]]) -> str:
    return "".join("".join(g) for g in genres)


def interleaved(genres: list[list[str]]) -> str:
    out, longest = [], max(len(g) for g in genres)
    for i in range(longest):
        out.extend(g[i] for g in genres if i < len(g))
    return "".join(out)


def shuffled(genres: list[list[str]]) -> str:
    paragraphs = [p for g in genres for p in g]
    random.Random(SEED).shuffle(paragraphs)
    return "".join(paragraphs)


ORDERS = {"concatenated": concatenated, "interleaved": interleaved, "shuffled": shuffled}


def train_table(corpus: str, path: Path) -> None:
    tavrin.init()
    tavrin.train(corpus, str(path), quiet=True)


def measure(table: Path | None, documents: list[str], messages: list[str]) -> tuple[int, int]:
    """Compressed bytes of the documents (each whole) and of the messages (each alone)."""
    tavrin.init("", str(table) if table else "")
    doc_bytes = msg_bytes = 0
    for text in documents:
        packed = tavrin.compress(text)
        assert tavrin.decompress(packed) == text
        doc_bytes += len(packed)
    for text in messages:
        msg_bytes += len(tavrin.compress(text))
    return doc_bytes, msg_bytes


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("brown", type=Path, help="folder with the brown_*.txt files")
    parser.add_argument("--messages", type=Path, help="fortunes.jsonl (default: ../messages/fortunes.jsonl beside BROWN)")
    parser.add_argument("--output", type=Path, default=Path(__file__).resolve().parent.parent / "data" / "router_state.json")
    parser.add_argument("--compare", action="store_true", help="report the candidate orders and write nothing")
    args = parser.parse_args()

    messages_path = args.messages or args.brown.parent / "messages" / "fortunes.jsonl"
    messages = [json.loads(line)["text"] for line in messages_path.read_text(encoding="utf-8").splitlines()]
    held_out = [(args.brown / name).read_text(encoding="utf-8") for name in HELD_OUT]
    training = paragraphs_by_genre(args.brown, skip=HELD_OUT)

    with tempfile.TemporaryDirectory() as tmp:
        ones = Path(tmp) / "ones.json"
        train_table("", ones)
        results = {"all-ones table": measure(ones, held_out, messages)}
        for name, order in ORDERS.items():
            table = Path(tmp) / f"{name}.json"
            train_table(order(training), table)
            results[name] = measure(table, held_out, messages)

    print(f"held-out genres: {', '.join(HELD_OUT)} ({sum(len(t.encode()) for t in held_out):,} bytes); "
          f"messages: {len(messages):,} ({sum(len(t.encode()) for t in messages):,} bytes)")
    print(f"{'table':<16} {'held-out bytes':>15} {'message bytes':>14}")
    for name, (docs, msgs) in results.items():
        print(f"{name:<16} {docs:>15,} {msgs:>14,}")
    # Held-out documents and messages weigh alike: each as a fraction of its all-ones size.
    base_docs, base_msgs = results["all-ones table"]
    best = min(ORDERS, key=lambda n: (results[n][0] / base_docs + results[n][1] / base_msgs, n))
    print(f"best order: {best}")
    if args.compare:
        return

    with tempfile.TemporaryDirectory() as tmp:
        table = Path(tmp) / "router.json"
        train_table(ORDERS[best](paragraphs_by_genre(args.brown)), table)
        compact = table.read_text()
    args.output.write_text(compact.replace(",", ", "))
    print(f"wrote {args.output} ({args.output.stat().st_size:,} bytes), trained on all of {args.brown} in {best} order")


if __name__ == "__main__":
    main()
