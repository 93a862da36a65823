#!/usr/bin/env bash
# The speed and size of belvane-index --catalogue on the 20,000-module collection of
# bench/make_collection, its database up to date, on all hardware threads (hyperfine, 10 runs):
#  - the catalogue from nothing (the site's folder removed before every run, untimed);
#  - again with nothing changed, and the number of files that run wrote (none, by the rule);
#  - the site's bytes per module;
#  - the run that brings the database up to date with the collection first (nothing changed);
#  - where Node.js, npm and chromium are installed, the table page in the browser on 100,000
#    modules: the first rows drawn, a word filtered, a column sorted.
# Needs hyperfine, python3 and the build's dependencies.
#   bench/run_catalogue_bench.sh [build folder] [work folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
work=$(realpath -m "${2:-$(mktemp -d)}")
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBELVANE_BENCH=ON -DBELVANE_TESTS=OFF > /dev/null
cmake --build "$build" > /dev/null
index="$build/belvane-index"
"$index" --help | grep -q -- --catalogue || { echo "belvane-index was built without SQLite"; exit 1; }
mkdir -p "$work"
cd "$work"
trap 'rm -rf "$work/c20k" "$work/c100k" "$work/site" "$work/site100k" "$work"/*.db* "$work/catalogue.json" "$work/browser"' EXIT

"$build/bench/make_collection" c20k 20000
"$index" --quiet --db built.db c20k
modules=$(python3 -c "import sqlite3; print(sqlite3.connect('built.db').execute('select count(*) from modules').fetchone()[0])")
echo "== $modules modules in the database, $(nproc) hardware threads; hyperfine, one run"
hyperfine --warmup 1 --runs 10 --export-json catalogue.json \
    --prepare "rm -rf site" -n "catalogue from nothing" "$index --quiet --db built.db --catalogue site" \
    --prepare "true" -n "catalogue rerun, nothing changed" "$index --quiet --db built.db --catalogue site" \
    --prepare "true" -n "database and catalogue, nothing changed" \
    "$index --quiet --db built.db --catalogue site c20k" > /dev/null
python3 - catalogue.json << 'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"{r['command']:40s} mean {r['mean']:.3f} s  (min {r['min']:.3f}, max {r['max']:.3f}, {len(r['times'])} runs)")
PY
echo "== the rerun with nothing changed"
"$index" --db built.db --catalogue site 2>&1 | sed 's/^/  /'
touch stamp
sleep 0.01
"$index" --quiet --db built.db --catalogue site
echo "  files changed since: $(find site -newer stamp | wc -l) (folders and files)"
bytes=$(du -sb site | cut -f1)
blocks=$(du -s --block-size=1 site | cut -f1)
python3 -c "print(f'== the site: {$bytes:,} bytes ({$bytes / $modules / 1000:.1f} KB a module); {$blocks:,} bytes of disk blocks ({$blocks / $modules / 1000:.1f} KB a module)')"
pages=$(find site/modules -type f | wc -l)
largest=$(find site/modules -type f -printf '%s\n' | sort -n | tail -1)
echo "   $pages module pages, the largest $largest bytes; modules.js $(stat -c %s site/modules.js) bytes"

browser_root="$root/tests/catalogue"
if command -v node > /dev/null && command -v npm > /dev/null && [ -x /usr/bin/chromium ]; then
    echo "== the table page on 100,000 modules, in headless chromium"
    "$build/bench/make_collection" c100k 100000
    "$index" --quiet --db c100k.db --catalogue site100k c100k
    mkdir -p browser
    cp "$browser_root/package.json" "$browser_root/package-lock.json" "$root/bench/catalogue_table_timing.mjs" browser/
    (cd browser && npm ci --no-audit --no-fund --loglevel=error > /dev/null)
    node browser/catalogue_table_timing.mjs "$work/site100k"
    echo "   modules.js $(stat -c %s site100k/modules.js) bytes"
else
    echo "== the table page in the browser: skipped (Node.js, npm or /usr/bin/chromium missing)"
fi
