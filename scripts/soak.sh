#!/usr/bin/env bash
# Soak test: the radio module simulator with a moderate mix of link faults on its modelled
# (not --fast) link, the node responder and the root tester, left running for a given time.
# The programs' resident memory, open descriptors and CPU time are sampled to a CSV in the
# scratch directory; at the end come the summary of the result log by vedazazur_report, the
# simulator's counters and those figures at start and end. After every transfer counted as
# a success the root's data file is compared with the node's (the root rewrites it only
# when the next transfer begins, 30 s later).
#
# Usage: scripts/soak.sh DURATION [options]
#        scripts/soak.sh --links N DURATION [options]   N links on one simulator
#                                                       (scripts/soak-fleet.sh; --links 1 is this)
#   DURATION           run time: seconds, or with a suffix s, m or h (30m, 2h)
#   --interval SEC     sampling interval (default 60)
#   --size BYTES       size of the node's data file (default 4096)
#   --packet N         block size the root asks for (default 256)
#   --delay MS         the root's delay (default 160: every reply of a 256-byte block is whole
#                      by the fifth read on the default link, most by the third)
#   --seed N           seed of the simulator's faults (default 11)
#   --faults "OPTS"    the simulator's fault options (default: the moderate mix below)
#   --build DIR        build directory of the programs (default build; configured and built
#                      without sanitizers when missing, brought up to date otherwise)
#   --dir DIR          scratch directory (default: a new /tmp/vz_soak.XXXXXX); kept
# Exit status 0 when the programs ran to the end and memory and descriptors did not grow,
# 1 otherwise.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
rig_name=soak
# shellcheck source=rig.sh
. "$repo/scripts/rig.sh"

build=build
interval=60
size=4096
packet=256
delay=160
seed=11
# About one transfer in two meets a fault that fails it (a 4096-byte file in blocks of 256 is
# 18 exchanges, 36 frames).
faults="--loss 0.005 --corrupt 0.01 --split 0.005 --lead0 0.01 --dup 0.01 --late 0.003"
dir=

# --links N: N links run by the fleet soak; one link is this script's own run.
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = --links ]; then
    [ "${2:-}" = 1 ] || exec "$repo/scripts/soak-fleet.sh" "${args[@]}" "$@"
    shift 2
  else
    args+=("$1"); shift
  fi
done
set -- "${args[@]}"

[ $# -ge 1 ] || rig_die "usage: $0 DURATION [options] (try --help)"
case "$1" in
  -h|--help) rig_usage "$0"; exit 0 ;;
esac
duration=$1; shift
case "$duration" in
  *h) duration=$(( ${duration%h} * 3600 )) ;;
  *m) duration=$(( ${duration%m} * 60 )) ;;
  *s) duration=${duration%s} ;;
esac
[[ "$duration" =~ ^[0-9]+$ ]] && [ "$duration" -gt 0 ] || rig_die "bad duration"

while [ $# -gt 0 ]; do
  case "$1" in
    --interval) interval=${2:?}; shift 2 ;;
    --size) size=${2:?}; shift 2 ;;
    --packet) packet=${2:?}; shift 2 ;;
    --delay) delay=${2:?}; shift 2 ;;
    --seed) seed=${2:?}; shift 2 ;;
    --faults) faults=${2?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --dir) dir=${2:?}; shift 2 ;;
    *) rig_die "unknown option $1 (try --help)" ;;
  esac
done
rig_numbers "$interval" "$size" "$packet" "$delay" "$seed"
[ "$interval" -ge 1 ] || rig_die "--interval must be at least 1"

# --- build -----------------------------------------------------------------------------------
[[ "$build" = /* ]] || build="$repo/$build"
rig_configure -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZ_SANITIZE=OFF -DVZ_TESTS=OFF
grep -q '^VZ_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && rig_die "$build is a sanitized build; soak the normal build"
rig_make vedazazur_sim vedazazur_n vedazazur_r vedazazur_report

# --- simulator, node, root -----------------------------------------------------------------
rig_init "$dir" 1
rig_new_link 0 "$size"
# shellcheck disable=SC2086  # the fault options are split into words on purpose
rig_start_sim --seed "$seed" $faults
rig_settings 0 "$delay" "$packet"
rig_start_node 0
rig_start_root 0
root_pid=${rig_root_pids[0]} node_pid=${rig_node_pids[0]} sim_pid=$rig_sim_pid
home=$(rig_home 0)
log=$(rig_result_log 0)
csv="$rig_scratch/samples.csv"

echo "soak: scratch directory $rig_scratch"
echo "soak: $duration s, node file $size bytes, blocks of $packet, delay $delay ms, seed $seed, faults: $faults"

# --- sampling ------------------------------------------------------------------------------------
hz=$(getconf CLK_TCK)
rss_kb() { local v; v=$(rig_status_kb "$1" VmRSS); echo "${v:--1}"; }
# CPU time in ms of the process itself (utime + stime) and of its waited-for children
# (cutime + cstime: the root's shell commands).
cpu_ms() {
  local t
  t=$(rig_stat_ticks "$1")
  [ -n "$t" ] || { echo "-1 -1"; return; }
  # shellcheck disable=SC2086
  set -- $t
  echo "$(( ($1 + $2) * 1000 / hz )) $(( ($3 + $4) * 1000 / hz ))"
}
succ_lines() { grep -c '\]\[state:Succ\]' "$log" 2>/dev/null || true; }

echo "elapsed_s,transfers,clean,root_rss_kb,root_fds,root_cpu_ms,root_children_cpu_ms,node_rss_kb,node_fds,node_cpu_ms,sim_rss_kb,sim_fds,sim_cpu_ms" > "$csv"
t0=$SECONDS
sample() {
  local r n s
  r=$(cpu_ms "$root_pid"); n=$(cpu_ms "$node_pid"); s=$(cpu_ms "$sim_pid")
  echo "$(( SECONDS - t0 )),$(rig_transfers 0),$(succ_lines),$(rss_kb "$root_pid"),$(rig_fd_count "$root_pid"),${r% *},${r#* },$(rss_kb "$node_pid"),$(rig_fd_count "$node_pid"),${n% *},$(rss_kb "$sim_pid"),$(rig_fd_count "$sim_pid"),${s% *}" >> "$csv"
}

# Compares the stored file with the node's once for every new success in the result log.
succ_checked=0 stored_same=0 stored_differ=0
check_stored() {
  local succ
  succ=$(grep '=\[log\]\[' "$log" 2>/dev/null | tail -n1 | sed -n 's/.*\]\[Succ(\([0-9]*\)).*/\1/p') || true
  [ -n "$succ" ] && [ "$succ" -gt "$succ_checked" ] || return 0
  succ_checked=$succ
  if cmp -s "$home/root/tmp/vedazazur.dat" "$home/node/tmp/vedazazur.dat"; then
    stored_same=$(( stored_same + 1 ))
  else
    stored_differ=$(( stored_differ + 1 ))
    cp "$home/root/tmp/vedazazur.dat" "$rig_scratch/stored-differs.$succ"
    echo "soak: success $succ stored a file that differs from the node's (kept as stored-differs.$succ)"
  fi
}

sample
first=$(tail -n1 "$csv")
misbehaved=
end=$(( t0 + duration ))
next=$(( t0 + interval ))
while [ $SECONDS -lt $end ]; do
  sleep 1
  for who in root node sim; do
    pid_var="${who}_pid"
    rig_alive "${!pid_var}" || { misbehaved="the $who stopped"; break 2; }
  done
  check_stored
  if [ $SECONDS -ge $next ]; then
    sample
    next=$(( next + interval ))
  fi
done
[ -n "$misbehaved" ] || sample
last=$(tail -n1 "$csv")
rig_stop_all

# --- summary ---------------------------------------------------------------------------------------
col() { echo "$1" | cut -d, -f"$2"; }
echo
echo "soak summary ($(( $(col "$last" 1) )) s sampled, $(( $(wc -l < "$csv") - 1 )) samples in $csv)"
rig_summary 0
echo "  stored file checked: $stored_same equal to the node's, $stored_differ different"
printf "  %-6s %14s %14s %10s %10s %12s\n" "" "rss start kB" "rss end kB" "fds start" "fds end" "cpu ms"
printf "  %-6s %14s %14s %10s %10s %12s\n" root "$(col "$first" 4)" "$(col "$last" 4)" "$(col "$first" 5)" \
  "$(col "$last" 5)" "$(col "$last" 6) (+$(col "$last" 7) shell)"
printf "  %-6s %14s %14s %10s %10s %12s\n" node "$(col "$first" 8)" "$(col "$last" 8)" "$(col "$first" 9)" \
  "$(col "$last" 9)" "$(col "$last" 10)"
printf "  %-6s %14s %14s %10s %10s %12s\n" sim "$(col "$first" 11)" "$(col "$last" 11)" "$(col "$first" 12)" \
  "$(col "$last" 12)" "$(col "$last" 13)"

# Judged after the first transfers (buffers of the C library and the first shell commands
# settle then): the largest sample of the second half against the largest of the first, for
# memory and for descriptors (a data file is open during a transfer and closed between them).
grew=$(awk -F, '
  function judge(name, col, unit,   i, a, b) {
    a = 0; b = 0
    for (i = 1; i <= n; i++) {
      if (i <= h) { if (v[i, col] > a) a = v[i, col] } else { if (v[i, col] > b) b = v[i, col] }
    }
    if (b > a) printf "%s %d -> %d%s; ", name, a, b, unit
  }
  NR > 1 { n++; for (c = 1; c <= NF; c++) v[n, c] = $c }
  END {
    if (n < 4) exit
    h = int(n / 2)
    judge("root memory", 4, " kB"); judge("root descriptors", 5, "")
    judge("node memory", 8, " kB"); judge("node descriptors", 9, "")
    judge("simulator memory", 11, " kB"); judge("simulator descriptors", 12, "")
  }' "$csv")
status=0
if [ -n "$misbehaved" ]; then echo "soak: FAILED: $misbehaved"; status=1; fi
if [ -n "$grew" ]; then echo "soak: GREW: $grew"; status=1; fi
[ "$status" = 0 ] && echo "soak: memory and descriptors did not grow"
exit "$status"
