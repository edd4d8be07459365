# Sourced by the test scripts that need an X display of their own.
# start_xvfb DIR WxH: starts Xvfb on a display number it picks itself (-displayfd), so scripts
# started together never race for one number, and waits until it writes that number, which it does
# once it accepts connections. Exports DISPLAY and sets XVFB_PID (a child of the caller). The
# server runs in a session of its own and holds none of the caller's descriptors, which ctest waits
# for. Prints why and returns 1 when it did not start.
start_xvfb() {
  local dir="$1" size="$2" _
  rm -f "$dir/display"
  setsid Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 </dev/null &
  XVFB_PID=$!
  for _ in $(seq 150); do
    [ -s "$dir/display" ] && break
    sleep 0.1
  done
  if [ ! -s "$dir/display" ]; then
    echo "Xvfb did not start: $(cat "$dir/xvfb.log")"
    return 1
  fi
  export DISPLAY=":$(head -n 1 "$dir/display")"
}
# xvfb_report DIR: says whether the server started by start_xvfb is still running and shows the
# end of its log, for a test that could not reach its display.
xvfb_report() {
  if kill -0 "${XVFB_PID:-0}" 2>/dev/null; then
    echo "--- the X server ($DISPLAY, pid $XVFB_PID) is running; its log:"
  else
    echo "--- the X server ($DISPLAY, pid ${XVFB_PID:-none}) has ended; its log:"
  fi
  tail -n 20 "$1/xvfb.log" 2>/dev/null
}
