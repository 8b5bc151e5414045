#!/usr/bin/env bash
# Soak test: the radio module simulator with a moderate mix of link faults on its modelled
# (not --fast) link, the node responder and the root tester, left running for a given time.
# The programs' resident memory, open descriptors and CPU time are sampled to a CSV in the
# scratch directory; at the end a summary reports the transfers, their success share and
# those figures at start and end. After every transfer counted as a success the root's data
# file is compared with the node's (the root rewrites it only when the next transfer begins,
# 30 s later).
#
# Usage: scripts/soak.sh DURATION [options]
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
build=build
interval=60
size=4096
packet=256
delay=160
seed=11
# About one transfer in two meets a fault that fails it (a 4096-byte file in blocks of 256 is
# 18 exchanges, 36 frames).
faults="--loss 0.005 --corrupt 0.01 --split 0.005 --lead0 0.01 --dup 0.01 --late 0.003"
home=

die() { echo "soak: $*" >&2; exit 2; }

[ $# -ge 1 ] || die "usage: $0 DURATION [options] (try --help)"
case "$1" in
  -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
esac
duration=$1; shift
case "$duration" in
  *h) duration=$(( ${duration%h} * 3600 )) ;;
  *m) duration=$(( ${duration%m} * 60 )) ;;
  *s) duration=${duration%s} ;;
esac
[[ "$duration" =~ ^[0-9]+$ ]] && [ "$duration" -gt 0 ] || die "bad duration"

while [ $# -gt 0 ]; do
  case "$1" in
    --interval) interval=${2:?}; shift 2 ;;
    --size) size=${2:?}; shift 2 ;;
    --packet) packet=${2:?}; shift 2 ;;
    --delay) delay=${2:?}; shift 2 ;;
    --seed) seed=${2:?}; shift 2 ;;
    --faults) faults=${2?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --dir) home=${2:?}; shift 2 ;;
    *) die "unknown option $1 (try --help)" ;;
  esac
done
for n in "$interval" "$size" "$packet" "$delay" "$seed"; do
  [[ "$n" =~ ^[0-9]+$ ]] || die "not a number: $n"
done
[ "$interval" -ge 1 ] || die "--interval must be at least 1"

# --- build -----------------------------------------------------------------------------------
cd "$repo"
[[ "$build" = /* ]] || build="$repo/$build"
bin="$build/bin"
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "soak: configuring $build (no sanitizers)"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZ_SANITIZE=OFF -DVZ_TESTS=OFF >/dev/null
fi
grep -q '^VZ_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && die "$build is a sanitized build; soak the normal build"
echo "soak: building vedazazur_sim, vedazazur_n and vedazazur_r in $build"
cmake --build "$build" --target vedazazur_sim vedazazur_n vedazazur_r -j2 >/dev/null

# --- scratch directory -------------------------------------------------------------------------
[ -n "$home" ] || home=$(mktemp -d /tmp/vz_soak.XXXXXX)
mkdir -p "$home/root" "$home/node/tmp"
home=$(cd "$home" && pwd)
cp examples/Cfg_lora_r.ini "$home/root/"
cp examples/Cfg_lora_n.ini "$home/node/"
head -c "$size" /dev/urandom > "$home/node/tmp/vedazazur.dat"
csv="$home/samples.csv"

sim_pid= node_pid= root_pid=
stop_all() {
  local p
  for p in "$root_pid" "$node_pid" "$sim_pid"; do
    [ -n "$p" ] || continue
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  root_pid= node_pid= sim_pid=
}
trap stop_all EXIT
trap 'exit 130' INT TERM

wait_for() { # seconds, condition...
  local until=$(( SECONDS + $1 )); shift
  until "$@"; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.2
  done
}

# --- simulator, node, root -----------------------------------------------------------------
# shellcheck disable=SC2086  # the fault options are split into words on purpose
"$bin/vedazazur_sim" --ports-file "$home/ports" --stats-file "$home/sim-stats.json" \
  --seed "$seed" $faults >"$home/sim.out" 2>"$home/sim.err" &
sim_pid=$!
ports_ready() { [ -f "$home/ports" ] && [ "$(wc -l < "$home/ports")" -ge 2 ]; }
wait_for 20 ports_ready || die "the simulator gave no ports: $(cat "$home/sim.err")"
port_r=$(sed -n 1p "$home/ports")
port_n=$(sed -n 2p "$home/ports")

printf '[APP]\nport=%s:115200,n,8,1\naddr=1\ndelay=%s\npacket=%s\n' "$port_r" "$delay" "$packet" \
  > "$home/vedazazur_r.ini"
printf '[APP]\nport=%s:115200,n,8,1\naddr=2\ndatFile=./tmp/vedazazur.dat\n' "$port_n" > "$home/vedazazur_n.ini"

(cd "$home/node" && VORODOZOR_HOME="$home" exec "$bin/vedazazur_n") &
node_pid=$!
node_ready() { grep -q "~~~Start Node Test~~~" "$home/tmp/vedaZazur_n.log.ini" 2>/dev/null; }
wait_for 30 node_ready || die "the node did not start; see $home/tmp/vedaZazur_n.log.ini"
(cd "$home/root" && VORODOZOR_HOME="$home" exec "$bin/vedazazur_r") &
root_pid=$!
root_ready() { grep -q "~~~Start ROOT Test~~~" "$home/tmp/vedaZazur_r.log.ini" 2>/dev/null; }
wait_for 30 root_ready || die "the root did not start; see $home/tmp/vedaZazur_r.log.ini"

echo "soak: scratch directory $home"
echo "soak: $duration s, node file $size bytes, blocks of $packet, delay $delay ms, seed $seed, faults: $faults"

# --- sampling ------------------------------------------------------------------------------------
hz=$(getconf CLK_TCK)
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo -1; }
fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
# CPU time in ms of the process itself (utime + stime) and of its waited-for children
# (cutime + cstime: the root's shell commands). The command name is skipped by cutting the
# line after its closing parenthesis.
cpu_ms() {
  local f
  f=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null) || { echo "-1 -1"; return; }
  # shellcheck disable=SC2086
  set -- $f
  echo "$(( (${12} + ${13}) * 1000 / hz )) $(( (${14} + ${15}) * 1000 / hz ))"
}
result_lines() { grep -c '=\[log\]\[' "$home/logVedaZazur.txt" 2>/dev/null || true; }
succ_lines() { grep -c '\]\[state:Succ\]' "$home/logVedaZazur.txt" 2>/dev/null || true; }

echo "elapsed_s,transfers,clean,root_rss_kb,root_fds,root_cpu_ms,root_children_cpu_ms,node_rss_kb,node_fds,node_cpu_ms,sim_rss_kb,sim_fds,sim_cpu_ms" > "$csv"
t0=$SECONDS
sample() {
  local r n s
  r=$(cpu_ms "$root_pid"); n=$(cpu_ms "$node_pid"); s=$(cpu_ms "$sim_pid")
  echo "$(( SECONDS - t0 )),$(result_lines),$(succ_lines),$(rss_kb "$root_pid"),$(fds "$root_pid"),${r% *},${r#* },$(rss_kb "$node_pid"),$(fds "$node_pid"),${n% *},$(rss_kb "$sim_pid"),$(fds "$sim_pid"),${s% *}" >> "$csv"
}
alive() { kill -0 "$1" 2>/dev/null; }

# Compares the stored file with the node's once for every new success in the result log.
succ_checked=0 stored_same=0 stored_differ=0
check_stored() {
  local succ
  succ=$(grep '=\[log\]\[' "$home/logVedaZazur.txt" 2>/dev/null | tail -n1 | sed -n 's/.*\]\[Succ(\([0-9]*\)).*/\1/p') || true
  [ -n "$succ" ] && [ "$succ" -gt "$succ_checked" ] || return 0
  succ_checked=$succ
  if cmp -s "$home/root/tmp/vedazazur.dat" "$home/node/tmp/vedazazur.dat"; then
    stored_same=$(( stored_same + 1 ))
  else
    stored_differ=$(( stored_differ + 1 ))
    cp "$home/root/tmp/vedazazur.dat" "$home/stored-differs.$succ"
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
    alive "${!pid_var}" || { misbehaved="the $who stopped"; break 2; }
  done
  check_stored
  if [ $SECONDS -ge $next ]; then
    sample
    next=$(( next + interval ))
  fi
done
[ -n "$misbehaved" ] || sample
last=$(tail -n1 "$csv")
stop_all

# --- summary ---------------------------------------------------------------------------------------
col() { echo "$1" | cut -d, -f"$2"; }
log="$home/logVedaZazur.txt"
total=$(result_lines); total=${total:-0}
succ=0
if [ "$total" -gt 0 ]; then
  succ=$(grep '=\[log\]\[' "$log" | tail -n1 | sed -n 's/.*\]\[Succ(\([0-9]*\)).*/\1/p') || true
fi
frames=$(grep '=\[log\]\[' "$log" 2>/dev/null | tail -n1 | sed -n 's/.*frame:total(\([0-9]*\)),err(\([0-9]*\)).*/\1 \2/p') || true
echo
echo "soak summary ($(( $(col "$last" 1) )) s sampled, $(( $(wc -l < "$csv") - 1 )) samples in $csv)"
echo "  transfers:           $total"
if [ "$total" -gt 0 ]; then
  awk -v s="$succ" -v n="$total" -v c="$(succ_lines)" 'BEGIN {
    printf "  ended by end reply:  %d (%.1f%%)\n", s, s * 100 / n
    printf "  without any error:   %d (%.1f%%)\n", c, c * 100 / n }'
fi
[ -z "$frames" ] || echo "  replies, errors:     ${frames% *}, ${frames#* }"
echo "  stored file checked: $stored_same equal to the node's, $stored_differ different"
printf "  %-6s %14s %14s %10s %10s %12s\n" "" "rss start kB" "rss end kB" "fds start" "fds end" "cpu ms"
printf "  %-6s %14s %14s %10s %10s %12s\n" root "$(col "$first" 4)" "$(col "$last" 4)" "$(col "$first" 5)" \
  "$(col "$last" 5)" "$(col "$last" 6) (+$(col "$last" 7) shell)"
printf "  %-6s %14s %14s %10s %10s %12s\n" node "$(col "$first" 8)" "$(col "$last" 8)" "$(col "$first" 9)" \
  "$(col "$last" 9)" "$(col "$last" 10)"
printf "  %-6s %14s %14s %10s %10s %12s\n" sim "$(col "$first" 11)" "$(col "$last" 11)" "$(col "$first" 12)" \
  "$(col "$last" 12)" "$(col "$last" 13)"
[ -s "$home/sim-stats.json" ] && echo "  simulator counters:  $(tr -d '\n' < "$home/sim-stats.json")"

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
echo "soak: scratch directory kept: $home"
exit "$status"
