"""The type stubs as installed: where they go, what they say, and mypy's view of them."""

import ast
import subprocess
import sys
from pathlib import Path

import pytest

import tavrin

ROOT = Path(__file__).resolve().parent.parent
INSTALLED = Path(tavrin.__file__).parent
FUNCTIONS = ["init", "compress", "decompress", "train", "compress_many", "decompress_many"]


def stub_functions() -> dict[str, ast.FunctionDef]:
    tree = ast.parse((INSTALLED / "tavrin.pyi").read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def run_module(*args: str, cwd: Path) -> subprocess.CompletedProcess:
    # Outside the source tree, so that only installed files are seen.
    return subprocess.run([sys.executable, "-m", *args], capture_output=True, text=True, cwd=cwd, timeout=600)


def test_stubs_beside_the_module_and_as_a_stub_package():
    assert list(stub_functions())[:6] == FUNCTIONS
    assert (INSTALLED / "tavrin-stubs" / "__init__.pyi").read_bytes() == (INSTALLED / "tavrin.pyi").read_bytes()


@pytest.mark.parametrize("name", FUNCTIONS)
def test_stub_names_defaults_and_result_match_the_module(name):
    # stubtest cannot read a pybind11 function's signature, which lives only in
    # its docstring: "compress(text: str) -> bytes".
    runtime = getattr(tavrin, name).__doc__.strip().splitlines()[0]
    params, _, result = runtime.removeprefix(f"{name}(").partition(") -> ")
    expected = []
    for param in params.split(", "):
        param_name, _, rest = param.partition(": ")
        expected.append((param_name, rest.partition(" = ")[2]))
    stub = stub_functions()[name]
    defaults = [None] * (len(stub.args.args) - len(stub.args.defaults)) + stub.args.defaults
    assert [(arg.arg, ast.unparse(d) if d else "") for arg, d in zip(stub.args.args, defaults)] == expected
    assert ast.unparse(stub.returns) == result
    assert ast.get_docstring(stub).splitlines()[0] == getattr(tavrin, name).__doc__.strip().splitlines()[-1]


def test_stubtest(tmp_path):
    pytest.importorskip("mypy")
    result = run_module("mypy.stubtest", "tavrin", cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_typed_example_passes_mypy_strict_and_runs(tmp_path):
    pytest.importorskip("mypy")
    example = ROOT / "examples" / "typed_usage.py"
    result = run_module("mypy", "--strict", str(example), str(ROOT / "cli" / "tavrin_cli"), cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    run = subprocess.run([sys.executable, str(example)], capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert run.returncode == 0, run.stderr


def test_mypy_refuses_what_the_module_refuses(tmp_path):
    pytest.importorskip("mypy")
    (tmp_path / "wrong.py").write_text(
        "import pathlib\nimport tavrin\n"
        "tavrin.compress(memoryview(b'abc'))\n"
        "tavrin.init(pathlib.Path('vocab.txt'))\n"
        "text: bytes = tavrin.decompress(b'')\n"
        "tavrin.compress_many([b'', 3])\n"
        "texts: list[bytes] = tavrin.decompress_many([b''])\n")
    result = run_module("mypy", "--strict", "wrong.py", cwd=tmp_path)
    assert result.returncode == 1
    assert [line.split(":")[1] for line in result.stdout.splitlines() if ": error:" in line] == [
        "3", "4", "5", "6", "7"]
