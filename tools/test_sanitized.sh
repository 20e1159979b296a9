#!/usr/bin/env bash
# Runs the whole test suite against the module and _tavrin_internals built
# with AddressSanitizer and UndefinedBehaviorSanitizer (CMake option
# TAVRIN_SANITIZE), installed into their own venv in build/sanitize.
#
# The interpreter is not instrumented, so the sanitizer runtimes are preloaded
# into it; it leaks by design, so leak detection is off. Any sanitizer report
# ends the process and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

source tools/venv.sh
py=$(tavrin_venv build/sanitize/venv)
"$py" -m pip install --quiet ".[test]" \
    -C build-dir=build/sanitize/cmake -C cmake.build-type=RelWithDebInfo \
    -C cmake.define.TAVRIN_SANITIZE=ON -C cmake.define.TAVRIN_TESTING=ON

LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$py" -m pytest -p no:cacheprovider "$@"
