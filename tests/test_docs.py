"""The examples of README.md and doc/*.md run, and so do the scripts in
examples/: no example can drift from the code. The links between the pages
lead to files and headings that exist.

Every fenced block marked python, sh, bash or console runs in a temporary
folder of its own, with the installed tavrin command first on the PATH; the
conventions (setup comments, expected output, blocks that are not run) are
told in doc/development.md, "The examples in the documentation". A block is
named by its page and the line of its opening fence.

The pages are found beside the tests folder. tools/test_wheel.sh runs these
tests from outside the source tree with the source's tests folder, so they
are found there too; a copy of the tests without the pages skips.
"""

import os
import re
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
PAGES = [ROOT / "README.md", *sorted((ROOT / "doc").glob("*.md"))]
EXAMPLES = ROOT / "examples"
# Scripts of examples/ that a test of their own runs.
RUN_ELSEWHERE = {"dask_messages.py": "tests/test_dask_example.py"}

NOT_RUN = "# not run in the tests:"
KINDS = {"python": "python", "py": "python", "sh": "shell", "bash": "shell", "shell": "shell",
         "console": "console"}
FENCE = re.compile(r"^```\s*([\w-]*)\s*$")
SETUP = re.compile(r"<!--\s*setup:(.*?)-->\s*$", re.DOTALL)
TIMEOUT = 300


@dataclass
class Block:
    page: Path
    line: int  # of the opening fence, counted from 1
    kind: str  # "python", "shell" or "console"
    code: str
    setup: str = ""
    output: str | None = None  # what the block prints, from a text block right after it

    @property
    def name(self) -> str:
        return f"{self.page.relative_to(ROOT)}:{self.line}"


def fenced_blocks(lines: list[str]) -> list[tuple[int, int, str, str]]:
    """(first line index, index after the closing fence, language, code) of every fenced block."""
    blocks = []
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        end = i + 1
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        if end == len(lines):
            raise ValueError(f"line {i + 1}: the block is never closed")
        blocks.append((i, end + 1, opening[1].lower(), "".join(lines[i + 1:end])))
        i = end + 1
    return blocks


def setup_before(lines: list[str], fence: int) -> str:
    """The commands of a <!-- setup: ... --> comment that ends on the line before the fence."""
    if fence == 0 or not lines[fence - 1].rstrip().endswith("-->"):
        return ""
    start = fence - 1
    while start >= 0 and "<!--" not in lines[start]:
        start -= 1
    found = SETUP.search("".join(lines[max(start, 0):fence]))
    return found[1].strip() if found else ""


def page_blocks(page: Path) -> list[Block]:
    lines = page.read_text(encoding="utf-8").splitlines(keepends=True)
    found = fenced_blocks(lines)
    blocks = []
    for n, (start, after, language, code) in enumerate(found):
        if language not in KINDS:
            continue
        block = Block(page, start + 1, KINDS[language], code, setup_before(lines, start))
        if n + 1 < len(found):
            next_start, _, next_language, next_code = found[n + 1]
            if next_language == "text" and all(not line.strip() for line in lines[after:next_start]):
                block.output = next_code
        blocks.append(block)
    return blocks


def all_blocks() -> list:
    pages = [page for page in PAGES if page.is_file()]
    if not pages:
        return [pytest.param(None, marks=pytest.mark.skip(reason=f"no documentation beside {ROOT / 'tests'}"))]
    return [pytest.param(block, id=block.name) for page in pages for block in page_blocks(page)]


def environment() -> dict[str, str]:
    """The tests' environment with the interpreter's bin folder (the installed tavrin and python) first."""
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(sys.executable) + os.pathsep + env.get("PATH", "")
    env["DOCS_ROOT"] = str(ROOT)
    env.pop("PYTHONPATH", None)
    return env


def run(argv: list[str], cwd: Path, merged: bool = False) -> subprocess.CompletedProcess:
    """Runs argv in cwd; with merged, standard error goes into standard output, as a terminal shows them."""
    return subprocess.run(argv, cwd=cwd, env=environment(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merged else subprocess.PIPE, text=True, timeout=TIMEOUT)


def padded(block: Block, suffix: str, folder: Path) -> Path:
    """The block's code in a file named after its page, with blank lines in
    front so that line numbers in errors are the page's."""
    path = folder / (block.page.name + suffix)
    path.write_text("\n" * block.line + block.code, encoding="utf-8")
    return path


def matches(expected: str, actual: str) -> bool:
    """Line by line, trailing blanks ignored, "..." standing for any text within a line."""
    def lines(text: str) -> list[str]:
        return [line.rstrip() for line in text.rstrip("\n").splitlines()]

    expected_lines, actual_lines = lines(expected), lines(actual)
    return len(expected_lines) == len(actual_lines) and all(
        re.fullmatch(".*".join(map(re.escape, want.split("..."))), got)
        for want, got in zip(expected_lines, actual_lines))


def console_commands(code: str) -> list[tuple[str, str]]:
    """(command, expected output) pairs of a console block."""
    commands: list[tuple[str, list[str]]] = []
    for line in code.splitlines():
        if line.startswith("$ "):
            commands.append((line[2:], []))
        elif commands:
            commands[-1][1].append(line)
        elif line.strip() and not line.startswith("#"):
            raise ValueError(f"output before the first command: {line!r}")
    return [(command, "\n".join(output)) for command, output in commands]


def check_syntax(block: Block, folder: Path) -> None:
    if block.kind == "python":
        compile("\n" * block.line + block.code, block.name, "exec")
        return
    if block.kind == "console":
        # Commands only, each on the line it has in the block.
        block = Block(block.page, block.line, block.kind, "".join(
            line[2:] if line.startswith("$ ") else "\n" for line in block.code.splitlines(keepends=True)))
    result = run(["bash", "-n", str(padded(block, ".sh", folder.parent))], folder)
    assert result.returncode == 0, f"{block.name}: {result.stderr}"


def failure(block: Block, what: str, result: subprocess.CompletedProcess) -> str:
    return (f"{block.name}: {what} exited with {result.returncode}\n"
            f"--- standard output:\n{result.stdout}--- standard error:\n{result.stderr or ''}")


@pytest.mark.parametrize("block", all_blocks())
def test_example_runs(block: Block, tmp_path: Path) -> None:
    folder = tmp_path / "work"
    folder.mkdir()
    if block.code.startswith(NOT_RUN):
        assert block.code[len(NOT_RUN):].split("\n")[0].strip(), f"{block.name}: say why it is not run"
        check_syntax(block, folder)
        return
    if block.setup:
        result = run(["bash", "-euo", "pipefail", "-c", block.setup], folder)
        assert result.returncode == 0, failure(block, "the setup", result)
    if block.kind == "console":
        commands = console_commands(block.code)
        assert commands, f"{block.name}: a console block without a '$ ' command"
        for command, expected in commands:
            result = run(["bash", "-o", "pipefail", "-c", command], folder, merged=True)
            assert result.returncode == 0, failure(block, f"'$ {command}'", result)
            assert matches(expected, result.stdout), \
                f"{block.name}: '$ {command}' printed\n{result.stdout}instead of\n{expected}"
        return
    if block.kind == "python":
        result = run([sys.executable, str(padded(block, ".py", tmp_path))], folder)
    else:
        result = run(["bash", "-euo", "pipefail", str(padded(block, ".sh", tmp_path))], folder)
    assert result.returncode == 0, failure(block, "the example", result)
    if block.output is not None:
        assert matches(block.output, result.stdout), \
            f"{block.name}: printed\n{result.stdout}instead of\n{block.output}"


def example_scripts() -> list:
    scripts = sorted(EXAMPLES.glob("*.py")) if EXAMPLES.is_dir() else []
    if not scripts:
        return [pytest.param(None, marks=pytest.mark.skip(reason=f"no examples beside {ROOT / 'tests'}"))]
    return [pytest.param(script, id=f"examples/{script.name}",
                         marks=[pytest.mark.skip(reason=f"{RUN_ELSEWHERE[script.name]} runs it")]
                         if script.name in RUN_ELSEWHERE else [])
            for script in scripts]


@pytest.mark.parametrize("script", example_scripts())
def test_example_script_runs(script: Path, tmp_path: Path) -> None:
    result = run([sys.executable, str(script)], tmp_path)
    assert result.returncode == 0, f"{script}: exited with {result.returncode}\n{result.stdout}{result.stderr}"
    assert result.stdout.strip(), f"{script}: printed nothing"


LINK = re.compile(r"\]\(([^)\s]+)\)")


def anchors(page: Path) -> set[str]:
    """The anchors of a page's headings, as GitHub makes them."""
    headings = re.findall(r"^#+\s+(.*?)\s*$", page.read_text(encoding="utf-8"), re.MULTILINE)
    return {re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-") for heading in headings}


@pytest.mark.parametrize("page", [pytest.param(page, id=str(page.relative_to(ROOT)))
                                  for page in PAGES if page.is_file()])
def test_links_between_pages_lead_somewhere(page: Path) -> None:
    broken = []
    for target in LINK.findall(page.read_text(encoding="utf-8")):
        if re.match(r"[a-z]+:", target):
            continue  # another site
        path, _, anchor = target.partition("#")
        linked = (page.parent / path).resolve() if path else page
        if not linked.exists() or (anchor and linked.suffix == ".md" and anchor not in anchors(linked)):
            broken.append(target)
    assert not broken, f"{page.relative_to(ROOT)}: links to nothing: {broken}"


# The parser itself, on small pages: a mistake there would let examples pass unseen.
PAGE = """\
Text.

<!-- setup:
printf 'x' > a.txt
-->
```python
print("hi")
```

```text
hi
```

```sh
# not run in the tests: needs a cluster
echo
```
<!-- setup: touch b -->

```console
$ echo one; echo "status $?"
one
status 0
```
"""


def test_blocks_of_a_page_are_found_with_their_setup_and_output(tmp_path: Path) -> None:
    page = tmp_path / "page.md"
    page.write_text(PAGE)
    blocks = page_blocks(page)
    assert [(b.line, b.kind, b.setup, b.output) for b in blocks] == [
        (6, "python", "printf 'x' > a.txt", "hi\n"),
        (14, "shell", "", None),
        # A setup comment counts only right before the fence.
        (20, "console", "", None),
    ]
    assert console_commands(blocks[2].code) == [('echo one; echo "status $?"', "one\nstatus 0")]


@pytest.mark.parametrize("expected, actual, same", [
    ("a\nb", "a\nb\n", True),
    ("a  \n", "a", True),
    ("id ... (in use)", "id 0123abcd (in use)", True),
    ("id ... (in use)", "id 0123abcd (other)", False),
    ("a", "a\nb", False),
    ("a.c", "abc", False),  # only "..." is a wildcard
])
def test_expected_output_matching(expected: str, actual: str, same: bool) -> None:
    assert matches(expected, actual) is same
