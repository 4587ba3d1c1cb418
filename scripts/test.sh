#!/usr/bin/env bash
# Installs what the build lacks, configures, builds and runs every test.
#   scripts/test.sh           normal build in build/
#   scripts/test.sh --asan    AddressSanitizer + UBSan build in build-asan/
#   scripts/test.sh --clang   the same tests built with clang, in build-clang/
#   scripts/test.sh --fuzz    clang libFuzzer targets, a short run each, in build-fuzz/
# With CI=true warnings are errors, a missing rpcgen, libtirpc or rpcbind
# fails the configure step, and a skipped test fails the run unless
# .ci/skips lists it with its reason. VDX_JOBS sets the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-normal}
jobs=${VDX_JOBS:-$(nproc)}
ci=()
[ "${CI:-}" = true ] && ci=(-DVDX_WERROR=ON -DVDX_REQUIRE_PEERS=ON)

case "$mode" in
normal | --asan) scripts/deps.sh ;;
--clang | --fuzz) scripts/deps.sh --clang ;;
*)
    echo "usage: $0 [--asan|--clang|--fuzz]" >&2
    exit 2
    ;;
esac

labels=(-LE fuzz)
case "$mode" in
normal)
    dir=build
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${ci[@]}" >/dev/null
    ;;
--asan)
    dir=build-asan
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVDX_SANITIZE=ON "${ci[@]}" >/dev/null
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
--clang)
    dir=build-clang
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "${ci[@]}" >/dev/null
    ;;
--fuzz)
    dir=build-fuzz
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVDX_SANITIZE=ON -DVDX_FUZZ=ON -DVDX_FUZZ_SECONDS="${VDX_FUZZ_SECONDS:-20}" \
        "${ci[@]}" >/dev/null
    export ASAN_OPTIONS=detect_leaks=1
    labels=(-L fuzz)
    ;;
esac
cmake --build "$dir" -j "$jobs"

log="$dir/ctest.log"
set +e
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${labels[@]}" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] || exit "$status"

if [ "${CI:-}" = true ]; then
    # Skipped tests are checks lost; only the listed ones may skip.
    unlisted=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log" |
        while read -r t; do
            awk -v t="$t" '$1 == t { found = 1 } END { exit !found }' .ci/skips || echo "$t"
        done)
    if [ -n "$unlisted" ]; then
        echo "$0: skipped and not listed in .ci/skips:" >&2
        echo "$unlisted" | sed 's/^/    /' >&2
        exit 1
    fi
fi
