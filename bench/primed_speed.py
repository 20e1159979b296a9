"""Time per message of coding with a dictionary's primed state against coding without one.

For each corpus of ../shared/corpora/messages, a primer is made from the even
lines' texts (their first 190 KB) and the first 400 odd lines are the
messages, each coded alone. Two primed states: "primer", the primer coded
with the embedded assets, and "dictionary", a dictionary file laid out as
training lays one out, by a fixed recipe (a vocabulary head of the 4,000
commonest runs of the even lines that the embedded vocabulary lacks and the
1,000 commonest it holds, then the rest of the embedded entries; the same
primer), so that the streams stay comparable while the training changes. Plain calls code with the embedded assets and no primer.

Every call goes through the same test-only binding, so that plain and primed
calls pay the same overhead. Each round codes every message with each of the
four calls in turn (plain and primed compress, plain and primed decompress),
so that plain and primed rounds alternate, and a message's time is its best
over the rounds. The table gives, per size class, the mean of those times and
their ratio, and the median and the highest of the per-message ratios.

--digest prints one SHA-256 over every primed stream made (both states, both
corpora, in order), to show that a change leaves the streams' bytes alone.

Needs _tavrin_internals (tools/test.sh installs it). Run by hand:

    python bench/primed_speed.py [--rounds N] [--digest]
"""

import argparse
import collections
import functools
import hashlib
import json
import re
import statistics
import time
from pathlib import Path

import _tavrin_internals as internals

CORPORA = Path(__file__).resolve().parent.parent.parent / "shared" / "corpora" / "messages"
PRIMER_BYTES = 190_000
MESSAGES = 400
CLASSES = [("short", 0, 200), ("medium", 200, 1000), ("long", 1000, None)]


def read_corpus(path: Path) -> tuple[list[bytes], list[bytes]]:
    lines = [json.loads(line)["text"].encode() for line in path.open(encoding="utf-8") if line.strip()]
    return lines[0::2], lines[1::2][:MESSAGES]


def make_primer(even: list[bytes]) -> bytes:
    primer = b""
    for line in even:
        if len(primer) >= PRIMER_BYTES:
            break
        primer += line + b"\n"
    return primer


@functools.cache
def embedded_entries() -> list[bytes]:
    entries = internals.build_vocabulary(internals.embedded_vocabulary()).id_to_token
    while entries[-1] == b"padding%d" % (len(entries) - 1):
        entries.pop()
    return entries


def dictionary_bytes(even: list[bytes], primer: bytes) -> bytes:
    """A dictionary with a vocabulary head learnt from even, by the recipe above."""
    counts = collections.Counter(token.lower() for line in even
                                 for token in re.findall(rb"[A-Za-z0-9_]+|[^A-Za-z0-9_\s]+", line))
    ranked = sorted(counts, key=lambda token: (-counts[token], token))
    embedded = embedded_entries()
    known = set(embedded)
    built_in = set(embedded[:97])
    head = [token for token in ranked if token not in known][:4000]
    head += [token for token in ranked if token in known and token not in built_in][:1000]
    chosen = set(head)
    entries = embedded[:97] + head + [entry for entry in embedded[97:] if entry not in chosen]
    return internals.write_dictionary(entries, None, primer)


def best_times(primed, messages: list[bytes], rounds: int) -> dict[str, list[float]]:
    """Per message, its best time over the rounds for each of the four calls."""
    plain_packed = [primed.compress_plain(m) for m in messages]
    primed_packed = [primed.compress(m) for m in messages]
    calls = {
        "plain compress": (primed.compress_plain, messages),
        "primed compress": (primed.compress, messages),
        "plain decompress": (primed.decompress_plain, plain_packed),
        "primed decompress": (primed.decompress, primed_packed),
    }
    best = {name: [float("inf")] * len(messages) for name in calls}
    clock = time.perf_counter_ns
    for _ in range(rounds):
        for name, (call, inputs) in calls.items():
            times = best[name]
            for i, argument in enumerate(inputs):
                start = clock()
                call(argument)
                elapsed = clock() - start
                if elapsed < times[i]:
                    times[i] = elapsed
    return best


def report(label: str, messages: list[bytes], best: dict[str, list[float]]) -> list[str]:
    rows = []
    for class_name, low, high in CLASSES:
        chosen = [i for i, m in enumerate(messages) if len(m) >= low and (high is None or len(m) < high)]
        if not chosen:
            continue
        for way in ("compress", "decompress"):
            plain = [best["plain " + way][i] for i in chosen]
            primed = [best["primed " + way][i] for i in chosen]
            ratios = sorted(p / q for p, q in zip(primed, plain))
            rows.append(f"| {label} | {class_name} ({len(chosen)}) | {way} | {statistics.mean(plain) / 1e3:.2f} "
                        f"| {statistics.mean(primed) / 1e3:.2f} | {sum(primed) / sum(plain):.2f} "
                        f"| {statistics.median(ratios):.2f} | {ratios[-1]:.2f} |")
    return rows


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--digest", action="store_true", help="print a SHA-256 over every primed stream")
    parser.add_argument("corpora", nargs="*", type=Path,
                        default=[CORPORA / "debian_changelogs.jsonl", CORPORA / "fortunes.jsonl"])
    args = parser.parse_args()
    digest = hashlib.sha256()
    # Printed at the end: building the embedded vocabulary writes a line of its own.
    rows = ["| corpus, state | size class (messages) | call | plain µs | primed µs | ratio of means "
            "| median ratio | highest ratio |", "|---|---|---|---:|---:|---:|---:|---:|"]
    for path in args.corpora:
        even, messages = read_corpus(path)
        primer = make_primer(even)
        states = {
            "primer": internals.PrimedState(primer),
            "dictionary": internals.PrimedState.from_dictionary(dictionary_bytes(even, primer)),
        }
        for state_name, primed in states.items():
            for m in messages:
                digest.update(primed.compress(m))
            if args.rounds > 0:
                rows += report(f"{path.stem}, {state_name}", messages, best_times(primed, messages, args.rounds))
    print("\n".join(rows))
    if args.digest:
        print("primed streams:", digest.hexdigest())


if __name__ == "__main__":
    main()
