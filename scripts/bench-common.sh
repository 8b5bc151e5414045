# Shared by scripts/bench-link.sh and scripts/bench-footprint.sh (sourced, not run):
# building, starting the simulator, the node and the root in a scratch VORODOZOR_HOME with
# their own working directories, waiting for them, and stopping them by process id.
# The caller sets: repo, build (absolute), and calls bench_init once.

bench_die() { echo "${bench_name:-bench}: $*" >&2; exit 2; }
bench_say() { echo "${bench_name:-bench}: $*" >&2; }

# Builds the three programs (and the minimal program) unless they are there.
bench_build() {
  local bin="$build/bin"
  if [ -x "$bin/vedazazur_r" ] && [ -x "$bin/vedazazur_n" ] && [ -x "$bin/vedazazur_sim" ] && [ -x "$bin/vz_minimal" ]; then
    return 0
  fi
  command -v cmake >/dev/null && command -v c++ >/dev/null || bash "$repo/scripts/deps.sh" build-essential cmake
  bash "$repo/scripts/deps.sh" libbenchmark-dev
  bench_say "building into $build"
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZ_TESTS=OFF -DVZ_BENCH=ON >/dev/null
  cmake --build "$build" --target vedazazur_sim vedazazur_n vedazazur_r vz_minimal vz_bench -j2 >/dev/null
}

# Polls a condition every 0.1 s for at most $1 seconds.
bench_wait_for() {
  local until=$(( SECONDS + $1 )); shift
  until "$@"; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.1
  done
}

bench_alive() { kill -0 "$1" 2>/dev/null; }

# Stops one process by its id and waits for it (if it is our child).
bench_stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# A fresh run directory: $run/home (VORODOZOR_HOME), $run/root and $run/node (working
# directories), the node's data file of $1 bytes.
bench_new_run() {
  run=$(mktemp -d "$scratch/run.XXXXXX")
  mkdir -p "$run/home" "$run/root" "$run/node/tmp"
  cp "$repo/examples/Cfg_lora_r.ini" "$run/root/"
  cp "$repo/examples/Cfg_lora_n.ini" "$run/node/"
  head -c "$1" /dev/urandom > "$run/node/tmp/vedazazur.dat"
}

# Starts the simulator with the arguments given; sets sim_pid, port_r, port_n.
bench_start_sim() {
  "$build/bin/vedazazur_sim" --ports-file "$run/ports" --stats-file "$run/sim-stats.json" "$@" \
    >"$run/sim.out" 2>"$run/sim.err" &
  sim_pid=$!
  bench_wait_for 20 bench_ports_ready || bench_die "the simulator gave no ports: $(cat "$run/sim.err")"
  port_r=$(sed -n 1p "$run/ports")
  port_n=$(sed -n 2p "$run/ports")
}
bench_ports_ready() { [ -f "$run/ports" ] && [ "$(wc -l < "$run/ports")" -ge 2 ]; }

# Settings files for the root ($1 delay, $2 packet) and the node.
bench_settings() {
  printf '[APP]\nport=%s:115200,n,8,1\naddr=1\ndelay=%s\npacket=%s\n' "$port_r" "$1" "$2" > "$run/home/vedazazur_r.ini"
  printf '[APP]\nport=%s:115200,n,8,1\naddr=2\ndatFile=./tmp/vedazazur.dat\n' "$port_n" > "$run/home/vedazazur_n.ini"
}

bench_node_ready() { grep -q "~~~Start Node Test~~~" "$run/home/tmp/vedaZazur_n.log.ini" 2>/dev/null; }
bench_root_ready() { grep -q "=\[Start Test\]" "$run/home/logVedaZazur.txt" 2>/dev/null; }

# Closes the descriptors above 2 that this shell inherited, so that a program started from
# it holds only its own (run in the subshell that then starts the program).
bench_close_fds() {
  local fd
  for fd in $(ls "/proc/$BASHPID/fd"); do
    [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
  done
  return 0
}

# Starts the node and waits until it serves; sets node_pid.
bench_start_node() {
  (cd "$run/node" && bench_close_fds && VORODOZOR_HOME="$run/home" exec "$build/bin/vedazazur_n" \
    </dev/null >"$run/node.out" 2>&1) &
  node_pid=$!
  bench_wait_for 30 bench_node_ready || bench_die "the node did not start; see $run/home/tmp/vedaZazur_n.log.ini"
}

# Starts the root and waits for its start line in the result log; sets root_pid.
bench_start_root() {
  (cd "$run/root" && bench_close_fds && VORODOZOR_HOME="$run/home" exec "$build/bin/vedazazur_r" \
    </dev/null >"$run/root.out" 2>&1) &
  root_pid=$!
  bench_wait_for 60 bench_root_ready || bench_die "the root did not start; see $run/home/tmp/vedaZazur_r.log.ini"
}

# Transfer lines in the result log so far.
bench_transfers() {
  local n
  n=$(grep -c '=\[log\]\[' "$run/home/logVedaZazur.txt" 2>/dev/null) || true
  echo "${n:-0}"
}
bench_has_transfers() { [ "$(bench_transfers)" -ge "$1" ]; }

# Waits for $1 transfer lines, at most $2 seconds; fails if a program stops.
bench_wait_transfers() {
  local want=$1 until=$(( SECONDS + $2 ))
  while ! bench_has_transfers "$want"; do
    bench_alive "$root_pid" || bench_die "the root stopped; see $run/home/tmp/vedaZazur_r.log.ini"
    bench_alive "$node_pid" || bench_die "the node stopped; see $run/home/tmp/vedaZazur_n.log.ini"
    [ $SECONDS -lt $until ] || bench_die "no transfer line $want within $2 s; see $run"
    sleep 0.05
  done
}

# Transfer line number $1 (1-based), without its carriage return.
bench_transfer_line() {
  grep '=\[log\]\[' "$run/home/logVedaZazur.txt" | sed -n "${1}p" | tr -d '\r'
}

# Milliseconds between the two times of a transfer line's time:(start-end) field.
bench_line_ms() {
  local span start end
  span=$(sed -n 's/.*time:(\([^)]*\)).*/\1/p' <<<"$1")
  start=${span:0:23}
  end=${span:24:23}
  echo $(( $(bench_epoch_ms "$end") - $(bench_epoch_ms "$start") ))
}
bench_epoch_ms() { # "YYYY-mm-dd HH:MM:SS.mmm" local time
  local s
  s=$(date -d "${1:0:19}" +%s)
  echo $(( s * 1000 + 10#${1:20:3} ))
}

# Stops root, node and simulator, in that order.
bench_stop_all() {
  bench_stop "${root_pid:-}"; root_pid=
  bench_stop "${node_pid:-}"; node_pid=
  bench_stop "${sim_pid:-}"; sim_pid=
}

# Scratch directory and clean-up at exit ($1: keep it when 1).
bench_init() {
  scratch=$(mktemp -d /tmp/vz_bench.XXXXXX)
  bench_keep=${1:-0}
  trap bench_finish EXIT
  trap 'exit 130' INT TERM
}
bench_finish() {
  bench_stop_all
  if [ "${bench_keep:-0}" = 1 ]; then bench_say "scratch directory kept: $scratch"; else rm -rf "$scratch"; fi
}

# LoRa time on air (ms) of one packet of $1 bytes, with the simulator's settings held in
# lora_sf, lora_bw_khz, lora_cr (1..4), lora_preamble, lora_ih (0/1), lora_crc (0/1),
# lora_ldro (auto/on/off).
bench_airtime_ms() {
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

# --- the link model and the root's pacing --------------------------------------------------
# Slack on each side of a modelled round trip (timers, scheduling), the node's turn (it
# looks at its port once per turn) and the root's tick.
bench_margin_ms=3
bench_node_turn_ms=50
bench_tick_ms=50

# Request and reply times of each exchange from the simulator's timing table ($@: the
# simulator's link options): "what req_ms rep_ms" lines in $scratch/rows, the table in
# bench_timing.
bench_timing_rows() {
  bench_timing=$("$build/bin/vedazazur_sim" --timing --node-poll-ms 0 "$@") || bench_die "simulator refused $*"
  echo "$bench_timing" | awk '
    $1 == "size" && $2 == "query" { print "size", $5, $6 }
    $1 == "block" { print "block" $2, $5, $6 }
    $1 == "end" { print "end", $4, $5 }' > "$scratch/rows"
}

bench_row() { awk -v w="$1" '$1 == w { print $2, $3; found = 1 } END { exit !found }' "$scratch/rows"; }

# "lo hi" round trip of an exchange: request + reply, plus (hi) the node's full turn.
bench_round_trip() {
  local req rep
  read -r req rep < <(bench_row "$1") || bench_die "no timing row for $1"
  awk -v a="$req" -v b="$rep" -v m="$bench_margin_ms" -v t="$bench_node_turn_ms" \
    'BEGIN { printf "%.1f %.1f\n", a + b - m, a + b + t + m }'
}

# Length (ms) of one active tick whose reply is in $1 ms after the request, with delay $2:
# the read that finds it is read k = ceil(rt / delay); k + 1 sleeps of delay (5 when k is
# 5), then the tick's 50 ms. Prints "x" when none of the five reads finds it.
bench_tick_for() {
  awk -v rt="$1" -v d="$2" -v tick="$bench_tick_ms" 'BEGIN {
    k = int(rt / d); if (k * d < rt) k++
    if (k < 1) k = 1
    if (k > 5) { print "x"; exit }
    print (k < 5 ? k + 1 : 5) * d + tick
  }'
}

# Smallest delay with which every exchange named ($@) has one tick length, whenever in its
# turn the node sees the request.
bench_choose_delay() {
  local d w lo hi a b ok
  for (( d = 1; d <= 4000; d++ )); do
    ok=1
    for w in "$@"; do
      read -r lo hi < <(bench_round_trip "$w")
      a=$(bench_tick_for "$lo" "$d"); b=$(bench_tick_for "$hi" "$d")
      if [ "$a" = x ] || [ "$a" != "$b" ]; then ok=0; break; fi
    done
    [ $ok = 1 ] && { echo "$d"; return 0; }
  done
  bench_die "no delay up to 4000 ms fits $*"
}
