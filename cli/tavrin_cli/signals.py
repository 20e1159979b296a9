"""SIGTERM and SIGHUP end a run as Ctrl-C does: they raise an exception in
the main thread, so that the run unwinds through the blocks that remove a
temporary file, and the command then exits with 128 + the signal's number,
as gzip does."""

import contextlib
import signal
import threading
from collections.abc import Iterator

ENDING_SIGNALS = (signal.SIGTERM, signal.SIGHUP)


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


def hold_ending_signals() -> set[int | signal.Signals]:
    """Holds the ending signals and SIGINT back (they stay pending) until
    release_signals; returns what release_signals needs."""
    return signal.pthread_sigmask(signal.SIG_BLOCK, (*ENDING_SIGNALS, signal.SIGINT))


def release_signals(previous: set[int | signal.Signals]) -> None:
    """Restores the signal mask that hold_ending_signals changed; a signal
    held meanwhile is then handled."""
    signal.pthread_sigmask(signal.SIG_SETMASK, previous)
