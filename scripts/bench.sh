#!/usr/bin/env bash
# Builds and runs every benchmark, then closes with one table: each figure of
# ours beside the reference measured in the same run, and their ratio (above
# 1: ours is faster).
#   scripts/bench.sh            full runs
#   scripts/bench.sh --smoke    each benchmark once, briefly (CI: none rots)
set -euo pipefail
cd "$(dirname "$0")/.."
args=()
case "${1:-}" in
"") ;;
--smoke) args=(--benchmark_min_time=0.000001) ;;
*)
    echo "usage: $0 [--smoke]" >&2
    exit 2
    ;;
esac
scripts/deps.sh
dir=build
ci=()
[ "${CI:-}" = true ] && ci=(-DVDX_WERROR=ON -DVDX_REQUIRE_PEERS=ON)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${ci[@]}" >/dev/null
cmake --build "$dir" -j "${VDX_JOBS:-$(nproc)}" >/dev/null

mapfile -t progs < <(find "$dir" -maxdepth 1 -type f -name 'bench_*' -perm -u+x | sort)
[ ${#progs[@]} -gt 0 ] || { echo "$0: no benchmark was built (libbenchmark-dev?)" >&2; exit 1; }
rows=$(mktemp)
# Benchmarks that run the stand-in server keep its state in a scratch area.
scratch=""
if [ -z "${VDX_TEST_TMP:-}" ]; then
    scratch=$(mktemp -d)
    export VDX_TEST_TMP=$scratch
fi
trap 'rm -f "$rows"; [ -n "$scratch" ] && rm -rf "$scratch"' EXIT
for p in "${progs[@]}"; do
    echo "=== $(basename "$p")"
    out=$("$p" "${args[@]}") || { echo "$0: $(basename "$p") failed" >&2; exit 1; }
    grep -v '^@table' <<<"$out" || true
    grep '^@table' <<<"$out" | cut -f2- >>"$rows" ||
        { echo "$0: $(basename "$p") printed no table row" >&2; exit 1; }
done

echo
echo "=== all benchmarks (ratio above 1: ours is faster than the reference)"
{
    printf 'benchmark\tours\treference\tratio\n'
    sed -e 's|BM_||g' -e 's|/repeats:[0-9]*||g' "$rows"
} | awk -F '\t' '{ for (i = 1; i <= NF; i++) { c[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
    END { for (r = 1; r <= NR; r++) printf "%-*s  %*s  %-*s  %*s\n", w[1], c[r, 1], w[2], c[r, 2], w[3], c[r, 3], w[4], c[r, 4] }'

