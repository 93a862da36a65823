#!/usr/bin/env bash
# Whether two builds of belvane-index write the same outputs: JSON Lines, the reports of
# --reports-dir, the database (its dump) and the catalogue's site, on three collections (the
# catalogue's test collection with --previews, 3,000 modules of bench/make_collection and 1,500
# copies and variants of real modules), each from nothing and again after one module changed,
# one added and one removed. Both run from one place, under one name, so that paths and the
# program's name in the reports agree; the database's random identity and the site folders'
# times in the site's mark differ between any two runs and are left out of the comparison.
#   bench/compare_outputs.sh <build folder A> <build folder B> [work folder]
# A build folder needs belvane-index, bench/make_collection and, from the tests,
# tests/catalogue/write_catalogue_collection (the first one's are used for the collections).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: compare_outputs.sh <build A> <build B> [work folder]" >&2; exit 1; }
root=$(cd "$(dirname "$0")/.." && pwd)
first=$(realpath "$1")
second=$(realpath "$2")
work=$(realpath -m "${3:-$(mktemp -d)}")
mkdir -p "$work"
maker="$first/bench/make_collection"
writer="$first/tests/catalogue/write_catalogue_collection"
real_modules="$first/tests/real_modules/tecnoballz-data"

run_all() {  # run_all <build> <outputs folder>
    local out=$2 name
    rm -rf "$out" "$work/bin"
    mkdir -p "$out" "$work/bin"
    cp "$1/belvane-index" "$work/bin/belvane-index"
    for name in test generated real; do
        rm -rf "$work/run"
        mkdir -p "$work/run"
        (
            cd "$work/run"
            local index="$work/bin/belvane-index" extra=""
            case $name in
                test) "$writer" collection; extra=--previews ;;
                generated) "$maker" collection 3000 > /dev/null ;;
                real) "$root/bench/make_real_collection.sh" collection 1500 "$real_modules" > /dev/null ;;
            esac
            find collection -type f -exec touch -d @1767225600 {} +
            "$index" --quiet --jsonl run1.jsonl --db c.db --catalogue site --reports-dir reports \
                $extra collection 2> run1.err || echo "status $?" >> run1.err
            sqlite3 c.db .dump > run1.dump
            cp -r site site1
            mapfile -t modules < <(find collection -type f -name '*.mod' | sort)
            printf 'CHANGED' | dd of="${modules[0]}" bs=1 seek=0 conv=notrunc status=none
            cp "${modules[1]}" collection/added-copy.mod
            rm -f "${modules[2]}"
            find collection -type f -exec touch -d @1767229200 {} +
            "$index" --quiet --jsonl run2.jsonl --db c.db --catalogue site --reports-dir reports \
                $extra collection 2> run2.err || echo "status $?" >> run2.err
            sqlite3 c.db .dump > run2.dump
            rm -rf collection c.db c.db-*
        )
        mv "$work/run" "$out/$name"
    done
}
run_all "$first" "$work/a"
run_all "$second" "$work/b"
status=0
diff -r -x .belvane-catalogue -x '*.dump' "$work/a" "$work/b" > "$work/differences" || status=1
unstable="^INSERT INTO meta VALUES('database'\|^database \|^folder-times "
while IFS= read -r file; do
    cmp -s <(grep -v "$unstable" "$work/a/$file") <(grep -v "$unstable" "$work/b/$file") ||
        { echo "differs: $file" >> "$work/differences"; status=1; }
done < <(cd "$work/a" && find . -name '*.dump' -o -name .belvane-catalogue | sort)
echo "$(cd "$work/a" && find . -type f | wc -l) files compared in $work"
if [ "$status" -eq 0 ]; then echo "the same outputs"; else head -20 "$work/differences"; fi
exit "$status"
