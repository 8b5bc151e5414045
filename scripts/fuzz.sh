#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for the given time, one after another.
#
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]
#        scripts/fuzz.sh --campaign [least-executions] [target...]
#   seconds-per-target  default 60
#   target              names as in fuzz/CMakeLists.txt (default: all of them)
# Environment: VZ_FUZZ_BUILD (build directory, default build-fuzz); VZ_FUZZ_JOBS (fuzzers side
# by side in a campaign's rounds, default 1; see campaign_round).
#
# A campaign runs each target in rounds of VZ_FUZZ_ROUND executions (default 1000000) until
# it has made at least least-executions (default 10000000) and found no new edge in the last
# half of its executions, or until VZ_FUZZ_MAX_SECONDS (default: no limit) have passed, when
# its figures are marked partial. Afterwards the inputs of its corpus that add edges to
# fuzz/corpus/<target> are merged into it (libFuzzer -merge=1; VZ_FUZZ_MERGE=0 skips this),
# and a line per target in the table format of docs/fuzzing.md is appended to
# <build>/fuzz-logs/campaign.md. The figures so far are kept after every round in
# <build>/fuzz-logs/<target>.campaign-state; with VZ_FUZZ_RESUME=1 a campaign that the time
# limit stopped goes on from them (its line is then marked resumed).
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

campaign=0
if [ "${1:-}" = "--campaign" ]; then
  campaign=1
  shift
  least=${1:-10000000}
  shift || true
else
  seconds=${1:-60}
  shift || true
fi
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

# The campaign: each target in rounds until its coverage
# has stopped growing. Figures per target: executions, executions a second (over the wall
# time of the rounds), edges covered, and the execution and second at which the last new
# edge was found.

# 1234567 as 1,234,567.
grouped() {
  echo "$1" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta'
}

# The figures of one fuzzer's log: "execs cov ft last_new_exec".
round_figures() {
  local log=$1 execs cov ft last
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  # The last line that raised the edge count (not only the features) within the round.
  last=$(awk '/INITED cov:/ { for (i = 1; i <= NF; i++) if ($i == "cov:") c = $(i + 1) }
              /NEW +cov:|REDUCE +cov:/ { for (i = 1; i <= NF; i++) if ($i == "cov:" && $(i + 1) > c) {
                  c = $(i + 1); n = substr($1, 2) } }
              END { print n + 0 }' "$log")
  echo "${execs:-0} ${cov:-0} ${ft:-0} $last"
}

# Executions of one round; its log is $log. Prints "execs seconds cov ft last_new_exec rc".
# With VZ_FUZZ_JOBS=N (default 1) the round is N fuzzers side by side on the same corpus,
# each taking up what the others add (libFuzzer reloads it every second), logs $log.1 to
# $log.N, each making its share of the executions. Their edges together are counted by a
# load of the corpus afterwards ($log); an edge found at a fuzzer's execution k is put at
# execution N * k of the round, as the fuzzers run at about the same speed.
campaign_round() {
  local bin=$1 t=$2 work=$3 artifacts=$4 log=$5 runs=$6 jobs=${VZ_FUZZ_JOBS:-1}
  local args=(-runs="$((runs / jobs))" -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [ -f "fuzz/dict/$t.dict" ]; then
    args+=(-dict="fuzz/dict/$t.dict")
  fi
  local start end rc=0 j pid pids=() execs cov ft last
  start=$(date +%s.%N)
  if [ "$jobs" -le 1 ]; then
    "$bin" "${args[@]}" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
    end=$(date +%s.%N)
    read -r execs cov ft last < <(round_figures "$log")
    echo "$execs $(echo "$end - $start" | bc) $cov $ft $last $rc"
    return
  fi
  for j in $(seq "$jobs"); do
    "$bin" "${args[@]}" "$work" "fuzz/corpus/$t" >"$log.$j" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || { j=$?; [ "$rc" -ne 0 ] || rc=$j; }
  done
  end=$(date +%s.%N)
  local sum=0 latest=0 j_execs j_cov j_ft j_last
  for j in $(seq "$jobs"); do
    read -r j_execs j_cov j_ft j_last < <(round_figures "$log.$j")
    sum=$((sum + j_execs))
    [ $((jobs * j_last)) -gt "$latest" ] && latest=$((jobs * j_last))
  done
  "$bin" -runs=0 "$work" "fuzz/corpus/$t" >"$log" 2>&1 || { j=$?; [ "$rc" -ne 0 ] || rc=$j; }
  read -r execs cov ft last < <(round_figures "$log")
  echo "$sum $(echo "$end - $start" | bc) $cov $ft $latest $rc"
}

# Runs one target's campaign; appends its table line to $build/fuzz-logs/campaign.md.
campaign_target() {
  local build=$1 least=$2 t=$3
  local bin="$build/fuzz/fuzz_$t" work="$build/fuzz-corpus/$t" artifacts="$build/fuzz-artifacts/$t"
  local round=${VZ_FUZZ_ROUND:-1000000} limit=${VZ_FUZZ_MAX_SECONDS:-0}
  mkdir -p "$work" "$artifacts"
  local total=0 secs=0 cov=0 ft=0 last_exec=0 last_sec=0 n=0 partial="" found="nothing" status=0
  local state="$build/fuzz-logs/$t.campaign-state" resumed=""
  [ "${VZ_FUZZ_JOBS:-1}" -le 1 ] || resumed=" (${VZ_FUZZ_JOBS} processes)"
  if [ "${VZ_FUZZ_RESUME:-0}" = 1 ] && [ -s "$state" ]; then
    read -r total secs cov ft last_exec last_sec n <"$state"
    resumed="$resumed (resumed)"
    echo "   resumed after round $n: $total execs, ${secs%.*} s, cov $cov, last new edge at $last_exec"
  fi
  while :; do
    n=$((n + 1))
    local log="$build/fuzz-logs/$t.campaign.$n.log"
    local r_execs r_secs r_cov r_ft r_last rc
    read -r r_execs r_secs r_cov r_ft r_last rc < <(campaign_round "$bin" "$t" "$work" "$artifacts" "$log" "$round")
    # A rise seen only when the round loaded its corpus again came from inputs the campaign
    # had already run (it can happen where the edges an input reaches depend on the
    # process's addresses): it is not a new edge. The first round's load sets the start.
    if [ "$r_cov" -gt "$cov" ] && { [ "$r_last" -gt 0 ] || [ "$cov" -eq 0 ]; }; then
      # The new edge's second within the round, from its share of the round's executions.
      last_exec=$((total + r_last))
      last_sec=$(echo "$secs + $r_secs * $r_last / ($r_execs + 1)" | bc -l)
      cov=$r_cov
    fi
    [ "$r_ft" -gt "$ft" ] && ft=$r_ft
    total=$((total + r_execs))
    secs=$(echo "$secs + $r_secs" | bc -l)
    echo "   round $n: $total execs, ${secs%.*} s, cov $cov ft $ft, last new edge at $last_exec"
    if [ "$rc" -ne 0 ]; then
      found="PROBLEM (exit $rc, log $log*): $(ls -t "$artifacts" | head -1)"
      status=1
      rm -f "$state"  # a campaign that found a problem is not resumed past it
      break
    fi
    echo "$total $secs $cov $ft $last_exec $last_sec $n" >"$state"
    if [ "$total" -ge "$least" ] && [ $((2 * last_exec)) -le "$total" ]; then
      break
    fi
    if [ "$limit" -gt 0 ] && [ "$(echo "$secs >= $limit" | bc)" = 1 ]; then
      partial=" (partial)"
      break
    fi
  done
  if [ "${VZ_FUZZ_MERGE:-1}" = 1 ] && [ "$status" = 0 ]; then
    # Inputs that add edges, not hit counts: a few files rather than a hundred.
    "$bin" -merge=1 -use_counters=0 "fuzz/corpus/$t" "$work" >"$build/fuzz-logs/$t.merge.log" 2>&1
  fi
  local edges rate
  edges=$(sed -n 's/.*(\([0-9]*\) inline 8-bit counters).*/\1/p' "$build/fuzz-logs/$t.campaign.1.log" | head -1)
  rate=$(echo "$total / $secs" | bc)
  printf '| `%s`%s | %s | %s | %s / %s | %s | %s (%.0f s of %.0f) | %s |\n' "$t" "$resumed$partial" \
    "$(grouped "$total")" "$(grouped "$rate")" "$cov" "${edges:-?}" "$(grouped "$ft")" \
    "$(grouped "$last_exec")" "$last_sec" "$secs" "$found" | tee -a "$build/fuzz-logs/campaign.md"
  return $status
}

campaign_all() {
  local build=$1 least=$2 status=0 t
  shift 2
  for t in "$@"; do
    echo "== campaign fuzz_$t: at least $least executions, until no new edge in the last half"
    campaign_target "$build" "$least" "$t" || status=1
  done
  return $status
}

# Files the targets write (scratch files, trace log) go to memory when it can be had.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir -p "$build/fuzz-logs"
if [ "$campaign" = 1 ]; then
  campaign_all "$build" "$least" $targets
  exit $?
fi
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
