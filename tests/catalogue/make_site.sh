#!/usr/bin/env bash
# Makes the test collection and its catalogue, for the link check, the browser tests and the
# README's screenshots:
#   make_site.sh <belvane-index> <write_catalogue_collection> <work folder> [--previews]
# The site is <work folder>/site; the collection's paths are relative (collection/...), as a
# user in the collection's parent folder would give them. A named pipe given as a PATH makes
# a row of status "error".
set -euo pipefail
index=$(realpath "$1")
writer=$(realpath "$2")
work=$3
previews=${4:-}  # --previews: the site with them, which only a build with previews can write
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$writer" collection
# One modification time for every module, so that the same collection gives the same site.
find collection -type f -exec touch -d @1767225600 {} +
mkfifo collection/unreadable.mod
status=0
"$index" --quiet --db collection.db --catalogue site ${previews:+"$previews"} collection collection/unreadable.mod 2> run.err || status=$?
# The pipe is an error of its own (status 2); anything else is a failure of the run.
unexpected=$(grep -v -e 'unreadable.mod: not a regular file' -e ': [0-9]* added, ' -e '^belvane-index: catalogue site: ' \
    -e '^belvane-index: previews: [0-9]* rendered$' run.err || true)
if [ "$status" -ne 2 ] || [ -n "$unexpected" ]; then
    echo "make_site.sh: belvane-index ended with status $status:"
    cat run.err
    exit 1
fi
[ -f site/index.html ] && [ -f site/modules.html ] && [ -f site/modules.js ] || {
    echo "make_site.sh: the site lacks its main pages"; exit 1; }
if [ -n "$previews" ] && ! compgen -G 'site/audio/*.opus' > /dev/null; then
    echo "make_site.sh: the site has no preview that sounds"; exit 1
fi
echo "make_site.sh: $(find site -type f | wc -l) files in $work/site"
