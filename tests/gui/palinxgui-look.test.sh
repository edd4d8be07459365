#!/usr/bin/env bash
# The window's thread never waits on the file system for the once-a-second look at the listed
# images: with an image listed and analysed, no stat of it is made on the main thread, while
# another thread of the program keeps looking at it; and when every stat of the image hangs for
# 30 s (a share that stopped answering), the window goes on and its row says it waits.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
[ -x "$gui" ] || { echo "palinxgui not built"; exit 1; }
for tool in strace mkfs.ext4; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/palinxgui.lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
work="$(mktemp -d)"; chmod 700 "$work"
pid=""; tracer=""
cleanup() {
  [ -n "$tracer" ] && kill "$tracer" 2>/dev/null
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
image="$work/disk.img"
head -c $((8 << 20)) /dev/urandom >"$image"
mkfs.ext4 -q -F "$image"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" PALINX_CONFIG_DIR="$work/config" \
  PALINX_GUI_LOG="$work/log" "$gui" "$image" 2>"$work/err" &
pid=$!
for _ in $(seq 1200); do
  grep -q "Ready to trim" "$work/log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "Ready to trim" "$work/log" || { echo "the image was not analysed within 120 s"; cat "$work/err"; exit 1; }
# Every thread of the program, for three seconds: the stats of the image, each line under the
# id of the thread that made it.
strace -f -qq -p "$pid" -o "$work/trace" -e trace=stat,lstat,newfstatat,statx -P "$image" 2>"$work/strace.err" &
tracer=$!
sleep 3.5
kill "$tracer" 2>/dev/null; wait "$tracer" 2>/dev/null || true
tracer=""
[ -s "$work/trace" ] || { echo "skipped: strace saw nothing ($(cat "$work/strace.err"))"; exit 77; }
main=$(awk -v p="$pid" '$1 == p' "$work/trace" | wc -l)
others=$(awk -v p="$pid" '$1 != p' "$work/trace" | wc -l)
if [ "$main" -ne 0 ]; then
  echo "the window's thread asked the file system about the image $main times in 3.5 s:"
  awk -v p="$pid" '$1 == p' "$work/trace" | head -5
  exit 1
fi
[ "$others" -gt 0 ] || { echo "no thread looked at the image in 3.5 s"; exit 1; }
echo "no stat of the image on the window's thread; $others on the looking thread in 3.5 s"
# Every stat of the image now takes 30 s to return.
strace -f -qq -p "$pid" -o /dev/null -e trace=stat,lstat,newfstatat,statx -P "$image" \
  -e inject=stat,lstat,newfstatat,statx:delay_exit=30000000 2>"$work/strace.err" &
tracer=$!
for _ in $(seq 100); do
  grep -q "Waiting for the drive" "$work/log" && break
  sleep 0.1
done
grep -q "Waiting for the drive" "$work/log" || {
  echo "the row did not say it waits within 10 s of the image's file hanging:"
  tail -3 "$work/log"
  exit 1
}
echo "the row says it waits while the image's file hangs"
