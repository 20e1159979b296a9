"""Hostile and odd input at the Python surface: every case ends in a defined outcome."""

import os
import random
import threading

import pytest

import tavrin

from conftest import ONES_TABLE, STREAM_ERROR_NAMES, outcome, run_python, under_asan
from streams import StreamBuilder, leb128

PROSE = ("  The committee met on Tuesday afternoon to review the budget for the coming year. Most of the "
         "members agreed that the library needed a new roof, but nobody could say where the money would come "
         "from. \"We have been here before,\" said the chairman. After an hour of discussion they decided to "
         "ask the town council for a loan.\r\n\r\nIn the evening it rained; the streets of the old town were "
         "empty, and the lights of the library went out one by one. Café Zürich stayed open. The committee "
         "met again on Tuesday afternoon to review the budget for the coming year.\n")


# --- The stream builder the crafted streams below rely on ------------------------------------------------

@pytest.mark.parametrize("build,text", [
    (lambda: StreamBuilder().packed(0, b"   "), "   "),
    (lambda: StreamBuilder().literal(b"Qzx").packed(1), "Qzx"),
    (lambda: StreamBuilder().literal(b"Qzx", b" ").match(1, 1).packed(2), "Qzx Qzx "),
    (lambda: StreamBuilder().word(0, space=b"").packed(1), "of the"),
    (lambda: StreamBuilder().word(0, case=1, space=b"").packed(1), "Of the"),
    (lambda: StreamBuilder().literal(b"\xc3\xa9\xc3\xa9", b"\t\n").literal(b"!").packed(2), "éé\t\n!"),
])
def test_builder_reproduces_the_encoders_streams(build, text):
    assert build() == tavrin.compress(text)
    assert tavrin.decompress(build()) == text


# --- Damaged and crafted streams ------------------------------------------------------------------------

def test_every_truncation_of_a_real_stream_fails_cleanly_or_gives_text():
    packed = tavrin.compress(PROSE)
    count_size = next(i for i, b in enumerate(packed) if b < 0x80) + 1
    header = count_size + 1 + 2  # token count, prefix length 2, the two leading blanks
    assert packed[count_size:header] == b"\x02  "
    assert tavrin.decompress(b"") == ""
    for cut in range(count_size + 1, header):
        with pytest.raises(ValueError, match="prefix runs past the end"):
            tavrin.decompress(packed[:cut])
    outcomes = {outcome(packed[:cut]) for cut in range(header, len(packed))}
    assert outcomes <= {"str"} | STREAM_ERROR_NAMES
    assert "ValueError" in outcomes


QZX = StreamBuilder().literal(b"Qzx").payload()


@pytest.mark.parametrize("header,outcome", [
    (leb128(2**31 - 1) + b"\x00", "payload exhausted"),                 # the largest count, one token of data
    (leb128(2**32 + 1) + b"\x00", "Qzx"),                               # counts are taken modulo 2^32
    (b"\x81\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x00" + b"\x00", "Qzx"),  # groups past 64 bits are ignored
    (leb128(2**32 - 1) + b"\x00", "negative token count"),
    (b"\x01" + leb128(2**31 - 1), "prefix runs past the end"),
    (b"\x01" + leb128(2**31), "negative prefix length"),
    (b"\x01" + leb128(2**64 - 1), "negative prefix length"),
])
def test_huge_token_counts_and_prefix_lengths(header, outcome):
    if outcome == "Qzx":
        assert tavrin.decompress(header + QZX) == "Qzx"
    else:
        with pytest.raises(ValueError, match=outcome):
            tavrin.decompress(header + QZX)


@pytest.mark.parametrize("build,error", [
    (lambda: StreamBuilder().literal(b"a").match(2, 1).packed(2), "match distance outside"),
    (lambda: StreamBuilder().literal(b"a").match(1, 5).packed(3), "match runs past the announced token count"),
    (lambda: StreamBuilder().word(2000, expert=31).packed(1), "word id beyond the vocabulary"),
    (lambda: StreamBuilder().literal(b"", b"x").packed(1), "empty literal"),
])
def test_values_no_encoder_writes_are_refused(build, error):
    with pytest.raises(ValueError, match=error):
        tavrin.decompress(build())


@pytest.mark.parametrize("build,text", [
    (lambda: StreamBuilder().literal(b"ab", b" ").match(1, 4).packed(5), "ab " * 5),
    (lambda: StreamBuilder().literal(b"ab", b" ").literal(b"cd").match(2, 5).packed(7), "ab cd" * 3 + "ab "),
    (lambda: StreamBuilder().literal(b"x", b"\n").literal(b"yy").literal(b"z", b" ").match(3, 7).literal(b"!")
     .packed(11), "x\nyyz " * 3 + "x\n!"),
    (lambda: StreamBuilder().literal(b"ab", b" ").match(1, 3).packed(4, b"\n\n"), "\n\n" + "ab " * 4),
])
def test_matches_longer_than_their_distance_repeat_what_they_rebuild(build, text):
    # An encoder never writes them (its matches end before the position they
    # are found for), but the format allows them.
    assert tavrin.decompress(build()) == text


@pytest.mark.parametrize("count", [1, 100, 2**31 - 1])
def test_random_payloads_after_a_valid_header(count):
    rng = random.Random(count)
    streams = [leb128(count) + b"\x00" + rng.randbytes(size) for size in [1, 9, 64, 1000, 50_000] for _ in range(10)]
    assert {outcome(stream) for stream in streams} <= {"str"} | STREAM_ERROR_NAMES


def test_large_random_inputs():
    rng = random.Random(3)
    streams = [rng.randbytes(size) for size in [100_000, 1_000_000] for _ in range(5)]
    assert {outcome(stream) for stream in streams} <= {"str"} | STREAM_ERROR_NAMES


# --- Memory ceilings --------------------------------------------------------------------------------------

GIB = 1 << 30


def decompress_in_capped_process(tmp_path, stream: bytes, headroom: int = GIB) -> str:
    """Decompresses in a fresh interpreter whose address space may grow by headroom at most once the engine is
    loaded. Returns how it ended: "text <length>", or the exception's name."""
    path = tmp_path / "stream.bin"
    path.write_bytes(stream)
    result = run_python(f"""
        import os, resource, tavrin
        tavrin.compress("loads the engine before the cap")
        stream = open({str(path)!r}, "rb").read()
        with open("/proc/self/statm") as statm:
            in_use = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        resource.setrlimit(resource.RLIMIT_AS, (in_use + {headroom}, in_use + {headroom}))
        try:
            print("text", len(tavrin.decompress(stream)))
        except Exception as error:
            print(type(error).__name__)
    """)
    assert result.returncode == 0, f"ended by signal or error {result.returncode}: {result.stderr[-3000:]}"
    return result.stdout.strip()


def doubling_chain(total: int) -> bytes:
    """"ab " then matches that each copy everything so far: 31 steps reach two billion tokens."""
    builder = StreamBuilder().literal(b"ab", b" ")
    done = 1
    while done < total:
        length = min(done, total - done)
        builder.match(done, length)
        done += length
    return builder.packed(total)


def endless_words() -> bytes:
    """Two thousand words of index 0 leave every model so sure of symbol 0 that the decoder, once the payload
    is used up, keeps producing "of the " at no cost until the announced two billion tokens are there."""
    builder = StreamBuilder()
    for _ in range(2000):
        builder.word(0)
    return builder.packed(2**31 - 1)


BOMBS = {
    "one byte copied two billion times": lambda: StreamBuilder().literal(b"x").match(1, 2**31 - 2).packed(2**31 - 1),
    "32 KB literal copied two billion times":
        lambda: StreamBuilder().literal(b"y" * 32767, b"\n").match(1, 2**31 - 2).packed(2**31 - 1),
    "doubling chain of matches": lambda: doubling_chain(2**31 - 1),
    "endless words after the payload": endless_words,
}


@under_asan
@pytest.mark.parametrize("name", BOMBS)
def test_streams_describing_huge_texts_end_in_memory_error(tmp_path, name):
    stream = BOMBS[name]()
    assert len(stream) < 40_000
    assert decompress_in_capped_process(tmp_path, stream) == "MemoryError"


@under_asan
def test_a_real_repeating_stream_fits_or_fails_by_its_count(tmp_path):
    text = "ab " * 2**22
    packed = tavrin.compress(text)
    assert len(packed) < len(text) // 50
    assert decompress_in_capped_process(tmp_path, packed) == f"text {len(text)}"
    # The same stream announcing two billion tokens runs out of payload after the real ones.
    raised = leb128(2**31 - 1) + packed[len(leb128(2**22)):]
    assert decompress_in_capped_process(tmp_path, raised) == "ValueError"


@under_asan
def test_reservations_follow_the_input_not_the_claimed_count(tmp_path):
    # Two billion tokens would need 36 GB of token records; a megabyte of garbage may cost a few dozen MB.
    stream = leb128(2**31 - 1) + b"\x00" + bytes([8]) + b"\xff" * 8 + random.Random(5).randbytes(1 << 20)
    assert decompress_in_capped_process(tmp_path, stream, headroom=160 << 20) in STREAM_ERROR_NAMES


# --- Router state files -----------------------------------------------------------------------------------

HOSTILE_ROUTER_FILES = {
    "10 MB of digits": (lambda: "7" * 10_000_000, IndexError, "^stoi argument out of range$"),
    "below int32": (lambda: "[[[1, -2147483649]]]", IndexError, "^stoi argument out of range$"),
    "400 nines": (lambda: "[[[" + "9" * 400 + "]]]", IndexError, "^stoi argument out of range$"),
    "10,000 deep": (lambda: "[" * 10_000 + "]" * 10_000, ValueError, "found 1 planes$"),
    # The scanner counts depth, so a table wrapped in more brackets becomes one row of 32,768 counts.
    "table 10,000 deep": (lambda: "[" * 9_997 + ONES_TABLE + "]" * 9_997, ValueError, "found 1 planes$"),
    "depth below zero": (lambda: "]" * 10_000 + ONES_TABLE, ValueError, "found 0 planes$"),
    "a megabyte of NUL": (lambda: "\x00" * 1_000_000, ValueError, "found 0 planes$"),
}


@pytest.mark.parametrize("name", HOSTILE_ROUTER_FILES)
def test_hostile_router_files_are_refused(tmp_path, embedded_engine, name):
    make, error, match = HOSTILE_ROUTER_FILES[name]
    path = tmp_path / "router.json"
    path.write_text(make())
    before = tavrin.compress("The cat sat on the mat.")
    with pytest.raises(error, match=match):
        tavrin.init("", str(path))
    assert tavrin.compress("The cat sat on the mat.") == before


@pytest.mark.parametrize("count", ["0", "-7", "2147483647", "-2147483648", "0" * 10_000_000 + "5"],
                         ids=["0", "-7", "max", "min", "10 MB numeral of leading zeros"])
def test_router_tables_of_extreme_counts_still_round_trip(tmp_path, embedded_engine, count):
    # Counts wrap around and rescale the same way on both sides, whatever they are; a numeral is its value,
    # however many leading zeros it has.
    path = tmp_path / "router.json"
    path.write_text(ONES_TABLE.replace("[1,1,1", f"[{count},1,1", 1).replace(",1]", ",2147483647]"))
    tavrin.init("", str(path))
    text = PROSE * 3
    assert tavrin.decompress(tavrin.compress(text)) == text


# --- Vocabulary files -------------------------------------------------------------------------------------

def init_vocabulary(path, capfd) -> str:
    """Loads the vocabulary file loudly; returns the loader's summary."""
    capfd.readouterr()
    tavrin.init(str(path), "", quiet=False)
    return [line for line in capfd.readouterr().err.splitlines() if line.startswith(("Loaded", "Experts"))]


def test_vocabulary_with_a_one_megabyte_line(tmp_path, capfd, embedded_engine):
    letters = bytes.maketrans(bytes(range(256)), b"abcdefghij" * 25 + b"abcdef")
    long_word = random.Random(1).randbytes(1 << 20).translate(letters).decode()
    path = tmp_path / "vocab.txt"
    path.write_text(f"alpha\n{long_word}\nomega\n")
    assert init_vocabulary(path, capfd) == ["Loaded 60 unique tokens (including N-Grams).",
                                            "Experts: 32 | Capacity/Exp: 2"]
    # The word is known, but no token longer than 32,767 bytes is coded as a word: it is spelled out in pieces.
    assert len(tavrin.compress(long_word)) > len(long_word) // 4
    for text in [long_word, f"alpha {long_word.upper()} omega\n{long_word}"]:
        assert tavrin.decompress(tavrin.compress(text)) == text


def test_vocabulary_with_nul_bytes(tmp_path, capfd, embedded_engine):
    path = tmp_path / "vocab.txt"
    path.write_bytes(b"cat\x00dog\n\x00\n\x00\x00\x00\nbird\n")
    assert init_vocabulary(path, capfd)[0] == "Loaded 61 unique tokens (including N-Grams)."
    for text in ["cat\x00dog bird", "\x00\x00\x00 bird\x00", "\x00"]:
        assert tavrin.decompress(tavrin.compress(text)) == text


def test_vocabulary_with_a_byte_order_mark(tmp_path, capfd, embedded_engine):
    path = tmp_path / "vocab.txt"
    path.write_bytes("\ufeffhello\nworld\n".encode())
    assert init_vocabulary(path, capfd)[0] == "Loaded 59 unique tokens (including N-Grams)."
    # The mark stays part of the first entry: "hello" alone is not a word, so it is spelled out.
    assert len(tavrin.compress("hello")) > len(tavrin.compress("world"))
    for text in ["\ufeffhello world", "hello \ufeffhello"]:
        assert tavrin.decompress(tavrin.compress(text)) == text


def test_vocabulary_of_two_million_lines(tmp_path, capfd, embedded_engine):
    # Capacity 62,502: words whose index in their expert passes 32,767 cannot be coded as words and are sent
    # as literals.
    path = tmp_path / "vocab.txt"
    path.write_text("".join(f"w{i}\n" for i in range(2_000_000)))
    assert init_vocabulary(path, capfd) == ["Loaded 2000057 unique tokens (including N-Grams).",
                                            "Experts: 32 | Capacity/Exp: 62502"]
    low, high = "w100", "w60000"      # ids 157 and 60,057: both in expert 0
    assert len(tavrin.compress(high)) > len(tavrin.compress(low)) + 2
    words = [f"w{i}" for i in random.Random(2).sample(range(2_000_000), 400)]
    text = " ".join(words) + " " + " ".join(words[:50]).upper() + "\n" + " ".join(words)
    assert tavrin.decompress(tavrin.compress(text)) == text


# --- Training ---------------------------------------------------------------------------------------------

def test_training_on_a_symlink_loop_is_a_runtime_error(tmp_path, embedded_engine):
    loop = tmp_path / "loop"
    loop.symlink_to(loop)
    before = tavrin.compress("the old table stays in use")
    with pytest.raises(RuntimeError, match="Too many levels of symbolic links"):
        tavrin.train(str(loop), str(tmp_path / "out.json"), quiet=True)
    assert tavrin.compress("the old table stays in use") == before
    assert not (tmp_path / "out.json").exists()


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_training_on_an_unreadable_file(tmp_path, embedded_engine):
    locked = tmp_path / "locked.txt"
    locked.write_text("secret words")
    locked.chmod(0)
    with pytest.raises(RuntimeError, match="^Cannot open corpus file: "):
        tavrin.train(str(locked), str(tmp_path / "out.json"), quiet=True)


# --- Threads ----------------------------------------------------------------------------------------------

def test_init_and_compress_from_many_threads(embedded_engine):
    texts = [PROSE[i:] * (1 + i % 3) for i in range(0, 120, 10)]
    expected = [tavrin.compress(t) for t in texts]
    failures = []
    start = threading.Barrier(9)

    def codec_worker(k):
        start.wait()
        for round_ in range(30):
            i = (k + round_) % len(texts)
            packed = tavrin.compress(texts[i])
            if packed != expected[i] or tavrin.decompress(packed) != texts[i]:
                failures.append((k, i))

    def init_worker():
        start.wait()
        for _ in range(15):
            tavrin.init()

    threads = [threading.Thread(target=codec_worker, args=(k,)) for k in range(8)]
    threads.append(threading.Thread(target=init_worker))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


@under_asan
def test_out_of_memory_raises_memory_error_and_leaves_a_compressor_as_it_was():
    # Each call gets 100 MB more than the loaded engine, too little for 68 MB
    # of text; the compressor whose write failed holds nothing of that text
    # and has written nothing yet, so that its member has its header and is
    # empty (never without its header, nor with the text twice).
    result = run_python("""
        import os, resource, tavrin
        tavrin.compress("loads the engine before the cap")
        text = "The quick brown fox jumps over the lazy dog. " * 1_500_000
        compressor = tavrin.Compressor(threads=2)
        calls = [("compress_many", lambda: tavrin.compress_many([text], threads=2)),
                 ("compress_file_data", lambda: tavrin.compress_file_data(text, threads=2)),
                 ("Compressor.compress", lambda: compressor.compress(text))]
        with open("/proc/self/statm") as statm:
            in_use = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        for name, call in calls:
            resource.setrlimit(resource.RLIMIT_AS, (in_use + (100 << 20), resource.RLIM_INFINITY))
            try:
                call()
                print(name, "finished")
            except MemoryError:
                print(name, "MemoryError")
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print("flushed", repr(tavrin.decompress_file_data(compressor.flush())))
    """)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.splitlines() == [
        "compress_many MemoryError", "compress_file_data MemoryError", "Compressor.compress MemoryError",
        "flushed b''"]
