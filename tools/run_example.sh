#!/usr/bin/env bash
# Installs tavrin into the virtual environment .venv, which it makes if need be
# (tools/venv.sh), and runs examples/roundtrip.py with it.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/venv.sh
py=$(tavrin_venv .venv)
"$py" -m pip install --quiet .
"$py" examples/roundtrip.py
