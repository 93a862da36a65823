#!/usr/bin/env bash
# The speed of belvane-index --db FILE --playlist OUT QUERY on a database of 200,000 modules:
# 20,000 modules of bench/make_collection, hard-linked into ten folders (bench/link_collection.sh)
# and indexed once; then hyperfine times the playlist of a query of numbers only (no text
# folded), of a plain word (every row's path, title, tag and sample names folded), of a
# mixture, and of every row (the largest file). Every module of make_collection uses every
# effect, and the ten folders' files are copies of each other. Needs hyperfine and the build's dependencies.
#   bench/run_playlist_bench.sh [build folder] [work folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
work=$(realpath -m "${2:-$(mktemp -d)}")
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBELVANE_BENCH=ON -DBELVANE_TESTS=OFF > /dev/null
cmake --build "$build" -j4 > /dev/null
index="$build/belvane-index"
"$index" --help | grep -q -- --playlist || { echo "belvane-index was built without SQLite"; exit 1; }
mkdir -p "$work"
cd "$work"
trap 'rm -rf "$work/made" "$work/collection" "$work"/*.db* "$work"/*.m3u' EXIT

"$build/bench/make_collection" made 20000
"$root/bench/link_collection.sh" made collection 10
"$index" --quiet -j "$jobs" --db playlist.db collection
echo "== $(sqlite3 playlist.db 'SELECT count(*) FROM modules' 2>/dev/null || echo '?') rows in the database"
hyperfine --warmup 1 --runs 5 \
    -n "numbers: channels:4 length>1:00" "$index --quiet --db playlist.db --playlist numbers.m3u 'channels:4 length>1:00'" \
    -n "a plain word: track1" "$index --quiet --db playlist.db --playlist word.m3u track1" \
    -n "a mixture" "$index --quiet --db playlist.db --playlist mixture.m3u -- 'channels<8 -tag:none effect:E9 track1'" \
    -n "every row" "$index --quiet --db playlist.db --playlist every.m3u"
for list in numbers word mixture every; do
    echo "$list.m3u: $(grep -c '^#EXTINF' "$list.m3u") entries"
done
