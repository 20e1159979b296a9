"""Division of coder states by tabulated reciprocals: exact for every divisor."""

import random

import pytest

ti = pytest.importorskip("_tavrin_internals")

LIMIT = 1 << 63  # every coder state is below this


def dividends(d, rng):
    """The dividends where a reciprocal that is off shows first: either side of
    multiples of d (near zero and near the top), the top itself, and random ones."""
    top_multiple = (LIMIT - 1) // d * d
    near = [0, 1, d - 1, d, d + 1, 2 * d - 1, 2 * d, top_multiple - 1, top_multiple, LIMIT - 1]
    near += [top_multiple - k * d - 1 for k in (1, 2, 1000)]
    return [x for x in near if 0 <= x < LIMIT] + [rng.randrange(LIMIT) for _ in range(8)]


def test_every_divisor_gives_the_exact_quotient():
    rng = random.Random(20261216)
    for d in range(1, ti.MAX_DIVISOR + 1):
        xs = dividends(d, rng)
        assert ti.divide_all(xs, d) == [x // d for x in xs], d

