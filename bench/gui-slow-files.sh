#!/usr/bin/env bash
# The desktop program over a file system that answers slowly or not at all, under a real X server
# with a window manager (Xvfb, openbox) and real keys (xdotool):
# 1. 200 images listed and analysed, every stat of the program slowed to 5 ms (strace inject, as a
#    remote share may answer): the time from F9 to the trim dialog on screen, five times, with the
#    trim in place chosen and with "Save copies to" a folder (each planned copy is looked for
#    there) (goal: the slowest under 0.5 s).
# 2. One listed image whose every stat blocks for 30 s (a share that stopped answering): the time
#    from F9 to the trim dialog and from Alt+F to the File menu (goal: each under 0.5 s), and the
#    image's row says it waits.
# 3. The copies' folder's every stat and statfs blocks for 30 s: the same two times (goal: each
#    under 0.5 s).
# The program is the release build (built here), or PNX_GUI when set. Exits non-zero on a missed
# goal; prints each time in milliseconds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -n "${PNX_GUI:-}" ]; then
  gui="$PNX_GUI"
else
  build="$root/build/release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=OFF >/dev/null
  cmake --build "$build" -j "${PNX_JOBS:-$(nproc)}" --target palinxgui >&2
  gui="$build/gui/palinxgui"
fi
for tool in Xvfb openbox xdotool strace mkfs.ext4; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
export LSAN_OPTIONS="suppressions=$root/tests/gui/palinxgui.lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
work="$(mktemp -d)"
xpid="" wmpid="" gpid="" tracer=""
cleanup() {
  [ -n "$tracer" ] && kill "$tracer" 2>/dev/null
  [ -n "$gpid" ] && kill -KILL "$gpid" 2>/dev/null
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
display=":$((200 + RANDOM % 500))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
export DISPLAY="$display" QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wmpid=$!
mkdir -p "$work/images" "$work/runtime" "$work/config"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" PALINX_CONFIG_DIR="$work/config" PALINX_GUI_LOG="$work/log"
# Random bytes under an ext4 file system: its free blocks are what a trim frees.
head -c 8M /dev/urandom >"$work/one.img"
mkfs.ext4 -q -F -E nodiscard "$work/one.img"
for i in $(seq -w 1 200); do cp "$work/one.img" "$work/images/disk$i.img"; done

now_ms() { date +%s%3N; }
# The windows of the program named $1, shown or not.
windows_named() { xdotool search --pid "$gpid" --name "$1" 2>/dev/null | sort || true; }
# Waits for a window of the program named $1 that is not among $3 (the ones before the key) to
# show; prints the milliseconds since $2.
shown_after() {
  local i w
  for ((i = 0; i < 3000; i++)); do
    for w in $(xdotool search --pid "$gpid" --onlyvisible --name "$1" 2>/dev/null); do
      if ! grep -qx "$w" <<<"$3"; then
        echo $(($(now_ms) - $2))
        return 0
      fi
    done
  done
  echo 99999
}
main_window() { xdotool search --pid "$gpid" --onlyvisible --name "Palinor" 2>/dev/null | head -1; }
ready_rows() { local n; n=$(grep -c "Ready to trim" "$work/log" 2>/dev/null) || true; echo "${n:-0}"; }
failed=0

# 1. 200 images, every stat 5 ms; the trim in place chosen, then copies to a folder.
f9_times() {
  local setting="$1" times=() slowest median
  strace -f -qq --seccomp-bpf -o /dev/null -e trace=stat,lstat,newfstatat,statx \
    -e inject=stat,lstat,newfstatat,statx:delay_exit=5000 "$gui" "$work/images" 2>"$work/err" &
  tracer=$!
  for _ in $(seq 100); do gpid="$(pgrep -P "$tracer" | head -1)" && [ -n "$gpid" ] && break; sleep 0.1; done
  [ -n "$gpid" ] || { echo "the program did not start under strace"; exit 1; }
  for _ in $(seq 1800); do [ "$(ready_rows)" -ge 200 ] && break; kill -0 "$gpid" 2>/dev/null || { echo "the program ended:"; tail -5 "$work/err"; exit 1; }; sleep 0.2; done
  [ "$(ready_rows)" -ge 200 ] || { echo "the 200 images were not analysed within 6 minutes"; exit 1; }
  main="$(main_window)"
  for _ in 1 2 3 4 5; do
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || xdotool windowfocus --sync "$main"
    sleep 1.2
    before="$(windows_named "^Trim$")"
    start=$(now_ms)
    xdotool key F9
    times+=("$(shown_after "^Trim$" "$start" "$before")")
    xdotool key Escape
    sleep 0.5
  done
  slowest=$(printf '%s\n' "${times[@]}" | sort -n | tail -1)
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
  echo "200 images, stat 5 ms, $setting: F9 to the trim dialog ${times[*]} ms (median $median, slowest $slowest; goal < 500)"
  [ "$slowest" -lt 500 ] || failed=1
  kill -KILL "$gpid"; wait "$tracer" 2>/dev/null || true
  gpid="" tracer=""
  : >"$work/log"
}
f9_times "in place"
mkdir -p "$work/copies"
printf '[Trim]\r\nReplace=0\r\nOutputFolder=%s\r\n' "$work/copies" >"$work/config/palinx.ini"
f9_times "copies to a folder"
rm "$work/config/palinx.ini"

# 2. One image whose every stat blocks for 30 s; 3. the copies' folder's every stat and statfs.
# hung NAME PATH CALLS SETTING: the times from F9 to the trim dialog and from Alt+F to the File
# menu while every call of CALLS on PATH blocks for 30 s.
hung() {
  local name="$1" path="$2" calls="$3" dialog menu waits i
  : >"$work/log"
  "$gui" "$work/images/disk001.img" 2>"$work/err" &
  gpid=$!
  for _ in $(seq 600); do [ "$(ready_rows)" -ge 1 ] && break; sleep 0.1; done
  [ "$(ready_rows)" -ge 1 ] || { echo "the image was not analysed within 60 s"; exit 1; }
  main="$(main_window)"
  strace -f -qq -p "$gpid" -o /dev/null -e trace="$calls" -P "$path" \
    -e inject="$calls":delay_exit=30000000 2>/dev/null &
  tracer=$!
  sleep 3
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || xdotool windowfocus --sync "$main"
  sleep 0.5
  before="$(windows_named "^Trim$")"
  start=$(now_ms)
  xdotool key F9
  dialog=$(shown_after "^Trim$" "$start" "$before")
  xdotool key Escape
  sleep 0.5
  start=$(now_ms)
  xdotool key alt+f
  menu=99999
  for ((i = 0; i < 3000; i++)); do
    # The File menu is a window of its own while it is open.
    if [ "$(xdotool search --pid "$gpid" --onlyvisible --name "" 2>/dev/null | wc -l)" -gt 1 ]; then
      menu=$(($(now_ms) - start))
      break
    fi
  done
  xdotool key Escape
  waits=no
  grep -q "Waiting for the drive" "$work/log" && waits=yes
  echo "$name: F9 to the trim dialog $dialog ms, Alt+F to the File menu $menu ms (goal < 500 each); its row says it waits: $waits"
  [ "$dialog" -lt 500 ] && [ "$menu" -lt 500 ] || failed=1
  kill "$tracer" 2>/dev/null; wait "$tracer" 2>/dev/null || true
  kill -KILL "$gpid" 2>/dev/null; wait "$gpid" 2>/dev/null || true
  gpid="" tracer=""
  [ "$waits" = yes ]
}
hung "one image whose stat blocks 30 s" "$work/images/disk001.img" stat,lstat,newfstatat,statx || failed=1
mkdir -p "$work/copies"
printf '[Trim]\r\nReplace=0\r\nOutputFolder=%s\r\n' "$work/copies" >"$work/config/palinx.ini"
hung "the copies' folder's stat and statfs block 30 s" "$work/copies" stat,lstat,newfstatat,statx,statfs,fstatfs || true
exit "$failed"
