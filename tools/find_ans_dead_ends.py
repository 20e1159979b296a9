"""Builds short coding-step sequences on which the plain renormalisation rule
of the ANS coder fails, for tests/test_ans_coder.py.

The rule "emit a word while x >= floor(2^63 / M) * f" can leave the state
below 2^31 right after a word (a dead end), which the decoder would take for
a state that needs another word. Random streams meet that about once in a few
million words, far too rarely to hard-code one. This script instead builds
the steps in coding order (last recorded first) and picks the parameters of
the chosen steps so that the state lands where wanted:

- restart: a dead end with no choice point before it, so finish() must start
  again from state 2;
- backtrack: a choice point (a step where both emitting and not emitting a
  word decode), then a dead end, so finish() must return to the choice point.

Each step is a symbol of its own fresh three-symbol model with frequencies
(start, freq, total - start - freq), zeros dropped. Prints the steps in
recorded order as Python tuples (start, freq, total).

- stay: a step where the word leaves less than 2^31 but not emitting keeps
  the state below 2^63 (x / freq is exactly floor(2^63 / total)), so finish()
  codes it without the word. Such a state cannot be reached by symbols of
  small models in reasonable time, so it is built from two 30-bit fields
  (numbers of class 31) coded first. Prints the target step (start, freq,
  total) and the two numbers; see tests/test_ans_coder.py for the layout.

- everywhere: every start state finish() may try meets a dead end with no
  choice point before it, so finish() gives up. Raw 30-bit fields, coded
  first, leave the start states in a few classes; each class then meets a
  dead-end step of its own. Prints the symbol steps (recorded first) and the
  fields' values (recorded after them).

Usage: python tools/find_ans_dead_ends.py [restart|backtrack|stay|everywhere] [seed]
"""

import random
import sys

LOW = 1 << 31
HIGH = 1 << 63
MAX_TOTAL = 16382


def code(x, start, freq, total):
    return (x // freq) * total + x % freq + start


def plain(x, step):
    """The plain rule: (emits a word, next state)."""
    start, freq, total = step
    if x >= (HIGH // total) * freq:
        return True, code(x >> 32, start, freq, total)
    return False, code(x, start, freq, total)


def random_step(rng):
    # Small frequencies grow the state fast and keep the sequences short.
    total = rng.randrange(64, MAX_TOTAL + 1)
    freq = rng.randrange(1, total // 32)
    return rng.randrange(0, total - freq + 1), freq, total


def dead_end_step(x, rng):
    """A step at which x emits a word, leaves less than LOW, and cannot stay."""
    for total in rng.sample(range(3, MAX_TOTAL + 1), MAX_TOTAL - 2):
        q_max = HIGH // total
        freq = x // q_max
        if not 1 <= freq < total:
            continue
        step = (0, freq, total)
        emits, after = plain(x, step)
        stays = code(x, 0, freq, total)
        if emits and after < LOW and stays >= HIGH:
            return step
    return None


def choice_step(x, rng):
    """A step at which x codes without a word (the plain choice) and could also emit one."""
    for total in rng.sample(range(3, MAX_TOTAL + 1), MAX_TOTAL - 2):
        q_max = HIGH // total
        freq = x // q_max + 1
        if not 1 <= freq < total:
            continue
        y = x >> 32
        start = max(0, LOW - code(y, 0, freq, total))
        if start > total - freq:
            continue
        step = (start, freq, total)
        emits, _ = plain(x, step)
        if not emits and code(y, *step) >= LOW:
            return step
    return None


def walk(x, steps):
    for step in steps:
        _, x = plain(x, step)
    return x


def grow(x, coding_order, rng):
    """Codes random steps from x until a word has gone out and x >= 2^56."""
    emitted = False
    while not emitted or x < 1 << 56:
        step = random_step(rng)
        coding_order.append(step)
        emits, x = plain(x, step)
        emitted = emitted or emits
    return x


def build(kind, rng):
    coding_order = []
    # Go past the first word, then grow the state high enough for the chosen
    # steps' frequencies (about x * total / 2^63) to be at least 1.
    x = grow(1, coding_order, rng)
    if kind == "backtrack":
        step = choice_step(x, rng)
        if step is None:
            return None
        coding_order.append(step)
        x = walk(x, [step])
        # The choice leaves the state just below 2^63: let the next step emit,
        # then grow the state again for the dead end.
        x = grow(x, coding_order, rng)
    step = dead_end_step(x, rng)
    if step is None:
        return None
    coding_order.append(step)
    # The dead end must not be the last coded step, which needs no bound.
    coding_order.extend(random_step(rng) for _ in range(3))
    return coding_order[::-1]


# The model that carries the two 30-bit fields: class 31 takes nearly all of
# it, so its symbol steps hardly change the state.
FIELD_MODEL = [1] * 31 + [16000]


def uncode(x, start, freq, total):
    """The state before a symbol step that gave x, or None if x's slot is not the symbol's."""
    slot = x % total
    if not start <= slot < start + freq:
        return None
    return freq * (x // total) + slot - start


def stay_case(rng):
    f_start, f_freq, f_total = 31, FIELD_MODEL[-1], sum(FIELD_MODEL)
    while True:
        total = rng.randrange(64, MAX_TOTAL + 1)
        q_max = HIGH // total
        # Not emitting stays below 2^63 only for offsets below 2^63 mod total.
        if HIGH - q_max * total < 2:
            continue
        freq = rng.randrange(total // 8, total // 4)
        x = q_max * freq + rng.randrange(0, min(freq, HIGH - q_max * total))
        step = (0, freq, total)
        emits, after = plain(x, step)
        if not emits or after >= LOW:
            continue
        # Coding order: bits v2, the class of the second number, bits v1, the
        # class of the first, then the target step with x.
        y1 = uncode(x, f_start, f_freq, f_total)
        if y1 is None or (y1 >> 30) >= 1 << 33:
            continue
        w = uncode(y1 >> 30, f_start, f_freq, f_total)
        if w is None or not (1 << 30) <= w < (1 << 31):
            continue
        return step, (1 << 30) | (y1 & ((1 << 30) - 1)), w


# --- everywhere: a dead end for every start state ---------------------------

# More start states than finish() can try on the steps of an everywhere case (its
# budget of work allows about 2^16 attempts of at least 17 steps each).
START_STATES = 1 << 17


def start_state(attempt):
    """finish()'s start state for an attempt: 1, then 2^32 plus the top half of splitmix64."""
    if attempt == 0:
        return 1
    mask = (1 << 64) - 1
    z = attempt * 0x9E3779B97F4A7C15 & mask
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9 & mask
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB & mask
    z ^= z >> 31
    return (1 << 32) | (z >> 32)


def step_outcome(x, step):
    """What finish() meets coding step from x, as ("plain" or "choice" or "dead end", next state); a
    bits step is ("bits", value, bits). Follows code_from() in codec/ans_coder.cpp, for any step but
    the last coded."""
    if step[0] == "bits":
        _, value, bits = step
        if x >= HIGH >> bits:
            x >>= 32
        return "plain", (x << bits) | value
    _, start, freq, total = step
    q_max = HIGH // total
    x_max = q_max * freq
    emits = x >= x_max
    after = code(x >> 32 if emits else x, start, freq, total)
    if not emits:
        choice = x >= ((q_max >> 32) * freq) << 32 and code(x >> 32, start, freq, total) >= LOW
        return ("choice" if choice else "plain"), after
    can_stay = x - x_max < freq and q_max * total + (x - x_max) + start < HIGH
    if after >= LOW:
        return ("choice" if can_stay else "plain"), after
    if can_stay:
        return "plain", q_max * total + (x - x_max) + start
    return "dead end", None


def everywhere_case(rng):
    """Steps in recorded order on which every start state meets a dead end with no choice point
    before it, so that finish() gives up. Raw bit fields first (in coding order) carry the start
    states' differences out into words until only a few states remain; then, for each of them
    state, random symbol steps grow it and a dead-end step ends it, while the others pass."""
    alive = {start_state(a) for a in range(START_STATES)}
    coding_order = []

    def apply(step):
        outcomes = {x: step_outcome(x, step) for x in alive}
        if any(kind == "choice" for kind, _ in outcomes.values()):
            return False
        coding_order.append(step)
        alive.clear()
        alive.update(after for kind, after in outcomes.values() if kind == "plain")
        return True

    # A word takes 32 bits out of the state and a field puts 30 in: after 16 fields the start states
    # differ only in their top bits, a few states in all.
    for _ in range(16):
        apply(("bits", rng.getrandbits(30), 30))
    while alive:
        x = min(alive)
        if x >= 1 << 56:
            step = dead_end_step(x, rng)
            if step is not None and apply(("symbol",) + step):
                continue
        while not apply(("symbol",) + random_step(rng)):
            pass
    # The last dead end must not be the last coded step, which needs no bound.
    coding_order.extend(("symbol",) + random_step(rng) for _ in range(3))
    return coding_order[::-1]


def main():
    kind = sys.argv[1] if len(sys.argv) > 1 else "restart"
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    rng = random.Random(seed)
    if kind == "stay":
        step, first, second = stay_case(rng)
        print(f"    target={step}, first={first}, second={second}")
        return
    if kind == "everywhere":
        steps = everywhere_case(rng)
        for step in steps:
            if step[0] == "symbol":
                print(f"    {step[1:]},")
        print("fields (recorded after the steps):", [step[1] for step in steps if step[0] == "bits"])
        return
    while (steps := build(kind, rng)) is None:
        pass
    for step in steps:
        print(f"    {step},")


if __name__ == "__main__":
    main()
