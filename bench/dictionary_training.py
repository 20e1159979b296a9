"""What tavrin.train_dictionary makes of each domain, against zstd-19 with a dictionary of the same size.

Each corpus is cut into halves, the even lines and the odd ones. Training
sees the even half only; the figures are on the first 400 odd lines, each
compressed alone: tavrin without a dictionary, tavrin from the trained
dictionary's primed state, and zstd-19 with zstandard.train_dictionary of
the same file size on the same even half. Also what training chose (its
trials on its own held-back samples), its time, and the peak memory of a
process that only trains.

Needs the test-only binding _tavrin_internals (tools/test.sh installs it) for
coding with the dictionary, and zstandard.

    python bench/dictionary_training.py [--size BYTES] [DOMAIN ...]
    python bench/dictionary_training.py --ten-megabytes   # time and memory of 10 MB of samples
"""

import argparse
import json
import resource
import subprocess
import sys
import time
from pathlib import Path

import zstandard

import _tavrin_internals as internals
import tavrin

CORPORA = Path(__file__).resolve().parent.parent.parent / "shared" / "corpora"
HELD_OUT = 400


def jsonl(path: Path) -> list[str]:
    with path.open(encoding="utf-8") as f:
        return [json.loads(line)["text"] for line in f if line.strip()]


def paragraphs(folder: Path) -> list[str]:
    lines = []
    for path in sorted(folder.glob("*.txt")):
        lines += [line.rstrip("\n") for line in path.open(encoding="utf-8") if line.strip()]
    return lines


DOMAINS = {
    "changelogs": lambda: jsonl(CORPORA / "messages" / "debian_changelogs.jsonl"),
    "fortunes": lambda: jsonl(CORPORA / "messages" / "fortunes.jsonl"),
    "brown": lambda: paragraphs(CORPORA / "brown"),
}


def measure(name: str, size: int) -> dict:
    lines = DOMAINS[name]()
    train, held = lines[0::2], lines[1::2][:HELD_OUT]
    total = sum(len(t.encode()) for t in held)
    start = time.perf_counter()
    report = internals.train_dictionary_report(train, size)
    seconds = time.perf_counter() - start
    data = report["bytes"]
    streams = internals.dictionary_compress(data, held)
    assert internals.dictionary_decompress(data, streams) == [t.encode() for t in held], "round trip"
    ours = sum(map(len, streams)) / total
    plain = sum(len(tavrin.compress(t)) for t in held) / total
    zdict = zstandard.train_dictionary(len(data), [t.encode() for t in train])
    zc = zstandard.ZstdCompressor(level=19, dict_data=zdict)
    zstd = sum(len(zc.compress(t.encode())) for t in held) / total
    chosen = report["trials"][report["chosen"]]
    return dict(domain=name, train_samples=len(train), train_bytes=sum(len(t.encode()) for t in train),
                dictionary_bytes=len(data), zstd_dictionary_bytes=len(zdict.as_bytes()), tavrin_plain=plain,
                tavrin_dictionary=ours, zstd19_same_size=zstd, gain_vs_zstd19=1 - ours / zstd,
                validation_gain=report["gain"], training_seconds=seconds, chosen=chosen, trials=report["trials"])


def ten_megabytes() -> None:
    """Trains on 10 MB of samples in a child process and reports its time and peak memory."""
    child = (
        "import sys, time, json\n"
        "sys.path.insert(0, %r)\n"
        "import dictionary_training as b, tavrin\n"
        "samples = b.DOMAINS['changelogs']() + b.DOMAINS['brown']() + b.DOMAINS['fortunes']()\n"
        "out, n = [], 0\n"
        "for s in samples:\n"
        "    if n >= 10_000_000: break\n"
        "    out.append(s); n += len(s.encode())\n"
        "start = time.perf_counter()\n"
        "d = tavrin.train_dictionary(out, quiet=False)\n"
        "print(json.dumps(dict(samples=len(out), bytes=n, seconds=time.perf_counter() - start)))\n"
    ) % str(Path(__file__).resolve().parent)
    run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, check=True)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    print(run.stderr.strip())
    print(json.dumps(dict(json.loads(run.stdout), peak_rss_mb=round(peak))))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=65536)
    parser.add_argument("--ten-megabytes", action="store_true")
    parser.add_argument("domains", nargs="*", default=list(DOMAINS))
    args = parser.parse_args()
    if args.ten_megabytes:
        ten_megabytes()
        return
    print("| domain | tavrin plain | tavrin + dictionary | zstd-19 same size | vs zstd-19 | dictionary bytes | "
          "validation gain | training s | chosen |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    for name in args.domains:
        row = measure(name, args.size)
        c = row["chosen"]
        print(f"| {name} | {row['tavrin_plain']:.4f} | {row['tavrin_dictionary']:.4f} | "
              f"{row['zstd19_same_size']:.4f} | {-100 * row['gain_vs_zstd19']:.1f}% | {row['dictionary_bytes']:,} | "
              f"{100 * row['validation_gain']:.1f}% | {row['training_seconds']:.1f} | pen {c['length_penalty']:g}, "
              f"head {c['head']}, extras {c['extra_singles']}, router {c['router']} |", flush=True)
        print(json.dumps(row), file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
