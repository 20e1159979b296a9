"""Domains: dictionaries trained on one half of a corpus of messages, measured on the other.

For each corpus under ``messages/`` (JSON lines with a ``text`` field), the even
lines are the training half and the first HELD_OUT odd lines the messages
measured, each compressed on its own: no figure is on a text the training saw.
Measured on those messages: tavrin without and with a dictionary from
``tavrin.train_dictionary`` (its default size), zstd 19 and zstd 3 with a
dictionary of the same size in bytes trained by ``zstandard.train_dictionary``
on the same half, and brotli 11; the time per message with and without the
dictionary; and, in a child process of its own, the training's time and peak
memory and the dictionary's loading time.

Run as a module (python -m tavrin_bench.domains COMMAND), it is such a child:

- train SAMPLES OUT [SIZE]: trains on the JSON list of texts in SAMPLES, on one
  core, writes the dictionary to OUT and prints {"seconds", "peak_bytes"} as JSON;
- load PATH: prints {"first_ms", "ms", "peak_bytes"}: the first load of the
  dictionary in PATH in the process, the median of later loads, and the peak rise
  of resident memory of one load.
"""

from __future__ import annotations

import json
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

from tavrin_bench import MB
from tavrin_bench.memory import peak_since, run_child, start_peak_window
from tavrin_bench.peers import RoundTripError
from tavrin_bench.timing import interleaved_best_ns

HELD_OUT, SMOKE_HELD_OUT = 400, 60
SMOKE_TRAINING_TEXTS = 600  # of the training half, in a smoke run
TRAINING_GOAL_BYTES = 10 * MB  # the training goal's amount of samples


def halves(path: Path, smoke: bool) -> tuple[list[str], list[str]]:
    """The training half (even lines) and the measured messages (the first odd lines)."""
    with open(path, encoding="utf-8") as f:
        texts = [json.loads(line)["text"] for line in f if line.strip()]
    train, held_out = texts[0::2], texts[1::2]
    if smoke:
        return train[:SMOKE_TRAINING_TEXTS], held_out[:SMOKE_HELD_OUT]
    return train, held_out[:HELD_OUT]


def child_json(*args: str) -> dict:
    done = run_child("tavrin_bench.domains", *args)
    if done.returncode != 0:
        raise RuntimeError(f"domain child {args[0]} failed (exit {done.returncode}): {done.stderr[-2000:]}")
    return json.loads(done.stdout)


def train_in_child(samples: list[str], folder: Path, name: str) -> tuple[bytes, dict]:
    """The dictionary's bytes and the training's figures, trained in a fresh child on one core."""
    samples_path, out = folder / f"{name}.json", folder / f"{name}.tvd"
    samples_path.write_text(json.dumps(samples), encoding="utf-8")
    figures = child_json("train", str(samples_path), str(out))
    figures["sample_bytes"] = sum(len(s.encode("utf-8")) for s in samples)
    figures["samples"] = len(samples)
    return out.read_bytes(), figures


def sizes(compress: Any, messages: list[bytes]) -> int:
    return sum(len(compress(m)) for m in messages)


def check(name: str, corpus: str, back: list[Any], original: list[Any]) -> None:
    if back != original:
        raise RoundTripError(f"{name} on the held-out {corpus} messages: decompression differs from the input")


def run_domain(path: Path, folder: Path, smoke: bool) -> dict:
    """Every figure of one corpus."""
    import brotli
    import tavrin
    import zstandard

    corpus = path.stem
    train, held_out = halves(path, smoke)
    raw = [m.encode("utf-8") for m in held_out]
    original = sum(map(len, raw))
    data, training = train_in_child(train, folder, corpus)
    dictionary = tavrin.Dictionary(data)
    loading = child_json("load", str(folder / f"{corpus}.tvd"))

    packed = dictionary.compress_many(held_out)
    check("tavrin with the dictionary", corpus, dictionary.decompress_many(packed), held_out)
    plain = [tavrin.compress(m) for m in held_out]
    check("tavrin", corpus, [tavrin.decompress(p) for p in plain], held_out)
    rows = [
        {"way": "tavrin", "bytes": sum(map(len, plain))},
        {"way": "tavrin + dictionary", "bytes": sum(map(len, packed))},
    ]
    zstd_dict = zstandard.train_dictionary(len(data), [t.encode("utf-8") for t in train])
    for level in (19, 3):
        cctx = zstandard.ZstdCompressor(level=level, dict_data=zstd_dict)
        dctx = zstandard.ZstdDecompressor(dict_data=zstd_dict)
        streams = [cctx.compress(m) for m in raw]
        check(f"zstd {level}", corpus, [dctx.decompress(s) for s in streams], raw)
        rows.append({"way": f"zstd {level} + dictionary", "bytes": sum(map(len, streams))})
    rows.append({"way": "brotli 11", "bytes": sizes(lambda m: brotli.compress(m, quality=11), raw)})
    for row in rows:
        row["ratio"] = row["bytes"] / original
    by_way = {row["way"]: row["bytes"] for row in rows}
    gain = 1 - by_way["tavrin + dictionary"] / by_way["zstd 19 + dictionary"]

    repeats: dict[str, Any] = (
        dict(min_repeats=2, min_total_s=0.0, max_repeats=2)
        if smoke
        else dict(min_repeats=7, min_total_s=1.0, max_repeats=40)
    )
    best = interleaved_best_ns(
        {
            ("compress", "plain"): lambda: [tavrin.compress(m) for m in held_out],
            ("compress", "dictionary"): lambda: [dictionary.compress(m) for m in held_out],
            ("decompress", "plain"): lambda: [tavrin.decompress(p) for p in plain],
            ("decompress", "dictionary"): lambda: [dictionary.decompress(p) for p in packed],
        },
        **repeats,
    )
    timing = {
        call: {
            "plain_us": best[call, "plain"] / len(held_out) / 1000,
            "dictionary_us": best[call, "dictionary"] / len(held_out) / 1000,
            "ratio": best[call, "dictionary"] / best[call, "plain"],
        }
        for call in ("compress", "decompress")
    }
    print(f"  {corpus}: {len(data):,} B dictionary; tavrin {by_way['tavrin'] / original:.3f}, "
          f"with it {by_way['tavrin + dictionary'] / original:.3f}, zstd 19 with its own "
          f"{by_way['zstd 19 + dictionary'] / original:.3f} ({gain:+.1%} smaller); trained in "
          f"{training['seconds']:.1f} s", file=sys.stderr)
    return {
        "corpus": corpus,
        "training_texts": len(train),
        "messages": len(held_out),
        "original_bytes": original,
        "dictionary_bytes": len(data),
        "zstd_dictionary_bytes": len(zstd_dict.as_bytes()),
        "training_gain": training["gain"],
        "rows": rows,
        "gain_vs_zstd19": gain,
        "timing": timing,
        "training": training,
        "loading": loading,
    }


def training_goal_samples(corpora: Path) -> list[str]:
    """About TRAINING_GOAL_BYTES of samples: every message, then Brown paragraphs."""
    samples: list[str] = []
    sources = sorted((corpora / "messages").glob("*.jsonl"))
    for path in sources:
        with open(path, encoding="utf-8") as f:
            samples += [json.loads(line)["text"] for line in f if line.strip()]
    total = sum(len(s.encode("utf-8")) for s in samples)
    for path in sorted((corpora / "brown").glob("*.txt")):
        for line in path.read_text(encoding="utf-8").splitlines():
            if total >= TRAINING_GOAL_BYTES:
                return samples
            if line.strip():
                samples.append(line)
                total += len(line.encode("utf-8")) + 1
    return samples


def run_domains(corpora: Path, smoke: bool, notes: list[str]) -> dict:
    """The domain part: each corpus of messages, and training on 10 MB of samples (not in a smoke run)."""
    try:
        import brotli  # noqa: F401
        import zstandard  # noqa: F401
    except ImportError as e:
        notes.append(f'Domains: skipped, {e} (install the bench extra: `pip install ".[bench]"`).')
        return {"corpora": [], "training_goal": None}
    results: dict[str, Any] = {"corpora": [], "training_goal": None}
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        for path in sorted((corpora / "messages").glob("*.jsonl")):
            results["corpora"].append(run_domain(path, folder, smoke))
        if smoke:
            notes.append("Domains: training on 10 MB of samples is skipped in a smoke run.")
        else:
            _, figures = train_in_child(training_goal_samples(corpora), folder, "ten_mb")
            results["training_goal"] = figures
            print(f"  training on {figures['sample_bytes'] / MB:.1f} MB: {figures['seconds']:.1f} s, "
                  f"peak {figures['peak_bytes'] / 2**20:,.0f} MiB", file=sys.stderr)
    return results


def _child(command: str, *args: str) -> dict:
    import tavrin

    if command == "train":
        samples_path, out = Path(args[0]), Path(args[1])
        samples = json.loads(samples_path.read_text(encoding="utf-8"))
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})  # the goal is on one core
        tavrin.init(quiet=True)
        method, baseline = start_peak_window()
        t0 = time.perf_counter()
        dictionary = tavrin.train_dictionary(samples)
        seconds = time.perf_counter() - t0
        peak = peak_since(method, baseline)
        out.write_bytes(dictionary.as_bytes())
        return {"seconds": seconds, "peak_bytes": peak, "gain": dictionary.gain}
    if command == "load":
        data = Path(args[0]).read_bytes()
        t0 = time.perf_counter()
        kept = [tavrin.Dictionary(data)]
        first = time.perf_counter() - t0
        method, baseline = start_peak_window()
        kept.append(tavrin.Dictionary(data))
        peak = peak_since(method, baseline)
        times = []
        for _ in range(20):
            t0 = time.perf_counter()
            kept.append(tavrin.Dictionary(data))
            times.append(time.perf_counter() - t0)
            kept.pop()
        return {"first_ms": first * 1e3, "ms": statistics.median(times) * 1e3, "peak_bytes": peak}
    raise SystemExit(f"unknown command {command!r}")


if __name__ == "__main__":
    print(json.dumps(_child(*sys.argv[1:])))
