#!/usr/bin/env bash
# palinxgui --help prints its usage and ends at once. The desktop program starts without a
# display, shows its main window and ends cleanly (exit 0) when the session asks it to (SIGTERM),
# leaving no output on standard error but Qt's own offscreen notices. A relative settings folder
# names the same folder when the window writes its settings on closing as when it read them at
# the start, though the program has left the folder it was started in.
set -euo pipefail
gui="$PNX_BINARY_DIR/gui/palinxgui"
[ -x "$gui" ] || { echo "palinxgui not built"; exit 1; }
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/palinxgui.lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
runtime="$(mktemp -d)"; chmod 700 "$runtime"
# The name the settings folder would get under the root, where the window goes once started.
relative="palinxgui-settings-$$"
trap 'rm -rf "$runtime" "/$relative"' EXIT
# --help prints the usage and ends at once, with no display, no window and no running program.
help="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" \
  PALINX_CONFIG_DIR="$runtime/config" PALINX_GUI_LOG="$runtime/log" timeout 20 "$gui" --help 2>"$runtime/err")" ||
  { echo "palinxgui --help failed"; cat "$runtime/err"; exit 1; }
grep -q "^Usage: palinxgui \[PATH\]\.\.\.$" <<<"$help" || { echo "palinxgui --help printed no usage: $help"; exit 1; }
grep -q "hands the paths to its window" <<<"$help" || { echo "palinxgui --help tells nothing of a second start: $help"; exit 1; }
[ ! -e "$runtime/log" ] || { echo "palinxgui --help opened the main window"; exit 1; }
[ ! -e "$runtime/config" ] || { echo "palinxgui --help loaded its settings"; exit 1; }
# The state log is opened by the main window, after the quit signals are handled: once it exists
# the program is up and a SIGTERM is a request to end, however slow the start on a loaded machine.
mkdir "$runtime/$relative"
printf '[General]\r\nLanguage=German\r\n' >"$runtime/$relative/palinx.ini"
(cd "$runtime" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" PALINX_CONFIG_DIR="$relative" \
  PALINX_GUI_LOG="$runtime/log" exec "$gui" 2>"$runtime/err") &
pid=$!
for _ in $(seq 1200); do
  [ -e "$runtime/log" ] || ! kill -0 "$pid" 2>/dev/null && break
  sleep 0.1
done
[ -e "$runtime/log" ] || { echo "palinxgui showed no main window within 120 s"; cat "$runtime/err"; }
kill -0 "$pid" || { echo "palinxgui ended before it was asked to"; cat "$runtime/err"; exit 1; }
kill -TERM "$pid"
rc=0; wait "$pid" || rc=$?
[ "$rc" -eq 0 ] || { echo "palinxgui exited with $rc"; cat "$runtime/err"; exit 1; }
[ ! -e "/$relative" ] || { echo "palinxgui wrote its settings under / rather than where it read them"; exit 1; }
grep -q '^Language=German' "$runtime/$relative/palinx.ini" ||
  { echo "palinxgui did not keep its settings where it read them:"; cat "$runtime/$relative/palinx.ini"; exit 1; }
grep -q '^\[Window\]' "$runtime/$relative/palinx.ini" ||
  { echo "palinxgui wrote no settings on closing where it read them:"; cat "$runtime/$relative/palinx.ini"; exit 1; }
echo "palinxgui started and ended cleanly"
