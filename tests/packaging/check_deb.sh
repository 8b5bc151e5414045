#!/usr/bin/env bash
# Checks a built vedazazur Debian package: control fields, file list, conffiles,
# maintainer scripts, service units and the programs' target architecture.
# Usage: check_deb.sh PACKAGE.deb DEBIAN-ARCH [PROGRAM...]
#   PROGRAM...  programs expected in /usr/bin (default: vedazazur_r vedazazur_n vedazazur_sim)
# Exit status: 0 all checks passed, 1 a check failed, 77 dpkg-deb is missing.
set -uo pipefail
deb=${1:?package file}
arch=${2:?Debian architecture}
shift 2
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(vedazazur_r vedazazur_n vedazazur_sim)

command -v dpkg-deb >/dev/null || { echo "SKIP: dpkg-deb not found"; exit 77; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root" || { echo "FAIL: cannot unpack $deb"; exit 1; }
dpkg-deb -e "$deb" "$work/control" || { echo "FAIL: cannot read the control part of $deb"; exit 1; }
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's#^\./#/#; s#/$##' | sort > "$work/files"

field() { dpkg-deb -f "$deb" "$1"; }

# Control fields.
[ "$(field Package)" = vedazazur ] && pass "Package: vedazazur" || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$arch" ] && pass "Architecture: $arch" || fail "Architecture is '$(field Architecture)', expected $arch"
depends=$(field Depends)
case "$depends" in
  *libc6*) pass "Depends: $depends" ;;
  *) fail "Depends lacks libc6: '$depends'" ;;
esac
case "$depends" in
  *:*) fail "Depends holds an architecture qualifier: '$depends'" ;;
  *-cross*) fail "Depends names a cross-build package: '$depends'" ;;
esac
for lib in libc6 libstdc++6; do
  [[ ", $depends" == *", $lib (>= "[0-9]* ]] || fail "Depends gives no version of $lib: '$depends'"
done

# The exporter that reads the metrics files is suggested, not required.
suggests=$(field Suggests)
[[ ", $suggests," == *", prometheus-node-exporter,"* ]] && pass "Suggests: $suggests" \
  || fail "Suggests lacks prometheus-node-exporter: '$suggests'"

# Files and directories.
settings_files=(vedazazur_r.ini vedazazur_n.ini Cfg_lora_r.ini Cfg_lora_n.ini)
expected=(
  /etc/vedazazur/vedazazur_r.ini
  /etc/vedazazur/vedazazur_n.ini
  /etc/vedazazur/Cfg_lora_r.ini
  /etc/vedazazur/Cfg_lora_n.ini
  /lib/systemd/system/vedazazur-root.service
  /lib/systemd/system/vedazazur-node.service
  /etc/default/vedazazur-root
  /etc/default/vedazazur-node
  /etc/logrotate.d/vedazazur
  /usr/share/vedazazur/examples/vedazazur_r.ini
  /usr/share/vedazazur/examples/vedazazur_n.ini
  /usr/share/vedazazur/examples/Cfg_lora_r.ini
  /usr/share/vedazazur/examples/Cfg_lora_n.ini
  /usr/share/vedazazur/monitoring/vedazazur-dashboard.json
  /usr/share/vedazazur/monitoring/vedazazur-alerts.yml
  /usr/share/doc/vedazazur/copyright
  /usr/share/doc/vedazazur/changelog.gz
)
for p in vedazazur_r vedazazur_n vedazazur_sim vedazazur_report; do
  expected+=("/usr/share/man/man1/$p.1.gz")
done
for p in "${programs[@]}"; do expected+=("/usr/bin/$p"); done
for f in "${expected[@]}"; do
  grep -qxF "$f" "$work/files" && pass "has $f" || fail "missing $f"
done
# Nothing outside the places the package owns; nothing under /opt, which the
# maintainer scripts fill.
unexpected=$(grep -vE '^(/|/etc|/etc/default(/.*)?|/etc/logrotate.d(/.*)?|/etc/vedazazur(/.*)?|/lib|/lib/systemd|/lib/systemd/system(/.*)?|/usr|/usr/bin(/.*)?|/usr/share|/usr/share/vedazazur(/.*)?|/usr/share/doc|/usr/share/doc/vedazazur(/.*)?|/usr/share/man|/usr/share/man/man1(/vedazazur_[a-z]+\.1\.gz)?)$' "$work/files")
[ -z "$unexpected" ] && pass "no file outside the package's places" || fail "unexpected files: $unexpected"

# Conffiles: exactly the settings a user edits, each a regular file of the package.
want_conffiles='/etc/default/vedazazur-node
/etc/default/vedazazur-root
/etc/logrotate.d/vedazazur
/etc/vedazazur/Cfg_lora_n.ini
/etc/vedazazur/Cfg_lora_r.ini
/etc/vedazazur/vedazazur_n.ini
/etc/vedazazur/vedazazur_r.ini'
if [ -f "$work/control/conffiles" ]; then
  got=$(sed '/^$/d' "$work/control/conffiles" | sort)
  [ "$got" = "$want_conffiles" ] && pass "conffiles" || fail "conffiles are:
$got"
  while read -r c; do
    [ -n "$c" ] || continue
    [ -f "$work/root$c" ] || fail "conffile $c is not a file of the package"
  done < "$work/control/conffiles"
else
  fail "no conffiles"
fi

# Settings files: every key of section [APP] is there, with its explanation.
check_keys() {
  local file=$1; shift
  [ -f "$file" ] || return
  grep -q '^\[APP\]' "$file" || fail "$file has no [APP] section"
  for k in "$@"; do
    grep -qE "^[[:space:]]*[;#]?[[:space:]]*$k[[:space:]]*=" "$file" || fail "${file#$work/root} lacks key $k"
  done
}
check_keys "$work/root/etc/vedazazur/vedazazur_r.ini" port addr delay packet
check_keys "$work/root/etc/vedazazur/vedazazur_n.ini" port addr delay datFile
for c in Cfg_lora_r.ini Cfg_lora_n.ini; do
  f="$work/root/etc/vedazazur/$c"
  [ ! -f "$f" ] || grep -q CFG_ "$f" || fail "$c holds no CFG_ setting"
done

# Maintainer scripts: executable and valid shell.
for s in postinst prerm postrm; do
  f="$work/control/$s"
  if [ -x "$f" ] && sh -n "$f"; then pass "$s"; else fail "$s missing, not executable or not valid sh"; fi
done

# Units: the packaged programs, working directory, restart policy, option file.
for u in root:vedazazur_r:vedazazur-root node:vedazazur_n:vedazazur-node; do
  IFS=: read -r role prog name <<<"$u"
  f="$work/root/lib/systemd/system/$name.service"
  [ -f "$f" ] || continue
  grep -qx "ExecStart=/usr/bin/$prog \$VEDAZAZUR_${role^^}_ARGS" "$f" || fail "$name.service: ExecStart"
  grep -qx "WorkingDirectory=/opt/VoroDozor" "$f" || fail "$name.service: WorkingDirectory"
  grep -qx "Restart=on-failure" "$f" || fail "$name.service: Restart"
  grep -qE "^RestartSec=[1-9]" "$f" || fail "$name.service: RestartSec"
  grep -qx "EnvironmentFile=-/etc/default/$name" "$f" || fail "$name.service: EnvironmentFile"
done

# Programs: built for the package's architecture and stripped.
case "$arch" in
  amd64) machine='X86-64' ;;
  i386) machine='80386' ;;
  armhf|armel) machine='ARM' ;;
  arm64) machine='AArch64' ;;
  *) machine='' ;;
esac
if command -v readelf >/dev/null; then
  for p in "${programs[@]}"; do
    f="$work/root/usr/bin/$p"
    [ -f "$f" ] || continue
    header=$(readelf -h "$f" 2>/dev/null)
    if [ -n "$machine" ]; then
      grep -q "Machine:.*$machine" <<<"$header" && pass "$p is built for $machine" || fail "$p is not built for $machine"
    fi
    if [ "$arch" = armhf ]; then
      grep -q "hard-float" <<<"$header" || fail "$p does not use the hard-float ABI"
    fi
    readelf -S "$f" 2>/dev/null | grep -q '\.symtab' && fail "$p is not stripped"
  done
fi

# Install, upgrade, remove and purge in a scratch root with dpkg itself (packages of
# this machine's architecture only). The operator already has a module configuration
# file of their own in /opt/VoroDozor: it is neither replaced by a link nor removed.
# A settings file edited in /etc/vedazazur is kept by the upgrade and the removal
# and goes with the purge, together with the links to it.
links_to_etc() {  # the settings files of /opt/VoroDozor that link to /etc/vedazazur
  local f
  for f in "${settings_files[@]}"; do
    [ "$(readlink "$r/opt/VoroDozor/$f")" = "/etc/vedazazur/$f" ] && echo "$f"
  done
}
if command -v dpkg >/dev/null && [ "$arch" = "$(dpkg --print-architecture)" ]; then
  r="$work/sysroot"
  mkdir -p "$r/var/lib/dpkg/info" "$r/var/lib/dpkg/updates" "$r/var/lib/dpkg/triggers"
  touch "$r/var/lib/dpkg/status" "$r/var/lib/dpkg/available"
  dp=(dpkg --root="$r" --force-script-chrootless --force-not-root --force-depends
      --log=/dev/null)
  settings="$r/etc/vedazazur/vedazazur_r.ini"
  own="$r/opt/VoroDozor/Cfg_lora_n.ini"
  mkdir -p "$r/opt/VoroDozor"
  printf 'own CFG_CHN_BAUD 17\n' > "$own"
  step() {
    if "${dp[@]}" "$@" >"$work/dpkg.log" 2>&1; then return 0; fi
    fail "dpkg $*:"; cat "$work/dpkg.log"; return 1
  }
  if step -i "$deb"; then
    [ -d "$r/opt/VoroDozor/tmp" ] && [ -x "$r/usr/bin/vedazazur_r" ] && pass "installed into a scratch root" ||
      fail "installation lacks /opt/VoroDozor/tmp or /usr/bin/vedazazur_r"
    linked=$(links_to_etc | tr '\n' ' ')
    [ "$linked" = "vedazazur_r.ini vedazazur_n.ini Cfg_lora_r.ini " ] && pass "settings linked into /opt/VoroDozor" ||
      fail "links to /etc/vedazazur in /opt/VoroDozor: '$linked'"
    [ ! -L "$own" ] && [ "$(cat "$own")" = "own CFG_CHN_BAUD 17" ] && pass "the operator's own file is kept" ||
      fail "installation replaced the operator's $own"
    printf 'port=ttyS1:115200,n,8,1\n' >> "$settings"
    cp "$settings" "$work/edited.ini"
    if step -i "$deb"; then
      cmp -s "$settings" "$work/edited.ini" && pass "upgrade keeps the edited settings" ||
        fail "upgrade replaced the edited $settings"
    fi
    if step -r vedazazur; then
      [ ! -e "$r/usr/bin/vedazazur_r" ] && cmp -s "$settings" "$work/edited.ini" && [ -L "$r/opt/VoroDozor/vedazazur_r.ini" ] &&
        pass "removal keeps the edited settings" || fail "removal: programs left or settings lost"
    fi
    if step -P vedazazur; then
      [ ! -e "$settings" ] && [ ! -e "$r/etc/default/vedazazur-root" ] && [ -z "$(links_to_etc)" ] &&
        pass "purge removes the settings and their links" || fail "purge left settings files or links"
      [ -f "$own" ] && [ -d "$r/opt/VoroDozor" ] && pass "purge keeps the operator's own file" ||
        fail "purge removed the operator's $own"
    fi
  fi
fi

# lintian: no error (warnings are listed in docs/deploying.md).
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" > "$work/lintian.log" 2>&1
  if grep -q '^E: ' "$work/lintian.log"; then
    fail "lintian reports errors:"; grep '^E: ' "$work/lintian.log"
  else
    pass "lintian: no error"
  fi
else
  echo "note: lintian not found, the package is not checked by it"
fi

if [ "$failures" -gt 0 ]; then
  echo "$deb: $failures check(s) failed"
  exit 1
fi
echo "$deb: all checks passed"
