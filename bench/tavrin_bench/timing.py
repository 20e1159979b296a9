"""Timing: the best wall time of a call, and per-call latencies of many short calls."""

from __future__ import annotations

import gc
import itertools
import math
import time
from collections.abc import Callable
from typing import Any


def best_time_ns(fn: Callable[[Any], Any], arg: Any, min_repeats: int, min_total_s: float, max_repeats: int) -> int:
    """Best wall time of fn(arg), over at least min_repeats calls and min_total_s seconds."""
    best = math.inf
    spent = 0
    repeats = 0
    gc.disable()  # as timeit does: a collection inside a timed call is noise
    try:
        while repeats < max_repeats and (repeats < min_repeats or spent < min_total_s * 1e9):
            t0 = time.perf_counter_ns()
            fn(arg)
            elapsed = time.perf_counter_ns() - t0
            best = min(best, elapsed)
            spent += elapsed
            repeats += 1
    finally:
        gc.enable()
    return int(best)


def per_call_latency_ns(fn: Callable[[Any], Any], inputs: list[Any], passes: int, batch: int) -> list[float]:
    """Per input: the best over `passes` passes of (time of `batch` calls) / batch.

    Passes run over all inputs in turn, so a disturbance of the machine spoils one
    pass of a few inputs, not all passes of one input.
    """
    best = [math.inf] * len(inputs)
    gc.disable()
    try:
        for _ in range(passes):
            for i, x in enumerate(inputs):
                t0 = time.perf_counter_ns()
                for _ in itertools.repeat(None, batch):
                    fn(x)
                best[i] = min(best[i], (time.perf_counter_ns() - t0) / batch)
    finally:
        gc.enable()
    return best


def batch_size_for(mean_call_ns: float) -> int:
    """Calls per timed batch: enough that the timer's ~0.1 µs is under 1% of a batch."""
    return max(1, min(16, math.ceil(10_000 / max(mean_call_ns, 1.0))))


def percentile(values: list[float], p: float) -> float:
    """Nearest-rank percentile: the smallest value with at least p% of values at or below it."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]
