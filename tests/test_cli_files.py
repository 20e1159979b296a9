"""The tavrin command with tavrin files: naming, keeping and replacing files, streaming in blocks, testing and
listing, damaged input, and the progress line on a terminal."""

import contextlib
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import textwrap
import threading
import time
import uuid
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path

import pytest

import tavrin

from test_cli import LONG_TEXT, cli, random_text, wait_for

GOLDEN = Path(__file__).parent / "golden_files"
TEXT = b"Meet me at the station at half past six.\n"
OTHER = "Bring the tickets, and an umbrella.\n".encode()


@dataclass(frozen=True)
class Tvr:
    """A file's contents: the tavrin file of text."""

    text: bytes


def contents(value: bytes | Tvr) -> bytes:
    return tavrin.compress_file_data(value.text) if isinstance(value, Tvr) else value


def listing(directory: Path) -> dict[str, bytes]:
    return {path.name: path.read_bytes() for path in directory.iterdir()}


NOT_TAVRIN = b"tavrin: 'b.txt.tvr': not a tavrin file (for a bare tavrin stream, use --raw)\n"


@pytest.mark.parametrize("before,args,status,after,stdout,stderr", [
    # compress FILE writes FILE.tvr and keeps FILE unless --rm; -k is the default.
    ({"a.txt": TEXT}, ["compress", "a.txt"], 0, {"a.txt": TEXT, "a.txt.tvr": Tvr(TEXT)}, b"", b""),
    ({"a.txt": TEXT}, ["compress", "-k", "a.txt"], 0, {"a.txt": TEXT, "a.txt.tvr": Tvr(TEXT)}, b"", b""),
    ({"a.txt": TEXT}, ["compress", "--rm", "a.txt"], 0, {"a.txt.tvr": Tvr(TEXT)}, b"", b""),
    ({"a.txt": TEXT, "b.txt": OTHER}, ["compress", "a.txt", "b.txt"], 0,
     {"a.txt": TEXT, "b.txt": OTHER, "a.txt.tvr": Tvr(TEXT), "b.txt.tvr": Tvr(OTHER)}, b"", b""),
    ({"a.txt": TEXT}, ["compress", "-c", "--rm", "a.txt"], 0, {"a.txt": TEXT}, Tvr(TEXT), b""),
    ({"a.txt": TEXT}, ["compress", "a.txt", "-o", "x"], 0, {"a.txt": TEXT, "x": Tvr(TEXT)}, b"", b""),
    # decompress FILE.tvr writes FILE; -c joins the texts on standard output.
    ({"a.txt.tvr": Tvr(TEXT)}, ["decompress", "a.txt.tvr"], 0, {"a.txt.tvr": Tvr(TEXT), "a.txt": TEXT}, b"", b""),
    ({"a.txt.tvr": Tvr(TEXT)}, ["decompress", "--rm", "a.txt.tvr"], 0, {"a.txt": TEXT}, b"", b""),
    ({"a.tvr": Tvr(TEXT), "b.tvr": Tvr(OTHER)}, ["decompress", "-c", "a.tvr", "b.tvr"], 0,
     {"a.tvr": Tvr(TEXT), "b.tvr": Tvr(OTHER)}, TEXT + OTHER, b""),
    ({"notes": Tvr(TEXT)}, ["decompress", "notes"], 2, {"notes": Tvr(TEXT)}, b"",
     b"tavrin: 'notes' does not end in .tvr: name the output with -o, or use -c\n"),
    ({"notes": Tvr(TEXT)}, ["decompress", "notes", "-o", "notes.txt"], 0, {"notes": Tvr(TEXT), "notes.txt": TEXT},
     b"", b""),
    # An existing output is replaced only with -f; the input itself never.
    ({"a.txt.tvr": Tvr(TEXT), "a.txt": b"old"}, ["decompress", "a.txt.tvr"], 1,
     {"a.txt.tvr": Tvr(TEXT), "a.txt": b"old"}, b"", b"tavrin: 'a.txt' already exists: use -f to overwrite it\n"),
    ({"a.txt.tvr": Tvr(TEXT), "a.txt": b"old"}, ["decompress", "-f", "a.txt.tvr"], 0,
     {"a.txt.tvr": Tvr(TEXT), "a.txt": TEXT}, b"", b""),
    ({"a.txt": TEXT, "x": b"old"}, ["compress", "a.txt", "-o", "x"], 1, {"a.txt": TEXT, "x": b"old"}, b"",
     b"tavrin: 'x' already exists: use -f to overwrite it\n"),
    ({"a.txt": TEXT}, ["compress", "-f", "--rm", "a.txt", "-o", "a.txt"], 2, {"a.txt": TEXT}, b"",
     b"tavrin: 'a.txt' is both the input and the output\n"),
    # A failed file is reported, the others are done, and the status is the worst.
    ({"a.txt.tvr": Tvr(TEXT), "b.txt.tvr": TEXT, "c.txt.tvr": Tvr(OTHER)},
     ["decompress", "--rm", "a.txt.tvr", "b.txt.tvr", "nope.tvr", "c.txt.tvr"], 2,
     {"a.txt": TEXT, "b.txt.tvr": TEXT, "c.txt": OTHER}, b"",
     NOT_TAVRIN + b"tavrin: cannot read 'nope.tvr': No such file or directory\n"),
], ids=["compress", "keep", "rm", "several", "stdout-keeps", "output", "decompress", "decompress-rm", "stdout-joins",
        "unknown-suffix", "unknown-suffix-output", "exists", "force", "output-exists", "input-is-output",
        "one-fails"])
def test_outputs_and_inputs(tmp_path, before, args, status, after, stdout, stderr):
    for name, value in before.items():
        (tmp_path / name).write_bytes(contents(value))
    result = cli(*args, cwd=tmp_path)
    assert (result.returncode, result.stderr, result.stdout) == (status, stderr, contents(stdout))
    assert listing(tmp_path) == {name: contents(value) for name, value in after.items()}


def test_output_file_takes_the_input_permissions_and_times(tmp_path):
    source = tmp_path / "a.txt"
    source.write_bytes(TEXT)
    source.chmod(0o604)
    os.utime(source, ns=(1_500_000_000_123_456_789, 1_600_000_000_987_654_321))
    assert cli("compress", "a.txt", cwd=tmp_path).returncode == 0
    packed = (tmp_path / "a.txt.tvr").stat()
    assert (packed.st_mode & 0o7777, packed.st_mtime_ns) == (0o604, source.stat().st_mtime_ns)
    # From standard input, a new file's mode is what the umask leaves.
    assert cli("decompress", "-o", "b.txt", stdin=contents(Tvr(TEXT)), cwd=tmp_path,
               preexec_fn=lambda: os.umask(0o027)).returncode == 0
    assert (tmp_path / "b.txt").stat().st_mode & 0o7777 == 0o640


@pytest.mark.parametrize("mode,umask,expected", [
    (0o4755, 0o022, 0o755), (0o2750, 0o022, 0o750), (0o1666, 0o000, 0o666), (0o6777, 0o077, 0o700),
    (0o666, 0o027, 0o640),
], ids=["setuid", "setgid", "sticky", "all-under-umask", "umask"])
@pytest.mark.parametrize("command,source,output", [("compress", TEXT, "a.tvr"), ("decompress", Tvr(TEXT), "a")])
def test_output_file_mode_drops_special_bits_and_keeps_to_the_umask(tmp_path, mode, umask, expected, command, source,
                                                                   output):
    """A tavrin file can hold any bytes: an output never becomes setuid, setgid or sticky, and never gets more
    permission than the umask allows, whatever the input's mode."""
    (tmp_path / "in").write_bytes(contents(source))
    os.chmod(tmp_path / "in", mode)
    result = cli(command, "in", "-o", output, cwd=tmp_path, preexec_fn=lambda: os.umask(umask))
    assert (result.returncode, result.stderr) == (0, b"")
    assert stat.S_IMODE(os.stat(tmp_path / output).st_mode) == expected


@pytest.mark.parametrize("threads", ["1", "2", "0"])
def test_blocks_streamed_and_joined(tmp_path, threads):
    """Input read in many pieces, cut into many blocks, on one thread or several: the same file as the module's;
    files joined with cat decode to the texts joined, through a pipe."""
    first, second = LONG_TEXT[:1_500_000] + random_text(5), random_text(6, pieces=300)
    (tmp_path / "first.txt").write_bytes(first)
    result = cli("compress", "-B", "64K", "-T", threads, "first.txt", cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, b"")
    assert (tmp_path / "first.txt.tvr").read_bytes() == tavrin.compress_file_data(first, block_size=65536)
    joined = (tmp_path / "first.txt.tvr").read_bytes() + tavrin.compress_file_data(second, block_size=100)
    result = cli("decompress", "-T", threads, stdin=joined, cwd=tmp_path)
    assert (result.returncode, result.stderr, result.stdout) == (0, b"", first + second)
    result = cli("decompress", "-T", threads, stdin=b"", cwd=tmp_path)
    assert (result.returncode, result.stderr, result.stdout) == (0, b"", b"")


def golden_rows() -> list[tuple[str, list[str]]]:
    """The golden files with the row -l gives each: members, blocks, compressed, original, ratio, assets,
    dictionary."""
    blocks = {"concatenated": (2, 8), "empty": (1, 0), "multi_block": (1, 7), "one_block": (1, 1)}
    rows = []
    for name, (members, count) in blocks.items():
        packed, text = (GOLDEN / f"{name}.tvr").stat().st_size, (GOLDEN / f"{name}.txt").stat().st_size
        ratio = f"{text / packed:.3f}" if text else "-"
        rows.append((name, [str(members), str(count), str(packed), str(text), ratio, tavrin.asset_id(), "(in", "use)",
                            "-"]))
    return rows


def test_list_reads_the_records_of_files_and_pipes(tmp_path):
    names = [name for name, _ in golden_rows()]
    result = cli("decompress", "-l", *(GOLDEN / f"{name}.tvr" for name in names), cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, b"")
    lines = result.stdout.decode().splitlines()
    assert lines[0].split() == ["Members", "Blocks", "Compressed", "Original", "Ratio", "Assets", "Dictionary", "File"]
    assert [line.split()[:-1] for line in lines[1:-1]] == [row for _, row in golden_rows()]
    assert lines[-1].split()[:4] == ["5", "16", "864", "504"] and lines[-1].endswith("(4 files)")
    # Through a pipe, the streams are read through instead of sought over.
    for name, row in golden_rows():
        piped = cli("decompress", "-l", stdin=(GOLDEN / f"{name}.tvr").read_bytes(), cwd=tmp_path)
        assert piped.stdout.decode().splitlines()[1].split() == row + ["-"]


def test_list_and_test_name_other_assets(tmp_path, embedded_engine):
    (tmp_path / "vocab.txt").write_text("qzx\n")
    (tmp_path / "a.tvr").write_bytes(contents(Tvr(TEXT)))
    embedded_id = tavrin.asset_id()
    listed = cli("--vocab", "vocab.txt", "decompress", "-l", "a.tvr", cwd=tmp_path)
    assert (listed.returncode, listed.stderr) == (0, b"")
    assert listed.stdout.decode().splitlines()[1].split()[5:] == [embedded_id, "(other)", "-", "a.tvr"]
    tested = cli("--vocab", "vocab.txt", "decompress", "-t", "a.tvr", cwd=tmp_path)
    tavrin.init(str(tmp_path / "vocab.txt"))
    assert (tested.returncode, tested.stdout) == (1, b"")
    assert tested.stderr == (f"tavrin: 'a.tvr': tavrin file: made with other assets (the file's {embedded_id}, in use "
                             f"{tavrin.asset_id()}): decompress with the --vocab and --router it was compressed "
                             "with\n").encode()


def damaged(data: bytes, offset: int) -> bytes:
    return data[:offset] + bytes([data[offset] ^ 0x10]) + data[offset + 1:]


MULTI = (GOLDEN / "multi_block.tvr").read_bytes()
BAD_STREAM = damaged(MULTI, 24 + 16 + 3)  # a byte of block 1's stream: only decoding finds it


@pytest.mark.parametrize("data,message,listed", [
    (b"Meet me at the station.", "'bad.tvr': not a tavrin file (for a bare tavrin stream, use --raw)", False),
    (tavrin.compress(b"Meet me at the station."),
     "'bad.tvr': not a tavrin file (for a bare tavrin stream, use --raw)", False),
    (damaged(MULTI, 12), "'bad.tvr': tavrin file: header checksum mismatch", False),
    (damaged(MULTI, 24 + 8), "'bad.tvr': tavrin file: block 1 header checksum mismatch", False),
    (BAD_STREAM, "'bad.tvr': tavrin file: block 1 ", True),
    (MULTI[:10], "'bad.tvr': tavrin file: truncated header", False),
    (MULTI[:-1], "'bad.tvr': tavrin file: truncated after block ", False),
    (MULTI + b"\n", "'bad.tvr': tavrin file: the data after member 1 is not a tavrin member", False),
], ids=["text", "bare-stream", "header", "block-header", "stream", "cut-header", "cut-end", "trailing"])
@pytest.mark.parametrize("mode", [["-o", "out.txt"], ["-t"], ["-l"]], ids=["decompress", "test", "list"])
def test_damaged_files_fail_with_one_line_and_leave_nothing(tmp_path, data, message, listed, mode):
    (tmp_path / "bad.tvr").write_bytes(data)
    result = cli("decompress", *mode, "bad.tvr", cwd=tmp_path)
    assert listing(tmp_path) == {"bad.tvr": data}
    if mode == ["-l"] and listed:  # the records are whole: the listing does not decode the streams
        assert (result.returncode, result.stderr) == (0, b"")
        return
    assert result.returncode == 1
    assert result.stderr.startswith(f"tavrin: {message}".encode()) and result.stderr.count(b"\n") == 1
    assert result.stdout.count(b"\n") == (mode == ["-l"])  # the listing's heading alone


def test_test_checks_without_writing(tmp_path):
    shutil.copy(GOLDEN / "concatenated.tvr", tmp_path / "good.tvr")
    (tmp_path / "bad.tvr").write_bytes(BAD_STREAM)
    result = cli("decompress", "-t", "good.tvr", "bad.tvr", "good.tvr", cwd=tmp_path)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.startswith(b"tavrin: 'bad.tvr': tavrin file: block 1 ") and result.stderr.count(b"\n") == 1
    assert sorted(os.listdir(tmp_path)) == ["bad.tvr", "good.tvr"]
    assert cli("decompress", "-t", stdin=(GOLDEN / "multi_block.tvr").read_bytes(), cwd=tmp_path).returncode == 0


def test_text_that_is_not_utf8_far_in(tmp_path):
    """The byte is counted across the pieces the input is read in, and no output file is left."""
    text = LONG_TEXT[:2_000_000] + b"caf\xc3"
    (tmp_path / "a.txt").write_bytes(text)
    result = cli("compress", "a.txt", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr == b"tavrin: 'a.txt' is not UTF-8 text (unexpected end of data at byte 2000003): " \
                            b"tavrin compresses UTF-8 text only\n"
    assert os.listdir(tmp_path) == ["a.txt"]


@pytest.mark.parametrize("args", [
    ["compress", "a", "b", "-o", "x"], ["compress", "-c", "-o", "x"], ["compress", "-k", "--rm"],
    ["compress", "-B", "3"], ["compress", "-B", "65M"], ["compress", "-B", "lots"], ["compress", "-T", "-1"],
    ["decompress", "-t", "-l"], ["decompress", "-l", "-c"], ["decompress", "-t", "--rm"],
    ["decompress", "-l", "--raw"], ["compress", "--raw", "-c", "a", "b"], ["compress", "-T", "2147483648"],
    ["decompress", "-T", "99999999999"],
])
def test_usage_errors(tmp_path, args):
    result = cli(*args, cwd=tmp_path)
    assert (result.returncode, result.stdout) == (2, b"")
    assert b"usage: tavrin" in result.stderr
    assert os.listdir(tmp_path) == []


# Input that pauses: 3 MB, a pause that makes the work last more than a second, 3 MB more, and a long pause
# during which a progress line, once drawn, stays on the screen; then the end of the input.
SLOW_INPUT = "{{ head -c 3000000 text.txt; sleep 1.5; head -c 3000000 text.txt; sleep {pause}; }}"
PROGRESS = re.compile(r"standard input: \d+\.\d MB -> \d+\.\d MB, ratio \d+\.\d\d, \d+\.\d MB/s")


@pytest.fixture
def slow_input(tmp_path) -> str:
    (tmp_path / "text.txt").write_bytes(LONG_TEXT * 2)
    return SLOW_INPUT


def test_no_progress_when_standard_error_is_not_a_terminal(tmp_path, slow_input):
    command = f"{slow_input.format(pause=0)} | {sys.executable} -m tavrin_cli compress -B 1M -T1 -o out.tvr"
    result = subprocess.run(command, shell=True, capture_output=True, cwd=tmp_path, timeout=300)
    assert (result.returncode, result.stderr, result.stdout) == (0, b"", b"")


@pytest.mark.skipif(shutil.which("tmux") is None, reason="no tmux")
@pytest.mark.parametrize("quiet", [False, True], ids=["shown", "quiet"])
def test_progress_on_a_terminal(tmp_path, slow_input, quiet):
    """In a real terminal: one line, redrawn in place while the work lasts, erased at its end; none with -q."""
    command = (f"{slow_input.format(pause=3)} | {sys.executable} -m tavrin_cli compress -B 1M -T1 "
               f"{'-q ' if quiet else ''}-o out.tvr; echo status $?")
    server = ["tmux", "-L", f"tavrin-test-{uuid.uuid4().hex}", "-f", "/dev/null"]
    subprocess.run([*server, "new-session", "-d", "-x", "150", "-y", "10", "-c", tmp_path,
                    f"{command}; sleep 300"], check=True, timeout=60)
    try:
        screens = []
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and "status" not in (screens or [""])[-1]:
            time.sleep(0.1)
            screens.append(subprocess.run([*server, "capture-pane", "-p"], capture_output=True, text=True,
                                          check=True, timeout=60).stdout)
    finally:
        subprocess.run([*server, "kill-server"], timeout=60)
    shown = [screen for screen in screens if PROGRESS.search(screen)]
    assert bool(shown) != quiet, screens[-1]
    assert all(screen.strip().count("\n") == 0 for screen in shown)  # one line, drawn over itself
    assert screens[-1].strip() == "status 0"  # erased once done
    assert tavrin.decompress_file_data((tmp_path / "out.tvr").read_bytes()) == (LONG_TEXT * 2)[:3_000_000] * 2


def make_special(path: Path, kind: str) -> None:
    """A file that is not a regular one: a named pipe, a device (the null device, as root only) or a socket."""
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "device":
        if os.geteuid() != 0:
            pytest.skip("making a device node needs root")
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    else:
        with socket.socket(socket.AF_UNIX) as bound:
            bound.bind(str(path))


@contextlib.contextmanager
def feeding(path: Path, data: bytes) -> Iterator[None]:
    """Writes data into the named pipe path once a reader opens it, if one does while the block runs."""
    done = threading.Event()

    def feed() -> None:
        while not done.is_set():
            try:
                fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:  # no reader yet
                time.sleep(0.01)
                continue
            os.set_blocking(fd, True)
            with open(fd, "wb") as pipe:
                pipe.write(data)
            return

    thread = threading.Thread(target=feed)
    thread.start()
    try:
        yield
    finally:
        done.set()
        thread.join()


@pytest.mark.parametrize("kind", ["fifo", "device", "socket"])
@pytest.mark.parametrize("args,special,before,after", [
    (["compress", "--rm", "in", "a.txt"], "in", {"a.txt": TEXT}, {"a.txt.tvr": Tvr(TEXT)}),
    (["compress", "in", "a.txt"], "in", {"a.txt": TEXT}, {"a.txt": TEXT, "a.txt.tvr": Tvr(TEXT)}),
    (["decompress", "--rm", "in.tvr", "a.txt.tvr"], "in.tvr", {"a.txt.tvr": Tvr(TEXT)}, {"a.txt": TEXT}),
], ids=["compress-rm", "compress", "decompress-rm"])
def test_what_is_not_a_regular_file_is_ignored_for_a_derived_name(tmp_path, kind, args, special, before, after):
    """Without -o or -c, a named pipe, a device or a socket is neither read (opening a pipe would wait for a
    writer) nor removed; the next file is done."""
    make_special(tmp_path / special, kind)
    for name, value in before.items():
        (tmp_path / name).write_bytes(contents(value))
    # Should the pipe be opened after all, a writer gives it an end.
    with feeding(tmp_path / special, contents(Tvr(TEXT))) if kind == "fifo" else contextlib.nullcontext():
        result = cli(*args, cwd=tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == \
        (2, b"", f"tavrin: '{special}' is not a regular file: name the output with -o, or use -c\n".encode())
    assert set(os.listdir(tmp_path)) == {special, *after}
    assert {name: (tmp_path / name).read_bytes() for name in after} == \
        {name: contents(value) for name, value in after.items()}


@pytest.mark.parametrize("output", [["-o", "out.tvr"], ["-c"]], ids=["output", "stdout"])
@pytest.mark.parametrize("kind", ["fifo", "device"])
def test_what_is_not_a_regular_file_is_read_but_never_removed(tmp_path, kind, output):
    """With -o or -c a named pipe or a device is read, as gzip -c reads one; --rm leaves it."""
    make_special(tmp_path / "in", kind)
    with feeding(tmp_path / "in", TEXT) if kind == "fifo" else contextlib.nullcontext():
        result = cli("compress", "--rm", "in", *output, cwd=tmp_path)
    text = TEXT if kind == "fifo" else b""
    assert (result.returncode, result.stderr) == (0, b"")
    packed = (tmp_path / "out.tvr").read_bytes() if output[0] == "-o" else result.stdout
    assert packed == contents(Tvr(text))
    assert stat.S_IFMT(os.stat(tmp_path / "in").st_mode) == (stat.S_IFIFO if kind == "fifo" else stat.S_IFCHR)


@pytest.mark.parametrize("through", ["pipe", "file"])
@pytest.mark.parametrize("command,stdin,output", [
    ("compress", TEXT, Tvr(TEXT)), ("decompress", Tvr(TEXT), TEXT)])
def test_standard_input_is_never_removed(tmp_path, through, command, stdin, output):
    """--rm with standard input removes nothing, whatever it comes from; a file named "-" stays."""
    (tmp_path / "-").write_bytes(b"not the input")
    (tmp_path / "source").write_bytes(contents(stdin))
    if through == "pipe":
        result = cli(command, "--rm", "-o", "out", stdin=contents(stdin), cwd=tmp_path)
    else:
        with open(tmp_path / "source", "rb") as source:
            result = subprocess.run([sys.executable, "-m", "tavrin_cli", command, "--rm", "-o", "out"], stdin=source,
                                    capture_output=True, cwd=tmp_path, timeout=300)
    assert (result.returncode, result.stderr) == (0, b"")
    assert listing(tmp_path) == {"-": b"not the input", "source": contents(stdin), "out": contents(output)}


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP], ids=["TERM", "HUP"])
@pytest.mark.parametrize("command,stdin", [("compress", TEXT * 100), ("decompress", MULTI[:200])])
def test_terminated_run_leaves_nothing_behind(tmp_path, signum, command, stdin):
    """Killed while it waits for more input, the command removes its temporary file and ends with 128 + the
    signal's number, as gzip does."""
    child = subprocess.Popen([sys.executable, "-m", "tavrin_cli", command, "-o", "out"], cwd=tmp_path,
                             stdin=subprocess.PIPE, stderr=subprocess.PIPE)
    with child:
        child.stdin.write(stdin)
        child.stdin.flush()
        wait_for(lambda: any(name.endswith(".part") for name in os.listdir(tmp_path)), child)
        child.send_signal(signum)
        stderr = child.communicate(timeout=300)[1]
    assert (child.returncode, stderr) == (128 + signum, b"")
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("args,name,output", [
    (["compress"], "x" * 247 + ".txt", "x" * 247 + ".txt.tvr"),
    (["compress"], "é" * 123 + "a.txt", "é" * 123 + "a.txt.tvr"),
    (["decompress"], "y" * 251 + ".tvr", "y" * 251),
], ids=["compress", "compress-two-byte-letters", "decompress"])
def test_names_of_the_longest_legal_length(tmp_path, args, name, output):
    """An output name of 255 bytes is legal: the temporary name beside it must be no longer."""
    (tmp_path / name).write_bytes(contents(Tvr(TEXT) if args == ["decompress"] else TEXT))
    result = cli(*args, name, cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, b"")
    assert (tmp_path / output).read_bytes() == contents(TEXT if args == ["decompress"] else Tvr(TEXT))


def test_compressed_data_is_not_written_to_a_terminal_named_with_o(tmp_path):
    controller, terminal = os.openpty()
    try:
        result = cli("compress", "-o", os.ttyname(terminal), stdin=TEXT, cwd=tmp_path)
        os.set_blocking(controller, False)
        with pytest.raises(BlockingIOError):
            os.read(controller, 1024)
    finally:
        os.close(controller)
        os.close(terminal)
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr == b"tavrin: compressed data is not written to a terminal: use -o FILE or a pipe\n"
    assert os.listdir(tmp_path) == []


def test_list_prints_names_that_are_not_utf8(tmp_path):
    name = b"caf\xe9.tvr"
    (tmp_path / os.fsdecode(name)).write_bytes(contents(Tvr(TEXT)))
    result = cli("decompress", "-l", os.fsdecode(name), cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout.splitlines()[1].endswith(b" " + name)


@pytest.mark.parametrize("function,args,status,stderr,after", [
    ("unlink", ["compress", "--rm", "a.txt", "b.txt"], 1, "cannot remove 'a.txt': Operation not permitted",
     {"a.txt": TEXT, "a.txt.tvr": Tvr(TEXT), "b.txt.tvr": Tvr(OTHER)}),
    ("fchmod", ["compress", "a.txt", "b.txt"], 1, "cannot write 'a.txt.tvr': Operation not permitted",
     {"a.txt": TEXT, "b.txt": OTHER, "b.txt.tvr": Tvr(OTHER)}),
    ("utime", ["decompress", "a.tvr", "b.tvr"], 1, "cannot write 'a': Operation not permitted",
     {"a.tvr": Tvr(TEXT), "b.tvr": Tvr(OTHER), "b": OTHER}),
    ("lseek", ["decompress", "-l", "a.tvr", "b.tvr"], 2, "cannot read 'a.tvr': Operation not permitted",
     {"a.tvr": Tvr(TEXT), "b.tvr": Tvr(OTHER)}),
], ids=["unlink", "fchmod", "utime", "lseek"])
def test_a_failed_call_on_one_file_is_one_line_and_the_next_file_is_done(tmp_path, function, args, status, stderr,
                                                                         after):
    """The first call of os.<function> fails, as on a read-only mount or a file made immutable."""
    for name, value in {"a.txt": TEXT, "b.txt": OTHER, "a.tvr": Tvr(TEXT), "b.tvr": Tvr(OTHER)}.items():
        if name in args:
            (tmp_path / name).write_bytes(contents(value))
    failing_once = f"""
        import errno, os, sys, tavrin_cli
        real = os.{function}
        calls = []
        def failing(*args, **options):
            calls.append(args)
            if len(calls) == 1:
                raise PermissionError(errno.EPERM, os.strerror(errno.EPERM))
            return real(*args, **options)
        os.{function} = failing
        sys.exit(tavrin_cli.main({args!r}))
    """
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(failing_once)], capture_output=True, cwd=tmp_path,
                            timeout=300)
    assert (result.returncode, result.stderr) == (status, f"tavrin: {stderr}\n".encode())
    assert listing(tmp_path) == {name: contents(value) for name, value in after.items()}


DICTIONARIES = Path(__file__).parent / "golden_dictionaries"


@pytest.mark.parametrize("several", ["dictionaries", "assets"])
@pytest.mark.parametrize("given", [[], ["-D", "trained.tvd"]], ids=["no-D", "D"])
def test_list_columns_hold_several_identifiers(tmp_path, several, given, embedded_engine):
    """A file of members made with two dictionaries, or with two sets of assets, lists both identifiers: their
    column widens for every line, and the next columns stay in line with their heading."""
    trained, small = (tavrin.Dictionary((DICTIONARIES / f"{name}.tvd").read_bytes()) for name in ("trained", "small"))
    shutil.copy(DICTIONARIES / "trained.tvd", tmp_path / "trained.tvd")
    if several == "dictionaries":
        mixed = tavrin.compress_file_data(TEXT, dictionary=trained) + tavrin.compress_file_data(OTHER, dictionary=small)
        ids = sorted(f"{d.id:016x}" for d in (trained, small))
    else:
        (tmp_path / "vocab.txt").write_text("qzx\n")
        tavrin.init(str(tmp_path / "vocab.txt"))
        other_assets, other_id = tavrin.compress_file_data(OTHER), tavrin.asset_id()
        tavrin.init()
        mixed = tavrin.compress_file_data(TEXT) + other_assets
        ids = [tavrin.asset_id(), other_id]
    (tmp_path / "mixed.tvr").write_bytes(mixed)
    (tmp_path / "plain.tvr").write_bytes(contents(Tvr(TEXT)))
    result = cli("decompress", "-l", *given, "mixed.tvr", "plain.tvr", cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, b"")
    heading, *rows = result.stdout.decode().splitlines()
    column = heading.index("Dictionary" if several == "dictionaries" else "Assets")
    for row, name in zip(rows, ["mixed.tvr", "plain.tvr", "(2 files)"], strict=True):
        assert row[heading.index("File"):] == name
        for start in (heading.index("Assets"), heading.index("Dictionary")):
            assert row[start - 1] == " " != row[start]
    assert rows[0][column:].split()[:2] == sorted(ids)
