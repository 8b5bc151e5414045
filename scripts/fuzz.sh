#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for the given time, one after another.
#
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]
#   seconds-per-target  default 60
#   target              names as in fuzz/CMakeLists.txt (default: all of them)
# Environment: VZ_FUZZ_BUILD (build directory, default build-fuzz).
#
# Each target starts from its seed corpus fuzz/corpus/<target> (read only) and grows its
# own corpus in <build>/fuzz-corpus/<target>, kept between runs. A crash or a failed check
# leaves its input in <build>/fuzz-artifacts/<target>/; minimise it with
#   <build>/fuzz/fuzz_<target> -minimize_crash=1 -runs=100000 <file>
# and add the result to fuzz/corpus/<target>/ so that the test suite replays it.
# The output of each run is in <build>/fuzz-logs/<target>.log; a summary line per target
# is printed at the end. The exit status is 1 when any target found a problem.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=${VZ_FUZZ_BUILD:-build-fuzz}
all_targets=$(sed -n 's/^vz_fuzz_target(\([a-z_]*\).*/\1/p' fuzz/CMakeLists.txt)
targets=${*:-$all_targets}

for t in $targets; do
  if ! grep -qx "$t" <<<"$all_targets"; then
    echo "unknown fuzz target: $t (known: $(echo $all_targets))" >&2
    exit 2
  fi
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DVZ_FUZZ=ON -DVZ_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
else
  cmake -S . -B "$build" >/dev/null  # picks up targets added since the last run
fi
cmake --build "$build" -j2 --target $(for t in $targets; do echo "fuzz_$t"; done)

# Files the targets write (scratch files, trace log) go to memory when it can be had.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir -p "$build/fuzz-logs"
summary=()
status=0
for t in $targets; do
  work="$build/fuzz-corpus/$t"
  artifacts="$build/fuzz-artifacts/$t"
  log="$build/fuzz-logs/$t.log"
  mkdir -p "$work" "$artifacts"
  args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [ -f "fuzz/dict/$t.dict" ]; then
    args+=(-dict="fuzz/dict/$t.dict")
  fi
  echo "== fuzz_$t for ${seconds}s (log: $log)"
  rc=0
  "$build/fuzz/fuzz_$t" "${args[@]}" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
  edges=$(sed -n 's/.*(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" | head -1)
  found="nothing"
  if [ "$rc" -ne 0 ]; then
    found="PROBLEM (exit $rc): $(ls -t "$artifacts" | head -1)"
    status=1
    grep -m1 -E 'ERROR: |runtime error|FUZZ_CHECK failed' "$log" || true
  fi
  summary+=("$t: ${execs:-?} execs, ${rate:-?} exec/s, ${cov:-cov ?} (of ${edges:-?} edges), corpus $(ls "$work" | wc -l) files, found: $found")
done

echo "== summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
exit $status
