"""The tavrin command, run as a user runs it: in a process of its own."""

import os
import random
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

import tavrin

from conftest import CORPORA

ALICE = CORPORA / "canterbury" / "alice29.txt"
BANNER = b"--- ROUTER TRAINING PHASE STARTED (2nd-Order Markov) ---\n"


def cli(*args, stdin: bytes = b"", cwd: Path, stdout=subprocess.PIPE) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "tavrin_cli", *map(str, args)], input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, cwd=cwd, timeout=300)


def random_text(seed: int, pieces: int = 4000) -> bytes:
    """UTF-8 text with words, every kind of blank, controls, NUL and code points of every plane."""
    rng = random.Random(seed)
    words = ["the", "The", "QUICK", "fox", "don't", "e-mail", "Grüße", "世界", "🎉", "x" * 40, "12.5%",
             " ", "  ", "\n", "\r\n", "\t", "\x00", "\x0b", "\x7f", "\u2028", ",", "."]
    out = []
    for _ in range(pieces):
        if rng.random() < 0.9:
            out.append(rng.choice(words))
        else:
            code = rng.randrange(0x10FFFF - 0x800)
            out.append(chr(code + 0x800 if code >= 0xD800 else code))  # no surrogates
    return "".join(out).encode()


TEXTS = [
    pytest.param(b"", id="empty"),
    pytest.param(b"Meet me at the station at half past six.\n", id="short"),
    pytest.param(random_text(1), id="random-1"),
    pytest.param(random_text(2, pieces=200), id="random-2"),
    pytest.param(ALICE, id="alice29", marks=pytest.mark.skipif(not ALICE.is_file(), reason="no corpora")),
]


def as_bytes(text) -> bytes:
    return text.read_bytes() if isinstance(text, Path) else text


@pytest.mark.parametrize("text", TEXTS)
def test_round_trip_through_pipes(tmp_path, text, embedded_engine):
    data = as_bytes(text)
    packed = cli("compress", stdin=data, cwd=tmp_path)
    assert packed.returncode == 0, packed.stderr
    assert packed.stdout == tavrin.compress(data)
    unpacked = cli("decompress", "-", "-o", "-", stdin=packed.stdout, cwd=tmp_path)
    assert unpacked.returncode == 0, unpacked.stderr
    assert unpacked.stdout == data
    assert packed.stderr == unpacked.stderr == b""


@pytest.mark.parametrize("text", TEXTS)
def test_round_trip_through_files(tmp_path, text):
    source = tmp_path / "in.txt"
    source.write_bytes(as_bytes(text))
    assert cli("compress", source, "-o", "packed.tvr", cwd=tmp_path).returncode == 0
    assert cli("decompress", "packed.tvr", "--output", "out.txt", cwd=tmp_path).returncode == 0
    assert (tmp_path / "out.txt").read_bytes() == source.read_bytes()


def test_missing_files_are_usage_errors(tmp_path):
    for args in [("compress", "nope.txt"), ("decompress", "nope.tvr", "-o", "out.txt"),
                 ("--vocab", "nope.txt", "compress"), ("compress", "--router", "nope.json"),
                 ("train", "nope.txt", "-o", "out.json"), ("train", tmp_path, "-o", "out.json")]:
        result = cli(*args, cwd=tmp_path)
        assert result.returncode == 2, args
        assert result.stderr.startswith(b"tavrin: cannot read "), args
        assert result.stdout == b""
    assert list(tmp_path.iterdir()) == []
    assert cli("train", "nope.txt", cwd=tmp_path).stderr == \
        b"tavrin: cannot read corpus 'nope.txt': No such file or directory\n"


def test_usage_errors(tmp_path):
    for args in [(), ("squeeze",), ("compress", "--level", "9"), ("train",)]:
        result = cli(*args, cwd=tmp_path)
        assert result.returncode == 2, args
        assert b"usage: tavrin" in result.stderr


@pytest.mark.parametrize("stream,message", [
    (lambda: bytes.fromhex("00 05 20"), b"damaged tavrin stream: prefix runs past the end"),
    (lambda: tavrin.compress(b"caf\xe9"), b"does not decode to UTF-8 text"),
], ids=["damaged", "not-utf8"])
def test_undecodable_input_fails_with_status_1(tmp_path, stream, message):
    (tmp_path / "bad.tvr").write_bytes(stream())
    result = cli("decompress", "bad.tvr", "-o", "out.txt", cwd=tmp_path)
    assert result.returncode == 1
    assert message in result.stderr and b"--vocab and --router" in result.stderr
    assert not (tmp_path / "out.txt").exists()


def test_text_that_is_not_utf8_is_refused(tmp_path):
    result = cli("compress", stdin=b"caf\xe9 au lait", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr == b"tavrin: standard input is not UTF-8 text (invalid continuation byte at byte 3): " \
                            b"tavrin compresses UTF-8 text only\n"
    assert result.stdout == b""


def test_wrong_router_file_fails_with_status_1(tmp_path):
    (tmp_path / "router.json").write_text("[[[1, 2], [3, 4]]]")
    result = cli("--router", "router.json", "--quiet", "compress", stdin=b"hello", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr == b"tavrin: cannot load the assets: Router state 'router.json' is not a 32 x 32 x 32 " \
                            b"table: found 1 planes\n"
    assert result.stdout == b""


def test_compressed_data_is_not_written_to_a_terminal(tmp_path):
    controller, terminal = os.openpty()
    try:
        result = cli("compress", stdin=b"hello", cwd=tmp_path, stdout=terminal)
    finally:
        os.close(controller)
        os.close(terminal)
    assert result.returncode == 2
    assert b"not written to a terminal" in result.stderr


def test_train_writes_the_table_and_decoding_needs_it(tmp_path, embedded_engine):
    corpus = tmp_path / "corpus.txt"
    corpus.write_bytes(random_text(3) + b" Once upon a time there was a king who had three daughters.\r\n" * 50)
    result = cli("train", corpus, "-o", "mine.json", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == BANNER + b"Training completed. Saved pre-trained matrix to 'mine.json'.\n\n"
    # The same table as the module's train.
    tavrin.train(str(corpus), str(tmp_path / "module.json"), quiet=True)
    assert (tmp_path / "mine.json").read_bytes() == (tmp_path / "module.json").read_bytes()

    text = b"It was the best of times, it was the worst of times, in the year of our Lord."
    packed = cli("--router", "mine.json", "--quiet", "compress", stdin=text, cwd=tmp_path)
    assert packed.returncode == 0 and packed.stderr == b""
    assert packed.stdout == tavrin.compress(text)
    assert cli("decompress", "--router", "mine.json", stdin=packed.stdout, cwd=tmp_path).stdout == text
    # A stream made with the embedded table does not come back with this one.
    embedded = cli("compress", stdin=text, cwd=tmp_path).stdout
    wrong = cli("decompress", "--router", "mine.json", "-q", stdin=embedded, cwd=tmp_path)
    assert wrong.returncode == 1 or wrong.stdout != text


def test_train_default_output_and_quiet(tmp_path):
    (tmp_path / "corpus.txt").write_text("hello world")
    result = cli("--quiet", "train", "corpus.txt", cwd=tmp_path)
    assert result.returncode == 0 and result.stdout == result.stderr == b""
    assert (tmp_path / "router_stateless_v5_2nd_order.json").is_file()


def test_unwritable_output_fails_with_status_1(tmp_path):
    (tmp_path / "corpus.txt").write_text("hello world")
    result = cli("compress", "corpus.txt", "-o", tmp_path / "no" / "such" / "dir.tvr", cwd=tmp_path)
    assert result.returncode == 1 and b"cannot write" in result.stderr
    result = cli("--quiet", "train", "corpus.txt", "-o", tmp_path / "no" / "such.json", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr == f"tavrin: train failed: Cannot write router state to: {tmp_path}/no/such.json\n".encode()


def test_assets_load_silently_before_or_after_the_command(tmp_path, embedded_engine):
    (tmp_path / "vocab.txt").write_text("qzx\n")
    before = cli("--vocab", "vocab.txt", "compress", stdin=b"qzx qzx", cwd=tmp_path)
    after = cli("compress", "--vocab", "vocab.txt", stdin=b"qzx qzx", cwd=tmp_path)
    assert before.returncode == after.returncode == 0
    assert before.stderr == after.stderr == b""
    tavrin.init(str(tmp_path / "vocab.txt"))
    assert before.stdout == after.stdout == tavrin.compress(b"qzx qzx") != cli("compress", stdin=b"qzx qzx",
                                                                               cwd=tmp_path).stdout


def test_console_script(tmp_path):
    script = Path(sysconfig.get_path("scripts")) / "tavrin"
    if not script.is_file():
        pytest.skip(f"no console script at {script}")
    result = subprocess.run([script, "--version"], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0 and result.stdout.startswith("tavrin ")
