#!/usr/bin/env bash
# Configures, builds and runs every test.
#   scripts/test.sh           normal build in build/
#   scripts/test.sh --asan    AddressSanitizer + UBSan build in build-asan/
#   scripts/test.sh --fuzz    clang libFuzzer targets, a short run each, in build-fuzz/
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-normal}
jobs=$(nproc)
case "$mode" in
normal)
    dir=build
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    ;;
--asan)
    dir=build-asan
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVDX_SANITIZE=ON >/dev/null
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_odr_violation=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
--fuzz)
    dir=build-fuzz
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVDX_SANITIZE=ON -DVDX_FUZZ=ON -DVDX_FUZZ_SECONDS="${VDX_FUZZ_SECONDS:-20}" >/dev/null
    export ASAN_OPTIONS=detect_leaks=1:detect_odr_violation=0
    cmake --build "$dir" -j "$jobs"
    exec ctest --test-dir "$dir" -L fuzz --output-on-failure -j "$jobs"
    ;;
*)
    echo "usage: $0 [--asan|--fuzz]" >&2
    exit 2
    ;;
esac
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE fuzz
