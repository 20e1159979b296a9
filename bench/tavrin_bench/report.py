"""The report of a run: the environment, results.md, the plots, and the notes on method."""

from __future__ import annotations

import datetime
import importlib.metadata
import os
import platform
import re
import subprocess
import zlib
from collections.abc import Callable
from pathlib import Path
from typing import Any

from tavrin_bench import REPO_ROOT
from tavrin_bench.messages import BUCKETS


def environment() -> dict:
    def version(dist: str) -> str | None:
        try:
            return importlib.metadata.version(dist)
        except importlib.metadata.PackageNotFoundError:
            return None

    def git(*args: str) -> str | None:
        done = subprocess.run(["git", "-C", str(REPO_ROOT), *args], capture_output=True, text=True)
        return done.stdout.strip() if done.returncode == 0 else None

    cpu = None
    try:
        cpu = re.search(r"^model name\s*:\s*(.*)$", Path("/proc/cpuinfo").read_text(), re.M).group(1)
    except (OSError, AttributeError):
        pass
    status = git("status", "--porcelain", "--untracked-files=no")
    versions = {dist: version(dist) for dist in ("tavrin", "zstandard", "brotli", "smaz-py3", "matplotlib")}
    versions["zlib"] = zlib.ZLIB_RUNTIME_VERSION
    try:
        import zstandard

        versions["libzstd"] = zstandard.ZSTD_VERSION and ".".join(map(str, zstandard.ZSTD_VERSION))
    except ImportError:
        pass
    return {
        "date": datetime.datetime.now(datetime.UTC).strftime("%Y-%m-%d %H:%M UTC"),
        "commit": git("rev-parse", "--short", "HEAD"),
        "dirty": bool(status) if status is not None else None,
        "python": platform.python_version(),
        "platform": platform.platform(),
        "cpu": cpu,
        "cores": os.cpu_count(),
        "load_average_start": os.getloadavg()[0],
        "versions": versions,
    }


def fmt_us(x: float) -> str:
    return f"{x:.2f}" if x < 10 else f"{x:.1f}" if x < 1000 else f"{x:,.0f}"


def fmt_speed(x: float) -> str:
    return f"{x:.2f}" if x < 10 else f"{x:.1f}" if x < 100 else f"{x:,.0f}"


Column = tuple[str, str, Callable[[dict], str]]  # header, alignment (l or r), cell


def table(columns: list[Column], rows: list[dict], group: str | None = None) -> list[str]:
    """A Markdown table; with `group`, the first column is named once per run of equal row[group]."""
    lines = [
        "| " + " | ".join(header for header, _, _ in columns) + " |",
        "|" + "|".join("---:" if align == "r" else "---" for _, align, _ in columns) + "|",
    ]
    for i, row in enumerate(rows):
        cells = [cell(row) for _, _, cell in columns]
        if group and i > 0 and rows[i - 1][group] == row[group]:
            cells[0] = ""
        lines.append("| " + " | ".join(cells) + " |")
    return lines + [""]


PEER: Column = ("peer", "l", lambda r: f"**{r['peer']}**" if r["peer"] == "tavrin" else r["peer"])
DOCUMENT_COLUMNS: list[Column] = [
    PEER,
    ("compressed bytes", "r", lambda r: f"{r['compressed_bytes']:,}"),
    ("bits per char", "r", lambda r: f"{r['bits_per_char']:.3f}"),
    ("compress MB/s", "r", lambda r: fmt_speed(r["compress_mb_s"])),
    ("decompress MB/s", "r", lambda r: fmt_speed(r["decompress_mb_s"])),
]
MESSAGE_COLUMNS: list[Column] = [
    PEER,
    ("compressed bytes", "r", lambda r: f"{r['compressed_bytes']:,} of {r['original_bytes']:,}"),
    ("ratio", "r", lambda r: f"{r['ratio']:.3f}"),
    ("compress mean", "r", lambda r: fmt_us(r["compress_us_mean"])),
    ("compress p50", "r", lambda r: fmt_us(r["compress_us_p50"])),
    ("compress p95", "r", lambda r: fmt_us(r["compress_us_p95"])),
    ("decompress mean", "r", lambda r: fmt_us(r["decompress_us_mean"])),
    ("decompress p50", "r", lambda r: fmt_us(r["decompress_us_p50"])),
    ("decompress p95", "r", lambda r: fmt_us(r["decompress_us_p95"])),
]
SCALING_COLUMNS: list[Column] = [
    ("input", "l", lambda r: f"{r['size_mb']} MB"),
    PEER,
    ("compressed bytes", "r", lambda r: f"{r['compressed_bytes']:,}"),
    ("compress s", "r", lambda r: f"{r['compress_s']:.2f}"),
    ("decompress s", "r", lambda r: f"{r['decompress_s']:.2f}"),
    ("compress MB/s", "r", lambda r: fmt_speed(r["compress_mb_s"])),
    ("decompress MB/s", "r", lambda r: fmt_speed(r["decompress_mb_s"])),
    ("peak memory, compress (B per input B)", "r", lambda r: f"{r['compress_peak_per_input_byte']:.2f}"),
    (
        "peak memory, decompress (B per output B)",
        "r",
        lambda r: f"{r['decompress_peak_per_output_byte']:.2f}",
    ),
]


GOAL_COLUMNS: list[Column] = [
    ("issue", "r", lambda r: f"#{r['issue']}"),
    ("figure", "l", lambda r: r["figure"]),
    ("measured", "r", lambda r: r["measured"]),
    ("goal", "r", lambda r: r["goal"]),
    ("", "l", lambda r: {"met": "met", "missed": "**missed**"}.get(r["verdict"], r["verdict"])),
]
BATCH_COLUMNS: list[Column] = [
    ("call", "l", lambda r: r["call"]),
    ("way", "l", lambda r: r["way"]),
    ("best time, s", "r", lambda r: f"{r['seconds']:.3f}"),
    ("MB/s of text", "r", lambda r: fmt_speed(r["mb_s"])),
]
DASK_COLUMNS: list[Column] = [
    ("worker processes", "r", lambda r: str(r["workers"])),
    ("compress, s", "r", lambda r: f"{r['compress_s']:.2f}"),
    ("compress MB/s", "r", lambda r: fmt_speed(r["compress_mb_s"])),
    ("decompress and compare, s", "r", lambda r: f"{r['decompress_s']:.2f}"),
    ("decompress and compare MB/s", "r", lambda r: fmt_speed(r["decompress_mb_s"])),
]
THREADS_COLUMNS: list[Column] = [
    ("call", "l", lambda r: r["call"]),
    ("threads", "r", lambda r: str(r["threads"])),
    ("best time, s", "r", lambda r: f"{r['seconds']:.2f}"),
    ("MB/s", "r", lambda r: fmt_speed(r["mb_s"])),
]
STREAMING_COLUMNS: list[Column] = [
    ("way", "l", lambda r: r["way"]),
    ("threads", "r", lambda r: str(r["threads"])),
    ("best time, s", "r", lambda r: f"{r['seconds']:.2f}"),
    ("MB/s of text", "r", lambda r: fmt_speed(r["mb_s"])),
]
# The headline table of the README: tavrin and five peers; the messages use lzma's stand-in.
HEADLINE_PEERS = [("tavrin", "tavrin"), ("zlib 6", "zlib 6"), ("bz2 9", "bz2 9"), ("lzma 9e", "lzma 9e"),
                  ("zstd 19 + dict", "zstd 19 dict"), ("brotli 11", "brotli 11")]


def headline(results: dict) -> list[str]:
    """The README's headline table: Canterbury and messages figures of tavrin and five peers."""
    docs = {r["peer"]: r for r in results["documents"]["summary"]}
    msgs = {r["peer"].split(" (")[0]: r for r in results["messages"]["overall"]}
    n_files = next(iter(docs.values()))["files"]
    n_msgs = next(iter(msgs.values()))["messages"]
    label = "Canterbury English" if n_files == 4 else f"Canterbury English ({n_files} file{'s' * (n_files > 1)})"
    lines_spec = [
        (f"{label}, bits per char", docs, "bits_per_char", lambda v: f"{v:.3f}", min),
        ("Canterbury, compress MB/s", docs, "compress_mb_s", fmt_speed, None),
        ("Canterbury, decompress MB/s", docs, "decompress_mb_s", fmt_speed, None),
        (f"{n_msgs:,} messages one by one, ratio", msgs, "ratio", lambda v: f"{v:.3f}", max),
        ("messages, compress p50 µs", msgs, "compress_us_p50", lambda v: f"{v:.1f}", None),
        ("messages, decompress p50 µs", msgs, "decompress_us_p50", lambda v: f"{v:.1f}", None),
    ]
    lines = [
        "| | " + " | ".join(label for label, _ in HEADLINE_PEERS) + " |",
        "|---|" + "---:|" * len(HEADLINE_PEERS),
    ]
    for title, rows, key, fmt, best_of in lines_spec:
        values = {name: rows[name][key] for _, name in HEADLINE_PEERS if name in rows}
        best = best_of(values.values()) if best_of and values else None
        cells = [
            "–" if name not in values else f"**{fmt(values[name])}**" if values[name] == best else fmt(values[name])
            for _, name in HEADLINE_PEERS
        ]
        lines.append(f"| {title} | " + " | ".join(cells) + " |")
    return lines + [""]


def write_markdown(path: Path, results: dict, plots: list[str]) -> None:
    env, smoke = results["environment"], results["smoke"]
    lines = [
        "# tavrin benchmark",
        "",
        ("Smoke run (one file, a sample of messages): not for comparison. " if smoke else "")
        + f"Run {env['date']} on commit {env['commit']}{' (with uncommitted changes)' if env['dirty'] else ''}; "
        f"Python {env['python']}, {env['cpu']}, {env['cores']} cores; load average "
        f"{env['load_average_start']:.2f} at the start, {env['load_average_end']:.2f} at the end. "
        f"Produced by `python bench/run.py{' --smoke' if smoke else ''}`; every figure is in `results.json`.",
        "",
    ]
    if env["load_average_start"] > 0.5:
        lines += ["**The machine was busy when this run started: treat the speeds as provisional.**", ""]
    lines += ["## Headline", "", "As in the README (the sections below have every figure):", ""]
    lines += headline(results)
    lines += [
        "## Goals",
        "",
        "Speed goals are ratios to a peer or to another way of calling tavrin measured in this run, the ways "
        "taking turns; memory goals are absolute (MiB is 2^20 bytes)"
        + (". **A smoke run measures small sizes: these verdicts say nothing.**" if smoke else ".")
        + f" {sum(r['verdict'] == 'met' for r in results['goals'])} met, "
        f"{sum(r['verdict'] == 'missed' for r in results['goals'])} missed, "
        f"{sum(r['verdict'] == 'not measured' for r in results['goals'])} not measured.",
        "",
    ]
    lines += table(GOAL_COLUMNS, results["goals"])

    docs = results["documents"]
    n_files = len({r["file"] for r in docs["per_file"]})
    together = "the one file of this run" if n_files == 1 else f"all {n_files} files together"
    lines += [
        "## Whole documents",
        "",
        f"The Canterbury English files, each compressed whole; {together}:",
        "",
    ]
    lines += table(DOCUMENT_COLUMNS, docs["summary"])
    lines += ["Per file:", ""]
    file_column: Column = ("file", "l", lambda r: f"{r['file']} ({r['original_bytes']:,} B)")
    lines += table([file_column] + DOCUMENT_COLUMNS, docs["per_file"], group="file")

    msgs = results["messages"]
    n = msgs["overall"][0]["messages"] if msgs["overall"] else 0
    lines += [
        "## Short messages",
        "",
        f"{n:,} texts of `fortunes.jsonl`, each compressed on its own; latency per call in µs:",
        "",
    ]
    lines += table(MESSAGE_COLUMNS, msgs["overall"])
    lines += ["By length (UTF-8 bytes):", ""]
    by_length: list[Column] = [
        ("length", "l", lambda r: r["bucket"]),
        PEER,
        ("messages", "r", lambda r: f"{r['messages']:,}"),
    ]
    lines += table(by_length + MESSAGE_COLUMNS[1:], msgs["by_bucket"], group="bucket")

    lines += [
        "## Scaling",
        "",
        "Time (best of the repeats) and peak memory, each measured in a fresh child process:",
        "",
    ]
    lines += table(SCALING_COLUMNS, results["scaling"], group="size_mb")

    lines += batch_section(results)
    lines += files_section(results)
    lines += domains_section(results)
    if plots:
        lines += ["## Plots", ""] + [f"![{p}]({p})" for p in plots] + [""]
    lines += ["## Notes", ""] + [f"- {note}" for note in results["notes"]] + [""]
    path.write_text("\n".join(lines), encoding="utf-8")


DOMAIN_COLUMNS: list[Column] = [
    ("way", "l", lambda r: f"**{r['way']}**" if r["way"] == "tavrin + dictionary" else r["way"]),
    ("compressed bytes", "r", lambda r: f"{r['bytes']:,}"),
    ("of the original", "r", lambda r: f"{r['ratio']:.3f}"),
]


def domains_section(results: dict) -> list[str]:
    domains = results.get("domains") or {"corpora": [], "training_goal": None}
    if not domains["corpora"]:
        return []
    lines = [
        "## Domains: dictionaries",
        "",
        "Each corpus of messages cut in two: `tavrin.train_dictionary` (default size) on the even lines, "
        "the first odd lines measured, each message compressed on its own; zstd's dictionaries are trained by "
        "`zstandard.train_dictionary` on the same half, at the size in bytes of tavrin's. No figure is on a text "
        "that training saw.",
        "",
    ]
    for d in domains["corpora"]:
        t, training, loading = d["timing"], d["training"], d["loading"]
        lines += [f"**{d['corpus']}**: {d['messages']:,} messages ({d['original_bytes']:,} bytes); a dictionary of "
                  f"{d['dictionary_bytes']:,} bytes trained on {d['training_texts']:,} texts (zstd's: "
                  f"{d['zstd_dictionary_bytes']:,} bytes):", ""]
        lines += table(DOMAIN_COLUMNS, d["rows"])
        gain = d["training_gain"]
        lines += [
            f"- With the dictionary: {d['gain_vs_zstd19']:.1%} smaller than zstd 19 with its dictionary"
            + ("" if gain is None else f"; training reported {gain:.1%} on the samples it held back") + ".",
            f"- Per message: compress {t['compress']['plain_us']:.1f} µs without, {t['compress']['dictionary_us']:.1f}"
            f" µs with ({t['compress']['ratio']:.2f}x); decompress {t['decompress']['plain_us']:.1f} µs without, "
            f"{t['decompress']['dictionary_us']:.1f} µs with ({t['decompress']['ratio']:.2f}x).",
            f"- Training: {training['seconds']:.1f} s on one core, peak {training['peak_bytes'] / 2**20:,.0f} MiB. "
            f"Loading: {loading['ms']:.1f} ms ({loading['first_ms']:.1f} ms the first in a process), "
            f"{loading['peak_bytes'] / 2**20:.1f} MiB.",
            "",
        ]
    goal = domains["training_goal"]
    if goal:
        lines += [f"Training on {goal['sample_bytes'] / 1e6:.1f} MB of samples ({goal['samples']:,} texts: every "
                  f"message, then Brown paragraphs) took {goal['seconds']:.1f} s on one core, peak "
                  f"{goal['peak_bytes'] / 2**20:,.0f} MiB.", ""]
    return lines


def batch_section(results: dict) -> list[str]:
    batch = results["batch"]
    lines = [
        "## Batch calls",
        "",
        f"The {batch['messages']:,} messages ({batch['text_bytes'] / 1e6:.2f} MB of text) in one call of "
        "`compress_many` / `decompress_many`, against a Python loop over `compress` / `decompress`; the six "
        "ways take turns, best time of each:",
        "",
    ]
    lines += table(BATCH_COLUMNS, batch["rows"], group="call")
    for call, r in batch["ratios"].items():
        lines.append(
            f"- {call}: threads=1 is {r['threads1_vs_loop']:.2f}x the loop (goal ≥ 1.3x), threads=2 is "
            f"{r['threads2_vs_threads1']:.2f}x threads=1 (goal ≥ 1.8x)."
        )
    lines.append("")
    if results["dask"]:
        first = results["dask"][0]
        lines += [
            f"`examples/dask_messages.py` on a `distributed.LocalCluster` (one thread per worker process), the "
            f"messages as a Parquet dataset of {first['partitions']} partitions: compress is read, compress and "
            "write Parquet; decompress is read, decompress and compare with the original on the workers. One run "
            "each; cluster start and router training are outside the times:",
            "",
        ]
        lines += table(DASK_COLUMNS, results["dask"])
    return lines


def files_section(results: dict) -> list[str]:
    files = results["files"]
    threads, overhead, blocks, cli = files["threads"], files["overhead"], files["blocks"], files["command_line"]
    lines = [
        "## tavrin files",
        "",
        f"`compress_file_data` and `decompress_file_data` on {threads['original_bytes'] / 1e6:.0f} MB of the scaling "
        f"text (bytes in and out), blocks of {threads['block_size']:,} bytes, "
        f"{threads['compressed_bytes']:,} bytes as a tavrin file; the four calls take turns, best of {threads['repeats']}:",
        "",
    ]
    lines += table(THREADS_COLUMNS, threads["rows"], group="call")
    lines += [
        "Two threads against one: "
        + ", ".join(f"{call} {ratio:.2f}x" for call, ratio in threads["ratios"].items())
        + " (goal ≥ 1.7x).",
        "",
    ]
    streaming = files.get("streaming")
    if streaming:
        lines += [
            f"Streaming decompression of that file ({streaming['compressed_bytes']:,} bytes) from disk: the file "
            "object reads it whole (`tavrin.open(path, threads=N).read()`); the command line "
            "(`tavrin decompress -c -TN FILE`) is timed as a whole process, interpreter start and assets included, "
            "writing to /dev/null (the command alone) and to a file (adding the kernel's work on the written pages, "
            "which on two threads takes time from a decoder's core). The six ways take turns (with the command on "
            f"an empty file), best of "
            f"{streaming['repeats']}:",
            "",
        ]
        lines += table(STREAMING_COLUMNS, streaming["rows"], group="way")
        start = streaming.get("command_start_seconds")
        lines += [
            "Two threads against one: "
            + ", ".join(f"{way} {ratio:.2f}x" for way, ratio in streaming["ratios"].items())
            + " (goal ≥ 1.7x)"
            + ("." if start is None else f"; the command line's times include {start:.2f} s that it takes on an "
               "empty file (the interpreter's start and the assets' loading)."),
            "",
        ]
    lines += [
        f"Framing overhead on the {overhead['messages']:,} messages, each its own tavrin file: "
        f"{overhead['file_bytes']:,} bytes against {overhead['bare_bytes']:,} as bare streams, "
        f"{overhead['overhead_mean']:.1f} bytes more per message on average (at most {overhead['overhead_max']}); "
        f"ratio {overhead['file_ratio']:.3f} as files against {overhead['bare_ratio']:.3f} bare. Bare streams are "
        "the form for short texts kept in a database; files are for documents.",
        "",
        f"Ratio cost of blocks on the Canterbury and Brown files joined ({blocks['original_bytes']:,} bytes"
        + (", cut for the smoke run" if results["smoke"] else "")
        + f"), against one bare stream of {blocks['bare_bytes']:,} bytes:",
        "",
    ]
    lines += table(
        [
            ("block size", "r", lambda r: f"{r['block_size']:,}"),
            ("tavrin file, bytes", "r", lambda r: f"{r['file_bytes']:,}"),
            ("against one stream", "r", lambda r: f"{r['cost']:+.2%}"),
        ],
        blocks["rows"],
    )
    if cli:
        blocks_used = "default blocks" if cli["block_size"] is None else f"blocks of {cli['block_size']:,} bytes"
        lines += [
            f"The command line on a {cli['original_bytes'] / 1e6:,.0f} MB text file (the scaling text repeated), "
            f"default threads, {blocks_used}; "
            "peak resident size of the whole process (interpreter and assets included), from `os.wait4` in a small launcher (not forked from the benchmark's own large process):",
            "",
        ]
        lines += table(
            [
                ("command", "l", lambda r: r["command"]),
                ("time, s", "r", lambda r: f"{r['s']:.1f}"),
                ("MB/s", "r", lambda r: fmt_speed(r["mb_s"])),
                ("peak memory, MiB", "r", lambda r: f"{r['peak'] / 2**20:,.0f}"),
            ],
            [
                {"command": "`tavrin compress FILE -o FILE.tvr`", "s": cli["compress_s"],
                 "mb_s": cli["compress_mb_s"], "peak": cli["compress_peak_bytes"]},
                {"command": "`tavrin decompress FILE.tvr -c`, hashed", "s": cli["decompress_s"],
                 "mb_s": cli["decompress_mb_s"], "peak": cli["decompress_peak_bytes"]},
            ],
        )
    return lines


def write_plots(out: Path, results: dict, notes: list[str]) -> list[str]:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        notes.append('No plots: matplotlib is not installed (`pip install ".[bench]"`).')
        return []

    def colours(peers: list[str]) -> dict[str, Any]:
        cmap = plt.get_cmap("tab20")
        others = [p for p in peers if p != "tavrin"]
        c = {p: cmap(i % 20) for i, p in enumerate(others)}
        c["tavrin"] = "black"
        return c

    def grouped_bars(ax: Any, groups: list[str], peers: list[str], value: Callable[[str, str], float | None]) -> None:
        col = colours(peers)
        width = 0.8 / len(peers)
        for j, peer in enumerate(peers):
            xs, ys = [], []
            for i, g in enumerate(groups):
                v = value(g, peer)
                if v is not None:
                    xs.append(i - 0.4 + width * (j + 0.5))
                    ys.append(v)
            ax.bar(xs, ys, width, label=peer, color=col[peer], edgecolor="white", linewidth=0.3)
        ax.set_xticks(range(len(groups)), groups)
        ax.legend(fontsize=7, ncol=2)
        ax.grid(axis="y", alpha=0.3)

    written = []
    per_file = results["documents"]["per_file"]
    files = list(dict.fromkeys(r["file"] for r in per_file))
    peers = list(dict.fromkeys(r["peer"] for r in per_file))
    cell = {(r["file"], r["peer"]): r for r in per_file}

    fig, ax = plt.subplots(figsize=(10, 5))
    grouped_bars(
        ax,
        files,
        peers,
        lambda f, p: cell[f, p]["original_bytes"] / cell[f, p]["compressed_bytes"] if (f, p) in cell else None,
    )
    ax.set_ylabel("compression ratio (original / compressed, higher is better)")
    ax.set_title("Canterbury English files, each compressed whole")
    fig.tight_layout()
    fig.savefig(out / "documents_ratio.png", dpi=120)
    plt.close(fig)
    written.append("documents_ratio.png")

    fig, ax = plt.subplots(figsize=(9.5, 5.5))
    col = colours(peers)
    for r in per_file:
        ax.scatter(r["compress_mb_s"], r["bits_per_char"], color=col[r["peer"]], s=12, alpha=0.4)
    for r in results["documents"]["summary"]:
        ax.scatter(
            r["compress_mb_s"],
            r["bits_per_char"],
            color=col[r["peer"]],
            s=60,
            label=r["peer"],
            edgecolor="black",
            linewidth=0.5,
        )
    ax.legend(fontsize=8, loc="center left", bbox_to_anchor=(1.01, 0.5))
    ax.set_xscale("log")
    ax.set_xlabel("compress speed, MB/s (log scale)")
    ax.set_ylabel("bits per character (lower is better)")
    ax.set_title("Speed against size: all files (large points) and each file (small)")
    ax.grid(alpha=0.3, which="both")
    fig.tight_layout()
    fig.savefig(out / "documents_speed_vs_bpc.png", dpi=120)
    plt.close(fig)
    written.append("documents_speed_vs_bpc.png")

    by_bucket = results["messages"]["by_bucket"]
    buckets = [label for _, _, label in BUCKETS if any(r["bucket"] == label for r in by_bucket)]
    mpeers = list(dict.fromkeys(r["peer"] for r in by_bucket))
    mcell = {(r["bucket"], r["peer"]): r for r in by_bucket}
    fig, ax = plt.subplots(figsize=(10, 5))
    grouped_bars(ax, buckets, mpeers, lambda b, p: mcell[b, p]["ratio"] if (b, p) in mcell else None)
    ax.axhline(1.0, color="grey", linewidth=0.8)
    ax.set_xlabel("message length, UTF-8 bytes")
    ax.set_ylabel("compression ratio (original / compressed)")
    ax.set_title("Short messages, each compressed on its own")
    fig.tight_layout()
    fig.savefig(out / "messages_ratio_by_length.png", dpi=120)
    plt.close(fig)
    written.append("messages_ratio_by_length.png")
    return written


def method_notes(smoke: bool, sizes_mb: list[int], round_mb: float) -> list[str]:
    return [
        "Ratio is original bytes / compressed bytes (higher is better); bits per char is 8 × compressed / original bytes "
        "(the Canterbury files are ASCII, so bytes and characters agree). MB is 10^6 bytes of original text, for "
        "compression and decompression alike.",
        "Inputs: tavrin is given `str` (decoded UTF-8), as its users would pass it, and returns `str`; its times "
        "include the conversion between `str` and UTF-8 in the binding. smaz-py3 also takes and returns `str`. "
        "For documents and scaling every other peer is given the UTF-8 `bytes` and returns `bytes`; for messages "
        "every peer takes and returns `str` (below).",
        "APIs: the one-shot functions `zlib.compress(data, level)`, `bz2.compress(data, 9)`, `lzma.compress(data, preset=…)` "
        "(.xz container with its CRC64 check), `brotli.compress(data, quality=11)`, and their `decompress`; for zstd one "
        "`ZstdCompressor(level=…)` / `ZstdDecompressor()` made once and reused (defaults: frame with content size and "
        "dictionary id, no checksum). Every round trip is checked in the run; a mismatch stops it with an error.",
        "Documents: time of one whole-file call, best of "
        + ("1 call (smoke)" if smoke else "at least 3 calls and at least 1 s of calls (at most 20)")
        + "; the peers take turns on each file (every peer's call, then every peer's next call), so that a burst "
        "of load hits them alike; the all-files row sums the files' bytes and best times. Issue 11's "
        "\"770 KB novel\" goals are judged on this all-files row (the four Canterbury English files, 1.19 MB).",
        "Messages: every peer takes a `str` and returns a `str`, as tavrin does: the others' calls include "
        "`str.encode` before compressing and `bytes.decode` after decompressing, in a small Python function (whose own "
        "call adds about 0.05 µs). In each round every peer is called once on each message, in order, and each call is "
        "timed alone with `time.perf_counter_ns`, so that every timed call follows calls on other "
        "messages, as in a stream of messages: no call runs with caches and branch predictors trained on its own "
        "message by a repeat. The peers' compress and decompress take turns round by round; each message keeps "
        "its best of "
        + ("1 round (smoke)" if smoke else "7 rounds")
        + ", and the timer's own cost (the least interval between two readings, `timer_ns` in results.json) is "
        "taken off every call. The mean, the median (p50) and the 95th percentile (nearest rank) are taken over "
        "the messages' times. The garbage collector is off while timing.",
        "Scaling: the text is the four Canterbury files followed by the 15 Brown files (sorted by name), "
        f"{round_mb:.2f} MB, "
        "repeated as needed and cut at the last line end before "
        + ", ".join(f"{s} MB" for s in sizes_mb)
        + (
            ""
            if max(sizes_mb) < 10
            else f"; so the larger inputs repeat the same {round_mb:.2f} MB of text, too far apart for zlib's "
            "32 KiB window or zstd 3's to see"
        )
        + ". Time is the best of "
        + ("1 call (smoke)" if smoke else "3 calls at 1 MB, 2 at 7 and 14 MB, 1 at 50 MB")
        + ".",
        "Peak memory: each measurement runs in a fresh Python process that loads its input and the codec (tavrin's "
        "assets included, by one warm-up call) first; on Linux it then resets the kernel's peak resident size "
        "(`/proc/self/clear_refs`), runs the operation, and reports VmHWM after minus VmRSS before, so the input is "
        "excluded and the output included. Divided by the input size for compression and the output size for "
        "decompression. tracemalloc is not used: it cannot see tavrin's C++ allocations. The 7 MB text is the "
        "largest cut without repeats; at 14 MB and above the text repeats, and tavrin codes a repeat with less "
        "memory than fresh text, so the memory goals are judged at both 7 and 14 MB.",
        "Batch calls: the messages as a list of `str` (decompression: of the streams as `bytes`); "
        + ("2 turns (smoke)" if smoke else "at least 5 turns and 1 s of calls per way (at most 40)")
        + ", best time kept; throughput is the messages' UTF-8 bytes over it. The results of both batch calls "
        "are checked against the single calls'.",
        "tavrin files: `compress_file_data(bytes, block_size, threads=N)` and `decompress_file_data(data, "
        "threads=N)`; every result is checked (the files are the same on 1 and 2 threads). The command line "
        "is the installed `tavrin` script, reading and writing files in a temporary folder that is removed "
        "afterwards; its decompressed output is read from a pipe and compared by SHA-256 with the original.",
    ]
