#!/usr/bin/env bash
# belvane-index.exe under Wine against the native belvane-index on the same 20,000 modules of
# bench/make_collection, on all hardware threads, with and without hashes: JSON Lines to a file
# (hyperfine, the output removed before each run) and a --db run from nothing.
# Needs hyperfine, Wine and a bench build (for make_collection).
#   bench/run_windows_bench.sh <bench build folder> <folder of belvane-index.exe> [work folder]
set -euo pipefail
build=$(realpath "$1")
windows=$(realpath "$2")
work=$(realpath -m "${3:-$(mktemp -d)}")
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init > /dev/null 2>&1
# Wine's server stays up between runs, as it does on a desktop, so that no run pays its start.
wineserver -p 2> /dev/null || true

"$build/bench/make_collection" "$work/c20k" 20000 > /dev/null
cd "$work"
echo "== $(find c20k -type f | wc -l) files, $(nproc) threads"
index="$build/belvane-index"
exe="wine $windows/belvane-index.exe"
# Wine's start alone: the program's --version.
hyperfine -N --warmup 2 --runs 10 "$exe --version" 2>&1 | grep -E 'Time|Range'
for hashes in "" "--no-hashes"; do
    echo "== JSON Lines ${hashes:-with hashes}"
    hyperfine --warmup 1 --runs 8 --prepare 'rm -f out.jsonl' \
        -n linux "$index $hashes --quiet --jsonl out.jsonl c20k" \
        -n wine "$exe $hashes --quiet --jsonl out.jsonl c20k" 2>&1 | grep -E 'Time|Range|±|faster|linux|wine'
    echo "== --db from nothing ${hashes:-with hashes}"
    hyperfine --warmup 1 --runs 5 --prepare 'rm -f c.db c.db-wal c.db-shm' \
        -n linux "$index $hashes --quiet --db c.db c20k" \
        -n wine "$exe $hashes --quiet --db c.db c20k" 2>&1 | grep -E 'Time|Range|±|faster|linux|wine'
done
wineserver -k || true
