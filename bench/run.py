#!/usr/bin/env python3
"""Measures tavrin against its peers on real English text, all in one run.

    python -m pip install ".[bench]" && python bench/run.py    # everything, a few minutes
    python bench/run.py --smoke                                # one small file, ~300 messages: CI

Three parts, each on the shared corpora (``--corpora``, default ``../shared/corpora``
from the repository root):

- documents: the four Canterbury English files, each compressed whole;
- messages: every text of ``messages/fortunes.jsonl`` compressed on its own;
- scaling: 1, 10 and 50 MB of English text, with time and peak memory measured in
  a child process per measurement (tavrin allocates in C++, where tracemalloc is blind).

Writes ``results.md`` (tables and notes), ``results.json`` (every figure) and PNG plots
to ``--out`` (default ``bench/results``; ``build/bench-smoke`` with ``--smoke``, so
that a smoke run never overwrites the committed results).

Every round trip is checked: a wrong decompression raises RoundTripError and the run
exits non-zero. There are no timing assertions: numbers are reported, never judged.
"""

from __future__ import annotations

import argparse
import bz2
import dataclasses
import datetime
import gc
import importlib.metadata
import itertools
import json
import lzma
import math
import os
import platform
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import zlib
from collections.abc import Callable
from pathlib import Path
from typing import Any

REPO_ROOT = Path(__file__).resolve().parent.parent
CANTERBURY_FILES = ["alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt"]
SMOKE_FILE = "asyoulik.txt"  # the smallest of the four
SMOKE_MESSAGE_STRIDE = 25  # every 25th message: ~300, all four length buckets present
BUCKETS = [(0, 64, "< 64"), (64, 256, "64–255"), (256, 1024, "256–1,023"), (1024, None, "≥ 1,024")]
ZSTD_DICT_SIZE = 112 * 1024  # zstd's own default for `zstd --train`
MB = 1_000_000  # MB/s and scaling sizes are decimal megabytes of original text
SCALING_PEERS = ["tavrin", "zlib 6", "zstd 3"]


class RoundTripError(Exception):
    """A peer's decompression did not give back its input."""


# --------------------------------------------------------------------------- peers


@dataclasses.dataclass
class Peer:
    """One compressor at one setting. `takes_str`: compress takes and decompress returns str."""

    name: str
    compress: Callable[[Any], bytes]
    decompress: Callable[[bytes], Any]
    takes_str: bool = False

    def prepare(self, text: str, data: bytes) -> Any:
        return text if self.takes_str else data


def make_peer(name: str, zstd_dict: Any = None) -> Peer:
    """The peer called `name`; "zstd 19 dict" needs `zstd_dict`. ImportError if its package is missing."""
    if name == "tavrin":
        import tavrin

        tavrin.init(quiet=True)  # the embedded vocabulary and router table
        return Peer(name, tavrin.compress, tavrin.decompress, takes_str=True)
    if name.startswith("zlib "):
        level = int(name.split()[1])
        return Peer(name, lambda b: zlib.compress(b, level), zlib.decompress)
    if name == "bz2 9":
        return Peer(name, lambda b: bz2.compress(b, 9), bz2.decompress)
    if name == "lzma 9":
        return Peer(name, lambda b: lzma.compress(b, preset=9), lzma.decompress)
    if name == "lzma 9e":
        return Peer(name, lambda b: lzma.compress(b, preset=9 | lzma.PRESET_EXTREME), lzma.decompress)
    if name.startswith("zstd "):
        import zstandard

        level = int(name.split()[1])
        # Compressor objects are made once and reused, as zstandard's docs advise;
        # a dictionary is then digested once, not on every call.
        cctx = zstandard.ZstdCompressor(level=level, dict_data=zstd_dict)
        dctx = zstandard.ZstdDecompressor(dict_data=zstd_dict)
        return Peer(name, cctx.compress, dctx.decompress)
    if name == "brotli 11":
        import brotli

        return Peer(name, lambda b: brotli.compress(b, quality=11), brotli.decompress)
    if name == "smaz":
        import smaz  # PyPI package smaz-py3; takes and returns str

        return Peer(name, smaz.compress, smaz.decompress, takes_str=True)
    raise ValueError(f"unknown peer {name!r}")


def lzma_for_messages(name: str) -> Peer:
    """lzma at preset 9 (or 9e) with a 64 KiB dictionary instead of 64 MiB.

    lzma.compress(preset=9) spends ~35 ms of every call setting up its 64 MiB
    dictionary: over four minutes for one pass over the messages. Every message is far
    shorter than 64 KiB, so the output has the same length; the run checks that
    on a sample (check_lzma_message_sizes).
    """
    preset = 9 | (lzma.PRESET_EXTREME if name.endswith("e") else 0)
    filters = [{"id": lzma.FILTER_LZMA2, "preset": preset, "dict_size": 64 * 1024}]
    return Peer(f"{name} (64 KiB dict)", lambda b: lzma.compress(b, filters=filters), lzma.decompress)


def check_round_trip(peer: Peer, original: Any, packed: Any, where: str) -> None:
    if not isinstance(packed, bytes):
        raise RoundTripError(f"{peer.name} on {where}: compress returned {type(packed).__name__}, not bytes")
    back = peer.decompress(packed)
    if back != original:
        raise RoundTripError(
            f"{peer.name} on {where}: decompression differs from the input ({len(original)} in, {len(back)} back)"
        )


# --------------------------------------------------------------------------- timing


def best_time_ns(fn: Callable[[Any], Any], arg: Any, min_repeats: int, min_total_s: float, max_repeats: int) -> int:
    """Best wall time of fn(arg), over at least min_repeats calls and min_total_s seconds."""
    best = math.inf
    spent = 0
    repeats = 0
    gc.disable()  # as timeit does: a collection inside a timed call is noise
    try:
        while repeats < max_repeats and (repeats < min_repeats or spent < min_total_s * 1e9):
            t0 = time.perf_counter_ns()
            fn(arg)
            elapsed = time.perf_counter_ns() - t0
            best = min(best, elapsed)
            spent += elapsed
            repeats += 1
    finally:
        gc.enable()
    return int(best)


def per_call_latency_ns(fn: Callable[[Any], Any], inputs: list[Any], passes: int, batch: int) -> list[float]:
    """Per input: the best over `passes` passes of (time of `batch` calls) / batch.

    Passes run over all inputs in turn, so a disturbance of the machine spoils one
    pass of a few inputs, not all passes of one input.
    """
    best = [math.inf] * len(inputs)
    gc.disable()
    try:
        for _ in range(passes):
            for i, x in enumerate(inputs):
                t0 = time.perf_counter_ns()
                for _ in itertools.repeat(None, batch):
                    fn(x)
                best[i] = min(best[i], (time.perf_counter_ns() - t0) / batch)
    finally:
        gc.enable()
    return best


def batch_size_for(mean_call_ns: float) -> int:
    """Calls per timed batch: enough that the timer's ~0.1 µs is under 1% of a batch."""
    return max(1, min(16, math.ceil(10_000 / max(mean_call_ns, 1.0))))


def percentile(values: list[float], p: float) -> float:
    """Nearest-rank percentile: the smallest value with at least p% of values at or below it."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]


# --------------------------------------------------------------------------- corpora


def load_corpora(corpora: Path, smoke: bool) -> dict[str, Any]:
    canterbury = corpora / "canterbury"
    names = [SMOKE_FILE] if smoke else CANTERBURY_FILES
    documents = [(name, (canterbury / name).read_bytes()) for name in names]
    with open(corpora / "messages" / "fortunes.jsonl", encoding="utf-8") as f:
        messages = [json.loads(line)["text"] for line in f if line.strip()]
    if smoke:
        messages = messages[::SMOKE_MESSAGE_STRIDE]
    brown = sorted((corpora / "brown").glob("*.txt"))
    if not brown:
        raise FileNotFoundError(f"no Brown corpus files in {corpora / 'brown'}")
    return {"documents": documents, "messages": messages, "brown": brown, "canterbury": canterbury}


def train_zstd_dictionary(brown: list[Path], notes: list[str]) -> Any:
    """zstd's own trainer on the Brown corpus, one sample per paragraph (line)."""
    import zstandard

    samples = [line for path in brown for line in path.read_bytes().splitlines(keepends=True) if line.strip()]
    t0 = time.perf_counter()
    dictionary = zstandard.train_dictionary(ZSTD_DICT_SIZE, samples)
    seconds = time.perf_counter() - t0
    notes.append(
        f"zstd 19 dict: a {len(dictionary.as_bytes()) // 1024} KiB dictionary trained in this run by "
        f"`zstandard.train_dictionary` (default parameters; it chose k={dictionary.k}, d={dictionary.d}) "
        f"on the Brown corpus, {len(samples):,} paragraphs ({sum(map(len, samples)):,} bytes) as samples, "
        f"in {seconds:.1f} s: the same text tavrin's router table is trained on."
    )
    return dictionary


def scaling_round(corpora: Path) -> bytes:
    """The four Canterbury files, then the Brown files by name, each ending in a line end."""
    parts = [(corpora / "canterbury" / n).read_bytes() for n in CANTERBURY_FILES]
    parts += [p.read_bytes() for p in sorted((corpora / "brown").glob("*.txt"))]
    return b"".join(part if part.endswith(b"\n") else part + b"\n" for part in parts)


def scaling_text(one_round: bytes, size: int) -> bytes:
    """At most `size` bytes: `one_round` repeated, cut after the last line end that fits."""
    text = one_round * (size // len(one_round) + 1)
    return text[: text.rfind(b"\n", 0, size) + 1]


# --------------------------------------------------------------------------- documents


def run_documents(peers: list[Peer], documents: list[tuple[str, bytes]], smoke: bool) -> list[dict]:
    rows = []
    repeats = (
        dict(min_repeats=1, min_total_s=0.0, max_repeats=1)
        if smoke
        else dict(min_repeats=3, min_total_s=1.0, max_repeats=20)
    )
    for name, data in documents:
        text = data.decode("utf-8")
        for peer in peers:
            x = peer.prepare(text, data)
            packed = peer.compress(x)
            check_round_trip(peer, x, packed, name)
            compress_ns = best_time_ns(peer.compress, x, **repeats)
            decompress_ns = best_time_ns(peer.decompress, packed, **repeats)
            rows.append(
                {
                    "file": name,
                    "peer": peer.name,
                    "original_bytes": len(data),
                    "compressed_bytes": len(packed),
                    "bits_per_char": 8 * len(packed) / len(data),
                    "compress_ns": compress_ns,
                    "decompress_ns": decompress_ns,
                    "compress_mb_s": len(data) / compress_ns * 1e9 / MB,
                    "decompress_mb_s": len(data) / decompress_ns * 1e9 / MB,
                }
            )
            print(
                f"  {name:13s} {peer.name:14s} {len(packed):9,d} B  {rows[-1]['bits_per_char']:.3f} bpc",
                file=sys.stderr,
            )
    return rows


def summarise_documents(rows: list[dict]) -> list[dict]:
    """Per peer over all files: summed sizes, and speed as summed bytes over summed best times."""
    out = []
    for peer in dict.fromkeys(r["peer"] for r in rows):
        mine = [r for r in rows if r["peer"] == peer]
        original = sum(r["original_bytes"] for r in mine)
        compressed = sum(r["compressed_bytes"] for r in mine)
        out.append(
            {
                "peer": peer,
                "files": len(mine),
                "original_bytes": original,
                "compressed_bytes": compressed,
                "bits_per_char": 8 * compressed / original,
                "compress_mb_s": original / sum(r["compress_ns"] for r in mine) * 1e9 / MB,
                "decompress_mb_s": original / sum(r["decompress_ns"] for r in mine) * 1e9 / MB,
            }
        )
    return out


# --------------------------------------------------------------------------- messages


def bucket_of(n_bytes: int) -> str:
    for low, high, label in BUCKETS:
        if n_bytes >= low and (high is None or n_bytes < high):
            return label
    raise AssertionError(n_bytes)


def check_lzma_message_sizes(messages: list[str], notes: list[str]) -> None:
    """Compares the 64 KiB-dictionary stand-ins with the real presets on a spread of messages."""
    sample = [m.encode() for m in messages[:: max(1, len(messages) // 8)]][:8]
    for name in ("lzma 9", "lzma 9e"):
        real, stand_in = make_peer(name), lzma_for_messages(name)
        same = sum(len(real.compress(b)) == len(stand_in.compress(b)) for b in sample)
        notes.append(
            f"{stand_in.name}: preset {name.split()[1]}'s filter with a 64 KiB dictionary, because the real "
            f"preset spends ~35 ms per call setting up its 64 MiB dictionary; on {len(sample)} sampled messages "
            f"{same} gave the same compressed size as the real preset"
            + ("." if same == len(sample) else " (**sizes differ: see results.json**).")
        )


def message_stats(
    indices: list[int], sizes_in: list[int], sizes_out: list[int], comp: list[float], dec: list[float]
) -> dict:
    original = sum(sizes_in[i] for i in indices)
    compressed = sum(sizes_out[i] for i in indices)
    c = [comp[i] / 1000 for i in indices]
    d = [dec[i] / 1000 for i in indices]
    return {
        "messages": len(indices),
        "original_bytes": original,
        "compressed_bytes": compressed,
        "ratio": original / compressed,
        "compress_us_p50": statistics.median(c),
        "compress_us_p95": percentile(c, 95),
        "decompress_us_p50": statistics.median(d),
        "decompress_us_p95": percentile(d, 95),
    }


def run_messages(peers: list[Peer], messages: list[str], smoke: bool) -> tuple[list[dict], list[dict]]:
    passes = 1 if smoke else 3
    encoded = [m.encode("utf-8") for m in messages]
    sizes_in = [len(b) for b in encoded]
    buckets = [bucket_of(n) for n in sizes_in]
    overall, by_bucket = [], []
    for peer in peers:
        inputs = messages if peer.takes_str else encoded
        # First pass: sizes and round trips, timed coarsely to choose batch sizes.
        t0 = time.perf_counter_ns()
        packed = [peer.compress(x) for x in inputs]
        t1 = time.perf_counter_ns()
        for i, (x, p) in enumerate(zip(inputs, packed, strict=True)):
            check_round_trip(peer, x, p, f"message {i}")
        t2 = time.perf_counter_ns()
        compress_batch = batch_size_for((t1 - t0) / len(inputs))
        decompress_batch = batch_size_for((t2 - t1) / len(inputs))  # decompress plus compare: an overestimate
        comp = per_call_latency_ns(peer.compress, inputs, passes, compress_batch)
        dec = per_call_latency_ns(peer.decompress, packed, passes, decompress_batch)
        sizes_out = [len(p) for p in packed]
        row = {"peer": peer.name, "compress_batch": compress_batch, "decompress_batch": decompress_batch}
        row.update(message_stats(list(range(len(inputs))), sizes_in, sizes_out, comp, dec))
        overall.append(row)
        for _, _, label in BUCKETS:
            indices = [i for i, b in enumerate(buckets) if b == label]
            if indices:
                by_bucket.append(
                    {
                        "bucket": label,
                        "peer": peer.name,
                        **message_stats(indices, sizes_in, sizes_out, comp, dec),
                    }
                )
        print(
            f"  {peer.name:24s} {row['compressed_bytes']:9,d} B  ratio {row['ratio']:.3f}  "
            f"compress p50 {row['compress_us_p50']:.1f} µs",
            file=sys.stderr,
        )
    # Grouped by length, so that peers are compared within a bucket.
    order = {label: i for i, (_, _, label) in enumerate(BUCKETS)}
    by_bucket.sort(key=lambda r: order[r["bucket"]])  # stable: peers keep their order
    return overall, by_bucket


# --------------------------------------------------------------------------- scaling

# Peak memory is taken in a fresh child per measurement, from the kernel's view of
# the process (tavrin allocates in C++, which tracemalloc does not see). On Linux,
# writing "5" to /proc/self/clear_refs resets the peak resident size (VmHWM) to the
# current one, so the peak of the operation alone is VmHWM after it minus VmRSS
# before it. Elsewhere the fallback is ru_maxrss after minus ru_maxrss before, which
# under-counts when loading the inputs peaked higher than the operation's start.


def _status_bytes(field: str) -> int:
    with open("/proc/self/status") as f:
        return int(re.search(rf"^{field}:\s+(\d+) kB", f.read(), re.M).group(1)) * 1024


def _start_peak_window() -> tuple[str, int]:
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return "VmHWM", _status_bytes("VmRSS")
    except OSError:
        return "ru_maxrss", resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def _peak_since(method: str, baseline: int) -> int:
    if method == "VmHWM":
        return _status_bytes("VmHWM") - baseline
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - baseline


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
    method, baseline = _start_peak_window()
    best = math.inf
    for i in range(job["repeats"]):
        t0 = time.perf_counter_ns()
        out = peer.compress(x) if job["op"] == "compress" else peer.decompress(x)
        best = min(best, time.perf_counter_ns() - t0)
        if i + 1 < job["repeats"]:
            del out  # only one result alive at a time, as in a single call
    peak = _peak_since(method, baseline)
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


def tavrin_assets_rss() -> int:
    """Resident bytes that loading tavrin's embedded assets adds, in a fresh child."""
    code = (
        "import re, tavrin\n"
        "rss = lambda: int(re.search(r'VmRSS:\\s+(\\d+)', open('/proc/self/status').read()).group(1)) * 1024\n"
        "before = rss(); tavrin.init(quiet=True); print(rss() - before)\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    return int(done.stdout) if done.returncode == 0 else -1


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
                    done = subprocess.run(
                        [sys.executable, __file__, "--scaling-child", json.dumps(job)],
                        capture_output=True,
                        text=True,
                    )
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


# --------------------------------------------------------------------------- output


def environment() -> dict:
    def version(dist: str) -> str | None:
        try:
            return importlib.metadata.version(dist)
        except importlib.metadata.PackageNotFoundError:
            return None

    def git(*args: str) -> str | None:
        done = subprocess.run(["git", "-C", str(REPO_ROOT), *args], capture_output=True, text=True)
        return done.stdout.strip() if done.returncode == 0 else None

    cpu = None
    try:
        cpu = re.search(r"^model name\s*:\s*(.*)$", Path("/proc/cpuinfo").read_text(), re.M).group(1)
    except (OSError, AttributeError):
        pass
    status = git("status", "--porcelain", "--untracked-files=no")
    versions = {dist: version(dist) for dist in ("tavrin", "zstandard", "brotli", "smaz-py3", "matplotlib")}
    versions["zlib"] = zlib.ZLIB_RUNTIME_VERSION
    try:
        import zstandard

        versions["libzstd"] = zstandard.ZSTD_VERSION and ".".join(map(str, zstandard.ZSTD_VERSION))
    except ImportError:
        pass
    return {
        "date": datetime.datetime.now(datetime.UTC).strftime("%Y-%m-%d %H:%M UTC"),
        "commit": git("rev-parse", "--short", "HEAD"),
        "dirty": bool(status) if status is not None else None,
        "python": platform.python_version(),
        "platform": platform.platform(),
        "cpu": cpu,
        "cores": os.cpu_count(),
        "load_average_start": os.getloadavg()[0],
        "versions": versions,
    }


def fmt_us(x: float) -> str:
    return f"{x:.2f}" if x < 10 else f"{x:.1f}" if x < 1000 else f"{x:,.0f}"


def fmt_speed(x: float) -> str:
    return f"{x:.2f}" if x < 10 else f"{x:.1f}" if x < 100 else f"{x:,.0f}"


Column = tuple[str, str, Callable[[dict], str]]  # header, alignment (l or r), cell


def table(columns: list[Column], rows: list[dict], group: str | None = None) -> list[str]:
    """A Markdown table; with `group`, the first column is named once per run of equal row[group]."""
    lines = [
        "| " + " | ".join(header for header, _, _ in columns) + " |",
        "|" + "|".join("---:" if align == "r" else "---" for _, align, _ in columns) + "|",
    ]
    for i, row in enumerate(rows):
        cells = [cell(row) for _, _, cell in columns]
        if group and i > 0 and rows[i - 1][group] == row[group]:
            cells[0] = ""
        lines.append("| " + " | ".join(cells) + " |")
    return lines + [""]


PEER: Column = ("peer", "l", lambda r: f"**{r['peer']}**" if r["peer"] == "tavrin" else r["peer"])
DOCUMENT_COLUMNS: list[Column] = [
    PEER,
    ("compressed bytes", "r", lambda r: f"{r['compressed_bytes']:,}"),
    ("bits per char", "r", lambda r: f"{r['bits_per_char']:.3f}"),
    ("compress MB/s", "r", lambda r: fmt_speed(r["compress_mb_s"])),
    ("decompress MB/s", "r", lambda r: fmt_speed(r["decompress_mb_s"])),
]
MESSAGE_COLUMNS: list[Column] = [
    PEER,
    ("compressed bytes", "r", lambda r: f"{r['compressed_bytes']:,} of {r['original_bytes']:,}"),
    ("ratio", "r", lambda r: f"{r['ratio']:.3f}"),
    ("compress p50", "r", lambda r: fmt_us(r["compress_us_p50"])),
    ("compress p95", "r", lambda r: fmt_us(r["compress_us_p95"])),
    ("decompress p50", "r", lambda r: fmt_us(r["decompress_us_p50"])),
    ("decompress p95", "r", lambda r: fmt_us(r["decompress_us_p95"])),
]
SCALING_COLUMNS: list[Column] = [
    ("input", "l", lambda r: f"{r['size_mb']} MB"),
    PEER,
    ("compressed bytes", "r", lambda r: f"{r['compressed_bytes']:,}"),
    ("compress s", "r", lambda r: f"{r['compress_s']:.2f}"),
    ("decompress s", "r", lambda r: f"{r['decompress_s']:.2f}"),
    ("compress MB/s", "r", lambda r: fmt_speed(r["compress_mb_s"])),
    ("decompress MB/s", "r", lambda r: fmt_speed(r["decompress_mb_s"])),
    ("peak memory, compress (B per input B)", "r", lambda r: f"{r['compress_peak_per_input_byte']:.2f}"),
    (
        "peak memory, decompress (B per output B)",
        "r",
        lambda r: f"{r['decompress_peak_per_output_byte']:.2f}",
    ),
]


def write_markdown(path: Path, results: dict, plots: list[str]) -> None:
    env, smoke = results["environment"], results["smoke"]
    lines = [
        "# tavrin benchmark",
        "",
        ("Smoke run (one file, a sample of messages): not for comparison. " if smoke else "")
        + f"Run {env['date']} on commit {env['commit']}{' (with uncommitted changes)' if env['dirty'] else ''}; "
        f"Python {env['python']}, {env['cpu']}, {env['cores']} cores; load average "
        f"{env['load_average_start']:.2f} at the start, {env['load_average_end']:.2f} at the end. "
        f"Produced by `python bench/run.py{' --smoke' if smoke else ''}`; every figure is in `results.json`.",
        "",
    ]
    if env["load_average_start"] > 0.5:
        lines += ["**The machine was busy when this run started: treat the speeds as provisional.**", ""]

    docs = results["documents"]
    n_files = len({r["file"] for r in docs["per_file"]})
    together = "the one file of this run" if n_files == 1 else f"all {n_files} files together"
    lines += [
        "## Whole documents",
        "",
        f"The Canterbury English files, each compressed whole; {together}:",
        "",
    ]
    lines += table(DOCUMENT_COLUMNS, docs["summary"])
    lines += ["Per file:", ""]
    file_column: Column = ("file", "l", lambda r: f"{r['file']} ({r['original_bytes']:,} B)")
    lines += table([file_column] + DOCUMENT_COLUMNS, docs["per_file"], group="file")

    msgs = results["messages"]
    n = msgs["overall"][0]["messages"] if msgs["overall"] else 0
    lines += [
        "## Short messages",
        "",
        f"{n:,} texts of `fortunes.jsonl`, each compressed on its own; latency per call in µs:",
        "",
    ]
    lines += table(MESSAGE_COLUMNS, msgs["overall"])
    lines += ["By length (UTF-8 bytes):", ""]
    by_length: list[Column] = [
        ("length", "l", lambda r: r["bucket"]),
        PEER,
        ("messages", "r", lambda r: f"{r['messages']:,}"),
    ]
    lines += table(by_length + MESSAGE_COLUMNS[1:], msgs["by_bucket"], group="bucket")

    lines += [
        "## Scaling",
        "",
        "Time (best of the repeats) and peak memory, each measured in a fresh child process:",
        "",
    ]
    lines += table(SCALING_COLUMNS, results["scaling"], group="size_mb")

    if plots:
        lines += ["## Plots", ""] + [f"![{p}]({p})" for p in plots] + [""]
    lines += ["## Notes", ""] + [f"- {note}" for note in results["notes"]] + [""]
    path.write_text("\n".join(lines), encoding="utf-8")


def write_plots(out: Path, results: dict, notes: list[str]) -> list[str]:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        notes.append('No plots: matplotlib is not installed (`pip install ".[bench]"`).')
        return []

    def colours(peers: list[str]) -> dict[str, Any]:
        cmap = plt.get_cmap("tab20")
        others = [p for p in peers if p != "tavrin"]
        c = {p: cmap(i % 20) for i, p in enumerate(others)}
        c["tavrin"] = "black"
        return c

    def grouped_bars(ax: Any, groups: list[str], peers: list[str], value: Callable[[str, str], float | None]) -> None:
        col = colours(peers)
        width = 0.8 / len(peers)
        for j, peer in enumerate(peers):
            xs, ys = [], []
            for i, g in enumerate(groups):
                v = value(g, peer)
                if v is not None:
                    xs.append(i - 0.4 + width * (j + 0.5))
                    ys.append(v)
            ax.bar(xs, ys, width, label=peer, color=col[peer], edgecolor="white", linewidth=0.3)
        ax.set_xticks(range(len(groups)), groups)
        ax.legend(fontsize=7, ncol=2)
        ax.grid(axis="y", alpha=0.3)

    written = []
    per_file = results["documents"]["per_file"]
    files = list(dict.fromkeys(r["file"] for r in per_file))
    peers = list(dict.fromkeys(r["peer"] for r in per_file))
    cell = {(r["file"], r["peer"]): r for r in per_file}

    fig, ax = plt.subplots(figsize=(10, 5))
    grouped_bars(
        ax,
        files,
        peers,
        lambda f, p: cell[f, p]["original_bytes"] / cell[f, p]["compressed_bytes"] if (f, p) in cell else None,
    )
    ax.set_ylabel("compression ratio (original / compressed, higher is better)")
    ax.set_title("Canterbury English files, each compressed whole")
    fig.tight_layout()
    fig.savefig(out / "documents_ratio.png", dpi=120)
    plt.close(fig)
    written.append("documents_ratio.png")

    fig, ax = plt.subplots(figsize=(9.5, 5.5))
    col = colours(peers)
    for r in per_file:
        ax.scatter(r["compress_mb_s"], r["bits_per_char"], color=col[r["peer"]], s=12, alpha=0.4)
    for r in results["documents"]["summary"]:
        ax.scatter(
            r["compress_mb_s"],
            r["bits_per_char"],
            color=col[r["peer"]],
            s=60,
            label=r["peer"],
            edgecolor="black",
            linewidth=0.5,
        )
    ax.legend(fontsize=8, loc="center left", bbox_to_anchor=(1.01, 0.5))
    ax.set_xscale("log")
    ax.set_xlabel("compress speed, MB/s (log scale)")
    ax.set_ylabel("bits per character (lower is better)")
    ax.set_title("Speed against size: all files (large points) and each file (small)")
    ax.grid(alpha=0.3, which="both")
    fig.tight_layout()
    fig.savefig(out / "documents_speed_vs_bpc.png", dpi=120)
    plt.close(fig)
    written.append("documents_speed_vs_bpc.png")

    by_bucket = results["messages"]["by_bucket"]
    buckets = [label for _, _, label in BUCKETS if any(r["bucket"] == label for r in by_bucket)]
    mpeers = list(dict.fromkeys(r["peer"] for r in by_bucket))
    mcell = {(r["bucket"], r["peer"]): r for r in by_bucket}
    fig, ax = plt.subplots(figsize=(10, 5))
    grouped_bars(ax, buckets, mpeers, lambda b, p: mcell[b, p]["ratio"] if (b, p) in mcell else None)
    ax.axhline(1.0, color="grey", linewidth=0.8)
    ax.set_xlabel("message length, UTF-8 bytes")
    ax.set_ylabel("compression ratio (original / compressed)")
    ax.set_title("Short messages, each compressed on its own")
    fig.tight_layout()
    fig.savefig(out / "messages_ratio_by_length.png", dpi=120)
    plt.close(fig)
    written.append("messages_ratio_by_length.png")
    return written


def method_notes(smoke: bool, sizes_mb: list[int], round_mb: float) -> list[str]:
    return [
        "Ratio is original bytes / compressed bytes (higher is better); bits per char is 8 × compressed / original bytes "
        "(the Canterbury files are ASCII, so bytes and characters agree). MB is 10^6 bytes of original text, for "
        "compression and decompression alike.",
        "Inputs: tavrin is given `str` (decoded UTF-8), as its users would pass it, and returns `str`; its times "
        "include the conversion between `str` and UTF-8 in the binding. smaz-py3 also takes and returns `str`. "
        "Every other peer is given the UTF-8 `bytes` and returns `bytes`.",
        "APIs: the one-shot functions `zlib.compress(data, level)`, `bz2.compress(data, 9)`, `lzma.compress(data, preset=…)` "
        "(.xz container with its CRC64 check), `brotli.compress(data, quality=11)`, and their `decompress`; for zstd one "
        "`ZstdCompressor(level=…)` / `ZstdDecompressor()` made once and reused (defaults: frame with content size and "
        "dictionary id, no checksum). Every round trip is checked in the run; a mismatch stops it with an error.",
        "Documents: time of one whole-file call, best of "
        + ("1 call (smoke)" if smoke else "at least 3 calls and at least 1 s of calls (at most 20)")
        + "; the all-files row sums the files' bytes and best times.",
        "Messages: latency is measured per message, then the median (p50) and 95th percentile (nearest rank) are taken "
        "over messages. For each message a batch of calls is timed with `time.perf_counter_ns` around the loop and divided "
        "by the batch size (1 to 16 calls, chosen per peer so that a batch takes about 10 µs or more); the best of "
        + ("1 pass (smoke)" if smoke else "3 passes over all messages")
        + " is kept. The garbage collector is off while timing. Batches repeat the same message, so caches are warm: "
        "these are steady-state figures, not cold-start ones.",
        "Scaling: the text is the four Canterbury files followed by the 15 Brown files (sorted by name), "
        f"{round_mb:.2f} MB, "
        "repeated as needed and cut at the last line end before "
        + ", ".join(f"{s} MB" for s in sizes_mb)
        + (
            ""
            if max(sizes_mb) < 10
            else f"; so the larger inputs repeat the same {round_mb:.2f} MB of text, too far apart for zlib's "
            "32 KiB window or zstd 3's to see"
        )
        + ". Time is the best of "
        + ("1 call (smoke)" if smoke else "3 calls at 1 MB, 2 at 10 MB, 1 at 50 MB")
        + ".",
        "Peak memory: each measurement runs in a fresh Python process that loads its input and the codec (tavrin's "
        "assets included, by one warm-up call) first; on Linux it then resets the kernel's peak resident size "
        "(`/proc/self/clear_refs`), runs the operation, and reports VmHWM after minus VmRSS before, so the input is "
        "excluded and the output included. Divided by the input size for compression and the output size for "
        "decompression. tracemalloc is not used: it cannot see tavrin's C++ allocations.",
    ]


# --------------------------------------------------------------------------- main


def build_peers(data: dict, notes: list[str], skipped: list[str]) -> tuple[list[Peer], list[Peer], list[str]]:
    """The peers for documents, for messages, and the names for scaling; missing packages are skipped with a note."""
    zstd_dict = None
    try:
        zstd_dict = train_zstd_dictionary(data["brown"], notes)
    except ImportError:
        pass
    documents: list[Peer] = []
    for name in [
        "tavrin",
        "zlib 6",
        "zlib 9",
        "bz2 9",
        "lzma 9",
        "lzma 9e",
        "zstd 3",
        "zstd 19",
        "zstd 19 dict",
        "brotli 11",
    ]:
        try:
            documents.append(make_peer(name, zstd_dict if name.endswith("dict") else None))
        except ImportError as e:
            skipped.append(name)
            notes.append(f'Skipped {name}: {e} (install the bench extra: `pip install ".[bench]"`).')
    messages = [lzma_for_messages(p.name) if p.name.startswith("lzma") else p for p in documents]
    try:
        messages.append(make_peer("smaz"))
        notes.append("smaz (smaz-py3) is measured on the short messages only: it is made for short strings.")
    except ImportError as e:
        skipped.append("smaz")
        notes.append(f"Skipped smaz: {e}.")
    scaling = [name for name in SCALING_PEERS if name not in skipped]
    return documents, messages, scaling


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--smoke",
        action="store_true",
        help="one small file, ~300 messages, 1 MB scaling: a quick check that everything runs and round-trips",
    )
    parser.add_argument(
        "--corpora",
        type=Path,
        default=REPO_ROOT.parent / "shared" / "corpora",
        help="the shared corpora folder (default: ../shared/corpora from the repository root)",
    )
    parser.add_argument(
        "--out",
        type=Path,
        default=None,
        help="output folder (default: bench/results; build/bench-smoke with --smoke)",
    )
    parser.add_argument("--scaling-child", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)

    if args.scaling_child:
        print(json.dumps(scaling_child(json.loads(args.scaling_child))))
        return 0

    if not (args.corpora / "canterbury").is_dir():
        parser.error(f"no corpora at {args.corpora} (expected canterbury/, brown/, messages/): pass --corpora DIR")
    out = args.out or (REPO_ROOT / "build" / "bench-smoke" if args.smoke else REPO_ROOT / "bench" / "results")
    out.mkdir(parents=True, exist_ok=True)
    started = time.perf_counter()
    env = environment()
    notes: list[str] = []
    skipped: list[str] = []
    data = load_corpora(args.corpora, args.smoke)
    doc_peers, msg_peers, scaling_peers = build_peers(data, notes, skipped)
    if not any(p.name == "tavrin" for p in doc_peers):
        raise SystemExit('tavrin is not installed: python -m pip install ".[bench]"')
    sizes_mb = [1] if args.smoke else [1, 10, 50]

    print(f"documents ({len(data['documents'])} files)", file=sys.stderr)
    doc_rows = run_documents(doc_peers, data["documents"], args.smoke)
    print(f"messages ({len(data['messages'])} texts)", file=sys.stderr)
    check_lzma_message_sizes(data["messages"], notes)
    msg_overall, msg_buckets = run_messages(msg_peers, data["messages"], args.smoke)
    print(f"scaling ({', '.join(f'{s} MB' for s in sizes_mb)})", file=sys.stderr)
    scaling_rows = run_scaling(args.corpora, sizes_mb, scaling_peers, args.smoke)
    notes += repeat_notes(scaling_rows, len(scaling_round(args.corpora)))
    assets = tavrin_assets_rss()
    if assets >= 0:
        notes.append(
            f"Loading tavrin's embedded vocabulary and router table adds {assets / 2**20:.1f} MiB "
            "of resident memory, once per process (not in the peak figures above)."
        )

    env["load_average_end"] = os.getloadavg()[0]
    env["seconds"] = round(time.perf_counter() - started, 1)
    results = {
        "smoke": args.smoke,
        "environment": env,
        "skipped": skipped,
        "documents": {"per_file": doc_rows, "summary": summarise_documents(doc_rows)},
        "messages": {"overall": msg_overall, "by_bucket": msg_buckets},
        "scaling": scaling_rows,
    }
    notes = method_notes(args.smoke, sizes_mb, len(scaling_round(args.corpora)) / MB) + notes
    plots = write_plots(out, results, notes)
    results["notes"] = notes
    (out / "results.json").write_text(json.dumps(results, indent=1) + "\n", encoding="utf-8")
    write_markdown(out / "results.md", results, plots)
    print(f"wrote {out / 'results.md'} in {env['seconds']} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
