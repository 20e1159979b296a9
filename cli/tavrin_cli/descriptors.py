"""Input and output at the level of descriptors: every byte written or an
error (a short write is continued, a full non-blocking descriptor is waited
on, as gzip and zstd wait for a pipe to drain), input read in pieces from a
file or from standard input, also a closed or non-blocking one."""

import contextlib
import os
import select
import stat
import sys
from collections.abc import Callable, Iterator
from typing import TextIO

from tavrin_cli.status import EXIT_FAILED, EXIT_USAGE, CliError

READ_CHUNK = 1 << 20


def wait_until_ready(fd: int, event: int) -> None:
    """Blocks until the non-blocking descriptor fd is ready for event (select.POLLIN or select.POLLOUT)."""
    poller = select.poll()
    poller.register(fd, event)
    poller.poll()


def write_all(fd: int, data: bytes) -> None:
    """Writes all of data to the descriptor fd, or raises OSError. A write may
    take less than it was given (a disk about to fill up, a pipe), and on a
    non-blocking descriptor that is full it takes nothing: either way the rest
    follows, once the descriptor is writable again."""
    view = memoryview(data)
    while view:
        try:
            view = view[os.write(fd, view):]
        except BlockingIOError:
            wait_until_ready(fd, select.POLLOUT)


def read_some(fd: int, size: int) -> bytes:
    """Reads up to size bytes from the descriptor fd (b"" at its end), or
    raises OSError. A non-blocking descriptor with nothing to read yet is
    waited on: its input is not over."""
    while True:
        try:
            return os.read(fd, size)
        except BlockingIOError:
            wait_until_ready(fd, select.POLLIN)


def standard_fd(stream: TextIO | None, what: str, status: int) -> int:
    """The descriptor of a standard stream; None stands for one that was closed when the command started."""
    if stream is None:
        raise CliError(f"cannot {what}: it is closed", status)
    return stream.fileno()


def stdout_fd() -> int:
    return standard_fd(sys.stdout, "write standard output", EXIT_FAILED)


def writer(fd: int, name: str) -> Callable[[bytes], None]:
    """A function that writes bytes to the descriptor fd in full, or raises
    CliError naming the output (or BrokenPipeError: the reader went away)."""
    def write(data: bytes) -> None:
        try:
            write_all(fd, data)
        except BrokenPipeError:
            raise
        except OSError as e:
            raise CliError(f"cannot write {name}: {e.strerror}", EXIT_FAILED) from None
    return write


def write_stdout(data: bytes) -> None:
    writer(stdout_fd(), "standard output")(data)


def display_name(path: str) -> str:
    return "standard input" if path == "-" else repr(path)


def check_readable(path: str, what: str) -> None:
    try:
        with open(path, "rb"):
            pass
    except OSError as e:
        raise CliError(f"cannot read {what} {path!r}: {e.strerror}", EXIT_USAGE) from None


def special(mode: int) -> bool:
    """Whether a file of this mode is a named pipe, a device or a socket."""
    return not stat.S_ISREG(mode) and not stat.S_ISDIR(mode)


class Input:
    """A file named on the command line, or standard input ("-"), read in
    pieces; a failed read raises CliError with status 2. Counts the bytes
    taken (read or skipped).

    With regular_only, a named pipe, a device or a socket is refused before
    it is opened (opening a pipe waits for a writer, opening a device may act
    on it), as gzip and zstd ignore one that would get a name of its own."""

    def __init__(self, path: str, regular_only: bool = False) -> None:
        self.path = path
        self.name = display_name(path)
        self.taken = 0
        if path == "-":
            self.fd = standard_fd(sys.stdin, "read standard input", EXIT_USAGE)
        else:
            with contextlib.suppress(OSError):  # a path that cannot be looked at fails to open below
                if regular_only and special(os.stat(path).st_mode):
                    raise self.not_regular()
            try:
                self.fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NOCTTY)
            except OSError as e:
                raise self.failed(e) from None
        self.stat = os.fstat(self.fd)
        self.regular = stat.S_ISREG(self.stat.st_mode)
        if regular_only and special(self.stat.st_mode):  # replaced since it was looked at
            self.close()
            raise self.not_regular()

    def not_regular(self) -> CliError:
        return CliError(f"{self.name} is not a regular file: name the output with -o, or use -c", EXIT_USAGE)

    def close(self) -> None:
        if self.path != "-":
            os.close(self.fd)

    def __enter__(self) -> "Input":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def failed(self, error: OSError) -> CliError:
        return CliError(f"cannot read {self.name}: {error.strerror}", EXIT_USAGE)

    def read_piece(self, size: int) -> bytes:
        """Up to size bytes, as many as come at once (a pipe's piece is what
        it holds); b"" at the end of the input."""
        try:
            piece = read_some(self.fd, size)
        except OSError as e:
            raise self.failed(e) from None
        self.taken += len(piece)
        return piece

    def read(self, size: int) -> bytes:
        """size bytes; fewer only at the end of the input."""
        data = b""
        while len(data) < size and (piece := self.read_piece(size - len(data))):
            data += piece
        return data

    def pieces(self) -> Iterator[bytes]:
        """The rest of the input, in pieces of at most READ_CHUNK bytes."""
        while piece := self.read_piece(READ_CHUNK):
            yield piece

    def skip(self, size: int) -> int:
        """Passes over up to size bytes, seeking in a regular file; returns
        how many there were (fewer only at the end of the input)."""
        if not self.regular:
            skipped = 0
            while skipped < size and (piece := self.read_piece(min(READ_CHUNK, size - skipped))):
                skipped += len(piece)
            return skipped
        try:
            position = os.lseek(self.fd, 0, os.SEEK_CUR)
            skipped = max(0, min(size, os.fstat(self.fd).st_size - position))
            os.lseek(self.fd, skipped, os.SEEK_CUR)
        except OSError as e:
            raise self.failed(e) from None
        self.taken += skipped
        return skipped


def read_whole(source: Input) -> bytes:
    return b"".join(source.pieces())
