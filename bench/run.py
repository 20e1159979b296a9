#!/usr/bin/env python3
"""Measures tavrin against its peers on real English text, all in one run.

    python bench/run.py            # everything, a few minutes
    python bench/run.py --smoke    # one small file, ~300 messages: CI

with tavrin and the bench extra installed (bash tools/bench.sh [--smoke] does both in .venv).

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
The parts live in bench/tavrin_bench/, one concern per module; this script runs them.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
from pathlib import Path

from tavrin_bench import MB, REPO_ROOT
from tavrin_bench.corpora import load_corpora
from tavrin_bench.documents import run_documents, summarise_documents
from tavrin_bench.memory import tavrin_assets_rss
from tavrin_bench.messages import check_lzma_message_sizes, run_messages
from tavrin_bench.peers import build_peers
from tavrin_bench.report import environment, method_notes, write_markdown, write_plots
from tavrin_bench.scaling import SCALING_PEERS, SCALING_SIZES_MB, repeat_notes, run_scaling, scaling_round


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
    args = parser.parse_args(argv)

    if not (args.corpora / "canterbury").is_dir():
        parser.error(f"no corpora at {args.corpora} (expected canterbury/, brown/, messages/): pass --corpora DIR")
    out = args.out or (REPO_ROOT / "build" / "bench-smoke" if args.smoke else REPO_ROOT / "bench" / "results")
    out.mkdir(parents=True, exist_ok=True)
    started = time.perf_counter()
    env = environment()
    notes: list[str] = []
    skipped: list[str] = []
    data = load_corpora(args.corpora, args.smoke)
    doc_peers, msg_peers = build_peers(data["brown"], notes, skipped)
    scaling_peers = [name for name in SCALING_PEERS if name not in skipped]
    if not any(p.name == "tavrin" for p in doc_peers):
        raise SystemExit('tavrin is not installed: python -m pip install ".[bench]"')
    sizes_mb = [1] if args.smoke else SCALING_SIZES_MB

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
