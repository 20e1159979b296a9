#!/usr/bin/env bash
# Runs every test: builds the module with the test-only binding of the engine's
# internals (warnings as errors), installs it with pytest and mypy, and runs
# pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
python -m pip install --quiet ".[test,typing]" \
    -C cmake.define.TAVRIN_TESTING=ON -C cmake.define.TAVRIN_WERROR=ON
python -m pytest "$@"
