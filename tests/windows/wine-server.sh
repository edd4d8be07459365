#!/usr/bin/env bash
# Wine's server for a test prefix, kept running from the first test to the last.
#   wine-server.sh start   makes the prefix WINEPREFIX if it is new and leaves its server and its
#                          standing programs (services, the desktop) running
#   wine-server.sh stop    ends every process of the prefix and its server
# Left to itself the server ends a few seconds after the prefix's last program did; a program
# started in that moment finds the server going away ("wine client error: ... Connection reset by
# peer") and fails on its own. The tests start and end programs in parallel all the time, so they
# keep one server up throughout.
set -uo pipefail
wine="${PNX_WINE:-/usr/lib/wine/wine64}"
server="$(dirname "$wine")/wineserver"
: "${WINEPREFIX:?}"
export WINEDEBUG="${WINEDEBUG:--all}"

case "${1:-}" in
  start)
    mkdir -p "$WINEPREFIX"
    # A server that an earlier start left, ending by itself, would keep its time-out: wait for it.
    "$server" -w 2>/dev/null
    # The server and the standing programs the first start brings up live on after this script:
    # their output goes nowhere, since one holding a test's output open keeps that test running
    # until its time-out.
    "$server" -p </dev/null >/dev/null 2>&1 || exit 1
    "$wine" wineboot -i </dev/null >/dev/null 2>&1
    ;;
  stop)
    "$server" -k 2>/dev/null || true
    ;;
  *)
    echo "usage: wine-server.sh start|stop" >&2
    exit 2
    ;;
esac
