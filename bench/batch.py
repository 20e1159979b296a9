"""Throughput of the batch calls and of the Dask example, on the message set.

    python bench/batch.py [MESSAGES.jsonl] [--repeat N] [--no-dask] [--json]

Measured on the messages of ../shared/corpora/messages/fortunes.jsonl (one
text a message, as an application stores them), with the embedded assets:

- a Python loop over compress / decompress, against compress_many /
  decompress_many with threads=1 and threads=2 (the best of --repeat turns;
  throughput in megabytes of text a second, either way);
- examples/dask_messages.py on a LocalCluster of 1 and of 2 worker processes
  (one run each; compress is read, compress and write Parquet; decompress is
  read, decompress and compare with the original).

The goals: threads=1 at least 1.3x the loop; threads=2 at least 1.8x
threads=1 on a 2-core machine. Wall-clock figures: run on an idle machine.
"""

import argparse
import json
import os
import subprocess
import sys
import time
from collections.abc import Callable
from pathlib import Path

import tavrin

ROOT = Path(__file__).resolve().parent.parent
MESSAGES = ROOT.parent / "shared" / "corpora" / "messages" / "fortunes.jsonl"


def best_seconds(ways: dict[str, Callable[[], object]], repeat: int) -> dict[str, float]:
    """The best time of each way; the ways take turns, so that a burst of load
    from elsewhere hits them alike."""
    best = dict.fromkeys(ways, float("inf"))
    for _ in range(repeat):
        for name, run in ways.items():
            start = time.perf_counter()
            run()
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def batch_figures(texts: list[str], repeat: int) -> dict[str, float]:
    """Megabytes of text a second for each way of running the calls."""
    streams = tavrin.compress_many(texts)
    assert streams == [tavrin.compress(t) for t in texts]
    assert tavrin.decompress_many(streams) == texts
    megabytes = sum(len(t.encode()) for t in texts) / 1e6
    ways: dict[str, Callable[[], object]] = {
        "compress loop": lambda: [tavrin.compress(t) for t in texts],
        "compress_many threads=1": lambda: tavrin.compress_many(texts, threads=1),
        "compress_many threads=2": lambda: tavrin.compress_many(texts, threads=2),
        "decompress loop": lambda: [tavrin.decompress(s) for s in streams],
        "decompress_many threads=1": lambda: tavrin.decompress_many(streams, threads=1),
        "decompress_many threads=2": lambda: tavrin.decompress_many(streams, threads=2),
    }
    return {name: megabytes / seconds for name, seconds in best_seconds(ways, repeat).items()}


def dask_figures(messages: Path, workers: int) -> dict[str, float]:
    result = subprocess.run([sys.executable, str(ROOT / "examples" / "dask_messages.py"), str(messages),
                             "--workers", str(workers), "--json"], capture_output=True, text=True, check=True)
    figures = json.loads(result.stdout.splitlines()[-1])
    megabytes = figures["text_bytes"] / 1e6
    return {"compress": megabytes / figures["compress_seconds"],
            "decompress": megabytes / figures["decompress_and_compare_seconds"]}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("messages", nargs="?", type=Path, default=MESSAGES)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--no-dask", action="store_true", help="skip the Dask example")
    parser.add_argument("--json", action="store_true", help="print the figures as one JSON object")
    args = parser.parse_args()

    texts = [json.loads(line)["text"] for line in args.messages.read_text(encoding="utf-8").splitlines()]
    text_bytes = sum(len(t.encode()) for t in texts)
    rates = batch_figures(texts, args.repeat)
    dask = {} if args.no_dask else {workers: dask_figures(args.messages, workers) for workers in (1, 2)}
    if args.json:
        print(json.dumps({"messages": len(texts), "text_bytes": text_bytes, "cores": os.cpu_count(),
                          "batch_mb_per_s": rates, "dask_mb_per_s_by_worker_processes": dask}))
        return

    print(f"{len(texts)} messages, {text_bytes / 1e6:.2f} MB of text, {os.cpu_count()} cores")
    print(f"{'way':28} {'MB/s':>7}")
    for name, rate in rates.items():
        print(f"{name:28} {rate:7.2f}")
    for call in ("compress", "decompress"):
        one = rates[f"{call}_many threads=1"] / rates[f"{call} loop"]
        two = rates[f"{call}_many threads=2"] / rates[f"{call}_many threads=1"]
        print(f"{call}: threads=1 is {one:.2f}x the loop (goal 1.3x); threads=2 is {two:.2f}x threads=1 (goal 1.8x)")
    for workers, figures in dask.items():
        print(f"Dask, {workers} worker process(es): compress {figures['compress']:.2f} MB/s, "
              f"decompress and compare {figures['decompress']:.2f} MB/s")

if __name__ == "__main__":
    main()
