"""The compressors measured, each at one setting, and the check of their round trips."""

from __future__ import annotations

import bz2
import dataclasses
import lzma
import time
import zlib
from collections.abc import Callable
from pathlib import Path
from typing import Any

ZSTD_DICT_SIZE = 112 * 1024  # zstd's own default for `zstd --train`
DOCUMENT_PEERS = ["tavrin", "zlib 6", "zlib 9", "bz2 9", "lzma 9", "lzma 9e", "zstd 3", "zstd 19", "zstd 19 dict",
                  "brotli 11"]


class RoundTripError(Exception):
    """A peer's decompression did not give back its input."""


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


def build_peers(brown: list[Path], notes: list[str], skipped: list[str]) -> tuple[list[Peer], list[Peer]]:
    """The peers for documents and for messages; missing packages are skipped with a note."""
    zstd_dict = None
    try:
        zstd_dict = train_zstd_dictionary(brown, notes)
    except ImportError:
        pass
    documents: list[Peer] = []
    for name in DOCUMENT_PEERS:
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
    return documents, messages
