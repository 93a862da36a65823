#!/usr/bin/env bash
# belvane-index on a generated collection of 20,000 modules, on all hardware threads:
#  - one hyperfine run: belvane-index --reports against one belvane process per module
#    (xargs -P), and belvane-index --jsonl FILE against parallel_reader.c, which only opens
#    each file and reads the bytes the analysis can address, with as many threads;
#  - each with new files (the previous run's removed before every run, untimed), then
#    replacing the previous run's files on the disk; and with new files on tmpfs;
#  - modules per second on one thread and on all;
#  - peak memory (GNU time) on 2,000 and on 20,000 modules.
# Needs libbenchmark-dev (for the bench build), hyperfine, time and python3.
#   bench/run_index_bench.sh [build folder] [work folder on the disk to measure]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBELVANE_BENCH=ON -DBELVANE_TESTS=OFF > /dev/null
cmake --build "$build" > /dev/null
[ -x "$build/belvane-index" ] || { echo "belvane-index was not built (CLI11 or RapidJSON missing)"; exit 1; }

work=$(realpath -m "${2:-$(mktemp -d)}")
memory=$(mktemp -d /dev/shm/belvane-bench-XXXXXX)
trap 'rm -rf "$work" "$memory"' EXIT
threads=$(nproc)
index="$build/belvane-index"

"$build/bench/make_collection" "$work/c20k" 20000
"$build/bench/make_collection" "$work/c2k" 2000
# The files the walk takes, for xargs and the reader.
list() { find "$1" -type f \( -iname '*.mod' -o -iname 'mod.*' \) -print0 | sort -z > "$2"; }
list "$work/c20k" "$work/list20k"
echo "== $(tr -cd '\0' < "$work/list20k" | wc -c) modules, $(find "$work/c20k" -type f | wc -l) files in $(find "$work/c20k" -type d | wc -l) folders, $threads threads, $(du -sh "$work/c20k" | cut -f1) on the disk"

summary() {
    python3 - "$1" << 'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
for name, r in results.items():
    print(f"  {name}: mean {r['mean'] * 1e3:.1f} ms, median {r['median'] * 1e3:.1f} ms, "
          f"min {r['min'] * 1e3:.1f} ms ({len(r['times'])} runs)")
def ratio(slow, fast, label):
    if slow in results and fast in results:
        print(f"  {label}: {results[slow]['median'] / results[fast]['median']:.2f}")
ratio("xargs belvane", "belvane-index --reports", "belvane-index --reports is faster than xargs belvane by")
ratio("belvane-index --jsonl FILE", "parallel_reader", "belvane-index --jsonl FILE takes this many times the reader's time")
PY
}

# Each program writes its files where none exist yet: before every run, the previous run's
# reports and JSON Lines are removed (not timed). Then the same runs replacing the files of the
# run before, which on ext4 adds the write-out that a rename over an existing file starts.
clear_reports() { echo "find $1 -name '*.txt' -delete"; }
compare() {  # compare <collection> <list> <json export> [fresh|replace]
    local collection=$1 list=$2 export=$3 mode=$4
    local clear_jsonl="rm -f $collection.jsonl" clear_r
    clear_r=$(clear_reports "$collection")
    if [ "$mode" = replace ]; then clear_jsonl=true; clear_r=true; fi
    hyperfine --warmup 1 --runs 10 --export-json "$export" \
        --prepare "$clear_r" -n "xargs belvane" "xargs -0 -P $threads -n1 $build/belvane < $list" \
        --prepare "$clear_r" -n "belvane-index --reports" "$index --quiet --reports -j $threads $collection" \
        --prepare true -n "parallel_reader" "$build/bench/parallel_reader $threads $list" \
        --prepare "$clear_jsonl" -n "belvane-index --jsonl FILE" \
        "$index --quiet -j $threads --jsonl $collection.jsonl $collection" > /dev/null
    summary "$export"
}

cd "$work"
echo "== on the disk ($work), writing new files"
compare "$work/c20k" "$work/list20k" disk.json fresh
echo "== on the disk ($work), replacing the files of the run before"
compare "$work/c20k" "$work/list20k" disk-replace.json replace

echo "== on tmpfs ($memory), writing new files"
find "$work/c20k" -name '*.txt' -delete
cp -r "$work/c20k" "$memory/c20k"
list "$memory/c20k" "$memory/list20k"
compare "$memory/c20k" "$memory/list20k" "$work/memory.json" fresh

echo "== modules per second (JSON Lines to /dev/null, on the disk)"
hyperfine -N --warmup 1 --runs 5 --export-json rate.json \
    -n "1 thread" "$index --quiet -j 1 --jsonl /dev/null $work/c20k" \
    -n "$threads threads" "$index --quiet -j $threads --jsonl /dev/null $work/c20k" > /dev/null
python3 - rate.json << 'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    rate = 20000 / r["median"]
    print(f"  {r['command']}: {r['median'] * 1e3:.0f} ms, {rate:,.0f} modules/s; "
          f"a million modules in {1e6 / rate:.0f} s")
PY

echo "== peak memory (GNU time, maximum resident set)"
for run in "--jsonl $work/index.jsonl" "--reports"; do
    find "$work" -name '*.txt' -delete; rm -f "$work/index.jsonl"
    small=$(/usr/bin/time -f %M "$index" --quiet $run "$work/c2k" 2>&1 > /dev/null)
    large=$(/usr/bin/time -f %M "$index" --quiet $run "$work/c20k" 2>&1 > /dev/null)
    python3 -c "print(f'  ${run%% *}: 2,000 modules {$small} KB, 20,000 modules {$large} KB: ratio {$large / $small:.3f}')"
done
