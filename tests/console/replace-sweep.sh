#!/usr/bin/env bash
# Kill sweep of "palinx trim --replace" on the volumes a user may keep disks on: ext4 on a loop
# device, exFAT through exfat-fuse (no extended attributes, no hard links, no RENAME_NOREPLACE)
# and NTFS through ntfs-3g (renames by link and unlink). For a single-file disk (qcow2) and a disk
# in 2 GB pieces (VMDK), the replace is killed at each rename, link, unlink, fsync and extended
# attribute call it makes; "palinx recover" then runs twice, and the disk at its name must be the
# original or a faithful trim of it, the user's other files must be untouched and nothing of ours
# may be left. On ext4 every kill is recovered again after the volume came back under another
# device number, as after a reboot, and once in a copy of its folder made with cp -a on another
# volume.
#
# Runs as a tool-loop test: it needs root, strace, loop devices and FUSE, and skips without them
# (exit 77, which CTest shows as skipped, with a line saying why); a volume kind that cannot be
# made or mounted here is left out, and the test then ends as skipped when it found no fault.
# PNX_SWEEP_STRIDE=N (default 1) kills at every N-th call of each kind only.
#
# Beside the kills, the replace is stopped (SIGTSTP, as Ctrl+Z sends) at each rename, link, unlink
# and fsync it makes, and while it is stopped another program appends a line to the disk at its
# name (never creating the file), then lets go; continued, the replace frees or declines, and the
# line must be in the disk at its name, with the same checks of the state as after a kill. On
# exFAT the replace is "palinx batch --replace", elsewhere "palinx trim --replace".
# PNX_SWEEP_STOP_STRIDE=N (default PNX_SWEEP_STRIDE) stops at every N-th fsync only (the name
# changes, a few a replace, are all stopped at). PNX_SWEEP_VOLUMES (default "ext4 exfat ntfs")
# names the volume kinds swept.
#
# A process start is what a state costs most here, so the checks between the runs of palinx use
# shell builtins where they can: values come back in variables and files are read with `read`,
# not through command substitutions and pipelines.
set -uo pipefail
shopt -s globstar
export PATH="$PATH:/sbin:/usr/sbin"
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
palinx="${PALINX:-${PNX_BINARY_DIR:-$root/build/test}/console/palinx}"
stride="${PNX_SWEEP_STRIDE:-1}"
stop_stride="${PNX_SWEEP_STOP_STRIDE:-$stride}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "not root"
for tool in strace losetup mke2fs mkfs.exfat mount.exfat-fuse mkntfs ntfs-3g qemu-img sfdisk debugfs; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -e /dev/fuse ] || skip "no /dev/fuse"
# The volumes are mounted in a mount namespace of the sweep's own: one that another test makes
# while a volume is mounted here would hold a copy of it, and the unmount before each mount again
# would then write nothing back (the volume came back as it was, or not at all).
if [ "${PNX_SWEEP_OWN_MOUNTS:-}" != 1 ]; then
  unshare -m --propagation private true 2>/dev/null || skip "no mount namespace of its own here"
  PNX_SWEEP_OWN_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
fi

work="$(mktemp -d)"
mounts=()
declare -A devices=()
cleanup() { # the devices held open across the unmounts, as loop_detach says why
  local d fd held=()
  for d in "${!devices[@]}"; do exec {fd}<"$d" && held+=("$fd"); done 2>/dev/null
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done
  for d in "${!devices[@]}"; do losetup -d "$d" 2>/dev/null; done
  for fd in "${held[@]}"; do exec {fd}<&-; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' INT TERM
failures=0
passes=0
left_out=()
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# ---- The disks: a small ext4 with live and deleted files, as qcow2 and as VMDK in pieces.
bash "$root/scripts/make-demo-image.sh" "$work/demo.img" 2 4 || skip "cannot make the demo disk"
qemu-img convert -q -f raw -O qcow2 "$work/demo.img" "$work/disk.qcow2" || skip "qemu-img"
cp --sparse=always "$work/demo.img" "$work/big.img"
truncate -s 4300M "$work/big.img"
mkdir -p "$work/vmdk"
qemu-img convert -q -f raw -O vmdk -o subformat=twoGbMaxExtentSparse "$work/big.img" "$work/vmdk/disk.vmdk" ||
  skip "qemu-img vmdk"
rm -f "$work/big.img"

# The guest's bytes of a disk, which a faithful trim keeps wherever a file uses them: compared
# through the file system, by the live files' contents and a clean check.
live_sum() { # DISK -> sets sum (empty when the disk cannot be read)
  local raw="$work/check.raw"
  sum=""
  rm -f "$raw"
  qemu-img convert -q -O raw "$1" "$raw" 2>/dev/null || return 1
  debugfs -R "cat /docs/live.bin" "$raw?offset=1048576" 2>/dev/null | md5sum >"$work/live.md5"
  read -r sum _ <"$work/live.md5"
  rm -f "$raw"
}
live_sum "$work/disk.qcow2"
expected_sum="$sum"
# The sums already taken, by the digests of every file of the folder the disk was in (one md5sum
# over all of them, names relative to the folder): a disk whose files are byte for byte those of
# one summed before has its sum (most kills leave the original, and the trims of one disk are
# alike), and only a new one is read through the file system.
declare -A sums=()
folder_sum() { # DIR DISK -> sets sum to the live_sum of DIR/DISK (empty when a file cannot be read)
  local files=() file key=none
  shopt -s dotglob
  for file in "$1"/**; do
    [ -f "$file" ] && [ ! -L "$file" ] && [ "${file##*/}" != notes.txt ] && files+=("$file")
  done
  shopt -u dotglob
  if [ "${#files[@]}" -gt 0 ]; then
    md5sum -- "${files[@]}" >"$work/folder.md5" || { sum="" && return; }
    IFS= read -r -d '' key <"$work/folder.md5"
    key="${key//"$1/"/}"
  fi
  [ -n "${sums[$key]:-}" ] || { live_sum "$1/$2"; sums[$key]="$sum"; }
  sum="${sums[$key]}"
}

# ---- Volumes
loop_attach() { # IMAGE -> sets dev
  dev=""
  losetup -f --show "$1" >"$work/dev" || return 1
  read -r dev <"$work/dev"
  devices[$dev]=1
}
# Loop devices are shared with every test that runs beside this one, and a device is named by its
# number only. One that another program marked to be freed once closed (a detach of its own by a
# number that had passed to this script) is freed as soon as its last user lets go; a detach by
# that number afterwards would reach whatever device another test attached there meanwhile. So a
# device of this script is detached while the script holds it open: the detach only marks it,
# and the close frees it, before its number can pass to anyone else.
loop_detach() { # DEVICE
  local held
  if exec {held}<"$1"; then
    losetup -d "$1" 2>/dev/null
    exec {held}<&-
  fi 2>/dev/null
  unset 'devices[$1]'
}
mount_volume() { # KIND IMAGE DIR -> sets dev
  local kind="$1" image="$2" dir="$3"
  [ -d "$dir" ] || mkdir -p "$dir"
  case "$kind" in
    ext4)
      loop_attach "$image" || return 1
      mount "$dev" "$dir" || return 1
      ;;
    exfat)
      loop_attach "$image" || return 1
      mount.exfat-fuse "$dev" "$dir" >/dev/null 2>&1 || return 1
      ;;
    ntfs)
      dev=""
      ntfs-3g "$image" "$dir" || return 1
      ;;
  esac
  mounts+=("$dir")
}
# The device is held open across the unmount (see loop_detach), so that the unmount cannot free it.
unmount_volume() { # DIR
  local held=""
  [ -n "$dev" ] && exec {held}<"$dev"
  umount "$1" 2>/dev/null || { [ -n "$held" ] && exec {held}<&-; return 1; }
  [ -n "$dev" ] && loop_detach "$dev"
  [ -n "$held" ] && exec {held}<&-
  sleep 0.2
}
# The ext4 volume back under another device number, as after a reboot: the image is attached to a
# new device while the old one, held open, still holds it, so the number differs after every kill.
# A mount that fails all the same (a device detached by another program between its attach and
# the mount reads as nothing: "can't read superblock") is tried again on a device attached
# afresh, up to three times, each failure said in the log with what the device then held.
remount_elsewhere() { # IMAGE DIR
  local old="$dev" held try back
  exec {held}<"$old" || return 1
  umount "$2" 2>/dev/null || { exec {held}<&-; return 1; }
  for try in 1 2 3; do
    loop_attach "$1" || break
    [ -n "$old" ] && loop_detach "$old"
    [ -n "$held" ] && exec {held}<&-
    old="" held=""
    mount "$dev" "$2" 2>"$work/mount.err" && return 0
    back="$(losetup -n -O BACK-FILE "$dev" 2>&1)"
    echo "sweep: mounting $1 on $dev failed (try $try of 3): $(<"$work/mount.err"); $dev holds: ${back:-nothing}"
    if [ "$back" -ef "$1" ]; then old="$dev" && exec {held}<"$dev"; else unset 'devices[$dev]'; fi
  done
  [ -n "$held" ] && exec {held}<&-
  return 1
}
make_volume() { # KIND IMAGE
  rm -f "$2"
  truncate -s 192M "$2"
  case "$1" in
    ext4) mke2fs -q -F -t ext4 "$2" >/dev/null ;;
    exfat) mkfs.exfat "$2" >/dev/null ;;
    ntfs) mkntfs -F -Q "$2" >/dev/null 2>&1 ;;
  esac
}

# The calls a kill lands on: the name changes, the syncs and the marks. strace stops the program at
# those calls only (--seccomp-bpf), not at every call it makes.
calls="rename renameat renameat2 link linkat unlink unlinkat rmdir mkdir mkdirat fsync fdatasync setxattr lsetxattr fsetxattr removexattr lremovexattr"

declare -A counts=()
count_calls() { # LOG -> sets counts[SYSCALL] to the calls made of each kind
  local line
  counts=()
  while IFS= read -r line; do
    [[ "$line" =~ ^[0-9]*\ *([a-z0-9_]+)\( ]] && counts[${BASH_REMATCH[1]}]=$((${counts[${BASH_REMATCH[1]}]:-0} + 1))
  done <"$1"
}

# check DIR NAME KIND LABEL: the disk at its name, the user's file, nothing of ours beside it.
check_state() {
  local dir="$1" name="$2" label="$3"
  local sum entry extra=""
  folder_sum "$dir" "$name"
  [ "$sum" = "$expected_sum" ] || fail "$label: the disk at $name is not the original or a faithful trim"
  cmp -s "$dir/notes.txt" "$work/notes.txt" || fail "$label: the user's file changed or is gone"
  shopt -s dotglob nullglob
  for entry in "$dir"/*; do
    entry="${entry##*/}"
    case "$entry" in lost+found | notes.txt | .fuse_hidden*) continue ;; esac
    [ -n "${ours[$name/$entry]:-}" ] || extra+="$entry"$'\n'
  done
  shopt -u dotglob nullglob
  extra="${extra%$'\n'}"
  [ -z "$extra" ] || fail "$label: left beside the disk: $extra"
  [ "$failures" -eq 0 ] && passes=$((passes + 1))
}

# The folder copied with cp -a to another volume, as a user might before recovering: the copies
# carry the marks of the files they were copied from. Recovery there puts the disk in order, or
# says that the copies cannot be told apart and leaves the disk at its name; it never calls a
# file of the trim a stranger.
copied_elsewhere() { # DIR NAME LABEL
  local copy="$work/copied" rc
  rm -rf "$copy"
  cp -a "$1" "$copy" || { fail "$3: cp -a failed"; return; }
  "$palinx" recover "$copy/$2" >"$work/out" 2>&1
  rc=$?
  if [ "$rc" -ne 0 ] && ! grep -qF "so it cannot be told whether" "$work/out"; then
    fail "$3, copied with cp -a: recover exited $rc: $(<"$work/out")"
  fi
  folder_sum "$copy" "$2"
  [ "$sum" = "$expected_sum" ] || fail "$3, copied with cp -a: the disk at $2 is not the original or a faithful trim"
  rm -rf "$copy"
}

recover_twice() { # PATH LABEL
  local rc round
  for round in 1 2; do
    "$palinx" recover "$1" >"$work/out" 2>&1
    rc=$?
    [ "$rc" -eq 0 ] || fail "$2: recover round $round exited $rc: $(<"$work/out")"
  done
}

head -c 1000 /dev/urandom >"$work/notes.txt"
# The names each disk is kept under.
declare -A ours=([disk.qcow2/disk.qcow2]=1)
for entry in "$work"/vmdk/*; do ours[disk.vmdk/${entry##*/}]=1; done

# The calls a stop lands on: the name changes and the syncs after them.
stop_calls="rename renameat renameat2 link linkat unlink unlinkat fsync"

# stopped_write COMMAND DIR DISK CALL N LABEL: the replace (palinx COMMAND --replace) stopped at its
# N-th CALL while a line is appended to the disk at its name (a comment, so that a VMDK descriptor
# it lands in stays one a later recover can read). The replace runs as a job of its own (a process group whose parent is
# this shell, in its session), so that the kernel never discards its stop, however this script was
# started. Every wait is bounded.
stopped_write() {
  local command="$1" dir="$2" disk="$3" call="$4" n="$5" label="$6" line tpid="" wrote="" spid i rc entry
  line="# palinx sweep: written while the replace was stopped at $call #$n $RANDOM$RANDOM"
  : >"$work/stoptrace"
  set -m
  strace -f -qq -o "$work/stoptrace" -e trace="$call" -e inject="$call:signal=SIGTSTP:when=$n" \
    "$palinx" "$command" --replace "$dir/$disk" >"$work/stopout" 2>&1 &
  spid=$!
  set +m
  for ((i = 0; i < 3000; i++)); do
    while IFS= read -r entry; do
      [[ "$entry" =~ ^([0-9]+)\ +---\ stopped\ by\ SIGTSTP ]] && tpid="${BASH_REMATCH[1]}" && break
    done <"$work/stoptrace"
    [ -n "$tpid" ] && break
    kill -0 "$spid" 2>/dev/null || break
    sleep 0.02
  done
  if [ -n "$tpid" ]; then
    # A lease still held would make the open wait: nonblock fails it at once instead.
    if printf '%s\n' "$line" | dd of="$dir/$disk" oflag=append,nonblock conv=notrunc,nocreat status=none 2>"$work/dd"; then
      wrote=1
    elif ! grep -qF "No such file" "$work/dd"; then
      fail "$label: the write during the stop failed: $(<"$work/dd")"
    fi
    kill -CONT "$tpid"
  fi
  for ((i = 0; i < 6000; i++)); do kill -0 "$spid" 2>/dev/null || break; sleep 0.02; done
  kill -0 "$spid" 2>/dev/null && { fail "$label: the replace did not end"; kill -KILL "$spid"; }
  wait "$spid"
  rc=$?
  [ -n "$tpid" ] || return 1
  case "$rc" in 0 | 1) ;; *) fail "$label: the replace exited $rc: $(<"$work/stopout")" ;; esac
  # On a FUSE volume the replace flushes the disk's first file before it stamps it (its first
  # fsync): a line written in a stop there is part of the disk as the replace reads it, and a line
  # past the disk's data (or a comment in its descriptor) is no part of the trimmed disk.
  if [ -n "$wrote" ] && ! { [ "$kind" != ext4 ] && [ "$call" = fsync ] && [ "$n" = 1 ]; } &&
    ! grep -qaF "$line" "$dir/$disk"; then
    fail "$label: the write made during the stop is not in $disk (exit $rc: $(<"$work/stopout"))"
  fi
  stops=$((stops + 1))
  [ -n "$wrote" ] && stop_writes=$((stop_writes + 1))
  return 0
}

sweep() { # KIND
  local kind="$1" vol="$work/$1.vol" dir="$work/mnt-$1"
  make_volume "$kind" "$vol" || { left_out+=("cannot make $kind"); return; }
  mount_volume "$kind" "$vol" "$dir" || {
    left_out+=("cannot mount $kind")
    return
  }
  for disk in disk.qcow2 disk.vmdk; do
    # Each run starts from the original disk, made durable on its own volume only (a sync of every
    # volume waits for any other mount of the machine, however slow or stuck).
    place() {
      rm -rf "${dir:?}"/*
      if [ "$disk" = disk.qcow2 ]; then cp "$work/notes.txt" "$work/disk.qcow2" "$dir/"; else cp "$work/notes.txt" "$work"/vmdk/* "$dir/"; fi
      sync -f "$dir"
    }
    place
    strace -f --seccomp-bpf -qq -o "$work/trace" -e trace="${calls// /,}" "$palinx" trim --replace "$dir/$disk" >/dev/null \
      2>"$work/err" || fail "$kind $disk: the replace without a kill failed: $(<"$work/err")"
    check_state "$dir" "$disk" "$kind $disk without a kill"
    count_calls "$work/trace"
    for call in $calls; do
      local n total="${counts[$call]:-0}"
      for ((n = 1; n <= total; n += stride)); do
        local label="$kind $disk killed at $call #$n"
        place
        # (injection acts only on calls that are traced)
        { strace -f --seccomp-bpf -qq -o /dev/null -e trace="$call" -e inject="$call:signal=SIGKILL:when=$n" \
          "$palinx" trim --replace "$dir/$disk" >/dev/null 2>&1; } 2>/dev/null
        if [ "$kind" = ext4 ]; then
          copied_elsewhere "$dir" "$disk" "$label"
          remount_elsewhere "$vol" "$dir" || { fail "$label: cannot mount again"; return; }
        fi
        recover_twice "$dir/$disk" "$label"
        check_state "$dir" "$disk" "$label"
      done
    done
    local command=trim
    [ "$kind" = exfat ] && command=batch
    for call in $stop_calls; do
      local n total="${counts[$call]:-0}" every=1
      [ "$call" = fsync ] && every="$stop_stride"
      for ((n = 1; n <= total; n += every)); do
        local label="$kind $disk $command stopped at $call #$n"
        place
        stopped_write "$command" "$dir" "$disk" "$call" "$n" "$label" || continue
        recover_twice "$dir/$disk" "$label"
        check_state "$dir" "$disk" "$label"
      done
    done
  done
  unmount_volume "$dir"
}

stops=0
stop_writes=0
for kind in ${PNX_SWEEP_VOLUMES:-ext4 exfat ntfs}; do sweep "$kind"; done
echo "replace sweep: $passes states checked ($stops stops, $stop_writes of them with a write), $failures failures"
[ "$failures" -eq 0 ] || exit 1
for why in "${left_out[@]}"; do echo "skipped: $why"; done
[ "${#left_out[@]}" -eq 0 ] || exit 77
