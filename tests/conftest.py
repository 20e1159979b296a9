import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import tavrin

# The shared real-text corpora beside the project's folder, when present.
CORPORA = Path(__file__).resolve().parent.parent.parent / "shared" / "corpora"

# The 32 x 32 x 32 router table of ones in the written form: what training on
# an empty corpus writes, and a table whose predictions are all the context's
# last expert.
# RLIMIT_AS cannot bound a process that AddressSanitizer runs in: its shadow
# memory reserves terabytes of address space up front.
under_asan = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                reason="AddressSanitizer reserves terabytes of address space: RLIMIT_AS cannot apply")
# Coding tens of megabytes twice over takes many minutes under a sanitizer's
# instrumentation; the plain build runs such tests.
plain_build_only = pytest.mark.skipif(any(runtime in os.environ.get("LD_PRELOAD", "")
                                          for runtime in ("libasan", "libtsan")),
                                      reason="too slow under a sanitizer; the plain build runs it")

ONES_ROW = "[" + ",".join(["1"] * 32) + "]"
ONES_TABLE = "[" + ",".join(["[" + ",".join([ONES_ROW] * 32) + "]"] * 32) + "]"

# What decompress may raise for a damaged stream.
STREAM_ERRORS = (ValueError, RuntimeError, UnicodeDecodeError)
STREAM_ERROR_NAMES = {error.__name__ for error in STREAM_ERRORS}


def outcome(stream: bytes) -> str:
    """"str" when the stream decodes to some text, else the name of the stream error it raised."""
    try:
        return type(tavrin.decompress(stream)).__name__
    except STREAM_ERRORS as error:
        return type(error).__name__


def pytest_report_header() -> str:
    return f"tavrin: {tavrin.__file__}"


@pytest.fixture(scope="session")
def internals():
    """The test-only binding of the engine, built with -DTAVRIN_TESTING=ON."""
    return pytest.importorskip("_tavrin_internals")


@pytest.fixture(scope="session")
def embedded(internals):
    """The embedded vocabulary, as the engine loads it."""
    return internals.load_vocabulary("")


@pytest.fixture(scope="session")
def empty(internals):
    """The vocabulary of an empty file: the built-in phrases and affixes alone."""
    return internals.build_vocabulary(b"")


@pytest.fixture
def vocabulary_text(internals) -> bytes:
    """The vocabulary text embedded in the module."""
    return internals.embedded_vocabulary()


@pytest.fixture
def ones_router(tmp_path) -> str:
    """The path of a file holding ONES_TABLE."""
    path = tmp_path / "ones.json"
    path.write_text(ONES_TABLE)
    return str(path)


@pytest.fixture
def embedded_engine():
    """Leaves the engine with the embedded assets after the test, whatever it loaded."""
    yield
    tavrin.init()


def run_python(code: str, cwd=None) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter, where the engine starts unloaded."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, cwd=cwd,
                          timeout=300)
