#!/usr/bin/env bash
# Tests the package as users get it: python -m build (run from the project's
# .venv, tools/venv.sh) makes the sdist and then the wheel from that sdist (so
# the sdist must hold everything the build needs), the wheel goes into a fresh
# venv, and pytest runs the tests against it from a scratch folder, so that
# nothing of the source tree is imported.
# Tests that need the test-only _tavrin_internals binding skip.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source tools/venv.sh
builder=$(tavrin_venv .venv)
"$builder" -m pip install --quiet build
"$builder" -m build --outdir "$work/dist" .
py=$(tavrin_venv "$work/venv")
wheels=("$work"/dist/tavrin-*.whl)
"$py" -m pip install --quiet "${wheels[0]}[test,typing]"

cd "$work"
"$py" - <<'PY'
import sysconfig, tavrin, tavrin_cli
site = sysconfig.get_path("platlib")
for module in (tavrin, tavrin_cli):
    assert module.__file__.startswith(site + "/"), f"{module.__name__} comes from {module.__file__}, not {site}"
    print(f"{module.__name__}: {module.__file__}")
PY
PYTHONDONTWRITEBYTECODE=1 "$py" -m pytest -p no:cacheprovider -c "$root/pyproject.toml" "$root/tests" "$@"
