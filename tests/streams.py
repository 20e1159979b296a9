"""Hand-made packed streams: any sequence of steps, including ones no encoder writes.

StreamBuilder keeps the same nine adaptive models as the codec and records the
symbols of each step in the order the decoder reads them; packed() then codes
them with rANS into a stream with any announced token count. Its output for
the steps an encoder would take equals the encoder's bytes (see
test_builder_reproduces_golden_streams), so a stream it makes for other steps
differs from a real one only where the test wants it to.
"""

RESCALE_CEILING = 16383
STATE_LOW = 1 << 31
STATE_HIGH = 1 << 63

KIND_PREDICTED, KIND_EXPERT, KIND_LITERAL, KIND_MATCH = range(4)
SEP_SPACE, SEP_NONE, SEP_BYTES = range(3)


class Model:
    def __init__(self, counts):
        self.freq = list(counts)

    def step(self, s):
        """The coding step of symbol s with the counts before it, then counts it."""
        step = (sum(self.freq[:s]), self.freq[s], sum(self.freq))
        self.freq[s] += 1
        if sum(self.freq) >= RESCALE_CEILING:
            self.freq = [(f >> 1) | 1 for f in self.freq]
        return step


def leb128(value: int) -> bytes:
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


class StreamBuilder:
    def __init__(self, expert_count: int = 32):
        self.kind = Model([8, 1, 1, 1])
        self.case = Model([8, 1, 1, 1])
        self.expert = Model([1] * expert_count)
        self.separator = Model([8, 2, 1])
        self.byte = Model([1] * 256)
        self.index = Model([1, 1, 2, 4, 8, 16, 32, 64, 128, 64, 32, 16, 8, 4, 2, 1])
        self.distance = Model([1] * 32)
        self.match_length = Model([1] * 32)
        self.length = Model([1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1, 1, 1])
        self.steps = []  # ("symbol", start, freq, total) or ("bits", value, bits)

    def symbol(self, model: Model, s: int):
        self.steps.append(("symbol",) + model.step(s))

    def number(self, model: Model, value: int):
        k = value.bit_length()
        self.symbol(model, k)
        if k >= 2:
            self.steps.append(("bits", value & ((1 << (k - 1)) - 1), k - 1))

    def raw_bytes(self, data: bytes):
        self.number(self.length, len(data))
        for b in data:
            self.symbol(self.byte, b)

    def separator_of(self, space: bytes):
        if space == b" ":
            self.symbol(self.separator, SEP_SPACE)
        elif space == b"":
            self.symbol(self.separator, SEP_NONE)
        else:
            self.symbol(self.separator, SEP_BYTES)
            self.raw_bytes(space)
        return self

    def literal(self, surface: bytes, space: bytes = b""):
        self.symbol(self.kind, KIND_LITERAL)
        self.raw_bytes(surface)
        return self.separator_of(space)

    def word(self, index: int, case: int | None = 0, space: bytes = b" ", expert: int | None = None):
        """A vocabulary word: of the predicted expert, or of `expert`; case None for a word without letters."""
        if expert is None:
            self.symbol(self.kind, KIND_PREDICTED)
        else:
            self.symbol(self.kind, KIND_EXPERT)
            self.symbol(self.expert, expert)
        self.number(self.index, index)
        if case is not None:
            self.symbol(self.case, case)
        return self.separator_of(space)

    def match(self, distance: int, length: int):
        self.symbol(self.kind, KIND_MATCH)
        self.number(self.distance, distance)
        self.number(self.match_length, length)
        return self

    def payload(self) -> bytes:
        for start in range(1, 65):
            coded = _code(self.steps, start)
            if coded is not None:
                return coded
        raise AssertionError("no start state gives a decodable payload")

    def packed(self, token_count: int, prefix: bytes = b"") -> bytes:
        return leb128(token_count) + leb128(len(prefix)) + prefix + self.payload()


def _code(steps, start):
    """rANS over steps, last to first, with 32-bit words. Gives up (None) where
    a word would leave the state below STATE_LOW, which the decoder would
    misread; the engine's coder backtracks there instead."""
    x = start
    words = []
    for i in range(len(steps) - 1, -1, -1):
        step = steps[i]
        if step[0] == "bits":
            _, value, bits = step
            if x >= STATE_HIGH >> bits:
                words.append(x & 0xFFFFFFFF)
                x >>= 32
            x = (x << bits) | value
            continue
        _, c, f, m = step
        if x >= (STATE_HIGH // m) * f:
            words.append(x & 0xFFFFFFFF)
            x >>= 32
            x = (x // f) * m + x % f + c
            if x < STATE_LOW and i > 0:
                return None
        else:
            x = (x // f) * m + x % f + c
    state_bytes = max(1, (x.bit_length() + 7) // 8)
    out = bytearray([state_bytes]) + x.to_bytes(state_bytes, "big")
    for w in reversed(words):
        out += w.to_bytes(4, "big")
    return bytes(out)
