"""The adaptive frequency model: counts, running sums, rescale and slot search."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

ti = pytest.importorskip("_tavrin_internals")

INDEX_FREQS = [1, 1, 2, 4, 8, 16, 32, 64, 128, 64, 32, 16, 8, 4, 2, 1]


LANES = 32


def running_sums(counts, width=LANES):
    """width running sums of counts, padded with the last one."""
    padded = list(counts) + [0] * (width - len(counts))
    return [sum(padded[: i + 1]) for i in range(width)]


def lanes_for(n):
    return next(w for w in (4, 8, 16, LANES) if n <= w)


def expected_layout(freq):
    """One row of 4, 8, 16 or 32 running sums, or the running sums of the
    groups of LANES symbols (4 to 32 of them) and one row per group."""
    if len(freq) <= LANES:
        return [running_sums(freq, lanes_for(len(freq)))]
    groups = [freq[g : g + LANES] for g in range(0, len(freq), LANES)]
    return [running_sums([sum(g) for g in groups], lanes_for(len(groups)))] + [running_sums(g) for g in groups]


def assert_consistent(model):
    freq = list(model.freq)
    assert model.size == len(freq)
    assert model.total == sum(freq)
    assert model.running_sums == expected_layout(freq)
    assert all(f >= 1 for f in freq)
    assert model.total < ti.RESCALE_CEILING


@pytest.mark.parametrize(
    "initial, cumulative, total",
    [
        ([8, 1, 1, 1], [0, 8, 9, 10], 11),
        (INDEX_FREQS, [0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 320, 352, 368, 376, 380, 382], 383),
        ([8, 2, 1], [0, 8, 10], 11),
        ([1] * 5, [0, 1, 2, 3, 4], 5),
        ([7], [0], 7),
    ],
)
def test_construction_gives_cumulative_counts_and_total(initial, cumulative, total):
    model = ti.make_model(initial)
    assert [model.cumulative(s) for s in range(len(initial))] == cumulative
    assert model.total == total
    assert_consistent(model)


@pytest.mark.parametrize("n", [1, 2, 3, 8, 9, 16, 17, 32, 33, 255, 256, 1024])
def test_uniform_model_counts_every_symbol_once(n):
    model = ti.make_uniform_model(n)
    assert list(model.freq) == [1] * n
    assert [model.cumulative(s) for s in range(n)] == list(range(n))
    assert_consistent(model)


@pytest.mark.parametrize(
    "initial",
    [
        [8, 1, 1, 1],
        INDEX_FREQS,
        [1],
        [3, 1],
        [1, 1, 1],
        [5, 1, 1, 9, 2, 1, 1],
        [1] * 32,
        [2] * 7,
        [2, 1, 1, 7, 3],  # the widths' edges: 5, 8, 9, 17 symbols
        [4, 1, 1, 1, 1, 1, 1, 9],
        [1] * 8 + [6],
        [2] * 16 + [5],
        [3] * 33,  # one symbol into a second group
        [(s * 7) % 5 + 1 for s in range(100)],  # a short last group
        [1] * 256,
        # 10 and 17 groups, at the edges of the group row's widths
        [(s % 3) + 1 for s in range(32 * 9 + 1)],
        [(s % 4) + 1 for s in range(32 * 16 + 5)],
        [1] * 1024,
    ],
)
def test_find_symbol_maps_every_slot_to_its_owner(initial):
    model = ti.make_model(initial)
    owners = [s for s, f in enumerate(initial) for _ in range(f)]
    for slot, owner in enumerate(owners):
        # A slot equal to a symbol's cumulative start belongs to that symbol.
        assert model.find_symbol(slot) == (owner, model.cumulative(owner), initial[owner])


def test_find_symbol_on_the_kind_model():
    model = ti.make_model([8, 1, 1, 1])
    assert [model.find_symbol(slot)[0] for slot in range(11)] == [0] * 8 + [1, 2, 3]


@pytest.mark.parametrize("initial", [[8, 1, 1, 1], [1], [1] * 5, INDEX_FREQS, [1] * 256])
def test_find_symbol_beyond_the_total_raises(initial):
    model = ti.make_model(initial)
    for slot in (model.total, model.total + 1, 1 << 30, -1):
        with pytest.raises(RuntimeError, match=r"^ANS find_symbol: slot out of bounds$"):
            model.find_symbol(slot)


def test_rescale_keeps_the_low_bit_set():
    model = ti.make_model([8, 1, 1, 1])
    for _ in range(16_371):
        model.update(0)
    assert list(model.freq) == [16_379, 1, 1, 1]
    assert model.total == 16_382
    model.update(0)  # the total reaches 16383: every count is halved, odd
    assert list(model.freq) == [8191, 1, 1, 1]
    assert model.total == 8194
    assert_consistent(model)


@pytest.mark.parametrize(
    "before, after",
    [(1, 1), (2, 1), (3, 1), (4, 3), (5, 3), (6, 3), (7, 3), (8, 5), (9, 5), (10, 5), (100, 51), (101, 51)],
)
def test_rescale_halves_each_count_to_an_odd_number(before, after):
    # Symbol 0 carries the model to the ceiling; symbol 1 holds the count under test.
    model = ti.make_model([ti.RESCALE_CEILING - 1 - before, before])
    model.update(0)
    assert model.freq[1] == after
    assert all(f % 2 == 1 for f in model.freq)
    assert_consistent(model)


def test_update_counts_one_and_moves_later_cumulatives():
    model = ti.make_model(INDEX_FREQS)
    model.update(5)
    assert model.freq[5] == INDEX_FREQS[5] + 1
    assert model.total == 384
    assert [model.cumulative(s) for s in range(6)] == [0, 1, 2, 4, 8, 16]
    assert model.cumulative(6) == 33
    assert model.cumulative(15) == 383
    assert_consistent(model)


def reference_update(freq, s):
    """Counts s; when the total reaches the ceiling, every count is halved and made odd."""
    freq[s] += 1
    if sum(freq) >= ti.RESCALE_CEILING:
        freq[:] = [(f >> 1) | 1 for f in freq]


@settings(max_examples=60, deadline=None)
@given(
    initial=st.lists(st.integers(1, 150), min_size=1, max_size=100),
    picks=st.lists(st.integers(0, 10**6), max_size=400),
    heavy=st.integers(0, 40_000),
)
def test_updates_follow_the_counting_rule(initial, picks, heavy):
    model = ti.make_model(initial)
    reference = list(initial)
    n = len(initial)
    # Drive the model past one or more rescales with one symbol, then mixed ones.
    symbols = [heavy % n] * (heavy // 2) + [p % n for p in picks]
    for step, s in enumerate(symbols):
        model.update(s)
        reference_update(reference, s)
        if step % 997 == 0 or step >= heavy // 2:
            assert list(model.freq) == reference
            assert_consistent(model)
    assert list(model.freq) == reference
    for slot in range(0, model.total, max(1, model.total // 50)):
        s, c, f = model.find_symbol(slot)
        assert c == model.cumulative(s) <= slot < c + f
        assert f == model.freq[s]


@pytest.mark.parametrize(
    "counts, message",
    [
        ([], "1 to 1024 symbols"),
        ([1] * 1025, "1 to 1024 symbols"),
        ([1, 0, 1], "at least 1"),
        ([1, -5], "at least 1"),
        ([ti.RESCALE_CEILING - 1, 1], "below 16383"),
    ],
)
def test_models_outside_the_layout_are_refused(counts, message):
    with pytest.raises(ValueError, match=message):
        ti.make_model(counts)
