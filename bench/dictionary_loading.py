"""Time and memory of tavrin.Dictionary(data) for a dictionary laid out as training lays one out.

The dictionary is made here from the even lines of the package changelog
corpus: a vocabulary head of the 4,000 commonest lower-cased word runs and
other-byte runs that the embedded vocabulary lacks and the 1,000 commonest
that it holds, then the rest of the embedded vocabulary; the embedded router
table's absence (all ones); a primer of the first 190 KB of lines. A fresh
interpreter then loads it: the first load in a process (which builds the
embedded assets that the differences refer to) and the median of 20 later
ones, with the rise of the resident set for each.

Needs the test-only binding _tavrin_internals (tools/test.sh installs it),
whose writer training will call.

    python bench/dictionary_loading.py [CORPUS.jsonl]
"""

import collections
import json
import re
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

import _tavrin_internals as internals

CORPUS = Path(__file__).resolve().parent.parent.parent / "shared" / "corpora" / "messages" / "debian_changelogs.jsonl"
PRIMER_BYTES = 190_000

CHILD = textwrap.dedent("""
    import statistics, sys, time
    def rss():
        for line in open("/proc/self/status"):
            if line.startswith("VmRSS"):
                return int(line.split()[1]) / 1024
    import tavrin
    data = open(sys.argv[1], "rb").read()
    before = rss()
    start = time.perf_counter()
    kept = [tavrin.Dictionary(data)]
    first = time.perf_counter() - start
    after_first = rss()
    times = []
    for _ in range(20):
        start = time.perf_counter()
        kept.append(tavrin.Dictionary(data))
        times.append(time.perf_counter() - start)
    each = (rss() - after_first) / 20
    print(f"first load {first * 1e3:.1f} ms, +{after_first - before:.1f} MB; "
          f"later loads {statistics.median(times) * 1e3:.1f} ms (median of 20), +{each:.1f} MB each")
""")


def embedded_entries() -> list[bytes]:
    entries = internals.build_vocabulary(internals.embedded_vocabulary()).id_to_token
    while entries[-1] == b"padding%d" % (len(entries) - 1):
        entries.pop()
    return entries


def main() -> None:
    corpus = Path(sys.argv[1]) if len(sys.argv) > 1 else CORPUS
    lines = [json.loads(line)["text"].encode() for line in corpus.open(encoding="utf-8") if line.strip()][0::2]
    counts = collections.Counter(token.lower() for line in lines
                                 for token in re.findall(rb"[A-Za-z0-9_]+|[^A-Za-z0-9_\s]+", line))
    ranked = sorted(counts, key=lambda token: (-counts[token], token))
    embedded = embedded_entries()
    known = set(embedded)
    built_in = set(embedded[:97])
    head = [token for token in ranked if token not in known][:4000]
    head += [token for token in ranked if token in known and token not in built_in][:1000]
    chosen = set(head)
    entries = embedded[:97] + head + [entry for entry in embedded[97:] if entry not in chosen]
    primer = b""
    for line in lines:
        if len(primer) >= PRIMER_BYTES:
            break
        primer += line + b"\n"
    data = internals.write_dictionary(entries, None, primer)
    print(f"{corpus.name}: {len(entries)} entries ({len(head)} in the head), primer {len(primer)} bytes, "
          f"dictionary {len(data)} bytes")
    with tempfile.NamedTemporaryFile(suffix=".tvd") as file:
        file.write(data)
        file.flush()
        print(subprocess.run([sys.executable, "-c", CHILD, file.name], capture_output=True, text=True,
                             check=True).stdout, end="")


if __name__ == "__main__":
    main()
