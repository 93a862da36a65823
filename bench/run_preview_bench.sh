#!/usr/bin/env bash
# belvane-index --previews on a share of the collection of bench/make_collection: the run
# with --previews less the same run without, against preview_floor (libopenmpt's 30 s and
# libopusenc's encoding, nothing else) on all hardware threads; then the rerun with nothing
# changed, with and without --previews, and the files it wrote (none, by the rule).
# Needs hyperfine, python3 and the build's dependencies.
#   bench/run_preview_bench.sh [build folder] [work folder] [modules, default 20000]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
work=$(realpath -m "${2:-$(mktemp -d)}")
modules=${3:-20000}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBELVANE_BENCH=ON -DBELVANE_TESTS=OFF > /dev/null
cmake --build "$build" -j4 > /dev/null
index="$build/belvane-index"
"$index" --help | grep -q -- --previews || { echo "belvane-index was built without previews"; exit 1; }
threads=${THREADS:-$(nproc)}  # THREADS=4 on a shared machine
mkdir -p "$work"
cd "$work"
trap 'rm -rf "$work/collection" "$work/site" "$work"/*.db* "$work/list" "$work/previews.json"' EXIT
"$build/bench/make_collection" collection "$modules" > /dev/null
find collection -type f \( -iname '*.mod' -o -iname 'mod.*' \) -print0 | sort -z > list
echo "== $(tr -cd '\0' < list | wc -c) files, $threads threads"
hyperfine --runs 3 --export-json previews.json \
    --prepare "rm -rf site without.db* with.db*" -n "without --previews" \
    "$index --quiet -j $threads --db without.db --catalogue site collection" \
    --prepare "rm -rf site without.db* with.db*" -n "with --previews" \
    "$index --quiet -j $threads --db with.db --catalogue site --previews collection" \
    --prepare "true" -n "preview_floor" "$build/bench/preview_floor $threads list" > /dev/null
python3 - previews.json << 'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
for name, x in r.items():
    print(f"{name:22s} mean {x['mean']:.3f} s (min {x['min']:.3f}, max {x['max']:.3f})")
extra = r["with --previews"]["mean"] - r["without --previews"]["mean"]
print(f"--previews costs {extra:.3f} s: {extra / r['preview_floor']['mean']:.2f} times the floor")
PY
du -sb site/audio | awk '{print "== audio/: " $1 " bytes"}'
ls site/audio | grep -c '\.opus$' | awk '{print "   " $1 " previews"}'
echo "== reruns, nothing changed (the site of the run with --previews)"
"$index" --quiet -j "$threads" --db with.db --catalogue site --previews collection
cp -r site site-without && "$index" --quiet -j "$threads" --db with.db --catalogue site-without collection
hyperfine --warmup 1 --runs 10 \
    -n "rerun without --previews" "$index --quiet -j $threads --db with.db --catalogue site-without collection" \
    -n "rerun with --previews" "$index --quiet -j $threads --db with.db --catalogue site --previews collection" \
    | grep -E 'Benchmark|Time'
touch stamp
sleep 1
"$index" -j "$threads" --db with.db --catalogue site --previews collection 2>&1 | sed 's/^/  /'
echo "   files in audio/ newer than before the rerun: $(find site/audio -newer stamp | wc -l)"
rm -rf site-without
