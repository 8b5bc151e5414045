#!/usr/bin/env bash
# Installs a build's files into a temporary root as the package lays them out
# (prefix /usr plus the system files) and checks the systemd units with
# `systemd-analyze verify` and the logrotate snippet with `logrotate --debug`.
# Usage: units_test.sh BUILD-DIR
# Exit status 77 (skipped) when neither systemd-analyze nor logrotate is there.
set -uo pipefail
build=${1:?build directory}

have_systemd=0; have_logrotate=0
command -v systemd-analyze >/dev/null && have_systemd=1
command -v logrotate >/dev/null && have_logrotate=1
if [ $have_systemd = 0 ] && [ $have_logrotate = 0 ]; then
  echo "SKIP: neither systemd-analyze nor logrotate found"
  exit 77
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for component in runtime system; do
  DESTDIR="$stage" cmake --install "$build" --prefix /usr --component "$component" >/dev/null ||
    { echo "FAIL: install of component $component"; exit 1; }
done

failures=0
if [ $have_systemd = 1 ]; then
  for name in vedazazur-root vedazazur-node; do
    unit="$stage/lib/systemd/system/$name.service"
    [ -f "$unit" ] || { echo "FAIL: $name.service not installed"; failures=$((failures + 1)); continue; }
    # Verified where it would run from: the programs are looked up in the staging root.
    mkdir -p "$stage/verify"
    sed "s#=/usr/bin/#=$stage/usr/bin/#" "$unit" > "$stage/verify/$name.service"
    report=$(cd "$stage/verify" && systemd-analyze verify --man=no "$name.service" 2>&1)
    rc=$?
    # verify passes units with unknown keys or bad values, only warning about them:
    # any message about the unit counts as a failure.
    problems=$(grep -F "$name.service" <<<"$report")
    if [ $rc -ne 0 ] || [ -n "$problems" ]; then
      echo "FAIL: systemd-analyze verify $name.service:"
      echo "$report"
      failures=$((failures + 1))
    else
      echo "ok: systemd-analyze verify $name.service"
    fi
  done
else
  echo "note: systemd-analyze not found, units not verified"
fi

if [ $have_logrotate = 1 ]; then
  snippet="$stage/etc/logrotate.d/vedazazur"
  mkdir -p "$stage/home"
  echo "line" > "$stage/home/logVedaZazur.txt"
  sed "s#/opt/VoroDozor/#$stage/home/#" "$snippet" > "$stage/logrotate.conf"
  report=$(logrotate --debug --state "$stage/logrotate.state" "$stage/logrotate.conf" 2>&1)
  rc=$?
  if [ $rc -ne 0 ] || grep -qiE '^error|unknown option|unexpected' <<<"$report"; then
    echo "FAIL: logrotate rejects the snippet:"
    echo "$report"
    failures=$((failures + 1))
  else
    echo "ok: logrotate accepts the snippet"
  fi
  # A forced rotation renames the log; the next line, appended as vedazazur_r does
  # (a fresh ">>" per line), starts a new file and the old lines stay whole.
  logrotate --force --state "$stage/logrotate.state" "$stage/logrotate.conf" >/dev/null 2>&1
  printf 'next\r\n' >> "$stage/home/logVedaZazur.txt"
  if [ "$(cat "$stage/home/logVedaZazur.txt.1" 2>/dev/null)" = line ] &&
     [ "$(cat "$stage/home/logVedaZazur.txt")" = $'next\r' ]; then
    echo "ok: rotation by rename, appends go on in a new file"
  else
    echo "FAIL: rotation of the result log:"; ls -l "$stage/home"
    failures=$((failures + 1))
  fi
else
  echo "note: logrotate not found, snippet not checked"
fi

[ $failures -eq 0 ] || exit 1
