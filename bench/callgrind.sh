#!/usr/bin/env bash
# Instruction counts of the microbenchmarks under valgrind's callgrind: each benchmark runs
# twice with a fixed number of iterations, and the difference of the two program totals
# divided by the difference of the iterations is the count of one iteration (start-up,
# set-up and report cancel out). Unlike wall time, it does not depend on the machine's load.
#
# Usage: bench/callgrind.sh [--build DIR] [--filter REGEX]
#   --build DIR     build directory configured with -DVZ_BENCH=ON (default build-bench)
#   --filter REGEX  only the benchmarks whose name matches (default: all)
# Output: one line per benchmark: name, bytes per iteration, instructions per iteration,
# instructions per byte.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=build-bench
filter=.
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=${2:?}; shift 2 ;;
    --filter) filter=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "callgrind: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ "$build" = /* ]] || build="$repo/$build"
bench="$build/bin/vz_bench"
[ -x "$bench" ] || { echo "callgrind: no $bench (configure with -DVZ_BENCH=ON and build vz_bench)" >&2; exit 2; }
command -v valgrind >/dev/null || bash "$repo/scripts/deps.sh" valgrind

work=$(mktemp -d /tmp/vz_callgrind.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Names and bytes per iteration, from one short native run.
"$bench" --iterations=1 --benchmark_filter="$filter" --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR > 1 { gsub(/"/, "", $1); sub(/\/iterations:[0-9]+$/, "", $1); print $1, ($NF == "" ? 0 : $NF) }' \
  > "$work/list"

# Total instructions of one run of benchmark $1 with $2 iterations.
total_ir() {
  local out="$work/cg.out"
  valgrind --tool=callgrind --callgrind-out-file="$out" \
    "$bench" --iterations="$2" --benchmark_filter="^$1(/iterations:[0-9]+)?\$" >/dev/null 2>&1
  awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

# Fewer iterations for the benchmarks that open files.
iterations_for() {
  case "$1" in
    loadCfgini*|SimpleIni*|trace_log*) echo "20 120" ;;
    *) echo "1000 11000" ;;
  esac
}

printf '%-28s %8s %14s %10s\n' benchmark B/iter Ir/iter Ir/byte
while read -r name bytes; do
  read -r n1 n2 < <(iterations_for "$name")
  ir1=$(total_ir "$name" "$n1")
  ir2=$(total_ir "$name" "$n2")
  awk -v name="$name" -v b="$bytes" -v a="$ir1" -v c="$ir2" -v n1="$n1" -v n2="$n2" 'BEGIN {
    per = (c - a) / (n2 - n1)
    if (b > 0) printf "%-28s %8d %14.1f %10.2f\n", name, b, per, per / b
    else       printf "%-28s %8s %14.1f %10s\n", name, "-", per, "-"
  }'
done < "$work/list"
