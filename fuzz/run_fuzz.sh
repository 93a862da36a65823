#!/usr/bin/env bash
# Runs the libFuzzer target for a bounded time, seeded with the test modules and the demo.
# Any crash, hang, leak, sanitizer report or incomplete report fails the run; the input that
# caused it is left in tests/regressions/ to be kept as a fixture.
#   fuzz/run_fuzz.sh <fuzz build folder> <native build folder> [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fuzzer="$1/fuzz/fuzz_report"
fixtures="$2/tests/write_fixtures"
seconds=${3:-60}

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$fixtures" "$corpus"
cp "$root/examples/demo.mod" "$corpus/"
mkdir -p "$root/tests/regressions"
cp "$root"/tests/regressions/*.mod "$corpus/" 2> /dev/null || true

# Every kept regression input first, on its own.
for input in "$root"/tests/regressions/*.mod; do
    [ -e "$input" ] || continue
    "$fuzzer" "$input"
done

"$fuzzer" "$corpus" -max_total_time="$seconds" -max_len=133180 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$root/tests/regressions/" 2>&1 | tail -n 25
