#!/usr/bin/env bash
# Installs what the build lacks (scripts/deps.sh), builds the library as
# needed, then runs the main job against the local
# stand-ins: the recovery manager's stand-in host loads libvdxora.so and
# starts it up through both interface versions, each in its own process.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${VDX_JOBS:-$(nproc)}" >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
build/standin/vdx-host --library build/libvdxora.so --home "$home" startup
echo "--- error log $home/applogs/kvn.messages"
cat "$home/applogs/kvn.messages"
