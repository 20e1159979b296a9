"""The rANS coder: golden payloads, number coding, the decoder's reading rules,
round trips, and the dead ends of the plain renormalisation rule."""

import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

ti = pytest.importorskip("_tavrin_internals")

STEP_SYMBOL, STEP_BITS = 0, 1

# The models of the packed stream, by their initial frequencies.
STREAM_MODELS = {
    "kind": [8, 1, 1, 1],
    "case": [8, 1, 1, 1],
    "expert": [1] * 32,
    "separator": [8, 2, 1],
    "byte": [1] * 256,
    "index": [1, 1, 2, 4, 8, 16, 32, 64, 128, 64, 32, 16, 8, 4, 2, 1],
    "distance": [1] * 32,
    "match_length": [1] * 32,
    "length": [1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1, 1, 1],
}


def plain_payload(steps, start=1):
    """finish() by the plain rule alone, as written: emit words least
    significant byte first while coding in reverse, then the final state and
    its byte count, then reverse everything."""
    x, out = start, bytearray()
    for kind, c, f, m, v, b in reversed(steps):
        limit = ((1 << 63) // m) * f if kind == STEP_SYMBOL else (1 << 63) >> b
        if x >= limit:
            out += (x & 0xFFFFFFFF).to_bytes(4, "little")
            x >>= 32
        x = (x // f) * m + x % f + c if kind == STEP_SYMBOL else (x << b) | v
    n = max(1, (x.bit_length() + 7) // 8)
    out += x.to_bytes(n, "little") + bytes([n])
    return bytes(reversed(out))


def record(models, operations):
    """Records (kind, model name, value) operations on fresh models; returns the encoder."""
    fresh = {name: ti.make_model(freq) for name, freq in models.items()}
    encoder = ti.AnsEncoder()
    for kind, name, value in operations:
        if kind == "symbol":
            encoder.encode_symbol(fresh[name], value)
        else:
            encoder.encode_number(value, fresh[name])
    return encoder


def decode(models, operations, payload):
    values, position = ti.decode_operations(models, operations, payload)
    return values, position


# --- golden payloads -------------------------------------------------------

DIGITS = [("symbol", "bytes", b) for b in b"0123456789"]


@pytest.mark.parametrize(
    "models, operations, payload",
    [
        ({}, [], "01 01"),
        ({"m": [8, 1, 1, 1]}, [("symbol", "m", 0)], "01 01"),
        ({"m": [8, 1, 1, 1]}, [("symbol", "m", 3)], "01 15"),
        ({"m": [1] * 32}, [("number", "m", 5)], "01 A3"),
        ({"bytes": [1] * 256}, DIGITS, "07 01 7C AC E7 4F CC 30 74 D3 CF 16"),
    ],
    ids=["no steps", "kind 0", "kind 3", "number 5", "ten digits"],
)
def test_golden_payloads(models, operations, payload):
    encoder = record(models, operations)
    expected = bytes.fromhex(payload)
    assert encoder.finish() == expected
    assert plain_payload(encoder.steps) == expected
    values, position = decode(models, operations, expected)
    assert values == [v for _, _, v in operations]
    assert position == len(expected)


def test_ten_digits_decode_step_by_step():
    payload = bytes.fromhex("07 01 7C AC E7 4F CC 30 74 D3 CF 16")
    decoder = ti.AnsDecoder(payload)
    assert decoder.position == 8  # the 7-byte final state has been read
    model = ti.make_uniform_model(256)
    assert bytes(decoder.decode_symbol(model) for _ in range(10)) == b"0123456789"
    assert decoder.position == 12


@pytest.mark.parametrize(
    "value, steps",
    [
        (0, [(STEP_SYMBOL, 0)]),
        (1, [(STEP_SYMBOL, 1)]),
        (2, [(STEP_SYMBOL, 2), (STEP_BITS, 0, 1)]),
        (3, [(STEP_SYMBOL, 2), (STEP_BITS, 1, 1)]),
        (4, [(STEP_SYMBOL, 3), (STEP_BITS, 0, 2)]),
        (5, [(STEP_SYMBOL, 3), (STEP_BITS, 1, 2)]),
        (2**30, [(STEP_SYMBOL, 31), (STEP_BITS, 0, 30)]),
        (2**31 - 1, [(STEP_SYMBOL, 31), (STEP_BITS, 2**30 - 1, 30)]),
    ],
)
def test_number_coding_records_class_and_low_bits(value, steps):
    encoder = ti.AnsEncoder()
    model = ti.make_uniform_model(32)
    encoder.encode_number(value, model)
    recorded = []
    for kind, c, f, m, v, b in encoder.steps:
        recorded.append((kind, c) if kind == STEP_SYMBOL else (kind, v, b))
        if kind == STEP_SYMBOL:
            assert (f, m) == (1, 32)
    assert recorded == steps
    assert model.freq[steps[0][1]] == 2  # the class was counted


def test_symbol_step_captures_counts_before_the_update():
    model = ti.make_model([8, 1, 1, 1])
    encoder = ti.AnsEncoder()
    for s in (1, 1, 0):
        encoder.encode_symbol(model, s)
    assert encoder.steps == [(0, 8, 1, 11, 0, 0), (0, 8, 2, 12, 0, 0), (0, 0, 8, 13, 0, 0)]


# --- the decoder's reading rules ---------------------------------------------

@pytest.mark.parametrize(
    "payload, state, position",
    [
        (b"", 1, 0),
        (bytes.fromhex("01 01"), 1, 2),
        (bytes.fromhex("00"), 0, 1),
        (bytes.fromhex("00 AA BB"), 0, 1),
        (bytes.fromhex("02 12 34 56"), 0x1234, 3),
        (bytes.fromhex("08") + bytes(range(1, 9)), 0x0102030405060708, 9),
        # Only the last eight bytes read stay in the state.
        (bytes.fromhex("0A") + bytes(range(1, 11)), 0x030405060708090A, 11),
        # Bytes past the end read as zero and do not move the position.
        (bytes.fromhex("04 AB"), 0xAB000000, 2),
        # 255 bytes wanted, one there: the 01 is shifted out by the zeros after it.
        (bytes.fromhex("FF 01"), 0, 2),
    ],
    ids=["empty", "no steps", "n=0", "n=0 with words", "n=2", "n=8", "n=10", "short", "n=255 short"],
)
def test_decoder_construction(payload, state, position):
    decoder = ti.AnsDecoder(payload)
    assert (decoder.state, decoder.position) == (state, position)


@pytest.mark.parametrize(
    "payload, state, position",
    [
        # State 1 decodes symbol 1 of a uniform 2-symbol model to state 0; words
        # are read while the state is below 2^31: 00000001 is not enough.
        (bytes.fromhex("01 01 00 00 00 01 FF FF FF FF 77"), 0x1_FFFFFFFF, 10),
        (bytes.fromhex("01 01 80 00 00 00 FF FF FF FF"), 0x80000000, 6),
        # A word cut short reads as if zeros followed; the position stops at the end.
        (bytes.fromhex("01 01 77"), 0x77000000, 3),
        (bytes.fromhex("01 01"), 0, 2),
    ],
)
def test_renormalisation_reads_words_while_below_2_31_and_input_remains(payload, state, position):
    decoder = ti.AnsDecoder(payload)
    assert decoder.decode_symbol(ti.make_uniform_model(2)) == 1
    assert (decoder.state, decoder.position) == (state, position)


def test_decoding_past_the_end_keeps_the_state_small_without_error():
    decoder = ti.AnsDecoder(bytes.fromhex("01 05"))
    model = ti.make_uniform_model(3)
    assert [decoder.decode_symbol(model) for _ in range(4)] == [2, 1, 0, 0]
    assert (decoder.state, decoder.position) == (0, 2)


# --- round trips -------------------------------------------------------------

def number_limit(name):
    return 2 ** (len(STREAM_MODELS[name]) - 1) - 1


operation = st.one_of(
    st.tuples(st.just("symbol"), st.sampled_from(sorted(STREAM_MODELS))).flatmap(
        lambda t: st.tuples(st.just(t[0]), st.just(t[1]), st.integers(0, len(STREAM_MODELS[t[1]]) - 1))),
    st.tuples(st.just("number"), st.sampled_from(["index", "distance", "match_length", "length"])).flatmap(
        lambda t: st.tuples(st.just(t[0]), st.just(t[1]),
                            st.one_of(st.integers(0, 40), st.integers(0, number_limit(t[1]))))),
)


@settings(max_examples=60, deadline=None)
@given(operations=st.lists(operation, max_size=600))
def test_round_trip_matches_the_plain_rule(operations):
    encoder = record(STREAM_MODELS, operations)
    payload, stats = encoder.finish_with_stats()
    values, position = decode(STREAM_MODELS, operations, payload)
    assert values == [v for _, _, v in operations]
    assert position == len(payload)
    if stats["dead_ends"] == 0:
        assert stats["start_state"] == 1
        assert payload == plain_payload(encoder.steps)


@pytest.mark.parametrize("seed", [1, 2])
def test_long_skewed_round_trip(seed):
    # Skewed symbols push the models through many rescales and their totals
    # over the whole range below the ceiling.
    rng = random.Random(seed)
    names = sorted(STREAM_MODELS)
    operations = []
    for _ in range(150_000):
        name = rng.choice(names)
        n = len(STREAM_MODELS[name])
        if name in ("index", "distance", "match_length", "length") and rng.random() < 0.5:
            bits = min(int(rng.expovariate(0.3)), n - 1)
            operations.append(("number", name, rng.getrandbits(bits)))
        else:
            operations.append(("symbol", name, min(int(rng.expovariate(0.7)), n - 1)))
    payload, stats = ti.encode_operations(STREAM_MODELS, operations)
    values, position = decode(STREAM_MODELS, operations, payload)
    assert values == [v for _, _, v in operations]
    assert position == len(payload)
    assert stats["words"] == (len(payload) - 1 - payload[0]) // 4


# --- dead ends of the plain rule -------------------------------------------

# Step sequences (cumulative, frequency, total), in recorded order, each a
# symbol of its own fresh model; printed by tools/find_ans_dead_ends.py.
# `restart 1`: a dead end with no choice point before it.
DEAD_END_RESTART = [
    (881, 81, 3316), (333, 10, 389), (8374, 63, 8539), (0, 229, 10691), (6245, 5, 8934),
    (332, 1, 429), (501, 163, 14832), (837, 59, 4427), (7297, 2, 10016), (7090, 200, 13757),
    (7318, 8, 8057), (768, 54, 6283), (5337, 121, 7428), (1558, 32, 1995), (1044, 9, 2265),
]
# `backtrack 2`: a choice point, then a dead end a few steps later.
DEAD_END_BACKTRACK = [
    (13282, 338, 14078), (9813, 220, 11073), (593, 42, 7513), (0, 1588, 11330), (660, 19, 2763),
    (761, 50, 2079), (2608, 82, 3798), (445, 287, 13511), (6084, 293, 13378), (8793, 3197, 13328),
    (8613, 453, 14675), (6940, 195, 14936), (2608, 120, 6028), (224, 10, 4458), (8225, 228, 15394),
    (8915, 191, 15618), (8340, 202, 10524), (7056, 82, 9586), (585, 109, 9991), (4121, 158, 14053),
    (5486, 44, 5979), (86, 3, 990), (13910, 442, 15727),
]


def step_operations(steps):
    models, operations = {}, []
    for i, (c, f, m) in enumerate(steps):
        models[f"s{i}"] = [v for v in (c, f, m - c - f) if v > 0]
        operations.append(("symbol", f"s{i}", 1 if c > 0 else 0))
    return models, operations


@pytest.mark.parametrize(
    "steps, restarted, backtracks",
    [(DEAD_END_RESTART, True, 0), (DEAD_END_BACKTRACK, False, 1)],
    ids=["restart", "backtrack"],
)
def test_dead_end_is_avoided_and_the_stream_decodes(steps, restarted, backtracks):
    models, operations = step_operations(steps)
    expected = [v for _, _, v in operations]
    encoder = record(models, operations)
    assert [(c, f, m) for _, c, f, m, _, _ in encoder.steps] == steps

    # The plain rule really fails here: its payload decodes to other symbols.
    plain = plain_payload(encoder.steps)
    assert decode(models, operations, plain)[0] != expected

    payload, stats = encoder.finish_with_stats()
    assert stats["dead_ends"] == 1
    assert stats["backtracks"] == backtracks
    assert (stats["start_state"] != 1) == restarted
    assert payload != plain
    assert payload == encoder.finish()
    values, position = decode(models, operations, payload)
    assert values == expected
    assert position == len(payload)
    if restarted:
        # Coding from the new start state by the plain rule meets no dead end.
        assert payload == plain_payload(encoder.steps, start=stats["start_state"])


def test_a_dead_end_in_a_payload_too_long_to_search_gives_up_at_once():
    # The dead end that makes the plain coding restart, under a limit below the
    # payload's length: finish gives up instead of searching.
    models, operations = step_operations(DEAD_END_RESTART)
    encoder = record(models, operations)
    with pytest.raises(RuntimeError, match=r"^ANS finish: no decodable payload found: text too long for one tavrin "
                       r"stream .*; use a tavrin file \(tavrin.open, compress_file_data or the tavrin command\)"):
        encoder.finish_with_stats(max_searched_words=0)
    # A payload of any length that meets no dead end is coded as before.
    models, operations = step_operations(DEAD_END_BACKTRACK[-8:])
    encoder = record(models, operations)
    payload, stats = encoder.finish_with_stats(max_searched_words=0)
    assert (stats["dead_ends"], stats["start_state"]) == (0, 1)
    assert payload == plain_payload(encoder.steps)


# `stay 1` and `stay 2`: a target step (cumulative 0) entered with x / freq
# exactly floor(2^63 / total), where the word would leave less than 2^31 but
# coding without it stays below 2^63. The state is set up by two 30-bit fields
# (numbers of class 31 of a model where that class takes nearly everything),
# which are coded before the target since they are recorded after it.
FIELD_MODEL = [1] * 31 + [16000]


@pytest.mark.parametrize(
    "target, first, second",
    [((0, 315, 2265), 1925737606, 1190010895), ((0, 3732, 15727), 1645340421, 2030506293)],
)
def test_a_word_that_would_dead_end_is_kept_when_the_state_can_stay(target, first, second):
    _, f, m = target
    models = {"h0": [1] * 5, "h1": [1] * 5, "t": [f, m - f], "n1": FIELD_MODEL, "n2": FIELD_MODEL}
    operations = [("symbol", "h0", 2), ("symbol", "h1", 3), ("symbol", "t", 0),
                  ("number", "n1", first), ("number", "n2", second)]
    expected = [v for _, _, v in operations]
    encoder = record(models, operations)
    plain = plain_payload(encoder.steps)
    assert decode(models, operations, plain)[0] != expected

    payload, stats = encoder.finish_with_stats()
    assert (stats["start_state"], stats["dead_ends"], stats["backtracks"]) == (1, 0, 0)
    assert payload != plain
    assert decode(models, operations, payload) == (expected, len(payload))


# `everywhere 4`: 16 raw 30-bit fields, recorded last and so coded first, leave
# the start states finish() tries in four classes; the steps then lead each
# class into a dead end of its own with no choice point before it. The first
# three steps come after the last dead end in coding order.
DEAD_END_EVERYWHERE_STEPS = [
    (9682, 74, 9834), (1223, 54, 3435), (1598, 9, 6286), (0, 76, 9039), (410, 8, 901), (784, 91, 4756),
    (379, 14, 1494), (7716, 271, 13630), (0, 487, 13385), (3762, 236, 12584), (5062, 45, 9350), (321, 8, 1253),
    (2377, 123, 9492), (0, 71, 4866), (247, 27, 15367), (1707, 44, 1847), (210, 43, 1786), (6509, 277, 14573),
    (0, 1932, 15440), (210, 55, 4352), (1739, 89, 12839), (4533, 185, 8589), (3636, 31, 12600),
]
DEAD_END_EVERYWHERE_FIELDS = [
    1063031060, 859479167, 310714842, 985646722, 589915737, 431205069, 21278532, 71420044, 96744404, 166400214,
    514191760, 425264298, 774400755, 110773681, 325664383, 253454709,
]


def steps_and_fields(steps, fields):
    encoder = ti.AnsEncoder()
    for c, f, m in steps:
        encoder.encode_symbol(ti.make_model([v for v in (c, f, m - c - f) if v > 0]), 1 if c > 0 else 0)
    for value in fields:
        encoder.encode_bits(value, 30)
    return encoder


def test_finish_gives_up_when_every_start_state_meets_a_dead_end():
    encoder = steps_and_fields(DEAD_END_EVERYWHERE_STEPS, DEAD_END_EVERYWHERE_FIELDS)
    with pytest.raises(RuntimeError, match="no decodable payload"):
        encoder.finish()
    # Without the three steps after it, the last dead end is the last step coded, which needs no bound: the
    # start states of its class now finish.
    _, stats = steps_and_fields(DEAD_END_EVERYWHERE_STEPS[3:], DEAD_END_EVERYWHERE_FIELDS).finish_with_stats()
    assert stats["start_state"] != 1 and stats["dead_ends"] >= 1
