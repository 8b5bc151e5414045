# shellcheck shell=bash disable=SC2154  # repo and build are set by the script that sources this
# The link rig, sourced (not run) by scripts/demo.sh, scripts/soak.sh, scripts/soak-fleet.sh,
# scripts/bench-link.sh and scripts/bench-footprint.sh: building the programs, a scratch
# directory, the radio module simulator, node responders and root testers started in that
# order with a wait for each to be ready, stopping them by process id, reading their result
# logs and summarising them with vedazazur_report.
#
# The caller sets: rig_name (for messages), repo, build (absolute build directory). Then:
#   rig_init [DIR] [KEEP]   scratch directory (DIR or a new /tmp/vz_<name>.XXXXXX), removed at
#                           exit unless KEEP is 1; the programs are stopped at exit in any case
#   rig_new_run             a fresh run directory inside it (the scratch itself until called)
#   rig_new_link I SIZE     link I's directories, module configuration files, node data file
#   rig_start_sim ARGS      the simulator with 2 * rig_links modules, linked in pairs
#   rig_settings I DELAY PACKET, rig_start_node I, rig_start_root I
#   rig_stop_all
# Link I (0-based) is the simulator's modules 2I (root) and 2I+1 (node). Each link has its
# own VORODOZOR_HOME, since the trace logs and the result log have fixed names in it:
#   $rig_run/linkI/            VORODOZOR_HOME: settings files, logVedaZazur.txt, tmp/ trace logs
#   $rig_run/linkI/root/       the root's working directory (Cfg_lora_r.ini, tmp/vedazazur.dat)
#   $rig_run/linkI/node/       the node's working directory (Cfg_lora_n.ini, tmp/vedazazur.dat)
#   $rig_run/ports, sim-stats.json, sim.out, sim.err   the simulator's

rig_links=1
rig_sim_pid=
rig_root_pids=()
rig_node_pids=()

rig_die() { echo "${rig_name:-rig}: $*" >&2; exit 2; }
rig_say() { echo "${rig_name:-rig}: $*" >&2; }

# Prints the comment block at the top of script $1 (its usage text).
rig_usage() { sed -n '2,/^set -euo/p' "$1" | sed '$d; s/^# \{0,1\}//'; }

# Fails unless every argument is a whole number.
rig_numbers() {
  local n
  for n in "$@"; do [[ "$n" =~ ^[0-9]+$ ]] || rig_die "not a number: $n"; done
}

# --- building ----------------------------------------------------------------------------------
# Configures $build with the cmake options given, unless it is configured already.
rig_configure() {
  command -v cmake >/dev/null && command -v c++ >/dev/null || bash "$repo/scripts/deps.sh" build-essential cmake
  [ ! -f "$build/CMakeCache.txt" ] || return 0
  local launch=()
  command -v ccache >/dev/null && launch=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  rig_say "configuring $build"
  cmake -S "$repo" -B "$build" "${launch[@]}" "$@" >/dev/null
}

# Builds the targets given (a target that is up to date takes a moment).
rig_make() {
  rig_say "building $* in $build"
  cmake --build "$build" --target "$@" -j2 >/dev/null
}

# --- waiting and stopping ------------------------------------------------------------------------
# Polls a condition every 0.1 s for at most $1 seconds.
rig_wait_for() {
  local until=$(( SECONDS + $1 )); shift
  until "$@"; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.1
  done
}

rig_alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# Stops one process by its id and waits for it (if it is our child).
rig_stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Stops every root, every node, then the simulator.
rig_stop_all() {
  local i
  for i in "${!rig_root_pids[@]}"; do rig_stop "${rig_root_pids[$i]}"; done
  for i in "${!rig_node_pids[@]}"; do rig_stop "${rig_node_pids[$i]}"; done
  rig_stop "$rig_sim_pid"
  rig_root_pids=() rig_node_pids=() rig_sim_pid=
}

# Closes the descriptors above 2 that this shell inherited, so that a program started from
# it holds only its own (run in the subshell that then starts the program).
rig_close_fds() {
  local f fd
  for f in "/proc/$BASHPID/fd/"*; do
    fd=${f##*/}
    [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
  done
  return 0
}

# --- scratch and run directories -----------------------------------------------------------------
rig_init() {
  rig_scratch=${1:-}
  rig_keep=${2:-0}
  if [ -n "$rig_scratch" ]; then mkdir -p "$rig_scratch"; else rig_scratch=$(mktemp -d "/tmp/vz_${rig_name:-rig}.XXXXXX"); fi
  rig_scratch=$(cd "$rig_scratch" && pwd)
  rig_run=$rig_scratch
  trap rig_finish EXIT
  trap 'exit 130' INT TERM
}
rig_finish() {
  rig_stop_all
  if [ "${rig_keep:-0}" = 1 ]; then rig_say "scratch directory kept: $rig_scratch"; else rm -rf "$rig_scratch"; fi
}

rig_new_run() { rig_run=$(mktemp -d "$rig_scratch/run.XXXXXX"); }

# --- a link's files ------------------------------------------------------------------------------
rig_home() { echo "$rig_run/link$1"; }
rig_result_log() { echo "$rig_run/link$1/logVedaZazur.txt"; }
rig_trace_log() { echo "$rig_run/link$1/tmp/vedaZazur_$2.log.ini"; } # $2: r or n

# Directories of link $1, its module configuration files and the node's data file of $2
# random bytes.
rig_new_link() {
  local home
  home=$(rig_home "$1")
  mkdir -p "$home/root" "$home/node/tmp"
  cp "$repo/examples/Cfg_lora_r.ini" "$home/root/"
  cp "$repo/examples/Cfg_lora_n.ini" "$home/node/"
  head -c "$2" /dev/urandom > "$home/node/tmp/vedazazur.dat"
}

# Port (pts/N) of link $1's root ($2 = r) or node ($2 = n).
rig_port() {
  local line=$(( 2 * $1 + 1 ))
  [ "$2" = r ] || line=$(( line + 1 ))
  sed -n "${line}p" "$rig_run/ports"
}

# Settings files of link $1: the root's with delay $2 and packet $3, the node's.
rig_settings() {
  local home
  home=$(rig_home "$1")
  printf '[APP]\nport=%s:115200,n,8,1\naddr=1\ndelay=%s\npacket=%s\n' "$(rig_port "$1" r)" "$2" "$3" \
    > "$home/vedazazur_r.ini"
  printf '[APP]\nport=%s:115200,n,8,1\naddr=2\ndatFile=./tmp/vedazazur.dat\n' "$(rig_port "$1" n)" \
    > "$home/vedazazur_n.ini"
}

# --- starting --------------------------------------------------------------------------------------
# Starts the simulator with 2 * rig_links modules and the arguments given; waits for its
# ports file.
rig_start_sim() {
  (rig_close_fds && exec "$build/bin/vedazazur_sim" --modules $(( 2 * rig_links )) \
    --ports-file "$rig_run/ports" --stats-file "$rig_run/sim-stats.json" "$@" \
    </dev/null >"$rig_run/sim.out" 2>"$rig_run/sim.err") &
  rig_sim_pid=$!
  rig_wait_for 20 rig_ports_ready || rig_die "the simulator gave no ports: $(cat "$rig_run/sim.err")"
}
rig_ports_ready() { [ -f "$rig_run/ports" ] && [ "$(wc -l < "$rig_run/ports")" -ge $(( 2 * rig_links )) ]; }

rig_in_trace() { grep -q "$3" "$(rig_trace_log "$1" "$2")" 2>/dev/null; }
rig_in_result_log() { grep -q "$2" "$(rig_result_log "$1")" 2>/dev/null; }

# Starts program $2 (vedazazur_r or vedazazur_n) of link $1 in its working directory $3.
rig_spawn() {
  local home
  home=$(rig_home "$1")
  (cd "$home/$3" && rig_close_fds && VORODOZOR_HOME="$home" exec "$build/bin/$2" \
    </dev/null >"$home/$3.out" 2>&1) &
}

# Starts link $1's node and waits for its start line in its trace log.
rig_start_node() {
  rig_spawn "$1" vedazazur_n node
  rig_node_pids[$1]=$!
  rig_wait_for 30 rig_in_trace "$1" n "~~~Start Node Test~~~" ||
    rig_die "the node did not start; see $(rig_trace_log "$1" n)"
}

# Starts link $1's root and waits for its start line in its trace log, then for the start
# line of its result log (written once its module is configured).
rig_start_root() {
  rig_spawn "$1" vedazazur_r root
  rig_root_pids[$1]=$!
  rig_wait_for 30 rig_in_trace "$1" r "~~~Start ROOT Test~~~" ||
    rig_die "the root did not start; see $(rig_trace_log "$1" r)"
  rig_wait_for 60 rig_in_result_log "$1" "=\[Start Test\]" ||
    rig_die "the root did not configure its module; see $(rig_trace_log "$1" r)"
}

# Fails with a message when a program of link $1 or the simulator has stopped.
rig_check_alive() {
  rig_alive "${rig_root_pids[$1]:-}" || { rig_say "the root stopped; see $(rig_trace_log "$1" r)"; return 1; }
  rig_alive "${rig_node_pids[$1]:-}" || { rig_say "the node stopped; see $(rig_trace_log "$1" n)"; return 1; }
  rig_alive "$rig_sim_pid" || { rig_say "the simulator stopped; see $rig_run/sim.err"; return 1; }
}

# --- the result log ------------------------------------------------------------------------------------
# Transfer lines in link $1's result log so far.
rig_transfers() {
  local n
  n=$(grep -c '=\[log\]\[' "$(rig_result_log "$1")" 2>/dev/null) || true
  echo "${n:-0}"
}

# Waits for $2 transfer lines of link $1, at most $3 seconds; fails if a program stops.
rig_wait_transfers() {
  local until=$(( SECONDS + $3 ))
  while [ "$(rig_transfers "$1")" -lt "$2" ]; do
    rig_check_alive "$1" || exit 2
    [ $SECONDS -lt $until ] || rig_die "no transfer line $2 within $3 s; see $rig_run"
    sleep 0.05
  done
}

# Transfer line number $2 (1-based) of link $1, without its carriage return.
rig_transfer_line() {
  grep '=\[log\]\[' "$(rig_result_log "$1")" | sed -n "${2}p" | tr -d '\r'
}

# Milliseconds between the two times of a transfer line's time:(start-end) field.
rig_line_ms() {
  local span start end
  span=$(sed -n 's/.*time:(\([^)]*\)).*/\1/p' <<<"$1")
  start=${span:0:23}
  end=${span:24:23}
  echo $(( $(rig_epoch_ms "$end") - $(rig_epoch_ms "$start") ))
}
rig_epoch_ms() { # "YYYY-mm-dd HH:MM:SS.mmm" local time
  local s
  s=$(date -d "${1:0:19}" +%s)
  echo $(( s * 1000 + 10#${1:20:3} ))
}

# The summary of link $1: vedazazur_report over its result log, indented, and the
# simulator's counters (which the result log cannot give).
rig_summary() {
  "$build/bin/vedazazur_report" "$(rig_result_log "$1")" | sed 's/^./  &/'
  [ ! -s "$rig_run/sim-stats.json" ] || echo "  simulator counters: $(tr -d '\n' < "$rig_run/sim-stats.json")"
}

# --- readings of a running process in /proc ---------------------------------------------------------
rig_status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status" 2>/dev/null; } # pid, VmRSS...
rig_fd_count() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
# utime stime cutime cstime, in clock ticks (fields 14-17; the command name, which may hold
# blanks, is cut off after its closing parenthesis).
rig_stat_ticks() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $12, $13, $14, $15 }'; }

# --- the link's timing and the root's pacing ----------------------------------------------------------
# Slack on each side of a modelled round trip (timers, scheduling), the node's turn (it
# looks at its port once per turn) and the root's tick.
rig_margin_ms=3
rig_node_turn_ms=50
rig_tick_ms=50

# Request and reply times of each exchange from the simulator's timing table ($@: the
# simulator's link options): "what req_ms rep_ms" lines in $rig_scratch/rows, the table in
# rig_timing.
rig_timing_rows() {
  rig_timing=$("$build/bin/vedazazur_sim" --timing --node-poll-ms 0 "$@") || rig_die "simulator refused $*"
  echo "$rig_timing" | awk '
    $1 == "size" && $2 == "query" { print "size", $5, $6 }
    $1 == "block" { print "block" $2, $5, $6 }
    $1 == "end" { print "end", $4, $5 }' > "$rig_scratch/rows"
}

rig_row() { awk -v w="$1" '$1 == w { print $2, $3; found = 1 } END { exit !found }' "$rig_scratch/rows"; }

# "lo hi" round trip of an exchange: request + reply, plus (hi) the node's full turn.
rig_round_trip() {
  local req rep
  read -r req rep < <(rig_row "$1") || rig_die "no timing row for $1"
  awk -v a="$req" -v b="$rep" -v m="$rig_margin_ms" -v t="$rig_node_turn_ms" \
    'BEGIN { printf "%.1f %.1f\n", a + b - m, a + b + t + m }'
}

# Length (ms) of one active tick whose reply is in $1 ms after the request, with delay $2:
# the read that finds it is read k = ceil(rt / delay); k + 1 sleeps of delay (5 when k is
# 5), then the tick's 50 ms. Prints "x" when none of the five reads finds it.
rig_tick_for() {
  awk -v rt="$1" -v d="$2" -v tick="$rig_tick_ms" 'BEGIN {
    k = int(rt / d); if (k * d < rt) k++
    if (k < 1) k = 1
    if (k > 5) { print "x"; exit }
    print (k < 5 ? k + 1 : 5) * d + tick
  }'
}

# Smallest delay with which every exchange named ($@) has one tick length, whenever in its
# turn the node sees the request.
rig_choose_delay() {
  local d w lo hi a b ok
  for (( d = 1; d <= 4000; d++ )); do
    ok=1
    for w in "$@"; do
      read -r lo hi < <(rig_round_trip "$w")
      a=$(rig_tick_for "$lo" "$d"); b=$(rig_tick_for "$hi" "$d")
      if [ "$a" = x ] || [ "$a" != "$b" ]; then ok=0; break; fi
    done
    [ $ok = 1 ] && { echo "$d"; return 0; }
  done
  rig_die "no delay up to 4000 ms fits $*"
}
