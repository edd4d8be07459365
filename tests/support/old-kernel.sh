#!/usr/bin/env bash
# Changes a file-system image under Debian 12's own kernel (Linux 6.1) in a small virtual machine,
# whatever kernel this machine runs: the fixtures that only an older kernel writes (such as the
# v1 space-cache files of Btrfs, which newer kernels no longer write) are made the same everywhere.
#
#   old-kernel.sh fetch
#       fetches the kernel package that Debian 12's linux-image-amd64 depends on and unpacks it
#       into the cache (scripts/setup.sh runs this); does nothing when it is there already.
#   old-kernel.sh run IMAGE FSTYPE OPTIONS COMMANDS [FOLDER]
#       boots that kernel under qemu-system-x86_64 (TCG: no KVM needed) with IMAGE as its disk,
#       mounts it as FSTYPE with OPTIONS, runs the shell COMMANDS inside the mount point (FOLDER,
#       if given, is at /payload in the machine), unmounts and powers off. Exits 0 only when the
#       machine reported on its console that every step succeeded; else says why on stderr.
#
# The unpacked kernel lives in ${PNX_DEPS_CACHE:-~/.cache/palinor}/kernel-6.1.
set -euo pipefail

home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
cache="${PNX_DEPS_CACHE:-${XDG_CACHE_HOME:-$home/.cache}/palinor}/kernel-6.1"
# The modules a Btrfs volume on a virtio disk needs, with what they depend on (modules.dep);
# crc32c_generic serves the crypto-crc32c that libcrc32c and btrfs ask for when they load.
modules=(crc32c_generic virtio_pci virtio_blk btrfs)
done_marker="PALINOR-OLD-KERNEL-DONE"
fail_marker="PALINOR-OLD-KERNEL-FAILED"

# The scratch folder of this run, removed however it ends.
work=""
trap '[ -z "$work" ] || rm -rf "$work"' EXIT

die() {
  echo "old-kernel.sh: $*" >&2
  exit 1
}

# The versioned package linux-image-amd64 depends on, as the machine's package lists say.
wanted_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' |
    head -n 1
}

# Downloads the package into the scratch folder, as root into a folder of root's (apt's own user
# could not write there).
download() {
  (cd "$work" && apt-get download -qq -o APT::Sandbox::User=root "$1")
}

fetch() {
  mkdir -p "$(dirname "$cache")"
  # Two set-ups at once (two clones) would replace the folder under each other.
  exec 9>"$cache.lock"
  flock 9
  local package
  package="$(wanted_package)"
  if [ -z "$package" ]; then
    apt-get update -qq || true
    package="$(wanted_package)"
  fi
  if [ -z "$package" ]; then
    # Offline or without the lists: a kernel fetched before still serves.
    [ -f "$cache/package" ] && return 0
    die "the package lists name no kernel package that linux-image-amd64 depends on"
  fi
  case "$package" in
    linux-image-6.1.*-amd64) ;;
    *) die "linux-image-amd64 depends on $package, not on a 6.1 kernel (Debian 12's)" ;;
  esac
  if [ "$(cat "$cache/package" 2>/dev/null)" = "$package" ] && [ -f "$cache/vmlinuz" ]; then
    return 0
  fi
  work="$(mktemp -d "$cache.new.XXXXXX")"
  if ! download "$package"; then
    # Lists older than the archive name a package it no longer serves.
    apt-get update -qq || true
    package="$(wanted_package)"
    download "$package" || die "$package could not be downloaded"
  fi
  dpkg-deb -x "$work"/"$package"_*.deb "$work/root"
  local version
  version="$(ls "$work/root/lib/modules")"
  [ -n "$version" ] && [ -f "$work/root/boot/vmlinuz-$version" ] || die "$package holds no kernel and modules"
  # The package leaves modules.dep to depmod at installation; BusyBox's depmod writes it here.
  busybox depmod -b "$work/root" "$version"
  mkdir "$work/kernel"
  mv "$work/root/boot/vmlinuz-$version" "$work/kernel/vmlinuz"
  mv "$work/root/boot/config-$version" "$work/kernel/config"
  mv "$work/root/lib/modules/$version" "$work/kernel/modules"
  echo "$package" >"$work/kernel/package"
  rm -rf "$cache"
  mv "$work/kernel" "$cache"
  echo "old-kernel.sh: $package unpacked into $cache"
}

# Prints the module files to load, each after those it depends on, relative to the modules folder.
module_order() {
  local -A seen=()
  local order=()
  visit() {
    local path="$1" dep
    [ -n "${seen[$path]:-}" ] && return 0
    seen[$path]=1
    local line
    line="$(grep -m 1 "^$path:" "$cache/modules/modules.dep")" || die "modules.dep does not list $path"
    for dep in ${line#*:}; do visit "$dep"; done
    order+=("$path")
  }
  local m path
  for m in "${modules[@]}"; do
    path="$(grep -m 1 -o "^[^:]*/$m\.ko:" "$cache/modules/modules.dep")" || die "the kernel has no module $m"
    visit "${path%:}"
  done
  printf '%s\n' "${order[@]}"
}

run() {
  [ $# -ge 4 ] && [ $# -le 5 ] || die "usage: old-kernel.sh run IMAGE FSTYPE OPTIONS COMMANDS [FOLDER]"
  local image="$1" fstype="$2" options="$3" commands="$4" folder="${5:-}"
  command -v qemu-system-x86_64 >/dev/null || die "qemu-system-x86_64 is not installed (scripts/setup.sh installs it)"
  command -v busybox >/dev/null || die "busybox is not installed (scripts/setup.sh installs busybox-static)"
  [ -f "$cache/vmlinuz" ] && [ -f "$cache/modules/modules.dep" ] ||
    die "no Debian 12 kernel in $cache: run scripts/setup.sh (it runs old-kernel.sh fetch)"
  [ -f "$image" ] || die "no image $image"
  [ -z "$folder" ] || [ -d "$folder" ] || die "no folder $folder"
  case "$fstype$options" in
    *[!A-Za-z0-9_,=.-]*) die "the file-system type and options may hold only letters, digits and _,=.-" ;;
  esac
  local busybox
  busybox="$(command -v busybox)"
  # The machine has no libraries: a BusyBox linked dynamically would not start there.
  if LC_ALL=C readelf -l "$busybox" 2>/dev/null | grep -q "program interpreter"; then
    die "$busybox is linked dynamically: install busybox-static"
  fi

  work="$(mktemp -d)"
  local stage="$work/initramfs"
  mkdir -p "$stage"/{bin,dev,proc,sys,mnt,modules}
  cp "$busybox" "$stage/bin/busybox"
  module_order >"$work/order" || exit 1
  local m
  while read -r m; do
    cp "$cache/modules/$m" "$stage/modules/"
    echo "${m##*/}" >>"$stage/modules/order"
  done <"$work/order"
  [ -z "$folder" ] || cp -a "$folder" "$stage/payload"
  printf '%s\n' "$commands" >"$stage/job.sh"
  cat >"$stage/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
fail() { echo "$fail_marker: \$*"; sync; poweroff -f; }
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in \$(cat /modules/order); do insmod /modules/\$m || fail "insmod \$m"; done
# The disk appears once virtio_blk has probed it; a machine without it would wait forever.
n=0
while [ ! -b /dev/vda ]; do
  n=\$((n + 1))
  [ \$n -le 600 ] || fail "no disk /dev/vda"
  sleep 0.1
done
mount -t $fstype -o $options /dev/vda /mnt || fail "mount -t $fstype -o $options"
(cd /mnt && sh -e /job.sh) || { umount /mnt; fail "the commands"; }
umount /mnt || fail "umount"
sync
echo "$done_marker"
poweroff -f
EOF
  chmod +x "$stage/init"
  (cd "$stage" && find . | busybox cpio -o -H newc -R 0:0 2>/dev/null) >"$work/initramfs.cpio"

  local console="$work/console.log" rc=0 start="$SECONDS"
  # A boot and its steps take about 8 s under TCG on a core of its own and about 25 s on a core
  # shared with a busy process; a machine that hangs (a kernel that never finds its disk or init,
  # a mount that never returns) never ends, and the bound only stops that case, early enough that
  # its console reaches the caller within a test's time.
  # no_timer_check: at boot the kernel checks that the timer's interrupt reaches it through the
  # IO-APIC within a few of its ticks; under TCG on a busy core the ticks come late, the check
  # fails ("..MP-BIOS bug: 8254 timer not connected to IO-APIC") and the fallbacks it then tries
  # may never return, which a two-core CI run with every core busy met once (a machine that ran
  # until the bound). The emulated machine's timer always works, so the check is left out.
  timeout 300 qemu-system-x86_64 -accel tcg -m 512 -smp 1 -nodefaults -no-user-config -display none \
    -no-reboot -serial "file:$console" -kernel "$cache/vmlinuz" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 panic=-1 loglevel=4 no_timer_check" \
    -drive "file=$image,format=raw,if=virtio,cache=writeback,discard=ignore" </dev/null >"$work/qemu.log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ] || ! grep -a -q "$done_marker" "$console"; then
    {
      echo "old-kernel.sh: the machine did not finish its steps (qemu exit $rc after $((SECONDS - start)) s)"
      grep -a "$fail_marker" "$console" || true
      echo "--- qemu:"
      tail -n 20 "$work/qemu.log"
      echo "--- console (last lines):"
      tail -n 40 "$console"
    } >&2
    exit 1
  fi
  echo "old-kernel.sh: done in $((SECONDS - start)) s"
}

case "${1:-}" in
  fetch) fetch ;;
  run)
    shift
    run "$@"
    ;;
  *) die "usage: old-kernel.sh fetch | run IMAGE FSTYPE OPTIONS COMMANDS [FOLDER]" ;;
esac
