#!/usr/bin/env python3
"""Measures tavrin against its peers on real English text, all in one run.

    python bench/run.py              # everything, about 5 minutes on an idle 2-core machine
    python bench/run.py --no-big     # everything but the 1 GB command line case
    python bench/run.py --smoke      # small sizes, every part touched: CI, under 2 minutes

with tavrin and the bench extra installed (bash tools/bench.sh [ARGS] does both in .venv;
with the dask extra too, the Dask example is measured).

The parts, each on the shared corpora (``--corpora``, default ``../shared/corpora``
from the repository root):

- documents: the four Canterbury English files, each compressed whole;
- messages: every text of ``messages/fortunes.jsonl`` compressed on its own;
- batch: the messages through a Python loop against compress_many / decompress_many with
  one and two threads, and through the Dask example with one and two worker processes;
- scaling: 1, 7, 14 and 50 MB of English text, with time and peak memory measured in
  a child process per measurement (tavrin allocates in C++, where tracemalloc is blind);
- tavrin files: compression of 100 MB on one and two threads, streaming decompression
  of that file through the file object and the command line on one and two threads, the file records'
  overhead on the messages, the ratio cost of blocks, and the command line on a 1 GB file
  (its peak memory and time);
- domains: each corpus of ``messages/`` cut in two, a dictionary trained on one half and the
  other half's messages measured against zstd with a dictionary of the same size, and
  training on 10 MB of samples.

Writes ``results.md`` (a headline table, the goals, tables and notes), ``results.json``
(every figure) and PNG plots to ``--out`` (default ``bench/results``; ``build/bench-smoke``
with ``--smoke``, so that a smoke run never overwrites the committed results).

Every round trip is checked: a wrong decompression raises RoundTripError and the run
exits non-zero. There are no timing assertions: numbers are reported and judged against
the goals in the report, never asserted. Ways that are compared with each other take turns
(round-robin repetitions, the best kept), so that a burst of load from elsewhere hits them
alike. The parts live in bench/tavrin_bench/, one concern per module; this script runs them.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
from pathlib import Path

from tavrin_bench import MB, REPO_ROOT
from tavrin_bench import files
from tavrin_bench.batch import run_batch, run_dask
from tavrin_bench.corpora import load_corpora
from tavrin_bench.documents import run_documents, summarise_documents
from tavrin_bench.domains import run_domains
from tavrin_bench.goals import goal_rows
from tavrin_bench.memory import tavrin_assets_rss
from tavrin_bench.messages import check_lzma_message_sizes, run_messages
from tavrin_bench.peers import build_peers
from tavrin_bench.report import environment, method_notes, write_markdown, write_plots
from tavrin_bench.scaling import (
    SCALING_PEERS,
    SCALING_SIZES_MB,
    repeat_notes,
    run_scaling,
    scaling_round,
    scaling_text,
)


def run_files(one_round: bytes, messages: list[str], args: argparse.Namespace, notes: list[str]) -> dict:
    """The tavrin files part, at full or smoke sizes."""
    import tavrin

    smoke = args.smoke
    block_size = files.SMOKE_BLOCK_SIZE if smoke else tavrin.DEFAULT_BLOCK_SIZE
    text = scaling_text(one_round, (files.SMOKE_THREADS_MB if smoke else files.THREADS_MB) * MB)
    packed = tavrin.compress_file_data(text, block_size, threads=2)
    threads = files.run_threads(text, packed, block_size, smoke)
    streaming = files.run_streaming(text, packed, smoke, notes)
    del text, packed
    overhead = files.file_overhead(messages)
    blocks = (
        files.block_cost(scaling_text(one_round, files.SMOKE_BLOCK_COST_MB * MB), [files.SMOKE_BLOCK_SIZE])
        if smoke
        else files.block_cost(one_round, [2**20, tavrin.DEFAULT_BLOCK_SIZE])
    )
    command_line = None
    if smoke:
        command_line = files.run_command_line(one_round, files.SMOKE_COMMAND_LINE_MB, block_size, notes)
    elif args.no_big:
        notes.append(f"Command line on a {files.COMMAND_LINE_MB / 1000:g} GB file: skipped (--no-big).")
    else:
        command_line = files.run_command_line(one_round, files.COMMAND_LINE_MB, None, notes)
    return {"threads": threads, "streaming": streaming, "overhead": overhead, "blocks": blocks, "command_line": command_line}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--smoke",
        action="store_true",
        help="one small file, ~300 messages, small sizes, no Dask: a quick check that every part runs and round-trips",
    )
    parser.add_argument(
        "--no-big",
        action="store_true",
        help=f"skip the command line on a {files.COMMAND_LINE_MB / 1000:g} GB file (a minute or two)",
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
    import tavrin
    sizes_mb = [1] if args.smoke else SCALING_SIZES_MB

    print(f"documents ({len(data['documents'])} files)", file=sys.stderr)
    doc_rows = run_documents(doc_peers, data["documents"], args.smoke)
    print(f"messages ({len(data['messages'])} texts)", file=sys.stderr)
    check_lzma_message_sizes(data["messages"], notes)
    msg_overall, msg_buckets = run_messages(msg_peers, data["messages"], args.smoke)
    print(f"batch calls ({len(data['messages'])} texts)", file=sys.stderr)
    batch = run_batch(data["messages"], args.smoke)
    dask_rows = run_dask(data["messages_path"], args.smoke, notes)
    print(f"scaling ({', '.join(f'{s} MB' for s in sizes_mb)})", file=sys.stderr)
    scaling_rows = run_scaling(args.corpora, sizes_mb, scaling_peers, args.smoke)
    one_round = scaling_round(args.corpora)
    notes += repeat_notes(scaling_rows, len(one_round))
    print("tavrin files", file=sys.stderr)
    files_results = run_files(one_round, data["messages"], args, notes)
    print("domains (dictionaries)", file=sys.stderr)
    domains = run_domains(args.corpora, args.smoke, notes)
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
        "batch": batch,
        "dask": dask_rows,
        "scaling": scaling_rows,
        "files": files_results,
        "domains": domains,
    }
    results["goals"] = goal_rows(results, tavrin.DEFAULT_BLOCK_SIZE)
    notes = method_notes(args.smoke, sizes_mb, len(one_round) / MB) + notes
    plots = write_plots(out, results, notes)
    results["notes"] = notes
    (out / "results.json").write_text(json.dumps(results, indent=1) + "\n", encoding="utf-8")
    write_markdown(out / "results.md", results, plots)
    print(f"wrote {out / 'results.md'} in {env['seconds']} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
