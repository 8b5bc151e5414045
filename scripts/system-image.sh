#!/usr/bin/env bash
# Builds the emulated armhf board's disk image for scripts/system-test.sh, once per
# machine: a small Debian bookworm armhf root file system with systemd as init,
# Debian's armmp kernel, ssh and logrotate, made by mmdebstrap from the machine's own
# apt sources. Nothing of it is downloaded by anything but apt.
# Usage: scripts/system-image.sh [CACHE-DIR]
# The image, kernel, initrd and the board's ssh key go to CACHE-DIR (default
# $VZ_SYSTEM_CACHE, else $XDG_CACHE_HOME/vedazazur-system-test, else
# /var/cache/vedazazur-system-test). A complete cache is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

# The recipe's version: a change of the packages or hooks below gets a new image.
recipe=bookworm-armhf-3
cache=${1:-${VZ_SYSTEM_CACHE:-${XDG_CACHE_HOME:-/var/cache}/vedazazur-system-test}}
dir=$cache/$recipe
[ "$(id -u)" = 0 ] || { echo "$0: needs root (binfmt_misc, mmdebstrap --mode=root)" >&2; exit 1; }
mkdir -p "$cache"
# One build at a time per cache; a second run waits for the first and takes its image.
exec 9>"$cache/.lock"
flock 9
ln -sfn "$recipe" "$cache/current"
[ -f "$dir/complete" ] && { echo "image: $dir (cached, built in $(cat "$dir/build-seconds") s)"; exit 0; }

# Without recommended packages: qemu-user-static's would register its emulators with
# the kernel for good; here qemu-arm is registered for the build only.
bash scripts/deps.sh --no-recommends mmdebstrap qemu-user-static arch-test e2fsprogs openssh-client

# --- binfmt: qemu-arm registered with the kernel for the build only ------------------
binfmt=/proc/sys/fs/binfmt_misc
mounted_binfmt=0
registered_arm=0
binfmt_up() {
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" || return 1
    mounted_binfmt=1
  fi
  if [ ! -e "$binfmt/qemu-arm" ]; then
    cat /usr/lib/binfmt.d/qemu-arm.conf > "$binfmt/register" || return 1
    registered_arm=1
  fi
  arch-test armhf >/dev/null
}
binfmt_down() {
  if [ $registered_arm = 1 ] && [ -e "$binfmt/qemu-arm" ]; then echo -1 > "$binfmt/qemu-arm"; fi
  if [ $mounted_binfmt = 1 ]; then umount "$binfmt"; fi
  registered_arm=0; mounted_binfmt=0
}

# --- mirrors: the deb822 sources of this machine that carry bookworm ----------------
mirror_lines() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      { types = uris = suites = comps = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = substr($i, 7)
          if ($i ~ /^URIs:/) uris = substr($i, 6)
          if ($i ~ /^Suites:/) suites = substr($i, 8)
          if ($i ~ /^Components:/) comps = substr($i, 12)
        }
        if (types !~ /(^| )deb( |$)/ || suites !~ /bookworm/) next
        n = split(uris, u, " "); m = split(suites, s, " ")
        for (a = 1; a <= n; a++) for (b = 1; b <= m; b++)
          printf "deb %s %s %s\n", u[a], s[b], comps }' "$f"
  done
  [ -f /etc/apt/sources.list ] && grep -E '^deb .*bookworm' /etc/apt/sources.list || true
}

# --- the root file system ------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/vz-image.XXXXXX")
cleanup() { binfmt_down; rm -rf "$work"; }
trap cleanup EXIT

write_hooks() {
  mkdir -p "$work/files"
  # A small initramfs: only the modules named, plus the disk and its file system.
  printf 'MODULES=list\n' > "$work/files/initramfs.conf"
  cat > "$work/files/initramfs.hook" <<'EOF'
#!/bin/sh
case "$1" in prereqs) exit 0 ;; esac
. /usr/share/initramfs-tools/hook-functions
for m in virtio_pci virtio_blk ext4; do manual_add_modules "$m"; done
EOF
  cat > "$work/files/eth0.network" <<'EOF'
[Match]
Name=eth0

[Network]
Address=10.0.2.15/24
Gateway=10.0.2.2
EOF
  ssh-keygen -q -t ed25519 -N '' -C vedazazur-board -f "$work/files/id_ed25519"
}

build_tree() {
  local f=$work/files
  mapfile -t mirrors < <(mirror_lines)
  [ ${#mirrors[@]} -gt 0 ] || { echo "no bookworm apt source on this machine" >&2; return 1; }
  mmdebstrap --arch=armhf --variant=minbase --mode=root \
    --include=systemd-sysv,udev,kmod,openssh-server,linux-image-armmp,initramfs-tools,iproute2,procps,logrotate,ifupdown- \
    --setup-hook="mkdir -p \"\$1/etc/initramfs-tools/conf.d\" \"\$1/etc/initramfs-tools/hooks\"" \
    --setup-hook="cp $f/initramfs.conf \"\$1/etc/initramfs-tools/conf.d/vedazazur\"" \
    --setup-hook="install -m 755 $f/initramfs.hook \"\$1/etc/initramfs-tools/hooks/vedazazur\"" \
    --customize-hook="echo vz-board > \"\$1/etc/hostname\"" \
    --customize-hook="echo '/dev/vda / ext4 defaults,noatime 0 1' > \"\$1/etc/fstab\"" \
    --customize-hook="cp $f/eth0.network \"\$1/etc/systemd/network/eth0.network\"" \
    --customize-hook="chroot \"\$1\" systemctl enable systemd-networkd" \
    --customize-hook="chroot \"\$1\" passwd -d root" \
    --customize-hook="install -d -m 700 \"\$1/root/.ssh\" && install -m 600 $f/id_ed25519.pub \"\$1/root/.ssh/authorized_keys\"" \
    --customize-hook="cp \"\$1\"/boot/vmlinuz-* $work/vmlinuz && cp \"\$1\"/boot/initrd.img-* $work/initrd.img" \
    bookworm "$work/tree" "${mirrors[@]}" </dev/null
}

start=$(date +%s)
binfmt_up || { echo "cannot register qemu-arm with binfmt_misc here" >&2; exit 1; }
write_hooks
build_tree
binfmt_down
mkfs.ext4 -q -F -L root -d "$work/tree" "$work/rootfs.img" 2G
mkdir -p "$dir"
mv "$work/rootfs.img" "$work/vmlinuz" "$work/initrd.img" "$dir/"
mv "$work/files/id_ed25519" "$work/files/id_ed25519.pub" "$dir/"
secs=$(( $(date +%s) - start ))
echo "$secs" > "$dir/build-seconds"
touch "$dir/complete"
echo "image: $dir built in ${secs} s ($(du -sh --apparent-size "$dir/rootfs.img" | cut -f1) sparse, $(du -sh "$dir/rootfs.img" | cut -f1) used; load: $(uptime | sed 's/.*load/load/'))"
