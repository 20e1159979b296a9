"""Peak memory of decompression per byte of text produced.

For each text, the packed stream is made here; a fresh interpreter then loads
the engine, reads the stream, and decompresses it once. The figure is the rise
of its peak resident set across that one call, divided by the length of the
text in bytes: the decoder's output buffer, its token records, and the Python
str it returns all count.

The child (tavrin_bench.memory, shared with bench/run.py) resets its
high-water mark (/proc/self/clear_refs) and reads VmHWM rather than ru_maxrss:
across fork and exec, ru_maxrss keeps the parent's peak, which here holds
every text.

    python bench/decompression_memory.py [FILE ...]

Without files it measures the English corpora in ../shared/corpora joined
into one text, once, twice and four times over (the repeats decode through
matches). Texts of less than a few megabytes mostly fit into heap that
loading the engine freed, so their rise understates what they need.
"""

import sys
import tempfile
from pathlib import Path

import tavrin

from tavrin_bench.memory import decompression_peak

CORPORA = Path(__file__).resolve().parent.parent.parent / "shared" / "corpora"


def measure(text: str) -> tuple[int, int, int]:
    """(stream bytes, text bytes, peak rise in bytes) of one decompression in a fresh interpreter."""
    packed = tavrin.compress(text)
    with tempfile.NamedTemporaryFile(suffix=".tavrin") as f:
        f.write(packed)
        f.flush()
        measured = decompression_peak(Path(f.name))
    return len(packed), measured["text_bytes"], measured["peak_bytes"]


def main(paths: list[str]) -> None:
    if paths:
        texts = [(Path(p).name, Path(p).read_bytes().decode()) for p in paths]
    else:
        joined = "".join(p.read_bytes().decode() for p in sorted(CORPORA.rglob("*.txt")))
        texts = [(f"corpora joined x{n}", joined * n) for n in (1, 2, 4)]
    print(f"{'text':<28} {'text bytes':>12} {'stream bytes':>13} {'peak rise':>12} {'per byte':>9}")
    for name, text in texts:
        stream, size, rise = measure(text)
        print(f"{name:<28} {size:>12,} {stream:>13,} {rise:>12,} {rise / size:>9.2f}")


if __name__ == "__main__":
    main(sys.argv[1:])
