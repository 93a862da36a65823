#!/usr/bin/env bash
# Builds the Windows program with mingw-w64 and checks it under Wine against the native build:
# the same report bytes for every test module (banner aside), CRLF on standard output,
# wildcard expansion by the runtime, the exit statuses, names that are no ASCII and paths
# longer than 260 characters.
#   tests/windows/run_wine_tests.sh [native build folder] [Windows build folder]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
native=$(realpath -m "${1:-$root/build}")
windows=$(realpath -m "${2:-$root/build-windows}")

# A native build folder that is already configured (as when ctest runs this) is only brought up
# to date, never configured anew.
if [ ! -f "$native/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$native" > /dev/null || exit 1
fi
cmake --build "$native" > /dev/null || exit 1
cmake -S "$root" -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DBELVANE_TESTS=OFF > /dev/null && cmake --build "$windows" > /dev/null || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A fresh prefix of our own, and none of Wine's diagnostics in what is compared.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
wineboot --init > /dev/null 2>&1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# Runs the Windows program in folder $1 with the remaining arguments; sets status, out, err.
run_exe() {
    local folder=$1
    shift
    (cd "$folder" && wine belvane.exe "$@" > "$work/out" 2> "$work/err")
    status=$?
    err=$(cat "$work/err")
}

# Wine hands the program its path as a Windows path on drive Z:.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

usage_crlf() {
    printf 'Belvane v2.1 (Win32)\r\n%s <Mod file>\r\nwhere <Mod file> is either a Pro/SoundTracker file\r\n' "$1"
}

mkdir -p "$work/fixtures" "$work/native" "$work/windows"
"$native/tests/write_fixtures" "$work/fixtures" || exit 1
cp "$root/examples/demo.mod" "$work/fixtures/"
cp "$windows/belvane.exe" "$work/windows/"
program=$(windows_path "$work/windows/belvane.exe")

# 1. Reports: identical bytes after the two banner lines; the banner names each build.
for module in "$work"/fixtures/*.mod; do
    name=$(basename "$module")
    cp "$module" "$work/native/$name"
    cp "$module" "$work/windows/$name"
    (cd "$work/native" && "$native/belvane" "$name")
    native_status=$?
    run_exe "$work/windows" "$name"
    if [ "$status" -ne 0 ] || [ "$native_status" -ne 0 ]; then
        fail "$name: status $status under Wine, $native_status natively ($err)"
        continue
    fi
    expected_banner=$(printf 'Belvane v2.1 (Win32)\n%s %s\n' "$program" "$name")
    if [ "$(head -n 2 "$work/windows/$name.txt")" != "$expected_banner" ]; then
        fail "$name: banner $(head -n 2 "$work/windows/$name.txt" | od -An -c)"
    elif ! cmp -s <(tail -n +3 "$work/native/$name.txt") <(tail -n +3 "$work/windows/$name.txt"); then
        fail "$name: the reports differ"
    else
        pass "$name: same report as the native build"
    fi
done

# 2. The usage text and the not-found line, byte for byte with CRLF, and their statuses.
# The expected bytes are on standard input.
check_output() {
    local what=$1 expected_status=$2
    cat > "$work/expected"
    if [ "$status" -ne "$expected_status" ]; then
        fail "$what: status $status, expected $expected_status"
    elif ! cmp -s "$work/expected" "$work/out"; then
        fail "$what: standard output was: $(od -An -c "$work/out")"
    elif [ -n "$err" ]; then
        fail "$what: standard error was: $err"
    else
        pass "$what"
    fi
}
run_exe "$work/windows"
check_output "no argument" 1 < <(usage_crlf "$program")
run_exe "$work/windows" tiny.mod demo.mod
check_output "two arguments" 1 < <(usage_crlf "$program")
run_exe "$work/windows" missing.mod
check_output "a missing module" 2 < <({ printf 'cant find "missing.mod" !\r\n'; usage_crlf "$program"; })
mkdir "$work/windows/folder.mod"
run_exe "$work/windows" folder.mod
check_output "a folder" 2 < <({ printf 'cant find "folder.mod" !\r\n'; usage_crlf "$program"; })
[ -e "$work/windows/folder.mod.txt" ] && fail "a folder: a report was created"

# 3. Wildcards, expanded by the runtime before main: one match, several, none.
mkdir "$work/one" "$work/several"
cp "$work/windows/belvane.exe" "$work/one/"
cp "$work/windows/belvane.exe" "$work/several/"
cp "$work/fixtures/tiny.mod" "$work/one/only.mod"
cp "$work/fixtures/tiny.mod" "$work/several/a.mod"
cp "$work/fixtures/demo.mod" "$work/several/b.mod"
run_exe "$work/one" '*.mod'
if [ "$status" -eq 0 ] && [ "$(sed -n 2p "$work/one/only.mod.txt")" = "$(windows_path "$work/one/belvane.exe") only.mod" ]; then
    pass "a pattern with one match analyses that module"
else
    fail "a pattern with one match: status $status"
fi
run_exe "$work/several" '*.mod'
check_output "a pattern with several matches" 1 < <(usage_crlf "$(windows_path "$work/several/belvane.exe")")
run_exe "$work/one" 'nomatch*.mod'
check_output "a pattern with no match" 2 \
    < <({ printf 'cant find "nomatch*.mod" !\r\n'; usage_crlf "$(windows_path "$work/one/belvane.exe")"; })

# 4. The report goes through a temporary file renamed over the old one: an existing report is
# replaced whole, and a report path that takes no file leaves everything as it was.
mkdir "$work/replace"
cp "$work/windows/belvane.exe" "$work/fixtures/tiny.mod" "$work/replace/"
printf 'an earlier report\n' > "$work/replace/tiny.mod.txt"
run_exe "$work/replace" tiny.mod
if [ "$status" -eq 0 ] && cmp -s <(tail -n +3 "$work/replace/tiny.mod.txt") <(tail -n +3 "$work/native/tiny.mod.txt"); then
    pass "an existing report is replaced by the whole new one"
else
    fail "an existing report: status $status ($err)"
fi
rm "$work/replace/tiny.mod.txt"
mkdir "$work/replace/tiny.mod.txt"
run_exe "$work/replace" tiny.mod
leftovers=$(ls "$work/replace" | grep -c '\.tmp' || true)
if [ "$status" -eq 2 ] && [ "$err" != "${err#belvane: cannot create \"tiny.mod.txt\": }" ] &&
    [ -d "$work/replace/tiny.mod.txt" ] && [ "$leftovers" -eq 0 ]; then
    pass "a report that cannot be written: status 2, one message, nothing left behind"
else
    fail "a report that cannot be written: status $status, $leftovers temporary file(s) ($err)"
fi

# 5. A module with a name that is no ASCII: the arguments come as UTF-16 and are turned into
# UTF-8, so the report lies beside the module under the name and UTF-8 suffix, its banner spells
# the name in UTF-8 as the native build does, and the rest is the native report.
unicode_name='Düsseldorf 日本 😀.mod'
mkdir "$work/unicode"
cp "$work/windows/belvane.exe" "$work/unicode/"
cp "$work/fixtures/tiny.mod" "$work/unicode/$unicode_name"
run_exe "$work/unicode" "$unicode_name"
expected_banner=$(printf 'Belvane v2.1 (Win32)\n%s %s\n' "$(windows_path "$work/unicode/belvane.exe")" "$unicode_name")
if [ "$status" -ne 0 ] || [ ! -f "$work/unicode/$unicode_name.txt" ]; then
    fail "a Unicode name: status $status, no report beside it ($err)"
elif [ "$(head -n 2 "$work/unicode/$unicode_name.txt")" != "$expected_banner" ]; then
    fail "a Unicode name: banner $(head -n 2 "$work/unicode/$unicode_name.txt" | od -An -c)"
elif ! cmp -s <(tail -n +3 "$work/native/tiny.mod.txt") <(tail -n +3 "$work/unicode/$unicode_name.txt"); then
    fail "a Unicode name: the report differs from the native one"
else
    pass "a Unicode name: the report beside it, the name in UTF-8 in its banner"
fi

# 6. A module whose path is longer than 260 characters: read, and its report written beside it.
mkdir "$work/long"
cp "$work/windows/belvane.exe" "$work/long/"
long_folder=$(printf 'folder-%050d/' 1 2 3 4 5)
mkdir -p "$work/long/$long_folder"
cp "$work/fixtures/tiny.mod" "$work/long/${long_folder}tiny.mod"
long_argument=$(printf '%s' "${long_folder}tiny.mod" | tr / '\\')
run_exe "$work/long" "$long_argument"
if [ "$status" -eq 0 ] && [ "${#long_argument}" -gt 260 ] &&
    cmp -s <(tail -n +3 "$work/native/tiny.mod.txt") <(tail -n +3 "$work/long/${long_folder}tiny.mod.txt"); then
    pass "a path longer than 260 characters: the report beside the module"
else
    fail "a path longer than 260 characters: status $status ($err)"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures Wine check(s) failed"
    exit 1
fi
echo "all Wine checks passed"
