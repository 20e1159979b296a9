"""Ctrl-C stops a long compress, decompress or train, which then leave the
engine as it was.

Each case runs the call in a child process on several megabytes of random
letters (seconds of work), and the parent sends SIGINT shortly after the call
has begun."""

import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

CHILD = r"""
import os, random, signal, sys, tavrin

# A child started in the background inherits SIGINT ignored; Ctrl-C's usual
# handler raises KeyboardInterrupt.
signal.signal(signal.SIGINT, signal.default_int_handler)
operation, output = sys.argv[1], sys.argv[2]
letters = bytes(97 + b % 26 for b in range(256))
# A sanitizer's instrumentation makes every call many times longer: a quarter
# of the letters still keeps each call well past the interrupt, and making the
# stream to decompress takes a quarter of the time.
instrumented = any(runtime in os.environ.get("LD_PRELOAD", "") for runtime in ("libasan", "libtsan"))
text = random.Random(5).randbytes(8_000_000 if instrumented else 32_000_000).translate(letters)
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


def interrupt_child(code: str, *arguments: str) -> tuple[int, str, str]:
    """Runs code in a child, sends it SIGINT shortly after it prints "ready",
    and returns its status and what it printed after that."""
    child = subprocess.Popen([sys.executable, "-c", code, *arguments], stdout=subprocess.PIPE,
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
    return child.returncode, out, err


@pytest.mark.parametrize("operation", ["compress", "decompress", "train"])
def test_sigint_stops_a_long_call(operation, tmp_path):
    status, out, err = interrupt_child(CHILD, operation, str(tmp_path / "table.json"))
    assert status == 0, err
    assert out.splitlines() == ["interrupted", "no output", "engine unchanged"]


OVERLAPPING_CHILD = r"""
import signal, sys, tavrin
sys.path.insert(0, sys.argv[1])
from streams import StreamBuilder
signal.signal(signal.SIGINT, signal.default_int_handler)
# "a " copied by one match of distance 1, a token at a time: 64 MB of text
# from a stream of a few bytes, in one step of the stream.
packed = StreamBuilder().literal(b"a", b" ").match(1, 2**25 - 1).packed(2**25)
results = []
print("ready", flush=True)
try:
    results.extend(map(tavrin.decompress, [packed]))
except KeyboardInterrupt:
    print("interrupted" if not results else "finished before the interrupt")
"""


def test_sigint_stops_a_long_overlapping_match():
    status, out, err = interrupt_child(OVERLAPPING_CHILD, str(Path(__file__).parent))
    assert (status, out) == (0, "interrupted\n"), err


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


# --- Calls that work on native threads ----------------------------------------------------------------

NATIVE_CHILD = r"""
import functools, signal, sys, tavrin

operation, threads, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
packed = open(path, "rb").read()
text = None if operation.startswith("decompress") or operation == "Decompressor" else tavrin.decompress_file_data(packed)
compressor = tavrin.Compressor(threads=threads)
decompressor = tavrin.Decompressor(threads=threads)
# Callables made in C (no Python frame of their own, see CHILD above).
calls = {
    # One long item: the batch must stop inside it, not only between items.
    "compress_many": (functools.partial(tavrin.compress_many, threads=threads), [text]),
    "compress_file_data": (functools.partial(tavrin.compress_file_data, threads=threads), text),
    # The file four times over: four members, one after another.
    "decompress_file_data": (functools.partial(tavrin.decompress_file_data, threads=threads), packed * 4),
    # Twice the text: more than a block per thread, so that blocks are coded.
    "Compressor": (compressor.compress, text and text + text),
    "Decompressor": (decompressor.decompress, packed),
}
sample = "Meet me at the station at half past six, not at seven."
packed_sample = tavrin.compress_file_data(sample)
signal.signal(signal.SIGALRM, signal.default_int_handler)
results = []
# The kernel's timer: on time however busy the machine is.
signal.setitimer(signal.ITIMER_REAL, 0.2)
call, argument = calls[operation]
try:
    # Keeps what the call returned before any handler runs (see CHILD above).
    results.extend(map(call, [argument]))
except KeyboardInterrupt:
    print("interrupted" if not results else "finished before the interrupt")
# An object whose call was stopped is as it was before the call, and goes on
# from there: the compressor holds nothing of the text it was given, the
# decompressor nothing of the file.
uses = {"Compressor": lambda: tavrin.decompress_file_data(compressor.compress(sample) + compressor.flush()) ==
                              sample.encode(),
        "Decompressor": lambda: decompressor.decompress(packed) == tavrin.decompress_file_data(packed)}
if operation in uses:
    print("went on" if uses[operation]() else "went wrong")
assert tavrin.decompress_file_data(tavrin.compress_file_data(sample, threads=threads)) == sample.encode()
assert tavrin.compress_file_data(sample) == packed_sample
print("engine unchanged")
"""


@pytest.fixture(scope="module")
def long_file(tmp_path_factory):
    """A tavrin file of 32 MB of random letters, one member: seconds to compress and about a second to decompress
    even on two threads, so that the interrupt at 0.2 s comes in the middle of every call."""
    import random

    import tavrin

    letters = bytes(97 + b % 26 for b in range(256))
    text = random.Random(5).randbytes(32_000_000).translate(letters)
    path = tmp_path_factory.mktemp("long") / "letters.tvr"
    path.write_bytes(tavrin.compress_file_data(text, threads=2))
    return path


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("operation", ["compress_many", "compress_file_data", "decompress_file_data", "Compressor",
                                       "Decompressor"])
def test_sigint_stops_calls_on_native_threads(operation, threads, long_file):
    child = subprocess.run([sys.executable, "-c", NATIVE_CHILD, operation, str(threads), str(long_file)],
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-3000:]
    lines = child.stdout.splitlines()
    assert lines[0] == "interrupted"
    assert lines[1:] == (["went on", "engine unchanged"] if operation in ("Compressor", "Decompressor")
                         else ["engine unchanged"])


WRITER = r"""
import random, signal, sys, tavrin

path, threads, after = sys.argv[1], int(sys.argv[2]), sys.argv[3]
letters = bytes(97 + b % 26 for b in range(256))
text = random.Random(5).randbytes(16_000_000).translate(letters)
signal.signal(signal.SIGALRM, signal.default_int_handler)
try:
    with tavrin.open(path, "wb", threads=threads) as f:
        f.write(b"written before\n")
        # The kernel's timer: on time however busy the machine is.
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        try:
            f.write(text)
            print("finished before the interrupt")
        except KeyboardInterrupt:
            print("interrupted at", f.tell())
            if after == "leave":
                raise
        f.write(b"written after\n")
except KeyboardInterrupt:
    print("left")
print(tavrin.open(path).read())
"""


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("after, expected", [
    ("go on", ["interrupted at 15", "b'written before\\nwritten after\\n'"]),
    ("leave", ["interrupted at 15", "left", "b'written before\\n'"]),
])
def test_sigint_while_writing_a_file_keeps_what_was_written(tmp_path, threads, after, expected):
    """Ctrl-C in a write raises KeyboardInterrupt and leaves the file object as before the write: it
    goes on, and closing it (leaving the with block by the interrupt too) writes what came before."""
    child = subprocess.run([sys.executable, "-c", WRITER, str(tmp_path / "notes.tvr"), str(threads), after],
                           capture_output=True, text=True, timeout=300)
    assert (child.returncode, child.stdout.splitlines()) == (0, expected), child.stderr[-3000:]


GETTERS = r"""
import signal, sys, tavrin

packed = open(sys.argv[1], "rb").read()
decompressor = tavrin.Decompressor(threads=int(sys.argv[2]))
seen = []
results = []

def look(signum, frame):
    # Runs inside decompress, on the thread that called it, while the call
    # holds the object: the properties must answer without waiting for it.
    try:
        decompressor.decompress(b"")
        again = "went on"
    except (ValueError, EOFError) as error:
        again = str(error)
    seen.append((not results, decompressor.eof, decompressor.needs_input, decompressor.unused_data, again))

signal.signal(signal.SIGALRM, look)
signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
results.extend(map(decompressor.decompress, [packed + b"tail"]))
signal.setitimer(signal.ITIMER_REAL, 0)
# A handler can also run just before the call starts (the timer may fire
# before a loaded machine gets there) or just after it ends: there the nested
# call goes on. Only the handlers that met the running call are checked, and
# every one of those must see the state from before it.
in_use = "the decompressor is in use by a call on this thread (a signal handler called it)"
during = [view for view in seen if view[4] == in_use]
assert during, "no handler ran during the call"
assert set(during) == {(True, False, True, b"", in_use)}, set(during)
assert (decompressor.eof, decompressor.needs_input, decompressor.unused_data) == (True, False, b"tail")
print("answered")
"""


@pytest.mark.parametrize("threads", [1, 2])
def test_a_decompressor_answers_its_properties_during_a_call(threads, long_file):
    child = subprocess.run([sys.executable, "-c", GETTERS, str(long_file), str(threads)], capture_output=True,
                           text=True, timeout=300)
    assert (child.returncode, child.stdout) == (0, "answered\n"), child.stderr[-3000:]
