import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import tavrin

# The shared real-text corpora beside the project's folder, when present.
CORPORA = Path(__file__).resolve().parent.parent.parent / "shared" / "corpora"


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
def embedded_engine():
    """Leaves the engine with the embedded assets after the test, whatever it loaded."""
    yield
    tavrin.init()


def run_python(code: str, cwd=None) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter, where the engine starts unloaded."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, cwd=cwd,
                          timeout=300)
