#!/usr/bin/env bash
# Makes a large collection out of a small one without the disk it would take: COPIES folders
# in DEST, each a tree of hard links to the files of SOURCE (cp -al), so that every module
# appears COPIES times under its own path.
#   bench/link_collection.sh <source folder> <dest folder> <copies>
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: link_collection.sh <source folder> <dest folder> <copies>" >&2; exit 1; }
source=$1
dest=$2
copies=$3
[ -d "$source" ] || { echo "link_collection: no folder $source" >&2; exit 1; }
mkdir -p "$dest"
for copy in $(seq 1 "$copies"); do
    cp -al "$source" "$dest/copy$copy"
done
