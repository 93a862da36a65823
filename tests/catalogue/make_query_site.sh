#!/usr/bin/env bash
# Makes the collection of the filter language's cases (tests/query/query_collection.hpp) and its
# site, so that the table's script runs the cases of tests/query/filter_cases.tsv on the rows the
# command line's --playlist runs them on:
#   make_query_site.sh <belvane-index> <write_query_collection> <work folder>
# The database is <work folder>/collection.db, written by a run; the site, <work folder>/site,
# is then made from the database alone.
set -euo pipefail
index=$(realpath "$1")
writer=$(realpath "$2")
work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$writer" collection
"$index" --quiet --db collection.db collection
"$index" --quiet --db collection.db --catalogue site
[ -f site/modules.html ] && [ -f site/modules.js ] || {
    echo "make_query_site.sh: the site lacks its table"; exit 1; }
echo "make_query_site.sh: $(find site -type f | wc -l) files in $work/site"
