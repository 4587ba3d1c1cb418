#!/usr/bin/env bash
# Checks libvdxora.so's dynamic symbols against the lists tests/*/exports_*.txt
# (one name a line, # comments), both ways: every listed name is exported as
# a defined symbol, every defined symbol is listed, and no symbol is weak (a
# weak definition or reference would let a host's symbol of the same name
# take its place).
set -euo pipefail
lib=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shopt -s nullglob
for list in "$src"/tests/*/exports_*.txt; do
    awk -v l="${list#$src/}" 'NF && $1 !~ /^#/ {print $1 "\t" l}' "$list"
done | sort -t$'\t' -k1,1 -u >"$work/listed"
cut -f1 "$work/listed" >"$work/names"
nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u >"$work/defined"
failures=0
while IFS=$'\t' read -r name list; do
    echo "not exported: $name (listed in $list)"
    failures=$((failures + 1))
done < <(join -t$'\t' -v1 "$work/listed" "$work/defined")
while read -r name; do
    echo "exported but not listed: $name"
    failures=$((failures + 1))
done < <(comm -13 "$work/names" "$work/defined")
# The start files of the toolchain leave these weak references in every
# shared object; none of them is a name of the library.
toolchain='^(_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable|__cxa_finalize|__gmon_start__)(@.*)?$'
while read -r kind name; do
    [[ $name =~ $toolchain ]] && continue
    echo "weak symbol ($kind): $name"
    failures=$((failures + 1))
done < <(nm -D "$lib" | awk '$(NF-1) ~ /^[wWvV]$/ {print $(NF-1), $NF}')
[ "$failures" -eq 0 ] && echo "exported names match the lists"
exit $((failures > 0))
