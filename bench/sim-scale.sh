#!/usr/bin/env bash
# Scale benchmark of the radio module simulator: one simulator with N links (2N modules,
# a channel per link), driven by vz_sim_load, which plays the root tester and the node
# responder on every pair of ports with the programs' pacing (size query, block requests
# with replies of 5 + packet bytes, end request; the root's delay, five reads and 50 ms
# tick; the node's 50 ms pause). It reports:
#   - the simulator's own lateness of every data write against the time its link model
#     gave it (p50, p99, max, writes over 2 ms), from its counters;
#   - the excess of every frame's arrival, as the driver sees it, over the modelled
#     delivery time (simulator input and output plus the driver's own wake-up);
#   - the simulator's CPU time over the run, its share of one core and per link;
#   - beside them, the lateness of plain timer wake-ups of a third process that does
#     nothing else (vz_sim_load --baseline) over the same time: what the machine's
#     scheduler costs at that moment whatever the simulator does;
#   - the load average before and after (the machine may be shared), and the time the
#     host took the virtual machine's processors away from it (steal) during the run.
#
# Usage: bench/sim-scale.sh [options]
#   --links N          links (default 100)
#   --seconds S        length of the run (default 120)
#   --delay MS         the root's delay (default 129: replies of 261 bytes at SF7 are
#                      found by the fifth read whatever the node's turn)
#   --packet N         block size (default 256)
#   --file BYTES       file size per transfer (default 2048)
#   --pause-ms MS      pause after each transfer (default 0; the programs pause 30 s)
#   --slice-us US      run the simulator with --sched-slice-us US
#   --fifo PRIO        run the simulator and the baseline under the real-time policy
#                      SCHED_FIFO at priority PRIO (chrt -f; needs the right to do so)
#   --sim-arg ARG      one more simulator argument (repeatable)
#   --build DIR        build directory (default build-bench; configured and built if missing)
#   --keep             keep the scratch directory
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
links=100 seconds=120 delay=129 packet=256 file=2048 pause=0 slice= fifo= keep=0
build=build-bench
sim_args=()

die() { echo "sim-scale: $*" >&2; exit 2; }

while [ $# -gt 0 ]; do
  case "$1" in
    --links) links=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --delay) delay=${2:?}; shift 2 ;;
    --packet) packet=${2:?}; shift 2 ;;
    --file) file=${2:?}; shift 2 ;;
    --pause-ms) pause=${2:?}; shift 2 ;;
    --slice-us) slice=${2:?}; shift 2 ;;
    --fifo) fifo=${2:?}; shift 2 ;;
    --sim-arg) sim_args+=("${2:?}"); shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (try --help)" ;;
  esac
done
for n in "$links" "$seconds" "$delay" "$packet" "$file" "$pause" ${slice:+"$slice"} ${fifo:+"$fifo"}; do
  [[ "$n" =~ ^[0-9]+$ ]] || die "not a number: $n"
done
[[ "$build" = /* ]] || build="$repo/$build"
[ -n "$slice" ] && sim_args+=(--sched-slice-us "$slice")
rt=()
if [ -n "$fifo" ]; then
  rt=(chrt -f "$fifo")
  chrt -f "$fifo" true 2>/dev/null || die "cannot run under SCHED_FIFO $fifo here"
fi

if [ ! -x "$build/bin/vedazazur_sim" ] || [ ! -x "$build/bin/vz_sim_load" ]; then
  echo "sim-scale: building into $build" >&2
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZ_TESTS=OFF -DVZ_BENCH=ON >/dev/null
  cmake --build "$build" --target vedazazur_sim vz_sim_load -j2 >/dev/null
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sim-scale.XXXXXX")
sim_pid=
base_pid=
cleanup() {
  [ -z "$base_pid" ] || { kill -TERM "$base_pid" 2>/dev/null || true; wait "$base_pid" 2>/dev/null || true; }
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ "$keep" = 1 ]; then echo "sim-scale: kept $scratch" >&2; else rm -rf "$scratch"; fi
}
trap cleanup EXIT

"${rt[@]}" "$build/bin/vedazazur_sim" --modules $((2 * links)) --ports-file "$scratch/ports" \
  --stats-file "$scratch/stats.json" "${sim_args[@]}" >"$scratch/sim.out" 2>"$scratch/sim.err" &
sim_pid=$!
for _ in $(seq 200); do
  [ -f "$scratch/ports" ] && break
  kill -0 "$sim_pid" 2>/dev/null || die "the simulator ended: $(cat "$scratch/sim.err")"
  sleep 0.05
done
[ -f "$scratch/ports" ] || die "the simulator gave no ports"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
steal() { awk '/^cpu / { print $9 }' /proc/stat; }
steal_before=$(steal)
"${rt[@]}" "$build/bin/vz_sim_load" --baseline "$seconds" >"$scratch/baseline.out" 2>&1 &
base_pid=$!
echo "simulator: ${sim_args[*]:-default options}${fifo:+, SCHED_FIFO $fifo}; $links links; ${seconds} s; delay $delay, packet $packet, file $file, pause ${pause} ms"
"$build/bin/vz_sim_load" --ports "$scratch/ports" --links "$links" --seconds "$seconds" --delay "$delay" \
  --packet "$packet" --file "$file" --pause-ms "$pause" --sim-pid "$sim_pid"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
steal_after=$(steal)
wait "$base_pid" || true
base_pid=

kill -TERM "$sim_pid"
wait "$sim_pid" || true
sim_pid=
json=$(grep '^{' "$scratch/sim.out" | tail -n1)
num() { echo "$json" | grep -o "\"$1\":[0-9.]*" | head -n1 | cut -d: -f2; }
busy=$(echo "$json" | grep -o '"delivered_frames_ab":[1-9][0-9]*' | wc -l)
echo "simulator lateness of data writes (us): p50 $(num lateness_p50_us)  p99 $(num lateness_p99_us)  max $(num lateness_max_us)  over 2 ms $(num lateness_over_2ms) of $(num lateness_writes)"
cat "$scratch/baseline.out"
echo "links that carried frames: $busy of $links; lost $(num lost), collisions $(num collisions), overflow $(num overflow_bytes), short writes $(num write_short_bytes)"
echo "load average (1, 5, 15 min): before $load_before, after $load_after; $(nproc) cores"
awk -v t=$((steal_after - steal_before)) -v hz="$(getconf CLK_TCK)" -v s="$seconds" -v n="$(nproc)" \
  'BEGIN { printf "steal: %.1f s of the processors taken by the host over the run (%.1f%% of their time)\n", t / hz, 100 * t / hz / s / n }'
