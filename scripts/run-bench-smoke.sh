#!/usr/bin/env bash
# Runs every benchmark program of a build for one short iteration each, so that the
# benchmarks keep building and running. Builds nothing; measures nothing worth keeping.
#
#   bash scripts/run-bench-smoke.sh [BUILD_DIR]     (default: build)
#
# Fails when a program is missing from a build that has the benchmarks, or when one of
# them fails or reports an error. A build configured without them (LTS_BUILD_BENCH=OFF)
# is skipped with a note.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
bench_dir="$build_dir/bench"
if grep -qs '^LTS_BUILD_BENCH:BOOL=OFF' "$build_dir/CMakeCache.txt"; then
  echo "run-bench-smoke: $build_dir is built without the benchmarks; skipped"
  exit 0
fi

programs=(bench_call bench_channel bench_client bench_small_call bench_codec bench_text bench_memory
  bench_hostile_probe)
# bench_local, bench_e2e and bench_isolation exist only when the local table service is
# built; so does the CLI's import against it (bench/import-bench.sh).
with_service=false
if grep -qs '^LTS_BUILD_SERVER:BOOL=ON' "$build_dir/CMakeCache.txt"; then
  with_service=true
  programs+=(bench_local bench_e2e bench_isolation)
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for program in "${programs[@]}"; do
  if [ ! -x "$bench_dir/$program" ]; then
    echo "run-bench-smoke: $bench_dir/$program is missing" >&2
    exit 1
  fi
  echo "run-bench-smoke: $program"
  # One iteration of every benchmark; the peak-memory program fixes its own count.
  arguments=(--benchmark_min_time=0.000001 --benchmark_color=false)
  # bench_isolation is no Google Benchmark program: it takes a number of samples.
  [ "$program" = bench_isolation ] && arguments=(--samples 3)
  # Nor is the small call's probe: it runs its fixed count.
  [ "$program" = bench_small_call ] && arguments=()
  # Nor is the hostile-service probe: it takes a case, here its quickest.
  [ "$program" = bench_hostile_probe ] && arguments=(early413)
  if ! "$bench_dir/$program" "${arguments[@]}" >"$log" 2>&1; then
    cat "$log" >&2
    echo "run-bench-smoke: $program failed" >&2
    exit 1
  fi
done
if [ "$with_service" = true ] && [ -x "$build_dir/tools/tablestore" ]; then
  echo "run-bench-smoke: import-bench.sh"
  if ! bash bench/import-bench.sh "$build_dir" --quick >"$log" 2>&1; then
    cat "$log" >&2
    echo "run-bench-smoke: import-bench.sh failed" >&2
    exit 1
  fi
fi
echo "run-bench-smoke: all ${#programs[@]} benchmark programs ran"
