#!/usr/bin/env bash
# Footprint of the two programs on the device: runs the simulator (modelled air time, no
# faults), the node and the root for two transfers and reports per program
#   - peak resident memory (VmHWM) against a minimal C++ program built the same way;
#   - CPU time per transfer (on-CPU time from /proc/PID/schedstat, and the shell commands
#     the root starts for its result log) against the transfer's span;
#   - CPU time while idle (the root's pause between transfers, the node's waiting loop),
#     as a share of one core and extrapolated to an hour;
#   - system calls per block served (strace -c over the second transfer);
#   - open descriptors during a transfer;
#   - stripped binary sizes.
#
# Usage: scripts/bench-footprint.sh [options]
#   --size BYTES      node's data file (default 8192)
#   --packet N        block size, a row of the simulator's timing table (default 256)
#   --delay MS        root's delay (default: chosen as in bench-link.sh)
#   --idle SEC        idle window measured in the pause after the first transfer (default 20,
#                     at most 25)
#   --build DIR       build directory (default build-bench; configured and built if missing)
#   --keep            keep the scratch directory
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
rig_name=bench-footprint
# shellcheck source=rig.sh
. "$repo/scripts/rig.sh"

build=build-bench
size=8192
packet=256
delay=
idle=20
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=${2:?}; shift 2 ;;
    --packet) packet=${2:?}; shift 2 ;;
    --delay) delay=${2:?}; shift 2 ;;
    --idle) idle=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) rig_usage "$0"; exit 0 ;;
    *) rig_die "unknown option $1 (try --help)" ;;
  esac
done
[[ "$build" = /* ]] || build="$repo/$build"
rig_numbers "$size" "$packet" "$idle" ${delay:+"$delay"}
[ "$idle" -ge 1 ] && [ "$idle" -le 25 ] || rig_die "--idle must be 1..25 (the pause is 30 s)"

bash "$repo/scripts/deps.sh" libbenchmark-dev >&2
rig_configure -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZ_TESTS=OFF -DVZ_BENCH=ON
rig_make vedazazur_sim vedazazur_n vedazazur_r vz_minimal
bash "$repo/scripts/deps.sh" strace >&2
rig_init "" "$keep"
rig_timing_rows
rig_row "block$packet" >/dev/null || rig_die "packet $packet is not a simulator timing row"
[ -n "$delay" ] || delay=$(rig_choose_delay size "block$packet" end)
blocks=$(( (size + packet - 1) / packet ))
clk=$(getconf CLK_TCK)

# --- /proc readings ------------------------------------------------------------------------
oncpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
fd_list() { # "fd:target" of each descriptor, the scratch path shortened
  local f
  for f in /proc/"$1"/fd/*; do echo "${f##*/}:$(readlink "$f")"; done 2>/dev/null | sort -n |
    sed "s|$rig_run/|…/|" | paste -sd' ' -
}

# CPU sample of a process: "oncpu_ns utime stime cutime cstime".
cpu_sample() { echo "$(oncpu_ns "$1") $(rig_stat_ticks "$1")"; }

# --- stripped sizes --------------------------------------------------------------------------
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
echo "build: $build ($(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$build/CMakeCache.txt"))"
echo
echo "stripped binaries (bytes)"
printf '  %-14s %9s %9s %7s %7s  %s\n' program file text data bss "shared libraries"
for p in vedazazur_r vedazazur_n vedazazur_sim vz_minimal; do
  strip -o "$rig_scratch/$p" "$build/bin/$p"
  read -r text data bss < <(size "$rig_scratch/$p" | awk 'NR == 2 { print $1, $2, $3 }')
  libs=$(ldd "$build/bin/$p" | awk '$1 !~ /linux-vdso|ld-linux/ { sub(/\.so.*/, "", $1); print $1 }' | paste -sd' ' -)
  printf '  %-14s %9d %9d %7d %7d  %s\n' "$p" "$(stat -c %s "$rig_scratch/$p")" "$text" "$data" "$bss" "$libs"
done

# --- the floor: a minimal C++ program ------------------------------------------------------
(rig_close_fds && exec "$build/bin/vz_minimal" </dev/null >/dev/null 2>&1) &
min_pid=$!
min_ready() { [ "$(readlink "/proc/$min_pid/exe")" = "$(readlink -f "$build/bin/vz_minimal")" ] &&
  grep -q '^State:.*S' "/proc/$min_pid/status"; }
rig_wait_for 10 min_ready || rig_die "the minimal program did not start"
min_hwm=$(rig_status_kb "$min_pid" VmHWM)
min_line=$(printf '%-12s %8s %8s %8s %8s %4s' vz_minimal "$min_hwm" "$(rig_status_kb "$min_pid" RssAnon)" \
  "$(rig_status_kb "$min_pid" RssFile)" "$(rig_status_kb "$min_pid" VmSize)" "$(rig_fd_count "$min_pid")")
rig_stop "$min_pid"

# --- the shell command of a result line -----------------------------------------------------
# The root appends each result line through the shell (system: sh, printf and date). Its
# children's CPU time shows in /proc only in whole clock ticks, so the same command is
# timed here, 20 times, with the shell's own accounting.
shell_cmd="printf \"1=[log][\`date +%Y-%m-%d,%H:%M:%S\`][state:Succ][DataSize:$size][Succ(1)/100.00%%,Fail(0)/0.00%%][time:(2000-01-01 00:00:00.000-2000-01-01 00:00:10.000),Speed:358.732 Bps][frame:total(34),err(0)]\\r\\n\" >> '$rig_scratch/shell-test.txt'"
# CPU time of this shell's waited-for children (`times` must run in this shell itself, not
# in a pipeline or a command substitution).
times > "$rig_scratch/times"; c0=$(awk 'NR == 2' "$rig_scratch/times")
for (( i = 0; i < 20; i++ )); do sh -c "$shell_cmd"; done
times > "$rig_scratch/times"; c1=$(awk 'NR == 2' "$rig_scratch/times")
shell_ms=$(awk -v a="$c0" -v b="$c1" 'function ms(t,  p) { split(t, p, /[ms ]/); return (p[1] * 60 + p[2] + p[4] * 60 + p[5]) * 1000 }
  BEGIN { printf "%.2f", (ms(b) - ms(a)) / 20 }')
[ "$(wc -l < "$rig_scratch/shell-test.txt")" -eq 20 ] || rig_die "the result line command did not work: $shell_cmd"

# --- a run: first transfer timed, pause measured, second transfer traced --------------------
rig_new_run
rig_new_link 0 "$size"
rig_start_sim
rig_settings 0 "$delay" "$packet"
rig_start_node 0
rig_start_root 0
root_pid=${rig_root_pids[0]} node_pid=${rig_node_pids[0]}
r0=$(cpu_sample "$root_pid"); n0=$(cpu_sample "$node_pid")

root_fetching() { grep -q "Start Quest Data Size" "$(rig_trace_log 0 r)" 2>/dev/null; }
rig_wait_for 30 root_fetching || rig_die "the first transfer did not begin"
sleep 0.3   # a block or so into the transfer
root_fds=$(rig_fd_count "$root_pid"); root_fdl=$(fd_list "$root_pid")
node_fds=$(rig_fd_count "$node_pid"); node_fdl=$(fd_list "$node_pid")

rig_wait_transfers 0 1 $(( 60 + (blocks + 2) * 5 * (delay + rig_tick_ms) / 1000 ))
r1=$(cpu_sample "$root_pid"); n1=$(cpu_sample "$node_pid")
line1=$(rig_transfer_line 0 1)
span_ms=$(rig_line_ms "$line1")

# Idle: the root's 600-tick pause, the node's waiting loop.
sleep 1
ri0=$(cpu_sample "$root_pid"); ni0=$(cpu_sample "$node_pid"); t_i0=$(date +%s%N)
sleep "$idle"
ri1=$(cpu_sample "$root_pid"); ni1=$(cpu_sample "$node_pid"); t_i1=$(date +%s%N)
idle_ms=$(( (t_i1 - t_i0) / 1000000 ))

# Second transfer under strace -c, from its size query to its result line.
quests() { grep -c "Recv Quest" "$(rig_trace_log 0 n)" 2>/dev/null || true; }
second_began() { [ "$(quests)" -ge 2 ]; }
rig_wait_for 20 second_began || rig_die "the second transfer did not begin"
strace -c -o "$rig_scratch/strace-node" -p "$node_pid" 2>/dev/null & st_node=$!
strace -c -o "$rig_scratch/strace-root" -p "$root_pid" 2>/dev/null & st_root=$!
rig_wait_transfers 0 2 $(( 60 + (blocks + 2) * 5 * (delay + rig_tick_ms) / 1000 ))
kill -INT "$st_node" "$st_root" 2>/dev/null || true
wait "$st_node" 2>/dev/null || true
wait "$st_root" 2>/dev/null || true
line2=$(rig_transfer_line 0 2)

root_hwm=$(rig_status_kb "$root_pid" VmHWM); node_hwm=$(rig_status_kb "$node_pid" VmHWM)
root_line=$(printf '%-12s %8s %8s %8s %8s %4s' vedazazur_r "$root_hwm" "$(rig_status_kb "$root_pid" RssAnon)" \
  "$(rig_status_kb "$root_pid" RssFile)" "$(rig_status_kb "$root_pid" VmSize)" "$(rig_fd_count "$root_pid")")
node_line=$(printf '%-12s %8s %8s %8s %8s %4s' vedazazur_n "$node_hwm" "$(rig_status_kb "$node_pid" RssAnon)" \
  "$(rig_status_kb "$node_pid" RssFile)" "$(rig_status_kb "$node_pid" VmSize)" "$(rig_fd_count "$node_pid")")
rig_stop_all

# --- report ----------------------------------------------------------------------------------
echo
echo "run: file $size bytes, blocks of $packet ($blocks blocks), delay $delay ms"
echo "  transfer 1: $line1"
echo "  transfer 2 (under strace): $line2"
echo
echo "resident memory (kB; VmHWM is the peak over the run)"
printf '  %-12s %8s %8s %8s %8s %4s  %s\n' program VmHWM RssAnon RssFile VmSize fds "peak vs minimal"
for l in "$root_line" "$node_line" "$min_line"; do
  set -- $l
  awk -v l="$l" -v h="$2" -v m="$min_hwm" 'BEGIN { printf "  %s  %+.1f%%\n", l, (h - m) * 100 / m }'
done

echo
echo "CPU per transfer (span $span_ms ms)"
cpu_report() { # name, sample before, sample after, span ms, shell ms per result line
  awk -v name="$1" -v span="$4" -v clk="$clk" -v a="$2" -v b="$3" -v sh="$5" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    own = (y[1] - x[1]) / 1e6
    ticks = (y[2] + y[3]) - (x[2] + x[3])
    printf "  %-12s on-CPU %7.2f ms (utime+stime %3d ms)", name, own, ticks * 1000 / clk
    if (sh > 0) printf " + result line shell %5.2f ms", sh
    printf "  = %.3f%% of the span\n", (own + sh) * 100 / span
  }'
}
cpu_report vedazazur_r "$r0" "$r1" "$span_ms" "$shell_ms"
cpu_report vedazazur_n "$n0" "$n1" "$span_ms" 0

echo
echo "CPU while idle ($idle_ms ms window: the root in its pause, the node waiting)"
idle_report() {
  awk -v name="$1" -v w="$4" -v a="$2" -v b="$3" -v clk="$clk" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    own = (y[1] - x[1]) / 1e6
    ticks = (y[2] + y[3]) - (x[2] + x[3])
    printf "  %-12s %8.2f ms on CPU (utime+stime %3d ms) = %.4f%% of a core = %.1f s per idle hour\n",
      name, own, ticks * 1000 / clk, own * 100 / w, own * 3600 / w
  }'
}
idle_report vedazazur_r "$ri0" "$ri1" "$idle_ms"
idle_report vedazazur_n "$ni0" "$ni1" "$idle_ms"

echo
echo "system calls over the second transfer ($blocks blocks; strace -c)"
for who in node root; do
  awk -v who="$who" -v blocks="$blocks" '
    /^-/ { sep++; next }
    sep == 1 && NF >= 5 { c[$NF] = $4; total += $4 }
    END {
      printf "  %-5s %6d calls, %.1f per block:", who, total, total / blocks
      for (n in c) printf " %s %.1f", n, c[n] / blocks
      printf "\n"
    }' "$rig_scratch/strace-$who"
done

echo
echo "open descriptors during a transfer"
echo "  vedazazur_r $root_fds: $root_fdl"
echo "  vedazazur_n $node_fds: $node_fdl"
