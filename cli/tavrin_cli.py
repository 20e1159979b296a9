"""The tavrin command: compress, decompress, test and list tavrin files, and
train a router table, from the shell.

    tavrin [--vocab PATH] [--router PATH] compress [FILE...] [-o OUT | -c] [-f] [-k | --rm] [-B SIZE] [-T N] [--raw]
    tavrin [--vocab PATH] [--router PATH] decompress [FILE...] [-o OUT | -c] [-f] [-k | --rm] [-T N] [--raw]
    tavrin [--vocab PATH] [--router PATH] decompress -t FILE...      # test: decode and check, write nothing
    tavrin [--vocab PATH] [--router PATH] decompress -l FILE...      # list: members, blocks, sizes, assets
    tavrin [--vocab PATH] [--quiet] train CORPUS [-o OUT.json] [-f]

compress writes a tavrin file (doc/file_format.md), streaming from its input
to its output in blocks, so memory is bounded by the block size times the
threads whatever the input's size; decompress reads tavrin files, members
joined by cat included. --raw makes and reads a bare stream instead (what
tavrin.compress returns), whole in memory. FILE defaults to standard input
and "-" names it; the text goes to standard output when the input is
standard input or with -c, to the file named with -o, and otherwise, as
zstd does, to FILE.tvr (compress) or to FILE without its .tvr (decompress),
keeping FILE unless --rm (-k, keep, is accepted and is the default). A FILE
that is not a regular file (a named pipe, a device, a socket) gets no name
of its own: it is ignored then, as gzip and zstd ignore it, and read only
with -o or -c. --rm removes a regular FILE once its output file is whole,
never standard input nor a pipe or device, nor after writing to one. An
output file is written under a temporary name in its folder and renamed into
place once whole, with the input's times and permission bits (those the
umask allows, never setuid, setgid or sticky); an existing
file is replaced only with -f. The options before the command may also
follow it. Unlike tavrin.init, which falls back to the embedded asset for a
path it cannot read, the command refuses such a path.

Progress (bytes in and out, ratio, speed) is one line on standard error,
redrawn while the work lasts more than a second and erased at its end, when
standard error is a terminal and -q is not given; never otherwise.

Exit status: 0 done; 1 the input or the assets were refused (text that is
not UTF-8, a file that is not a tavrin file or is damaged, one made with
other assets, a router file that is not a router table), an output exists
(without -f), memory ran out, or the output was not written in full; 2 a
usage error, or an input that cannot be read (a file named on the command
line, or a closed standard input); 130 interrupted (Ctrl-C), and 129 or 143
ended by SIGHUP or SIGTERM, with the temporary file removed. With several
files, a failed one is reported and the next one is done; the status is the
worst.
A reader that goes away (a broken pipe, as with "| head") ends the command
quietly with 1. A bare stream (--raw) has no checksum: decoded with other
assets, or damaged, it may give a wrong text with status 0.

Every other failure is one line on standard error, never a traceback, also
when standard error is closed or full (the line is then lost, never written
into the output). The steps raise CliError with their message and status, and
exit_status is the one place that maps what else they raise (argparse's exit,
MemoryError, the engine's errors) to a line and a status. Data goes out
through output_to and write_all, which write every byte or raise: a short
write is continued, a non-blocking descriptor that is full is waited on (as
gzip and zstd wait for a pipe to drain), and a temporary file is removed.
Input comes in through Input, which waits on a non-blocking descriptor in
the same way.
"""

import argparse
import codecs
import contextlib
import io
import os
import re
import select
import signal
import stat
import sys
import tempfile
import threading
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from importlib.metadata import version
from typing import TextIO

import tavrin

EXIT_DONE = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130
# tavrin.train's own default output, and the first of the lines it prints.
DEFAULT_ROUTER_FILE = "router_stateless_v5_2nd_order.json"
TRAINING_STARTED = b"--- ROUTER TRAINING PHASE STARTED (2nd-Order Markov) ---\n"
OTHER_ASSETS = ("a damaged stream, not a tavrin stream, or one made with other assets: "
                "decompress with the --vocab and --router it was compressed with")
SUFFIX = ".tvr"
READ_CHUNK = 1 << 20
# Far beyond any machine's cores, and within what the module's int takes.
MAX_THREADS = 1024
# Record sizes of doc/file_format.md, for walking a file's records (-l); the
# module reads and checks each record.
HEADER_SIZE = 24
BLOCK_RECORD_SIZE = 16
END_RECORD_SIZE = 20
# Progress appears once work has lasted this long, and is redrawn at most this often (seconds).
PROGRESS_DELAY = 1.0
PROGRESS_INTERVAL = 0.2


NOT_TO_TERMINAL = "compressed data is not written to a terminal: use -o FILE or a pipe"
# Signals that end a run as Ctrl-C does: its temporary file is removed first.
ENDING_SIGNALS = (signal.SIGTERM, signal.SIGHUP)
# mkstemp's temporary names: "." + name + "." + 8 random characters + ".part".
TEMPORARY_EXTRA = 15


class Terminated(BaseException):
    """Raised by a signal of ENDING_SIGNALS, so that the run unwinds as for
    Ctrl-C; the command then exits with 128 + its number, as gzip does."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def terminate(signum: int, frame: object) -> None:
    # A second signal must not cut the cleanup that the first one started.
    for ending in (*ENDING_SIGNALS, signal.SIGINT):
        signal.signal(ending, signal.SIG_IGN)
    raise Terminated(signum)


@contextlib.contextmanager
def ending_on_signals() -> Iterator[None]:
    """Makes SIGTERM and SIGHUP raise Terminated while the block runs, in the
    main thread (where Python runs signal handlers; elsewhere they stay as
    they are)."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = {signum: signal.getsignal(signum) for signum in (*ENDING_SIGNALS, signal.SIGINT)}
    for signum in ENDING_SIGNALS:
        signal.signal(signum, terminate)
    try:
        yield
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


class CliError(Exception):
    """A failure reported as one line on standard error, with its exit status."""

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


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


def display_name(path: str) -> str:
    return "standard input" if path == "-" else repr(path)


def check_readable(path: str, what: str) -> None:
    try:
        with open(path, "rb"):
            pass
    except OSError as e:
        raise CliError(f"cannot read {what} {path!r}: {e.strerror}", EXIT_USAGE) from None


def stdout_fd() -> int:
    return standard_fd(sys.stdout, "write standard output", EXIT_FAILED)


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


class Progress:
    """The progress line on standard error: drawn once the work has lasted
    PROGRESS_DELAY, redrawn at most every PROGRESS_INTERVAL, erased at the
    end. Disabled, it does nothing."""

    def __init__(self, name: str, total: int | None, enabled: bool, compressing: bool) -> None:
        self.name = name
        self.compressing = compressing
        self.total = total
        self.enabled = enabled
        self.start = time.monotonic()
        self.drawn_at = self.start + PROGRESS_DELAY - PROGRESS_INTERVAL
        self.width = 0  # of the line on screen

    def update(self, done_in: int, done_out: int) -> None:
        now = time.monotonic()
        if not self.enabled or now - self.drawn_at < PROGRESS_INTERVAL:
            return
        self.drawn_at = now
        mb = 1e6
        line = f"{self.name}: {done_in / mb:.1f} MB"
        if self.total:
            line += f" ({100 * done_in / self.total:.0f}%)"
        line += f" -> {done_out / mb:.1f} MB"
        text, packed = (done_in, done_out) if self.compressing else (done_out, done_in)
        if packed:
            line += f", ratio {text / packed:.2f}"
        line += f", {done_in / mb / (now - self.start):.1f} MB/s"
        # A line that wrapped could not be erased: keep it within the terminal.
        with contextlib.suppress(OSError):
            line = line[:os.get_terminal_size(sys.stderr.fileno()).columns - 1]
        self.draw(line.ljust(self.width))
        self.width = len(line)

    def draw(self, line: str) -> None:
        # A failed write only loses the display.
        try:
            sys.stderr.write("\r" + line)
            sys.stderr.flush()
        except OSError:
            self.enabled = False

    def erase(self) -> None:
        if self.enabled and self.width:
            self.draw(" " * self.width + "\r")
            self.width = 0


@contextlib.contextmanager
def progress(args: argparse.Namespace, source: Input) -> Iterator[Progress]:
    enabled = not args.quiet and sys.stderr is not None and sys.stderr.isatty()
    shown = Progress(source.name, source.stat.st_size if source.regular else None, enabled,
                     compressing=args.command == "compress")
    try:
        yield shown
    finally:
        shown.erase()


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


def current_umask() -> int:
    umask = os.umask(0)
    os.umask(umask)
    return umask


def new_file_mode(source: Input) -> int:
    """The permission bits of an output file: the input's, or a new file's
    when the input is not a regular file, never more than the umask allows.
    Never setuid, setgid or sticky: a tavrin file may hold any bytes, and
    whoever decompresses one must not get a program that runs as its owner."""
    bits = source.stat.st_mode if source.regular else 0o666
    return bits & 0o777 & ~current_umask()


@dataclass
class Output:
    """Where a command's output goes: write takes bytes and writes them in
    full, and renamed says whether they end up in a file of their own, renamed
    into place once whole (the only case in which --rm may remove the input)."""

    write: Callable[[bytes], None]
    renamed: bool = False


@contextlib.contextmanager
def output_to(path: str | None, source: Input, force: bool, compressed: bool = False) -> Iterator[Output]:
    """Yields the Output named path ("-" for standard output, None for none);
    its write raises CliError (or BrokenPipeError: the reader went away) when
    the bytes cannot all be written. A regular file is written under a
    temporary name in its folder and renamed into place when the block ends
    without error, with the input's times and the bits new_file_mode gives;
    otherwise the temporary file is removed. An existing regular file is
    replaced only when force; a device or a named pipe is written to as it
    is, but compressed data never to a terminal."""
    if path is None:
        yield Output(lambda data: None)
        return
    if path == "-":
        yield Output(write_stdout)
        return
    name = repr(path)
    if existing_output(path, name, source.stat, force) == "special":
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CLOEXEC | os.O_NOCTTY)
        except OSError as e:
            raise CliError(f"cannot write {name}: {e.strerror}", EXIT_FAILED) from None
        try:
            if compressed and os.isatty(fd):
                raise CliError(NOT_TO_TERMINAL, EXIT_USAGE)
            yield Output(writer(fd, name))
        finally:
            os.close(fd)
        return
    with file_in_place(path, name, force) as (fd, _):
        yield Output(writer(fd, name), renamed=True)
        try:
            os.fchmod(fd, new_file_mode(source))
            if source.regular:
                os.utime(fd, ns=(source.stat.st_atime_ns, source.stat.st_mtime_ns))
        except OSError as e:
            raise CliError(f"cannot write {name}: {e.strerror}", EXIT_FAILED) from None


def existing_output(path: str, name: str, source: os.stat_result, force: bool) -> str:
    """What is at the output path: "none", "file" (a regular file, which
    force allows to replace) or "special" (a device or a named pipe, written
    to as it is). Raises CliError for a folder, for the input itself, and for
    a file without force."""
    try:
        existing = os.stat(path)
    except FileNotFoundError:
        return "none"
    except OSError as e:
        raise CliError(f"cannot write {name}: {e.strerror}", EXIT_FAILED) from None
    if stat.S_ISDIR(existing.st_mode):
        raise CliError(f"cannot write {name}: Is a directory", EXIT_FAILED)
    if not stat.S_ISREG(existing.st_mode):
        return "special"
    if os.path.samestat(existing, source):
        raise CliError(f"{name} is both the input and the output", EXIT_USAGE)
    if not force:
        raise CliError(f"{name} already exists: use -f to overwrite it", EXIT_FAILED)
    return "file"


def temporary_stem(folder: str, name: str) -> str:
    """name, cut short enough that a temporary name made of it fits in the
    folder's longest name (a legal name of 255 bytes has no room for more)."""
    try:
        longest = os.pathconf(folder, "PC_NAME_MAX")
    except (OSError, ValueError):
        longest = 255
    while len(os.fsencode(name)) > longest - TEMPORARY_EXTRA:
        name = name[:-1]
    return name


@contextlib.contextmanager
def file_in_place(path: str, name: str, force: bool) -> Iterator[tuple[int, str]]:
    """Yields the descriptor and the name of a new temporary file in path's
    folder; once the block ends without error, renames it to path (refusing
    a file that appeared there meanwhile, without force), and otherwise
    removes it: path holds its old file or the whole new one, never a part."""
    folder = os.path.dirname(path) or "."
    try:
        fd, temporary = tempfile.mkstemp(prefix=f".{temporary_stem(folder, os.path.basename(path))}.",
                                         suffix=".part", dir=folder)
    except OSError as e:
        raise CliError(f"cannot write {name}: {e.strerror}", EXIT_FAILED) from None
    try:
        try:
            yield fd, temporary
        finally:
            os.close(fd)
        if not force and os.path.lexists(path):
            raise CliError(f"{name} already exists: use -f to overwrite it", EXIT_FAILED)
        try:
            os.replace(temporary, path)
        except OSError as e:
            raise CliError(f"cannot write {name}: {e.strerror}", EXIT_FAILED) from None
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise


def remove_input(source: Input) -> None:
    """Removes the input once its output file is whole (--rm): a regular file
    named on the command line, never standard input (whatever it comes from),
    and never a file that took the input's name meanwhile."""
    if source.path == "-" or not source.regular:
        return
    try:
        if not os.path.samestat(os.stat(source.path), source.stat):
            raise CliError(f"{source.name} was replaced while it was read: it is kept", EXIT_FAILED)
        os.unlink(source.path)
    except OSError as e:
        raise CliError(f"cannot remove {source.name}: {e.strerror}", EXIT_FAILED) from None


class Utf8Check:
    """Checks that the pieces of a text, fed in order, are UTF-8."""

    def __init__(self, name: str) -> None:
        self.name = name
        self.decoder = codecs.getincrementaldecoder("utf-8")()
        self.fed = 0

    def feed(self, piece: bytes, final: bool = False) -> None:
        held = len(self.decoder.getstate()[0])  # the start of a sequence that the last piece cut
        try:
            self.decoder.decode(piece, final)
        except UnicodeDecodeError as e:
            # The decoder raises for the bytes it held followed by piece.
            # The stream would be made, but decompress could not give the text back.
            raise CliError(f"{self.name} is not UTF-8 text ({e.reason} at byte {self.fed - held + e.start}): "
                           "tavrin compresses UTF-8 text only", EXIT_FAILED) from None
        self.fed += len(piece)


def derives_output(args: argparse.Namespace, path: str) -> bool:
    """Whether the output of the input path is named after it."""
    return not args.stdout and args.output is None and path != "-"


def output_path(args: argparse.Namespace, path: str) -> str:
    if args.stdout:
        return "-"
    if args.output is not None:
        return str(args.output)
    if path == "-":
        return "-"
    if args.command == "compress":
        return path + SUFFIX
    if path.endswith(SUFFIX) and os.path.basename(path) != SUFFIX:
        return path[:-len(SUFFIX)]
    raise CliError(f"{path!r} does not end in {SUFFIX}: name the output with -o, or use -c", EXIT_USAGE)


def compress_one(args: argparse.Namespace, path: str) -> None:
    out = output_path(args, path)
    if out == "-" and os.isatty(stdout_fd()):
        raise CliError(NOT_TO_TERMINAL, EXIT_USAGE)
    with Input(path, derives_output(args, path)) as source, \
            output_to(out, source, args.force, compressed=True) as output:
        write = output.write
        check = Utf8Check(source.name)
        if args.raw:
            data = read_whole(source)
            check.feed(data, final=True)
            write(tavrin.compress(data))
        else:
            compressor = tavrin.Compressor(args.block_size, args.threads)
            written = 0
            with progress(args, source) as shown:
                for piece in source.pieces():
                    check.feed(piece)
                    packed = compressor.compress(piece)
                    write(packed)
                    written += len(packed)
                    shown.update(source.taken, written)
                check.feed(b"", final=True)
                write(compressor.flush())
        renamed = output.renamed
    if args.remove and renamed:
        remove_input(source)


def not_a_member(source: Input, members: int) -> CliError:
    """The error for data where a member should start, after members members."""
    if members == 0:
        return CliError(f"{source.name}: not a tavrin file (for a bare tavrin stream, use --raw)", EXIT_FAILED)
    return CliError(f"{source.name}: tavrin file: the data after member {members} is not a tavrin member",
                    EXIT_FAILED)


def starts_like_member(data: bytes) -> bool:
    return tavrin.FILE_MAGIC.startswith(data[:len(tavrin.FILE_MAGIC)])


def file_text(source: Input, threads: int | None) -> Iterator[bytes]:
    """The text of the tavrin file read from source, every member's in order,
    in pieces of at most READ_CHUNK bytes."""
    decompressor: tavrin.Decompressor | None = None
    members = 0
    for data in source.pieces():
        while data:
            if decompressor is None:
                if not starts_like_member(data):
                    raise not_a_member(source, members)
                decompressor = tavrin.Decompressor(threads)
                members += 1
            if text := decompressor.decompress(data, READ_CHUNK):
                yield text
            while not decompressor.eof and not decompressor.needs_input:
                if text := decompressor.decompress(b"", READ_CHUNK):
                    yield text
            data = b""
            if decompressor.eof:
                data = decompressor.unused_data
                decompressor = None
    if decompressor is not None:
        raise CliError(f"{source.name}: tavrin file: truncated (the input ends inside member {members})",
                       EXIT_FAILED)


def out_of_memory(error: Exception) -> bool:
    """Whether the engine's error about a block says that memory ran out while
    it decoded, which says nothing about the file."""
    return "std::bad_alloc" in str(error)


def damaged(source: Input, error: ValueError) -> CliError:
    """The engine's message about a tavrin file, with the file's name."""
    message = f"{source.name}: {error}"
    if "made with other assets" in message:
        message += ": decompress with the --vocab and --router it was compressed with"
    return CliError(message, EXIT_FAILED)


def decompress_one(args: argparse.Namespace, path: str) -> None:
    out = None if args.test else output_path(args, path)
    with Input(path, not args.test and derives_output(args, path)) as source, \
            output_to(out, source, args.force) as output:
        write = output.write
        if args.raw:
            write(decompress_stream(source, read_whole(source)))
        else:
            written = 0
            try:
                with progress(args, source) as shown:
                    for text in file_text(source, args.threads):
                        write(text)
                        written += len(text)
                        shown.update(source.taken, written)
            except ValueError as e:
                if out_of_memory(e):
                    raise MemoryError from None
                raise damaged(source, e) from None
        renamed = output.renamed
    if args.remove and renamed:
        remove_input(source)


def decompress_stream(source: Input, data: bytes) -> bytes:
    try:
        return tavrin.decompress(data).encode("utf-8")
    except UnicodeDecodeError:
        raise CliError(f"{source.name} does not decode to UTF-8 text: {OTHER_ASSETS}", EXIT_FAILED) from None
    except (ValueError, RuntimeError) as e:
        if out_of_memory(e):
            raise MemoryError from None
        raise CliError(f"cannot decompress {source.name} ({e}): {OTHER_ASSETS}", EXIT_FAILED) from None


@dataclass
class Listing:
    """What the records of a tavrin file say."""

    members: int = 0
    blocks: int = 0
    compressed: int = 0
    original: int = 0
    asset_ids: set[str] = field(default_factory=set)

    def add(self, other: "Listing") -> None:
        self.members += other.members
        self.blocks += other.blocks
        self.compressed += other.compressed
        self.original += other.original
        self.asset_ids |= other.asset_ids


def list_file(source: Input) -> Listing:
    """Reads the records of the tavrin file in source, seeking over the
    blocks' streams where it can, and checks them (not the streams)."""
    listing = Listing()

    def truncated() -> CliError:
        return CliError(f"{source.name}: tavrin file: truncated (the input ends inside member {listing.members})",
                        EXIT_FAILED)

    while header := source.read(HEADER_SIZE):
        if not starts_like_member(header):
            raise not_a_member(source, listing.members)
        listing.members += 1
        if len(header) < HEADER_SIZE:
            raise truncated()
        try:
            max_block_size, asset_id = tavrin.read_file_header(header)
        except ValueError as e:
            raise damaged(source, e) from None
        listing.asset_ids.add(asset_id)
        member_size = 0
        while True:
            record = source.read(4)
            # A zero where a block's size would be marks the end record.
            record += source.read((END_RECORD_SIZE if record == bytes(4) else BLOCK_RECORD_SIZE) - len(record))
            if len(record) not in (BLOCK_RECORD_SIZE, END_RECORD_SIZE):
                raise truncated()
            try:
                original, size = tavrin.read_file_record(record, max_block_size, listing.blocks + 1)
            except ValueError as e:
                raise damaged(source, e) from None
            if not original:
                if size != member_size:
                    raise CliError(f"{source.name}: tavrin file: content size mismatch (the end record says "
                                   f"{size}, the blocks hold {member_size})", EXIT_FAILED)
                break
            if source.skip(size) < size:
                raise truncated()
            listing.blocks += 1
            member_size += original
        listing.original += member_size
    listing.compressed = source.taken
    return listing


LIST_COLUMNS = "{:>8} {:>7} {:>14} {:>14} {:>7}  {:<26} {}"


def print_line(line: str) -> None:
    # A file name that is not UTF-8 goes out as the bytes it is made of.
    write_stdout((line + "\n").encode("utf-8", "surrogateescape"))


def list_row(listing: Listing, name: str) -> str:
    ratio = f"{listing.original / listing.compressed:.3f}" if listing.original else "-"
    if not listing.asset_ids:
        assets = "-"
    elif listing.asset_ids == {tavrin.asset_id()}:
        assets = f"{tavrin.asset_id()} (in use)"
    else:
        assets = " ".join(sorted(listing.asset_ids)) + " (other)"
    return LIST_COLUMNS.format(listing.members, listing.blocks, listing.compressed, listing.original, ratio,
                               assets, name)


def run_list(args: argparse.Namespace) -> int:
    print_line(LIST_COLUMNS.format("Members", "Blocks", "Compressed", "Original", "Ratio", "Assets", "File"))
    total = Listing()

    def list_one(path: str) -> None:
        with Input(path) as source:
            listing = list_file(source)
        print_line(list_row(listing, "-" if path == "-" else path))
        total.add(listing)

    status = for_each_file(args, list_one)
    if len(args.files) > 1:
        print_line(list_row(total, f"({len(args.files)} files)"))
    return status


def for_each_file(args: argparse.Namespace, job: Callable[[str], None]) -> int:
    """Runs job on every file named; a failure is reported and the next
    file is done. Returns the worst exit status. An interruption, or a
    reader that went away, ends the command."""
    worst = EXIT_DONE
    for path in args.files:
        try:
            job(path)
        except BrokenPipeError:
            raise
        except Exception as error:
            worst = max(worst, exit_status(error, args.command))
    return worst


def run_compress(args: argparse.Namespace) -> int:
    return for_each_file(args, lambda path: compress_one(args, path))


def run_decompress(args: argparse.Namespace) -> int:
    if args.list:
        return run_list(args)
    return for_each_file(args, lambda path: decompress_one(args, path))


def run_train(args: argparse.Namespace) -> int:
    """Trains a table on the corpus and writes it as the other outputs are
    written: a new file under a temporary name, renamed into place once
    whole, an existing one replaced only with -f and never the corpus. The
    engine prints the name it writes to, the temporary one: the progress
    lines are printed here instead, naming the output."""
    # A corpus must be a file: tavrin.train would take a missing path as the
    # corpus text itself.
    check_readable(args.corpus, "corpus")
    name = repr(args.output)
    existing = existing_output(args.output, name, os.stat(args.corpus), args.force)
    if not args.quiet:
        write_stdout(TRAINING_STARTED)
    if existing == "special":
        tavrin.train(os.fsencode(args.corpus), os.fsencode(args.output), True)
    else:
        with file_in_place(args.output, name, args.force) as (fd, temporary):
            try:
                tavrin.train(os.fsencode(args.corpus), os.fsencode(temporary), True)
            except RuntimeError as e:
                raise CliError(f"train failed: {str(e).replace(temporary, args.output)}", EXIT_FAILED) from None
            try:
                os.chmod(temporary, 0o666 & ~current_umask())
            except OSError as e:
                raise CliError(f"cannot write {name}: {e.strerror}", EXIT_FAILED) from None
    if not args.quiet:
        write_stdout(f"Training completed. Saved pre-trained matrix to '{args.output}'.\n\n".encode())
    return EXIT_DONE


def load_assets(args: argparse.Namespace) -> None:
    """Loads the asset files named on the command line; without any, the first
    call loads the embedded ones."""
    if args.vocab is None and args.router is None:
        return
    if args.vocab is not None:
        check_readable(args.vocab, "vocabulary")
    if args.router is not None:
        check_readable(args.router, "router table")
    # Quietly: the files are readable, so the loaders could only report the
    # embedded copy standing in for an asset not named, which is no news here.
    try:
        tavrin.init(os.fsencode(args.vocab or ""), os.fsencode(args.router or ""), True)
    except (ValueError, IndexError, RuntimeError) as e:
        raise CliError(f"cannot load the assets: {e}", EXIT_FAILED) from None


def block_size(text: str) -> int:
    """A block size in bytes, with an optional K or M (KiB, MiB) suffix."""
    match = re.fullmatch(r"(\d+)\s*(?:([KkMm])(?:i?B)?)?", text)
    if not match:
        raise argparse.ArgumentTypeError(f"not a size: {text!r} (for example 4M, 512K or 65536)")
    unit = (match[2] or "").lower()
    size = int(match[1]) << (20 if unit == "m" else 10 if unit == "k" else 0)
    if not 4 <= size <= 64 << 20:
        raise argparse.ArgumentTypeError(f"{text!r} is outside 4 bytes to 64M")
    return size


def thread_count(text: str) -> int | None:
    """A number of threads; 0 means the machine's cores (None to the module)."""
    if not text.isdigit():
        raise argparse.ArgumentTypeError(f"not a number of threads: {text!r}")
    if int(text) > MAX_THREADS:
        raise argparse.ArgumentTypeError(f"{text} threads is more than {MAX_THREADS}")
    return int(text) or None


def add_asset_options(parser: argparse.ArgumentParser, suppress: bool) -> None:
    # On the commands the defaults are SUPPRESS, so that an option given before
    # the command is not overwritten by the command's default.
    parser.add_argument("--vocab", metavar="PATH", default=argparse.SUPPRESS if suppress else None,
                        help="vocabulary file to load instead of the embedded one")
    parser.add_argument("--router", metavar="PATH", default=argparse.SUPPRESS if suppress else None,
                        help="router table file to load instead of the embedded one (for example one made by train)")
    parser.add_argument("-q", "--quiet", action="store_true", default=argparse.SUPPRESS if suppress else False,
                        help="no progress display, nor training's progress lines")


def add_file_options(sub: argparse.ArgumentParser, what: str, makes: str) -> None:
    sub.add_argument("files", nargs="*", default=["-"], metavar="FILE",
                     help=f"{what} (default: standard input)")
    outputs = sub.add_mutually_exclusive_group()
    outputs.add_argument("-o", "--output", metavar="OUT", help=f"file to write {makes} to (one FILE only)")
    outputs.add_argument("-c", "--stdout", action="store_true", help=f"write {makes} to standard output")
    sub.add_argument("-f", "--force", action="store_true", help="overwrite an existing output file")
    removal = sub.add_mutually_exclusive_group()
    removal.add_argument("-k", "--keep", action="store_true", help="keep the input files (the default)")
    removal.add_argument("--rm", dest="remove", action="store_true",
                         help="remove each input file once its output file is written (a regular file only)")
    sub.add_argument("-T", "--threads", type=thread_count, default=None, metavar="N",
                     help="threads coding blocks at once (default, and 0: the machine's cores)")
    sub.add_argument("--raw", action="store_true",
                     help="a bare tavrin stream (as tavrin.compress makes), whole in memory, not a tavrin file")


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="tavrin",
        description="Compress and decompress English text with tavrin, test and list tavrin files, or train "
                    "the router table.",
        epilog="With FILE and no -o or -c, compress writes FILE.tvr and decompress writes FILE without .tvr; "
               "FILE stays unless --rm. Exit status: 0 done; 1 input or assets refused, output exists, out of "
               "memory, or output not written; 2 usage error or unreadable input; 130 interrupted (129, 143: "
               "SIGHUP, SIGTERM). A tavrin "
               "file is checked as it is read; a bare stream (--raw) has no checksum, so other assets or damage "
               "may give a wrong text with status 0.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {version('tavrin')}")
    add_asset_options(parser, suppress=False)
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def command(name: str, run: Callable[[argparse.Namespace], int], summary: str) -> argparse.ArgumentParser:
        sub = commands.add_parser(name, help=summary, description=summary)
        add_asset_options(sub, suppress=True)
        sub.set_defaults(run=run)
        return sub

    compress = command("compress", run_compress, "compress UTF-8 text into a tavrin file")
    add_file_options(compress, "texts to compress", "the tavrin file")
    compress.add_argument("-B", "--block-size", type=block_size, default=tavrin.DEFAULT_BLOCK_SIZE, metavar="SIZE",
                          help="largest block of text, in bytes or with K or M (default: 4M); memory grows "
                               "with it times the threads")

    decompress = command("decompress", run_decompress, "decompress tavrin files back into their texts")
    add_file_options(decompress, "tavrin files to decompress", "the text")
    modes = decompress.add_mutually_exclusive_group()
    modes.add_argument("-t", "--test", action="store_true", help="decode and check the files, write nothing")
    modes.add_argument("-l", "--list", action="store_true",
                       help="list each file's members, blocks, sizes, ratio and assets (reads the records only)")

    train = command("train", run_train, "train a router table on a corpus, write it and report")
    train.add_argument("corpus", metavar="CORPUS", help="text file to train on")
    train.add_argument("-o", "--output", default=DEFAULT_ROUTER_FILE, metavar="OUT.json",
                       help=f"router table file to write (default: {DEFAULT_ROUTER_FILE})")
    train.add_argument("-f", "--force", action="store_true", help="overwrite an existing table file")
    return parser


def check_arguments(parser: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    """Refuses combinations that argparse's groups cannot express."""
    if args.command == "train":
        return
    if args.output is not None and len(args.files) > 1:
        parser.error("-o takes one FILE; without it, each FILE gets its own output")
    if args.raw and args.command == "compress" and len(args.files) > 1 and args.stdout:
        parser.error("bare streams do not join: compress one FILE at a time with --raw -c")
    if args.command == "decompress" and (args.test or args.list):
        if args.output is not None or args.stdout or args.remove:
            parser.error("-t and -l write no output: they take no -o, -c or --rm")
        if args.list and args.raw:
            parser.error("-l lists tavrin files: a bare stream has no records")


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    """Parses the command line. argparse prints --help and --version to
    sys.stdout and ignores a failed write: here they go out as any output.
    What it prints on sys.stderr (a usage error) is held too and written as
    report writes: lost without a standard error, where argparse's own
    writing differs between 3.11 releases (3.11.2 fails on a None stderr,
    later ones ignore it)."""
    printed, complaint = io.StringIO(), io.StringIO()
    try:
        with contextlib.redirect_stdout(printed), contextlib.redirect_stderr(complaint):
            parser = build_parser()
            args = parser.parse_args(argv)
            check_arguments(parser, args)
            return args
    except SystemExit as e:
        if e.code == EXIT_DONE:
            write_stdout(printed.getvalue().encode())
        else:
            write_stderr(complaint.getvalue())
        raise


def report(message: str) -> None:
    """Writes one line on standard error."""
    write_stderr(f"tavrin: {message}\n")


def write_stderr(text: str) -> None:
    """Writes text on standard error. Without a standard error, or with a full
    one, it is lost (print(file=None) would write it into the output)."""
    if sys.stderr is None:
        return
    with contextlib.suppress(OSError):
        sys.stderr.write(text)
    settle_stderr()


def settle_stderr() -> None:
    """Flushes standard error, where argparse also writes. If that fails, the
    descriptor is pointed at /dev/null, so that the interpreter's own flush at
    exit does not fail again (with a traceback and status 120)."""
    if sys.stderr is None:
        return
    try:
        sys.stderr.flush()
    except OSError:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stderr.fileno())


def exit_status(error: BaseException, command: str) -> int:
    """Reports an error that ended the command in one line on standard error and
    returns its exit status. An error that no input or environment explains (a
    bug) is raised again, for its traceback."""
    match error:
        case SystemExit(code=int(code)):  # argparse: --help, --version, or a usage error that it reported
            return code
        case CliError(status=status):
            report(str(error))
            return status
        case BrokenPipeError():
            return EXIT_FAILED
        case KeyboardInterrupt():
            return EXIT_INTERRUPTED
        case Terminated(signum=signum):
            return 128 + signum
        case MemoryError():
            # Python's own MemoryError has no message, the engine's says "std::bad_alloc".
            report(f"{command} failed: out of memory")
        case ValueError() | IndexError() | RuntimeError():
            report(f"{command} failed: {error}")
        case OSError(strerror=str(reason)):  # a call on a file that no step expected to fail
            report(f"{command} failed: {reason}" + (f": {error.filename!r}" if error.filename else ""))
        case _:
            raise error
    return EXIT_FAILED


def main(argv: list[str] | None = None) -> int:
    command = "tavrin"
    try:
        with ending_on_signals():
            args = parse_arguments(argv)
            command = args.command
            load_assets(args)
            status = int(args.run(args))
    except BaseException as error:
        status = exit_status(error, command)
    settle_stderr()
    return status


if __name__ == "__main__":
    sys.exit(main())
