"""Scaling: 1 to 50 MB of English text, time and peak memory in a fresh child process per measurement.

Run as a module (python -m tavrin_bench.scaling JOB), it is that child: JOB is a JSON object naming the
peer, the operation, the files and the repeats, and it prints the measurement as JSON.
"""

from __future__ import annotations

import gc
import json
import math
import sys
import tempfile
import time
from pathlib import Path

from tavrin_bench import MB
from tavrin_bench.corpora import CANTERBURY_FILES
from tavrin_bench.memory import peak_since, run_child, start_peak_window
from tavrin_bench.peers import RoundTripError, make_peer

SCALING_PEERS = ["tavrin", "zlib 6", "zstd 3"]
# 7 MB is the largest cut of the scaling text without repeats (one round is 7.15 MB); 14 MB is the
# size of the memory goal, nearly two rounds, whose second round tavrin codes with less memory.
SCALING_SIZES_MB = [1, 7, 14, 50]


def scaling_round(corpora: Path) -> bytes:
    """The four Canterbury files, then the Brown files by name, each ending in a line end."""
    parts = [(corpora / "canterbury" / n).read_bytes() for n in CANTERBURY_FILES]
    parts += [p.read_bytes() for p in sorted((corpora / "brown").glob("*.txt"))]
    return b"".join(part if part.endswith(b"\n") else part + b"\n" for part in parts)


def scaling_text(one_round: bytes, size: int) -> bytes:
    """At most `size` bytes: `one_round` repeated, cut after the last line end that fits."""
    text = one_round * (size // len(one_round) + 1)
    return text[: text.rfind(b"\n", 0, size) + 1]


def scaling_child(job: dict) -> dict:
    """One measurement in this (child) process: `job` names peer, operation, files, repeats."""
    peer = make_peer(job["peer"])
    peer.decompress(peer.compress(peer.prepare("Warm up: load the assets first.", b"Warm up.")))
    if job["op"] == "compress":
        data = Path(job["original"]).read_bytes()
        x = peer.prepare(data.decode("utf-8"), data)
        del data
    else:
        x = Path(job["packed"]).read_bytes()
    gc.collect()
    method, baseline = start_peak_window()
    best = math.inf
    for i in range(job["repeats"]):
        t0 = time.perf_counter_ns()
        out = peer.compress(x) if job["op"] == "compress" else peer.decompress(x)
        best = min(best, time.perf_counter_ns() - t0)
        if i + 1 < job["repeats"]:
            del out  # only one result alive at a time, as in a single call
    peak = peak_since(method, baseline)
    if job["op"] == "compress":
        Path(job["packed"]).write_bytes(out)
        result_bytes = len(out)
    else:
        # The original is read only now, so that it is not part of the baseline.
        data = Path(job["original"]).read_bytes()
        if out != peer.prepare(data.decode("utf-8"), data):
            raise RoundTripError(f"{peer.name}: decompression of {job['original']} differs from the input")
        result_bytes = len(data)
    return {"ns": int(best), "peak_bytes": peak, "result_bytes": result_bytes, "memory_method": method}


def repeat_notes(rows: list[dict], round_bytes: int) -> list[str]:
    """Names each peer whose output grew much less than its input once the text repeats."""
    notes = []
    for peer in dict.fromkeys(r["peer"] for r in rows):
        mine = sorted((r for r in rows if r["peer"] == peer), key=lambda r: r["original_bytes"])
        first = next((r for r in mine if r["original_bytes"] > round_bytes), None)
        last = mine[-1]
        if first is None or last is first:
            continue
        growth = (last["compressed_bytes"] / first["compressed_bytes"]) / (
            last["original_bytes"] / first["original_bytes"]
        )
        if growth < 0.5:
            notes.append(
                f"{peer} finds the repeats in the scaling text: from {first['size_mb']} to {last['size_mb']} MB of input "
                f"its output grows from {first['compressed_bytes']:,} to {last['compressed_bytes']:,} bytes. Its "
                f"compressed sizes and speeds there are those of repeated text, not of fresh English; for ratios on "
                f"fresh text see the documents and messages."
            )
    return notes


def run_scaling(corpora: Path, sizes_mb: list[int], peer_names: list[str], smoke: bool) -> list[dict]:
    rows = []
    one_round = scaling_round(corpora)
    with tempfile.TemporaryDirectory(prefix="tavrin-bench-") as tmp:
        for size_mb in sizes_mb:
            original = Path(tmp) / f"english_{size_mb}MB.txt"
            original.write_bytes(scaling_text(one_round, size_mb * MB))
            n_bytes = original.stat().st_size
            repeats = 1 if smoke or size_mb >= 50 else (3 if size_mb <= 1 else 2)
            for name in peer_names:
                packed = Path(tmp) / f"english_{size_mb}MB.{name.replace(' ', '_')}"
                measured = {}
                for op in ("compress", "decompress"):
                    job = {
                        "peer": name,
                        "op": op,
                        "original": str(original),
                        "packed": str(packed),
                        "repeats": repeats,
                    }
                    done = run_child("tavrin_bench.scaling", json.dumps(job))
                    if done.returncode != 0:
                        sys.stderr.write(done.stderr)
                        raise RuntimeError(f"scaling child failed: {name} {op} {size_mb} MB (exit {done.returncode})")
                    measured[op] = json.loads(done.stdout.strip().splitlines()[-1])
                compressed = measured["compress"]["result_bytes"]
                rows.append(
                    {
                        "size_mb": size_mb,
                        "peer": name,
                        "original_bytes": n_bytes,
                        "compressed_bytes": compressed,
                        "repeats": repeats,
                        "compress_s": measured["compress"]["ns"] / 1e9,
                        "decompress_s": measured["decompress"]["ns"] / 1e9,
                        "compress_mb_s": n_bytes / measured["compress"]["ns"] * 1e9 / MB,
                        "decompress_mb_s": n_bytes / measured["decompress"]["ns"] * 1e9 / MB,
                        "compress_peak_bytes": measured["compress"]["peak_bytes"],
                        "decompress_peak_bytes": measured["decompress"]["peak_bytes"],
                        "compress_peak_per_input_byte": measured["compress"]["peak_bytes"] / n_bytes,
                        "decompress_peak_per_output_byte": measured["decompress"]["peak_bytes"] / n_bytes,
                        "memory_method": measured["compress"]["memory_method"],
                    }
                )
                r = rows[-1]
                print(
                    f"  {size_mb:3d} MB {name:8s} compress {r['compress_s']:.2f} s, decompress {r['decompress_s']:.2f} s, "
                    f"peak {r['compress_peak_per_input_byte']:.2f} / {r['decompress_peak_per_output_byte']:.2f} B per B",
                    file=sys.stderr,
                )
    return rows


if __name__ == "__main__":
    print(json.dumps(scaling_child(json.loads(sys.argv[1]))))
