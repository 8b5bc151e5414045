#!/usr/bin/env bash
# Makes the Debian package of a build directory with cpack (into a temporary
# directory) and checks it with check_deb.sh.
# Usage: deb_test.sh BUILD-DIR DEBIAN-ARCH
# Exit status 77 (skipped) when cpack or dpkg-deb is missing.
set -uo pipefail
build=${1:?build directory}
arch=${2:?Debian architecture}
here=$(cd "$(dirname "$0")" && pwd)

for tool in cpack dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not found"; exit 77; }
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
debs=("$out"/*.deb)
[ -f "${debs[0]}" ] || { cat "$out/cpack.log"; echo "FAIL: cpack made no package"; exit 1; }

programs=()
for p in vedazazur_r vedazazur_n vedazazur_sim vedazazur_report; do
  [ -x "$build/bin/$p" ] && programs+=("$p")
done
bash "$here/check_deb.sh" "${debs[0]}" "$arch" "${programs[@]}"
