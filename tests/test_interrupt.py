"""Ctrl-C stops a long compress, decompress or train, which then leave the
engine as it was.

Each case runs the call in a child process on several megabytes of random
letters (seconds of work), and the parent sends SIGINT shortly after the call
has begun."""

import signal
import subprocess
import sys
import time

import pytest

CHILD = r"""
import os, random, signal, sys, tavrin

# A child started in the background inherits SIGINT ignored; Ctrl-C's usual
# handler raises KeyboardInterrupt.
signal.signal(signal.SIGINT, signal.default_int_handler)
operation, output = sys.argv[1], sys.argv[2]
letters = bytes(97 + b % 26 for b in range(256))
text = random.Random(5).randbytes(8_000_000).translate(letters)
sample = "Meet me at the station at half past six, not at seven."
packed_sample = tavrin.compress(sample)
calls = {
    "compress": (tavrin.compress, text),
    "decompress": (tavrin.decompress, tavrin.compress(text) if operation == "decompress" else b""),
    "train": (lambda corpus: tavrin.train(corpus, output, quiet=True), text),
}
call, argument = calls[operation]
results = []
print("ready", flush=True)
try:
    # list.extend calls from C code and keeps what the call returned before
    # the interpreter runs any signal handler: an empty list after the
    # KeyboardInterrupt means that the call itself was stopped.
    results.extend(map(call, [argument]))
except KeyboardInterrupt:
    print("interrupted" if not results else "finished before the interrupt")
# The table in use and the codec are as they were.
assert tavrin.compress(sample) == packed_sample
assert tavrin.decompress(packed_sample) == sample
print("output written" if os.path.exists(output) else "no output")
print("engine unchanged")
"""


@pytest.mark.parametrize("operation", ["compress", "decompress", "train"])
def test_sigint_stops_a_long_call(operation, tmp_path):
    output = tmp_path / "table.json"
    child = subprocess.Popen([sys.executable, "-c", CHILD, operation, str(output)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        # Well inside the shortest call: decompressing the letters takes
        # about a third of a second.
        time.sleep(0.1)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
    finally:
        child.kill()
    assert child.returncode == 0, err
    assert out.splitlines() == ["interrupted", "no output", "engine unchanged"]


RESIZER = r"""
import random, signal, sys, tavrin

letters = bytes(97 + b % 26 for b in range(256))
original = random.Random(7).randbytes(4_000_000).translate(letters)
operation = sys.argv[1]
argument = bytearray(original if operation == "compress" else tavrin.compress(original))
expected = tavrin.compress(bytes(argument)) if operation == "compress" else original.decode()
refused = []

def resize(signum, frame):
    # Frees the buffer the call reads, unless the call holds it.
    try:
        argument.clear()
        argument.extend(b"x" * 1000)
    except BufferError:
        refused.append(signum)

signal.signal(signal.SIGALRM, resize)
signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
result = getattr(tavrin, operation)(argument)
signal.setitimer(signal.ITIMER_REAL, 0)
assert result == expected, "the call read a changed argument"
assert refused, "no handler ran during the call"
argument.clear()  # the export ends with the call
print("held", flush=True)
"""


@pytest.mark.parametrize("operation", ["compress", "decompress"])
def test_a_signal_handler_cannot_resize_a_bytearray_under_a_call(operation):
    child = subprocess.run([sys.executable, "-c", RESIZER, operation], capture_output=True, text=True, timeout=300)
    assert (child.returncode, child.stdout) == (0, "held\n"), child.stderr


@pytest.mark.parametrize("outer", ["compress", "decompress"])
def test_a_signal_handler_can_compress_and_decompress_during_a_long_call(outer):
    # The handler runs inside the long call, on the same thread, while that
    # call's working memory is in use: each call must work in memory of its own.
    import random

    import tavrin

    letters = bytes(97 + b % 26 for b in range(256))
    words = random.Random(7).randbytes(4_000_000).translate(letters)
    text = " ".join(words[i : i + 7].decode() for i in range(0, len(words), 7))
    packed = tavrin.compress(text)
    sample = "Meet me at the station at half past six, not at seven."
    packed_sample = tavrin.compress(sample)
    nested = []

    def handler(signum, frame):
        nested.append(tavrin.decompress(packed_sample) == sample and tavrin.compress(sample) == packed_sample)

    previous = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
    try:
        result = tavrin.decompress(packed) if outer == "decompress" else tavrin.compress(text)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert result == (text if outer == "decompress" else packed)
    assert nested and all(nested)
