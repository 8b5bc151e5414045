#!/usr/bin/env bash
# The report at scale: vedazazur_report over a generated result log of millions of lines
# (text, JSON, the JSON event stream, and text with the chart), its read speed per CPU second
# next to `wc -l` on the same file in the same run, its peak resident memory, and the CPU that
# --follow uses while the log is idle. With --compare OLD, the outputs of an older
# vedazazur_report on several generated logs of ordinary size must be byte for byte the same.
#
#   scripts/bench-report.sh [--build DIR] [--lines N] [--seed S] [--idle-seconds T]
#                           [--compare OLD_REPORT] [--keep]
#
# The generated log lives in a scratch directory under ${TMPDIR:-/tmp}, removed at the end
# unless --keep.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-bench"
lines=5000000
seed=1
idle=60
old=""
keep=0

usage() { sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --lines) lines=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --idle-seconds) idle=$2; shift 2 ;;
    --compare) old=$(readlink -f "$2"); shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

say() { echo "bench-report: $*" >&2; }

report="$build/bin/vedazazur_report"
gen="$build/bin/vz_gen_result_log"
if [ ! -x "$report" ] || [ ! -x "$gen" ]; then
  say "building into $build"
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZ_TESTS=OFF -DVZ_BENCH=ON >/dev/null
  cmake --build "$build" --target vedazazur_report vz_gen_result_log -j2 >/dev/null
fi
[ -x /usr/bin/time ] || bash "$repo/scripts/deps.sh" time

scratch=$(mktemp -d "${TMPDIR:-/tmp}/bench-report.XXXXXX")
follower=""
cleanup() {
  if [ -n "$follower" ]; then kill -TERM "$follower" 2>/dev/null || true; wait "$follower" 2>/dev/null || true; fi
  if [ "$keep" = 1 ]; then say "kept $scratch"; else rm -rf "$scratch"; fi
}
trap cleanup EXIT

# Runs a command with its output to $1; prints "user sys wall maxrss_kb".
measure() {
  local out=$1; shift
  /usr/bin/time -o "$scratch/time" -f "%U %S %e %M" "$@" >"$out"
  cat "$scratch/time"
}

# MB per CPU second (user + sys) of a file of $1 bytes.
speed() { awk -v b="$1" -v u="$2" -v s="$3" 'BEGIN { c = u + s; if (c < 0.01) c = 0.01; printf "%.0f", b / 1e6 / c }'; }

compare_outputs() {
  local fails=0 sizes n s r f b bin
  for sizes in "300 3 40" "400 11 3" "2000 4 100000" "20000 5 100000" "50000 7 5000" "200000 9 20000" "300000 13 300000"; do
    read -r n s r <<<"$sizes"
    "$gen" --lines "$n" --seed "$s" --run-length "$r" "$scratch/cmp.log"
    for f in "" --csv --json --json-stream; do
      for b in old new; do
        bin=$report; [ $b = old ] && bin=$old
        (cd "$scratch" && "$bin" $f --svg "$b.svg" cmp.log | sed 's/"host_time": [0-9.]*//' >"$b.out")
        (cd "$scratch" && "$bin" $f --svg "$b.in.svg" - <cmp.log | sed 's/"host_time": [0-9.]*//' >"$b.in.out")
      done
      for x in out svg in.out in.svg; do
        if ! cmp -s "$scratch/old.$x" "$scratch/new.$x"; then
          say "DIFFERENT: $n lines, seed $s, run length $r, format '${f:-text}', $x"; fails=$((fails + 1))
        fi
      done
    done
    say "compared $n lines (seed $s, run length $r): text, CSV, JSON, JSON stream, each with the chart, from the file and from standard input"
  done
  rm -f "$scratch"/cmp.log "$scratch"/old.* "$scratch"/new.*
  [ $fails = 0 ] || exit 1
}

# CPU of --follow over $idle seconds while nothing is appended: its time on a CPU in
# nanoseconds (/proc/PID/schedstat), and its user and system ticks as a cross-check.
follow_idle() {
  local log=$1 ns0 ns1 t0 t1
  "$report" --follow "$log" >/dev/null 2>&1 &
  follower=$!
  sleep 2
  ns0=$(awk '{ print $1 }' "/proc/$follower/schedstat"); t0=$(awk '{ print $14 + $15 }' "/proc/$follower/stat")
  sleep "$idle"
  ns1=$(awk '{ print $1 }' "/proc/$follower/schedstat"); t1=$(awk '{ print $14 + $15 }' "/proc/$follower/stat")
  kill -TERM "$follower"; wait "$follower" 2>/dev/null || true; follower=""
  awk -v d=$((ns1 - ns0)) -v t=$((t1 - t0)) -v h="$(getconf CLK_TCK)" -v s="$idle" \
    'BEGIN { printf "follow, idle log: %.3f ms on a CPU in %d s = %.5f %% of a core (%d ticks of 1/%d s)\n", d / 1e6, s, 100 * d / 1e9 / s, t, h }'
}

echo "load before: $(uptime)"
[ -z "$old" ] || compare_outputs
log="$scratch/logVedaZazur.txt"
"$gen" --lines "$lines" --seed "$seed" "$log"
bytes=$(stat -c %s "$log")
cat "$log" >/dev/null   # in the page cache for every reader alike
echo "log: $lines lines, $bytes bytes (seed $seed)"
read -r u s w m < <(measure /dev/null wc -l "$log")
wc_speed=$(speed "$bytes" "$u" "$s")
echo "wc -l: user $u s, sys $s s, wall $w s, $wc_speed MB per CPU second"
printf '%-22s %7s %7s %7s %9s %9s %8s\n' "report" "user_s" "sys_s" "wall_s" "MB/cpu_s" "vs_wc_-l" "max_RSS"
for form in text --json --json-stream --csv "text --svg"; do
  args=()
  case "$form" in
    text) ;;
    "text --svg") args=(--svg "$scratch/chart.svg") ;;
    *) args=("$form") ;;
  esac
  read -r u s w m < <(measure /dev/null "$report" "${args[@]}" "$log")
  v=$(speed "$bytes" "$u" "$s")
  printf '%-22s %7s %7s %7s %9s %8s %6s KiB\n' "$form" "$u" "$s" "$w" "$v" \
    "$(awk -v a="$v" -v b="$wc_speed" 'BEGIN { printf "1/%.1f", b / a }')" "$m"
done
follow_idle "$log"
echo "load after: $(uptime)"
