#!/usr/bin/env bash
# belvane-index --db --catalogue on 200,000 modules, against its budgets, on two collections:
#  - generated: 20,000 modules of bench/make_collection, hard-linked into ten folders;
#  - real: 20,000 copies and variants of real modules (bench/make_real_collection.sh),
#    hard-linked into ten folders.
# On each (hyperfine; one run of each catalogue run, which takes minutes at this size, three
# of the others):
#  - --db DB --catalogue SITE from nothing, the site's bytes a module, and --db alone;
#  - a rerun with nothing changed, with and without --catalogue, against find listing the
#    site's files; the files the catalogue rerun wrote;
#  - one module's title changed before every run, with and without --catalogue (the
#    catalogue's part is the difference); the files the catalogue wrote for it;
#  - one module added, then removed again (one run each), and the files written for it;
#  - where Node.js, npm and chromium are installed, the table page in headless chromium
#    (bench/catalogue_table_timing.mjs).
# Then a table of every figure against its budget. Needs hyperfine, python3 and the build's
# dependencies; the collections and sites take a few GB, removed at the end (the figures stay
# in figures.tsv in the work folder, by default a new folder under /work/tmp-bench). For a
# quick trial of the script, BUDGET_MODULES=500 makes 500 modules of each kind, not 20,000.
#   bench/run_catalogue_budgets.sh [build folder] [work folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
work=$(realpath -m "${2:-$(mkdir -p /work/tmp-bench && mktemp -d /work/tmp-bench/budgets-XXXXXX)}")
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
copies=10
base_modules=${BUDGET_MODULES:-20000}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBELVANE_BENCH=ON -DBELVANE_TESTS=OFF > /dev/null
cmake --build "$build" -j4 > /dev/null
index="$build/belvane-index"
"$index" --help | grep -q -- --catalogue || { echo "belvane-index was built without SQLite"; exit 1; }
mkdir -p "$work"
cd "$work"
trap 'rm -rf "$work/made" "$work/generated" "$work/real" "$work/site" "$work"/*.db* "$work/browser" "$work"/*.json "$work/stamp" "$work/flip_title.py"' EXIT
df -h "$work" | tail -1 | awk '{print "== " $4 " free on the disk of the work folder"}'
: > figures.tsv

# The mean of a hyperfine export's command, in seconds.
mean() { python3 -c "import json,sys; print(next(r['mean'] for r in json.load(open(sys.argv[1]))['results'] if r['command'] == sys.argv[2]))" "$1" "$2"; }
# figure <collection> <name> <value> <unit> <budget or -> <comparison: le or ->
figure() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >> figures.tsv; }
# Changes one module's title alternately one way and back: a new file renamed over it, so
# that its hard-linked copies stay as they were and its size stays the same.
cat > flip_title.py << 'PY'
import os, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
if chr(data[0]).isalpha():
    data[0] ^= 0x20
else:
    data[19] = 0x21 if data[19] == 0 else 0
with open(path + ".new", "wb") as out:
    out.write(data)
os.replace(path + ".new", path)
PY

measure() {  # measure <collection name>
    local name=$1 collection=$1 db=$1.db changed modules bytes find_s rerun_s
    echo "== $name: $(find "$collection" -type f | wc -l) files; belvane-index -j $jobs"
    local db_run="$index --quiet -j $jobs --db $db $collection"
    local site_run="$index --quiet -j $jobs --db $db --catalogue site $collection"
    local clean="rm -rf site $db $db-wal $db-shm"

    hyperfine --runs 1 --export-json nothing.json \
        --prepare "$clean" -n "db from nothing" "$db_run" \
        --prepare "$clean" -n "db and catalogue from nothing" "$site_run" > /dev/null
    modules=$(python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('select count(*) from modules').fetchone()[0])" "$db")
    bytes=$(du -sb site | cut -f1)
    figure "$name" "db and catalogue from nothing" "$(mean nothing.json "db and catalogue from nothing")" s - -
    figure "$name" "db alone from nothing" "$(mean nothing.json "db from nothing")" s - -
    figure "$name" "catalogue's part from nothing" "$(python3 -c "print($(mean nothing.json "db and catalogue from nothing") - $(mean nothing.json "db from nothing"))")" s 40 le
    figure "$name" "site bytes a module (du -sb)" "$(python3 -c "print($bytes / $modules / 1000)")" KB 20 le
    figure "$name" "modules in the database" "$modules" - - -

    # A catalogue run takes minutes at this size: one timed run, its written files counted.
    touch stamp
    sleep 0.01
    hyperfine --runs 1 --export-json rerun.json -n "db and catalogue rerun" "$site_run" > /dev/null
    figure "$name" "files the rerun wrote" "$(find site -type f -newer stamp | wc -l)" files 0 le
    hyperfine --warmup 1 --runs 3 --export-json quick.json \
        -n "find site" "find site -type f -printf '%s %T@\n' > /dev/null" \
        -n "db rerun" "$db_run" > /dev/null
    find_s=$(mean quick.json "find site")
    rerun_s=$(mean rerun.json "db and catalogue rerun")
    figure "$name" "find site -type f" "$find_s" s - -
    figure "$name" "db and catalogue rerun, nothing changed" "$rerun_s" s - -
    figure "$name" "db rerun, nothing changed" "$(mean quick.json "db rerun")" s - -
    figure "$name" "catalogue rerun / find" "$(python3 -c "print($rerun_s / $find_s)")" x 1.5 le

    # The catalogue's run first, while the site shows the module as the database does; then
    # the database alone, the module changed back and forth.
    changed=$(find "$collection" -type f -name '*.mod' -size +4k | sort | sed -n 1p)
    touch stamp
    sleep 0.01
    hyperfine --runs 1 --export-json changed.json --prepare "python3 flip_title.py $changed" \
        -n "db and catalogue, one changed" "$site_run" > /dev/null
    figure "$name" "files the catalogue wrote for it" "$(find site -type f -newer stamp | wc -l)" files 8 le
    hyperfine --warmup 1 --runs 3 --export-json changed-db.json --prepare "python3 flip_title.py $changed" \
        -n "db, one changed" "$db_run" > /dev/null
    local with without
    with=$(mean changed.json "db and catalogue, one changed")
    without=$(mean changed-db.json "db, one changed")
    figure "$name" "db, one module changed" "$without" s - -
    figure "$name" "db and catalogue, one module changed" "$with" s - -
    figure "$name" "catalogue's part, one module changed" "$(python3 -c "print($with - $without)")" s 0.5 le

    # One module added, then removed again: every later row of the table moves.
    cp "$changed" "$(dirname "$changed")/added.mod"
    touch stamp
    sleep 0.01
    hyperfine --runs 1 --export-json added.json -n "db and catalogue, one added" "$site_run" > /dev/null
    figure "$name" "files written for one module added" "$(find site -type f -newer stamp | wc -l)" files - -
    figure "$name" "db and catalogue, one module added" "$(mean added.json "db and catalogue, one added")" s - -
    rm "$(dirname "$changed")/added.mod"
    hyperfine --runs 1 --export-json removed.json -n "db and catalogue, one removed" "$site_run" > /dev/null
    figure "$name" "db and catalogue, one module removed" "$(mean removed.json "db and catalogue, one removed")" s - -

    browser_root="$root/tests/catalogue"
    if command -v node > /dev/null && command -v npm > /dev/null && [ -x /usr/bin/chromium ]; then
        echo "   the table page in headless chromium, on the $name site:"
        if [ ! -d browser/node_modules ]; then
            mkdir -p browser
            cp "$browser_root/package.json" "$browser_root/package-lock.json" "$root/bench/catalogue_table_timing.mjs" browser/
            (cd browser && npm ci --no-audit --no-fund --loglevel=error > /dev/null)
        fi
        node browser/catalogue_table_timing.mjs "$work/site"
    else
        echo "   the table page in the browser: skipped (Node.js, npm or /usr/bin/chromium missing)"
    fi
    rm -rf site "$db" "$db-wal" "$db-shm" "$collection" ./*.json
}

"$build/bench/make_collection" made "$base_modules"
"$root/bench/link_collection.sh" made generated "$copies"
rm -rf made
measure generated

"$root/bench/make_real_collection.sh" made "$base_modules" "$build/tests/real_modules/tecnoballz-data"
"$root/bench/link_collection.sh" made real "$copies"
rm -rf made
measure real

echo "== figures against budgets ($jobs threads)"
python3 - figures.tsv << 'PY'
import sys
for line in open(sys.argv[1]):
    collection, name, value, unit, budget, comparison = line.rstrip("\n").split("\t")
    shown = value if unit in ("-", "files") else f"{float(value):.3f}"
    unit = "" if unit == "-" else " " + unit
    verdict = ""
    if budget != "-":
        verdict = f"budget <= {budget}: " + ("met" if float(value) <= float(budget) else "MISSED")
    print(f"  {collection:9s} {name:42s} {shown + unit:>14s}  {verdict}")
PY
