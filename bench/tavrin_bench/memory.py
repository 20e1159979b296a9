"""Peak resident memory of one operation, measured in a fresh child process.

The peak is taken from the kernel's view of the process (tavrin allocates in C++,
which tracemalloc does not see). On Linux, writing "5" to /proc/self/clear_refs
resets the peak resident size (VmHWM) to the current one, so the peak of the
operation alone is VmHWM after it minus VmRSS before it. Elsewhere the fallback is
ru_maxrss after minus ru_maxrss before, which under-counts when loading the inputs
peaked higher than the operation's start. A fresh child per measurement keeps the
figures apart: across fork and exec, ru_maxrss keeps the parent's peak.

Run as a module (python -m tavrin_bench.memory COMMAND), it is such a child:

- assets: prints the resident bytes that loading tavrin's embedded assets adds;
- decompress PATH: loads the engine, reads the stream in PATH, decompresses it once
  and prints {"peak_bytes": ..., "text_bytes": ...} as JSON.
"""

from __future__ import annotations

import json
import os
import re
import resource
import subprocess
import sys
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent.parent


def status_bytes(field: str) -> int:
    with open("/proc/self/status") as f:
        return int(re.search(rf"^{field}:\s+(\d+) kB", f.read(), re.M).group(1)) * 1024


def start_peak_window() -> tuple[str, int]:
    """Starts measuring a peak; returns the method and the baseline for peak_since."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return "VmHWM", status_bytes("VmRSS")
    except OSError:
        return "ru_maxrss", resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def peak_since(method: str, baseline: int) -> int:
    if method == "VmHWM":
        return status_bytes("VmHWM") - baseline
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - baseline


def run_child(module: str, *args: str) -> subprocess.CompletedProcess:
    """python -m module args in a fresh interpreter that finds this package."""
    path = os.pathsep.join(p for p in (str(BENCH_DIR), os.environ.get("PYTHONPATH")) if p)
    return subprocess.run([sys.executable, "-m", module, *args], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=path))


def tavrin_assets_rss() -> int:
    """Resident bytes that loading tavrin's embedded assets adds, in a fresh child; -1 if it fails."""
    done = run_child("tavrin_bench.memory", "assets")
    return int(done.stdout) if done.returncode == 0 else -1


def decompression_peak(path: Path) -> dict:
    """Peak rise of one decompression of the stream in path, in a fresh child."""
    done = run_child("tavrin_bench.memory", "decompress", str(path))
    if done.returncode != 0:
        raise RuntimeError(f"decompression child failed (exit {done.returncode}): {done.stderr[-2000:]}")
    return json.loads(done.stdout)


def _child(command: str, *args: str) -> object:
    import tavrin

    if command == "assets":
        before = status_bytes("VmRSS")
        tavrin.init(quiet=True)
        return status_bytes("VmRSS") - before
    if command == "decompress":
        tavrin.compress("loads the engine first")
        packed = Path(args[0]).read_bytes()
        method, baseline = start_peak_window()
        text = tavrin.decompress(packed)
        return {"peak_bytes": peak_since(method, baseline), "text_bytes": len(text.encode())}
    raise SystemExit(f"unknown command {command!r}")


if __name__ == "__main__":
    print(json.dumps(_child(*sys.argv[1:])))
