#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (engine included) in build/fuzz, and runs them.
#
#   tools/fuzz.sh --ci                 every target for about 15 seconds
#   tools/fuzz.sh [--time S] [TARGET]  the named targets (default: all) for S
#                                      seconds each (default 60), one at a time
#
# Each run starts from the committed seeds in fuzz/corpus/TARGET and writes
# what it finds to build/fuzz/corpus/TARGET, never to the committed folder.
# A crash leaves its input in build/fuzz/findings/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
targets=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --ci) seconds=15; shift ;;
        --time) seconds="$2"; shift 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
[[ ${#targets[@]} -gt 0 ]] || targets=(decode_text dictionary_loader file_reader round_trip round_trip_vocabulary router_state vocabulary)

# clang and its fuzzer and sanitizer runtimes, from Debian.
if ! command -v clang++ >/dev/null || [[ ! -e "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends clang libclang-rt-dev >/dev/null
fi
# The build's own requirements, which pip otherwise fetches into an isolated
# environment: this build runs CMake directly. They go into the project's
# .venv (tools/venv.sh).
source tools/venv.sh
py=$(tavrin_venv .venv)
"$py" -m pip install --quiet cmake ninja "pybind11>=3" "boost-headers>=1.85"
bin=$(dirname "$py")

CC=clang CXX=clang++ "$bin/cmake" -S . -B build/fuzz -G Ninja -DCMAKE_MAKE_PROGRAM="$bin/ninja" -DTAVRIN_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$py" -Dpybind11_DIR="$("$py" -m pybind11 --cmakedir)" >/dev/null
"$bin/cmake" --build build/fuzz

mkdir -p build/fuzz/findings
for target in "${targets[@]}"; do
    work="build/fuzz/corpus/$target"
    mkdir -p "$work"
    echo "== fuzz_$target for ${seconds}s"
    # -rss_limit_mb: decoding is allowed to use memory in proportion to the
    # text it rebuilds; the decode target skips streams that announce more
    # than a thousand tokens, which keeps it far below this.
    "build/fuzz/fuzz_$target" "$work" "fuzz/corpus/$target" -max_total_time="$seconds" \
        -rss_limit_mb=2560 -timeout=60 -print_final_stats=1 -artifact_prefix=build/fuzz/findings/"$target"- \
        2>"build/fuzz/$target.log" || { tail -n 60 "build/fuzz/$target.log"; exit 1; }
    grep -E "DONE|stat::number_of_executed_units|stat::peak_rss_mb" "build/fuzz/$target.log"
done
