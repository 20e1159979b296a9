"""Output files: their names, a temporary file renamed into place once
whole (and removed otherwise), their permission bits and times, and the
removal of the input (--rm)."""

import argparse
import contextlib
import os
import stat
from collections.abc import Callable, Iterator

from tavrin_cli.descriptors import Input, write_stdout, writer
from tavrin_cli.signals import hold_ending_signals, release_signals
from tavrin_cli.status import EXIT_FAILED, EXIT_USAGE, CliError

SUFFIX = ".tvr"
NOT_TO_TERMINAL = "compressed data is not written to a terminal: use -o FILE or a pipe"
# mkstemp's temporary names: "." + name + "." + 8 random characters + ".part".
TEMPORARY_EXTRA = 15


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


class Output:
    """Where a command's output goes: write takes bytes and writes them in
    full, and renamed says whether they end up in a file of their own, renamed
    into place once whole (the only case in which --rm may remove the input)."""

    __slots__ = ("write", "renamed")

    def __init__(self, write: Callable[[bytes], None], renamed: bool = False) -> None:
        self.write = write
        self.renamed = renamed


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
    import tempfile  # here: its import takes a while, and only a file output needs it

    folder = os.path.dirname(path) or "."
    # The ending signals are held from before the file is made until the
    # block that removes it has begun: one that came in between (after the
    # file was made, before its name was known here) would leave it behind.
    held = hold_ending_signals()
    try:
        fd, temporary = tempfile.mkstemp(prefix=f".{temporary_stem(folder, os.path.basename(path))}.",
                                         suffix=".part", dir=folder)
    except BaseException as e:
        release_signals(held)
        if isinstance(e, OSError):
            raise CliError(f"cannot write {name}: {e.strerror}", EXIT_FAILED) from None
        raise
    try:
        release_signals(held)  # a signal held meanwhile is handled here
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
