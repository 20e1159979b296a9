"""Peak memory of compress and decompress per byte of text, by kind of text.

The engine's memory grows with the number of tokens and coding steps, not
with bytes, so its figure per byte depends on the text: English words are
tokens of several letters, while digits, program symbols and base64 are
spelled out nearly a character at a time. Four kinds of text, each of about
--size MB (20 by default):

- English: the Brown corpus (../shared/corpora/brown) joined, once (5.8 MB
  at most: the largest English text at hand without repeats) and repeated
  (the repeats compress to matches, which need far less);
- program source: the standard library's .py files (site-packages left out)
  in sorted order;
- numbers: random decimal numbers, ten to a line;
- base64: base64 of random bytes, in lines of 76 characters.

For each text a fresh interpreter loads the engine, reads the text as bytes
(as the command line passes it), resets its high-water mark
(/proc/self/clear_refs) and compresses once; another fresh interpreter does
the same with the stream and decompresses it. A figure is the rise of VmHWM
over VmRSS across that one call, divided by the length of the text in bytes:
for decompress the output buffer, the token records and the returned str all
count. One process runs at a time; the figures do not depend on CPU load.

    python bench/memory_by_kind.py [--size MB]
"""

import argparse
import base64
import random
import subprocess
import sys
import sysconfig
import tempfile
import textwrap
from pathlib import Path

CORPORA = Path(__file__).resolve().parent.parent.parent / "shared" / "corpora"

CHILD = textwrap.dedent("""
    import sys, tavrin

    def status_kib(key):
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith(key))

    call, source, target = sys.argv[1:]
    tavrin.compress("loads the engine first")
    data = open(source, "rb").read()
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")  # the peak resident set starts again from the current one
    before = status_kib("VmRSS:")
    result = getattr(tavrin, call)(data)
    after = status_kib("VmHWM:")
    open(target, "wb").write(result if isinstance(result, bytes) else result.encode())
    print((after - before) * 1024)
""")


def fill(pieces, size: int) -> bytes:
    """The pieces joined, taken again from the start until size bytes, cut at a line end."""
    out = bytearray()
    while len(out) < size:
        for piece in pieces:
            out += piece
            if len(out) >= size:
                break
    return bytes(out[:out.rindex(b"\n", 0, size) + 1])


def brown() -> list[bytes]:
    return [p.read_bytes() for p in sorted((CORPORA / "brown").glob("*.txt"))]


def english(size: int) -> bytes:
    return fill(brown(), min(size, sum(map(len, brown()))))


def english_repeated(size: int) -> bytes:
    return fill(brown(), size)


def program_source(size: int) -> bytes:
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    files = []
    for path in sorted(stdlib.rglob("*.py")):
        if "site-packages" in path.parts:
            continue
        source = path.read_bytes()
        try:
            source.decode("utf-8")
        except UnicodeDecodeError:
            continue  # a few test files hold other encodings on purpose
        files.append(source)
        if sum(map(len, files)) >= size:
            break
    return fill(files, size)


def numbers(size: int) -> bytes:
    rng = random.Random(1)

    def number() -> str:
        if rng.random() < 0.5:
            return str(rng.randrange(-10**6, 10**9))
        return f"{rng.uniform(-1000, 1000):.{rng.randrange(1, 7)}f}"
    lines = (" ".join(number() for _ in range(10)).encode() + b"\n" for _ in range(size // 40))
    return fill(list(lines), size)


def base64_text(size: int) -> bytes:
    return fill([base64.encodebytes(random.Random(2).randbytes(size * 3 // 4 + 100))], size)


KINDS = {"English (Brown)": english, "English (Brown, repeated)": english_repeated,
         "program source (.py)": program_source,
         "numbers": numbers, "base64": base64_text}


def peak_rise(call: str, source: Path, target: Path) -> int:
    """Bytes by which one tavrin.<call> of the file source raises the peak
    resident set of a fresh interpreter; the result goes to the file target."""
    out = subprocess.run([sys.executable, "-c", CHILD, call, source, target], capture_output=True, text=True,
                         check=True)
    return int(out.stdout)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--size", type=float, default=20, help="megabytes of each kind of text (default: 20)")
    size = int(parser.parse_args().size * 1e6)
    print(f"{'text':<28} {'text bytes':>12} {'bits/char':>9} {'compress peak/byte':>19} "
          f"{'decompress peak/byte':>21}")
    with tempfile.TemporaryDirectory() as folder:
        text, stream, back = Path(folder) / "text", Path(folder) / "stream", Path(folder) / "back"
        for name, make in KINDS.items():
            text.write_bytes(make(size))
            compress = peak_rise("compress", text, stream)
            decompress = peak_rise("decompress", stream, back)
            if back.read_bytes() != text.read_bytes():
                sys.exit(f"{name}: the text did not come back")
            length = text.stat().st_size
            print(f"{name:<28} {length:>12,} {8 * stream.stat().st_size / length:>9.3f} "
                  f"{compress / length:>19.1f} {decompress / length:>21.1f}", flush=True)


if __name__ == "__main__":
    main()
