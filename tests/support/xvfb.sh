# Sourced by the test scripts that need an X display of their own.
#
# start_xvfb DIR WxH: starts Xvfb on a display of its own and exports DISPLAY and XAUTHORITY for it;
# sets XVFB_PID (a child of the caller). Prints why and returns 1 when no display could be had.
#
# Other X servers may start and stop on the machine at any time, some of them on fixed low numbers
# and some in other mount namespaces, whose lock files this one cannot see (while their abstract
# sockets are shared). So the display is made sure of rather than assumed:
# - a random high display number, not the lowest free one other servers also take, and another
#   one when that server cannot start;
# - the server's own cookie (DIR/Xauthority, which the server reads and XAUTHORITY names), so no
#   client without it gets in, and this one gets into no server but its own;
# - no reset when its last client leaves (a client connecting during a reset is dropped);
# - ready when the server writes its number to a pipe (-displayfd), which it does once it accepts
#   connections; reading it waits for exactly that or for the server's end, with no time limit of
#   its own;
# - then a real client connection: with the cookie it must see a screen of this size, and
#   without it be refused; otherwise the number belongs to another server too, and the next try
#   takes another.
# The server runs in a session of its own and holds none of the caller's descriptors, which ctest
# waits for.
start_xvfb() {
  local dir="$1" size="$2" cookie number try
  export XAUTHORITY="$dir/Xauthority"
  cookie="$(mcookie)"
  rm -f "$dir/xvfb.tries"
  : >"$XAUTHORITY"
  # The server takes every cookie its file holds, whatever display the entry names.
  xauth -q -f "$XAUTHORITY" add :0 . "$cookie" || return 1
  for try in 1 2 3 4 5 6 7 8; do
    number=$((1000 + (RANDOM * 32768 + RANDOM) % 30000))
    rm -f "$dir/displayfd" "$dir/display"
    mkfifo "$dir/displayfd"
    setsid Xvfb ":$number" -displayfd 3 -auth "$XAUTHORITY" -noreset -nolisten tcp \
      -screen 0 "${size}x24" 3>"$dir/displayfd" >"$dir/xvfb.log" 2>&1 </dev/null &
    XVFB_PID=$!
    if read -r number <"$dir/displayfd" && [ -n "$number" ]; then
      export DISPLAY=":$number"
      xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
      if [ "$(xdotool getdisplaygeometry 2>/dev/null)" = "${size/x/ }" ] &&
        ! XAUTHORITY=/dev/null xdotool getdisplaygeometry >/dev/null 2>&1; then
        echo "$number" >"$dir/display"
        rm -f "$dir/displayfd"
        return 0
      fi
      echo "Xvfb on $DISPLAY: another server answers there (try $try)" >>"$dir/xvfb.tries"
    else
      echo "Xvfb on :$number did not start (try $try): $(tail -n 3 "$dir/xvfb.log")" >>"$dir/xvfb.tries"
    fi
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  done
  rm -f "$dir/displayfd"
  echo "Xvfb did not start:"
  cat "$dir/xvfb.tries"
  return 1
}
# use_xvfb DIR: exports DISPLAY and XAUTHORITY for the server start_xvfb started with DIR, from
# another process; returns 1 when there is none.
use_xvfb() {
  [ -s "$1/display" ] || return 1
  export DISPLAY=":$(head -n 1 "$1/display")" XAUTHORITY="$1/Xauthority"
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
  if [ -f "$1/xvfb.tries" ]; then cat "$1/xvfb.tries"; fi
}
