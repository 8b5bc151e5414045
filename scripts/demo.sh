#!/usr/bin/env bash
# Live link test on the simulated radio link: the radio module simulator, the node responder
# and the root tester run on pseudo-terminals in a scratch directory; each result line is shown
# as the root appends it, and once the transfers are done the summary of the result log by
# vedazazur_report follows, with the simulator's counters; the report's chart of the result log
# is written to an SVG file whose path is printed last.
#
# Usage: scripts/demo.sh [options]
#   --transfers N      stop after N transfer lines (default 3; each is followed by a 30 s pause)
#   --duration SEC     stop after SEC seconds in any case (default 150)
#   --size BYTES       size of the node's data file (default 2048)
#   --packet N         block size the root asks for, 1..65535 (default 256)
#   --delay MS         the root's delay; default: chosen from the simulator's --timing table
#   --build DIR        build directory (default build)
#   --keep             keep the scratch directory
#   --chart FILE       where the chart of the result log goes (default: a new file in /tmp)
#   LoRa parameters, passed to the simulator:
#     --sf N --bw KHZ --cr 4/5..4/8 --preamble N --header explicit|implicit --crc on|off
#     --ldro auto|on|off --air-packet N
#   Faults, passed to the simulator (probabilities 0..1 per frame):
#     --loss P --corrupt P --split P --lead0 P --dup P --late P --seed N
#   --fast             no modelled air time (the simulator's --fast)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
rig_name=demo
# shellcheck source=rig.sh
. "$repo/scripts/rig.sh"

build=build
transfers=3
duration=150
size=2048
packet=256
delay=
keep=0
chart=
sim_link=()
sim_faults=()

while [ $# -gt 0 ]; do
  case "$1" in
    --transfers) transfers=${2:?}; shift 2 ;;
    --duration) duration=${2:?}; shift 2 ;;
    --size) size=${2:?}; shift 2 ;;
    --packet) packet=${2:?}; shift 2 ;;
    --delay) delay=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    --chart) chart=${2:?}; shift 2 ;;
    --sf|--bw|--cr|--preamble|--header|--crc|--ldro|--air-packet)
      sim_link+=("$1" "${2:?}"); shift 2 ;;
    --loss|--corrupt|--split|--lead0|--dup|--late|--seed)
      sim_faults+=("$1" "${2:?}"); shift 2 ;;
    --fast) sim_link+=("$1"); shift ;;
    -h|--help) rig_usage "$0"; exit 0 ;;
    *) rig_die "unknown option $1 (try --help)" ;;
  esac
done
rig_numbers "$transfers" "$duration" "$size" "$packet" ${delay:+"$delay"}
[ "$packet" -ge 1 ] && [ "$packet" -le 65535 ] || rig_die "--packet must be 1..65535"
[ "$size" -ge 1 ] || rig_die "--size must be at least 1"

[[ "$build" = /* ]] || build="$repo/$build"
rig_configure -DCMAKE_BUILD_TYPE=Release -DVZ_TESTS=OFF
rig_make vedazazur_sim vedazazur_n vedazazur_r vedazazur_report

# --- delay from the simulator's timing table ------------------------------------------
# The row of the smallest tabulated block at least as large as what the node serves.
timing=$("$build/bin/vedazazur_sim" --timing "${sim_link[@]}") || rig_die "the simulator refused: ${sim_link[*]}"
echo "$timing" | grep -q '^block ' || rig_die "the simulator gave no timing table"
served=$(( packet < 1018 ? packet : 1018 ))
served=$(( served < size ? served : size ))
read -r min_block min_size < <(echo "$timing" | awk -v want="$served" '
  $1 == "block" && $2 >= want && (best == "" || $2 < best) { best = $2; bd = $8 }
  $1 == "size" { sd = $8 }
  END { print bd, sd }')
if [ -z "$delay" ]; then
  worst=$(( min_block > min_size ? min_block : min_size ))
  delay=$(( worst * 13 / 10 + 10 ))
fi

# --- simulator, node, root ------------------------------------------------------------
# A module leaves its configuration exchange when its program sends its first frame, so the
# root's first request, about 500 ms after its last configuration write, gets its reply.
rig_init "" "$keep"
rig_new_link 0 "$size"
rig_start_sim "${sim_link[@]}" "${sim_faults[@]}"
rig_settings 0 "$delay" "$packet"

echo "$timing" | head -n1
echo "demo: scratch directory $rig_scratch"
echo "demo: node file $size bytes, blocks of $packet, delay $delay ms;" \
     "modules on /dev/$(rig_port 0 r) (root) and /dev/$(rig_port 0 n) (node)"
[ ${#sim_faults[@]} -eq 0 ] || echo "demo: faults: ${sim_faults[*]}"

rig_start_node 0
rig_start_root 0
echo "demo: running for at most $transfers transfers or $duration s (a transfer is followed by a 30 s pause)"

# --- follow the result log --------------------------------------------------------------
log=$(rig_result_log 0)
shown=0 done_transfers=0
end=$(( SECONDS + duration ))
while [ $SECONDS -lt $end ] && [ "$done_transfers" -lt "$transfers" ]; do
  total=$(grep -c $'\r$' "$log" || true)
  while [ "$shown" -lt "$total" ]; do
    shown=$(( shown + 1 ))
    line=$(sed -n "${shown}p" "$log" | tr -d '\r')
    echo "  $line"
    case "$line" in *"=[log]["*) done_transfers=$(( done_transfers + 1 )) ;; esac
  done
  rig_check_alive 0 2>&1 || break
  sleep 0.5
done

rig_stop_all

# --- summary ----------------------------------------------------------------------------------
echo
echo "summary"
rig_summary 0
[ -n "$chart" ] || chart=$(mktemp "${TMPDIR:-/tmp}/vz_demo_chart.XXXXXX.svg")
"$build/bin/vedazazur_report" --svg "$chart" "$log" >/dev/null || rig_die "the report could not draw $chart"
echo
echo "chart: $chart"
