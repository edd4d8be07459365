#!/usr/bin/env bash
# Wine on an X display of its own, for the Windows tests of the desktop half.
#   wine-x.sh start        starts a private Xvfb (a free display number, no TCP) and makes the
#                          Wine prefix WINEPREFIX on it; the number and pid go to a state folder
#   wine-x.sh stop         ends that Wine prefix's processes, its server and the Xvfb, by its pid
#   wine-x.sh run PROG...  runs a Windows program under Wine on that display; its status is the
#                          exit code a test program wrote as it ended (QtTestMain.Win32.cpp)
#                          where Wine killed the process after that
# The state folder is $PNX_BINARY_DIR/winex (or $PNX_WINEX_STATE).
set -euo pipefail
state="${PNX_WINEX_STATE:-${PNX_BINARY_DIR:?}/winex}"
wine="${PNX_WINE:-/usr/lib/wine/wine64}"
export WINEDEBUG="${WINEDEBUG:--all}"
source "$(dirname "$0")/../support/xvfb.sh"

case "${1:-}" in
  start)
    mkdir -p "$state"
    rm -f "$state/pid"
    start_xvfb "$state" 1280x800 >&2 || exit 1
    echo "$XVFB_PID" >"$state/pid"
    "$wine" wineboot -i >/dev/null 2>&1
    # The Windows faces the programs ask for (Orlix's generic families, Qt's fallbacks and the
    # system's dialog font) are the DejaVu faces fontconfig gives on Linux, which Wine finds too.
    # The display has no window manager, and Wine waits up to two seconds for one to acknowledge
    # each window it hides: the tests' windows are left unmanaged, so Wine places and focuses them
    # itself. The desktop program's stay managed: its end-to-end run sizes the main window from
    # outside (xdotool), as a window manager would, and Wine follows only for managed windows.
    cat >"$state/settings.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Segoe UI"="DejaVu Sans"
"Arial"="DejaVu Sans"
"Tahoma"="DejaVu Sans"
"Times New Roman"="DejaVu Serif"
"Consolas"="DejaVu Sans Mono"
"Courier New"="DejaVu Sans Mono"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\AppDefaults\palinxgui.exe\X11 Driver]
"Managed"="Y"
REG
    "$wine" regedit /S "$(sed 's|^/|Z:/|' <<<"$state/settings.reg")" >/dev/null 2>&1
    "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
    # Its server then stays up until stop.
    PNX_WINE="$wine" bash "$(dirname "$0")/wine-server.sh" start
    echo "display $DISPLAY ready"
    ;;
  stop)
    if use_xvfb "$state"; then
      "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
    fi
    if [ -s "$state/pid" ]; then
      kill "$(cat "$state/pid")" 2>/dev/null || true
    fi
    rm -f "$state/display" "$state/pid"
    ;;
  run)
    shift
    if ! use_xvfb "$state"; then
      echo "no display: run 'wine-x.sh start' first" >&2
      exit 1
    fi
    # The program writes its exit code to a file of its own as it ends (QtTestMain.Win32.cpp):
    # when Wine killed its process after that, the code stands (said on stderr).
    exit_file="$(mktemp)"
    rm -f "$exit_file"
    status=0
    PNX_EXIT_FILE="Z:$exit_file" "$wine" "$@" || status=$?
    if [ "$status" -ge 128 ] && [ -s "$exit_file" ]; then
      code="$(tr -dc 0-9 <"$exit_file")"
      echo "wine-x.sh: Wine ended the process with status $status after the program ended with $code" >&2
      status="${code:-$status}"
    fi
    rm -f "$exit_file"
    exit "$status"
    ;;
  *)
    echo "usage: wine-x.sh start|stop|run PROGRAM [ARGUMENTS...]" >&2
    exit 2
    ;;
esac
