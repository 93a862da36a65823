#!/usr/bin/env bash
# The Windows collection program under Wine against the native one, on one collection (names
# beyond ASCII, a path beyond 260 characters, archives of every kind, copies, files that are no
# module), and a table of cases that only Windows has or that must work there as on Linux:
#   run_index_wine_tests.sh <native build folder> <folder of belvane-index.exe and belvane.exe>
# The native build folder holds belvane-index and tests/write_wine_collection.
#
# The path mapping: the native program is given /work/coll (or coll), the Windows one Z:\work\coll
# (or coll); the JSON Lines, the database's paths and the pages must then be the same once each
# native path has its leading "/" spelled "Z:\" and every "/" spelled "\" (a member's names
# inside an archive are the archive's own and keep their "/").
set -uo pipefail
native=$(realpath "$1")
windows=$(realpath "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
for program in "$native/belvane-index" "$native/tests/write_wine_collection" \
    "$windows/belvane-index.exe" "$windows/belvane.exe"; do
    [ -x "$program" ] || [ -f "$program" ] || { echo "run_index_wine_tests.sh: $program is missing"; exit 1; }
done
command -v jq > /dev/null && command -v sqlite3 > /dev/null && command -v python3 > /dev/null ||
    { echo "run_index_wine_tests.sh: needs jq, sqlite3 and python3"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init > /dev/null 2>&1
cp "$windows/belvane-index.exe" "$windows/belvane.exe" "$work/"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# The Windows spelling of an absolute native path, on Wine's drive Z:.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# Runs the Windows program from folder $1 with the other arguments; sets status. Its standard
# output goes to $work/out, its standard error to $work/err.
run_windows() {
    local folder=$1
    shift
    (cd "$folder" && timeout 300 wine "$work/belvane-index.exe" "$@" > "$work/out" 2> "$work/err")
    status=$?
}
run_native() {
    local folder=$1
    shift
    (cd "$folder" && timeout 300 "$native/belvane-index" "$@" > "$work/native-out" 2> "$work/native-err")
    native_status=$?
}

# The native program's JSON Lines with each path spelled as Windows spells it, byte for byte:
# $1 the file, $2 "/" when the paths are absolute (they then start with Z:). The path is the
# first key of every line; inside a JSON string "\\" is one backslash.
spelled_as_windows() {
    python3 - "$1" "$2" <<'EOF'
import re, sys
absolute = sys.argv[2] == "/"
path_key = re.compile(rb'^\{"path":"((?:[^"\\]|\\.)*)"')
def respelled(match):
    path = match.group(1)
    if absolute and path.startswith(b"/"):
        path = b"Z:" + path
    return b'{"path":"' + path.replace(b"/", b"\\\\") + b'"'
with open(sys.argv[1], "rb") as lines:
    for raw in lines:
        sys.stdout.buffer.write(path_key.sub(respelled, raw, count=1))
EOF
}

# Every row of every table of the database but the one that names the database itself, in
# order; $2: the native prefix whose paths are mapped ("" for the Windows one).
database_rows() {
    local database=$1 prefix=$2
    local tables
    tables=$(sqlite3 "$database" "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'meta' ORDER BY name")
    for table in $tables; do
        echo "== $table"
        # A table of one column (collection_folders) is ordered by it alone.
        local order="1, 2"
        [ "$(sqlite3 "$database" "SELECT count(*) FROM pragma_table_info('$table')")" -gt 1 ] || order=1
        sqlite3 -bail -header -separator '|' "$database" "SELECT * FROM $table ORDER BY $order"
    done | if [ -n "$prefix" ]; then
        python3 -c '
import sys
prefix = sys.argv[1]
for line in sys.stdin:
    # Stored paths are absolute: the prefix and what follows up to the next column.
    out, at = "", 0
    while True:
        found = line.find(prefix, at)
        if found < 0:
            out += line[at:]
            break
        end = line.find("|", found)
        end = len(line.rstrip("\n")) if end < 0 else end
        out += line[at:found] + "Z:" + line[found:end].replace("/", "\\")
        at = end
    sys.stdout.write(out)
' "$prefix"
    else
        cat
    fi
}

# ---- The collection, made once; every file gets one modification time, to the second, which
# both systems read alike (Windows counts in 100 ns).
collection="$work/c/coll"
mkdir -p "$work/c"
"$native/tests/write_wine_collection" "$collection" || exit 1
find "$collection" -exec touch -h -d @1767225600 {} +
collection_windows=$(windows_path "$collection")

# 1. JSON Lines, byte for byte after the mapping: relative paths, then absolute ones.
compare_lines() {
    local what=$1 prefix=$2
    if [ "$prefix" = as-given ]; then
        # Paths named in a list are written as they were given, "/" and all, on both systems.
        mapped_lines() { cat "$1"; }
    else
        mapped_lines() { spelled_as_windows "$@"; }
    fi
    if [ "$status" -ne "$native_status" ]; then
        fail "JSON Lines ($what): status $status under Wine, $native_status natively: $(head -c 600 "$work/err")"
    elif ! cmp -s <(mapped_lines "$work/native-out" "$prefix") "$work/out"; then
        fail "JSON Lines ($what) differ: $(diff <(mapped_lines "$work/native-out" "$prefix") "$work/out" | head -c 1500)"
    else
        pass "JSON Lines ($what): $(wc -l < "$work/out") lines, byte for byte the native program's after the mapping"
    fi
}
run_native "$work/c" --jsonl - coll
run_windows "$work/c" --jsonl - coll
compare_lines coll ""
run_native "$work/c" --jsonl - "$collection"
run_windows "$work/c" --jsonl - "$collection_windows"
compare_lines "$collection_windows" /
# A path from the drive's root in "/" spelling is a path, never an option.
run_windows "$work/c" --jsonl - "$collection"
if [ "$status" -eq "$native_status" ] && [ "$(wc -l < "$work/out")" -eq "$(wc -l < "$work/native-out")" ]; then
    pass "JSON Lines ($collection, as Windows takes a path from the drive's root): $(wc -l < "$work/out") lines"
else
    fail "JSON Lines ($collection): status $status: $(head -c 600 "$work/err")"
fi

# 2. The database's rows, paths mapped.
run_native "$work/c" --quiet --db native.db "$collection"
run_windows "$work/c" --quiet --db windows.db "$collection_windows"
if [ "$status" -ne 0 ] || [ "$native_status" -ne 0 ]; then
    fail "--db: status $status under Wine, $native_status natively: $(head -c 600 "$work/err")"
elif diff <(database_rows "$work/c/native.db" "$work/c/") <(database_rows "$work/c/windows.db" "") > "$work/diff"; then
    pass "--db: every row of every table the same after the mapping ($(sqlite3 "$work/c/windows.db" 'SELECT count(*) FROM modules') modules)"
else
    fail "--db rows differ: $(head -c 1500 "$work/diff")"
fi

# 3. The site: the same pages but for paths. Paths are mapped back ("Z:\" and "\" spelled "/",
# in JavaScript's escaped "\\" too) and a module page's name, made from its path, is left out;
# the module pages are then compared as a set of contents.
normalised_site() {
    python3 - "$1" <<'EOF'
import hashlib, os, re, sys
site = sys.argv[1]
module_page = re.compile(rb"[0-9a-f]{16}(-[0-9]+)?\.html")
for folder, _, names in sorted(os.walk(site)):
    for name in sorted(names):
        path = os.path.join(folder, name)
        below = os.path.relpath(path, site)
        with open(path, "rb") as page:
            text = page.read()
        if name == ".belvane-catalogue":
            # The record of what the site was made from: which database, its change and the
            # folders' times differ between any two runs.
            text = b"".join(line for line in text.splitlines(True)
                            if not line.startswith((b"database", b"change", b"folder-times")))
            # The key of the places the links are made from: it names the site's own folder
            # and the collection's, spelled by each system.
            text = re.sub(rb" places [0-9a-f]{16}", b"", text)
        text = text.replace(b"Z:\\\\", b"/").replace(b"Z:\\", b"/").replace(b"\\\\", b"/").replace(b"\\", b"/")
        text = module_page.sub(b"PAGE.html", text)
        shown = "PAGE.html" if module_page.fullmatch(name.encode()) else below
        print(shown, hashlib.sha256(text).hexdigest())
EOF
}
run_native "$work/c" --quiet --db native.db --catalogue native-site "$collection"
run_windows "$work/c" --quiet --db windows.db --catalogue windows-site "$collection_windows"
if [ "$status" -ne 0 ] || [ "$native_status" -ne 0 ]; then
    fail "--catalogue: status $status under Wine, $native_status natively: $(head -c 600 "$work/err")"
elif diff <(normalised_site "$work/c/native-site" | sort) <(normalised_site "$work/c/windows-site" | sort) > "$work/diff"; then
    pass "--catalogue: $(find "$work/c/windows-site" -type f | wc -l) files, the same as the native site's but for paths"
else
    fail "--catalogue: the sites differ: $(head -c 1500 "$work/diff")"
fi
# The Windows program's site in chromium, where the catalogue's browser tests are set up.
browser_folder="$native/tests/catalogue/browser"
if [ -d "$browser_folder/node_modules/puppeteer-core" ] && command -v chromium > /dev/null; then
    cp "$root/tests/windows/open_site.mjs" "$browser_folder/open_site_windows.mjs"
    modules=$(sqlite3 "$work/c/windows.db" "SELECT count(*) FROM modules WHERE status = 'ok'")
    if (cd "$browser_folder" && timeout 300 node open_site_windows.mjs "$work/c/windows-site" "$(command -v chromium)" "$modules") > "$work/browser" 2>&1; then
        pass "--catalogue: the Windows site opened in chromium: $(tail -n 1 "$work/browser")"
    else
        fail "--catalogue in chromium: $(head -c 1500 "$work/browser")"
    fi
else
    echo "SKIPPED: the Windows site in chromium (no puppeteer-core in $browser_folder or no chromium)"
fi

# 4. The reports: byte for byte belvane.exe's for the same module, but for the program each
# banner names, and the native program's but for the banner.
mkdir -p "$work/r/native" "$work/r/windows"
cp -r "$collection" "$work/r/native/coll"
cp -r "$collection" "$work/r/windows/coll"
run_native "$work/r/native" --quiet --reports --jsonl ../out.jsonl coll
run_windows "$work/r/windows" --quiet --reports --jsonl ../out.jsonl coll
reports_checked=0
if [ "$status" -ne "$native_status" ]; then
    fail "--reports: status $status under Wine, $native_status natively: $(head -c 600 "$work/err")"
else
    while IFS= read -r -d '' module; do
        below=${module#"$work/r/windows/"}
        report="$module.txt"
        [ -f "$report" ] || { fail "--reports: no report for $below"; continue; }
        cp "$module" "$work/single.mod"
        rm -f "$work/single.mod.txt"
        (cd "$work" && timeout 120 wine "$work/belvane.exe" single.mod > /dev/null 2>&1)
        banner=$(sed -n 2p "$report")
        if [ ! -f "$work/single.mod.txt" ]; then
            fail "--reports: belvane.exe wrote no report for $below"
        elif ! cmp -s <(sed -n 1p "$report") <(sed -n 1p "$work/single.mod.txt") ||
            ! cmp -s <(tail -n +3 "$report") <(tail -n +3 "$work/single.mod.txt"); then
            fail "--reports: $below: not belvane.exe's report"
        elif [[ "$banner" != *" $(printf '%s' "$below" | tr / '\\')" ]]; then
            fail "--reports: $below: the banner says \"$banner\""
        elif ! cmp -s <(tail -n +3 "$report") <(tail -n +3 "$work/r/native/$below.txt"); then
            fail "--reports: $below: not the native program's report"
        else
            reports_checked=$((reports_checked + 1))
        fi
    done < <(find "$work/r/windows/coll" -type f ! -name '*.txt' ! -path '*/archives/*' -print0)
    [ "$reports_checked" -gt 10 ] && pass "--reports: $reports_checked reports, each belvane.exe's for its module and the native program's"
fi
# Reports of archive members in a folder of their own, against the native program's.
run_native "$work/r/native" --quiet --reports-dir reports --jsonl ../out.jsonl coll
run_windows "$work/r/windows" --quiet --reports-dir reports --jsonl ../out.jsonl coll
if [ "$status" -eq "$native_status" ] &&
    diff <(cd "$work/r/native/reports" && find . -type f | sort) <(cd "$work/r/windows/reports" && find . -type f | sort) > "$work/diff" &&
    (cd "$work/r/native/reports" && find . -type f -print0 | while IFS= read -r -d '' f; do
        cmp -s <(tail -n +3 "$f") <(tail -n +3 "$work/r/windows/reports/$f") || { echo "differs: $f"; exit 1; }
    done) > "$work/diff2"; then
    pass "--reports-dir: $(find "$work/r/windows/reports" -type f | wc -l) reports, the native program's (members included)"
else
    fail "--reports-dir: status $status/$native_status: $(head -c 1000 "$work/diff") $(head -c 500 "$work/diff2") $(head -c 500 "$work/err")"
fi

# 5. A --db rerun after files are added, changed and removed: the same summary and rows.
for side in native windows; do
    cp -r "$collection" "$work/c/$side-coll"
    find "$work/c/$side-coll" -exec touch -h -d @1767225600 {} +
done
rerun_step() {
    for side in native windows; do
        local coll="$work/c/$side-coll"
        cp "$coll/plain.mod" "$coll/added.mod"
        printf 'changed' | dd of="$coll/mod.oldstyle" bs=1 seek=20 conv=notrunc status=none
        rm "$coll/copies/two/same.mod"
        find "$coll" -exec touch -h -d @1767312000 {} +
    done
}
run_native "$work/c" --quiet --db rerun-native.db "$work/c/native-coll"
run_windows "$work/c" --quiet --db rerun-windows.db "$(windows_path "$work/c/windows-coll")"
rerun_step
run_native "$work/c" --db rerun-native.db "$work/c/native-coll"
run_windows "$work/c" --db rerun-windows.db "$(windows_path "$work/c/windows-coll")"
native_summary=$(sed -n 's/^belvane-index: [^:]*: //p' "$work/native-err")
windows_summary=$(sed -n 's/^belvane-index: [^:]*: //p' "$work/err" | tr -d '\r')
if [ "$status" -eq 0 ] && [ "$native_status" -eq 0 ] && [ "$native_summary" = "$windows_summary" ] &&
    diff <(database_rows "$work/c/rerun-native.db" "$work/c/" | sed 's/native-coll/COLL/g') \
         <(database_rows "$work/c/rerun-windows.db" "" | sed 's/windows-coll/COLL/g') > "$work/diff"; then
    pass "--db rerun after an addition, a change and a removal: \"$windows_summary\", the same rows"
else
    fail "--db rerun: status $status/$native_status, \"$windows_summary\" against \"$native_summary\": $(head -c 1500 "$work/diff")"
fi

# 6. --exclude and --forget, as on Linux.
run_native "$work/c" --jsonl - --exclude 'junk' --exclude '*.7z' --exclude 'long/*' coll
run_windows "$work/c" --jsonl - --exclude 'junk' --exclude '*.7z' --exclude 'long/*' coll
compare_lines "--exclude" ""
run_native "$work/c" --quiet --db rerun-native.db --forget "$work/c/native-coll/archives"
run_windows "$work/c" --quiet --db rerun-windows.db --forget "$(windows_path "$work/c/windows-coll/archives")"
if [ "$status" -eq "$native_status" ] &&
    diff <(database_rows "$work/c/rerun-native.db" "$work/c/" | sed 's/native-coll/COLL/g') \
         <(database_rows "$work/c/rerun-windows.db" "" | sed 's/windows-coll/COLL/g') > "$work/diff"; then
    pass "--forget: status $status, the same rows left ($(sqlite3 "$work/c/rerun-windows.db" 'SELECT count(*) FROM modules') modules)"
else
    fail "--forget: status $status/$native_status: $(head -c 1500 "$work/diff") $(head -c 500 "$work/err")"
fi

# 7. --previews: the same previews, named by their music, and the same loudness figures in the
# JSON Lines (one decimal, rounded from the double: the digits agree although the last bits of
# the meter's arithmetic may not).
if [ "$(sqlite3 "$work/c/windows.db" 'SELECT 1' 2> /dev/null)" = 1 ]; then
    run_native "$work/c" --quiet --db native.db --catalogue native-site --previews --jsonl previews-native.jsonl "$collection"
    run_windows "$work/c" --quiet --db windows.db --catalogue windows-site --previews --jsonl previews-windows.jsonl "$collection_windows"
    native_previews=$(cd "$work/c/native-site" && find audio -type f | sort)
    windows_previews=$(cd "$work/c/windows-site" && find audio -type f | sort)
    loudness_of() { jq -c '[.member, .loudness_lufs, .true_peak_dbtp]' "$1"; }
    native_loudness=$(loudness_of "$work/c/previews-native.jsonl")
    windows_loudness=$(loudness_of "$work/c/previews-windows.jsonl")
    if [ "$status" -eq 0 ] && [ -n "$windows_previews" ] && [ "$native_previews" = "$windows_previews" ] &&
        [ -z "$(find "$work/c/windows-site/audio" -type f -size -100c)" ] &&
        grep -q '[0-9]' <<< "$native_loudness" && [ "$native_loudness" = "$windows_loudness" ]; then
        pass "--previews: $(wc -l <<< "$windows_previews") previews, the native program's names and loudness"
    else
        fail "--previews: status $status, $(wc -w <<< "$windows_previews") previews against $(wc -w <<< "$native_previews"), loudness $(diff <(echo "$native_loudness") <(echo "$windows_loudness") | head -c 600): $(head -c 600 "$work/err")"
    fi
fi

# 8. Two runs against one lock: a run that waits for its list holds the database; a second run
# is told so and leaves it.
rm -f "$work/c/lock.db"
(cd "$work/c" && { sleep 20; printf 'coll/plain.mod\n'; } | timeout 120 wine "$work/belvane-index.exe" --quiet --db lock.db --files-from - > /dev/null 2> "$work/first-err") &
first=$!
for _ in $(seq 1 100); do
    [ -e "$work/c/lock.db.lock" ] || [ -e "$work/c/lock.db" ] && break
    sleep 0.2
done
sleep 2
run_windows "$work/c" --quiet --db lock.db coll
wait "$first"
first_status=$?
if [ "$status" -ne 0 ] && grep -q 'is being updated by another run; it is left to that run' "$work/err" &&
    [ "$first_status" -eq 0 ]; then
    pass "two runs against one database: the second ends with status $status: $(tr -d '\r' < "$work/err" | head -n 1)"
else
    fail "two runs against one database: second status $status, first $first_status: $(head -c 600 "$work/err")"
fi

# 9. Ctrl-C: the run stops taking files, stores what is finished and ends with status 130; the
# next run finishes the rest. The stop goes through the tests' seam, which takes the console
# handler's own path (a real console's Ctrl-C, on a pseudo-terminal under Wine, is checked by
# run_platform_checks.sh).
rm -f "$work/c/stop.db"
(cd "$work/c" && BELVANE_INDEX_TEST_STOP=INT:walk:20 timeout 120 wine "$work/belvane-index.exe" --quiet --db stop.db coll > /dev/null 2> "$work/err")
stop_status=$?
stored=$(sqlite3 "$work/c/stop.db" 'SELECT count(*) FROM modules' 2> /dev/null || echo none)
run_windows "$work/c" --db stop.db coll
after=$(sqlite3 "$work/c/stop.db" 'SELECT count(*) FROM modules')
if [ "$stop_status" -eq 130 ] && [ "$stored" != none ] && [ "$stored" -lt "$after" ] && [ "$status" -eq 0 ] &&
    [ "$after" -eq "$(sqlite3 "$work/c/windows.db" 'SELECT count(*) FROM modules')" ]; then
    pass "Ctrl-C: status 130 with $stored modules stored; the next run completes them ($after)"
else
    fail "Ctrl-C: status $stop_status, $stored stored, then status $status with $after"
fi

# 10. --files-from: a list of NUL-separated names beyond ASCII (-0), and a list saved by a
# Windows program, its lines ending with CR LF; both as the native program reads the same
# names (its list with LF alone).
printf 'coll/plain.mod\0coll/\xe6\x97\xa5\xe6\x9c\xac/\xe9\x9f\xb3\xe6\xa5\xbd.mod\0coll/archives/set.zip\0' > "$work/c/list0"
printf 'coll/plain.mod\r\ncoll/mod.oldstyle\r\n' > "$work/c/list-crlf"
printf 'coll/plain.mod\ncoll/mod.oldstyle\n' > "$work/c/list-lf"
run_native "$work/c" --jsonl - -0 --files-from list0
run_windows "$work/c" --jsonl - -0 --files-from list0
compare_lines "--files-from with -0" as-given
run_native "$work/c" --jsonl - --files-from list-lf
run_windows "$work/c" --jsonl - --files-from list-crlf
compare_lines "--files-from, lines ending with CR LF" as-given

# 11. Names that Windows refuses or treats apart: one clear line each, never a crash.
odd="$work/odd"
mkdir -p "$odd/coll"
cp "$collection/plain.mod" "$odd/coll/aux.mod"
cp "$collection/plain.mod" "$odd/coll/CON"
python3 - "$odd/coll/members.zip" "$collection/plain.mod" <<'EOF'
import sys, zipfile
module = open(sys.argv[2], "rb").read()
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for name in ["a:b.mod", "trailing dot./x.mod", "trailing space /y.mod", "NUL.mod", "fine.mod"]:
        archive.writestr(name, module)
EOF
run_windows "$odd" --quiet --reports-dir reports --jsonl odd.jsonl coll coll/CON
lines=$(tr -d '\r' < "$work/err")
if [ "$status" -le 2 ] && [ "$(wc -l < "$odd/odd.jsonl")" -eq 7 ] && [ -f "$odd/reports/coll/members.zip/fine.mod.txt" ] &&
    ! grep -qv -e 'a:b.mod' -e 'trailing dot' -e 'trailing space' -e 'NUL.mod' -e 'aux.mod' -e 'CON' <<< "$lines"; then
    pass "names Windows treats apart: status $status, $(wc -l <<< "$lines") lines: $(tr '\n' '|' <<< "$lines" | head -c 600)"
else
    fail "names Windows treats apart: status $status: $(head -c 1000 <<< "$lines")"
fi

exit_status=0
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit_status=1
fi
exit "$exit_status"
