#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE.c CC [CFLAG...]: installs BUILD_DIR into a fresh
# prefix, checks the library's names and SONAME, then builds and runs SOURCE.c
# with the flags pkg-config gives for vdxora.
set -euo pipefail
build=$1 src=$2 cc=$3
shift 3
base=${VDX_TEST_TMP:?VDX_TEST_TMP is not set}
mkdir -p "$base"
tmp=$(mktemp -d "$base/install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name vdxora.pc)")
libdir=$(pkg-config --variable=libdir vdxora)
[ -f "$prefix/include/vdxora/sbt/sbt.h" ] || { echo "no sbt/sbt.h installed"; exit 1; }
[ -L "$libdir/libvdxora.so" ] || { echo "libvdxora.so is not a link"; exit 1; }
soname=$(readelf -d "$libdir/libvdxora.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
case "$soname" in
libvdxora.so.[0-9]*) ;;
*) echo "unversioned SONAME '$soname'"; exit 1 ;;
esac
[ -e "$libdir/$soname" ] || { echo "no $soname beside the link"; exit 1; }

# shellcheck disable=SC2046
"$cc" "$@" -Wall -Wextra -Werror -o "$tmp/use_vdxora" "$src" $(pkg-config --cflags --libs vdxora)
out=$(LD_LIBRARY_PATH=$libdir "$tmp/use_vdxora")
[ "$out" = ok ] || { echo "program said: $out"; exit 1; }
readelf -d "$tmp/use_vdxora" | grep -q "NEEDED.*\[$soname\]" ||
    { echo "program does not need $soname"; exit 1; }
echo "installed $soname; program built with pkg-config runs"
