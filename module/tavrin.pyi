"""tavrin Python extension module"""

# Hand-written stubs of the module bound in module/module.cpp; tests/test_typing.py
# checks them against the built module. Every text-like parameter takes a str
# (encoded to UTF-8), bytes or bytearray; any other type raises TypeError, and
# so does a str holding a lone surrogate. An int parameter takes an int or an
# object with __index__; out of its range it raises ValueError. Outside the
# four functions below, an error names the parameter it refuses.

import io
from collections.abc import Callable, Iterable
from os import PathLike
from typing import IO, Literal, final, overload

from typing_extensions import Buffer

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
    machine's cores; 1: the calling thread alone; at most 256, and no more
    than there are items). Ctrl-C stops a long batch, even inside one item.

    Raises what compress raises for the lowest-numbered bad item, its message
    led by "item N: "; TypeError for a str, bytes or bytearray given in place
    of an iterable of them; ValueError when threads is below 1.
    """

def decompress_many(
    streams: Iterable[str | bytes | bytearray], threads: int | None = None, max_length: int = -1
) -> list[str]:
    """Decompresses many tavrin streams back into strings on native threads.

    Each result is what decompress gives for the item, as compress_many's are.
    A bad item raises what decompress raises, its message (for
    UnicodeDecodeError, its reason) led by "item N: ". max_length bounds each
    text when it is not negative: an item whose text would pass it raises
    ValueError "item N: the text exceeds max_length M" before it does.
    """

# Tavrin files (doc/file_format.md): the text in checksummed blocks, each a
# bare stream, marked with the identifier of the assets that made it. Every
# decoding call raises ValueError, its message starting "tavrin file: ", for
# damage, truncation (TruncatedFileError, also an EOFError), trailing data that
# is not a member, a text longer than max_length, or a file made with other
# assets; it never returns a wrong text. threads=None means the machine's
# cores (more than 256 count as 256); blocks are coded outside the interpreter
# lock, with the assets in use when the call (or object) started, and Ctrl-C
# stops a long call. A Compressor or Decompressor call that fails (Ctrl-C,
# MemoryError) leaves the object as it was before the call; one whose
# __init__ never ran raises TypeError.
# Neither can be pickled or copied (TypeError, with any protocol).

DEFAULT_BLOCK_SIZE: int

def asset_id() -> str:
    """The identifier of the vocabulary and router table in use, as 16 hexadecimal digits.

    Tavrin files record it, and reading one under other assets raises ValueError.
    """

def compress_file_data(
    data: str | bytes | bytearray,
    block_size: int = ...,
    threads: int | None = None,
    *,
    dictionary: Dictionary | None = None,
) -> bytes:
    """Compresses a whole text into the bytes of a tavrin file (one member); with a dictionary, coded with it and marked with its identifier.

    A str is encoded to UTF-8. The text is cut into blocks of at most
    block_size bytes (4 to 64 MiB; default 4 MiB), coded on threads threads.
    A member made with a dictionary reads only with that same dictionary.
    """

def decompress_file_data(
    data: str | bytes | bytearray,
    max_length: int = -1,
    threads: int | None = None,
    *,
    dictionary: Dictionary | None = None,
) -> bytes:
    """Decompresses the bytes of a tavrin file (any number of members) into the text's bytes; members made with a dictionary need that dictionary.

    Use .decode() for a str. Raises ValueError when the text would pass
    max_length bytes (when it is not negative), before decoding past it, and
    for a member made with a dictionary when dictionary is not that one (the
    message names the identifiers), and TruncatedFileError (also an
    EOFError) when data ends inside a member. Members made without a
    dictionary read the same with or without one.
    """

class Compressor:
    """Compresses text piece by piece into a tavrin file (one member)."""

    def __init__(
        self, block_size: int = ..., threads: int | None = None, *, dictionary: Dictionary | None = None
    ) -> None: ...
    def compress(self, data: str | bytes | bytearray) -> bytes:
        """Takes more text; returns the file's bytes that are ready (maybe none)."""
    def flush(self) -> bytes:
        """Ends the member and returns the rest of the file's bytes; the compressor cannot be used again."""

class Decompressor:
    """Decompresses one member of a tavrin file from bytes given piece by piece."""

    def __init__(self, threads: int | None = None, *, dictionary: Dictionary | None = None) -> None: ...
    def decompress(self, data: str | bytes | bytearray, max_length: int = -1) -> bytes:
        """Takes more of the file; returns up to max_length bytes of text (all there is when negative).

        Raises EOFError once the member has ended.
        """
    @property
    def eof(self) -> bool:
        """True once the member's end record has been read and checked."""
    @property
    def unused_data(self) -> bytes:
        """The bytes found after the member's end (empty until eof)."""
    @property
    def needs_input(self) -> bool:
        """False when decompress(b"") can return more text without more input."""

# The reader of whole files behind open() and the command line; not part of the API.
class _FileReader:
    def __init__(self, threads: int | None = None, *, dictionary: Dictionary | None = None) -> None: ...
    def read(self, data: str | bytes | bytearray, max_length: int = -1, end: bool = False) -> bytes: ...
    def read_rest(
        self, read: Callable[[int], bytes], need_size: int, ahead_size: int, piece_size: int
    ) -> bytes: ...
    def restart(self) -> _FileReader: ...
    @property
    def eof(self) -> bool: ...
    @property
    def needs_input(self) -> bool: ...
    @property
    def wants_input(self) -> bool: ...
    @property
    def position(self) -> int: ...

class TruncatedFileError(ValueError, EOFError):
    """A tavrin file that ends inside a member: cut short, not damaged. Both a ValueError and an EOFError."""

def _list_file(
    read: Callable[[int], bytes], skip: Callable[[int], int]
) -> tuple[int, int, int, list[str], list[str]]: ...

def _prepare_embedded_vocabulary() -> None: ...

_Path = str | bytes | PathLike[str] | PathLike[bytes]
_ReadBinaryMode = Literal["", "r", "rb"]
_WriteBinaryMode = Literal["w", "wb", "x", "xb", "a", "ab"]
_TextMode = Literal["rt", "wt", "xt", "at"]

class TavrinFile(io.BufferedIOBase):
    """A tavrin file opened in binary mode: its text as UTF-8 bytes."""

    def __init__(
        self,
        filename: _Path | IO[bytes],
        mode: _ReadBinaryMode | _WriteBinaryMode = "r",
        *,
        block_size: int = ...,
        threads: int | None = None,
        dictionary: Dictionary | None = None,
    ) -> None: ...
    @property
    def name(self) -> str | bytes: ...
    @property
    def mode(self) -> str: ...
    def peek(self, n: int = 0) -> bytes: ...
    def read(self, size: int | None = -1) -> bytes: ...
    def read1(self, size: int = -1) -> bytes: ...
    def readline(self, size: int | None = -1) -> bytes: ...
    def readinto(self, b: Buffer) -> int: ...
    def readlines(self, size: int | None = -1) -> list[bytes]: ...
    def write(self, data: Buffer) -> int: ...
    def writelines(self, seq: Iterable[Buffer]) -> None: ...
    def seek(self, offset: int, whence: int = 0) -> int: ...

@overload
def open(
    filename: _Path | IO[bytes],
    mode: _ReadBinaryMode | _WriteBinaryMode = "rb",
    *,
    block_size: int = ...,
    threads: int | None = None,
    dictionary: Dictionary | None = None,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
) -> TavrinFile: ...
@overload
def open(
    filename: _Path | IO[bytes],
    mode: _TextMode,
    *,
    block_size: int = ...,
    threads: int | None = None,
    dictionary: Dictionary | None = None,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
) -> io.TextIOWrapper: ...

@final
class Dictionary:
    """A tavrin dictionary, loaded from the bytes of a .tvd file. Immutable.

    The file holds a vocabulary, a router table and a primer, as what they
    change in the embedded assets (doc/dictionary_format.md). Raises
    ValueError (its message led by "tavrin dictionary: ") for bytes that are
    malformed or damaged, or that were made for other embedded assets, and
    TypeError for anything but a bytes-like object.
    """

    def __init__(self, data: Buffer) -> None: ...
    def as_bytes(self) -> bytes:
        """The dictionary file's bytes, exactly as loaded."""
    @property
    def id(self) -> int:
        """The dictionary identifier: a 64-bit fingerprint of its vocabulary, router table and primer."""
    @property
    def gain(self) -> float | None:
        """For a dictionary just trained: the fraction by which it made the samples training held back smaller than coding without it (0.25: a quarter smaller). None for one loaded from bytes."""
    def compress(self, text: str | bytes | bytearray) -> bytes:
        """Compresses a string into tavrin bytes, coding from the dictionary's primer.

        The result is a bare tavrin stream that only this dictionary decodes
        (nothing in it names the dictionary: keep the two together, or use a
        tavrin file, which records the dictionary's identifier). Runs outside
        the interpreter lock.
        """
    def decompress(self, packed_bytes: str | bytes | bytearray, max_length: int = -1) -> str:
        """Decompresses tavrin bytes made with this dictionary back into a string.

        Raises ValueError "the text exceeds max_length N" as soon as the text
        would pass max_length bytes (when it is not negative), and ValueError
        for a damaged stream. A stream made without this dictionary decodes to
        an error or to some other text.
        """
    def compress_many(self, texts: Iterable[str | bytes | bytearray], threads: int | None = None) -> list[bytes]:
        """Compresses many texts with the dictionary on native threads (as compress_many)."""
    def decompress_many(
        self, streams: Iterable[str | bytes | bytearray], threads: int | None = None, max_length: int = -1
    ) -> list[str]:
        """Decompresses many streams made with the dictionary on native threads (as decompress_many).

        max_length bounds each text; an item past it raises ValueError led by "item N: ".
        """
    def __reduce__(self) -> tuple[type[Dictionary], tuple[bytes]]: ...
    def __copy__(self) -> Dictionary:
        """The dictionary itself: it is immutable (so does __deepcopy__)."""
    def __deepcopy__(self, memo: object, /) -> Dictionary: ...

def train_dictionary(
    samples: Iterable[str | bytes | bytearray], *, size: int | None = None, quiet: bool = True
) -> Dictionary:
    """Trains a dictionary on samples of the user's own texts.

    samples: one text each (str as UTF-8, bytes or bytearray); size: the most
    bytes the dictionary file may take (None: 65,536; from 256 to 16,777,216).
    Training learns a vocabulary and a primer from the samples and chooses
    between a few candidates by coding samples it held back (every tenth, at
    most about 300) with each; the result's gain is what the chosen one saved
    on them, or None with fewer than 20 samples, when none are held back. The
    same samples and size give the same bytes. With quiet=False, one line on
    sys.stderr says what was made and what it saves. Runs outside the
    interpreter lock on the calling thread; Ctrl-C stops it.

    Raises TypeError for an item that is not str, bytes or bytearray (its
    message led by "sample N: ") and for a single text in place of an iterable
    of them; ValueError for a size out of range and for samples without a byte
    of text.
    """
