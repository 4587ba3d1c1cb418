#!/usr/bin/env bash
# Stand-in for the backup server's machine on the road of a piece: starts
# vdx-standin on port 7938 in a temporary state directory, runs vdx-host
# against it, stops it and removes the directory.
#   run-road.sh BUILD_DIR [STANDIN_OPTIONS... --] VDX_HOST_ARGS...
# As root it runs in a private network namespace (nothing else on the
# machine sees or disturbs port 7938); otherwise on the machine's loopback,
# which needs port 7938 free.
set -euo pipefail
build=$1
shift
sopts=()
if printf '%s\n' "$@" | grep -qx -- --; then
    while [ "$1" != -- ]; do sopts+=("$1"); shift; done
    shift
fi
if [ -z "${VDX_ROAD_INNER:-}" ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    export VDX_ROAD_INNER=1
    exec unshare -n "$0" "$build" "${sopts[@]}" -- "$@"
fi
if [ -n "${VDX_ROAD_INNER:-}" ]; then
    if command -v ip >/dev/null; then ip link set lo up; else ifconfig lo up; fi
elif [ -z "${VDX_ROAD_QUIET:-}" ]; then
    echo "run-road: not root: the stand-in uses port 7938 of this machine's loopback" >&2
fi
state=$(mktemp -d "${TMPDIR:-/tmp}/vdx-road.XXXXXX")
pid=
cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$state"
}
trap cleanup EXIT
"$build/standin/vdx-standin" --pmap-port 7938 --state "$state/server" --ready-file "$state/ready" \
    --control "$state/control" \
    --index-entries Yes "${sopts[@]}" >"$state/standin.log" 2>&1 </dev/null &
pid=$!
for _ in $(seq 1 500); do
    [ -s "$state/ready" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$state/standin.log" >&2; exit 1; }
    sleep 0.01
done
[ -s "$state/ready" ] || { echo "run-road: the stand-in did not come up" >&2; exit 1; }
export VDX_SERVER=localhost VDX_HOST_CONTROL="$state/control"
rc=0
"$build/standin/vdx-host" --library "$build/libvdxora.so" --home "$state/home" "$@" || rc=$?
if [ $rc -ne 0 ] && [ -f "$state/home/applogs/kvn.messages" ]; then
    echo "--- error log" >&2
    tail -20 "$state/home/applogs/kvn.messages" >&2
fi
exit $rc
