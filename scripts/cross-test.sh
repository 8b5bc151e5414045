#!/usr/bin/env bash
# Cross-builds everything, the tests included, for 32-bit ARM (armhf) or 64-bit ARM
# (arm64) with Debian's cross compilers, and runs the test suite under qemu-user.
# Usage: scripts/cross-test.sh armhf|arm64 [ctest arguments...]
# Build directory: build-cross-<arch> (VZ_CROSS_BUILD overrides it). VZ_CROSS_ALL=1 also
# runs the end-to-end fault tests, left out by default (see below).
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-}
case "$arch" in
  armhf) triple=arm-linux-gnueabihf ;;
  arm64) triple=aarch64-linux-gnu ;;
  *) echo "usage: $0 armhf|arm64 [ctest arguments...]" >&2; exit 2 ;;
esac
shift

# Cross compiler, qemu-user (qemu-arm, qemu-aarch64), GoogleTest's sources to build
# for the target, and the tools the packaging tests use; only those missing. Without
# recommended packages, so that qemu-user-binfmt does not register qemu system-wide:
# the tests start target programs through the emulator themselves.
bash scripts/deps.sh --no-recommends cmake make "g++-$triple" "libc6-dev-$arch-cross" qemu-user googletest \
  dpkg-dev logrotate lintian

# Left out under emulation, and why (each runs in the native suite):
#   ConvCode.ConvertsBetweenCharacterSets  needs the target libc's iconv modules (gconv),
#       which Debian's cross libc (libc6-*-cross) does not ship.
#   label e2e-faults  the link fault and host fault tests: they wait through the root's 30 s
#       pauses and rely on the timing of the link, which emulation stretches. They pass
#       under qemu on an idle machine (about 3 minutes more); VZ_CROSS_ALL=1 runs them too.
exclude='^ConvCode\.ConvertsBetweenCharacterSets$'
exclude_labels=(-LE e2e-faults)
[ "${VZ_CROSS_ALL:-0}" = 1 ] && exclude_labels=()

build=${VZ_CROSS_BUILD:-build-cross-$arch}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$arch.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZ_SANITIZE=OFF >/dev/null
grep -q '^VZ_QEMU:FILEPATH=/' "$build/CMakeCache.txt" || { echo "qemu for $arch not found" >&2; exit 1; }
cmake --build "$build" -j"$(nproc)"
cd "$build" && ctest --output-on-failure -j"$(nproc)" -E "$exclude" "${exclude_labels[@]}" "$@"
