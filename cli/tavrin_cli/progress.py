"""The progress line on standard error, shown only on a terminal."""

import argparse
import contextlib
import os
import sys
import time
from collections.abc import Iterator

from tavrin_cli.descriptors import Input

# Progress appears once work has lasted this long, and is redrawn at most this often (seconds).
PROGRESS_DELAY = 1.0
PROGRESS_INTERVAL = 0.2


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
        self.show(line)

    def show(self, line: str) -> None:
        """Draws line over the one on screen, cut to the terminal's width: a
        line that wrapped could not be erased."""
        if not self.enabled:
            return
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
