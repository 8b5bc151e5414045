#!/usr/bin/env bash
# Live link test on the simulated radio link: the radio module simulator, the node responder
# and the root tester run on pseudo-terminals in a scratch directory; each result line is shown
# as the root appends it, and a summary follows once the transfers are done.
#
# Usage: scripts/demo.sh [options]
#   --transfers N      stop after N transfer lines (default 3; each is followed by a 30 s pause)
#   --duration SEC     stop after SEC seconds in any case (default 150)
#   --size BYTES       size of the node's data file (default 2048)
#   --packet N         block size the root asks for, 1..65535 (default 256)
#   --delay MS         the root's delay; default: chosen from the simulator's --timing table
#   --build DIR        build directory (default build)
#   --keep             keep the scratch directory
#   LoRa parameters, passed to the simulator:
#     --sf N --bw KHZ --cr 4/5..4/8 --preamble N --header explicit|implicit --crc on|off
#     --ldro auto|on|off --air-packet N
#   Faults, passed to the simulator (probabilities 0..1 per frame):
#     --loss P --corrupt P --split P --lead0 P --dup P --late P --seed N
#   --fast             no modelled air time (the simulator's --fast)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=build
transfers=3
duration=150
size=2048
packet=256
delay=
keep=0
sim_link=()
sim_faults=()

die() { echo "demo: $*" >&2; exit 2; }

while [ $# -gt 0 ]; do
  case "$1" in
    --transfers) transfers=${2:?}; shift 2 ;;
    --duration) duration=${2:?}; shift 2 ;;
    --size) size=${2:?}; shift 2 ;;
    --packet) packet=${2:?}; shift 2 ;;
    --delay) delay=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    --sf|--bw|--cr|--preamble|--header|--crc|--ldro|--air-packet)
      sim_link+=("$1" "${2:?}"); shift 2 ;;
    --loss|--corrupt|--split|--lead0|--dup|--late|--seed)
      sim_faults+=("$1" "${2:?}"); shift 2 ;;
    --fast) sim_link+=("$1"); shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (try --help)" ;;
  esac
done
for n in "$transfers" "$duration" "$size" "$packet" ${delay:+"$delay"}; do
  [[ "$n" =~ ^[0-9]+$ ]] || die "not a number: $n"
done
[ "$packet" -ge 1 ] && [ "$packet" -le 65535 ] || die "--packet must be 1..65535"
[ "$size" -ge 1 ] || die "--size must be at least 1"

# --- build what is missing -------------------------------------------------------------
cd "$repo"
[[ "$build" = /* ]] || build="$repo/$build"
bin="$build/bin"
# (an up-to-date build takes a moment; a stale program is rebuilt)
command -v cmake >/dev/null && command -v c++ >/dev/null || bash scripts/deps.sh build-essential cmake
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "demo: configuring $build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVZ_TESTS=OFF >/dev/null
fi
echo "demo: building vedazazur_sim, vedazazur_n and vedazazur_r in $build"
cmake --build "$build" --target vedazazur_sim vedazazur_n vedazazur_r -j"$(nproc)" >/dev/null

# --- delay from the simulator's timing table ------------------------------------------
# The row of the smallest tabulated block at least as large as what the node serves.
timing=$("$bin/vedazazur_sim" --timing "${sim_link[@]}") || die "the simulator refused: ${sim_link[*]}"
echo "$timing" | grep -q '^block ' || die "the simulator gave no timing table"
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

# --- scratch directory --------------------------------------------------------------------
home=$(mktemp -d /tmp/vz_demo.XXXXXX)
mkdir -p "$home/root" "$home/node/tmp"
cp examples/Cfg_lora_r.ini "$home/root/"
cp examples/Cfg_lora_n.ini "$home/node/"
head -c "$size" /dev/urandom > "$home/node/tmp/vedazazur.dat"

pids=()
sim_pid= node_pid= root_pid=
cleanup() {
  local p
  for p in "$root_pid" "$node_pid" "$sim_pid"; do
    [ -n "$p" ] || continue
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  root_pid= node_pid= sim_pid=
}
finish() {
  cleanup
  if [ "$keep" = 1 ]; then echo "demo: scratch directory kept: $home"; else rm -rf "$home"; fi
}
trap finish EXIT
trap 'exit 130' INT TERM

# --- simulator, node, root ------------------------------------------------------------
# A module leaves its configuration exchange when its program sends its first frame, so the
# root's first request, about 500 ms after its last configuration write, gets its reply.
"$bin/vedazazur_sim" --ports-file "$home/ports" --stats-file "$home/sim-stats.json" \
  "${sim_link[@]}" "${sim_faults[@]}" >"$home/sim.out" 2>"$home/sim.err" &
sim_pid=$!

wait_for() { # seconds, condition...
  local until=$(( SECONDS + $1 )); shift
  until "$@"; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.2
  done
}
ports_ready() { [ -f "$home/ports" ] && [ "$(wc -l < "$home/ports")" -ge 2 ]; }
wait_for 20 ports_ready || die "the simulator gave no ports: $(cat "$home/sim.err")"
port_r=$(sed -n 1p "$home/ports")
port_n=$(sed -n 2p "$home/ports")

cat > "$home/vedazazur_r.ini" <<INI
[APP]
port=$port_r:115200,n,8,1
addr=1
delay=$delay
packet=$packet
INI
cat > "$home/vedazazur_n.ini" <<INI
[APP]
port=$port_n:115200,n,8,1
addr=2
datFile=./tmp/vedazazur.dat
INI

echo "$timing" | head -n1
echo "demo: scratch directory $home"
echo "demo: node file $size bytes, blocks of $packet, delay $delay ms;" \
     "modules on /dev/$port_r (root) and /dev/$port_n (node)"
[ ${#sim_faults[@]} -eq 0 ] || echo "demo: faults: ${sim_faults[*]}"

(cd "$home/node" && VORODOZOR_HOME="$home" exec "$bin/vedazazur_n") &
node_pid=$!
node_ready() { grep -q "~~~Start Node Test~~~" "$home/tmp/vedaZazur_n.log.ini" 2>/dev/null; }
alive() { kill -0 "$1" 2>/dev/null; }
wait_for 30 node_ready || die "the node did not start; see $home/tmp/vedaZazur_n.log.ini"

(cd "$home/root" && VORODOZOR_HOME="$home" exec "$bin/vedazazur_r") &
root_pid=$!
echo "demo: running for at most $transfers transfers or $duration s (a transfer is followed by a 30 s pause)"

# --- follow the result log --------------------------------------------------------------
log="$home/logVedaZazur.txt"
shown=0 done_transfers=0
end=$(( SECONDS + duration ))
while [ $SECONDS -lt $end ] && [ "$done_transfers" -lt "$transfers" ]; do
  if [ -f "$log" ]; then
    total=$(grep -c $'\r$' "$log" || true)
    while [ "$shown" -lt "$total" ]; do
      shown=$(( shown + 1 ))
      line=$(sed -n "${shown}p" "$log" | tr -d '\r')
      echo "  $line"
      case "$line" in *"=[log]["*) done_transfers=$(( done_transfers + 1 )) ;; esac
    done
  fi
  alive "$root_pid" || { echo "demo: the root stopped; see $home/tmp/vedaZazur_r.log.ini"; break; }
  alive "$node_pid" || { echo "demo: the node stopped; see $home/tmp/vedaZazur_n.log.ini"; break; }
  sleep 0.5
done

cleanup

# --- summary ----------------------------------------------------------------------------------
echo
echo "summary"
grep '=\[log\]\[' "$log" 2>/dev/null | tr -d '\r' | awk '
  {
    n++
    if ($0 ~ /\[state:Succ\]/) clean++
    match($0, /DataSize:[0-9]+/); bytes = substr($0, RSTART + 9, RLENGTH - 9)
    match($0, /Speed:[0-9.]+/); speed = substr($0, RSTART + 6, RLENGTH - 6)
    match($0, /Succ\([0-9]+\)/); succ = substr($0, RSTART + 5, RLENGTH - 6)
    if (bytes > 0) { sum += speed; fetched++ }
  }
  END {
    if (n == 0) { print "  no transfer finished"; exit }
    printf "  transfers:          %d\n", n
    printf "  ended by end reply: %d (%.1f%%)\n", succ, succ * 100 / n
    printf "  without any error:  %d (%.1f%%)\n", clean, clean * 100 / n
    if (fetched > 0) printf "  mean throughput:    %.1f B/s over %d transfers that fetched data\n", sum / fetched, fetched
  }'
if [ -s "$home/sim-stats.json" ]; then
  echo "  simulator counters: $(tr -d '\n' < "$home/sim-stats.json")"
fi
