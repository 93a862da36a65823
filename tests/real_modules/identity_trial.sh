#!/usr/bin/env bash
# A trial of the identities on variants of real modules: each module of a folder is copied as
# it is, re-titled, with bytes appended, re-tagged M!K! (M.K. modules), with its first played
# note changed and cut inside its sample data; belvane-index --db then tells which are the same
# file, the same music and which samples they share.
#   tests/real_modules/identity_trial.sh BUILD_DIR MODULE_FOLDER [WORK_DIR]
set -euo pipefail
build=$(realpath "$1")
modules=$(realpath "$2")
work=${3:-$(mktemp -d)}
rm -rf "$work/variants" "$work/trial.db"
mkdir -p "$work/variants"
python3 - "$modules" "$work/variants" <<'PY'
import os, sys, pathlib
source, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
files = sorted(p for p in source.rglob("*") if p.suffix.lower() == ".mod" and p.is_file())
made = 0
for n, path in enumerate(files[:12]):
    data = bytearray(path.read_bytes())
    if len(data) < 1084 + 1024 or data[1080:1084] != b"M.K.":
        continue
    name = f"{n:02d}-{path.stem}"
    variants = {"copy": bytes(data)}
    retitled = bytearray(data); retitled[0:20] = b"another title".ljust(20, b"\0"); variants["retitled"] = retitled
    variants["appended"] = bytes(data) + b"ripped junk" * 10
    retagged = bytearray(data); retagged[1080:1084] = b"M!K!"; variants["retagged"] = retagged
    # The first cell of the first played pattern with a note: another period.
    first = data[952]
    changed = bytearray(data)
    start = 1084 + first * 1024
    for cell in range(start, start + 1024, 4):
        period = ((changed[cell] & 0x0F) << 8) | changed[cell + 1]
        if period:
            changed[cell + 1] ^= 0x01
            break
    variants["note"] = changed
    variants["cut"] = bytes(data[: len(data) - 1000])
    for kind, bytes_ in variants.items():
        (out / f"{name}.{kind}.mod").write_bytes(bytes_)
        made += 1
    (out / f"{name}.orig.mod").write_bytes(bytes(data))
    made += 1
print(f"{made} files from {len(files)} modules")
PY
"$build/belvane-index" --quiet --jsonl "$work/trial.jsonl" --db "$work/trial.db" "$work/variants"
echo "== each variant against its original: the same sha256, the same music_hash"
python3 - "$work/trial.jsonl" <<'PY'
import json, sys, collections
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
by_name = {l["path"].rsplit("/", 1)[-1]: l for l in lines if l["status"] == "ok"}
table = collections.defaultdict(lambda: [0, 0, 0])
for name, line in by_name.items():
    stem, kind, _ = name.rsplit(".", 2)
    if kind == "orig":
        continue
    orig = by_name[f"{stem}.orig.mod"]
    row = table[kind]
    row[0] += 1
    row[1] += line["sha256"] == orig["sha256"]
    row[2] += line["music_hash"] == orig["music_hash"]
for kind, (count, same_file, same_music) in sorted(table.items()):
    print(f"  {kind:9} {count} modules: same sha256 {same_file}, same music_hash {same_music}")
PY
db="$work/trial.db"
echo "== the database's views: rows of same_file, same_music, shared_samples"
sqlite3 "$db" "SELECT (SELECT count(*) FROM same_file), (SELECT count(*) FROM same_music), (SELECT count(*) FROM shared_samples)"
echo "== the most shared samples"
sqlite3 "$db" "SELECT hash, max(modules), min(name) FROM shared_samples GROUP BY hash ORDER BY 2 DESC LIMIT 5"
