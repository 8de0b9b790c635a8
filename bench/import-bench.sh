#!/usr/bin/env bash
# A bulk import as a user runs it: `tablestore rows put` of a JSON Lines file against
# tablestore-local on an in-memory database, timed from start to exit of the tool.
#
#   bash bench/import-bench.sh [BUILD_DIR] [--rows N] [--runs R] [--batch B] [--quick]
#
# BUILD_DIR (default: build) holds tools/tablestore and server/tablestore-local; a relative
# one is taken from the project's root. Each run imports the same N rows (default 100,000;
# ten columns: four strings, three integers, two doubles, a boolean) into a new table, in
# batches of B rows (default 100, the tool's own default), and the table is deleted after.
# Prints every run and then the median and spread (min-max) of the time and of rows per
# second. --quick imports 2,000 rows once, to check that it all still works.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
rows=100000
runs=5
batch=100
while [ $# -gt 0 ]; do
  case "$1" in
    --rows) rows=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --batch) batch=$2; shift 2 ;;
    --quick) rows=2000; runs=1; shift ;;
    -*) echo "import-bench: unknown option $1" >&2; exit 2 ;;
    *) build_dir=$1; shift ;;
  esac
done

tool="$build_dir/tools/tablestore"
service="$build_dir/server/tablestore-local"
for program in "$tool" "$service"; do
  if [ ! -x "$program" ]; then
    echo "import-bench: $program is missing" >&2
    exit 1
  fi
done

work=$(mktemp -d)
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The rows: every one made from its index, the same in every run.
awk -v n="$rows" 'BEGIN {
  for (i = 0; i < n; i++) {
    printf "{\"partition\":\"p%d\",\"rowKey\":\"r%07d\",\"name\":\"Name %d\",\"city\":\"Zürich\",", i % 16, i, i
    printf "\"email\":\"user%d@example.org\",\"note\":\"row %d of the import\",\"age\":%d,", i, i, 18 + i % 80
    printf "\"visits\":%d,\"balance\":%d,\"score\":%d.%03d,\"ratio\":0.%03d,\"active\":%s}\n", \
      i * 7, i * 13 - 50000, i % 100, i % 1000, (i * 3) % 1000, (i % 3 == 0) ? "true" : "false"
  }
}' >"$work/rows.jsonl"
bytes=$(wc -c <"$work/rows.jsonl")

"$service" --memory --port 0 --quiet >"$work/service.log" 2>&1 &
service_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*listening on .* port \([0-9]*\).*/\1/p' "$work/service.log")
  [ -n "$port" ] && break
  sleep 0.05
done
if [ -z "$port" ]; then
  cat "$work/service.log" >&2
  echo "import-bench: tablestore-local did not start" >&2
  exit 1
fi
cli=("$tool" --service "http://127.0.0.1:$port" --owner import-bench --format json)
"${cli[@]}" ns create bench >/dev/null

echo "import-bench: $rows rows ($bytes bytes of JSON Lines) in batches of $batch, $runs runs"
times=()
for run in $(seq 1 "$runs"); do
  "${cli[@]}" table create bench "import$run" >/dev/null
  start=$(date +%s%N)
  "${cli[@]}" rows put bench "import$run" "$work/rows.jsonl" --batch "$batch" --no-progress \
    >/dev/null
  end=$(date +%s%N)
  "${cli[@]}" table delete bench "import$run" >/dev/null
  ms=$(((end - start) / 1000000))
  times+=("$ms")
  echo "import-bench: run $run: $ms ms"
done

printf '%s\n' "${times[@]}" | sort -n | awk -v rows="$rows" '
  { t[NR] = $1 }
  END {
    median = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    printf "import-bench: median %.0f ms (%d-%d), %.0f rows/s (%.0f-%.0f)\n", median, t[1], t[NR],
      rows * 1000 / median, rows * 1000 / t[NR], rows * 1000 / t[1]
  }'
