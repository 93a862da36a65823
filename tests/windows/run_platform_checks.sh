#!/usr/bin/env bash
# Builds tests/windows/platform_check.cpp with mingw-w64 against common/ alone and runs it
# under Wine: the Windows insides of the platform face, interrupts, the run lock, replacement
# and the rules on paths, one line per case.
#   tests/windows/run_platform_checks.sh [build folder]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build-windows-checks}")
mkdir -p "$build"

compiler=x86_64-w64-mingw32-g++-posix
sources=(tests/windows/platform_check.cpp common/platform_windows.cpp common/windows_text.cpp
    common/path_rules.cpp common/path_rules_windows.cpp common/run_lock_windows.cpp
    common/interrupt_windows.cpp common/file_replacement.cpp common/file_handles.cpp)
(cd "$root" && "$compiler" -std=c++20 -Wall -Wextra -Wpedantic -Werror -O1 -I. "${sources[@]}" \
    -static -lshell32 -o "$build/platform_check.exe") || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
wineboot --init > /dev/null 2>&1
mkdir "$work/scratch"
cp "$build/platform_check.exe" "$work/"
scratch=$(printf 'Z:%s' "$work/scratch" | tr / '\\')
(cd "$work" && wine platform_check.exe "$scratch" 'é日本😀' > "$work/out" 2> "$work/err")
status=$?
cat "$work/out"
[ -s "$work/err" ] && sed 's/^/stderr: /' "$work/err"
if grep -q $'\r' "$work/out"; then
    echo "FAIL: standard output has CR bytes after prepare_standard_streams"
    status=1
fi
wineserver -k 2> /dev/null
exit $status
