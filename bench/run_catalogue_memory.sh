#!/usr/bin/env bash
# The catalogue's memory and time from nothing on 1,000,000 modules: the 20,000 of
# bench/make_collection hard-linked into fifty folders, the database made with --no-hashes,
# then the catalogue alone (--db DB --catalogue SITE, no PATH) from no site, its peak resident
# memory and its time from /usr/bin/time. Budgets: at most 500 MB, at most 90 s. The collection,
# the database and the site take about 20 GB of the work folder's disk, removed at the end.
#   bench/run_catalogue_memory.sh [build folder] [work folder] [copies, 50 by default]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
work=$(realpath -m "${2:-$(mkdir -p /work/tmp-bench && mktemp -d /work/tmp-bench/memory-XXXXXX)}")
copies=${3:-50}
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBELVANE_BENCH=ON -DBELVANE_TESTS=OFF > /dev/null
cmake --build "$build" -j4 > /dev/null
index="$build/belvane-index"
mkdir -p "$work"
cd "$work"
trap 'rm -rf "$work/made" "$work/collection" "$work/site" "$work"/collection.db*' EXIT
"$build/bench/make_collection" made 20000 > /dev/null
"$root/bench/link_collection.sh" made collection "$copies"
rm -rf made
/usr/bin/time -f '%M %e' -o db.time "$index" --quiet --no-hashes -j "$jobs" --db collection.db collection
/usr/bin/time -f '%M %e' -o catalogue.time "$index" --quiet -j "$jobs" --db collection.db --catalogue site
read -r db_kb db_s < db.time
read -r site_kb site_s < catalogue.time
modules=$(python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('select count(*) from modules').fetchone()[0])" collection.db)
echo "== $modules modules, $jobs threads"
python3 - "$db_kb" "$db_s" "$site_kb" "$site_s" << 'PY'
import sys
db_kb, db_s, site_kb, site_s = (float(v) for v in sys.argv[1:])
def verdict(value, budget): return "met" if value <= budget else "MISSED"
print(f"  --db --no-hashes from nothing        {db_kb / 1000:8.0f} MB {db_s:7.1f} s")
print(f"  --catalogue from nothing, peak       {site_kb / 1000:8.0f} MB  budget <= 500 MB: {verdict(site_kb / 1000, 500)}")
print(f"  --catalogue from nothing, time       {site_s:8.1f} s   budget <= 90 s: {verdict(site_s, 90)}")
PY
