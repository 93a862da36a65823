#!/usr/bin/env bash
# Makes the README's screenshots of the catalogue again, from the test collection:
#   tests/catalogue/make_screenshots.sh [build folder]
# Needs what the browser tests need (Node.js, npm, chromium) and writes
# docs/catalogue-overview.png and docs/catalogue-module.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build}")
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target belvane-index write_catalogue_collection > /dev/null
browser="$build/tests/catalogue/browser"
[ -f "$browser/screenshots.mjs" ] || { echo "no $browser/screenshots.mjs: Node.js, npm or chromium is missing"; exit 1; }
(cd "$browser" && npm ci --no-audit --no-fund --loglevel=error)
work="$build/tests/catalogue/screenshot-work"
"$root/tests/catalogue/make_site.sh" "$build/belvane-index" \
    "$build/tests/catalogue/write_catalogue_collection" "$work"
node "$browser/screenshots.mjs" "$work/site" "$root/docs"
