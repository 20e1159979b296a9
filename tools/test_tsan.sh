#!/usr/bin/env bash
# Runs the tests that put the engine on several threads (batch calls, the
# stress test of init and train against running batches, the module's
# surface, tavrin files: the one-shot file calls, the incremental objects and
# the file objects, on several threads and against init; a primed state and a
# dictionary shared by threads) against the module and _tavrin_internals
# built with ThreadSanitizer (CMake option TAVRIN_SANITIZE_THREAD), installed
# into their own venv in build/tsan. More arguments go to pytest.
#
# The interpreter is not instrumented, so the sanitizer runtime is preloaded
# into it. Any report ends the process and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

source tools/venv.sh
py=$(tavrin_venv build/tsan/venv)
"$py" -m pip install --quiet ".[test]" \
    -C build-dir=build/tsan/cmake -C cmake.build-type=RelWithDebInfo \
    -C cmake.define.TAVRIN_SANITIZE_THREAD=ON -C cmake.define.TAVRIN_TESTING=ON

# Reports go to files (pytest's capture of standard error would swallow a
# report that ends the process) and are shown at the end.
report="$PWD/build/tsan/report"
rm -f "$report".*
status=0
LD_PRELOAD="$(g++ -print-file-name=libtsan.so)" \
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$report" \
    "$py" -m pytest -p no:cacheprovider tests/test_batch.py tests/test_module.py tests/test_files.py \
    tests/test_primed.py::test_one_primed_state_serves_several_threads \
    tests/test_dictionary_coding.py::test_many_threads_share_one_dictionary "$@" || status=$?
if compgen -G "$report.*" > /dev/null; then
    cat "$report".* >&2
    exit 1
fi
exit "$status"
