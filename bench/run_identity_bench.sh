#!/usr/bin/env bash
# The identities' cost on the 20,000-module benchmark collection, on all hardware threads:
# belvane-index --jsonl (sha256, music_hash and the samples' hashes of every module) against
# sha256_reader.c, which reads every byte of the same files and takes their SHA-256 with
# libcrypto; and belvane-index --jsonl --no-hashes against parallel_reader.c, which reads only
# the bytes the analysis addresses.
# Needs libbenchmark-dev (for the bench build), libssl-dev, hyperfine and python3.
#   bench/run_identity_bench.sh [build folder] [work folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBELVANE_BENCH=ON -DBELVANE_TESTS=OFF > /dev/null
cmake --build "$build" > /dev/null
[ -x "$build/bench/sha256_reader" ] || { echo "sha256_reader was not built (libcrypto missing)"; exit 1; }
work=$(realpath -m "${2:-$(mktemp -d)}")
threads=$(nproc)
index="$build/belvane-index"
rm -rf "$work/c20k"
"$build/bench/make_collection" "$work/c20k" 20000
find "$work/c20k" -type f \( -iname '*.mod' -o -iname 'mod.*' \) -print0 | sort -z > "$work/list20k"
echo "== $(tr -cd '\0' < "$work/list20k" | wc -c) modules, $(du -sh --apparent-size "$work/c20k" | cut -f1) of bytes, $threads threads"
hyperfine --warmup 1 --runs 10 --export-json "$work/identity.json" \
    -n "sha256_reader" "$build/bench/sha256_reader $threads $work/list20k" \
    -n "belvane-index --jsonl" "$index --quiet -j $threads --jsonl /dev/null $work/c20k" \
    -n "parallel_reader" "$build/bench/parallel_reader $threads $work/list20k" \
    -n "belvane-index --jsonl --no-hashes" "$index --quiet --no-hashes -j $threads --jsonl /dev/null $work/c20k" > /dev/null
python3 - "$work/identity.json" << 'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
for name, x in r.items():
    print(f"  {name}: median {x['median'] * 1e3:.1f} ms, min {x['min'] * 1e3:.1f} ms ({len(x['times'])} runs)")
print(f"  belvane-index --jsonl / sha256_reader: {r['belvane-index --jsonl']['median'] / r['sha256_reader']['median']:.2f}")
print(f"  --no-hashes / parallel_reader: {r['belvane-index --jsonl --no-hashes']['median'] / r['parallel_reader']['median']:.2f}")
PY
