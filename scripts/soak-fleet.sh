#!/usr/bin/env bash
# Fleet soak: N links (node responder and root tester each) on one radio module simulator
# with a moderate mix of link faults on its modelled (not --fast) link, left running for a
# given time. Each link has its own working directories, settings, module configuration
# files and a node data file of its own size (spread over 1000..8000 bytes) and random
# content; every fourth link serves a file of repeated blocks instead (zero-filled, or one
# random block over and over, in turn).
#
# After every success of every link the root's stored file is compared with that link's
# node file (the root empties it only when its next transfer begins, 30 s later); a link's
# result log is looked at only when it has grown. The resident memory, open descriptors and
# CPU time of every process are sampled to samples.csv; the simulator prints its counters
# every second to sim.out. At the end each root is stopped in its pause after its last line,
# the simulator once it has made every write it owed, and vz_soak_reconcile reconciles every
# link's result log with its trace logs and the simulator's counters (run it again on the
# kept scratch directory: vz_soak_reconcile DIR).
#
# Usage: scripts/soak.sh --links N DURATION [options]
#   DURATION           run time: seconds, or with a suffix s, m or h (30m, 2h)
#   --interval SEC     sampling interval (default 60)
#   --min-size BYTES   smallest node file (default 1000)
#   --max-size BYTES   largest node file (default 8000)
#   --packet N         block size the roots ask for (default 256)
#   --delay MS         the roots' delay (default 250: a 256-byte block reply is whole about
#                      575 ms after its request and taken at the third read, at 750 ms; a
#                      reply that the load of a shared machine delays still has 600 ms
#                      before the fifth read)
#   --seed N           seed of the simulator's faults (default 11)
#   --faults "OPTS"    the simulator's fault options (default: the single-link soak's mix)
#   --no-dup           the default mix without duplicates
#   --nice N           niceness of the simulator, nodes and roots (default -10 when run as
#                      root, 0 otherwise): their timing is the link's, and the builds of a
#                      shared machine delayed the simulator's writes by up to 1.4 s at 0
#   --build DIR        build directory (default build; configured and built without
#                      sanitizers when missing, brought up to date otherwise)
#   --dir DIR          scratch directory (default: a new /tmp/vz_soak.XXXXXX); kept
# Exit status 0 when the programs ran to the end, memory and descriptors did not grow, every
# stored file was the node's and the reconciliation found nothing unexplained; 1 otherwise.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
rig_name=soak
# shellcheck source=rig.sh
. "$repo/scripts/rig.sh"

build=build
links=
interval=60
min_size=1000
max_size=8000
packet=256
delay=250
seed=11
faults="--loss 0.005 --corrupt 0.01 --split 0.005 --lead0 0.01 --dup 0.01 --late 0.003"
nodup=0
nice=0
[ "$(id -u)" != 0 ] || nice=-10
dir=
duration=

while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) rig_usage "$0"; exit 0 ;;
    --links) links=${2:?}; shift 2 ;;
    --interval) interval=${2:?}; shift 2 ;;
    --min-size) min_size=${2:?}; shift 2 ;;
    --max-size) max_size=${2:?}; shift 2 ;;
    --packet) packet=${2:?}; shift 2 ;;
    --delay) delay=${2:?}; shift 2 ;;
    --seed) seed=${2:?}; shift 2 ;;
    --faults) faults=${2?}; shift 2 ;;
    --no-dup) nodup=1; shift ;;
    --nice) nice=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --dir) dir=${2:?}; shift 2 ;;
    -*) rig_die "unknown option $1 (try --help)" ;;
    *) [ -z "$duration" ] || rig_die "two durations: $duration and $1"; duration=$1; shift ;;
  esac
done
[ -n "$duration" ] || rig_die "usage: $0 --links N DURATION [options] (try --help)"
case "$duration" in
  *h) duration=$(( ${duration%h} * 3600 )) ;;
  *m) duration=$(( ${duration%m} * 60 )) ;;
  *s) duration=${duration%s} ;;
esac
[[ "$duration" =~ ^[0-9]+$ ]] && [ "$duration" -gt 0 ] || rig_die "bad duration"
rig_numbers "$links" "$interval" "$min_size" "$max_size" "$packet" "$delay" "$seed"
[[ "$nice" =~ ^-?[0-9]+$ ]] || rig_die "not a niceness: $nice"
[ "$links" -ge 1 ] && [ "$links" -le 128 ] || rig_die "--links must be 1 to 128"
[ "$interval" -ge 1 ] || rig_die "--interval must be at least 1"
[ "$min_size" -ge 1 ] && [ "$max_size" -ge "$min_size" ] || rig_die "bad --min-size/--max-size"
if [ "$nodup" = 1 ]; then
  faults=$(sed -E 's/--dup(-gap-ms)? [^ ]+//g; s/  +/ /g; s/^ //; s/ $//' <<<"$faults")
fi

# --- build -----------------------------------------------------------------------------------
[[ "$build" = /* ]] || build="$repo/$build"
rig_configure -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZ_SANITIZE=OFF -DVZ_TESTS=OFF
grep -q '^VZ_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && rig_die "$build is a sanitized build; soak the normal build"
rig_make vedazazur_sim vedazazur_n vedazazur_r vedazazur_report

# --- the links' files --------------------------------------------------------------------------
rig_init "$dir" 1
rig_links=$links
scratch=$rig_scratch

# Size of link $1's node file: spread evenly from min_size to max_size.
link_size() {
  [ "$links" -gt 1 ] || { echo "$min_size"; return; }
  echo $(( min_size + (max_size - min_size) * $1 / (links - 1) ))
}
# What link $1's node file holds: random bytes, or (every fourth link) zeros or one random
# block repeated, in turn.
link_kind() {
  if [ $(( $1 % 4 )) != 3 ]; then echo random
  elif [ $(( $1 % 8 )) = 3 ]; then echo zeros
  else echo repeated; fi
}
write_node_file() { # link, size, kind
  local f
  f="$(rig_home "$1")/node/tmp/vedazazur.dat"
  case "$3" in
    zeros) head -c "$2" /dev/zero > "$f" ;;
    repeated)
      head -c "$packet" /dev/urandom > "$f.block"
      while [ "$(stat -c %s "$f")" -lt "$2" ]; do cat "$f.block" >> "$f"; done
      rm -f "$f.block"
      truncate -s "$2" "$f" ;;
  esac
  return 0
}

{
  echo "packet $packet"
  echo "delay $delay"
  echo "seed $seed"
  echo "nice $nice"
  echo "faults $faults"
} > "$scratch/fleet.conf"
for (( i = 0; i < links; i++ )); do
  size=$(link_size "$i") kind=$(link_kind "$i")
  rig_new_link "$i" "$size"
  [ "$kind" = random ] || { : > "$(rig_home "$i")/node/tmp/vedazazur.dat"; write_node_file "$i" "$size" "$kind"; }
  echo "link $i $size $kind" >> "$scratch/fleet.conf"
done

# --- sampling: one row per process ------------------------------------------------------------------
hz=$(getconf CLK_TCK)
csv="$scratch/samples.csv"
echo "elapsed_s,link,who,rss_kb,fds,cpu_ms,children_cpu_ms,data_file_open" > "$csv"
t0=$SECONDS
# Descriptors other than the data file (open only while a transfer runs), and whether it is.
fds_and_data() {
  ls -l "/proc/$1/fd" 2>/dev/null | awk '/->/ { if ($NF ~ /vedazazur\.dat$/) d++; else n++ } END { print n + 0, d + 0 }'
}
sample_one() { # link, who, pid
  local rss t fd
  rss=$(rig_status_kb "$3" VmRSS)
  t=$(rig_stat_ticks "$3")
  [ -n "$t" ] || t="-1 -1 -1 -1"
  fd=$(fds_and_data "$3")
  # shellcheck disable=SC2086
  set -- "$1" "$2" "$3" $t $fd
  echo "$(( SECONDS - t0 )),$1,$2,${rss:--1},$8,$(( ($4 + $5) * 1000 / hz )),$(( ($6 + $7) * 1000 / hz )),$9" >> "$csv"
}
sample() {
  local i
  for (( i = 0; i < links; i++ )); do
    [ -z "${rig_root_pids[$i]:-}" ] || sample_one "$i" root "${rig_root_pids[$i]}"
    sample_one "$i" node "${rig_node_pids[$i]}"
  done
  sample_one - sim "$sim_pid"
}

# --- the stored files ----------------------------------------------------------------------------------
# The logs' sizes are read with one stat for all links; a link whose log grew has its last
# line read and, when its success count rose, its stored file compared.
declare -a log_size succ_checked stored_same stored_differ
for (( i = 0; i < links; i++ )); do
  log_size[$i]=0 succ_checked[$i]=0 stored_same[$i]=0 stored_differ[$i]=0
done
logs=()
for (( i = 0; i < links; i++ )); do logs+=("$(rig_result_log "$i")"); done

check_link() { # link
  local home succ stored
  home=$(rig_home "$1")
  stored="$home/root/tmp/vedazazur.dat"
  succ=$(tail -n1 "${logs[$1]}" | sed -n 's/.*=\[log\]\[.*\]\[Succ(\([0-9]*\)).*/\1/p')
  [ -n "$succ" ] && [ "$succ" -gt "${succ_checked[$1]}" ] || return 0
  [ "$succ" = $(( succ_checked[$1] + 1 )) ] || echo "soak: link $1 successes $(( succ_checked[$1] + 1 ))..$(( succ - 1 )) came unchecked"
  succ_checked[$1]=$succ
  if cmp -s "$stored" "$home/node/tmp/vedazazur.dat"; then
    stored_same[$1]=$(( stored_same[$1] + 1 ))
  elif [ "$stored" -nt "${logs[$1]}" ]; then
    # Written after the line: the next transfer has begun, the file is no longer the one stored.
    echo "soak: link $1 success $succ came unchecked: the next transfer had begun"
  else
    stored_differ[$1]=$(( stored_differ[$1] + 1 ))
    cp "$home/root/tmp/vedazazur.dat" "$scratch/stored-differs.$1.$succ"
    echo "soak: link $1 success $succ stored a file that differs from the node's (kept as stored-differs.$1.$succ)"
  fi
}
check_stored() { # [the first N links only]
  local i=0 size name
  while read -r size name; do
    [ "$i" -lt "${1:-$links}" ] || break
    if [ "$size" != "${log_size[$i]}" ]; then
      log_size[$i]=$size
      check_link "$i"
    fi
    i=$(( i + 1 ))
  done < <(stat -c '%s %n' "${logs[@]:0:${1:-$links}}" 2>/dev/null)
}

# The programs of every link and the simulator are running (the roots until they are stopped).
all_alive() {
  local i
  for (( i = 0; i < links; i++ )); do
    if [ -n "${rig_root_pids[$i]:-}" ] && ! rig_alive "${rig_root_pids[$i]}"; then misbehaved="link $i: the root stopped"; return 1; fi
    rig_alive "${rig_node_pids[$i]}" || { misbehaved="link $i: the node stopped"; return 1; }
  done
  rig_alive "$sim_pid" || { misbehaved="the simulator stopped"; return 1; }
}

# One turn of the watch: programs alive, stored files, a sample when due.
watch_turn() {
  all_alive || return 1
  check_stored
  if [ $SECONDS -ge $next ]; then
    sample
    next=$(( next + interval ))
  fi
}

# Stops the root of every link whose result log has a line more than when the run ended: it
# is then in its 30 s pause, so its trace log and result log agree.
declare -a lines_at_end
stop_roots_in_pause() {
  local i n
  for (( i = 0; i < links; i++ )); do
    [ -n "${rig_root_pids[$i]:-}" ] || continue
    n=$(rig_transfers "$i")
    if [ "$n" -gt "${lines_at_end[$i]}" ]; then
      rig_stop "${rig_root_pids[$i]}"
      unset "rig_root_pids[$i]"
    fi
  done
}
roots_left() { [ "${#rig_root_pids[@]}" -gt 0 ]; }

# The programs of the links run at niceness $nice, so that other work on the machine does not
# delay their reads and writes.
prioritise() { [ "$nice" = 0 ] || renice -n "$nice" -p "$1" >/dev/null || rig_die "cannot renice $1 to $nice"; }

# --- simulator, nodes, roots -----------------------------------------------------------------------
# The links that run already are watched while the next ones start (a start can take seconds
# on a loaded machine, and a stored file must be compared within the root's pause).
echo "soak: scratch directory $scratch"
echo "soak: $links links, $duration s, node files $min_size..$max_size bytes, blocks of $packet, delay $delay ms, niceness $nice, seed $seed, faults: $faults"
date '+%Y-%m-%d %H:%M:%S.%3N' > "$scratch/sim-start"
# shellcheck disable=SC2086  # the fault options are split into words on purpose
rig_start_sim --seed "$seed" --stats-interval 1 $faults
sim_pid=$rig_sim_pid
prioritise "$sim_pid"
for (( i = 0; i < links; i++ )); do
  rig_settings "$i" "$delay" "$packet"
  rig_start_node "$i"
  prioritise "${rig_node_pids[$i]}"
  rig_start_root "$i"
  prioritise "${rig_root_pids[$i]}"
  check_stored "$(( i + 1 ))"
done

misbehaved=
t0=$SECONDS
sample
end=$(( t0 + duration ))
next=$(( t0 + interval ))
while [ $SECONDS -lt $end ]; do
  sleep 1
  watch_turn || break
done
if [ -z "$misbehaved" ]; then
  sample
  for (( i = 0; i < links; i++ )); do lines_at_end[$i]=$(rig_transfers "$i"); done
  # A transfer of the largest file with faults and the pause before it: well within 150 s.
  stop_by=$(( SECONDS + 150 ))
  while roots_left && [ -z "$misbehaved" ]; do
    [ $SECONDS -lt $stop_by ] || { misbehaved="a root gave no line within 150 s of the end"; break; }
    sleep 1
    stop_roots_in_pause
    watch_turn || break
  done
  check_stored
  # The simulator's late frames (2 s) and the gaps of split and duplicated frames are over.
  sleep 3
fi
rig_stop_all
elapsed=$(( SECONDS - t0 ))

# --- summary ---------------------------------------------------------------------------------------
for (( i = 0; i < links; i++ )); do
  echo "$i ${stored_same[$i]} ${stored_differ[$i]}"
done > "$scratch/stored.txt"
echo
echo "soak summary ($links links, $elapsed s, samples in $csv)"
rig_make vz_soak_reconcile
"$build/bin/vz_soak_reconcile" --samples "$csv" "$scratch" | tee "$scratch/reconcile.txt"
status=${PIPESTATUS[0]}
if [ -n "$misbehaved" ]; then echo "soak: FAILED: $misbehaved"; status=1; fi
exit "$status"
