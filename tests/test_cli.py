"""The tavrin command, run as a user runs it: in a process of its own."""

import contextlib
import fcntl
import json
import os
import random
import resource
import stat
import struct
import subprocess
import sys
import sysconfig
import termios
import textwrap
import time
from collections.abc import Callable
from pathlib import Path

import pytest

import tavrin

from conftest import CORPORA, under_asan

ALICE = CORPORA / "canterbury" / "alice29.txt"
BANNER = b"--- ROUTER TRAINING PHASE STARTED (2nd-Order Markov) ---\n"


def cli(*args, stdin: bytes = b"", cwd: Path, stdout=subprocess.PIPE, **options) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "tavrin_cli", *map(str, args)], input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, cwd=cwd, timeout=300, **options)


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


@pytest.mark.parametrize("raw,packs", [([], tavrin.compress_file_data), (["--raw"], tavrin.compress)],
                         ids=["file", "raw"])
@pytest.mark.parametrize("text", TEXTS)
def test_round_trip_through_pipes(tmp_path, text, raw, packs, embedded_engine):
    data = as_bytes(text)
    packed = cli("compress", *raw, stdin=data, cwd=tmp_path)
    assert packed.returncode == 0, packed.stderr
    assert packed.stdout == packs(data)
    unpacked = cli("decompress", *raw, "-", "-o", "-", stdin=packed.stdout, cwd=tmp_path)
    assert unpacked.returncode == 0, unpacked.stderr
    assert unpacked.stdout == data
    assert packed.stderr == unpacked.stderr == b""


@pytest.mark.parametrize("raw", [[], ["--raw"]], ids=["file", "raw"])
@pytest.mark.parametrize("text", TEXTS)
def test_round_trip_through_files(tmp_path, text, raw):
    source = tmp_path / "in.txt"
    source.write_bytes(as_bytes(text))
    assert cli("compress", *raw, source, "-o", "packed.tvr", cwd=tmp_path).returncode == 0
    assert cli("decompress", *raw, "packed.tvr", "--output", "out.txt", cwd=tmp_path).returncode == 0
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
def test_undecodable_bare_stream_fails_with_status_1(tmp_path, stream, message):
    (tmp_path / "bad.tvr").write_bytes(stream())
    result = cli("decompress", "--raw", "bad.tvr", "-o", "out.txt", cwd=tmp_path)
    assert result.returncode == 1
    assert message in result.stderr and b"--vocab and --router" in result.stderr
    assert sorted(os.listdir(tmp_path)) == ["bad.tvr"]


@pytest.mark.parametrize("raw", [[], ["--raw"]], ids=["file", "raw"])
def test_text_that_is_not_utf8_is_refused(tmp_path, raw):
    result = cli("compress", *raw, stdin=b"caf\xe9 au lait", cwd=tmp_path)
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
    # The same table as the module's train, which puts it in use.
    embedded_id = tavrin.asset_id()
    tavrin.train(str(corpus), str(tmp_path / "module.json"), quiet=True)
    assert (tmp_path / "mine.json").read_bytes() == (tmp_path / "module.json").read_bytes()
    mine_id = tavrin.asset_id()

    text = b"It was the best of times, it was the worst of times, in the year of our Lord."
    packed = cli("--router", "mine.json", "--quiet", "compress", "--raw", stdin=text, cwd=tmp_path)
    assert packed.returncode == 0 and packed.stderr == b""
    assert packed.stdout == tavrin.compress(text)
    assert cli("decompress", "--raw", "--router", "mine.json", stdin=packed.stdout, cwd=tmp_path).stdout == text
    # A stream made with the embedded table comes back as another text with this one, and nothing tells:
    # a bare stream has no checksum and does not name its assets.
    embedded = cli("compress", "--raw", stdin=text, cwd=tmp_path).stdout
    wrong = cli("decompress", "--raw", "--router", "mine.json", "-q", stdin=embedded, cwd=tmp_path)
    assert (wrong.returncode, wrong.stderr) == (0, b"") and wrong.stdout != text
    # A tavrin file names its assets: read with others, it is refused, naming both.
    packed = cli("compress", stdin=text, cwd=tmp_path).stdout
    refused = cli("decompress", "--router", "mine.json", "-q", stdin=packed, cwd=tmp_path)
    assert (refused.returncode, refused.stdout) == (1, b"")
    assert refused.stderr == (f"tavrin: standard input: tavrin file: made with other assets (the file's "
                              f"{embedded_id}, in use {mine_id}): decompress with the --vocab and --router it was "
                              "compressed with\n").encode()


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
    assert result.stderr == f"tavrin: cannot write '{tmp_path}/no/such.json': No such file or directory\n".encode()


def test_assets_load_silently_before_or_after_the_command(tmp_path, embedded_engine):
    (tmp_path / "vocab.txt").write_text("qzx\n")
    before = cli("--vocab", "vocab.txt", "compress", stdin=b"qzx qzx", cwd=tmp_path)
    after = cli("compress", "--vocab", "vocab.txt", stdin=b"qzx qzx", cwd=tmp_path)
    assert before.returncode == after.returncode == 0
    assert before.stderr == after.stderr == b""
    embedded = cli("compress", stdin=b"qzx qzx", cwd=tmp_path).stdout
    tavrin.init(str(tmp_path / "vocab.txt"))
    assert before.stdout == after.stdout == tavrin.compress_file_data(b"qzx qzx") != embedded


def test_console_script(tmp_path):
    script = Path(sysconfig.get_path("scripts")) / "tavrin"
    if not script.is_file():
        pytest.skip(f"no console script at {script}")
    result = subprocess.run([script, "--version"], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0 and result.stdout == f"tavrin {tavrin.__version__}\n"


# A text of 2.2 MB with a short stream: its output is many times a pipe's capacity.
LONG_TEXT = b"It was the best of times, it was the worst of times, it was the age of wisdom.\n" * 28_000


@pytest.fixture(scope="module")
def long_stream() -> bytes:
    return tavrin.compress_file_data(LONG_TEXT)


def redirect(fd: int, path: str) -> Callable[[], None]:
    return lambda: os.dup2(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), fd)


def close(fd: int) -> Callable[[], None]:
    return lambda: os.close(fd)


def file_size_limit(size: int, then: Callable[[], None] = lambda: None) -> Callable[[], None]:
    """Files grow to size bytes at most, as on a disk that is full: the write that crosses the limit is cut
    short and the next one fails with EFBIG."""
    return lambda: (resource.setrlimit(resource.RLIMIT_FSIZE, (size, size)), then())


NO_SPACE = b"No space left on device\n"
TOO_LARGE = b"File too large\n"


@pytest.mark.parametrize("unbuffered", ["", "1"], ids=["buffered", "unbuffered"])
@pytest.mark.parametrize("args,set_up,status,stderr", [
    (["decompress", "-c", "long.tvr"], redirect(1, "/dev/full"), 1,
     b"tavrin: cannot write standard output: " + NO_SPACE),
    (["decompress", "long.tvr", "-o", "/dev/full"], None, 1, b"tavrin: cannot write '/dev/full': " + NO_SPACE),
    (["decompress", "-c", "long.tvr"], file_size_limit(32768, redirect(1, "cut.txt")), 1,
     b"tavrin: cannot write standard output: " + TOO_LARGE),
    (["decompress", "long.tvr", "-o", "out.txt"], file_size_limit(32768), 1,
     b"tavrin: cannot write 'out.txt': " + TOO_LARGE),
    (["compress", "-c", "in.txt"], close(1), 1, b"tavrin: cannot write standard output: it is closed\n"),
    (["decompress"], close(0), 2, b"tavrin: cannot read standard input: it is closed\n"),
    (["compress", "in.txt", "-o", "out.tvr"], lambda: (os.close(0), os.close(1)), 0, b""),
    (["--help"], redirect(1, "/dev/full"), 1, b"tavrin: cannot write standard output: " + NO_SPACE),
    # Without a standard error the message is lost, but never written into the output.
    (["decompress", "nope.tvr"], close(2), 2, b""),
    (["decompress", "nope.tvr"], redirect(2, "/dev/full"), 2, b""),
    (["squeeze"], close(2), 2, b""),
], ids=["stdout-full", "file-full", "stdout-cut", "file-cut", "stdout-closed", "stdin-closed", "both-closed-unused",
        "help-to-full", "stderr-closed", "stderr-full", "usage-stderr-closed"])
def test_standard_streams_and_full_disks(tmp_path, long_stream, args, set_up, status, stderr, unbuffered):
    """Every byte is written, or one line says why with status 1; nothing fails later at the interpreter's exit."""
    (tmp_path / "long.tvr").write_bytes(long_stream)
    (tmp_path / "in.txt").write_bytes(b"Meet me at the station.")
    result = cli(*args, cwd=tmp_path, preexec_fn=set_up, env=dict(os.environ, PYTHONUNBUFFERED=unbuffered))
    assert (result.returncode, result.stderr, result.stdout) == (status, stderr, b"")
    # A cut output file is removed (never a device), and so is its temporary file.
    assert set(os.listdir(tmp_path)) <= {"long.tvr", "in.txt", "cut.txt", "out.tvr"}
    assert os.path.exists("/dev/full")
    if status == 0:
        assert (tmp_path / "out.tvr").read_bytes() == tavrin.compress_file_data(b"Meet me at the station.")


def pipe_level(fd: int) -> int:
    """How many bytes wait in the pipe read through fd."""
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, bytes(4)), sys.byteorder)


def wait_for(condition: Callable[[], bool], child: subprocess.Popen) -> None:
    while not condition() and child.poll() is None:
        time.sleep(0.01)


@pytest.mark.parametrize("unbuffered", ["", "1"], ids=["buffered", "unbuffered"])
def test_non_blocking_output_waits_for_a_slow_reader(tmp_path, long_stream, unbuffered):
    """Another process set the pipe non-blocking: the command waits while it is full, as gzip does."""
    (tmp_path / "long.tvr").write_bytes(long_stream)
    read_end, write_end = os.pipe()
    child = subprocess.Popen([sys.executable, "-m", "tavrin_cli", "decompress", "-c", "long.tvr"], cwd=tmp_path,
                             stdout=write_end, stderr=subprocess.PIPE, preexec_fn=lambda: os.set_blocking(1, False),
                             env=dict(os.environ, PYTHONUNBUFFERED=unbuffered))
    os.close(write_end)
    with open(read_end, "rb") as reader:
        capacity = fcntl.fcntl(read_end, fcntl.F_GETPIPE_SZ)
        wait_for(lambda: pipe_level(read_end) == capacity, child)  # the reader starts once the pipe is full
        assert reader.read() == LONG_TEXT
    assert (child.communicate(timeout=300)[1], child.returncode) == (b"", 0)


def test_non_blocking_input_waits_for_a_slow_writer(tmp_path):
    """Input that arrives in parts on a non-blocking pipe is read whole."""
    text = random_text(4, pieces=20_000)
    read_end, write_end = os.pipe()
    child = subprocess.Popen([sys.executable, "-m", "tavrin_cli", "compress", "-o", "out.tvr"], cwd=tmp_path,
                             stdin=read_end, stderr=subprocess.PIPE, preexec_fn=lambda: os.set_blocking(0, False))
    os.close(read_end)
    with open(write_end, "wb", buffering=0) as writer:
        writer.write(text[:1000])
        wait_for(lambda: pipe_level(write_end) == 0, child)  # the command has read the first part
        time.sleep(0.2)
        writer.write(text[1000:])
    assert (child.communicate(timeout=300)[1], child.returncode) == (b"", 0)
    assert (tmp_path / "out.tvr").read_bytes() == tavrin.compress_file_data(text)


@under_asan
@pytest.mark.parametrize("args,headroom", [
    (["compress", "--raw", "big.txt", "-o", "out"], 8 << 20),
    (["compress", "--raw", "big.txt", "-o", "out"], 96 << 20),
    (["decompress", "--raw", "big.bin", "-o", "out"], 24 << 20),
    (["decompress", "-T1", "big.tvr", "-o", "out"], 16 << 20),  # less than a 16 MiB block's text alone
], ids=["reading", "compressing", "decompressing-raw", "decompressing-file"])
def test_out_of_memory_is_one_line(tmp_path, args, headroom):
    """With the address space limited to a little (reading fails) or some (the engine fails) more than the
    child holds once the engine is loaded: a limit relative to its own size holds on any build. Memory that
    runs out while a block decodes is no damage to the file."""
    big = LONG_TEXT * 12  # 27 MB: the engine needs several times that
    inputs = {"big.txt": big, "big.bin": tavrin.compress(big), "big.tvr": tavrin.compress_file_data(big, 16 << 20)}
    name = args[-3]
    (tmp_path / name).write_bytes(inputs[name])
    limit_and_run = f"""
        import resource, sys, tavrin, tavrin_cli
        tavrin.compress("loads the engine")
        with open("/proc/self/status") as status:
            size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (size + {headroom}, resource.RLIM_INFINITY))
        sys.exit(tavrin_cli.main({args!r}))
    """
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(limit_and_run)], capture_output=True, cwd=tmp_path,
                            timeout=300)
    assert (result.returncode, result.stderr) == (1, f"tavrin: {args[0]} failed: out of memory\n".encode())
    assert os.listdir(tmp_path) == [name]


OLD_TABLE = b"[[[1]]]"


@pytest.mark.parametrize("args,set_up,status,stderr,after", [
    (["-o", "keep.json"], None, 1, b"tavrin: 'keep.json' already exists: use -f to overwrite it\n", OLD_TABLE),
    (["-o", "corpus.txt"], None, 2, b"tavrin: 'corpus.txt' is both the input and the output\n", None),
    (["-f", "-o", "corpus.txt"], None, 2, b"tavrin: 'corpus.txt' is both the input and the output\n", None),
    (["-f", "-o", "link.json"], None, 2, b"tavrin: 'link.json' is both the input and the output\n", None),
    # A write cut short (a full disk) leaves the old table as it was.
    (["-f", "-o", "keep.json"], file_size_limit(100), 1,
     b"tavrin: train failed: Cannot write router state to: keep.json\n", OLD_TABLE),
    (["-f", "-o", "keep.json"], None, 0, b"", "new"),
], ids=["exists", "corpus", "corpus-forced", "link-to-corpus", "cut", "forced"])
def test_train_output_is_written_whole_or_not_at_all(tmp_path, args, set_up, status, stderr, after,
                                                    embedded_engine):
    """train -o follows the rules of the other outputs: -f to replace a file, never the corpus, and a table
    written under a temporary name and renamed into place."""
    corpus = b"the cat sat on the mat. " * 100
    (tmp_path / "corpus.txt").write_bytes(corpus)
    (tmp_path / "keep.json").write_bytes(OLD_TABLE)
    (tmp_path / "link.json").symlink_to("corpus.txt")
    result = cli("-q", "train", "corpus.txt", *args, cwd=tmp_path, preexec_fn=set_up)
    assert (result.returncode, result.stderr, result.stdout) == (status, stderr, b"")
    assert (tmp_path / "corpus.txt").read_bytes() == corpus
    assert sorted(os.listdir(tmp_path)) == ["corpus.txt", "keep.json", "link.json"]
    if after == "new":
        tavrin.train(str(tmp_path / "corpus.txt"), str(tmp_path / "module.json"), quiet=True)
        assert (tmp_path / "keep.json").read_bytes() == (tmp_path / "module.json").read_bytes()
        assert stat.S_IMODE((tmp_path / "keep.json").stat().st_mode) == 0o666 & ~current_umask()
    elif after is not None:
        assert (tmp_path / "keep.json").read_bytes() == after


def current_umask() -> int:
    umask = os.umask(0)
    os.umask(umask)
    return umask


# train-dictionary ------------------------------------------------------------------

MESSAGES = [f"See you at the standup at {9 + i % 3}:{i % 6}0. Notes from standup {i} are in the wiki."
            for i in range(300)]


@pytest.fixture
def messages(tmp_path) -> Path:
    (tmp_path / "lines.txt").write_text("".join(f"{message}\n" for message in MESSAGES))
    return tmp_path


@pytest.mark.parametrize("size,in_bytes,status", [
    ("1", 1, 2), ("255", 255, 2), ("256", 256, 0), ("16M", 16 << 20, 0), ("16777217", (16 << 20) + 1, 2),
    ("16385K", (16 << 20) + 1024, 2), ("99999999999999999999", None, 2), ("99999999999999999999M", None, 2),
])
def test_train_dictionary_takes_the_sizes_training_takes(messages, size, in_bytes, status):
    """A size that training would refuse is a usage error before a sample is read, in one line that echoes no
    sample; the range is training's own."""
    result = cli("train-dictionary", "--lines", "lines.txt", "-o", "d.tvd", "--size", size, "-q", cwd=messages)
    assert (result.returncode, result.stdout) == (status, b"")
    if status:
        assert result.stderr.endswith(f"error: argument --size: {size!r} is outside 256 bytes to 16M\n".encode())
        assert b"usage: tavrin train-dictionary" in result.stderr and b"standup" not in result.stderr
        assert not (messages / "d.tvd").exists()
    else:
        assert result.stderr == b""
        assert len((messages / "d.tvd").read_bytes()) <= in_bytes
    if in_bytes is not None:
        with pytest.raises(ValueError, match="size must be from") if status else contextlib.nullcontext():
            tavrin.train_dictionary(MESSAGES, size=in_bytes)


@pytest.mark.parametrize("field,message", [
    ('"bad \\ud800 here"', "the field 'text' is not UTF-8 text (a lone surrogate \\ud800 at character 4)"),
    ('"\\udc00 low first"', "the field 'text' is not UTF-8 text (a lone surrogate \\udc00 at character 0)"),
    ('"cut \\ud83d emoji"', "the field 'text' is not UTF-8 text (a lone surrogate \\ud83d at character 4)"),
    ('"a pair \\ud83d\\ude00 is one character"', None),
], ids=["high", "low", "high-then-other", "pair"])
def test_train_dictionary_refuses_a_lone_surrogate_in_one_line(messages, field, message):
    """JSON may escape a surrogate that UTF-8 cannot carry: its line is refused as a bad JSON line is, with the file
    and the line; a pair is one character and trains."""
    lines = [json.dumps({"text": text}) for text in MESSAGES]
    lines.insert(7, '{"id": 7, "text": ' + field + '}')
    (messages / "m.jsonl").write_text("\n".join(lines) + "\n")
    result = cli("train-dictionary", "--jsonl", "text", "m.jsonl", "-o", "d.tvd", "-q", cwd=messages)
    if message is None:
        assert (result.returncode, result.stderr) == (0, b"")
        assert (messages / "d.tvd").is_file()
        return
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.decode() == f"tavrin: 'm.jsonl' line 8: {message}\n"
    assert not (messages / "d.tvd").exists()


@pytest.mark.parametrize("quiet", [False, True], ids=["report", "quiet"])
def test_train_dictionary_to_standard_output(messages, quiet):
    """-o - writes the dictionary to standard output, as -c does for compress, and the report line goes to standard
    error; no file named "-" appears."""
    quietly = ["-q"] if quiet else []
    result = cli("train-dictionary", "--lines", "lines.txt", "-o", "-", *quietly, cwd=messages)
    assert result.returncode == 0
    assert cli("train-dictionary", "--lines", "lines.txt", "-o", "d.tvd", "-q", cwd=messages).returncode == 0
    assert result.stdout == (messages / "d.tvd").read_bytes()
    assert sorted(os.listdir(messages)) == ["d.tvd", "lines.txt"]
    d = tavrin.Dictionary(result.stdout)
    expected = "" if quiet else (f"Wrote the dictionary {d.id:016x} to standard output: {len(result.stdout):,} "
                                 f"bytes from 300 samples; on the samples held back: ")
    assert result.stderr.decode().startswith(expected) and result.stderr.count(b"\n") == (not quiet)


@pytest.mark.parametrize("named", [False, True], ids=["stdout", "named"])
def test_train_dictionary_is_not_written_to_a_terminal(messages, named):
    controller, terminal = os.openpty()
    try:
        output = os.ttyname(terminal) if named else "-"
        result = cli("train-dictionary", "--lines", "lines.txt", "-o", output, cwd=messages,
                     stdout=subprocess.PIPE if named else terminal)
        os.set_blocking(controller, False)
        with pytest.raises(BlockingIOError):
            os.read(controller, 1024)
    finally:
        os.close(controller)
        os.close(terminal)
    assert (result.returncode, result.stdout or b"") == (2, b"")
    assert result.stderr == b"tavrin: a dictionary is not written to a terminal: use -o FILE or a pipe\n"
    assert os.listdir(messages) == ["lines.txt"]


@pytest.mark.parametrize("files,count", [(["one.txt"], "1 sample"), (["one.txt", "two.txt"], "2 samples")])
def test_train_dictionary_counts_its_samples(messages, files, count):
    (messages / "one.txt").write_text("\n".join(MESSAGES[:100]))
    (messages / "two.txt").write_text("\n".join(MESSAGES[100:]))
    result = cli("train-dictionary", *files, "-o", "d.tvd", cwd=messages)
    assert (result.returncode, result.stderr) == (0, b"")
    assert f" bytes from {count}; on the samples held back: ".encode() in result.stdout


def terminal_output(fd: int) -> bytes:
    """Everything written to a terminal whose other end fd is, once every writer has closed it."""
    out = b""
    while True:
        try:
            piece = os.read(fd, 4096)
        except OSError:  # EIO: no writer left
            return out
        if not piece:
            return out
        out += piece


@pytest.mark.parametrize("columns", [30, 40])
def test_train_dictionary_progress_fits_the_terminal(messages, columns):
    """The line that says what training does is cut to the terminal's width, as the progress line is: a line that
    wrapped could not be erased."""
    controller, terminal = os.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    try:
        result = subprocess.run([sys.executable, "-m", "tavrin_cli", "train-dictionary", "--lines", "lines.txt", "-o",
                                 "d.tvd"], stdout=subprocess.PIPE, stderr=terminal, cwd=messages, timeout=300)
        os.close(terminal)
        shown = terminal_output(controller)
    finally:
        os.close(controller)
    assert result.returncode == 0
    drawn = [line for line in shown.decode().split("\r") if line.strip()]
    assert drawn and drawn[0].startswith("training a dictionary on 300 samples"[:columns - 1])
    assert all(len(line) < columns for line in shown.decode().split("\r"))
