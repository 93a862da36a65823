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
sources=(tests/windows/platform_check.cpp common/platform_windows.cpp common/process_windows.cpp common/windows_text.cpp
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

# write_to_standard_error into a pipe: the UTF-8 bytes as they are (the runtime's text mode
# turns the line's end into CRLF, as for every message on Windows).
(cd "$work" && wine platform_check.exe standard-error 2> "$work/standard-error" > /dev/null)
if cmp -s "$work/standard-error" <(printf 'café 日本\r\n'); then
    echo "ok: write_to_standard_error hands a pipe the UTF-8 bytes"
else
    echo "FAIL: write_to_standard_error into a pipe wrote: $(od -An -c "$work/standard-error")"
    status=1
fi

# On a console of its own (a pseudo-terminal through script(1)), Ctrl-C as the console sends it.
if command -v script > /dev/null; then
    on_console() {
        (cd "$work" && script -qec "wine platform_check.exe $1" /dev/null < /dev/null > /dev/null 2>&1)
    }
    on_console console-event
    result=$?
    if [ "$result" -eq 0 ]; then
        echo "ok: the console's Ctrl-C (GenerateConsoleCtrlEvent) is caught as SIGINT"
    else
        echo "FAIL: the console's Ctrl-C: status $result"
        status=1
    fi
    on_console console-event-twice
    result=$?
    if [ "$result" -eq 130 ]; then
        echo "ok: a second Ctrl-C of the console ends the process with status 130"
    else
        echo "FAIL: a second Ctrl-C of the console: status $result"
        status=1
    fi
    on_console terminal
    result=$?
    if [ "$result" -eq 0 ]; then
        echo "ok: a console is a terminal, its standard error with escape sequences"
    else
        echo "note: this console takes no escape sequences on standard error (status $result)"
    fi
else
    echo "note: no script(1): the console's own Ctrl-C left unchecked"
fi
wineserver -k 2> /dev/null
exit $status
