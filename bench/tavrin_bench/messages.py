"""Short messages: every text compressed on its own, with latency per call."""

from __future__ import annotations

import math
import statistics
import sys
import time

from tavrin_bench.peers import Peer, check_round_trip, lzma_for_messages, make_peer
from tavrin_bench.timing import batch_size_for, per_call_latency_ns, percentile

BUCKETS = [(0, 64, "< 64"), (64, 256, "64–255"), (256, 1024, "256–1,023"), (1024, None, "≥ 1,024")]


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
        "compress_us_mean": statistics.fmean(c),
        "compress_us_p50": statistics.median(c),
        "compress_us_p95": percentile(c, 95),
        "decompress_us_mean": statistics.fmean(d),
        "decompress_us_p50": statistics.median(d),
        "decompress_us_p95": percentile(d, 95),
    }


def run_messages(peers: list[Peer], messages: list[str], smoke: bool) -> tuple[list[dict], list[dict]]:
    """Sizes and per-call latencies of every peer on every message.

    The passes take turns over the peers (every peer's first pass, then every peer's
    second...), so that a burst of load from elsewhere spoils one pass of each peer alike.
    """
    passes = 1 if smoke else 3
    encoded = [m.encode("utf-8") for m in messages]
    sizes_in = [len(b) for b in encoded]
    buckets = [bucket_of(n) for n in sizes_in]
    timed = []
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
        timed.append((peer, inputs, packed, compress_batch, decompress_batch))
    comp = {peer.name: [math.inf] * len(messages) for peer in peers}
    dec = {peer.name: [math.inf] * len(messages) for peer in peers}
    for _ in range(passes):
        for peer, inputs, packed, compress_batch, decompress_batch in timed:
            this_pass = per_call_latency_ns(peer.compress, inputs, 1, compress_batch)
            comp[peer.name] = list(map(min, comp[peer.name], this_pass))
            this_pass = per_call_latency_ns(peer.decompress, packed, 1, decompress_batch)
            dec[peer.name] = list(map(min, dec[peer.name], this_pass))
    overall, by_bucket = [], []
    for peer, inputs, packed, compress_batch, decompress_batch in timed:
        sizes_out = [len(p) for p in packed]
        c, d = comp[peer.name], dec[peer.name]
        row = {"peer": peer.name, "compress_batch": compress_batch, "decompress_batch": decompress_batch}
        row.update(message_stats(list(range(len(inputs))), sizes_in, sizes_out, c, d))
        overall.append(row)
        for _, _, label in BUCKETS:
            indices = [i for i, b in enumerate(buckets) if b == label]
            if indices:
                by_bucket.append(
                    {
                        "bucket": label,
                        "peer": peer.name,
                        **message_stats(indices, sizes_in, sizes_out, c, d),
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
