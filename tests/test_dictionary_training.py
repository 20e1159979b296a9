"""tavrin.train_dictionary: what it makes of samples, within what budget, and what it refuses.

The domain is generated: short changelog-like messages that share their
structure and much of their wording, as a user's own messages do.
"""

import random
import re
import signal
import subprocess
import sys
import time

import pytest

import tavrin
from conftest import plain_build_only

PACKAGES = ["libfoo", "python-bar", "gnome-baz", "texlive-qux", "rust-quux", "node-corge"]
ACTIONS = [
    "New upstream release", "Bump Standards-Version to 4.6.{n} (no changes needed)",
    "Update debian/watch to the new download location", "Fix FTBFS with GCC {n} (Closes: #10{n}{n}4{n})",
    "Drop patch applied upstream: 0{n}-fix-build.patch", "Add autopkgtest running the upstream test suite",
    "Switch to debhelper-compat {n}", "Team upload", "Rebuild against libssl3",
]
NAMES = ["Jane Doe <jane@example.org>", "Ola Nordmann <ola@example.net>", "Kim Lee <kim@example.com>"]


def message(rng: random.Random) -> str:
    package = rng.choice(PACKAGES)
    version = f"{rng.randint(0, 9)}.{rng.randint(0, 30)}-{rng.randint(1, 4)}"
    lines = [f"{package} ({version}) unstable; urgency=medium", ""]
    for _ in range(rng.randint(1, 4)):
        lines.append("  * " + rng.choice(ACTIONS).format(n=rng.randint(1, 9)))
    lines += ["", f" -- {rng.choice(NAMES)}  Mon, {rng.randint(1, 28)} Jun 20{rng.randint(10, 24)} 12:00:00 +0200"]
    return "\n".join(lines)


def domain(count: int, seed: int) -> list[str]:
    rng = random.Random(seed)
    return [message(rng) for _ in range(count)]


@pytest.fixture(scope="module")
def samples() -> list[str]:
    return domain(300, seed=1)


@pytest.fixture(scope="module")
def trained(samples) -> tavrin.Dictionary:
    return tavrin.train_dictionary(samples, size=4096)


def test_same_samples_give_the_same_bytes(samples, trained):
    again = tavrin.train_dictionary([s.encode() for s in samples], size=4096)
    assert again.as_bytes() == trained.as_bytes()
    assert again.id == trained.id and again.gain == trained.gain


@pytest.mark.parametrize("size, filled", [(256, False), (1000, False), (3000, True), (20000, False)])
def test_the_file_keeps_within_the_budget(samples, size, filled):
    d = tavrin.train_dictionary(samples, size=size)
    assert len(d.as_bytes()) <= size
    # With room for a primer and samples enough to fill it, the primer takes
    # most of the budget; 20,000 bytes hold every sample packed.
    if filled:
        assert len(d.as_bytes()) > size * 0.8


def test_the_trained_file_loads_as_itself(trained):
    loaded = tavrin.Dictionary(trained.as_bytes())
    assert loaded.id == trained.id
    assert loaded.as_bytes() == trained.as_bytes()
    assert loaded.gain is None


def test_held_out_texts_round_trip_and_come_out_smaller(internals, trained):
    held_out = domain(60, seed=2)
    data = trained.as_bytes()
    streams = internals.dictionary_compress(data, held_out)
    assert internals.dictionary_decompress(data, streams) == [t.encode() for t in held_out]
    plain = sum(len(tavrin.compress(t)) for t in held_out)
    primed = sum(len(s) for s in streams)
    assert primed < 0.8 * plain
    # The gain training reports is what it measured on its own held-back
    # samples: of the same domain, so of the same order as this one.
    assert 0.2 < trained.gain < 1
    assert trained.gain == pytest.approx(1 - primed / plain, abs=0.15)


def test_choices_are_measured_on_the_held_back_samples(internals, samples):
    report = internals.train_dictionary_report(samples, 4096)
    trials = report["trials"]
    assert {t["length_penalty"] for t in trials} == {50, 500}
    # A table that starts from the embedded one spells every count: more than
    # this budget holds.
    assert {t["router"] for t in trials} == {"ones", "samples"}
    chosen = trials[report["chosen"]]
    assert chosen["held_back_bytes"] == min(t["held_back_bytes"] for t in trials)
    assert report["gain"] == 1 - chosen["held_back_bytes"] / report["held_back_plain_bytes"]
    assert report["held_back"] == 30
    assert all(t["file_bytes"] <= 4096 for t in trials)


def test_few_samples_hold_none_back(internals):
    few = domain(5, seed=3)
    d = tavrin.train_dictionary(few, size=2048)
    assert d.gain is None
    # The primer is the samples themselves, so each codes to a few bytes.
    streams = internals.dictionary_compress(d.as_bytes(), few)
    assert internals.dictionary_decompress(d.as_bytes(), streams) == [t.encode() for t in few]
    assert sum(map(len, streams)) < 0.5 * sum(len(tavrin.compress(t)) for t in few)


def test_a_line_on_stderr_unless_quiet(samples, capsys):
    tavrin.train_dictionary(samples[:100], size=2048)
    assert capsys.readouterr().err == ""
    d = tavrin.train_dictionary(samples[:100], size=2048, quiet=False)
    err = capsys.readouterr().err
    match = re.fullmatch(r"tavrin: dictionary of ([\d,]+) bytes from 100 samples \([\d.]+ KB\); "
                         r"10 held-back samples ([\d.]+)% \u00b1 [\d.]+% smaller than without it\n", err)
    assert match, err
    assert int(match[1].replace(",", "")) == len(d.as_bytes())
    assert float(match[2]) == pytest.approx(100 * d.gain, abs=0.05)
    tavrin.train_dictionary(samples[:3], size=2048, quiet=False)
    assert "too few samples" in capsys.readouterr().err


def test_the_gain_and_its_error_are_those_of_the_held_back_samples(internals, samples, embedded_engine):
    # Every tenth sample is held back; the chosen dictionary codes each alone.
    report = internals.train_dictionary_report(samples, 4096)
    held_back = samples[::10]
    with_it = [len(stream) for stream in internals.dictionary_compress(report["bytes"], held_back)]
    tavrin.init()
    without = [len(tavrin.compress(text)) for text in held_back]
    ratio = sum(with_it) / sum(without)
    assert report["gain"] == pytest.approx(1 - ratio, rel=1e-12)
    # The standard error of a ratio of sums.
    squares = sum((w - ratio * o) ** 2 for w, o in zip(with_it, without))
    error = (squares * len(without) / (len(without) - 1)) ** 0.5 / sum(without)
    assert report["gain_error"] == pytest.approx(error, rel=1e-9)
    assert f"{100 * report['gain']:.1f}% \u00b1 {100 * error:.1f}% smaller" in report["summary"]


class Unwritable:
    def write(self, text):
        raise OSError("the disk is full")


def closed_stream():
    import io
    stream = io.StringIO()
    stream.close()
    return stream


@pytest.mark.parametrize("stderr", [None, closed_stream(), Unwritable()], ids=["None", "closed", "failing"])
def test_the_report_line_is_best_effort(samples, monkeypatch, stderr):
    quiet = tavrin.train_dictionary(samples[:100], size=2048)
    monkeypatch.setattr(sys, "stderr", stderr)
    loud = tavrin.train_dictionary(samples[:100], size=2048, quiet=False)
    assert loud.as_bytes() == quiet.as_bytes() and loud.gain == quiet.gain


@pytest.mark.parametrize("make_samples, size", [
    # One sample longer than the primer's limit: the primer is as much of its
    # beginning as fits.
    (lambda: ["the cat sat on the mat. " * 700_000], None),
    (lambda: ["the cat sat on the mat. " * 700_000], 2**24),
    # A budget far past what the primer's limit lets the file reach.
    (lambda: domain(6_000, seed=4), 2**24),
], ids=["one long sample", "one long sample, largest budget", "many samples, largest budget"])
def test_any_budget_and_any_samples_train(internals, make_samples, size):
    samples = make_samples()
    d = tavrin.train_dictionary(samples, size=size)
    assert len(d.as_bytes()) <= (size or 65536)
    primer = internals.load_dictionary(d.as_bytes())[2]
    assert 0 < len(primer) <= 768 << 10
    if len(samples) == 1:
        assert samples[0].encode().startswith(primer)
    assert d.decompress(d.compress(samples[-1])) == samples[-1]


def test_a_single_long_document_gives_a_primer_cut_after_a_blank(internals):
    words = domain(2_000, seed=5)
    document = " ".join(words)
    d = tavrin.train_dictionary([document], size=8192)
    primer = internals.load_dictionary(d.as_bytes())[2]
    assert len(d.as_bytes()) <= 8192
    assert len(primer) > 8192 and document.encode().startswith(primer)
    assert primer[-1:] in (b" ", b"\n")


@pytest.mark.parametrize("samples, size, error, message", [
    (["text", b"bytes", bytearray(b"more"), 3], None, TypeError, "sample 3: expected str, bytes or bytearray, not int"),
    (["text", "\ud800"], None, TypeError, "sample 1: a str holding a lone surrogate"),
    ("one text", None, TypeError, "not a single str"),
    (b"one text", None, TypeError, "not a single bytes"),
    (5, None, TypeError, "expected an iterable of samples, one text each, not int"),
    ([], None, ValueError, "no samples"),
    (["", b""], None, ValueError, "every sample is empty"),
    (["text"], 255, ValueError, "size must be from 256 to 16,777,216 bytes, not 255"),
    (["text"], -1, ValueError, "not -1"),
    (["text"], 2**24 + 1, ValueError, "not 16777217"),
])
def test_bad_arguments_are_refused(samples, size, error, message):
    with pytest.raises(error, match=re.escape(message)):
        tavrin.train_dictionary(samples, size=size)


def test_size_and_quiet_are_keywords_only():
    with pytest.raises(TypeError):
        tavrin.train_dictionary(["text"], 4096)  # type: ignore[misc]


INTERRUPTED_CHILD = r"""
import random, signal, tavrin
signal.signal(signal.SIGINT, signal.default_int_handler)
rng = random.Random(7)
words = ["".join(rng.choice("abcdefghij") for _ in range(rng.randint(2, 8))) for _ in range(5000)]
samples = [" ".join(rng.choices(words, k=20)) for _ in range(60_000)]
results = []
print("ready", flush=True)
try:
    results.extend(map(lambda s: tavrin.train_dictionary(s), [samples]))
except KeyboardInterrupt:
    print("interrupted" if not results else "finished before the interrupt")
"""


def test_sigint_stops_training():
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_CHILD], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        # Training on these 7 MB takes many seconds.
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert out == "interrupted\n", err


SIGNALS_CHILD = r"""
import random, signal, time, tavrin
rng = random.Random(7)
words = ["".join(rng.choice("abcdefghij") for _ in range(rng.randint(2, 8))) for _ in range(5000)]
samples = [" ".join(rng.choices(words, k=20)) for _ in range(60_000)]
# A signal every 50 ms whose handler only notes the CPU time: it runs when
# the engine looks for signals, so the gaps between its runs are how long
# Ctrl-C would wait in each part of training.
handled = []
signal.signal(signal.SIGALRM, lambda signum, frame: handled.append(time.process_time()))
signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
start = time.process_time()
tavrin.train_dictionary(samples, size=2_500_000)
signal.setitimer(signal.ITIMER_REAL, 0)
times = [start, *handled, time.process_time()]
print(f"{max(b - a for a, b in zip(times, times[1:])):.3f}")
"""


@plain_build_only
def test_training_looks_for_signals_throughout():
    # A large budget makes large candidate files, each built, loaded and
    # measured in turn. CPU time, so that a busy machine changes nothing; the
    # engine looks about every millisecond, and its longest step without a
    # look (ranking the candidate entries) takes some tenths of a second.
    child = subprocess.run([sys.executable, "-c", SIGNALS_CHILD], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-3000:]
    assert float(child.stdout) < 1.0
