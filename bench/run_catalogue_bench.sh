#!/usr/bin/env bash
# The speed and size of belvane-index --catalogue at 200,000 modules: the 20,000-module
# collection of bench/make_collection hard-linked into ten folders, so that every module has
# nine copies and shares its samples with many others; 8 threads (-j 8):
#  - the database and then the catalogue from nothing (hyperfine, 3 runs each);
#  - a rerun with nothing changed, against `find` listing the site, and the files it wrote;
#  - one module changed: the same run of the database with and without --catalogue, and the
#    files the catalogue wrote;
#  - the site's bytes per module;
#  - where Node.js, npm and chromium are installed, the table page of the 200,000 modules in
#    headless chromium: the first rows drawn, every part of the data taken in, a word filtered.
# Needs hyperfine, python3 and the build's dependencies, and about 6 GB of disk. For a
# smaller trial, BENCH_MODULES=2000 makes 2,000 modules (20,000 with their copies), not 20,000.
#   bench/run_catalogue_bench.sh [build folder] [work folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
work=$(realpath -m "${2:-$(mktemp -d)}")
jobs=8
base_modules=${BENCH_MODULES:-20000}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBELVANE_BENCH=ON -DBELVANE_TESTS=OFF > /dev/null
cmake --build "$build" -j 4 > /dev/null
index="$build/belvane-index"
"$index" --help | grep -q -- --catalogue || { echo "belvane-index was built without SQLite"; exit 1; }
mkdir -p "$work"
cd "$work"
trap 'rm -rf "$work/c20k" "$work/c200k" "$work/site" "$work"/*.db* "$work"/*.json "$work/browser" "$work/stamp"' EXIT

"$build/bench/make_collection" c20k "$base_modules" > /dev/null
mkdir -p c200k
for copy in 0 1 2 3 4 5 6 7 8 9; do cp -al c20k "c200k/f$copy"; done
summary() {
    python3 - "$1" << 'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"   {r['command']:44s} mean {r['mean']:.3f} s  (min {r['min']:.3f}, max {r['max']:.3f}, {len(r['times'])} runs)")
PY
}
echo "== $((base_modules * 10)) modules, -j $jobs of $(nproc) hardware threads"
hyperfine --runs 3 --export-json nothing.json \
    --prepare "rm -rf built.db built.db-wal built.db-shm site" -n "database from nothing" \
    "$index --quiet -j $jobs --db built.db c200k" \
    --prepare "rm -rf site" -n "catalogue from nothing" "$index --quiet -j $jobs --db built.db --catalogue site" \
    > /dev/null
summary nothing.json
modules=$(python3 -c "import sqlite3; print(sqlite3.connect('built.db').execute('select count(*) from modules').fetchone()[0])")

echo "== nothing changed"
hyperfine --warmup 1 --runs 10 --export-json rerun.json \
    -n "find over the site" "find site -type f -printf '%s %T@\n' > /dev/null" \
    -n "catalogue rerun, nothing changed" "$index --quiet -j $jobs --db built.db --catalogue site" \
    -n "database and catalogue, nothing changed" "$index --quiet -j $jobs --db built.db --catalogue site c200k" \
    > /dev/null
summary rerun.json
touch stamp
sleep 0.01
"$index" --quiet -j $jobs --db built.db --catalogue site c200k
echo "   files written by the reruns: $(find site -newer stamp | wc -l) (folders and files)"

echo "== one module changed (its title's first byte, in one of its ten copies)"
one=c200k/f3/$(cd c200k/f3 && find . -name '*.mod' | sort | sed -n 1p)
cp "$one" one.mod && mv one.mod "$one"  # a file of its own, no longer linked to its copies
flip="python3 -c \"import sys; f=open('$one','r+b'); b=f.read(1); f.seek(0); f.write(b'A' if b != b'A' else b'B')\""
"$index" --quiet -j $jobs --db built.db --catalogue site c200k
hyperfine --runs 3 --export-json one.json \
    --prepare "$flip" -n "database, one module changed" "$index --quiet -j $jobs --db built.db c200k" \
    --prepare "$flip" -n "database and catalogue, one module changed" \
    "$index --quiet -j $jobs --db built.db --catalogue site c200k" > /dev/null
summary one.json
eval "$flip"
touch stamp
sleep 0.01
"$index" --quiet -j $jobs --db built.db --catalogue site c200k
echo "   files the catalogue wrote: $(find site -type f -newer stamp | wc -l)"

bytes=$(du -sb site | cut -f1)
blocks=$(du -s --block-size=1 site | cut -f1)
python3 -c "print(f'== the site: {$bytes:,} bytes ({$bytes / $modules / 1000:.1f} KB a module); {$blocks:,} bytes of disk blocks ({$blocks / $modules / 1000:.1f} KB a module)')"
echo "   $(find site -type f | wc -l) files; the largest module page $(find site/modules -type f -printf '%s\n' | sort -n | tail -1) bytes, the largest group page $(find site/groups -type f -printf '%s\n' | sort -n | tail -1) bytes"

browser_root="$root/tests/catalogue"
if command -v node > /dev/null && command -v npm > /dev/null && [ -x /usr/bin/chromium ]; then
    echo "== the table page of the 200,000 modules, in headless chromium"
    mkdir -p browser
    cp "$browser_root/package.json" "$browser_root/package-lock.json" "$root/bench/catalogue_table_timing.mjs" browser/
    (cd browser && npm ci --no-audit --no-fund --loglevel=error > /dev/null)
    node browser/catalogue_table_timing.mjs "$work/site"
    echo "   modules.js $(stat -c %s site/modules.js) bytes, table/ $(du -sb site/table | cut -f1) bytes"
else
    echo "== the table page in the browser: skipped (Node.js, npm or /usr/bin/chromium missing)"
fi
