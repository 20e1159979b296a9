"""The goals the project set itself, judged on the figures of one run.

Speed goals are ratios against a peer, or against another way of calling tavrin, measured
in the same run (the ways taking turns), so that they hold on any machine; memory goals are
absolute. A goal whose figure this run did not measure (a smoke run, a skipped part) is
"not measured", never met.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any


def _row(rows: list[dict], **match: Any) -> dict | None:
    return next((r for r in rows if all(r.get(k) == v for k, v in match.items())), None)


def _ratio(a: dict | None, b: dict | None, key: str) -> float | None:
    return a[key] / b[key] if a and b else None


def goal_rows(results: dict, default_block_size: int) -> list[dict]:
    """One row per goal: issue, figure, measured value (None if not measured), goal, verdict."""
    rows: list[dict] = []

    def add(issue: int, figure: str, value: float | None, at_most: bool, limit: float, unit: str) -> None:
        fmt: Callable[[float], str] = (lambda v: f"{v:.2f}{unit}") if unit != " MiB" else (lambda v: f"{v:,.0f}{unit}")
        if value is None:
            verdict, measured = "not measured", "–"
        else:
            verdict = "met" if (value <= limit if at_most else value >= limit) else "missed"
            measured = fmt(value)
            if measured == fmt(limit) and value != limit:
                # Rounded, a value just either side of the goal reads as the goal
                # itself: it shows the digits that decide the verdict.
                measured = f"{value:.4f}{unit}"
        rows.append(
            {
                "issue": issue,
                "figure": figure,
                "value": value,
                "measured": measured,
                "goal": f"{'≤' if at_most else '≥'} {fmt(limit)}",
                "verdict": verdict,
            }
        )

    msgs = results["messages"]["overall"]
    tavrin_msgs, zlib_msgs = _row(msgs, peer="tavrin"), _row(msgs, peer="zlib 6")
    for call, limit in (("compress", 0.8), ("decompress", 1.0)):
        for stat in ("mean", "p50"):
            add(11, f"messages, {call} time per call ({stat}, `str` in and out, one call per message "
                    "in a stream of different messages), tavrin / zlib 6",
                _ratio(tavrin_msgs, zlib_msgs, f"{call}_us_{stat}"), True, limit, "x")

    docs = results["documents"]["summary"]
    tavrin_docs, bz2_docs = _row(docs, peer="tavrin"), _row(docs, peer="bz2 9")
    n_files = tavrin_docs["files"] if tavrin_docs else 0
    docs_label = "the Canterbury English files together" if n_files > 1 else "a Canterbury English file"
    for call, limit in (("compress", 2.0), ("decompress", 3.0)):
        add(11, f"{docs_label}, {call} throughput, tavrin / bz2 9",
            _ratio(tavrin_docs, bz2_docs, f"{call}_mb_s"), False, limit, "x")

    scaling = results["scaling"]
    for size, what in (
        (14, "14 MB `str` (the scaling text, its second half a repeat of the first)"),
        (7, "7 MB `str`, no repeats"),
    ):
        r = _row(scaling, peer="tavrin", size_mb=size)
        add(11, f"compress peak memory per input byte, {what}",
            r["compress_peak_per_input_byte"] if r else None, True, 10.0, " B")
        add(11, f"decompress peak memory per output byte, {what}",
            r["decompress_peak_per_output_byte"] if r else None, True, 4.0, " B")

    batch = results.get("batch")
    for call in ("compress", "decompress"):
        ratios = batch["ratios"][call] if batch else {}
        add(13, f"messages, {call}_many threads=1 / Python loop over {call}, throughput",
            ratios.get("threads1_vs_loop"), False, 1.3, "x")
        add(13, f"messages, {call}_many threads=2 / threads=1, throughput",
            ratios.get("threads2_vs_threads1"), False, 1.8, "x")

    files = results.get("files", {})
    threads = files.get("threads")
    text = f"{threads['original_bytes'] / 1e6:.0f} MB" if threads else "100 MB"
    for call in ("compress", "decompress"):
        add(12, f"file {call} of {text} of text, threads=2 / threads=1, throughput",
            threads["ratios"][call] if threads else None, False, 1.7, "x")
    streaming = files.get("streaming")
    text = f"{streaming['original_bytes'] / 1e6:.0f} MB" if streaming else "100 MB"
    for way, how in (("file object", "`tavrin.open(path, threads=N).read()`"),
                     ("command line, to a file", "`tavrin decompress -c -TN > FILE`")):
        ratio = streaming["ratios"].get(way) if streaming else None
        add(22, f"streaming decompression of a {text} text's file, {how}, threads=2 / threads=1, throughput",
            ratio, False, 1.7, "x")
    cli = files.get("command_line")
    text = f"{cli['original_bytes'] / 1e6:,.0f} MB" if cli else "1,000 MB"
    add(12, f"`tavrin compress` of a {text} text file, peak resident memory of the process",
        cli["compress_peak_bytes"] / 2**20 if cli else None, True, 512.0, " MiB")
    blocks = files.get("blocks")
    default = _row(blocks["rows"], block_size=default_block_size) if blocks else None
    add(12, "ratio cost of the default blocks against one stream, Canterbury + Brown joined (%)",
        default["cost"] * 100 if default else None, True, 1.0, " %")

    domains = results.get("domains") or {"corpora": [], "training_goal": None}
    for domain in domains["corpora"]:
        name = domain["corpus"]
        add(24, f"{name}: held-out messages with tavrin's dictionary, smaller than with zstd 19 and a "
                "dictionary of the same size (%)", domain["gain_vs_zstd19"] * 100, False, 15.0, " %")
        for call in ("compress", "decompress"):
            add(24, f"{name}: {call} time per message, with the dictionary / without",
                domain["timing"][call]["ratio"], True, 1.3, "x")
        add(24, f"{name}: Dictionary(data), later loads (ms)", domain["loading"]["ms"], True, 50.0, " ms")
        add(24, f"{name}: Dictionary(data), memory of one load",
            domain["loading"]["peak_bytes"] / 2**20, True, 64.0, " MiB")
    goal = domains["training_goal"]
    size = f"{goal['sample_bytes'] / 1e6:.0f} MB" if goal else "10 MB"
    add(24, f"train_dictionary on {size} of samples, one core (s)", goal["seconds"] if goal else None, True,
        60.0, " s")
    add(24, f"train_dictionary on {size} of samples, peak memory", goal["peak_bytes"] / 2**20 if goal else None,
        True, 2048.0, " MiB")
    return rows
