# Sourced by the window scripts that hang a second drive: an exFAT volume through FUSE on a loop
# device, whose daemon the script stops with SIGSTOP (as a share whose server is gone) and
# continues before it unmounts. They set "work" (their folder) and "mnt" (the mount point) and
# keep "loop" and "daemon" empty until the drive is made.

# hung_drive_script PREFIX TOOL...: what every such script does first. Checks the tools (skips
# with a note without one, or when not run as root, which mounting needs), makes the script's
# folder "work" (/tmp/PREFIX and a number) and sets "mnt" to "$work/mnt" (a script may set another
# before the drive is made). However the script ends, the daemon is continued, the programs it
# started ended, the drive released, Xvfb ended and the folder removed; a script with more to
# undo defines before_release (run once the daemon goes on) or after_release.
hung_drive_script() {
  local prefix="$1"
  shift
  gui_prelude Xvfb xdotool import mkfs.ext4 mkfs.exfat mount.exfat-fuse losetup pgrep "$@"
  [ "$(id -u)" -eq 0 ] || { echo "skipped: mounting the second drive needs root"; exit 77; }
  work="/tmp/$prefix$$$RANDOM"
  mkdir -m 700 "$work"
  xpid="" loop="" daemon=""
  pids=()
  mnt="$work/mnt"
  trap hung_drive_cleanup EXIT
}

hung_drive_cleanup() {
  [ -n "$daemon" ] && kill -CONT "$daemon" 2>/dev/null
  if declare -F before_release >/dev/null; then before_release; fi
  end_pids
  far_drive_release
  if declare -F after_release >/dev/null; then after_release; fi
  [ -n "${xpid:-}" ] && kill -TERM "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}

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

# need_share: skips the script (exit 77 with a note) where no share can be made here: without
# sshfs, the sftp server or FUSE. Sets "share_server", the sftp server. (A script that runs on both
# kinds of drive asks first, so that it is not skipped after its exFAT part.)
need_share() {
  local p
  share_server=""
  for p in /usr/lib/openssh/sftp-server /usr/libexec/sftp-server /usr/lib/sftp-server; do
    [ -x "$p" ] && share_server="$p"
  done
  [ -n "$share_server" ] || { echo "skipped: no sftp-server (openssh-sftp-server) here"; exit 77; }
  command -v sshfs >/dev/null || { echo "skipped: sshfs is not installed"; exit 77; }
  [ -e /dev/fuse ] || { echo "skipped: no FUSE here"; exit 77; }
}

# far_share_mount: mounts at "$mnt" (made when missing) a network share instead: sshfs, its server
# a local sftp-server run as its ssh command, which tells its process id before it becomes the
# server; sets "daemon" to the server, which the script stops as it would the FUSE daemon. (sshfs
# answers a look at a file or folder it looked at in the last 20 s from its cache of attributes
# while the server is stopped: only a call it must pass on, a name it has not seen, a listing or
# the free space, waits.) Skips as need_share does.
far_share_mount() {
  need_share
  mkdir -p "$mnt" "$work/share"
  printf '#!/bin/sh\necho $$ >"%s"\nexec %s\n' "$work/server.pid" "$share_server" >"$work/server.sh"
  chmod +x "$work/server.sh"
  sshfs -o ssh_command="$work/server.sh" "localhost:$work/share" "$mnt" >"$work/sshfs.log" 2>&1 ||
    { echo "skipped: sshfs could not mount here: $(cat "$work/sshfs.log")"; exit 77; }
  daemon="$(cat "$work/server.pid")"
}

# far_mount KIND SIZE: far_drive_mount SIZE for "exfat", far_share_mount for "sshfs".
far_mount() {
  case "$1" in
    exfat) far_drive_mount "$2" ;;
    sshfs) far_share_mount ;;
    *) fail "no drive of kind $1" ;;
  esac
}

# stop_drive KIND PATH...: stops the drive's daemon (KIND exfat) or server (sshfs). On exFAT the
# kernel keeps the files' attributes a second, then every call waits (waited for on the first
# PATH). The share's PATHs are looked at just before, as the program's dialogs and looks did, so
# that sshfs answers looks at them from its cache while every other call waits.
stop_drive() {
  local kind="$1" p
  shift
  if [ "$kind" = exfat ]; then
    kill -STOP "$daemon"
    hung_within 20 "$1" || fail "the drive still answers with its daemon stopped"
  else
    for p in "$@"; do stat "$p" >/dev/null; done
    kill -STOP "$daemon"
  fi
}
# drive_stopped KIND PATH: a call no cache answers (the free space) still waits on the drive: what
# the program was shown was a stopped drive.
drive_stopped() {
  # In a shell of its own, which tells of the kill to no one.
  if (timeout -s KILL 2 stat -f "$2" >/dev/null 2>&1; exit $?) 2>/dev/null; then
    fail "the $1 drive answered while it was to be stopped"
  fi
}

# far_drive_release: lets the daemon go on (the script does so first, before it ends programs that
# may wait on the drive), unmounts the volume and frees its loop device.
far_drive_release() {
  [ -n "$daemon" ] && kill -CONT "$daemon" 2>/dev/null
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  loop="" daemon=""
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

# What the scripts whose program meets a stopped drive ask of its window ("gpid" the program,
# "main" its main window, "shots" the folder of screenshots, "shot NAME" takes one).
# titled TITLE SECONDS: the program's shown window titled TITLE (followed by the program's name or
# not); false when none shows within SECONDS. (A dialog whose window's thread waits on the stopped
# drive never shows; a working one shows in about a second, a few on a loaded two-core machine with
# the sanitizers: the scripts give it 20 s, About 10 s.)
titled() {
  local i w name
  for ((i = 0; i < $2 * 10; i++)); do
    for w in $(xdotool search --all --pid "$gpid" --onlyvisible --name . 2>/dev/null); do
      name="$(xdotool getwindowname "$w" 2>/dev/null)" || continue
      [[ "$name" == "$1" || "$name" == "$1 "* ]] && { echo "$w"; return 0; }
    done
    nap 0.1
  done
  return 1
}
# shows N: the program shows N windows within 10 s. (A window whose thread waits on the stopped
# drive never does: it waits for as long as the drive is stopped.)
shows() {
  local i
  for ((i = 0; i < 100; i++)); do
    [ "$(count_windows)" -eq "$1" ] && return 0
    nap 0.1
  done
  return 1
}
# ended: the program has ended within 20 s, with status 0. (One whose window's thread waits on the
# stopped drive does not end for as long as the drive is stopped; a working one ends in about a
# second, a few on a loaded two-core machine with the sanitizers.)
ended() {
  local i rc=0
  for ((i = 0; i < 200; i++)); do kill -0 "$gpid" 2>/dev/null || break; nap 0.1; done
  kill -0 "$gpid" 2>/dev/null && return 1
  wait "$gpid" || rc=$?
  [ "$rc" -eq 0 ] || fail "palinxgui ended with status $rc"
}
# about_opens WHEN SHOT [WINDOWS]: Shift+F1 opens the about box (the window's thread is free), and
# Escape closes it, leaving WINDOWS windows (1 when not given).
about_opens() {
  xdotool windowfocus --sync "$main"
  xdotool key shift+F1
  local box
  box="$(titled About 10)" || { shot "no-about-$2"; fail "About did not open $1"; }
  xdotool windowfocus --sync "$box"
  xdotool key Escape
  shows "${3:-1}" || fail "Escape did not close the about box $1"
}
