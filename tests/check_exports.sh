#!/usr/bin/env bash
# Checks that libvdxora.so exports every name listed in tests/*/exports_*.txt
# (one name a line, # comments) as a defined dynamic symbol.
set -euo pipefail
lib=$1
src=$2
defined=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
missing=0
shopt -s nullglob
for list in "$src"/tests/*/exports_*.txt; do
    while read -r name _; do
        [ -z "$name" ] || [ "${name#\#}" != "$name" ] && continue
        if ! grep -qx -- "$name" <<<"$defined"; then
            echo "not exported: $name (listed in ${list#$src/})"
            missing=$((missing + 1))
        fi
    done <"$list"
done
[ "$missing" -eq 0 ] && echo "all listed names exported"
exit $((missing > 0))
