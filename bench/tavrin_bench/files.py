"""tavrin files: threads on a large text, what its records cost on short
texts and in ratio, and the command line's peak memory on a very large file.

- threads: compress_file_data / decompress_file_data on one text with threads=1 and threads=2,
  the four calls taking turns;
- streaming: the same file decompressed from disk through the file object
  (`tavrin.open(path, threads=N).read()`) and the command line (`tavrin decompress -c -TN`,
  output to a file), N = 1 and 2, the four ways taking turns;
- file overhead: per message, the bytes of compress_file_data against those of compress;
- block cost: the file size at a block size against one bare stream of the same text;
- command line: `tavrin compress FILE -o OUT` and `tavrin decompress OUT -c` on a file made
  here, each run by a small launcher that reports the command's peak resident size from
  os.wait4 (see LAUNCHER); the decompressed text is hashed on the fly and compared.
"""

from __future__ import annotations

import hashlib
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

from tavrin_bench import MB
from tavrin_bench.peers import RoundTripError
from tavrin_bench.scaling import scaling_text
from tavrin_bench.timing import interleaved_best_ns

READ_CHUNK = 1 << 20
# Sizes of a full run, then of a smoke run (small blocks there, so that threads and cuts still happen).
THREADS_MB, SMOKE_THREADS_MB = 100, 2
COMMAND_LINE_MB, SMOKE_COMMAND_LINE_MB = 1000, 4
SMOKE_BLOCK_SIZE = 256 * 1024
SMOKE_BLOCK_COST_MB = 1


def run_threads(text: bytes, packed: bytes, block_size: int, smoke: bool) -> dict:
    """Best times of file compression and decompression of text (packed: its file) on 1 and 2 threads."""
    import tavrin

    ways = {
        "compress": lambda threads: tavrin.compress_file_data(text, block_size, threads=threads),
        "decompress": lambda threads: tavrin.decompress_file_data(packed, threads=threads),
    }
    results: dict[tuple[str, int], bytes] = {}  # the last result of each call, checked after timing

    def kept(call: str, threads: int) -> Callable[[], None]:
        def run() -> None:
            results.pop((call, threads), None)  # one result of each call alive at a time
            results[call, threads] = ways[call](threads)

        return run

    calls = {(call, threads): kept(call, threads) for call in ways for threads in (1, 2)}
    repeats = 1 if smoke else 2
    best = interleaved_best_ns(calls, min_repeats=repeats, min_total_s=0.0, max_repeats=repeats)
    for threads in (1, 2):
        if results["compress", threads] != packed:
            raise RoundTripError(f"compress_file_data with threads={threads} differs from threads=2")
        if results["decompress", threads] != text:
            raise RoundTripError(f"decompress_file_data with threads={threads} did not give the text back")
    rows: list[dict[str, Any]] = [
        {"call": call, "threads": threads, "seconds": best[call, threads] / 1e9,
         "mb_s": len(text) / best[call, threads] * 1e9 / MB}
        for call in ("compress", "decompress")
        for threads in (1, 2)
    ]
    for r in rows:
        print(f"  file {r['call']:10s} threads={r['threads']}  {r['mb_s']:7.2f} MB/s", file=sys.stderr)
    rate: dict[tuple[str, int], float] = {(r["call"], r["threads"]): r["mb_s"] for r in rows}
    return {
        "original_bytes": len(text),
        "compressed_bytes": len(packed),
        "block_size": block_size,
        "repeats": repeats,
        "rows": rows,
        "ratios": {call: rate[call, 2] / rate[call, 1] for call in ("compress", "decompress")},
    }


def run_streaming(text: bytes, packed: bytes, smoke: bool, notes: list[str]) -> dict:
    """Best times of decompressing a file on disk through the file object and the command line, on 1 and 2 threads.

    The command line's time is that of the whole process (interpreter start and assets
    included), in two ways: writing to /dev/null, which times the command alone, and
    writing to a file, as `tavrin decompress -c FILE.tvr > FILE` would, which adds the
    kernel's work on 100 MB of dirty pages (on two threads it takes a decoder's core).
    The file's content is checked after each timed run, outside the time; the runs to
    /dev/null are the same command on the same input. The goal is judged on the file.
    The command's time on an empty file, its fixed cost, is measured alongside.
    """
    import tavrin

    command = tavrin_command()
    if command is None:
        notes.append("Streaming decompression by the command line: skipped, no `tavrin` command found.")
    results: dict[int, bytes] = {}
    with tempfile.TemporaryDirectory(prefix="tavrin-bench-stream-") as tmp:
        source, target = Path(tmp) / "text.tvr", Path(tmp) / "text.txt"
        source.write_bytes(packed)

        def file_object(threads: int) -> Callable[[], None]:
            def run() -> None:
                with tavrin.open(source, threads=threads) as f:
                    results[threads] = f.read()
            return run

        empty = Path(tmp) / "empty.tvr"
        empty.write_bytes(tavrin.compress_file_data(b""))

        def command_line(threads: int, path: Path = source, output: Path = target) -> Callable[[], None]:
            def run() -> None:
                assert command is not None
                with open(output, "wb") as out:
                    done = subprocess.run(command + ["decompress", "-c", f"-T{threads}", str(path)],
                                          stdout=out, stderr=subprocess.PIPE, check=False)
                if done.returncode != 0:
                    raise RuntimeError(f"tavrin decompress -T{threads} failed (exit {done.returncode}): "
                                       f"{done.stderr.decode(errors='replace')[-2000:]}")
            return run

        calls: dict[tuple[str, int], Callable[[], None]] = {}
        for threads in (1, 2):
            calls["file object", threads] = file_object(threads)
        for threads in (1, 2):
            if command is not None:
                calls["command line", threads] = command_line(threads, output=Path(os.devnull))
                calls["command line, to a file", threads] = command_line(threads)
        if command is not None:
            # What every run of the command costs before it decodes anything: the
            # interpreter's start and the assets' loading.
            calls["command line, empty file", 1] = command_line(1, empty)

        # Round-robin, best kept, as interleaved_best_ns does; the text each way gave is
        # checked right after it, outside the time, so that one text is held at a time.
        best = dict.fromkeys(calls, math.inf)
        repeats = 1 if smoke else 5  # the slowest of these runs take seconds: noise on a shared machine is large
        for _ in range(repeats):
            for (way, threads), run in calls.items():
                t0 = time.perf_counter_ns()
                run()
                best[way, threads] = min(best[way, threads], time.perf_counter_ns() - t0)
                # The kernel writes a run's 100 MB of dirty pages back to disk for seconds
                # after the run ends, on CPU the next timed run needs: it does so here,
                # untimed.
                os.sync()
                if way == "command line":
                    continue  # written to /dev/null: its twin "to a file" checks the same command
                back = results.pop(threads) if way == "file object" else target.read_bytes()
                if back != (b"" if way == "command line, empty file" else text):
                    raise RoundTripError(f"streaming decompression by the {way} on {threads} threads "
                                         "did not give the text back")
                del back
    start = best.pop(("command line, empty file", 1), None)
    rows: list[dict[str, Any]] = [
        {"way": way, "threads": threads, "seconds": best[way, threads] / 1e9,
         "mb_s": len(text) / best[way, threads] * 1e9 / MB}
        for way, threads in best
    ]
    for r in rows:
        print(f"  streaming decompress, {r['way']:12s} threads={r['threads']}  {r['mb_s']:7.2f} MB/s", file=sys.stderr)
    rate = {(r["way"], r["threads"]): r["mb_s"] for r in rows}
    return {
        "original_bytes": len(text),
        "compressed_bytes": len(packed),
        "repeats": repeats,
        "rows": rows,
        "command_start_seconds": None if start is None else start / 1e9,
        "ratios": {way: rate[way, 2] / rate[way, 1] for way in ("file object", "command line", "command line, to a file")
                   if (way, 1) in rate},
    }


def file_overhead(messages: list[str]) -> dict:
    """Bytes that a tavrin file adds around each message's bare stream."""
    import tavrin

    bare = as_files = original = 0
    largest = 0
    for i, m in enumerate(messages):
        data = m.encode("utf-8")
        one = tavrin.compress_file_data(data, threads=1)
        if tavrin.decompress_file_data(one, threads=1) != data:
            raise RoundTripError(f"decompress_file_data on message {i} did not give it back")
        stream = tavrin.compress(m)
        original += len(data)
        bare += len(stream)
        as_files += len(one)
        largest = max(largest, len(one) - len(stream))
    return {
        "messages": len(messages),
        "original_bytes": original,
        "bare_bytes": bare,
        "file_bytes": as_files,
        "bare_ratio": original / bare,
        "file_ratio": original / as_files,
        "overhead_mean": (as_files - bare) / len(messages),
        "overhead_max": largest,
    }


def block_cost(text: bytes, block_sizes: list[int]) -> dict:
    """The file size at each block size against one bare stream of the whole text."""
    import tavrin

    bare = len(tavrin.compress(text.decode("utf-8")))
    rows = []
    for block_size in block_sizes:
        packed = tavrin.compress_file_data(text, block_size)
        if tavrin.decompress_file_data(packed) != text:
            raise RoundTripError(f"decompress_file_data at block size {block_size} did not give the text back")
        rows.append({"block_size": block_size, "file_bytes": len(packed), "cost": len(packed) / bare - 1})
        print(f"  blocks of {block_size:,} B: {len(packed):,} B in a file against {bare:,} B bare "
              f"({rows[-1]['cost']:+.2%})", file=sys.stderr)
    return {"original_bytes": len(text), "bare_bytes": bare, "rows": rows}


def write_repeated(path: Path, one_round: bytes, size: int) -> tuple[int, str]:
    """Writes scaling_text(one_round, size) to path without holding it; returns its length and SHA-256."""
    digest = hashlib.sha256()
    written = 0
    with open(path, "wb") as f:
        while written + len(one_round) <= size:
            f.write(one_round)
            digest.update(one_round)
            written += len(one_round)
        tail = one_round[: one_round.rfind(b"\n", 0, size - written) + 1]
        f.write(tail)
        digest.update(tail)
    return written + len(tail), digest.hexdigest()


def tavrin_command() -> list[str] | None:
    """The installed `tavrin` command: beside this interpreter (a venv's bin), else on the PATH."""
    beside = Path(sys.executable).with_name("tavrin")
    found = str(beside) if beside.exists() else shutil.which("tavrin")
    return [found] if found else None


# Runs a command and writes its peak resident size (KiB) to the file argv[1].
# A child's ru_maxrss starts from the peak of the process it was forked from
# (the kernel carries the old address space's high-water mark across exec),
# so the command must not be forked straight from this process, which holds
# hundreds of MB by now: this small launcher is, and it forks the command.
LAUNCHER = ("import os, subprocess, sys\n"
            "child = subprocess.Popen(sys.argv[2:])\n"
            "_, status, usage = os.wait4(child.pid, 0)\n"
            "open(sys.argv[1], 'w').write(str(usage.ru_maxrss))\n"
            "sys.exit(os.waitstatus_to_exitcode(status))\n")


def measured(command: list[str], report: Path) -> list[str]:
    """command run through LAUNCHER, which writes its peak to report."""
    return [sys.executable, "-c", LAUNCHER, str(report), *command]


def waited(process: subprocess.Popen, what: str, report: Path) -> float:
    """Waits for a process started with measured(); returns the command's peak resident size in bytes."""
    process.wait()
    if process.returncode != 0:
        stderr = process.stderr.read().decode(errors="replace") if process.stderr else ""
        raise RuntimeError(f"{what} failed (exit {process.returncode}): {stderr[-2000:]}")
    return int(report.read_text()) * 1024  # KiB on Linux


def run_command_line(one_round: bytes, size_mb: int, block_size: int | None, notes: list[str]) -> dict | None:
    """Peak memory and time of the command line compressing and decompressing a size_mb file."""
    command = tavrin_command()
    if command is None:
        notes.append("Command line: skipped, no `tavrin` command found beside the interpreter or on the PATH.")
        return None
    block = ["-B", str(block_size)] if block_size else []
    with tempfile.TemporaryDirectory(prefix="tavrin-bench-cli-") as tmp:
        original, packed = Path(tmp) / "english.txt", Path(tmp) / "english.txt.tvr"
        size, digest = write_repeated(original, one_round, size_mb * MB)
        t0 = time.perf_counter()
        report = Path(tmp) / "peak"
        compressing = subprocess.Popen(measured(command + ["compress", str(original), "-o", str(packed), *block],
                                                report),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        compress_peak = waited(compressing, "tavrin compress", report)
        compress_s = time.perf_counter() - t0
        compressed = packed.stat().st_size
        t0 = time.perf_counter()
        decompressing = subprocess.Popen(measured(command + ["decompress", str(packed), "-c"], report),
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        assert decompressing.stdout is not None  # stdout=PIPE
        back, back_bytes = hashlib.sha256(), 0
        while chunk := decompressing.stdout.read(READ_CHUNK):
            back.update(chunk)
            back_bytes += len(chunk)
        decompress_peak = waited(decompressing, "tavrin decompress", report)
        decompress_s = time.perf_counter() - t0
        if back.hexdigest() != digest or back_bytes != size:
            raise RoundTripError(f"tavrin decompress of the {size_mb} MB file did not give it back")
    row = {
        "original_bytes": size,
        "compressed_bytes": compressed,
        "block_size": block_size,
        "compress_s": compress_s,
        "decompress_s": decompress_s,
        "compress_mb_s": size / compress_s / MB,
        "decompress_mb_s": size / decompress_s / MB,
        "compress_peak_bytes": compress_peak,
        "decompress_peak_bytes": decompress_peak,
    }
    print(f"  command line, {size_mb} MB: compress {compress_s:.1f} s, peak {compress_peak / 2**20:.0f} MiB; "
          f"decompress {decompress_s:.1f} s, peak {decompress_peak / 2**20:.0f} MiB", file=sys.stderr)
    return row
