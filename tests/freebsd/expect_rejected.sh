#!/usr/bin/env bash
# Passes only if the link check fails because of undefined symbols, and the one it rejects is
# SYMBOL: a compile error or a broken link would fail differently.
#   expect_rejected.sh SYMBOL LINK_CHECK LINKER SYSROOT OUTPUT INPUT...
set -uo pipefail
symbol=$1 link_check=$2
shift 2
output=$("$link_check" "$@")
status=$?
echo "$output"
rejected=$(sed -n 's/^  \([^ ]\)/\1/p' <<< "$output")
if [ $status -ne 1 ]; then
    echo "expected the link check to reject $symbol (status 1), got status $status"
    exit 1
elif [ "$rejected" != "$symbol" ]; then
    echo "expected only $symbol to be rejected, got: $rejected"
    exit 1
fi
echo "rejected as expected: $symbol"
