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
    ("compress p50", "r", lambda r: fmt_us(r["compress_us_p50"])),
    ("compress p95", "r", lambda r: fmt_us(r["compress_us_p95"])),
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

    if plots:
        lines += ["## Plots", ""] + [f"![{p}]({p})" for p in plots] + [""]
    lines += ["## Notes", ""] + [f"- {note}" for note in results["notes"]] + [""]
    path.write_text("\n".join(lines), encoding="utf-8")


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
        "Every other peer is given the UTF-8 `bytes` and returns `bytes`.",
        "APIs: the one-shot functions `zlib.compress(data, level)`, `bz2.compress(data, 9)`, `lzma.compress(data, preset=…)` "
        "(.xz container with its CRC64 check), `brotli.compress(data, quality=11)`, and their `decompress`; for zstd one "
        "`ZstdCompressor(level=…)` / `ZstdDecompressor()` made once and reused (defaults: frame with content size and "
        "dictionary id, no checksum). Every round trip is checked in the run; a mismatch stops it with an error.",
        "Documents: time of one whole-file call, best of "
        + ("1 call (smoke)" if smoke else "at least 3 calls and at least 1 s of calls (at most 20)")
        + "; the all-files row sums the files' bytes and best times.",
        "Messages: latency is measured per message, then the median (p50) and 95th percentile (nearest rank) are taken "
        "over messages. For each message a batch of calls is timed with `time.perf_counter_ns` around the loop and divided "
        "by the batch size (1 to 16 calls, chosen per peer so that a batch takes about 10 µs or more); the best of "
        + ("1 pass (smoke)" if smoke else "3 passes over all messages")
        + " is kept. The garbage collector is off while timing. Batches repeat the same message, so caches are warm: "
        "these are steady-state figures, not cold-start ones.",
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
        "decompression. tracemalloc is not used: it cannot see tavrin's C++ allocations.",
    ]
