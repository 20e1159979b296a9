#!/usr/bin/env bash
# Installs tavrin with the bench extra (zstandard, brotli, smaz, matplotlib)
# and, except for a --smoke run, the dask extra (for the Dask example's
# figures) into the virtual environment .venv, which it makes if need be
# (tools/venv.sh), and runs bench/run.py there with the arguments given:
# --smoke for the quick check that CI runs, --no-big to leave out the 1 GB
# command line case.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/venv.sh
py=$(tavrin_venv .venv)
extras=bench,dask
for arg in "$@"; do
    [[ $arg == --smoke ]] && extras=bench
done
"$py" -m pip install --quiet ".[$extras]"
"$py" bench/run.py "$@"
