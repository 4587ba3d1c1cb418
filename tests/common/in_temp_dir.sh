#!/usr/bin/env bash
# in_temp_dir.sh COMMAND ARG...: runs the command with each argument
# "@TEMPDIR@" replaced by a fresh directory in the test area ($VDX_TEST_TMP),
# removed afterwards; exits with the command's status.
set -u
base=${VDX_TEST_TMP:?VDX_TEST_TMP is not set}
mkdir -p "$base"
dir=$(mktemp -d "$base/run.XXXXXX") || exit 1
args=()
for a in "$@"; do
    [ "$a" = @TEMPDIR@ ] && a=$dir
    args+=("$a")
done
"${args[@]}"
rc=$?
rm -rf "$dir"
exit $rc
