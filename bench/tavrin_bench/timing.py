"""Timing: best wall times of calls taking turns, and latencies of short calls over streams of inputs."""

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


def timer_floor_ns(samples: int = 20_000) -> int:
    """The least time perf_counter_ns reports between two back-to-back readings: the timer's own cost."""
    floor = math.inf
    for _ in itertools.repeat(None, samples):
        t0 = time.perf_counter_ns()
        floor = min(floor, time.perf_counter_ns() - t0)
    return int(floor)


def stream_latencies_ns(
    calls: Mapping[Any, tuple[Callable[[Any], Any], list[Any]]], rounds: int
) -> tuple[dict[Any, list[float]], int]:
    """Per input of each call: the least time of one call on it over `rounds` rounds.

    calls maps a key to a function and its inputs. A round calls every function once
    on each of its inputs, in order, timing each call alone: a call follows calls on
    other inputs, as in a stream of different messages, so caches and branch
    predictors come to it from other inputs, not trained on it by a repeat just
    before (as timing one input back to back would). The functions take turns round by round, so that a burst of load
    from elsewhere spoils one round of each alike. The timer's own cost (timer_floor_ns,
    returned too) is taken off every time.
    """
    floor = timer_floor_ns()
    best = {key: [math.inf] * len(inputs) for key, (_, inputs) in calls.items()}
    gc.disable()  # as timeit does: a collection inside a timed call is noise
    try:
        for _ in range(rounds):
            for key, (fn, inputs) in calls.items():
                times = best[key]
                for i, x in enumerate(inputs):
                    t0 = time.perf_counter_ns()
                    fn(x)
                    elapsed = time.perf_counter_ns() - t0
                    if elapsed < times[i]:
                        times[i] = elapsed
    finally:
        gc.enable()
    return {key: [max(0, t - floor) for t in times] for key, times in best.items()}, floor


def percentile(values: list[float], p: float) -> float:
    """Nearest-rank percentile: the smallest value with at least p% of values at or below it."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]
