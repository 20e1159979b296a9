"""Short messages: every text compressed on its own, with latency per call."""

from __future__ import annotations

import statistics
import sys
from collections.abc import Callable
from typing import Any

from tavrin_bench.peers import Peer, check_round_trip, lzma_for_messages, make_peer
from tavrin_bench.timing import percentile, stream_latencies_ns

# Rounds over all messages, each message's best kept (a smoke run only checks that the part runs).
ROUNDS, SMOKE_ROUNDS = 7, 1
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


def with_str(peer: Peer) -> Peer:
    """peer taking and returning `str`, as tavrin does: the UTF-8 encoding and decoding are part of its call."""
    if peer.takes_str:
        return peer
    compress, decompress = peer.compress, peer.decompress
    return Peer(peer.name, lambda s: compress(s.encode("utf-8")), lambda b: decompress(b).decode("utf-8"),
                takes_str=True)


def run_messages(peers: list[Peer], messages: list[str], smoke: bool) -> tuple[list[dict], list[dict]]:
    """Sizes and per-call latencies of every peer on every message, `str` in and `str` out.

    Each message is one call per round, between calls on other messages (timing.stream_latencies_ns);
    every peer's compress and decompress take turns round by round, and each message keeps its best.
    """
    rounds = SMOKE_ROUNDS if smoke else ROUNDS
    sizes_in = [len(m.encode("utf-8")) for m in messages]
    buckets = [bucket_of(n) for n in sizes_in]
    peers = [with_str(peer) for peer in peers]
    packed: dict[str, list[bytes]] = {}
    for peer in peers:
        packed[peer.name] = [peer.compress(m) for m in messages]
        for i, (m, p) in enumerate(zip(messages, packed[peer.name], strict=True)):
            check_round_trip(peer, m, p, f"message {i}")
    calls: dict[tuple[str, str], tuple[Callable[[Any], Any], list[Any]]] = {}
    for peer in peers:
        calls[peer.name, "compress"] = (peer.compress, messages)
        calls[peer.name, "decompress"] = (peer.decompress, packed[peer.name])
    latencies, timer_ns = stream_latencies_ns(calls, rounds)
    overall, by_bucket = [], []
    for peer in peers:
        sizes_out = [len(p) for p in packed[peer.name]]
        c, d = latencies[peer.name, "compress"], latencies[peer.name, "decompress"]
        row = {"peer": peer.name, "rounds": rounds, "timer_ns": timer_ns}
        row.update(message_stats(list(range(len(messages))), sizes_in, sizes_out, c, d))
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
