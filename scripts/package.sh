#!/usr/bin/env bash
# Builds the Debian package of the programs for this machine (native) or for a
# 32-bit or 64-bit ARM device (armhf, arm64), and checks it.
# Usage: scripts/package.sh [native|armhf|arm64]
# The package is written to out/ (VZ_PACKAGE_DIR overrides it); the build directory
# is build-package-<arch> (VZ_PACKAGE_BUILD overrides it).
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-native}
toolchain=()
case "$target" in
  native) compilers=(g++) ;;
  armhf) compilers=(g++-arm-linux-gnueabihf) ;;
  arm64) compilers=(g++-aarch64-linux-gnu) ;;
  *) echo "usage: $0 [native|armhf|arm64]" >&2; exit 2 ;;
esac
[ "$target" = native ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$target.cmake")

bash scripts/deps.sh cmake make dpkg-dev lintian "${compilers[@]}"
arch=$target
[ "$target" = native ] && arch=$(dpkg --print-architecture)

build=${VZ_PACKAGE_BUILD:-build-package-$target}
out=${VZ_PACKAGE_DIR:-out}
mkdir -p "$out"
out=$(cd "$out" && pwd)

cmake -S . -B "$build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DVZ_TESTS=OFF -DVZ_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB -B "$out")
rm -rf "$out/_CPack_Packages"

deb=$(ls -t "$out"/vedazazur_*_"$arch".deb | head -n 1)
programs=()
for p in vedazazur_r vedazazur_n vedazazur_sim vedazazur_report; do
  [ -x "$build/bin/$p" ] && programs+=("$p")
done
bash tests/packaging/check_deb.sh "$deb" "$arch" "${programs[@]}" | grep -v '^ok:'
echo "package: $deb"
