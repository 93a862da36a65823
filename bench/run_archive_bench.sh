#!/usr/bin/env bash
# belvane-index over a collection in archives, on all hardware threads:
#  - the 20,000-module benchmark collection packed into 40 archives (zip, 7z, tar.gz, tar.zst,
#    ten of each), belvane-index --jsonl /dev/null against archive_reader.c, which only reads
#    every member of the same archives with libarchive, on as many threads;
#  - --reports rerun over the 20,000 loose modules with every report already as it would be,
#    against one belvane process per module (xargs -P).
# Needs libbenchmark-dev (for the bench build), hyperfine, zip, 7zip (7zz), zstd and python3.
#   bench/run_archive_bench.sh [build folder] [work folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBELVANE_BENCH=ON -DBELVANE_TESTS=OFF > /dev/null
cmake --build "$build" > /dev/null
[ -x "$build/bench/archive_reader" ] || { echo "archive_reader was not built (libarchive missing)"; exit 1; }
work=$(realpath -m "${2:-$(mktemp -d)}")
threads=$(nproc)
index="$build/belvane-index"

rm -rf "$work/c20k" "$work/archives"
"$build/bench/make_collection" "$work/c20k" 20000
mkdir -p "$work/archives"
# The collection's folders, 500 modules each, each packed whole into one archive.
n=0
for folder in "$work"/c20k/group*/; do
    for sub in "$folder"folder*/; do
        n=$((n + 1))
        name=$(printf 'set%03d' "$n")
        case $((n % 4)) in
            0) (cd "$sub" && zip -q -r "$work/archives/$name.zip" .) ;;
            1) (cd "$sub" && 7zz a -bd -bso0 "$work/archives/$name.7z" .) ;;
            2) tar -C "$sub" -czf "$work/archives/$name.tar.gz" . ;;
            3) tar -C "$sub" --zstd -cf "$work/archives/$name.tar.zst" . ;;
        esac
    done
done
find "$work/archives" -type f -print0 | sort -z > "$work/archive-list"
echo "== $(find "$work/archives" -type f | wc -l) archives, $(du -sh "$work/archives" | cut -f1), $threads threads"
"$build/bench/archive_reader" "$threads" "$work/archive-list"

hyperfine --warmup 1 --runs 10 --export-json "$work/archives.json" \
    -n "archive_reader" "$build/bench/archive_reader $threads $work/archive-list" \
    -n "belvane-index --jsonl" "$index --quiet -j $threads --jsonl /dev/null $work/archives" \
    -n "belvane-index --jsonl --no-hashes" \
    "$index --quiet --no-hashes -j $threads --jsonl /dev/null $work/archives" > /dev/null

# Reports already as they would be: the rerun writes none of them.
find "$work/c20k" -type f \( -iname '*.mod' -o -iname 'mod.*' \) -print0 | sort -z > "$work/list20k"
"$index" --quiet --reports -j "$threads" "$work/c20k" || true
hyperfine --warmup 1 --runs 5 --export-json "$work/rerun.json" \
    -n "xargs belvane" "xargs -0 -P $threads -n1 $build/belvane < $work/list20k || true" \
    -n "belvane-index --reports, unchanged" "$index --quiet --reports -j $threads $work/c20k || true" > /dev/null

python3 - "$work/archives.json" "$work/rerun.json" << 'PY'
import json, sys
for path in sys.argv[1:]:
    results = {r["command"]: r for r in json.load(open(path))["results"]}
    for name, r in results.items():
        print(f"  {name}: median {r['median'] * 1e3:.1f} ms, min {r['min'] * 1e3:.1f} ms ({len(r['times'])} runs)")
    names = list(results)
    if "archive_reader" in names:
        for name in names[1:]:
            print(f"  {name} / archive_reader: {results[name]['median'] / results['archive_reader']['median']:.2f}")
    else:
        print(f"  {names[0]} / {names[1]}: {results[names[0]]['median'] / results[names[1]]['median']:.2f}")
PY
