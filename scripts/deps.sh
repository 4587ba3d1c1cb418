#!/usr/bin/env bash
# The Debian packages the build, the tests, the demo and the benchmarks use,
# in one list. Installs what is missing (apt-get, as root); otherwise names
# the missing packages and fails.
#   scripts/deps.sh            what scripts/demo.sh and scripts/test.sh need
#   scripts/deps.sh --clang    that, and the clang tool chain of the fuzz and
#                              clang builds
#   scripts/deps.sh --list     prints the whole list and exits
set -euo pipefail

# Build: compilers, generators, test and benchmark frameworks, the libtirpc
# and rpcgen the wire cross-checks are built from, pkg-config for the
# install test, git for the tree checks.
build=(cmake ninja-build g++ make pkg-config git libgtest-dev libgmock-dev libbenchmark-dev
       libtirpc-dev rpcsvc-proto)
# Tools the tests compare with or need: the port mapper and its rpcinfo,
# pgrep (procps) to find it, zone names (tzdata), protocol and service names
# (netbase), locale sources for localedef (locales), compress/gzip, cksum and
# sha1sum, date, gencat, findmnt, ip, xxd, openssl, python3 (lock holder),
# strace, clang-format (format check), setfacl and getfacl (acl).
tools=(rpcbind procps tzdata netbase locales ncompress gzip coreutils libc-bin util-linux
       iproute2 xxd openssl python3 strace clang-format acl)
clang=(clang libclang-rt-14-dev)

want=("${build[@]}" "${tools[@]}")
case "${1:-}" in
"") ;;
--clang) want+=("${clang[@]}") ;;
--list)
    printf '%s\n' "${build[@]}" "${tools[@]}" "${clang[@]}"
    exit 0
    ;;
*)
    echo "usage: $0 [--clang|--list]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${want[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null || [ "$(id -u)" != 0 ]; then
    echo "$0: missing Debian packages: ${missing[*]}" >&2
    echo "$0: install them as root: apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "$0: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >&2
apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
