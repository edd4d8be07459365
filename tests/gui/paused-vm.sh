#!/usr/bin/env bash
# A real virtual machine holding its disk without writing to it (not a test: a check for a person,
# which installs QEMU's x86 system emulator when it is missing). palinxgui lists a QCOW2 disk with
# an ext4 volume and analyses it; then `qemu-system-x86_64 -S` opens the disk for reading and
# writing and stays paused, so it writes nothing, as a VM does between its start and its first
# write. The ready row must say "In use" within 5 s; once the VM is gone it must be ready again
# within 10 s. Uses the test flavour's palinxgui (PNX_BINARY_DIR, else build/test), drawn
# off-screen; its row statuses are read from the log PALINX_GUI_LOG names.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${PNX_BINARY_DIR:-$root/build/test}"
gui="$build/gui/palinxgui"
[ -x "$gui" ] || { echo "no $gui: run scripts/build.sh test first" >&2; exit 1; }
if ! command -v qemu-system-x86_64 >/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends qemu-system-x86 >&2
fi
work="$(mktemp -d)"
chmod 700 "$work"
pid=""
vm=""
cleanup() {
  [ -n "$vm" ] && kill -KILL "$vm" 2>/dev/null
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {  # pattern seconds: true once the log holds one more line matching than now
  local before
  before=$(grep -c "$1" "$work/log" 2>/dev/null || true)
  for _ in $(seq $(($2 * 10))); do
    [ "$(grep -c "$1" "$work/log" 2>/dev/null || true)" -gt "$before" ] && return 0
    sleep 0.1
  done
  return 1
}

# Random bytes under the file system: its free blocks hold data, so the disk has something to free.
head -c $((64 << 20)) /dev/urandom >"$work/raw"
mkfs.ext4 -q -F -E nodiscard "$work/raw"
qemu-img convert -f raw -O qcow2 "$work/raw" "$work/vm.qcow2"
rm "$work/raw"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" PALINX_CONFIG_DIR="$work/config" \
  PALINX_GUI_LOG="$work/log" "$gui" "$work/vm.qcow2" 2>"$work/err" &
pid=$!
for _ in $(seq 600); do
  grep -q "vm.qcow2	Ready to trim" "$work/log" 2>/dev/null && break
  sleep 0.1
done
grep -q "vm.qcow2	Ready to trim" "$work/log" || { echo "the disk was not analysed within 60 s"; cat "$work/log" "$work/err"; exit 1; }

start=$(date +%s.%N)
qemu-system-x86_64 -S -display none -nodefaults -machine accel=tcg -m 64 \
  -drive "file=$work/vm.qcow2,format=qcow2,if=virtio" 2>"$work/vm.err" &
vm=$!
for _ in $(seq 50); do
  [ "$(readlink /proc/$vm/fd/* 2>/dev/null | grep -c vm.qcow2)" -gt 0 ] && break
  sleep 0.1
done
grep -q "vm.qcow2	In use" "$work/log" || wait_for "vm.qcow2	In use" 5 ||
  { echo "the row did not say In use within 5 s of the paused VM opening its disk"; tail -3 "$work/log"; exit 1; }
echo "a paused VM holding its disk: the row says In use after $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
kill -TERM "$vm"
wait "$vm" 2>/dev/null || true
vm=""
wait_for "vm.qcow2	Ready to trim" 10 || { echo "the row was not ready again within 10 s of the VM ending"; tail -3 "$work/log"; exit 1; }
echo "the VM gone, the row is ready to trim again"
