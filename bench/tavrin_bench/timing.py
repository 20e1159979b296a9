"""Timing: best wall times of calls taking turns, and per-call latencies of many short calls."""

from __future__ import annotations

import gc
import itertools
import math
import time
from collections.abc import Callable, Mapping
from typing import Any


def interleaved_best_ns(
    calls: Mapping[Any, Callable[[], object]], min_repeats: int, min_total_s: float, max_repeats: int
) -> dict[Any, int]:
    """Best wall time of each call, the calls taking turns round by round.

    Each call runs at least min_repeats times and for at least min_total_s seconds in
    all (at most max_repeats times). Taking turns makes a burst of load from elsewhere
    hit every call compared alike, so that ratios between them hold where absolute
    times drift.
    """
    best = dict.fromkeys(calls, math.inf)
    spent = dict.fromkeys(calls, 0)
    repeats = dict.fromkeys(calls, 0)

    def wanted(key: Any) -> bool:
        return repeats[key] < max_repeats and (repeats[key] < min_repeats or spent[key] < min_total_s * 1e9)

    gc.disable()  # as timeit does: a collection inside a timed call is noise
    try:
        while pending := [key for key in calls if wanted(key)]:
            for key in pending:
                t0 = time.perf_counter_ns()
                calls[key]()
                elapsed = time.perf_counter_ns() - t0
                best[key] = min(best[key], elapsed)
                spent[key] += elapsed
                repeats[key] += 1
    finally:
        gc.enable()
    return {key: int(t) for key, t in best.items()}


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
