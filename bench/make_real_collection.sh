#!/usr/bin/env bash
# Fills a folder with N module files made from real music: the 31-sample modules of Debian's
# tecnoballz-data (fetched with tests/real_modules/fetch_real_modules.sh where not at hand).
# Every tenth file is a byte copy of its source; the others are variants whose title and a few
# pattern cells (a set-volume effect) differ, so that their SHA-256 differs while the sample
# data stays that of the source, as real collections share standard samples. Files go into
# nested folders of 50; the same arguments give the same bytes. The real modules are kept in
# (and fetched into) the folder the tests use, <build folder>/tests/real_modules/tecnoballz-data.
#   bench/make_real_collection.sh <folder> <modules> [that folder; default: build-bench's]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: make_real_collection.sh <folder> <modules> [real modules folder]" >&2; exit 1; }
root=$(cd "$(dirname "$0")/.." && pwd)
folder=$1
count=$2
cache=$(realpath -m "${3:-$root/build-bench/tests/real_modules/tecnoballz-data}")
"$root/tests/real_modules/fetch_real_modules.sh" "$cache"  # does nothing when they are there
sources="$cache/usr/share/games/tecnoballz/musics"
python3 - "$folder" "$count" "$sources" << 'PY'
import os, sys
folder, count, sources = sys.argv[1], int(sys.argv[2]), sys.argv[3]
header = 1084  # 20 title bytes, 31 samples of 30, length, restart, 128 orders, the tag

def patterns_of(data):
    return max(data[952:1080]) + 1

modules = []
for name in sorted(os.listdir(sources)):
    data = open(os.path.join(sources, name), "rb").read()
    # Only 31-sample modules whose stored patterns are all there: the variants stay valid.
    if len(data) > header and data[1080:1084] in (b"M.K.", b"M!K!", b"4CHN", b"FLT4") \
            and len(data) >= header + 1024 * patterns_of(data):
        modules.append((os.path.splitext(name)[0], data))
if not modules:
    sys.exit(f"make_real_collection: no 31-sample module in {sources}")

for i in range(count):
    stem, source = modules[i % len(modules)]
    variant = i // len(modules)
    data = bytearray(source)
    if variant % 10 != 0:
        suffix = f" v{variant}".encode()
        title = bytes(source[:20]).split(b"\0")[0][:20 - len(suffix)] + suffix
        data[0:20] = title.ljust(20, b"\0")
        cells = patterns_of(source) * 256
        for j in range(3):
            cell = header + 4 * ((variant * 7919 + j * 104729) % cells)
            data[cell + 2] = (data[cell + 2] & 0xF0) | 0x0C  # the sample and period kept
            data[cell + 3] = (variant + j) % 65
    sub = os.path.join(folder, f"group{i // 1000}", f"folder{i // 50 % 20}")
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, f"{stem}-{i}.mod"), "wb") as out:
        out.write(data)
PY
