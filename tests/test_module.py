"""The Python surface: functions, signatures, conversions, errors, loading."""

import decimal
import functools
import importlib.metadata
import io
import pickle
import re
import subprocess
import sys
from pathlib import Path

import pytest

import tavrin

from conftest import ONES_TABLE, run_python

DOCS = {
    "init": ("init(vocab_path: str = '', router_path: str = '', quiet: bool = True) -> None",
             "Initializes or re-loads tavrin engine with optional custom asset paths."),
    "compress": ("compress(text: str) -> bytes", "Compresses a string into tavrin bytes."),
    "decompress": ("decompress(packed_bytes: str) -> str", "Decompresses tavrin bytes back into a string."),
    "train": ("train(corpus_or_path: str, output_filepath: str = 'router_stateless_v5_2nd_order.json', "
              "quiet: bool = False) -> None",
              "Trains the router state matrix on a text string or corpus file."),
}

GOLDEN_DICTIONARIES = Path(__file__).resolve().parent / "golden_dictionaries"

VOCAB_WARNING = "'{}' not found on disk. Loading embedded vocabulary chunks from binary...\n"
VOCAB_SUMMARY = "Loaded 63010 unique tokens (including N-Grams).\nExperts: 32 | Capacity/Exp: 1970\n"
ROUTER_WARNING = "[WARN] Router state '{}' not found on disk. Loading embedded router state from memory.\n"


def test_module_surface():
    assert tavrin.__doc__ == "tavrin Python extension module"
    public = [name for name in vars(tavrin) if not name.startswith("_")]
    # The four functions first, then the batch calls; additions are registered after them.
    assert public[:6] == ["init", "compress", "decompress", "train", "compress_many", "decompress_many"]
    assert {"asset_id", "compress_file_data", "decompress_file_data", "Compressor", "Decompressor", "open",
            "TavrinFile", "DEFAULT_BLOCK_SIZE", "Dictionary"} <= set(public[6:])


@pytest.mark.parametrize("name", DOCS)
def test_signature_and_docstring(name):
    signature, doc = DOCS[name]
    assert getattr(tavrin, name).__doc__.strip().splitlines() == [signature, "", doc]


def test_only_the_entry_point_is_exported():
    import shutil
    import subprocess
    if shutil.which("nm") is None:
        pytest.skip("nm is not installed")
    out = subprocess.run(["nm", "-D", "--defined-only", tavrin.__file__], capture_output=True, text=True,
                         check=True).stdout
    assert [line.split()[-1] for line in out.splitlines()] == ["PyInit_tavrin"]


@pytest.mark.parametrize("text", ["", "hello world", "Grüße, 世界! 🎉"])
def test_str_bytes_and_bytearray_give_the_same_stream(text):
    data = text.encode()
    assert tavrin.compress(data) == tavrin.compress(text) == tavrin.compress(bytearray(data))
    packed = tavrin.compress(text)
    assert tavrin.decompress(packed) == tavrin.decompress(bytearray(packed)) == text


def test_decompress_takes_a_str_as_its_utf8_bytes():
    # The str's UTF-8 form is the packed stream 00 03 20 20 20 01 01.
    assert tavrin.decompress("\x00\x03   \x01\x01") == "   "


@pytest.mark.parametrize("call", [
    lambda: tavrin.compress(None),
    lambda: tavrin.compress(12),
    lambda: tavrin.compress(memoryview(b"abc")),
    lambda: tavrin.compress("lone \udc80 surrogate"),
    lambda: tavrin.decompress(["x"]),
    lambda: tavrin.init(vocab_path=3),
    lambda: tavrin.init(quiet="yes"),
    lambda: tavrin.train(b"corpus", quiet=[]),
])
def test_wrong_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_rejected_argument_does_not_load_the_engine():
    result = run_python("""
        import sys, tavrin
        try:
            tavrin.compress("a \\udc80 b")
        except TypeError:
            pass
        tavrin.compress("hello")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""


@pytest.mark.parametrize("first_call", ["tavrin.compress('hello')", "tavrin.decompress(b'')",
                                        "tavrin.decompress(bytes.fromhex('010005' '27BB6DAD03'))"])
def test_first_call_auto_loads_silently(first_call):
    result = run_python(f"import tavrin; print(repr({first_call}))")
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""


def test_init_reports_on_stderr_unless_quiet(capfd, embedded_engine):
    tavrin.init()
    assert capfd.readouterr().err == ""
    tavrin.init(quiet=False)
    assert capfd.readouterr().err == VOCAB_WARNING.format("") + VOCAB_SUMMARY + ROUTER_WARNING.format("")
    tavrin.init("/no/such/vocab.txt", "/no/such/router.json", False)
    assert capfd.readouterr().err == (VOCAB_WARNING.format("/no/such/vocab.txt") + VOCAB_SUMMARY
                                      + ROUTER_WARNING.format("/no/such/router.json"))


@pytest.mark.parametrize("quiet,silent", [(True, True), (None, False), (0, False), (1.5, True), (0.0, False)])
def test_quiet_accepts_truth_values(capfd, embedded_engine, quiet, silent):
    tavrin.init(quiet=quiet)
    assert (capfd.readouterr().err == "") == silent


def test_positional_and_keyword_paths(tmp_path, capfd, embedded_engine):
    vocab = tmp_path / "vocab.txt"
    vocab.write_text("qzx\n")
    tavrin.init(str(vocab), str(tmp_path / "missing.json"), False)
    err = capfd.readouterr().err
    assert err.startswith("Loaded 58 unique tokens")
    assert ROUTER_WARNING.format(tmp_path / "missing.json") in err
    tavrin.init(router_path=str(tmp_path / "other.json"), quiet=False)
    err = capfd.readouterr().err
    assert err.startswith(VOCAB_WARNING.format(""))
    assert ROUTER_WARNING.format(tmp_path / "other.json") in err


@pytest.mark.parametrize("contents,found", [
    ("", "0 planes"),
    ("[[[1, 2], [3, 4]], [[5, 6], [7, 8]]]", "2 planes"),
    (ONES_TABLE[:ONES_TABLE.rindex(",[[")] + "]", "31 planes"),  # the last plane dropped
])
def test_wrong_shape_router_is_refused(tmp_path, embedded_engine, contents, found):
    path = tmp_path / "router.json"
    path.write_text(contents)
    before = tavrin.compress("The cat sat on the mat.")
    with pytest.raises(ValueError, match=f"Router state '{path}' is not a 32 x 32 x 32 table: found {found}"):
        tavrin.init("", str(path))
    assert tavrin.compress("The cat sat on the mat.") == before


def test_router_number_out_of_range_is_index_error(tmp_path, embedded_engine):
    path = tmp_path / "router.json"
    path.write_text("[[[2147483648]]]")
    with pytest.raises(IndexError, match="stoi argument out of range"):
        tavrin.init(router_path=str(path))


def test_failed_first_load_leaves_engine_unloaded(tmp_path):
    path = tmp_path / "router.json"
    path.write_text("[[[1]]]")
    result = run_python(f"""
        import tavrin
        try:
            tavrin.init(router_path={str(path)!r})
        except ValueError:
            pass
        # The next call auto-loads the embedded assets again and works.
        assert tavrin.decompress(tavrin.compress("of the")) == "of the"
        assert tavrin.compress("of the") == bytes.fromhex("01000218AE")
    """)
    assert result.returncode == 0, result.stderr


def test_quiet_load_that_fails_restores_stderr(tmp_path, capfd, embedded_engine):
    path = tmp_path / "router.json"
    path.write_text("[[[99999999999]]]")
    with pytest.raises(IndexError):
        tavrin.init("/no/such/vocab", str(path), True)
    assert capfd.readouterr().err == ""
    tavrin.init(quiet=False)
    assert "Loaded 63010 unique tokens" in capfd.readouterr().err


def test_invalid_utf8_result_raises_unicode_decode_error():
    packed = tavrin.compress(b"caf\xe9")
    with pytest.raises(UnicodeDecodeError):
        tavrin.decompress(packed)


@pytest.mark.parametrize("which", ["vocab", "router"])
def test_asset_path_with_a_nul_is_a_path_that_cannot_be_opened(tmp_path, capfd, embedded_engine, which):
    # The file named by the part before the NUL exists and would change the
    # stream; the whole path names no file, so the embedded copy is loaded.
    text = "The quick brown fox jumps over the lazy dog, said the queen."
    asset = tmp_path / "my_asset"
    asset.write_text("qzx\n" if which == "vocab" else "[" + ",".join(["[" + ",".join(
        ["[" + ",".join(["1"] * 32) + "]"] * 32) + "]"] * 32) + "]")
    embedded_stream = tavrin.compress(text)
    tavrin.init(**{f"{which}_path": str(asset)})
    assert tavrin.compress(text) != embedded_stream
    path = str(asset) + "\x00junk"
    capfd.readouterr()
    tavrin.init(**{f"{which}_path": path}, quiet=False)
    warning = VOCAB_WARNING if which == "vocab" else ROUTER_WARNING
    assert warning.format(path) in capfd.readouterr().err
    assert tavrin.compress(text) == embedded_stream


def test_version_is_the_package_version():
    assert tavrin.__version__ == importlib.metadata.version("tavrin")


# --- Compressor and Decompressor objects -----------------------------------------------------------------

UNINITIALISED = r"""
import sys, tavrin

class SkipsInit(tavrin.Compressor):
    def __init__(self):
        pass

class SkipsDecompressorInit(tavrin.Decompressor):
    def __init__(self):
        pass

objects = {
    "Compressor subclass": SkipsInit,
    "Compressor.__new__": lambda: tavrin.Compressor.__new__(tavrin.Compressor),
    "Decompressor subclass": SkipsDecompressorInit,
    "Decompressor.__new__": lambda: tavrin.Decompressor.__new__(tavrin.Decompressor),
    "_FileReader.__new__": lambda: tavrin._FileReader.__new__(tavrin._FileReader),
}
uses = {
    "compress": lambda c: c.compress(b"abc " * 100),
    "flush": lambda c: c.flush(),
    "decompress": lambda d: d.decompress(b"x" * 40),
    "eof": lambda d: d.eof,
    "needs_input": lambda d: d.needs_input,
    "unused_data": lambda d: d.unused_data,
    "read": lambda r: r.read(b"x" * 40),
    "wants_input": lambda r: r.wants_input,
    "restart": lambda r: r.restart(),
}
make, use = objects[sys.argv[1]], uses[sys.argv[2]]
# Built objects between the broken ones: memory the broken ones touched
# would show up in these (a wrong checksum, a double free).
packed = tavrin.compress_file_data(b"x" * 10, block_size=64)
for _ in range(300):
    good = tavrin.Compressor(block_size=64)
    assert good.compress(b"x" * 10) + good.flush() == packed
    assert tavrin.Decompressor().decompress(packed) == b"x" * 10
    broken = make()
    try:
        use(broken)
    except TypeError as error:
        assert "__init__() was not called" in str(error), error
    else:
        raise AssertionError("no error")
    del broken
print("refused")
"""


@pytest.mark.parametrize("make,use", [
    (make, use)
    for make, uses in [("Compressor subclass", ["compress", "flush"]), ("Compressor.__new__", ["compress"]),
                       ("Decompressor subclass", ["decompress", "eof"]),
                       ("Decompressor.__new__", ["decompress", "eof", "needs_input", "unused_data"]),
                       ("_FileReader.__new__", ["read", "eof", "needs_input", "wants_input", "restart"])]
    for use in uses
])
def test_an_object_whose_init_did_not_run_refuses_every_call(make, use):
    import subprocess
    import sys
    result = subprocess.run([sys.executable, "-c", UNINITIALISED, make, use], capture_output=True, text=True,
                            timeout=300)
    assert (result.returncode, result.stdout) == (0, "refused\n"), result.stderr[-2000:]


# --- Pickling and copying -------------------------------------------------------------------------------

# Each object in a child of its own: pickling with protocol 0 or 1 once
# aborted the interpreter. The child prints how each way of saving the object
# ended, one line each: every protocol, then copy.copy and copy.deepcopy.
PICKLING = r"""
import copy, pickle, sys
from pathlib import Path
import tavrin

class Sub(tavrin.Compressor):
    pass

dictionary = tavrin.Dictionary((Path(sys.argv[2]) / "small.tvd").read_bytes())
objects = {
    "Compressor": tavrin.Compressor,
    "Compressor subclass": Sub,
    "Compressor.__new__": lambda: tavrin.Compressor.__new__(tavrin.Compressor),
    "Decompressor": tavrin.Decompressor,
    "_FileReader": tavrin._FileReader,
    "Dictionary": lambda: dictionary,
}
ways = [lambda o, p=p: pickle.loads(pickle.dumps(o, p)) for p in range(pickle.HIGHEST_PROTOCOL + 1)]
for way in ways + [copy.copy, copy.deepcopy]:
    original = objects[sys.argv[1]]()
    try:
        saved = way(original)
    except TypeError as error:
        print("TypeError:", error, flush=True)
    else:
        same = saved is original
        print("same object" if same else f"equal: {saved.as_bytes() == original.as_bytes()}", flush=True)
"""

WAYS = pickle.HIGHEST_PROTOCOL + 1 + 2


@pytest.mark.parametrize("name, outcomes", [
    ("Compressor", ["TypeError: cannot pickle 'tavrin.Compressor' object"] * WAYS),
    ("Compressor subclass", ["TypeError: cannot pickle 'Sub' object"] * WAYS),
    ("Compressor.__new__", ["TypeError: cannot pickle 'tavrin.Compressor' object"] * WAYS),
    ("Decompressor", ["TypeError: cannot pickle 'tavrin.Decompressor' object"] * WAYS),
    ("_FileReader", ["TypeError: cannot pickle 'tavrin._FileReader' object"] * WAYS),
    # Immutable: pickled as its bytes, and a copy is the dictionary itself.
    ("Dictionary", ["equal: True"] * (WAYS - 2) + ["same object"] * 2),
])
def test_every_class_pickles_or_refuses_with_type_error(name, outcomes):
    result = subprocess.run([sys.executable, "-c", PICKLING, name, str(GOLDEN_DICTIONARIES)], capture_output=True,
                            text=True, timeout=300)
    assert (result.returncode, result.stdout.splitlines()) == (0, outcomes), result.stderr[-2000:]


# --- One conversion for every call -----------------------------------------------------------------------

@functools.cache
def small_dictionary() -> tavrin.Dictionary:
    return tavrin.Dictionary((GOLDEN_DICTIONARIES / "small.tvd").read_bytes())


@pytest.mark.parametrize("call", [tavrin.compress, tavrin.decompress])
@pytest.mark.parametrize("argument", ["lone \udc80 surrogate", 12, memoryview(b"abc")])
def test_the_bare_stream_functions_refuse_a_text_argument_as_pybind11_does(call, argument):
    with pytest.raises(TypeError, match=r"\(\): incompatible function arguments"):
        call(argument)


# Every other call names the parameter it refuses.
TEXT_CALLS = {
    "compress_file_data": (tavrin.compress_file_data, "data"),
    "decompress_file_data": (tavrin.decompress_file_data, "data"),
    "Compressor.compress": (lambda data: tavrin.Compressor().compress(data), "data"),
    "Decompressor.decompress": (lambda data: tavrin.Decompressor().decompress(data), "data"),
    "_FileReader.read": (lambda data: tavrin._FileReader().read(data), "data"),
    "Dictionary.compress": (lambda text: small_dictionary().compress(text), "text"),
    "Dictionary.decompress": (lambda packed: small_dictionary().decompress(packed), "packed_bytes"),
}


@pytest.mark.parametrize("name", TEXT_CALLS)
@pytest.mark.parametrize("argument, message", [
    ("lone \udc80 surrogate", "{}: a str holding a lone surrogate has no UTF-8 form"),
    (12, "{} must be str, bytes or bytearray, not int"),
    (memoryview(b"abc"), "{} must be str, bytes or bytearray, not memoryview"),
])
def test_every_other_text_argument_is_refused_by_its_name(name, argument, message):
    call, parameter = TEXT_CALLS[name]
    with pytest.raises(TypeError, match=f"^{re.escape(message.format(parameter))}$"):
        call(argument)


@pytest.mark.parametrize("call", ["compress_many", "decompress_many"])
def test_a_batch_refuses_a_lone_surrogate_with_its_index(call):
    with pytest.raises(TypeError, match="^item 1: a str holding a lone surrogate has no UTF-8 form$"):
        getattr(tavrin, call)(["fine", "lone \udc80 surrogate"])


@pytest.mark.parametrize("kind", [bytes, bytearray, str])
@pytest.mark.parametrize("text", ["", "x", "fifteen bytes!!", "sixteen bytes!!!", "Köln 世界 " * 300])
def test_every_call_takes_str_bytes_and_bytearray_alike(kind, text):
    # Short bytearrays included: a copy of up to fifteen bytes lives inside a
    # std::string, where a view into a moved copy would dangle.
    argument = text if kind is str else kind(text.encode())
    packed = tavrin.compress_file_data(text, block_size=64)
    compressor = tavrin.Compressor(block_size=64)
    assert compressor.compress(argument) + compressor.flush() == packed
    assert tavrin.compress_file_data(argument, block_size=64) == packed
    assert tavrin.compress_many([argument]) == [tavrin.compress(argument)] == [tavrin.compress(text)]
    stream = kind(packed) if kind is not str else packed.decode("latin-1")
    if kind is not str:
        assert tavrin.decompress_file_data(stream) == tavrin.Decompressor().decompress(stream) == text.encode()


THREAD_CALLS = {
    "compress_many": lambda threads: tavrin.compress_many(["a"], threads=threads),
    "decompress_many": lambda threads: tavrin.decompress_many([], threads=threads),
    "compress_file_data": lambda threads: tavrin.compress_file_data("a", threads=threads),
    "decompress_file_data": lambda threads: tavrin.decompress_file_data(b"", threads=threads),
    "Compressor": lambda threads: tavrin.Compressor(threads=threads),
    "Decompressor": lambda threads: tavrin.Decompressor(threads=threads),
}


@pytest.mark.parametrize("name", THREAD_CALLS)
def test_every_call_takes_threads_alike(name):
    for threads in (0, -3):
        with pytest.raises(ValueError, match=f"^threads must be at least 1, not {threads}$"):
            THREAD_CALLS[name](threads)


# Arguments whose repr is a megabyte: refusing another argument beside them
# must not show them.
BIG_TEXTS = ["a sample of text " * 60] * 1000
BIG_TEXT = "a sample of text " * 60_000
BIG_PACKED = b"\x00" * 1_000_000


@pytest.mark.parametrize("call, error, message", [
    (lambda: tavrin.train_dictionary(BIG_TEXTS, size=1.5), TypeError, "size must be an int or None, not float"),
    (lambda: tavrin.train_dictionary(BIG_TEXTS, size=2**63), ValueError,
     "size must be from 256 to 16,777,216 bytes, not 9223372036854775808"),
    (lambda: tavrin.train_dictionary(BIG_TEXTS, size=-2**64), ValueError,
     "size must be from 256 to 16,777,216 bytes, not -18446744073709551616"),
    (lambda: tavrin.train_dictionary(12), TypeError, "expected an iterable of samples, one text each, not int"),
    (lambda: tavrin.compress_many(BIG_TEXTS, threads=1.5), TypeError, "threads must be an int or None, not float"),
    # Was truncated to 2: only an int, or an object with __index__, is an int.
    (lambda: tavrin.compress_many(BIG_TEXTS, threads=decimal.Decimal("2.5")), TypeError,
     "threads must be an int or None, not decimal.Decimal"),
    (lambda: tavrin.decompress_many(BIG_TEXTS, threads=-2**70), ValueError,
     "threads must be at least 1, not -1180591620717411303424"),
    (lambda: tavrin.compress_many(12), TypeError, "expected an iterable of items, not int"),
    (lambda: small_dictionary().decompress(BIG_PACKED, max_length=1.5), TypeError,
     "max_length must be an int, not float"),
    (lambda: small_dictionary().decompress_many([BIG_PACKED], max_length=None), TypeError,
     "max_length must be an int, not NoneType"),
    (lambda: small_dictionary().compress_many(BIG_TEXTS, threads="2"), TypeError,
     "threads must be an int or None, not str"),
    (lambda: tavrin.compress_file_data(BIG_TEXT, block_size=2**70), ValueError,
     "block_size must be from 4 to 67108864, not 1180591620717411303424"),
    # Past the digits str() may show.
    (lambda: tavrin.compress_file_data(BIG_TEXT, block_size=10**5000), ValueError,
     "block_size must be from 4 to 67108864, not an int of 16610 bits"),
    (lambda: tavrin.compress_file_data(BIG_TEXT, block_size=4.0), TypeError, "block_size must be an int, not float"),
    (lambda: tavrin.decompress_file_data(BIG_PACKED, max_length="1"), TypeError, "max_length must be an int, not str"),
    (lambda: tavrin.Compressor(block_size=2**64), ValueError,
     "block_size must be from 4 to 67108864, not 18446744073709551616"),
    (lambda: tavrin.Decompressor(threads=[2]), TypeError, "threads must be an int or None, not list"),
    (lambda: tavrin.Decompressor().decompress(BIG_PACKED, max_length=1.5), TypeError,
     "max_length must be an int, not float"),
    (lambda: tavrin.Compressor.compress(BIG_TEXT, BIG_TEXT), TypeError, "self must be a tavrin.Compressor, not str"),
    (lambda: tavrin.Dictionary.compress(BIG_TEXTS, BIG_TEXT), TypeError, "self must be a tavrin.Dictionary, not list"),
    (lambda: tavrin._FileReader().read(BIG_PACKED, max_length=1.5), TypeError, "max_length must be an int, not float"),
    (lambda: tavrin._FileReader().read_rest(BIG_TEXTS, 1, 1, 1), TypeError, "read must be callable, not list"),
    (lambda: tavrin._FileReader().read_rest(io.BytesIO(BIG_PACKED).read, 1, 1, 0), ValueError,
     "piece_size must be at least 1, not 0"),
    (lambda: tavrin._list_file(BIG_TEXTS, len), TypeError, "read must be callable, not list"),
])
def test_a_refused_argument_is_named_without_the_others(call, error, message):
    with pytest.raises(error, match=f"^{re.escape(message)}$"):
        call()


@pytest.mark.parametrize("call", [
    lambda: tavrin.compress_many(["a"], threads=2**70) == [tavrin.compress("a")],
    lambda: tavrin.Decompressor(threads=2**70).decompress(tavrin.compress_file_data("abc"), max_length=2**70) == b"abc",
    lambda: tavrin.decompress_file_data(tavrin.compress_file_data("abc"), max_length=-2**70) == b"abc",
    lambda: small_dictionary().decompress(small_dictionary().compress("abc"), max_length=2**64) == "abc",
])
def test_an_int_past_64_bits_is_taken_where_its_range_is_open(call):
    # threads past 256 count as 256, and a max_length past any text bounds nothing.
    assert call()
