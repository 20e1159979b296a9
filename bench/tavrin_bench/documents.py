"""Whole documents: each Canterbury file compressed in one call, by every peer."""

from __future__ import annotations

import functools
import sys
from collections.abc import Callable
from typing import Any

from tavrin_bench import MB
from tavrin_bench.peers import Peer, check_round_trip
from tavrin_bench.timing import interleaved_best_ns


def run_documents(peers: list[Peer], documents: list[tuple[str, bytes]], smoke: bool) -> list[dict]:
    """Per file and peer: size and best times; the peers take turns on each file (interleaved_best_ns)."""
    rows = []
    repeats: dict[str, Any] = (
        dict(min_repeats=1, min_total_s=0.0, max_repeats=1)
        if smoke
        else dict(min_repeats=3, min_total_s=1.0, max_repeats=20)
    )
    for name, data in documents:
        text = data.decode("utf-8")
        calls: dict[tuple[str, str], Callable[[], object]] = {}
        sizes = {}
        for peer in peers:
            x = peer.prepare(text, data)
            packed = peer.compress(x)
            check_round_trip(peer, x, packed, name)
            sizes[peer.name] = len(packed)
            calls[peer.name, "compress"] = functools.partial(peer.compress, x)
            calls[peer.name, "decompress"] = functools.partial(peer.decompress, packed)
        best = interleaved_best_ns(calls, **repeats)
        for peer in peers:
            compress_ns, decompress_ns = best[peer.name, "compress"], best[peer.name, "decompress"]
            rows.append(
                {
                    "file": name,
                    "peer": peer.name,
                    "original_bytes": len(data),
                    "compressed_bytes": sizes[peer.name],
                    "bits_per_char": 8 * sizes[peer.name] / len(data),
                    "compress_ns": compress_ns,
                    "decompress_ns": decompress_ns,
                    "compress_mb_s": len(data) / compress_ns * 1e9 / MB,
                    "decompress_mb_s": len(data) / decompress_ns * 1e9 / MB,
                }
            )
            print(
                f"  {name:13s} {peer.name:14s} {sizes[peer.name]:9,d} B  {rows[-1]['bits_per_char']:.3f} bpc",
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
