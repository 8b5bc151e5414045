#!/usr/bin/env bash
# Link benchmark: runs the radio module simulator (modelled air time, no faults), the node
# responder and the root tester for a few transfers over several file and packet sizes, and
# reports for each case:
#   - the measured transfer time, from the result log's time:(start-end);
#   - the floor that the root's cycle sets for that many requests: per request the 50 ms
#     tick, the sleep of `delay` after the request and the sleeps between the reads until
#     the reply is found; which read finds it is decided by the modelled link time
#     (request and reply on the simulated serial lines and air) and the node's turn;
#   - measured / floor (the lower end when the floor is a range);
#   - the throughput against the radio's own limit (payload bytes per second of air time
#     with full 255-byte packets back to back).
# Then a streaming peer on the same modelled link: a ZMODEM transfer (lrzsz) of a file
# between the simulator's two ports.
#
# Usage: scripts/bench-link.sh [options]
#   --cases "SIZE:PACKET ..."  file size and packet size of each case (default
#                     "2048:256 8192:256 1024:64 4072:1018"); the packet size must be one of
#                     the simulator's timing rows and the file size a multiple of it
#   --transfers N     transfers per case (default 1; a 30 s pause follows each)
#   --content "KIND ..."  the node file's bytes, each case run once per kind (default
#                     "random"): random, or zero (every block alike, as in a file of zeros)
#   --delay MS        the root's delay for every case (default: chosen per case, see below)
#   --zmodem-size B   file size of the ZMODEM transfer (default 4096; 0: no ZMODEM run)
#   --build DIR       build directory (default build-bench; configured and built if missing)
#   --keep            keep the scratch directory
#   LoRa parameters, passed to the simulator: --sf N --bw KHZ --cr 4/5..4/8 --preamble N
#
# The default delay of a case is the smallest with which every reply is found by a read
# whose index does not depend on when in its 50 ms turn the node sees the request (the node
# looks at its port once per turn): then the floor is one number, not a range. With
# --delay the floor may be a range (lo: the node answers at once, hi: after a full turn).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
rig_name=bench-link
# shellcheck source=rig.sh
. "$repo/scripts/rig.sh"

build=build-bench
cases="2048:256 8192:256 1024:64 4072:1018"
transfers=1
fixed_delay=
contents=random
zmodem_size=4096
keep=0
lora_sf=7 lora_bw_khz=125 lora_cr=1 lora_preamble=8 lora_ih=0 lora_crc=1 lora_ldro=auto
sim_args=()

while [ $# -gt 0 ]; do
  case "$1" in
    --cases) cases=${2?}; shift 2 ;;
    --transfers) transfers=${2:?}; shift 2 ;;
    --delay) fixed_delay=${2:?}; shift 2 ;;
    --content) contents=${2:?}; shift 2 ;;
    --zmodem-size) zmodem_size=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    --sf) lora_sf=${2:?}; sim_args+=("$1" "$2"); shift 2 ;;
    --bw) lora_bw_khz=${2:?}; sim_args+=("$1" "$2"); shift 2 ;;
    --cr) lora_cr=$(( ${2#4/} - 4 )); sim_args+=("$1" "$2"); shift 2 ;;
    --preamble) lora_preamble=${2:?}; sim_args+=("$1" "$2"); shift 2 ;;
    -h|--help) rig_usage "$0"; exit 0 ;;
    *) rig_die "unknown option $1 (try --help)" ;;
  esac
done
[[ "$build" = /* ]] || build="$repo/$build"
for k in $contents; do
  [ "$k" = random ] || [ "$k" = zero ] || rig_die "--content: random or zero, not $k"
done
rig_numbers "$transfers" "$zmodem_size" ${fixed_delay:+"$fixed_delay"}

bash "$repo/scripts/deps.sh" libbenchmark-dev >&2
rig_configure -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZ_TESTS=OFF -DVZ_BENCH=ON
rig_make vedazazur_sim vedazazur_n vedazazur_r
rig_init "" "$keep"

# LoRa time on air (ms) of one packet of $1 bytes, with the simulator's settings held in
# lora_sf, lora_bw_khz, lora_cr (1..4), lora_preamble, lora_ih (0/1), lora_crc (0/1),
# lora_ldro (auto/on/off).
airtime_ms() {
  awk -v pl="$1" -v sf="$lora_sf" -v bw="$lora_bw_khz" -v cr="$lora_cr" -v pre="$lora_preamble" \
      -v ih="$lora_ih" -v crc="$lora_crc" -v ldro="$lora_ldro" 'BEGIN {
    tsym = 2 ^ sf / bw                      # ms, bandwidth in kHz
    de = (ldro == "on") ? 1 : (ldro == "off") ? 0 : (tsym > 16 ? 1 : 0)
    num = 8 * pl - 4 * sf + 28 + 16 * crc - 20 * ih
    den = 4 * (sf - 2 * de)
    c = num / den; ci = int(c); if (ci < c) ci++
    n = 8 + (ci > 0 ? ci * (cr + 4) : 0)
    printf "%.3f\n", (pre + 4.25) * tsym + n * tsym
  }'
}

rig_timing_rows "${sim_args[@]}"

radio_Bps=$(awk -v a="$(airtime_ms 255)" 'BEGIN { printf "%.1f", 255 * 1000 / a }')
echo "$rig_timing" | head -n1
echo "radio limit: $radio_Bps payload B/s (255-byte packets back to back, air time only)"
echo

printf '%-6s %-6s %-6s %-5s %-5s %8s %8s %8s %8s %9s %8s %7s %8s %6s\n' \
  size packet data delay reqs link_ms floor_lo floor_hi measured meas/flr B/s %radio "state" err
results="$rig_scratch/results"
: > "$results"

run_case() {
  local size=$1 packet=$2 content=$3 delay blocks reqs lo_total hi_total link w lo hi t rq rp i line ms
  [ "$packet" -ge 1 ] && [ "$packet" -le 1018 ] || rig_die "packet $packet: 1..1018 (the node serves at most 1018)"
  rig_row "block$packet" >/dev/null || rig_die "packet $packet is not a simulator timing row"
  [ $(( size % packet )) -eq 0 ] && [ "$size" -gt 0 ] || rig_die "size $size is not a multiple of $packet"
  blocks=$(( size / packet ))
  delay=${fixed_delay:-$(rig_choose_delay size "block$packet" end)}
  reqs=$(( blocks + 2 ))

  # Floor: every request's tick, less the tick's closing sleep after the last one (the
  # transfer's end time is taken before it).
  lo_total=0 hi_total=0 link=0
  for w in size "block$packet" end; do
    read -r lo hi < <(rig_round_trip "$w")
    read -r rq rp < <(rig_row "$w")
    local n=1
    [ "$w" = size ] || [ "$w" = end ] || n=$blocks
    t=$(rig_tick_for "$lo" "$delay"); [ "$t" != x ] || t=0
    lo_total=$(awk -v a="$lo_total" -v t="$t" -v n="$n" 'BEGIN { print a + n * t }')
    t=$(rig_tick_for "$hi" "$delay"); [ "$t" != x ] || t=0
    hi_total=$(awk -v a="$hi_total" -v t="$t" -v n="$n" 'BEGIN { print a + n * t }')
    link=$(awk -v a="$link" -v q="$rq" -v p="$rp" -v n="$n" 'BEGIN { print a + n * (q + p) }')
  done
  lo_total=$(( ${lo_total%.*} - rig_tick_ms )); hi_total=$(( ${hi_total%.*} - rig_tick_ms ))

  rig_new_run
  rig_new_link 0 "$size"
  [ "$content" = random ] || head -c "$size" /dev/zero > "$(rig_home 0)/node/tmp/vedazazur.dat"
  rig_start_sim "${sim_args[@]}"
  rig_settings 0 "$delay" "$packet"
  rig_start_node 0
  rig_start_root 0
  # One transfer line per transfer; each takes its time plus the 30 s pause before the next.
  rig_wait_transfers 0 "$transfers" $(( transfers * (45 + reqs * 5 * (delay + rig_tick_ms) / 1000) + 30 ))
  rig_stop_all
  for (( i = 1; i <= transfers; i++ )); do
    line=$(rig_transfer_line 0 "$i")
    ms=$(rig_line_ms "$line")
    local state err
    state=$(sed -n 's/.*\[state:\([A-Za-z]*\)\].*/\1/p' <<<"$line")
    err=$(sed -n 's/.*err(\([0-9]*\)).*/\1/p' <<<"$line")
    awk -v s="$size" -v p="$packet" -v c="$content" -v d="$delay" -v r="$reqs" -v l="$link" -v lo="$lo_total" -v hi="$hi_total" \
        -v ms="$ms" -v st="$state" -v e="$err" -v rb="$radio_Bps" 'BEGIN {
      bps = s * 1000 / ms
      printf "%-6d %-6d %-6s %-5d %-5d %8.0f %8d %8d %8d %9.4f %8.1f %6.1f%% %8s %6s\n",
        s, p, c, d, r, l, lo, hi, ms, ms / lo, bps, bps * 100 / rb, st, e
    }' | tee -a "$results"
    [ "$state" = Succ ] || rig_say "transfer $i of $size:$packet ($content) did not succeed cleanly: $line"
  done
  cp "$(rig_result_log 0)" "$rig_scratch/result-log-$size-$packet-$content.txt"
}

for c in $cases; do
  for k in $contents; do
    run_case "${c%%:*}" "${c##*:}" "$k"
  done
done

# --- a streaming peer: ZMODEM over the same modelled link ----------------------------------
# sz on the root's port, rz on the node's, both lines raw. Variants: the module as modelled
# (1024-byte buffer), sz with a window that fits that buffer, and a module buffer large
# enough for any burst (so that neither the buffer nor its cuts come into play).
zmodem_run() { # label, sz options, simulator options
  local label=$1 szopts=$2 simopts=$3 rz_pid port_r port_n t0 t1 sz_rc rz_rc same retries overflow cuts air
  rig_new_run
  head -c "$zmodem_size" /dev/urandom > "$rig_run/zfile.dat"
  mkdir -p "$rig_run/rx"
  # shellcheck disable=SC2086
  rig_start_sim $simopts "${sim_args[@]}"
  port_r=$(rig_port 0 r) port_n=$(rig_port 0 n)
  stty -F "/dev/$port_r" raw -echo
  stty -F "/dev/$port_n" raw -echo
  (cd "$rig_run/rx" && exec timeout 300 rz -y < "/dev/$port_n" > "/dev/$port_n" 2> "$rig_run/rz.err") &
  rz_pid=$!
  rig_wait_for 10 grep -qs "waiting to receive" "$rig_run/rz.err" || rig_die "rz did not start: $(cat "$rig_run/rz.err")"
  t0=$(date +%s%N)
  # shellcheck disable=SC2086
  sz_rc=0; (cd "$rig_run" && exec timeout 300 sz $szopts zfile.dat < "/dev/$port_r" > "/dev/$port_r" 2> "$rig_run/sz.err") || sz_rc=$?
  t1=$(date +%s%N)
  rz_rc=0; wait "$rz_pid" || rz_rc=$?
  rig_stop "$rig_sim_pid"; rig_sim_pid=
  same=no; cmp -s "$rig_run/zfile.dat" "$rig_run/rx/zfile.dat" && same=yes
  retries=$(tr '\r' '\n' < "$rig_run/rz.err" | grep -c "Retry" || true)
  overflow=$(sed -n 's/.*"overflow_bytes":\([0-9]*\).*/\1/p' "$rig_run/sim-stats.json")
  cuts=$(sed -n 's/.*"stream_cuts":\([0-9]*\).*/\1/p' "$rig_run/sim-stats.json")
  air=$(sed -n 's/.*"airtime_ms":\([0-9.]*\).*/\1/p' "$rig_run/sim-stats.json")
  awk -v l="$label" -v s="$zmodem_size" -v ms=$(( (t1 - t0) / 1000000 )) -v rb="$radio_Bps" -v ok="$same" \
      -v sr="$sz_rc" -v rr="$rz_rc" -v re="$retries" -v ov="$overflow" -v cu="$cuts" -v air="$air" 'BEGIN {
    bps = s * 1000 / ms
    printf "%-34s %6d %8d %8.1f %6.1f%% %5s %3d/%-3d %7d %8d %5d %8.0f\n", l, s, ms, bps, bps * 100 / rb, ok, sr, rr, re, ov, cu, air
  }'
}

if [ "$zmodem_size" -gt 0 ]; then
  bash "$repo/scripts/deps.sh" lrzsz >&2
  echo
  echo "ZMODEM (lrzsz) over the same modelled link, $zmodem_size bytes"
  printf '%-34s %6s %8s %8s %7s %5s %7s %7s %8s %5s %8s\n' variant size ms B/s %radio same sz/rz retries overflow cuts air_ms
  zmodem_run "module as modelled (1024 B buffer)" "" ""
  zmodem_run "sz -w 512 (window fits the buffer)" "-w 512" ""
  zmodem_run "module buffer 65536 B" "" "--rx-buffer 65536"
fi
