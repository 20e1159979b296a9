"""The dictionary file (.tvd): the writer and the loader, tavrin.Dictionary, and every check a damaged file meets.

The golden files of tests/golden_dictionaries/ are written by
tools/make_golden_dictionaries.py from its recipes; doc/dictionary_format.md
describes the bytes that the hand-built files below spell out.
"""

import importlib.util
import pickle
import random
import struct
from pathlib import Path

import pytest

import tavrin
from conftest import run_python, under_asan

ROOT = Path(__file__).resolve().parent.parent
GOLDEN = ROOT / "tests" / "golden_dictionaries"
pytest.importorskip("_tavrin_internals")  # the golden dictionaries' tool writes files with it
_spec = importlib.util.spec_from_file_location("make_golden_dictionaries", ROOT / "tools" / "make_golden_dictionaries.py")
tool = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tool)

HEADER = 40
TABLE = 32**3
STORED, STREAM = 0, 1
PRIMER_LIMIT = 768 << 10
NEW_ENTRIES_LIMIT = 1 << 20  # the new entries' text
ENTRIES_LIMIT = 1 << 17  # in the vocabulary


@pytest.fixture(scope="module")
def base(internals):
    """The embedded vocabulary's entries in id order, without padding."""
    return tool.embedded_entries()


def varint(value: int) -> bytes:
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def text_section(packing: int, size: int, payload: bytes) -> bytes:
    return bytes([packing]) + varint(size) + payload


def vocabulary_section(items=(), runs=(), text=b"", packing=STORED, size=None) -> bytes:
    """Head items, dropped runs as (gap, length - 1) pairs, and the new entries' text."""
    out = varint(len(items)) + b"".join(map(varint, items)) + varint(len(runs))
    out += b"".join(varint(gap) + varint(length) for gap, length in runs)
    return out + text_section(packing, len(text) if size is None else size, text)


def build_file(internals, vocabulary: bytes, router: bytes | None, primer: bytes, *, asset_id=None,
               dictionary_id=0, version=1, reserved=b"\0\0\0") -> bytes:
    """A file of these section bodies, every checksum right."""
    asset_id = internals.embedded_asset_id() if asset_id is None else asset_id
    sizes = (len(vocabulary), len(router or b""), len(primer))
    header = b"\xb7TVD" + bytes([version]) + reserved + struct.pack("<QQIII", asset_id, dictionary_id, *sizes)
    out = header + struct.pack("<I", internals.crc32c(header))
    for body in (vocabulary, router, primer):
        if body:
            out += body + struct.pack("<I", internals.crc32c(body))
    return out


def parts(data: bytes) -> dict:
    """The header fields and the section bodies of a file, as (offset, bytes)."""
    asset_id, dictionary_id, *sizes = struct.unpack_from("<QQIII", data, 8)
    found, at = {}, HEADER
    for name, size in zip(("vocabulary", "router", "primer"), sizes):
        if size or name != "router":
            found[name] = (at, data[at:at + size])
            at += size + 4
    return {"asset_id": asset_id, "dictionary_id": dictionary_id, **found}


def resealed(data: bytes, offset: int, value: bytes) -> bytes:
    """data with value written into the header at offset, and the header checksum made right again."""
    import _tavrin_internals as internals
    header = data[:offset] + value + data[offset + len(value):HEADER - 4]
    return header + struct.pack("<I", internals.crc32c(header)) + data[HEADER:]


def load_error(data) -> str:
    with pytest.raises(ValueError) as error:
        tavrin.Dictionary(data)
    message = str(error.value)
    assert message.startswith("tavrin dictionary: ")
    return message


# The golden files --------------------------------------------------------------

@pytest.mark.parametrize("name", ["embedded", "small", "trained"])
def test_golden_dictionaries_load_and_are_reproduced(internals, base, name):
    recipe = tool.recipes()[name]
    data = (GOLDEN / f"{name}.tvd").read_bytes()
    entries, counts, primer, identifier, ids = internals.load_dictionary(data)
    assert entries == tool.entries_of(recipe, base)
    assert ids == -(-len(entries) // 32) * 32
    assert counts == (tool.router_of(recipe) or [1] * TABLE)
    assert primer == recipe["primer"]
    dictionary = tavrin.Dictionary(data)
    assert dictionary.id == identifier == parts(data)["dictionary_id"]
    assert dictionary.as_bytes() == data
    assert internals.write_dictionary(entries, tool.router_of(recipe), primer) == data


def test_golden_layout():
    """Between them the golden files hold both packings of both texts (the empty primer is stored), and a
    router section or none."""
    def packings(data):
        found = parts(data)
        vocabulary = found["vocabulary"][1]
        at = 0

        def read():
            nonlocal at
            value = shift = 0
            while True:
                byte = vocabulary[at]
                at += 1
                value |= (byte & 0x7F) << shift
                shift += 7
                if byte < 0x80:
                    return value
        for _ in range(read()):
            read()
        for _ in range(2 * read()):
            read()
        return vocabulary[at], "router" in found, found["primer"][1][0]

    layouts = {name: packings((GOLDEN / f"{name}.tvd").read_bytes()) for name in ("embedded", "small", "trained")}
    assert layouts == {"embedded": (STORED, False, STORED), "small": (STORED, True, STREAM),
                       "trained": (STREAM, True, STREAM)}


# Round trips ------------------------------------------------------------------

VOCABULARIES = {
    "embedded": lambda base: {},
    "moved up": lambda base: {"head": [base[5000], base[100], base[-1], base[97]]},
    "new texts of any bytes": lambda base: {"head": [b"q" * 16, b"caf\xc3\xa9", b"\xff\xfe", b"\x00", b"a\tb",
                                                     b"cr\rinside", b"one two three", b"\tlead", b"!!!"]},
    "built-in texts alone": lambda base: {"keep": []},
    "common words and a stretch dropped": lambda base: {"drop": [b"the", b"what"] + base[97:300]},
    "end reversed": lambda base: {"head": base[:-60:-1]},
    "larger than the embedded": lambda base: {"head": [b"w%dz" % i for i in range(60_000)]},
}


@pytest.mark.parametrize("name", VOCABULARIES)
def test_vocabulary_round_trip(internals, base, name):
    entries = tool.entries_of(VOCABULARIES[name](base), base)
    data = internals.write_dictionary(entries, None, b"")
    loaded, counts, primer, identifier, ids = internals.load_dictionary(data)
    assert loaded == entries
    assert ids == -(-len(entries) // 32) * 32
    assert internals.write_dictionary(entries, None, b"") == data
    assert tavrin.Dictionary(data).id == identifier


def test_vocabulary_is_stored_as_differences(internals, base):
    """Moving a few entries up costs a few bytes, not the vocabulary."""
    data = internals.write_dictionary(tool.entries_of({"head": [base[5000], base[40000]]}, base), None, b"")
    assert len(data) < HEADER + 30


ROUTERS = {
    "absent": None,
    "ones": [1] * TABLE,
    "extremes": [1] * (TABLE - 6) + [0, -1, 2**31 - 1, -(2**31), 1, 2],
    "dense": [random.Random(7).randrange(-5, 900) for _ in range(TABLE)],
}


@pytest.mark.parametrize("name", ROUTERS)
def test_router_round_trip(internals, base, name):
    data = internals.write_dictionary(base, ROUTERS[name], b"")
    assert internals.load_dictionary(data)[1] == (ROUTERS[name] or [1] * TABLE)


def test_all_ones_table_is_no_router_section(internals, base):
    assert internals.write_dictionary(base, [1] * TABLE, b"") == internals.write_dictionary(base, None, b"")


PRIMERS = {
    "empty": b"",
    "text": (ROOT / "tests" / "data" / "small_corpus.txt").read_bytes(),
    "not UTF-8": random.Random(3).randbytes(5000),
    "one line repeated": b"the same line again\n" * 30_000,
}


@pytest.mark.parametrize("name", PRIMERS)
def test_primer_round_trip(internals, base, name):
    data = internals.write_dictionary(base, None, PRIMERS[name])
    assert internals.load_dictionary(data)[2] == PRIMERS[name]


# The identifier -----------------------------------------------------------------

def test_identifier_is_of_the_content_not_the_spelling(internals, base):
    """Another spelling of the same dictionary (an entry named in the head that the implied tail would give,
    a primer stored instead of packed) has the same identifier."""
    primer = b"A primer of a few words, a primer of a few words.\n"
    written = internals.write_dictionary(base, None, primer)
    identifier = tavrin.Dictionary(written).id
    respelled = build_file(internals, vocabulary_section(items=[97 + 1]), None,
                           text_section(STORED, len(primer), primer), dictionary_id=identifier)
    assert respelled != written
    assert tavrin.Dictionary(respelled).id == identifier


def test_identifier_changes_with_every_part(internals, base):
    swapped = base[:200] + [base[201], base[200]] + base[202:]
    router = [1] * TABLE
    router[5] = 2
    variants = [(base, None, b"primer"), (base[:-1], None, b"primer"), (swapped, None, b"primer"),
                (base, router, b"primer"), (base, None, b"primes"), (base, None, b"")]
    identifiers = {tavrin.Dictionary(internals.write_dictionary(*variant)).id for variant in variants}
    assert len(identifiers) == len(variants)


# Damaged files -----------------------------------------------------------------

def _flip(offset):
    return lambda data: data[:offset] + bytes([data[offset] ^ 0x10]) + data[offset + 1:]


def _header_field(offset, value):
    return lambda data: resealed(data, offset, value)


def _size_field(index, change):
    def mutate(data):
        size = struct.unpack_from("<I", data, 24 + 4 * index)[0]
        return resealed(data, 24 + 4 * index, struct.pack("<I", change(size)))
    return mutate


def _in_section(name, where):
    def mutate(data):
        offset, body = parts(data)[name]
        return _flip(offset + where(len(body)))(data)
    return mutate


DAMAGED = {
    "magic": (_flip(0), "not a tavrin dictionary (no magic number)"),
    "tavrin file magic": (lambda data: b"\xb7TVR" + data[4:], "no magic number"),
    "version": (_header_field(4, b"\x02"), "format version 2 is not supported"),
    "reserved byte": (_header_field(6, b"\x01"), "reserved header bytes are not zero"),
    "header checksum": (_flip(37), "header checksum mismatch"),
    "header body": (_flip(20), "header checksum mismatch"),
    "embedded asset id": (_header_field(8, b"\x00" * 8), "made against the embedded assets 0000000000000000"),
    "dictionary id": (_header_field(16, b"\x00" * 8), "identifier mismatch (the header says 0000000000000000"),
    "vocabulary size larger": (_size_field(0, lambda size: size + 1), "truncated"),
    "vocabulary size smaller": (_size_field(0, lambda size: size - 1), "bytes after the end of the dictionary (1)"),
    "router size zero": (_size_field(1, lambda size: 0), "bytes after the end"),
    "primer size huge": (_size_field(2, lambda size: 2**32 - 1), "truncated"),
    "trailing byte": (lambda data: data + b"\0", "bytes after the end of the dictionary (1)"),
    "vocabulary first byte": (_in_section("vocabulary", lambda n: 0), "vocabulary section checksum mismatch"),
    "vocabulary last byte": (_in_section("vocabulary", lambda n: n - 1), "vocabulary section checksum mismatch"),
    "vocabulary checksum": (_in_section("vocabulary", lambda n: n + 2), "vocabulary section checksum mismatch"),
    "router first byte": (_in_section("router", lambda n: 0), "router section checksum mismatch"),
    "router middle byte": (_in_section("router", lambda n: n // 2), "router section checksum mismatch"),
    "router checksum": (_in_section("router", lambda n: n + 3), "router section checksum mismatch"),
    "primer first byte": (_in_section("primer", lambda n: 0), "primer section checksum mismatch"),
    "primer last byte": (_in_section("primer", lambda n: n - 1), "primer section checksum mismatch"),
    "primer checksum": (_in_section("primer", lambda n: n), "primer section checksum mismatch"),
}


@pytest.mark.parametrize("name", DAMAGED)
def test_damaged_file(name):
    mutate, message = DAMAGED[name]
    assert message in load_error(mutate((GOLDEN / "trained.tvd").read_bytes()))


@pytest.mark.parametrize("name", ["small", "trained"])
def test_truncated_anywhere(name):
    data = (GOLDEN / f"{name}.tvd").read_bytes()
    messages = {load_error(data[:size]) for size in range(len(data))}
    # Inside the header, and past it; never anything but these.
    assert all("truncated" in message for message in messages), messages


def _primer_stream(text):
    tavrin.init()
    return tavrin.compress(text)


# Section bodies with every checksum right but a value that no writer gives.
CRAFTED = {
    "item past the embedded entries": (vocabulary_section(items=[63_010 + 1]), None, "past the embedded entries"),
    "item placed twice": (vocabulary_section(items=[101, 101]), None, "names embedded entry 100, which is placed"),
    "item names a built-in text": (vocabulary_section(items=[1]), None, "embedded entry 0, which is placed already"),
    "item names a dropped entry": (vocabulary_section(items=[201], runs=[(200, 0)]), None, "which is dropped"),
    "dropped phrase": (vocabulary_section(runs=[(0, 0)]), None, "is a built-in phrase or affix"),
    "dropped affix": (vocabulary_section(runs=[(96, 0)]), None, "is a built-in phrase or affix"),
    "dropped past the end": (vocabulary_section(runs=[(63_009, 4)]), None, "past the embedded entries"),
    "dropped runs touch": (vocabulary_section(runs=[(200, 0), (0, 0)]), None, "dropped runs touch"),
    "new entries missing": (vocabulary_section(items=[0]), None, "1 new entry items, but the new entries' text holds 0"),
    "new entry that is embedded": (vocabulary_section(items=[0], text=b"zebra"), None, "repeats entry"),
    "new entry with a capital": (vocabulary_section(items=[0], text=b"Qqq"), None, "holds a capital letter"),
    "new entry empty": (vocabulary_section(items=[0, 0], text=b"qqq\n"), None, "is empty"),
    "new entry ending in a blank": (vocabulary_section(items=[0], text=b"qqq "), None, "ends with a blank"),
    "redundant varint": (b"\x80\x00" + vocabulary_section()[1:], None, "redundant high byte"),
    "varint past 64 bits": (b"\xff" * 9 + b"\x02", None, "does not fit 64 bits"),
    "section ends inside a value": (b"\x00\x00", None, "ends inside new entries packing"),
    "item count beyond the bytes": (varint(1000) + b"\x05", None, "exceeds its bytes"),
    "unknown packing": (vocabulary_section(packing=2), None, "packing 2 is unknown"),
    "stored size not the bytes": (vocabulary_section(items=[0], text=b"qqq", size=5), None, "is not the 3 bytes stored"),
    "text over the limit": (vocabulary_section(size=NEW_ENTRIES_LIMIT + 1), None,
                            "new entries size 1048577 exceeds the limit 1048576"),
    "item count over the limit": (varint(ENTRIES_LIMIT + 1), None, "item count 131073 exceeds the limit 131072"),
    "entries over the limit": (vocabulary_section(items=[0] * (ENTRIES_LIMIT - 63_010 + 1), text=b"\n".join(
        b"q%xz" % i for i in range(ENTRIES_LIMIT - 63_010 + 1))), None, "131073 entries exceed the limit 131072"),
    "stream of nothing": (vocabulary_section(packing=STREAM, size=0, text=b"x"), None, "stream of nothing"),
    "run of ones past the table": (vocabulary_section(), varint(TABLE + 1), "exceeds the limit"),
    "router past its last value": (vocabulary_section(), varint(TABLE) + b"\x00", "after its last value"),
    "router count past 32 bits": (vocabulary_section(), varint(0) + varint(2**40), "does not fit 32 bits"),
    "router ends inside a count": (vocabulary_section(), varint(5), "ends inside count"),
}


@pytest.mark.parametrize("name", CRAFTED)
def test_crafted_values(internals, name):
    vocabulary, router, message = CRAFTED[name]
    data = build_file(internals, vocabulary, router, text_section(STORED, 0, b""))
    assert message in load_error(data)


@pytest.mark.parametrize("primer, message", [
    # The sizes are refused before anything is decoded or reserved.
    (lambda: text_section(STREAM, PRIMER_LIMIT, b"\x01" * 10), "primer size 786432 is more than 256 times its 10 packed bytes"),
    (lambda: text_section(STORED, PRIMER_LIMIT + 1, b"x"), "primer size 786433 exceeds the limit 786432"),
    # Refused from its size alone, though the bytes are a stream of nothing.
    (lambda: text_section(STREAM, PRIMER_LIMIT + 1, b"\x01" * 10), "primer size 786433 exceeds the limit 786432"),
    (lambda: text_section(STREAM, 12, _primer_stream("hello world")), "the stream holds 11 bytes, not 12"),
    (lambda: text_section(STREAM, 5, _primer_stream("hello world")), "primer section: damaged tavrin stream"),
    (lambda: text_section(STREAM, 200, bytes(range(60))), "primer section: "),
])
def test_primer_sizes_and_streams(internals, embedded_engine, primer, message):
    data = build_file(internals, vocabulary_section(), None, primer())
    assert message in load_error(data)


def test_other_embedded_assets_are_refused(internals):
    data = (GOLDEN / "small.tvd").read_bytes()
    other = internals.embedded_asset_id() ^ 1
    message = load_error(resealed(data, 8, struct.pack("<Q", other)))
    assert f"made against the embedded assets {other:016x}, but this tavrin embeds" in message


# The writer's refusals ---------------------------------------------------------

INVALID_VOCABULARIES = {
    "empty entry": (lambda base: base + [b""], "is empty"),
    "line feed": (lambda base: base + [b"a\nb"], "holds a line feed"),
    "leading blank": (lambda base: base + [b" qqq"], "begins with a blank"),
    "trailing blank": (lambda base: base + [b"qqq "], "ends with a blank or carriage return"),
    "trailing carriage return": (lambda base: base + [b"qqq\r"], "ends with a blank or carriage return"),
    "capital": (lambda base: base + [b"Qqq"], "holds a capital letter"),
    "repeat": (lambda base: base + [base[500]], "entry 63010 repeats entry 500"),
    "phrase out of place": (lambda base: base[1:37] + base[:1] + base[37:], "entry 0 is not \"of the\""),
    "affix before a common word": (lambda base: base[:37] + base[77:97] + base[37:77] + base[97:], "entry 37 is not"),
    "affix missing": (lambda base: [entry for entry in base if entry != b"re"], "entry 96 is not \"re\""),
    "only phrases": (lambda base: base[:37], "the vocabulary has no \"ing\""),
}


@pytest.mark.parametrize("name", INVALID_VOCABULARIES)
def test_writer_refuses_what_is_no_vocabulary(internals, base, name):
    make, message = INVALID_VOCABULARIES[name]
    with pytest.raises(ValueError, match="^tavrin dictionary: the vocabulary: ") as error:
        internals.write_dictionary(make(base), None, b"")
    assert message in str(error.value)


@pytest.mark.parametrize("new, router, primer, message", [
    ([], [1] * 5, b"", "the router table needs 32768 counts, not 5"),
    ([], None, b"x" * (PRIMER_LIMIT + 1), "the primer's 786433 bytes exceed the limit 786432"),
    ([b"q%xz" % i for i in range(ENTRIES_LIMIT - 63_010 + 1)], None, b"",
     "the vocabulary's 131073 entries exceed the limit 131072"),
    ([b"q" * 600_000 + b"a", b"q" * 600_000 + b"b"], None, b"", "the new entries' 1200003 bytes exceed the limit 1048576"),
])
def test_writer_refuses_what_no_file_holds(internals, base, new, router, primer, message):
    with pytest.raises(ValueError, match="^tavrin dictionary: ") as error:
        internals.write_dictionary(base + new, router, primer)
    assert message in str(error.value)


# The loading bound -------------------------------------------------------------
#
# Loading prepares the primer's coding state and builds the vocabulary, in time
# and memory that grow with the primer's bytes and with the entries, whatever
# the file's size: the limits keep the costliest legal file within 64 MiB
# (doc/dictionary_format.md gives the measured figures).

def primer_of_shape(shape: str) -> bytes:
    """A primer at the limit whose kind of text costs the most to prepare per byte."""
    rng = random.Random(11)
    letters = rng.randbytes(PRIMER_LIMIT).translate(bytes(97 + b % 26 for b in range(256)))
    if shape == "one unknown word":  # cut into known pieces all at once
        return letters
    if shape == "unknown words":  # a new surface every few bytes
        out, at = bytearray(), 0
        while len(out) < PRIMER_LIMIT:
            length = rng.randint(1, 8)
            out += letters[at:at + length] + b" "
            at += length
        return bytes(out[:PRIMER_LIMIT])
    assert shape == "a token per byte"
    out = bytearray(letters)
    out[1::2] = b"." * (PRIMER_LIMIT // 2)
    return bytes(out)


COSTLIEST = ["one unknown word", "unknown words", "a token per byte"]


@pytest.fixture(scope="module")
def costliest(internals, base, tmp_path_factory):
    """Legal files at every limit: the most entries, nearly 1 MiB of new entries' text, and a primer of each shape."""
    new = [b"q%xzzzzzzzz" % i for i in range(ENTRIES_LIMIT - len(base))]
    assert len(b"\n".join(new)) <= NEW_ENTRIES_LIMIT
    folder = tmp_path_factory.mktemp("costliest")
    paths = {}
    for shape in COSTLIEST:
        paths[shape] = folder / f"{shape.replace(' ', '_')}.tvd"
        paths[shape].write_bytes(internals.write_dictionary(base + new, None, primer_of_shape(shape)))
    return paths


@under_asan
@pytest.mark.parametrize("shape", COSTLIEST)
def test_the_costliest_legal_files_load_within_64_mib(costliest, shape):
    result = run_python(f"""
        import os, resource, tavrin
        tavrin.Dictionary(open({str(GOLDEN / "small.tvd")!r}, "rb").read())  # builds the embedded assets
        data = open({str(costliest[shape])!r}, "rb").read()
        with open("/proc/self/statm") as statm:
            in_use = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        resource.setrlimit(resource.RLIMIT_AS, (in_use + (64 << 20), resource.RLIM_INFINITY))
        print(repr(tavrin.Dictionary(data)).split(": ")[1])
    """)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout == f"{ENTRIES_LIMIT} entries, primer of {PRIMER_LIMIT} bytes>\n"


def test_loading_stops_at_ctrl_c(costliest):
    result = run_python(f"""
        import signal, tavrin
        small = open({str(GOLDEN / "small.tvd")!r}, "rb").read()
        tavrin.Dictionary(small)  # builds the embedded assets
        data = open({str(costliest["one unknown word"])!r}, "rb").read()
        signal.signal(signal.SIGALRM, signal.default_int_handler)
        results = []
        # The kernel's timer, well inside the load's hundreds of milliseconds.
        signal.setitimer(signal.ITIMER_REAL, 0.02)
        try:
            # Keeps what the call returned before any handler runs (see tests/test_interrupt.py).
            results.extend(map(tavrin.Dictionary, [data]))
        except KeyboardInterrupt:
            print("interrupted" if not results else "finished before the interrupt")
        print(tavrin.Dictionary(small).as_bytes() == small)
    """)
    assert (result.returncode, result.stdout) == (0, "interrupted\nTrue\n"), result.stderr[-3000:]


# tavrin.Dictionary --------------------------------------------------------------

@pytest.mark.parametrize("convert", [bytes, bytearray, memoryview])
def test_dictionary_takes_bytes_like(convert):
    data = (GOLDEN / "small.tvd").read_bytes()
    dictionary = tavrin.Dictionary(convert(data))
    assert dictionary.as_bytes() == data
    assert type(dictionary.as_bytes()) is bytes


@pytest.mark.parametrize("data", [(GOLDEN / "small.tvd").read_text("latin-1"), 5, None])
def test_dictionary_refuses_what_is_not_bytes(data):
    with pytest.raises(TypeError):
        tavrin.Dictionary(data)


def test_dictionary_keeps_its_own_bytes():
    data = bytearray((GOLDEN / "small.tvd").read_bytes())
    dictionary = tavrin.Dictionary(data)
    data[:] = b"changed"
    assert dictionary.as_bytes() == (GOLDEN / "small.tvd").read_bytes()


def test_dictionary_is_immutable_and_final():
    dictionary = tavrin.Dictionary((GOLDEN / "small.tvd").read_bytes())
    with pytest.raises(AttributeError):
        dictionary.id = 5
    with pytest.raises(AttributeError):
        dictionary.extra = 5
    with pytest.raises(TypeError):
        type("Sub", (tavrin.Dictionary,), {})


def test_dictionary_without_init_is_refused():
    bare = tavrin.Dictionary.__new__(tavrin.Dictionary)
    with pytest.raises(TypeError, match="__init__"):
        bare.as_bytes()


def test_dictionary_pickles_and_shows_its_identifier():
    data = (GOLDEN / "trained.tvd").read_bytes()
    dictionary = tavrin.Dictionary(data)
    copy = pickle.loads(pickle.dumps(dictionary))
    assert (copy.id, copy.as_bytes()) == (dictionary.id, data)
    assert repr(dictionary) == (f"<tavrin.Dictionary id={dictionary.id:016x}, {len(data)} bytes: "
                                f"{len(tool.entries_of(tool.recipes()['trained'], tool.embedded_entries()))} entries, "
                                f"primer of {len(tool.recipes()['trained']['primer'])} bytes>")


def test_dictionary_is_independent_of_the_assets_in_use(embedded_engine):
    data = (GOLDEN / "trained.tvd").read_bytes()
    before = tavrin.Dictionary(data).id
    tavrin.init(str(ROOT / "tests" / "data" / "small_vocabulary.txt"), "", True)
    assert tavrin.Dictionary(data).id == before


def test_first_load_in_a_process_is_silent():
    """The embedded assets that the differences refer to are built without the loaders' messages."""
    result = run_python(f"""
        import tavrin
        print(tavrin.Dictionary(open({str(GOLDEN / "trained.tvd")!r}, "rb").read()).id)
    """)
    assert (result.returncode, result.stderr) == (0, "")
    assert int(result.stdout) == parts((GOLDEN / "trained.tvd").read_bytes())["dictionary_id"]
