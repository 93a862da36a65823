#!/usr/bin/env bash
# All speed figures in one run: the scan against a literal scan (Google Benchmark), the whole
# process against the minimal C reader on a 4 MB and a 30 KB module (hyperfine), and the
# peak memory of both runs (GNU time). Needs libbenchmark-dev, hyperfine, time and python3.
#   bench/run_bench.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBELVANE_BENCH=ON -DBELVANE_TESTS=OFF > /dev/null
cmake --build "$build" > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== scan_patterns against the literal scan"
"$build/bench/scan_benchmark" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json > "$work/scan.json"
python3 - "$work/scan.json" << 'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
fast, literal = runs["scan_patterns"], runs["literal_scan"]
print(f"scan_patterns {fast / 1000:.1f} us, literal scan {literal / 1000:.1f} us (medians of 5): "
      f"{literal / fast:.1f} times faster")
PY

# The demo module's header and patterns, padded with sample bytes to the sizes measured.
cp "$root/examples/demo.mod" "$work/large.mod" && truncate -s 4000000 "$work/large.mod"
cp "$root/examples/demo.mod" "$work/small.mod" && truncate -s 30000 "$work/small.mod"
# The most the analysis can address: a list that reaches pattern 127, so 128 stored patterns.
cp "$work/large.mod" "$work/widest.mod"
printf '\x7f' | dd of="$work/widest.mod" bs=1 seek=1079 conv=notrunc status=none

echo "== whole process, Belvane against the minimal C reader"
cd "$work"
for module in large.mod small.mod; do
    hyperfine -N --warmup 100 --runs 2000 --export-json "$module.json" \
        "$build/bench/minimal_reader $module" "$build/belvane $module" > /dev/null
    python3 - "$module" "$module.json" << 'PY'
import json, sys
medians = [r["median"] for r in json.load(open(sys.argv[2]))["results"]]
c, belvane = medians
print(f"{sys.argv[1]}: minimal C reader {c * 1e3:.3f} ms, Belvane {belvane * 1e3:.3f} ms "
      f"(medians of 2000): ratio {belvane / c:.2f}")
PY
done

echo "== peak memory of Belvane"
large=$(/usr/bin/time -f %M "$build/belvane" large.mod 2>&1 > /dev/null)
small=$(/usr/bin/time -f %M "$build/belvane" small.mod 2>&1 > /dev/null)
widest=$(/usr/bin/time -f %M "$build/belvane" widest.mod 2>&1 > /dev/null)
python3 -c "print(f'4 MB module {$large} KB, 30 KB module {$small} KB: ratio {$large / $small:.3f}')"
python3 -c "print(f'4 MB module with 128 stored patterns {$widest} KB: ratio {$widest / $small:.3f}')"
