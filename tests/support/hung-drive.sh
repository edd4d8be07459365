# Sourced by the window scripts that hang a second drive: an exFAT volume through FUSE on a loop
# device, whose daemon the script stops with SIGSTOP (as a share whose server is gone) and
# continues before it unmounts. They set "work" (their folder) and "mnt" (the mount point) and
# keep "loop" and "daemon" empty until the drive is made.

# far_drive_mount SIZE: makes the volume in "$work/far.exfat" and mounts it at "$mnt" (made when
# missing); sets "loop" and "daemon". Skips (exit 77 with a note) without a loop device or a
# FUSE mount.
far_drive_mount() {
  mkdir -p "$mnt"
  truncate -s "$1" "$work/far.exfat"
  mkfs.exfat "$work/far.exfat" >/dev/null
  loop="$(losetup -f --show "$work/far.exfat" 2>/dev/null)" || { loop=""; echo "skipped: no loop device"; exit 77; }
  mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1 || { echo "skipped: no exFAT FUSE mount"; exit 77; }
  daemon="$(pgrep -f "^mount.exfat-fuse $loop $mnt\$")" || fail "the FUSE daemon of the second drive was not found"
}

# far_drive_release: lets the daemon go on (the script does so first, before it ends programs that
# may wait on the drive), unmounts the volume and frees its loop device.
far_drive_release() {
  [ -n "$daemon" ] && kill -CONT "$daemon" 2>/dev/null
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  return 0
}

# hung_within SECONDS PATH: waits until a stat of PATH (on the stopped drive) no longer answers:
# the kernel keeps a file's attributes a second, then every call on the drive waits. A stat that
# has not answered in half a second is killed.
hung_within() {
  local i
  for ((i = 0; i < $1 * 4; i++)); do
    # In a shell of its own, which tells of the kill to no one.
    (timeout -s KILL 0.5 stat "$2" >/dev/null 2>&1; exit $?) 2>/dev/null || return 0
    nap 0.2
  done
  return 1
}

# end_pids: kills the programs the script started ("pids") and waits for them.
end_pids() {
  local p
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
