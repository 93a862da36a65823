#!/usr/bin/env bash
# The speed of belvane-index --db, in one hyperfine run on a 20,000-module collection made by
# bench/make_collection: the database built from nothing against the insert-only program
# (bench/database_insert: the same rows through the same schema and transactions, no module
# read) and against `xargs -P N -n1 belvane` writing the reports; a rerun with nothing
# changed against the first build. Then the peak memory (GNU time) of a build on 2,000 and on
# 20,000 modules. Needs hyperfine, time, python3 and the build's dependencies.
#   bench/run_database_bench.sh [build folder] [work folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
work=$(realpath -m "${2:-$(mktemp -d)}")
jobs=$(nproc)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBELVANE_BENCH=ON -DBELVANE_TESTS=OFF > /dev/null
cmake --build "$build" > /dev/null
[ -x "$build/bench/database_insert" ] || { echo "belvane-index was built without SQLite"; exit 1; }
index="$build/belvane-index"
mkdir -p "$work"
cd "$work"
trap 'rm -rf "$work/c20k" "$work/c2000" "$work"/*.db* "$work/database.json" "$work/list20k"' EXIT

"$build/bench/make_collection" c20k 20000
"$build/bench/make_collection" c2000 2000
# The files the walk takes, listed beforehand so that xargs is not timed with find.
find c20k -type f \( -iname '*.mod' -o -iname 'mod.*' \) -print0 | sort -z > list20k
clean="rm -f built.db built.db-wal built.db-shm floor.db floor.db-wal floor.db-shm"

echo "== $jobs hardware threads; hyperfine, one run"
hyperfine --warmup 1 --runs 10 --export-json database.json \
    --prepare "$clean" -n "insert-only program" "$build/bench/database_insert floor.db 20000" \
    --prepare "$clean" -n "db from nothing" "$index --db built.db --quiet c20k" \
    --prepare "true" -n "db rerun, nothing changed" "$index --db built.db --quiet c20k" \
    --prepare "true" -n "xargs -P $jobs -n1 belvane" \
    "xargs -0 -P $jobs -n1 $build/belvane < list20k"
python3 - database.json << 'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
mean = lambda name: r[name]["mean"]
floor, build, rerun = mean("insert-only program"), mean("db from nothing"), mean("db rerun, nothing changed")
xargs = next(v["mean"] for k, v in r.items() if k.startswith("xargs"))
for name, x in r.items():
    print(f"{name:28s} mean {x['mean']:.3f} s  (min {x['min']:.3f}, max {x['max']:.3f}, {len(x['times'])} runs)")
print(f"from nothing / insert-only: {build / floor:.2f} (at most 1.3)")
print(f"xargs / from nothing:       {xargs / build:.1f} (at least 4)")
print(f"from nothing / rerun:       {build / rerun:.1f} (at least 20)")
PY

echo "== peak memory of a build from nothing (GNU time, KB)"
peak() {
    $clean
    /usr/bin/time -f %M "$index" --db built.db --quiet "$1" 2>&1 > /dev/null | tail -1
}
small=$(peak c2000)
large=$(peak c20k)
python3 -c "print(f'2,000 modules {$small} KB, 20,000 modules {$large} KB: ratio {$large / $small:.3f} (within 1.10)')"
