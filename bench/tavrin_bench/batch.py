"""Batch calls on the messages: a Python loop over compress / decompress against
compress_many / decompress_many with one and two threads, and the Dask example
(examples/dask_messages.py) with one and two worker processes.

Throughput is megabytes of text (UTF-8) a second, in both directions.
"""

from __future__ import annotations

import functools
import importlib.util
import json
import subprocess
import sys
import tempfile
from collections.abc import Callable
from pathlib import Path
from typing import Any

from tavrin_bench import MB, REPO_ROOT
from tavrin_bench.peers import RoundTripError
from tavrin_bench.timing import interleaved_best_ns

DASK_EXAMPLE = REPO_ROOT / "examples" / "dask_messages.py"
DASK_MODULES = ("dask", "distributed", "pandas", "pyarrow")
WAYS = ["Python loop", "threads=1", "threads=2"]


def run_batch(messages: list[str], smoke: bool) -> dict:
    """Best times of the three ways in each direction, the six calls taking turns."""
    import tavrin

    streams = tavrin.compress_many(messages, threads=2)
    if streams != [tavrin.compress(m) for m in messages]:
        raise RoundTripError("compress_many differs from compress on the messages")
    if tavrin.decompress_many(streams, threads=2) != messages:
        raise RoundTripError("decompress_many did not give the messages back")
    calls: dict[tuple[str, str], Callable[[], object]] = {
        ("compress", "Python loop"): lambda: [tavrin.compress(m) for m in messages],
        ("compress", "threads=1"): functools.partial(tavrin.compress_many, messages, threads=1),
        ("compress", "threads=2"): functools.partial(tavrin.compress_many, messages, threads=2),
        ("decompress", "Python loop"): lambda: [tavrin.decompress(s) for s in streams],
        ("decompress", "threads=1"): functools.partial(tavrin.decompress_many, streams, threads=1),
        ("decompress", "threads=2"): functools.partial(tavrin.decompress_many, streams, threads=2),
    }
    repeats: dict[str, Any] = (
        dict(min_repeats=2, min_total_s=0.0, max_repeats=2)
        if smoke
        else dict(min_repeats=5, min_total_s=1.0, max_repeats=40)
    )
    best = interleaved_best_ns(calls, **repeats)
    text_bytes = sum(len(m.encode("utf-8")) for m in messages)
    rows: list[dict[str, Any]] = [
        {"call": call, "way": way, "seconds": best[call, way] / 1e9, "mb_s": text_bytes / best[call, way] * 1e9 / MB}
        for call in ("compress", "decompress")
        for way in WAYS
    ]
    rate: dict[tuple[str, str], float] = {(r["call"], r["way"]): r["mb_s"] for r in rows}
    ratios = {
        call: {
            "threads1_vs_loop": rate[call, "threads=1"] / rate[call, "Python loop"],
            "threads2_vs_threads1": rate[call, "threads=2"] / rate[call, "threads=1"],
        }
        for call in ("compress", "decompress")
    }
    for r in rows:
        print(f"  {r['call']:10s} {r['way']:12s} {r['mb_s']:7.2f} MB/s", file=sys.stderr)
    return {"messages": len(messages), "text_bytes": text_bytes, "rows": rows, "ratios": ratios}


def run_dask(messages_path: Path, smoke: bool, notes: list[str]) -> list[dict]:
    """examples/dask_messages.py on a LocalCluster of 1 and of 2 worker processes; [] when skipped."""
    if smoke:
        notes.append("Dask: skipped in a smoke run.")
        return []
    missing = [name for name in DASK_MODULES if importlib.util.find_spec(name) is None]
    if missing:
        notes.append(
            f"Dask: skipped, {', '.join(missing)} not installed (the dask extra: `pip install \".[bench,dask]\"`)."
        )
        return []
    rows = []
    with tempfile.TemporaryDirectory(prefix="tavrin-bench-dask-") as tmp:
        # The example trains a router table on the messages when given none: the first run
        # trains it (outside its timed steps), the second reuses it.
        router = Path(tmp) / "1" / "router.json"
        for workers in (1, 2):
            work = Path(tmp) / str(workers)
            work.mkdir()
            command = [sys.executable, str(DASK_EXAMPLE), str(messages_path), "--workers", str(workers),
                       "--work", str(work), "--json"]
            if router.exists():
                command += ["--router", str(router)]
            done = subprocess.run(command, capture_output=True, text=True)
            if done.returncode != 0:
                sys.stderr.write(done.stderr[-4000:])
                raise RuntimeError(
                    f"the Dask example failed with {workers} worker process(es) (exit {done.returncode})"
                )
            figures = json.loads(done.stdout.strip().splitlines()[-1])
            rows.append(
                {
                    "workers": workers,
                    "messages": figures["messages"],
                    "partitions": figures["partitions"],
                    "text_bytes": figures["text_bytes"],
                    "compress_s": figures["compress_seconds"],
                    "decompress_s": figures["decompress_and_compare_seconds"],
                    "compress_mb_s": figures["text_bytes"] / figures["compress_seconds"] / MB,
                    "decompress_mb_s": figures["text_bytes"] / figures["decompress_and_compare_seconds"] / MB,
                }
            )
            r = rows[-1]
            print(f"  Dask, {workers} worker process(es): compress {r['compress_mb_s']:.2f} MB/s, "
                  f"decompress and compare {r['decompress_mb_s']:.2f} MB/s", file=sys.stderr)
    return rows
