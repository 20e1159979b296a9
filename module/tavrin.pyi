"""tavrin Python extension module"""

# Hand-written stubs of the module bound in module/module.cpp; tests/test_typing.py
# checks them against the built module. Every text-like parameter takes a str
# (encoded to UTF-8), bytes or bytearray; any other type raises TypeError, and
# so does a str holding a lone surrogate.

from collections.abc import Iterable

def init(
    vocab_path: str | bytes | bytearray = "",
    router_path: str | bytes | bytearray = "",
    quiet: bool = True,
) -> None:
    """Initializes or re-loads tavrin engine with optional custom asset paths.

    Loads the vocabulary file and the router table file, replacing the ones in
    use. An empty, missing or unreadable path falls back to the copy embedded
    in the module. With quiet=False the loaders report on standard error.

    Raises ValueError if the router file is not a 32 x 32 x 32 table, and
    IndexError if it holds a number out of range.
    """

def compress(text: str | bytes | bytearray) -> bytes:
    """Compresses a string into tavrin bytes.

    bytes and bytearray are taken as the text's UTF-8 bytes. The stream holds
    no trace of the vocabulary and router table that made it: decompress it
    with the same ones loaded.
    """

def decompress(packed_bytes: str | bytes | bytearray) -> str:
    """Decompresses tavrin bytes back into a string.

    Decode with the vocabulary and router table that made the stream. A
    damaged stream, or one made with other assets, raises ValueError or
    RuntimeError (from the coder) or decodes to the wrong text: the stream has
    no checksum. Raises UnicodeDecodeError when the decoded text is not UTF-8.
    """

def train(
    corpus_or_path: str | bytes | bytearray,
    output_filepath: str | bytes | bytearray = "router_stateless_v5_2nd_order.json",
    quiet: bool = False,
) -> None:
    """Trains the router state matrix on a text string or corpus file.

    corpus_or_path is read as a file when such a file exists, and is the
    corpus itself otherwise. The new table is written to output_filepath and
    put in use at once. Progress goes to standard output unless quiet.

    Raises RuntimeError when the corpus file cannot be read or the output
    cannot be written; the table in use is then unchanged.
    """

# The package version, as importlib.metadata.version("tavrin") gives it.
__version__: str

def compress_many(texts: Iterable[str | bytes | bytearray], threads: int | None = None) -> list[bytes]:
    """Compresses many texts into tavrin bytes on native threads.

    Each result is what compress gives for the item, in the items' order; all
    items are coded with the assets in use when the call has read them, even
    if init or train runs meanwhile. The work runs outside the interpreter
    lock on `threads` native threads, the calling one among them (None: the
    machine's cores; 1: the calling thread alone). Ctrl-C stops a long batch.

    Raises what compress raises for the lowest-numbered bad item, its message
    led by "item N: "; TypeError for a str, bytes or bytearray given in place
    of an iterable of them; ValueError when threads is below 1.
    """

def decompress_many(streams: Iterable[str | bytes | bytearray], threads: int | None = None) -> list[str]:
    """Decompresses many tavrin streams back into strings on native threads.

    Each result is what decompress gives for the item, as compress_many's are.
    A bad item raises what decompress raises, its message (for
    UnicodeDecodeError, its reason) led by "item N: ".
    """
