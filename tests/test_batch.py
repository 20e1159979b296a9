"""compress_many and decompress_many: the single calls' results and errors, on native threads."""

import subprocess
import sys
import textwrap
import threading

import pytest

import tavrin

from conftest import run_python
from streams import StreamBuilder

TEXTS = [
    "",
    "hello world",
    " ",
    "The cat sat on the mat. The cat sat on the mat. The cat sat on the hat.",
    "Grüße aus Köln: 世界, 🎉 and naïve café prices of 3.50 €.\r\n\tIndented line\n",
    "",
    "It was a bright cold day in April, and the clocks were striking thirteen. " * 30,
    "QWERTY 1234567890 !@#$%^&*() xyzzy plugh",
]


def as_kind(text: str, kind: str):
    return {"str": text, "bytes": text.encode(), "bytearray": bytearray(text.encode())}[kind]


@pytest.mark.parametrize("threads", [None, 1, 2, 3])
def test_results_are_the_single_calls_results_in_order(threads):
    # Every input kind, in one list; items repeat so that threads share them.
    items = [as_kind(t, kind) for t in TEXTS * 3 for kind in ("str", "bytes", "bytearray")]
    packed = tavrin.compress_many(items, threads=threads)
    assert packed == [tavrin.compress(item) for item in items]
    streams = [bytearray(p) if i % 2 else p for i, p in enumerate(packed)]
    assert tavrin.decompress_many(streams, threads=threads) == [tavrin.decompress(s) for s in streams]
    assert tavrin.decompress_many(map(bytearray, packed), threads=threads) == [
        item if isinstance(item, str) else item.decode() for item in items]


@pytest.mark.parametrize("make", [tuple, iter, lambda xs: (x for x in xs), lambda xs: dict.fromkeys(xs)])
def test_any_iterable_in_a_list_out(make):
    texts = ["one", "two words", "three words here"]
    assert tavrin.compress_many(make(texts)) == [tavrin.compress(t) for t in texts]
    assert tavrin.decompress_many(make([tavrin.compress(t) for t in texts])) == texts


def test_empty_batches():
    assert tavrin.compress_many([]) == []
    assert tavrin.decompress_many(iter(()), threads=4) == []


def test_decompress_takes_a_str_as_its_utf8_bytes():
    assert tavrin.decompress_many(["\x00\x03   \x01\x01"]) == [tavrin.decompress("\x00\x03   \x01\x01")]


@pytest.mark.parametrize("call,error,message", [
    (lambda: tavrin.compress_many(["a", 3, None]), TypeError, "^item 1: expected str, bytes or bytearray, not int$"),
    (lambda: tavrin.compress_many(["a", "b", memoryview(b"c")]), TypeError, "^item 2: .* not memoryview$"),
    (lambda: tavrin.compress_many(["ok", "lone \udc80 surrogate"]), TypeError, "^item 1: .*lone surrogate"),
    (lambda: tavrin.decompress_many([b"", ["x"]]), TypeError, "^item 1: "),
    (lambda: tavrin.compress_many("a str is one text"), TypeError, r"not a single str: use compress\(\)$"),
    (lambda: tavrin.decompress_many(b"\x01\x00"), TypeError, r"not a single bytes: use decompress\(\)$"),
    (lambda: tavrin.compress_many(12), TypeError, "^expected an iterable of items, not int$"),
    (lambda: tavrin.compress_many(["a"], threads=0), ValueError, "^threads must be at least 1, not 0$"),
    (lambda: tavrin.decompress_many([], threads=-2), ValueError, "^threads must be at least 1, not -2$"),
    (lambda: tavrin.compress_many(["a"], threads=1.5), TypeError, "^threads must be an int or None, not float$"),
])
def test_argument_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


LONGEST = max(len(text.encode()) for text in TEXTS)
# One byte copied two billion times: the bound stops it at once.
BOMB = StreamBuilder().literal(b"x").match(1, 2**31 - 2).packed(2**31 - 1)


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("streams, max_length, outcome", [
    (TEXTS, LONGEST, TEXTS),
    (TEXTS, 2**70, TEXTS),
    (TEXTS, -1, TEXTS),
    (TEXTS, LONGEST - 1, f"item 6: the text exceeds max_length {LONGEST - 1}"),
    (["", "", " "], 0, "item 2: the text exceeds max_length 0"),
    (["", ""], 0, ["", ""]),
    (["fine", BOMB], 1_000_000, "item 1: the text exceeds max_length 1000000"),
])
def test_max_length_bounds_each_text(threads, streams, max_length, outcome):
    packed = [item if isinstance(item, bytes) else tavrin.compress(item) for item in streams]
    if isinstance(outcome, list):
        assert tavrin.decompress_many(packed, threads=threads, max_length=max_length) == outcome
    else:
        with pytest.raises(ValueError, match=f"^{outcome}$"):
            tavrin.decompress_many(packed, threads=threads, max_length=max_length)


def damaged_stream_error(stream: bytes) -> tuple[type, str]:
    with pytest.raises(Exception) as single:
        tavrin.decompress(stream)
    return single.type, str(single.value)


@pytest.mark.parametrize("threads", [1, 2])
def test_a_bad_stream_fails_the_batch_naming_the_lowest_index(threads):
    good = tavrin.compress_many(TEXTS)
    bad = [b"\x05\xff\xff", b"\x01\x00\x02", bytes.fromhex("0100FF")]
    errors = [damaged_stream_error(b) for b in bad]
    assert {e[0] for e in errors} <= {ValueError, RuntimeError}
    # Bad items at 40, 41 and 90 among good ones: 40 is reported, with the
    # single call's type and message.
    streams = good * 5 + [bad[0], bad[1]] + good * 6 + [bad[2]]
    with pytest.raises(errors[0][0]) as raised:
        tavrin.decompress_many(streams, threads=threads)
    assert raised.type is errors[0][0]
    assert str(raised.value) == f"item 40: {errors[0][1]}"


def test_result_that_is_not_utf8_raises_unicode_decode_error_naming_the_index():
    streams = tavrin.compress_many(["fine", b"caf\xe9 au lait", b"\xff"])
    with pytest.raises(UnicodeDecodeError) as single:
        tavrin.decompress(streams[1])
    with pytest.raises(UnicodeDecodeError) as raised:
        tavrin.decompress_many(streams)
    e, s = raised.value, single.value
    assert (e.encoding, e.object, e.start, e.end) == (s.encoding, s.object, s.start, s.end)
    assert e.reason == f"item 1: {s.reason}"


def test_first_batch_call_loads_the_assets_silently():
    result = run_python("""
        import tavrin
        assert tavrin.decompress_many(tavrin.compress_many(["of the", "hello"])) == ["of the", "hello"]
        assert tavrin.compress_many(["of the"]) == [bytes.fromhex("01000218AE")]
    """)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""


@pytest.mark.parametrize("threads", [1, 2])
def test_ctrl_c_stops_a_long_batch(threads):
    # About twenty seconds of work; the interrupt comes after half a second.
    # The kernel's timer sends it, so it arrives on time however busy the
    # machine is (a thread would first need the interpreter lock), and its
    # handler raises KeyboardInterrupt as Ctrl-C's does. A batch that could
    # not be stopped would print "finished" or run into the timeout.
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(f"""
        import signal, tavrin
        texts = ["The quick brown fox jumps over the lazy dog. " * 200] * 200_000
        signal.signal(signal.SIGALRM, signal.default_int_handler)
        signal.setitimer(signal.ITIMER_REAL, 0.5)
        try:
            tavrin.compress_many(texts, threads={threads})
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
        print(tavrin.compress_many(["still works"]) == [tavrin.compress("still works")])
    """)], capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, "interrupted\nTrue\n", "")


def test_batches_see_one_asset_set_while_init_and_train_switch_sets(tmp_path, embedded_engine):
    # Python threads run batch calls while another thread switches between the
    # embedded assets (init) and a trained table (train). Every result must be
    # what the call gives under one set or the other, never a mix of the two.
    texts = TEXTS * 8
    corpus = "zebra quartz jumps " * 300 + "Köln 世界 " * 100
    table = tmp_path / "trained.json"

    def outcome(call, items):
        try:
            return ("ok", call(items))
        except Exception as e:
            return ("error", type(e), str(e))

    tavrin.init()
    packed_a = tavrin.compress_many(texts)
    tavrin.train(corpus, str(table), quiet=True)
    packed_b = tavrin.compress_many(texts)
    assert packed_a != packed_b
    streams = [packed_a[i] if i % 2 else packed_b[i] for i in range(len(texts))]
    expected = {"compress": [], "decompress": []}
    for load in (tavrin.init, lambda: tavrin.init("", str(table))):
        load()
        expected["compress"].append(outcome(tavrin.compress_many, texts))
        expected["decompress"].append(outcome(tavrin.decompress_many, streams))
    assert expected["compress"][0] != expected["compress"][1]
    assert expected["decompress"][0] != expected["decompress"][1]

    stop = threading.Event()
    seen, failures = [], []

    def batches(threads):
        try:
            while not stop.is_set():
                for name, call, items in [("compress", tavrin.compress_many, texts),
                                          ("decompress", tavrin.decompress_many, streams)]:
                    got = outcome(lambda xs: call(xs, threads=threads), items)
                    if got in expected[name]:
                        seen.append(expected[name].index(got))
                    else:
                        failures.append((name, got))
        except BaseException as e:  # noqa: BLE001 -- reported by the main thread
            failures.append(e)

    workers = [threading.Thread(target=batches, args=(threads,)) for threads in (1, 2, 2)]
    for w in workers:
        w.start()
    try:
        for _ in range(6):
            tavrin.init()
            tavrin.train(corpus, str(table), quiet=True)
    finally:
        stop.set()
        for w in workers:
            w.join()
    assert failures == []
    assert seen


def test_a_batch_starts_no_more_threads_than_it_can_use():
    # A signal handler runs inside the call (the calling thread polls for
    # signals while the threads start and work) and counts the process's
    # threads; list.extend keeps the result only once the call has returned.
    # The count is taken against the threads before the call, once a first
    # thread has run: ThreadSanitizer's runtime then starts one of its own.
    result = run_python("""
        import functools, signal, tavrin, threading
        text = "The quick brown fox jumps over the lazy dog. " * 20
        counts, results = [], []
        def thread_count():
            with open("/proc/self/status") as status:
                return int(next(line for line in status if line.startswith("Threads:")).split()[1])
        def count_threads(signum, frame):
            threads = thread_count()
            if not results:
                counts.append(threads)
        first = threading.Thread(target=lambda: None)
        first.start()
        first.join()
        before = thread_count()
        signal.signal(signal.SIGALRM, count_threads)
        signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
        results.extend(map(functools.partial(tavrin.compress_many, threads=3000), [[text] * 20_000]))
        signal.setitimer(signal.ITIMER_REAL, 0)
        assert results[0] == [tavrin.compress(text)] * 20_000
        print(max(counts) - before if counts else "no handler ran during the call")
    """)
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) <= 255  # the cap of 256, the calling thread among them
