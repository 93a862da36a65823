#!/usr/bin/env bash
# A trial of belvane-index on archives made by the archivers themselves (Info-ZIP's zip, 7-Zip,
# GNU tar with gzip and zstd, jlha for LHA, xz for single files) from a folder of real modules:
# every member module must get one line, the same from "status" on as its loose copy's.
#   tests/real_modules/archive_trial.sh BUILD_DIR MODULE_FOLDER [WORK_DIR]
set -euo pipefail
build=$(realpath "$1")
modules=$(realpath "$2")
work=${3:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
rm -rf loose archives
mkdir loose archives
# Unique flat names, so that every member is named once.
find "$modules" -type f -iname '*.mod' -print0 | sort -z | {
    n=0
    while IFS= read -r -d '' file; do
        n=$((n + 1))
        cp "$file" "loose/$(printf '%03d' "$n")-$(basename "$file")"
    done
}
count=$(ls loose | wc -l)
(cd loose && zip -q -r ../archives/set.zip . &&
    7zz a -bd -bso0 ../archives/set.7z . &&
    tar -czf ../archives/set.tar.gz . && tar --zstd -cf ../archives/set.tar.zst . &&
    jlha a ../archives/set.lzh ./* > /dev/null)
first=$(ls loose | head -1)
xz -k -c "loose/$first" > "archives/$first.xz"
(cd archives && zip -q nested.zip set.tar.zst)
"$build/belvane-index" -j "$(nproc)" --quiet loose > loose.jsonl
status=0
"$build/belvane-index" -j "$(nproc)" --quiet archives > archives.jsonl || status=$?
python3 - "$count" loose.jsonl archives.jsonl "$status" <<'PY'
import json, sys, collections
count = int(sys.argv[1])
loose = {}
for line in open(sys.argv[2], encoding="utf-8"):
    record = json.loads(line)
    name = record["path"].split("/")[-1]
    loose[name] = line[line.index('"status"'):]
per_archive = collections.Counter()
same = differ = 0
for line in open(sys.argv[3], encoding="utf-8"):
    record = json.loads(line)
    archive = record["path"].split("/")[-1]
    member = record.get("member", ["?"])[-1].split("/")[-1]
    per_archive[archive] += 1
    if loose.get(member) == line[line.index('"status"'):]:
        same += 1
    else:
        differ += 1
        print("differs:", archive, record.get("member"), record.get("error", ""))
print(f"{count} loose modules; exit status {sys.argv[4]}")
for archive, lines in sorted(per_archive.items()):
    print(f"  {archive}: {lines} lines")
print(f"member lines equal to their loose copy's: {same}, different: {differ}")
sys.exit(0 if differ == 0 and sys.argv[4] == "0" else 1)
PY
