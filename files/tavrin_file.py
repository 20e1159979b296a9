"""Tavrin files as Python file objects: open() and TavrinFile.

Installed beside the extension module tavrin as the private module
_tavrin_files, which tavrin imports while it is being initialised (it is in
sys.modules by then, with the names imported below already registered); the
names in __all__ become members of tavrin. The reading side follows CPython's
_compression.DecompressReader (a raw reader wrapped in io.BufferedReader), the
rest bz2.BZ2File and bz2.open.
"""

import builtins
import io
import os

from tavrin import DEFAULT_BLOCK_SIZE, Compressor, _FileReader

__all__ = ["TavrinFile", "open"]

_MODE_CLOSED = 0
_MODE_READ = 1
_MODE_WRITE = 2

# Bytes read from the underlying file at a time: when the reader needs them,
# and when it takes input ahead (while text waits) so that the blocks after
# that text decode meanwhile.
_READ_SIZE = 128 * 1024
_READ_AHEAD_SIZE = 1 << 20
# Text taken from the reader at a time by readall, into the one bytes object
# it returns.
_READ_PIECE_SIZE = 1 << 20


class _DecompressReader(io.RawIOBase):
    """The text of a tavrin file's members, one after another, as a raw stream."""

    def __init__(self, fp, reader):
        self._fp = fp
        # The whole file is read with the assets in use when reader was made,
        # whatever init() loads while it is open, and with its dictionary
        # (_FileReader.restart keeps both).
        self._reader = reader
        self._eof = False
        self._size = -1  # the text's size, once known

    def readable(self):
        return True

    def close(self):
        self._reader = None
        return super().close()

    def seekable(self):
        return self._fp.seekable()

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[: len(data)] = data
        return len(data)

    def read(self, size=-1):
        if size < 0:
            return self.readall()
        if not size or self._eof:
            return b""
        reader = self._reader
        data = b""
        while not data and not reader.eof:
            rawblock, end = b"", False
            if reader.needs_input or reader.wants_input:
                rawblock = self._fp.read(_READ_SIZE if reader.needs_input else _READ_AHEAD_SIZE)
                end = not rawblock
            data = reader.read(rawblock, size, end)
        if not data:
            self._eof = True
            self._size = self.tell()
        return data

    def readall(self):
        if self._eof:
            return b""
        data = self._reader.read_rest(self._fp.read, _READ_SIZE, _READ_AHEAD_SIZE, _READ_PIECE_SIZE)
        self._eof = True
        self._size = self.tell()
        return data

    def _rewind(self):
        self._fp.seek(0)
        self._eof = False
        self._reader = self._reader.restart()

    def seek(self, offset, whence=io.SEEK_SET):
        # Forward by reading, backward by starting over.
        if whence == io.SEEK_SET:
            pass
        elif whence == io.SEEK_CUR:
            offset = self.tell() + offset
        elif whence == io.SEEK_END:
            if self._size < 0:
                while self.read(io.DEFAULT_BUFFER_SIZE):
                    pass
            offset = self._size + offset
        else:
            raise ValueError(f"Invalid value for whence: {whence}")
        if offset < self.tell():
            self._rewind()
        else:
            offset -= self.tell()
        while offset > 0:
            data = self.read(min(io.DEFAULT_BUFFER_SIZE, offset))
            if not data:
                break
            offset -= len(data)
        return self.tell()

    def tell(self):
        # The reader counts the text it has returned, also the text of a call
        # that failed before handing it on: a failed read leaves the position
        # true.
        return self._reader.position


class TavrinFile(io.BufferedIOBase):
    """A tavrin file opened in binary mode: its text as UTF-8 bytes.

    filename is a path (str, bytes or os.PathLike) or a file object to read
    from or write to; a file object passed in is not closed. mode is "r"
    (read), "w" (write, truncating), "x" (create; fails if the file exists) or
    "a" (append a new member), with or without "b". Writing cuts the text into
    blocks of at most block_size bytes; threads (default: the machine's cores)
    code blocks at once. Reading takes files of any number of members and
    raises ValueError on damage, on trailing data that is not a member, and on
    a file made with other assets; a file cut short raises TruncatedFileError,
    a ValueError that is also an EOFError. A read that fails part way loses
    the text it took, but tell() stays true; a write that Ctrl-C stops leaves
    the file as it was before the write.

    dictionary (a tavrin.Dictionary) codes every block written with it, and
    reads the members made with it; a member made with a dictionary cannot be
    read without that same one (ValueError naming it). Members made without a
    dictionary read the same with or without one.
    """

    def __init__(self, filename, mode="r", *, block_size=DEFAULT_BLOCK_SIZE, threads=None, dictionary=None):
        self._fp = None
        self._closefp = False
        self._mode = _MODE_CLOSED
        # The reader or compressor is made first: it checks the options
        # before any file is opened.
        if mode in ("", "r", "rb"):
            mode = "rb"
            mode_code = _MODE_READ
            reader = _FileReader(threads, dictionary=dictionary)
        elif mode in ("w", "wb", "x", "xb", "a", "ab"):
            mode = mode[0] + "b"
            mode_code = _MODE_WRITE
            self._compressor = Compressor(block_size, threads, dictionary=dictionary)
        else:
            raise ValueError(f"Invalid mode: {mode!r}")

        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, mode)
            self._closefp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a str, bytes, file or PathLike object")
        self._mode = mode_code

        if self._mode == _MODE_READ:
            self._buffer = io.BufferedReader(_DecompressReader(self._fp, reader))
        else:
            self._pos = 0

    def close(self):
        """Flushes and closes the file; a file object passed in stays open."""
        if self.closed:
            return
        try:
            if self._mode == _MODE_READ:
                self._buffer.close()
            elif self._mode == _MODE_WRITE:
                self._fp.write(self._compressor.flush())
                self._compressor = None
        finally:
            try:
                if self._closefp:
                    self._fp.close()
            finally:
                self._fp = None
                self._closefp = False
                self._mode = _MODE_CLOSED
                self._buffer = None

    @property
    def closed(self):
        return self._mode == _MODE_CLOSED

    @property
    def name(self):
        self._check_not_closed()
        return self._fp.name

    @property
    def mode(self):
        return "wb" if self._mode == _MODE_WRITE else "rb"

    def fileno(self):
        self._check_not_closed()
        return self._fp.fileno()

    def seekable(self):
        return self.readable() and self._buffer.seekable()

    def readable(self):
        self._check_not_closed()
        return self._mode == _MODE_READ

    def writable(self):
        self._check_not_closed()
        return self._mode == _MODE_WRITE

    def _check_not_closed(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _check_can_read(self):
        if not self.readable():
            raise io.UnsupportedOperation("File not open for reading")

    def _check_can_write(self):
        if not self.writable():
            raise io.UnsupportedOperation("File not open for writing")

    def peek(self, n=0):
        self._check_can_read()
        return self._buffer.peek(n)

    def read(self, size=-1):
        self._check_can_read()
        return self._buffer.read(size)

    def read1(self, size=-1):
        self._check_can_read()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)

    def readinto(self, b):
        self._check_can_read()
        return self._buffer.readinto(b)

    def readline(self, size=-1):
        self._check_can_read()
        return self._buffer.readline(size)

    def readlines(self, size=-1):
        self._check_can_read()
        return self._buffer.readlines(size)

    def write(self, data):
        """Writes bytes (UTF-8 text); returns their number."""
        self._check_can_write()
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data).cast("B").tobytes()
            length = len(data)
        self._fp.write(self._compressor.compress(data))
        self._pos += length
        return length

    def writelines(self, seq):
        return io.BufferedIOBase.writelines(self, seq)

    def seek(self, offset, whence=io.SEEK_SET):
        """Moves in the text; reading only. Backward seeks read the file again."""
        self._check_can_read()
        return self._buffer.seek(offset, whence)

    def tell(self):
        self._check_not_closed()
        if self._mode == _MODE_READ:
            return self._buffer.tell()
        return self._pos


def open(filename, mode="rb", *, block_size=DEFAULT_BLOCK_SIZE, threads=None, dictionary=None, encoding=None,
         errors=None, newline=None):
    """Opens a tavrin file in binary or text mode.

    mode is "r", "rb", "w", "wb", "x", "xb", "a" or "ab" for binary mode, or
    "rt", "wt", "xt" or "at" for text mode; the default is "rb". filename is
    a path or a file object (which is left open when the file is closed).
    Binary mode gives a TavrinFile; text mode wraps one in an io.TextIOWrapper
    with encoding (default UTF-8, the encoding tavrin models), errors and
    newline. block_size, threads and dictionary are TavrinFile's.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"Invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("Argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("Argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")

    binary_file = TavrinFile(filename, mode.replace("t", ""), block_size=block_size, threads=threads,
                             dictionary=dictionary)
    if "t" in mode:
        return io.TextIOWrapper(binary_file, encoding or "utf-8", errors, newline)
    return binary_file
