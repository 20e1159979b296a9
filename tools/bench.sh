#!/usr/bin/env bash
# Installs tavrin with the bench extra (zstandard, brotli, smaz, matplotlib)
# into the virtual environment .venv, which it makes if need be
# (tools/venv.sh), and runs bench/run.py there with the arguments given:
# --smoke for the quick check that CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/venv.sh
py=$(tavrin_venv .venv)
"$py" -m pip install --quiet ".[bench]"
"$py" bench/run.py "$@"
