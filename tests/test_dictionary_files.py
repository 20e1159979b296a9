"""Tavrin files made with a dictionary: the header's flag and identifier, every entry point with dictionary=,
files joining members made with and without one, the refusals that name the identifiers, and the command line's
-D, -l and train-dictionary."""

import io
import json
import re
import struct
import subprocess
import sys
from pathlib import Path

import pytest

import tavrin
from test_cli import cli
from test_files import members

ROOT = Path(__file__).resolve().parent.parent
GOLDEN = ROOT / "tests" / "golden_files"
DICTIONARIES = ROOT / "tests" / "golden_dictionaries"
TEXT = (ROOT / "tests" / "data" / "small_corpus.txt").read_bytes()[:3000]
PLAIN = b"Meet me at the station at half past six.\n"



def load(name: str) -> tavrin.Dictionary:
    return tavrin.Dictionary((DICTIONARIES / f"{name}.tvd").read_bytes())


@pytest.fixture(scope="module")
def dictionary():
    return load("trained")


@pytest.fixture(scope="module")
def other():
    return load("small")


def hex_id(d: tavrin.Dictionary) -> str:
    return f"{d.id:016x}"


def header_fields(data: bytes) -> tuple[int, int]:
    """The flags byte and the identifier of a file's first member."""
    return data[5], struct.unpack_from("<Q", data, 12)[0]


# Writing and reading with a dictionary ---------------------------------------------

@pytest.mark.parametrize("threads", [1, 2])
def test_one_shot_round_trip_is_primed_and_marked(dictionary, threads):
    data = tavrin.compress_file_data(TEXT, block_size=512, threads=threads, dictionary=dictionary)
    assert header_fields(data) == (1, dictionary.id)
    assert len(members(data)[0][1]) > 3
    plain = tavrin.compress_file_data(TEXT, block_size=512, threads=threads)
    assert header_fields(plain) == (0, int(tavrin.asset_id(), 16))
    # The blocks are coded from the primed state: the text the dictionary was
    # trained on packs smaller than without it.
    assert len(data) < len(plain)
    assert tavrin.decompress_file_data(data, threads=threads, dictionary=dictionary) == TEXT
    # The same text and dictionary give the same bytes, whatever the threads.
    assert data == tavrin.compress_file_data(TEXT, block_size=512, threads=3 - threads, dictionary=dictionary)


@pytest.mark.parametrize("threads", [1, 2])
def test_compressor_and_decompressor_in_pieces(dictionary, threads):
    compressor = tavrin.Compressor(256, threads, dictionary=dictionary)
    data = b"".join(compressor.compress(TEXT[i:i + 100]) for i in range(0, len(TEXT), 100)) + compressor.flush()
    assert data == tavrin.compress_file_data(TEXT, block_size=256, threads=1, dictionary=dictionary)
    decompressor = tavrin.Decompressor(threads, dictionary=dictionary)
    out = b""
    for i in range(0, len(data + PLAIN), 50):
        out += decompressor.decompress((data + PLAIN)[i:i + 50], 70)
    while not decompressor.eof:
        out += decompressor.decompress(b"", 70)
    assert out == TEXT and decompressor.unused_data.startswith(PLAIN[:10])


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("text_mode", [False, True], ids=["binary", "text"])
def test_open_writes_appends_reads_and_seeks_mixed_members(tmp_path, dictionary, threads, text_mode):
    path = tmp_path / "mixed.tvr"
    text = TEXT.decode()
    with tavrin.open(path, "wt" if text_mode else "wb", threads=threads) as f:
        f.write(PLAIN.decode() if text_mode else PLAIN)
    with tavrin.open(path, "at" if text_mode else "ab", block_size=300, threads=threads, dictionary=dictionary) as f:
        f.write(text if text_mode else TEXT)
    with tavrin.open(path, "ab", threads=threads) as f:
        f.write(PLAIN)
    data = path.read_bytes()
    assert [m[0][2][0] for m in members(data)] == [0, 1, 0]  # the flags byte of each member
    whole = PLAIN + TEXT + PLAIN
    with tavrin.open(path, "rt" if text_mode else "rb", threads=threads, dictionary=dictionary) as f:
        assert f.read() == (whole.decode() if text_mode else whole)
    with tavrin.open(path, "rb", threads=threads, dictionary=dictionary) as f:
        assert f.read(2000)[-100:] == whole[1900:2000]
        # Backward: the file is read again from its start, with the same dictionary.
        assert f.seek(10) == 10 and f.read(100) == whole[10:110]
        assert f.seek(-20, io.SEEK_END) == len(whole) - 20 and f.read() == whole[-20:]
    assert tavrin.decompress_file_data(data, dictionary=dictionary) == whole


def test_plain_members_read_the_same_with_a_dictionary_given(dictionary):
    for name in ["empty", "one_block", "multi_block", "concatenated"]:
        data = (GOLDEN / f"{name}.tvr").read_bytes()
        assert tavrin.decompress_file_data(data, dictionary=dictionary) == (GOLDEN / f"{name}.txt").read_bytes()


def test_max_length_is_checked_before_decoding(dictionary):
    data = tavrin.compress_file_data(TEXT, block_size=512, dictionary=dictionary)
    with pytest.raises(ValueError, match="exceeds max_length 1000"):
        tavrin.decompress_file_data(data, max_length=1000, dictionary=dictionary)


def test_golden_file_with_a_dictionary(dictionary):
    data = (GOLDEN / "dictionary.tvr").read_bytes()
    text = (GOLDEN / "dictionary.txt").read_bytes()
    primed, plain = members(data)
    assert primed[0][2] == b"\x01\0\0" and primed[0][4] == dictionary.id and len(primed[1]) > 1
    assert plain[0][2] == b"\0\0\0" and f"{plain[0][4]:016x}" == tavrin.asset_id()
    assert tavrin.decompress_file_data(data, dictionary=dictionary) == text
    # The layout is frozen: the same text and dictionary give the same bytes.
    cut = primed[2][1]
    again = tavrin.compress_file_data(text[:cut], block_size=primed[0][3], threads=1, dictionary=dictionary)
    assert again + (GOLDEN / "one_block.tvr").read_bytes() == data


# Refusals ------------------------------------------------------------------------

def read_whole_file(data: bytes, dictionary, threads: int) -> list:
    """Every way to read a file, each as a function that returns its text."""
    def by_reader():
        reader = tavrin._FileReader(threads, dictionary=dictionary)
        return reader.read(data, -1, True)

    def by_open():
        with tavrin.open(io.BytesIO(data), threads=threads, dictionary=dictionary) as f:
            return f.read()

    def by_decompressor():
        return tavrin.Decompressor(threads, dictionary=dictionary).decompress(data)

    return [lambda: tavrin.decompress_file_data(data, threads=threads, dictionary=dictionary), by_reader, by_open,
            by_decompressor]


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("given", ["none", "other"])
@pytest.mark.parametrize("member", [1, 2])
def test_wrong_dictionary_is_refused_naming_the_identifiers(dictionary, other, threads, given, member):
    made = tavrin.compress_file_data(TEXT, block_size=512, dictionary=dictionary)
    data = made if member == 1 else tavrin.compress_file_data(PLAIN) + made
    with_other = given == "other"
    if with_other:
        expected = (f"tavrin file: member {member} was made with the dictionary {hex_id(dictionary)}, not with the "
                    f"dictionary given ({hex_id(other)})")
    else:
        expected = f"tavrin file: member {member} was made with the dictionary {hex_id(dictionary)}; give that " \
                   "dictionary to read it"
    readers = read_whole_file(data, other if with_other else None, threads)
    if member == 2:
        readers.pop()  # a Decompressor reads one member only
    for read in readers:
        with pytest.raises(ValueError, match=re.escape(expected)):
            read()


@pytest.mark.parametrize("call", [
    lambda d: tavrin.compress_file_data("x", dictionary=d),
    lambda d: tavrin.decompress_file_data(b"", dictionary=d),
    lambda d: tavrin.Compressor(dictionary=d),
    lambda d: tavrin.Decompressor(dictionary=d),
    lambda d: tavrin.open(io.BytesIO(), "wb", dictionary=d),
], ids=["compress_file_data", "decompress_file_data", "Compressor", "Decompressor", "open"])
@pytest.mark.parametrize("value,message", [
    (b"\xb7TVD", "dictionary must be a tavrin.Dictionary or None, not bytes"),
    (tavrin.Dictionary.__new__(tavrin.Dictionary), r"Dictionary.__init__\(\) was not called"),
], ids=["bytes", "not built"])
def test_dictionary_argument_must_be_a_dictionary(call, value, message):
    with pytest.raises(TypeError, match=message):
        call(value)


def test_list_file_reports_the_dictionaries(dictionary, other):
    plain = tavrin.compress_file_data(PLAIN)
    data = (plain + tavrin.compress_file_data(TEXT, dictionary=dictionary) + plain +
            tavrin.compress_file_data(PLAIN, dictionary=other) + tavrin.compress_file_data(TEXT, dictionary=dictionary))
    source = io.BytesIO(data)
    listed = tavrin._list_file(source.read, lambda n: len(source.read(n)))
    assert listed == (5, 5, 3 * len(PLAIN) + 2 * len(TEXT), [tavrin.asset_id()], [hex_id(dictionary), hex_id(other)])


# The command line -----------------------------------------------------------------

@pytest.fixture
def files(tmp_path, dictionary, other):
    (tmp_path / "d.tvd").write_bytes(dictionary.as_bytes())
    (tmp_path / "other.tvd").write_bytes(other.as_bytes())
    (tmp_path / "a").write_bytes(TEXT)
    return tmp_path


def test_cli_compress_and_decompress_with_a_dictionary(files, dictionary):
    made = cli("compress", "-D", "d.tvd", "-B", "1K", "a", cwd=files)
    assert (made.returncode, made.stderr) == (0, b"")
    data = (files / "a.tvr").read_bytes()
    assert tavrin.decompress_file_data(data, dictionary=dictionary) == TEXT and header_fields(data)[0] == 1
    (files / "a").unlink()
    back = cli("decompress", "--dictionary", "d.tvd", "a.tvr", cwd=files)
    assert (back.returncode, back.stderr, (files / "a").read_bytes()) == (0, b"", TEXT)
    tested = cli("decompress", "-t", "-D", "d.tvd", "a.tvr", cwd=files)
    assert (tested.returncode, tested.stderr) == (0, b"")


@pytest.mark.parametrize("args,message", [
    ([], "tavrin: 'a.tvr': tavrin file: member 1 was made with the dictionary {d}: decompress with -D and that "
         "dictionary\n"),
    (["-D", "other.tvd"], "tavrin: 'a.tvr': tavrin file: member 1 was made with the dictionary {d}, not with the "
                          "dictionary given ({o}): decompress with -D and the dictionary it was compressed with\n"),
], ids=["without", "other"])
@pytest.mark.parametrize("mode", [["-c"], ["-t"]], ids=["decompress", "test"])
def test_cli_refuses_a_file_without_its_dictionary_in_one_line(files, dictionary, other, args, message, mode):
    (files / "a.tvr").write_bytes(tavrin.compress_file_data(TEXT, dictionary=dictionary))
    result = cli("decompress", *mode, *args, "a.tvr", cwd=files)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.decode() == message.format(d=hex_id(dictionary), o=hex_id(other))


@pytest.mark.parametrize("content,status,message", [
    (None, 2, "tavrin: cannot read dictionary 'bad.tvd': No such file or directory\n"),
    (b"\xb7TVR not a dictionary", 1, "tavrin: cannot load the dictionary 'bad.tvd': tavrin dictionary: "),
    (b"", 1, "tavrin: cannot load the dictionary 'bad.tvd': tavrin dictionary: "),
], ids=["missing", "not a dictionary", "empty"])
@pytest.mark.parametrize("command", [["compress", "-c", "a"], ["decompress", "-l", "a.tvr"]])
def test_cli_bad_dictionary_file_is_one_line(files, content, status, message, command):
    (files / "a.tvr").write_bytes(tavrin.compress_file_data(TEXT))
    if content is not None:
        (files / "bad.tvd").write_bytes(content)
    result = cli(*command, "-D", "bad.tvd", cwd=files)
    assert (result.returncode, result.stdout) == (status, b"")
    assert result.stderr.decode().startswith(message) and result.stderr.count(b"\n") == 1


def test_cli_list_shows_the_dictionary_and_whether_it_matches(files, dictionary, other):
    (files / "a.tvr").write_bytes(tavrin.compress_file_data(TEXT, dictionary=dictionary))
    (files / "b.tvr").write_bytes(tavrin.compress_file_data(PLAIN))
    (files / "c.tvr").write_bytes(tavrin.compress_file_data(PLAIN) + tavrin.compress_file_data(PLAIN, dictionary=other))
    d, o, assets = hex_id(dictionary), hex_id(other), tavrin.asset_id()
    rows = {
        (): {"a.tvr": ["-", d], "b.tvr": [assets, "(in", "use)", "-"], "c.tvr": [assets, "(in", "use)", o]},
        ("-D", "d.tvd"): {"a.tvr": ["-", d, "(matches)"], "b.tvr": [assets, "(in", "use)", "-"],
                          "c.tvr": [assets, "(in", "use)", o, "(other)"]},
    }
    for args, expected in rows.items():
        result = cli("decompress", "-l", *args, "a.tvr", "b.tvr", "c.tvr", cwd=files)
        assert (result.returncode, result.stderr) == (0, b"")
        lines = result.stdout.decode().splitlines()
        assert lines[0].split()[5:] == ["Assets", "Dictionary", "File"]
        assert {line.split()[-1]: line.split()[5:-1] for line in lines[1:4]} == expected


def test_cli_raw_with_a_dictionary(files, dictionary):
    made = cli("compress", "--raw", "-D", "d.tvd", "-c", "a", cwd=files)
    assert (made.returncode, made.stderr) == (0, b"")
    assert made.stdout == dictionary.compress(TEXT)
    (files / "a.raw").write_bytes(made.stdout)
    back = cli("decompress", "--raw", "-D", "d.tvd", "-c", "a.raw", cwd=files)
    assert (back.returncode, back.stderr, back.stdout) == (0, b"", TEXT)


# train-dictionary ------------------------------------------------------------------

@pytest.fixture
def samples(tmp_path):
    lines = [line for line in TEXT.decode().splitlines() if line.strip()]
    (tmp_path / "lines.txt").write_text("\n".join(lines) + "\n")
    (tmp_path / "records.jsonl").write_text("".join(json.dumps({"id": i, "text": line}) + "\n"
                                                    for i, line in enumerate(lines)))
    return tmp_path


@pytest.mark.parametrize("content,message", [
    (b'{"text": "fine"}\nnot json\n', "tavrin: 'bad.jsonl' line 2: not a JSON line ("),
    (b'{"text": "fine"}\n\n{"body": "no text"}\n', "tavrin: 'bad.jsonl' line 3: no string field 'text'\n"),
    (b'{"text": 5}\n', "tavrin: 'bad.jsonl' line 1: no string field 'text'\n"),
    (b'["text"]\n', "tavrin: 'bad.jsonl' line 1: no string field 'text'\n"),
], ids=["not json", "missing", "not a string", "not an object"])
def test_train_dictionary_refuses_bad_json_lines_before_training(tmp_path, content, message):
    (tmp_path / "bad.jsonl").write_bytes(content)
    result = cli("train-dictionary", "--jsonl", "text", "bad.jsonl", "-o", "d.tvd", cwd=tmp_path)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.decode().startswith(message) and result.stderr.count(b"\n") == 1
    assert not (tmp_path / "d.tvd").exists()


@pytest.mark.parametrize("args,status,message", [
    (["lines.txt"], 2, "the following arguments are required: -o/--output"),
    (["lines.txt", "-o", "d.tvd", "--lines", "--jsonl", "text"], 2, "not allowed with argument"),
    (["lines.txt", "-o", "d.tvd", "--size", "0"], 2, "'0' is outside 256 bytes to 16M"),
    (["lines.txt", "-o", "d.tvd", "--size", "lots"], 2, "not a size: 'lots'"),
    (["-o", "d.tvd"], 2, "the following arguments are required: SAMPLE"),
    (["missing.txt", "-o", "d.tvd"], 2, "tavrin: cannot read 'missing.txt': No such file or directory\n"),
    (["lines.txt", "records.jsonl", "-o", "records.jsonl", "-f"], 2,
     "tavrin: 'records.jsonl' is both a sample and the output\n"),
    (["lines.txt", "-o", "lines.txt"], 2, "tavrin: 'lines.txt' is both a sample and the output\n"),
    (["lines.txt", "-o", "records.jsonl"], 1, "tavrin: 'records.jsonl' already exists: use -f to overwrite it\n"),
], ids=["no output", "lines and jsonl", "size 0", "bad size", "no samples", "missing sample", "output is a sample",
        "output is the sample", "existing output"])
def test_train_dictionary_argument_errors(samples, args, status, message):
    before = {path.name: path.read_bytes() for path in samples.iterdir()}
    result = cli("train-dictionary", *args, cwd=samples)
    assert (result.returncode, result.stdout) == (status, b"")
    assert message in result.stderr.decode()
    assert {path.name: path.read_bytes() for path in samples.iterdir()} == before


@pytest.mark.parametrize("split", [["--lines", "lines.txt"], ["--jsonl", "text", "records.jsonl"]],
                         ids=["lines", "jsonl"])
def test_train_dictionary_writes_a_dictionary_that_compresses(samples, split):
    result = cli("train-dictionary", *split, "-o", "d.tvd", "--size", "64K", cwd=samples)
    assert (result.returncode, result.stderr) == (0, b"")
    data = (samples / "d.tvd").read_bytes()
    d = tavrin.Dictionary(data)
    assert re.fullmatch(rf"Wrote the dictionary {hex_id(d)} to 'd.tvd': {len(data):,} bytes from \d+ samples; on "
                        r"the samples held back: (-?\d+\.\d% smaller|not measured)\.\n", result.stdout.decode())
    # The same samples give the same dictionary, and -f replaces it.
    again = cli("train-dictionary", *split, "-o", "d.tvd", "--size", "64K", "-f", "-q", cwd=samples)
    assert (again.returncode, again.stdout, again.stderr) == (0, b"", b"")
    assert (samples / "d.tvd").read_bytes() == data
    # Lines and JSON lines give the same samples.
    other = ["--jsonl", "text", "records.jsonl"] if split[0] == "--lines" else ["--lines", "lines.txt"]
    cli("train-dictionary", *other, "-o", "e.tvd", "--size", "64K", "-q", cwd=samples)
    assert (samples / "e.tvd").read_bytes() == data
    assert sorted(path.name for path in samples.iterdir()) == ["d.tvd", "e.tvd", "lines.txt", "records.jsonl"]


# What the command gives train_dictionary, and what it writes of the result: a
# stand-in that records its arguments and returns a golden dictionary.
FAKE_TRAINING = """
import json, sys
import tavrin
from tavrin_cli.command import main

def train_dictionary(samples, *, size=None, quiet=True):
    samples = list(samples)
    with open("call.json", "w") as f:
        json.dump({"samples": [[type(s).__name__, s if isinstance(s, str) else s.decode()] for s in samples],
                   "size": size, "quiet": quiet}, f)
    return tavrin.Dictionary(open(sys.argv[1], "rb").read())

tavrin.train_dictionary = train_dictionary
sys.exit(main(sys.argv[2:]))
"""


@pytest.mark.parametrize("split,inputs,kind", [
    ([], ["lines.txt", "one.txt"], "bytes"),
    (["--lines"], ["lines.txt", "one.txt"], "bytes"),
    (["--jsonl", "text"], ["records.jsonl"], "str"),
], ids=["files", "lines", "jsonl"])
def test_train_dictionary_gives_the_samples_and_writes_the_result(samples, dictionary, split, inputs, kind):
    lines = (samples / "lines.txt").read_text().splitlines()
    (samples / "one.txt").write_text(lines[0])
    expected = {"files": ["\n".join(lines) + "\n", lines[0]], "--lines": [*lines, lines[0]], "--jsonl": lines}
    (samples / "d.tvd").write_bytes(b"old")
    argv = ["train-dictionary", *split, *inputs, "-o", "d.tvd", "--size", "64K", "-f"]
    result = subprocess.run([sys.executable, "-c", FAKE_TRAINING, str(DICTIONARIES / "trained.tvd"), *argv],
                            capture_output=True, cwd=samples, timeout=300)
    assert (result.returncode, result.stderr) == (0, b"")
    call = json.loads((samples / "call.json").read_text())
    assert call == {"samples": [[kind, s] for s in expected[split[0] if split else "files"]], "size": 65536,
                    "quiet": True}
    assert (samples / "d.tvd").read_bytes() == dictionary.as_bytes()
    assert result.stdout.decode() == (f"Wrote the dictionary {hex_id(dictionary)} to 'd.tvd': "
                                      f"{len(dictionary.as_bytes()):,} bytes from {len(call['samples'])} samples; "
                                      "on the samples held back: not measured.\n")
    assert not [path.name for path in samples.iterdir() if path.name.endswith(".part")]
