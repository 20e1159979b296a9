"""Compress and decompress a few texts with the embedded assets."""

import zlib

import tavrin

tavrin.init(quiet=False)  # the embedded vocabulary and router table

texts = [
    "Meet me at the station at half past six.",
    "The quick brown fox jumps over the lazy dog. " * 20,
    "  Leading blanks, tabs\tand\nline breaks survive byte for byte.\n",
]
for text in texts:
    packed = tavrin.compress(text)
    assert tavrin.decompress(packed) == text
    print(f"{len(text.encode()):5d} bytes -> tavrin {len(packed):4d}, zlib {len(zlib.compress(text.encode(), 9)):4d}")
