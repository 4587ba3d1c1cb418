#!/usr/bin/env bash
# The main job end to end: installs what the build lacks (scripts/deps.sh),
# builds the library, the stand-in server and the recovery manager's stand-in
# host, then for each interface version (2.0, then 1.1) has the host, which
# loads libvdxora.so with dlopen, back up a piece of 256 MiB of generated data
# in 256 KiB blocks to the stand-in, ask about it, restore it, compare, remove
# it and check that it is gone. The stand-in runs in a temporary state
# directory on port 7938 (standin/run-road.sh: a private network namespace
# when root) and is stopped at the end; nothing is left behind.
#   VDX_DEMO_SIZE (bytes, default 268435456), VDX_DEMO_BLOCK (default 262144)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
echo "demo: building"
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${VDX_JOBS:-6}" >/dev/null
size=${VDX_DEMO_SIZE:-268435456}
block=${VDX_DEMO_BLOCK:-262144}
work=$(mktemp -d "${TMPDIR:-/tmp}/vdx-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
identical=1
for v in 2.0 1.1; do
    echo "demo: interface $v: backup, information, restore, removal of $((size >> 20)) MiB in $((block >> 10)) KiB blocks"
    rm -f "$work/sent" "$work/back"
    if ! VDX_HOST_PIECE="demo_$$" standin/run-road.sh build --size "$size" --block "$block" \
        --sent "$work/sent" --back "$work/back" "road-$v"; then
        echo "demo: interface $v: FAILED"
        identical=0
        continue
    fi
    sent=$(sha1sum <"$work/sent" | cut -d' ' -f1)
    back=$(sha1sum <"$work/back" | cut -d' ' -f1)
    printf 'demo: interface %s: SHA-1 sent %s  restored %s\n' "$v" "$sent" "$back"
    [ "$sent" = "$back" ] || identical=0
done
rm -f "$work/sent" "$work/back"
if [ $identical = 1 ]; then
    echo "demo: the bytes came back identical through 2.0 and 1.1"
else
    echo "demo: the bytes did NOT come back identical"
    exit 1
fi
