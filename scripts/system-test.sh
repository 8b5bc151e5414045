#!/usr/bin/env bash
# The link test on emulated armhf boards running Debian bookworm under systemd: the
# project's armhf package installed with dpkg, the services run by systemd, each
# program on the 16550 UART driver of its board, each UART played by a module of
# vedazazur_sim (--attach) on the host side of the emulated serial port.
# Usage: scripts/system-test.sh
# Environment:
#   VZ_SYSTEM_BOARDS  2 (default): the root and the node on a board each;
#                     1: both services on one board, a UART each
#   VZ_SYSTEM_CACHE   image cache (default $XDG_CACHE_HOME/vedazazur-system-test, else
#                     /var/cache/vedazazur-system-test); built by scripts/system-image.sh
#   VZ_SYSTEM_DEB     armhf package to install (default: made by scripts/package.sh armhf)
#   VZ_SYSTEM_KEEP=1  keep the run directory (logs, disks) after a pass too
# Needs root (the image build registers qemu-arm with binfmt_misc for a while).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

boards=${VZ_SYSTEM_BOARDS:-2}
case "$boards" in 1|2) ;; *) echo "VZ_SYSTEM_BOARDS must be 1 or 2" >&2; exit 2 ;; esac
cache=${VZ_SYSTEM_CACHE:-${XDG_CACHE_HOME:-/var/cache}/vedazazur-system-test}
t0=$(date +%s)
log() { printf 'system-test [%4ds] %s\n' $(( $(date +%s) - t0 )) "$*"; }
die() { log "FAIL: $*"; exit 1; }

# --- host side: packages, image, the package to install, the simulator ---------------
install_host_packages() {
  bash scripts/deps.sh --no-recommends qemu-system-arm qemu-utils openssh-client iproute2 cmake make g++ \
    dpkg-dev
}

make_package() {
  if [ -n "${VZ_SYSTEM_DEB:-}" ]; then deb=$(realpath "$VZ_SYSTEM_DEB"); return; fi
  VZ_PACKAGE_DIR="$run/out" bash scripts/package.sh armhf > "$run/package.log" 2>&1 ||
    { cat "$run/package.log"; die "scripts/package.sh armhf"; }
  deb=$(ls "$run"/out/vedazazur_*_armhf.deb)
}

# The same package with a higher version, for the upgrade.
make_upgrade() {
  local version
  version=$(dpkg-deb -f "$deb" Version)+1
  rm -rf "$run/upgrade"
  dpkg-deb -R "$deb" "$run/upgrade"
  sed -i "s/^Version: .*/Version: $version/" "$run/upgrade/DEBIAN/control"
  dpkg-deb -b --root-owner-group "$run/upgrade" "$run/upgrade.deb" >/dev/null
  echo "$version"
}

build_simulator() {
  local b=$repo/build-system
  cmake -S . -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZ_TESTS=OFF >/dev/null
  cmake --build "$b" -j"$(nproc)" --target vedazazur_sim >/dev/null
  sim_bin=$b/bin/vedazazur_sim
}

# --- boards -----------------------------------------------------------------------
free_port() {
  local p _
  for _ in $(seq 100); do
    p=$((20000 + RANDOM % 40000))
    [ -z "$(ss -ltnH "sport = :$p")" ] && { echo "$p"; return 0; }
  done
  return 1
}

# qemu_args NAME UARTS: the command line of board NAME with UARTS module UARTs.
qemu_args() {
  local b=$run/$1 uarts=$2
  args=(qemu-system-arm -M virt,highmem=off -cpu cortex-a15 -smp 1 -m 512 -display none
    -kernel "$img/vmlinuz" -initrd "$img/initrd.img"
    -append "root=/dev/vda rw console=ttyAMA0 net.ifnames=0"
    -drive "if=none,file=$b/disk.qcow2,format=qcow2,id=hd0" -device virtio-blk-pci,drive=hd0
    -netdev "user,id=n0,restrict=on,hostfwd=tcp:127.0.0.1:$(cat "$b/ssh-port")-:22"
    -device virtio-net-pci,netdev=n0,romfile=
    -chardev "file,id=con,path=$b/console.log" -serial chardev:con -monitor none)
  if [ "$uarts" = 2 ]; then
    args+=(-chardev pty,id=u1 -chardev pty,id=u2 -device pci-serial-2x,chardev1=u1,chardev2=u2)
  else
    args+=(-chardev pty,id=u1 -device pci-serial,chardev=u1)
  fi
}

# The host pseudo-terminal of UART LABEL (u1, u2) of board NAME, once qemu names it.
uart_pty() {
  sed -n "s#^char device redirected to \(/dev/pts/[0-9]*\) (label $2)#\1#p" "$run/$1/qemu.out"
}

# boot_board NAME UARTS: starts qemu; a port taken meanwhile is chosen again.
boot_board() {
  local name=$1 b=$run/$1
  mkdir -p "$b"
  qemu-img create -q -f qcow2 -b "$img/rootfs.img" -F raw "$b/disk.qcow2"
  for _ in 1 2 3 4 5; do
    free_port > "$b/ssh-port"
    qemu_args "$name" "$2"
    "${args[@]}" < /dev/null > "$b/qemu.out" 2> "$b/qemu.err" &
    echo $! > "$b/pid"
    wait_for 30 "qemu of $name names its serial ports" board_up "$name" && return 0
    kill -0 "$(cat "$b/pid")" 2>/dev/null && die "qemu of $name runs but names no serial port"
    grep -q "host forwarding" "$b/qemu.err" || { cat "$b/qemu.err"; die "qemu of $name did not start"; }
  done
  die "no free port for the ssh of $name"
}
board_up() { kill -0 "$(cat "$run/$1/pid")" 2>/dev/null && [ -n "$(uart_pty "$1" u1)" ]; }

stop_board() {
  local b=$run/$1 pid
  [ -f "$b/pid" ] || return 0
  pid=$(cat "$b/pid")
  kill -0 "$pid" 2>/dev/null || return 0
  on "$1" systemctl poweroff >/dev/null 2>&1 || true
  disconnect "$1"
  wait_for 60 "$1 powered off" not_running "$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
not_running() { ! kill -0 "$1" 2>/dev/null; }

# Every command goes through one ssh connection per board (a new connection costs
# seconds of emulated key exchange): opened by connect, closed by disconnect.
ssh_opts() {  # NAME
  opts=(-i "$img/id_ed25519" -o BatchMode=yes -o StrictHostKeyChecking=no
    -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o ConnectTimeout=10
    -o ServerAliveInterval=5 -o ControlPath="$run/$1/ssh.sock")
}
connect() {
  ssh_opts "$1"
  ssh "${opts[@]}" -o ControlMaster=yes -f -N -p "$(cat "$run/$1/ssh-port")" root@127.0.0.1 \
    < /dev/null > /dev/null 2>&1
}
disconnect() {
  ssh_opts "$1"
  ssh "${opts[@]}" -O exit root@127.0.0.1 > /dev/null 2>&1 || true
}
# on NAME COMMAND...: runs a shell command on board NAME as root.
on() {
  local name=$1; shift
  ssh_opts "$name"
  ssh "${opts[@]}" -o ControlMaster=no root@127.0.0.1 "$@" < /dev/null
}
# put NAME FILE DEST: copies a file onto board NAME.
put() {
  ssh_opts "$1"
  scp -q "${opts[@]}" -o ControlMaster=no "$2" "root@127.0.0.1:$3"
}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND every second until it succeeds.
wait_for() {
  local limit=$1 what=$2 end
  shift 2
  end=$(( $(date +%s) + limit ))
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || { log "timed out after ${limit} s: $what"; return 1; }
    sleep 1
  done
}

# ssh_up NAME [OLD-BOOT-ID]: connected to NAME, in another boot than OLD-BOOT-ID.
ssh_up() {
  disconnect "$1"
  connect "$1" && [ "$(on "$1" cat /proc/sys/kernel/random/boot_id 2>/dev/null)" != "${2:-}" ]
}
boot_id() { on "$1" cat /proc/sys/kernel/random/boot_id; }

# --- the simulator ------------------------------------------------------------------
start_simulator() {
  "$sim_bin" "${@/#/--attach=}" --baud 9600 --stats-file "$run/sim-stats.json" \
    > "$run/sim.out" 2> "$run/sim.err" < /dev/null &
  sim_pid=$!
  wait_for 10 "simulator attached" test -s "$run/sim.out" || { cat "$run/sim.err"; die "simulator"; }
}
stop_simulator() {
  [ -n "${sim_pid:-}" ] || return 0
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}

cleanup() {
  local rc=$?
  stop_simulator
  for name in "${names[@]}"; do stop_board "$name"; done
  if [ $rc -eq 0 ] && [ "${VZ_SYSTEM_KEEP:-0}" != 1 ]; then
    rm -rf "$run"
  else
    log "run directory kept: $run (console.log, qemu.out of each board, sim.out)"
  fi
}

# --- checks on the boards -----------------------------------------------------------
svc() { on "$1" systemctl show -p "$3" --value "vedazazur-$2.service"; }
succ_lines() { on "$root_b" "cat /opt/VoroDozor/logVedaZazur.txt 2>/dev/null | grep -c 'state:Succ' || true"; }
more_succ_than() { [ "$(succ_lines)" -gt "$1" ]; }
failed_with_255() { [ "$(svc "$1" "$2" ExecMainStatus)" = 255 ]; }
active_after_restart() {
  [ "$(svc "$1" "$2" ActiveState)" = active ] && [ "$(svc "$1" "$2" NRestarts)" -gt "${3:-0}" ]
}

check_links() {
  local got
  got=$(on "$1" 'cd /opt/VoroDozor && test -d tmp &&
    for f in vedazazur_r.ini vedazazur_n.ini Cfg_lora_r.ini Cfg_lora_n.ini; do readlink "$f"; done')
  [ "$got" = "$(printf '/etc/vedazazur/%s\n' vedazazur_r.ini vedazazur_n.ini Cfg_lora_r.ini Cfg_lora_n.ini)" ] ||
    die "$1: /opt/VoroDozor/tmp or the links in /opt/VoroDozor are wrong: $got"
  log "$1: /opt/VoroDozor/tmp made, settings linked to /etc/vedazazur"
}

# set_key NAME FILE KEY VALUE: the operator's edit of a settings file in /etc/vedazazur.
set_key() {
  on "$1" "sed -i -e '/^[;#]*[[:space:]]*$3[[:space:]]*=/d' -e 's#^\[APP\]\$#[APP]\n$3=$4#' /etc/vedazazur/$2"
}

# The emulated 16550 takes received bytes into its FIFO up to the receive trigger level
# and holds a smaller load until four character times have passed (5 ms at 9600,e,8,2).
# At the driver's default level of 8, an 11-byte request came to the node in two parts
# whenever its non-blocking read fell into those 5 ms, and it refused both (seen on
# about one request in ten, in runs of several failed transfers). At 14, a request
# enters the FIFO at once and reaches the program whole, as a module's burst at line
# speed does. Set by udev when the port appears, before a service opens it.
tune_uarts() {  # NAME
  on "$1" "echo 'SUBSYSTEM==\"tty\", KERNEL==\"ttyS[0-9]*\", ATTR{rx_trig_bytes}=\"14\"' \
    > /etc/udev/rules.d/60-vedazazur-uart.rules"
}

install_package() {  # NAME
  put "$1" "$deb" /root/vedazazur.deb
  on "$1" dpkg -i /root/vedazazur.deb > "$run/$1/dpkg.log" 2>&1 || { cat "$run/$1/dpkg.log"; die "$1: dpkg -i"; }
  check_links "$1"
}

configure_root() {  # NAME DEVICE
  set_key "$1" vedazazur_r.ini port "$2:$spec"
  set_key "$1" vedazazur_r.ini delay 400
  set_key "$1" vedazazur_r.ini packet 256
  on "$1" systemctl enable vedazazur-root.service 2>/dev/null
}

configure_node() {  # NAME DEVICE DATFILE
  set_key "$1" vedazazur_n.ini port "$2:$spec"
  set_key "$1" vedazazur_n.ini datFile "$3"
  put "$1" "$run/node.dat" "$3"
  on "$1" systemctl enable vedazazur-node.service 2>/dev/null
}

reboot_boards() {
  local name id
  for name in "${names[@]}"; do
    id=$(boot_id "$name")
    on "$name" systemctl reboot >/dev/null 2>&1 || true
    echo "$id" > "$run/$name/boot-id"
  done
  for name in "${names[@]}"; do
    wait_for 900 "$name back up" ssh_up "$name" "$(cat "$run/$name/boot-id")" || die "$name did not come back"
  done
}

check_line_settings() {  # NAME DEVICE
  local s
  # stty in a pipeline, so not the ssh session's leader: a session leader that opens a
  # terminal without O_NOCTTY makes it its controlling terminal, and at its exit the
  # line is hung up under the service that holds it open (its writes go nowhere).
  s=$(on "$1" "stty -a -F /dev/$2 | cat")
  grep -E '^speed|parenb' <<<"$s" | sed "s#^#  $1 /dev/$2: #"
  for want in 'speed 9600 baud' ' cs8 ' ' parenb ' ' -parodd ' ' cstopb '; do
    [[ " $(tr '\n;' '  ' <<<"$s") " == *"$want"* ]] || die "$1: /dev/$2 lacks '$want'"
  done
  [ "$(on "$1" cat /sys/class/tty/$2/rx_trig_bytes)" = 14 ] || die "$1: /dev/$2: receive trigger level not 14"
  log "$1: the 16550 driver holds /dev/$2 at 9600 baud, even parity, 8 data bits, 2 stop bits" \
    "(receive trigger level 14)"
}

check_node_trace() {  # NAME DEVICE
  local t=$run/node-trace.txt
  on "$1" cat /opt/VoroDozor/tmp/vedaZazur_n.log.ini > "$t"
  grep -q "open Port: /dev/$2:9600,e,8,2 " "$t" || die "node trace log: no port opened"
  # A failed configuration exchange ends the start with "Err Init"; a finished one
  # is followed by the start of the service loop.
  grep -q "Err Init" "$t" && { cat "$t"; die "node trace log: the module configuration failed"; }
  grep -q "~~~Start Node Test~~~" "$t" || die "node trace log: the node did not finish its start"
  grep -q "Recv Quest" "$t" || die "node trace log: no request served"
  log "node trace: port $2 opened at 9600,e,8,2, module configured, requests served" \
    "($(grep -c "Err lrc" "$t") frames with a bad check byte)"
}

# The file the root stored, read right after a transfer line (the next transfer begins
# 30 s later), equals the node's.
check_stored_file() {
  local got want
  want=$(sha256sum < "$run/node.dat" | cut -d' ' -f1)
  got=$(on "$root_b" sha256sum /opt/VoroDozor/tmp/vedazazur.dat | cut -d' ' -f1)
  [ "$got" = "$want" ] || die "the root's stored file differs from the node's"
  log "the root's /opt/VoroDozor/tmp/vedazazur.dat equals the node's file (sha256 $want)"
}

wait_succ() {  # COUNT-BEFORE WHAT
  wait_for 240 "$2" more_succ_than "$1" || { on "$root_b" tail -n 5 /opt/VoroDozor/logVedaZazur.txt; die "$2"; }
}

# --- the run ------------------------------------------------------------------------
main() {
  [ "$(id -u)" = 0 ] || { echo "$0: needs root" >&2; exit 1; }
  run=$(mktemp -d "${TMPDIR:-/tmp}/vz-system.XXXXXX")
  names=()
  trap cleanup EXIT
  install_host_packages
  local s; s=$(date +%s)
  bash scripts/system-image.sh "$cache" | sed 's/^/system-test: /'
  log "image ready in $(( $(date +%s) - s )) s"
  img=$cache/current
  make_package
  build_simulator
  head -c 2048 /dev/urandom > "$run/node.dat"
  spec=9600,e,8,2
  log "package $(basename "$deb"), simulator $sim_bin; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  boot_all
  setup_all
  run_link
  run_faults
  report_frame_errors
  upgrade_and_purge
  report_cpu
  log "PASS ($boards board(s), $(( $(date +%s) - t0 )) s; load: $(cut -d' ' -f1-3 /proc/loadavg))"
}

boot_all() {
  if [ "$boards" = 2 ]; then
    names=(root node); root_b=root; node_b=node
    boot_board root 1; boot_board node 1
    root_pty=$(uart_pty root u1); node_pty=$(uart_pty node u1); root_dev=ttyS0; node_dev=ttyS0
  else
    names=(board); root_b=board; node_b=board
    boot_board board 2
    root_pty=$(uart_pty board u1); node_pty=$(uart_pty board u2); root_dev=ttyS0; node_dev=ttyS1
  fi
  local name
  for name in "${names[@]}"; do
    wait_for 900 "ssh on $name" ssh_up "$name" || die "$name did not boot"
  done
  log "booted: ${names[*]} (root's UART $root_pty, node's $node_pty on the host)"
}

setup_all() {
  local name
  for name in "${names[@]}"; do install_package "$name"; tune_uarts "$name"; done
  log "installed $(basename "$deb") with dpkg"
  configure_root "$root_b" "$root_dev"
  local datfile=/opt/VoroDozor/tmp/vedazazur.dat
  [ "$boards" = 1 ] && datfile=/opt/VoroDozor/node.dat
  configure_node "$node_b" "$node_dev" "$datfile"
  log "settings edited in /etc/vedazazur (port $spec), node data file in place, units enabled"
  # Rebooted with no module answering yet: the starts fail, systemd retries them.
  reboot_boards
  wait_for 120 "the root's start fails while its module is silent" failed_with_255 "$root_b" root ||
    die "the root did not fail its start"
  log "root started with its module silent: start failed with status 255, restart pending"
}

run_link() {
  start_simulator "$root_pty" "$node_pty"
  log "simulator attached (pid $sim_pid) to $root_pty and $node_pty"
  wait_for 120 "root restarted and active" active_after_restart "$root_b" root ||
    die "root not active after its restart"
  wait_for 120 "node active" active_after_restart "$node_b" node -1 || die "node not active"
  log "both services active under systemd after their restart (root NRestarts=$(svc "$root_b" root NRestarts))"
  wait_succ 0 "first transfer"
  check_stored_file
  check_node_trace "$node_b" "$node_dev"
  check_line_settings "$root_b" "$root_dev"
  check_line_settings "$node_b" "$node_dev"
  wait_succ 2 "three transfers with state:Succ"
  log "result log on the board: $(succ_lines) lines with state:Succ"
}

run_faults() {
  local restarts n
  restarts=$(svc "$node_b" node NRestarts)
  on "$node_b" systemctl kill -s SIGKILL vedazazur-node.service
  log "node killed with SIGKILL"
  wait_for 90 "node restarted by systemd" active_after_restart "$node_b" node "$restarts" ||
    die "node not restarted"
  n=$(succ_lines)
  log "node restarted by systemd after its restart delay; waiting for the next transfer"
  wait_succ "$n" "a transfer after the node's restart"
  n=$(succ_lines)
  on "$root_b" logrotate -f /etc/logrotate.d/vedazazur
  [ "$(on "$root_b" "grep -c state:Succ /opt/VoroDozor/logVedaZazur.txt.1")" -ge "$n" ] ||
    die "logrotate did not rotate the result log"
  log "logrotate renamed the result log ($n lines with state:Succ) to logVedaZazur.txt.1"
  wait_succ 0 "a line in the new result log"
  [ "$(on "$root_b" "wc -l < /opt/VoroDozor/logVedaZazur.txt")" -lt "$n" ] || die "no new result log"
  log "the next line is in a new logVedaZazur.txt: $(on "$root_b" cut -c1-70 /opt/VoroDozor/logVedaZazur.txt | head -n 1)..."
}

# Frames that reached a program in parts: the node refuses a request by its check byte,
# the root gives up on a reply it read short. Neither comes from the simulated air here
# (no faults are drawn), so they measure the emulated UARTs.
report_frame_errors() {
  local refused short
  refused=$(on "$node_b" "grep -c 'Err lrc' /opt/VoroDozor/tmp/vedaZazur_n.log.ini || true")
  short=$(on "$root_b" "grep -c 'iread:[1-9][0-9]* .*Err' /opt/VoroDozor/tmp/vedaZazur_r.log.ini || true")
  log "frames cut on the way: $refused requests refused by the node, $short replies read short by the root"
}

upgrade_and_purge() {
  local version before after
  version=$(make_upgrade)
  before=$(on "$root_b" sha256sum /etc/vedazazur/vedazazur_r.ini)
  put "$root_b" "$run/upgrade.deb" /root/upgrade.deb
  on "$root_b" dpkg -i /root/upgrade.deb > "$run/upgrade.log" 2>&1 || { cat "$run/upgrade.log"; die "upgrade"; }
  after=$(on "$root_b" sha256sum /etc/vedazazur/vedazazur_r.ini)
  [ "$before" = "$after" ] || die "the upgrade changed the edited settings"
  check_links "$root_b"
  [ "$(on "$root_b" dpkg-query -W -f='\${Version}' vedazazur)" = "$version" ] || die "not upgraded"
  log "upgraded to $version: the edited /etc/vedazazur/vedazazur_r.ini is kept"
  wait_succ "$(succ_lines)" "a transfer after the upgrade"
  on "$root_b" dpkg -r vedazazur > /dev/null 2>&1 || die "dpkg -r"
  [ "$(svc "$root_b" root ActiveState)" != active ] || die "root still active after the removal"
  on "$root_b" "! pgrep -x vedazazur_r && ! pgrep -x vedazazur_n" > /dev/null || die "a program still runs"
  [ "$(on "$root_b" sha256sum /etc/vedazazur/vedazazur_r.ini)" = "$before" ] || die "removal lost the settings"
  log "removed: units stopped, the edited settings kept"
  on "$root_b" dpkg -P vedazazur > /dev/null 2>&1 || die "dpkg -P"
  on "$root_b" "! test -e /etc/vedazazur && ! test -L /opt/VoroDozor/vedazazur_r.ini" || die "purge left settings"
  on "$root_b" test -f /opt/VoroDozor/logVedaZazur.txt || die "purge took the result log"
  log "purged: conffiles and their links gone, the result log kept"
}

# Host CPU each board's qemu has used so far (user + system time).
report_cpu() {
  local name ticks
  for name in "${names[@]}"; do
    ticks=$(awk '{print $14 + $15}' "/proc/$(cat "$run/$name/pid")/stat")
    log "qemu of $name: $(( ticks / $(getconf CLK_TCK) )) s of host CPU over $(( $(date +%s) - t0 )) s"
  done
}

main "$@"; exit
