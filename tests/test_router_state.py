"""Router table: the file scanner, the written form, prediction and update."""

import json

import pytest
from hypothesis import given, settings, strategies as st

from conftest import ONES_ROW


def cube_text(sep: str, row: str = ONES_ROW.replace(",", ", ")) -> str:
    plane = "[" + sep.join([row] * 32) + "]"
    return "[" + sep.join([plane] * 32) + "]"


@pytest.mark.parametrize("text,expected", [
    ("[[[1,2],[3,4]],[[5,6],[7,8]]]", [[[1, 2], [3, 4]], [[5, 6], [7, 8]]]),
    ("[[[1.5, +2, -3, - 4]]]", [[[1, 5, 2, -3, 4]]]),
    ("[[[2.5, 1e3]]]", [[[2, 5, 1, 3]]]),
    ("[[[1,2],[3]],[[4]]]", [[[1, 2], [3]], [[4]]]),
    ("[[[1,[2,3],4]]]", [[[1, 2, 3, 4]]]),            # a fourth level merges into its row
    ("[[5, [[1]]]]", [[[1]]]),                        # a count outside a row is lost
    ('{"a": [[[7]]]}', [[[7]]]),
    ("[[[1]]]]]]", [[[1]]]),                          # the depth may fall below zero
    ("[[[1, 2", []),                                  # unfinished rows are dropped
    ("", []),
    ("[[[-2147483648, 2147483647, 007]]]", [[[-2147483648, 2147483647, 7]]]),
])
def test_scanner(internals, text, expected):
    assert internals.parse_router_state(text.encode()) == expected


@pytest.mark.parametrize("numeral", ["2147483648", "-2147483649", "99999999999999999999"])
def test_numeral_out_of_range(internals, numeral):
    with pytest.raises(IndexError, match="^stoi argument out of range$"):
        internals.parse_router_state(f"[[[1, {numeral}]]]".encode())


def test_written_embedded_and_indented_forms_agree(internals):
    row = "[" + ", ".join(str(i) for i in range(32)) + "]"
    compact = internals.parse_router_state(cube_text(",", row.replace(" ", "")).encode())
    embedded = internals.parse_router_state(cube_text(", ", row).encode())
    indented = internals.parse_router_state(cube_text(",\n    ", row.replace(", ", ",\n  ")).encode())
    assert compact == embedded == indented


def test_format_round_trip_and_exact_form(internals):
    assert internals.format_router_state(internals.RouterState(2, list(range(1, 9)))) == \
        b"[[[1,2],[3,4]],[[5,6],[7,8]]]"
    ones = internals.make_router_state(32)
    assert len(internals.format_router_state(ones)) == 67_649
    counts = [(-1) ** i * i for i in range(32 ** 3)]
    state = internals.RouterState(32, counts)
    parsed = internals.parse_router_state(internals.format_router_state(state))
    assert internals.to_router_state(parsed, 32, "x") == state


@pytest.mark.parametrize("row,e,after", [
    ([1] * 31 + [993], 31, [1] * 31 + [894]),
    ([1] * 29 + [2, 3, 989], 31, [1] * 29 + [2, 3, 990]),        # sum 1024: no rescale
    ([1] * 29 + [2, 3, 990], 31, [1] * 29 + [1, 2, 891]),        # sum 1025: rescale
    ([0, -5] + [1] * 29 + [1000], 31, [1, 1] + [1] * 29 + [900]),  # zero and negative become 1
    ([2147483647] + [0] * 31, 0, [-2147483648] + [0] * 31),   # wraps; a negative sum never rescales
])
def test_row_update(internals, row, e, after):
    assert internals.row_update(row, e) == after


@pytest.mark.parametrize("row,p1,expected", [
    ([1] * 32, 5, 5),
    ([1] * 3 + [4] + [1] * 3 + [4] + [1] * 24, 7, 7),
    ([1] * 3 + [4] + [1] * 3 + [4] + [1] * 24, 5, 3),
    ([9] + [1] * 31, 0, 0),
])
def test_row_predict(internals, row, p1, expected):
    assert internals.row_predict(row, p1) == expected


def test_update_touches_only_its_row(internals):
    state = internals.make_router_state(32)
    state.update(3, 4, 5)
    assert state.row(3, 4)[5] == 2
    assert sum(state.counts) == 32 ** 3 + 1


def test_load_missing_or_empty_path_uses_embedded_table(internals, tmp_path, capfd):
    embedded_counts = [n for plane in json.loads(internals.embedded_router_state()) for row in plane for n in row]
    for path in ["", str(tmp_path / "missing.json"), str(tmp_path)]:
        state = internals.load_router_state(path)
        assert capfd.readouterr().err == \
            f"[WARN] Router state '{path}' not found on disk. Loading embedded router state from memory.\n"
        assert list(state.counts) == embedded_counts


def test_embedded_table_keeps_its_invariants(internals):
    text = internals.embedded_router_state()
    assert b"\n" not in text and b"[[[" in text[:3] and b"]]]" in text[-3:]
    assert b"],[" not in text  # elements are separated by ", "
    state = internals.to_router_state(internals.parse_router_state(text), 32, "embedded")
    assert min(state.counts) >= 1
    assert all(sum(state.row(p2, p1)) <= 1024 for p2 in range(32) for p1 in range(32))


def test_save_errors_and_writes(internals, tmp_path):
    state = internals.make_router_state(32)
    target = tmp_path / "out.json"
    internals.save_router_state(state, str(target))
    assert target.read_bytes() == internals.format_router_state(state)
    missing = tmp_path / "no" / "such" / "dir.json"
    with pytest.raises(RuntimeError, match=f"^Cannot write router state to: {missing}$"):
        internals.save_router_state(state, str(missing))
    assert not missing.parent.exists()


# --- The per-call working copy ----------------------------------------------------------------------------

def extreme_table(embedded_counts):
    """The embedded table with rows at the edges of the update rule in the first eight contexts."""
    counts = list(embedded_counts)
    rows = [
        [2147483647] + [1] * 31,         # the sum wraps below zero: never rescaled, the count wraps too
        [0] * 32,                        # zeros become 1 at the first rescale
        [-5, 7] + [1] * 30,
        [1] * 31 + [993],                # sum 1024: the next update rescales
        [32] * 32,                       # sum 1024, all equal
        [1000, 1] + [0] * 30,            # sum 1001
        [2147483000, 2147483000] + [1] * 30,
        [-2147483648] + [0] * 31,
    ]
    for context, row in enumerate(rows):
        counts[context * 32:(context + 1) * 32] = row
    return counts


@pytest.fixture(scope="module")
def embedded_counts(internals):
    return [n for plane in json.loads(internals.embedded_router_state()) for row in plane for n in row]


@settings(max_examples=40, deadline=None)
@given(base=st.sampled_from(["embedded", "ones", "extreme"]),
       contexts=st.lists(st.tuples(st.integers(0, 31), st.integers(0, 31)), min_size=1, max_size=4),
       updates=st.lists(st.tuples(st.integers(0, 3), st.integers(0, 31), st.integers(1, 1500)), max_size=12))
def test_working_copy_behaves_as_a_deep_copy(internals, embedded_counts, base, contexts, updates):
    # Runs of one expert push a row's sum past 1024 again and again; the copy must rescale when the deep copy
    # does, from the sum it carries.
    counts = {"embedded": embedded_counts, "ones": [1] * 32 ** 3, "extreme": extreme_table(embedded_counts)}[base]
    if base == "extreme":
        contexts = [(0, p1 % 8) for _, p1 in contexts]
    table = internals.RouterState(32, counts)
    copy, deep = internals.RouterWorkingCopy(table), internals.RouterState(32, counts)
    for which, expert, times in updates:
        p2, p1 = contexts[which % len(contexts)]
        for _ in range(times):
            # Both keep predictions as they count; the row itself is the reference.
            assert copy.predict(p2, p1) == deep.predict(p2, p1) == internals.row_predict(deep.row(p2, p1), p1)
            copy.update(p2, p1, expert)
            deep.update(p2, p1, expert)
        assert copy.row(p2, p1) == deep.row(p2, p1)
    touched = {contexts[which % len(contexts)] for which, _, _ in updates}
    assert copy.copied_rows == len(touched)
    for p2, p1 in set(contexts) | {(5, 6)}:
        assert copy.row(p2, p1) == deep.row(p2, p1)
        assert copy.predict(p2, p1) == deep.predict(p2, p1)
    assert copy.base == table  # the working copy never writes to the table it copies


def test_working_copy_of_a_table_updated_in_place(internals):
    # A table carries each row's sum, which a working copy takes with the row instead of adding the row up: a
    # table updated in place (as training does) must keep its sums, or a copy of it rescales at the wrong step.
    counts = [1] * 32 ** 3
    counts[31] = 993  # context (0, 0) sums to 1024: its next update rescales
    table = internals.RouterState(32, counts)
    for expert in [7, 7, 31]:
        table.update(0, 0, expert)
    copy, deep = internals.RouterWorkingCopy(table), internals.RouterState(32, table.counts)
    for _ in range(300):
        copy.update(0, 0, 31)
        deep.update(0, 0, 31)
        assert copy.row(0, 0) == deep.row(0, 0)


def test_working_copy_reset_forgets_the_rows_it_copied(internals, embedded_counts):
    # A reset sets back only the contexts whose rows were copied. Afterwards every context reads the new table
    # again and is copied anew from it on its first update, whether the new table has as many experts or not.
    touched = [(0, 0), (0, 3), (7, 9), (31, 31), (2, 1)]
    first = internals.RouterState(32, extreme_table(embedded_counts))
    copy = internals.RouterWorkingCopy(first)
    for base in [internals.RouterState(32, embedded_counts), internals.make_router_state(3), first]:
        for p2, p1 in touched:
            if max(p2, p1) < copy.base.experts:
                for expert in [1, 2, 2]:
                    copy.update(p2, p1, expert)
        copy.reset(base)
        assert copy.copied_rows == 0
        n = base.experts
        contexts = [(p2, p1) for p2 in range(n) for p1 in range(n)]
        assert [copy.row(p2, p1) for p2, p1 in contexts] == [base.row(p2, p1) for p2, p1 in contexts]
        assert [copy.predict(p2, p1) for p2, p1 in contexts] == [base.predict(p2, p1) for p2, p1 in contexts]
        deep = internals.RouterState(n, base.counts)
        for p2, p1 in contexts[:5]:
            copy.update(p2, p1, 2)
            deep.update(p2, p1, 2)
            assert copy.row(p2, p1) == deep.row(p2, p1)


def test_working_copy_prediction_follows_the_tie_rule(internals):
    # From a row of ones in context (0, 5): a tie goes to p1 = 5, then to the lowest expert.
    copy = internals.RouterWorkingCopy(internals.make_router_state(32))
    steps = [(None, 5), (7, 7), (3, 3), (9, 3), (5, 5), (7, 7), (3, 3), (5, 5), (5, 5), (3, 5), (7, 5), (3, 3)]
    for expert, predicted in steps:
        if expert is not None:
            copy.update(0, 5, expert)
        assert copy.predict(0, 5) == predicted == internals.row_predict(copy.row(0, 5), 5)


def test_router_table_sizes_are_checked(internals):
    for experts, count in [(2, 7), (0, 0), (128, 128 ** 3)]:
        with pytest.raises(ValueError, match="experts"):
            internals.RouterState(experts, [1] * count)
