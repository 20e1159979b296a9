#!/usr/bin/env bash
# Runs every test: builds the module with the test-only binding of the engine's
# internals (warnings as errors), installs it with pytest, mypy, wordfreq (for
# the vocabulary generator's check) and Dask (for the cluster example) into the
# virtual environment .venv, which it makes if need be (tools/venv.sh), and
# runs pytest there.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/venv.sh
py=$(tavrin_venv .venv)
"$py" -m pip install --quiet ".[test,typing,vocabulary,dask]" \
    -C cmake.define.TAVRIN_TESTING=ON -C cmake.define.TAVRIN_WERROR=ON
"$py" -m pytest "$@"
