#!/usr/bin/env bash
# Screenshots of the desktop program's windows for a person to look at (not a test): the main
# window with rows in every state, the trim dialog, a message box of every kind and the about box
# in the light and the dark scheme, then the main window and the trim dialog in every language.
# Uses the test flavour's gui-shots (built here when missing); the pictures go to build/shots or
# to the folder given.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${PNX_BINARY_DIR:-$root/build/test}"
out="${1:-$root/build/shots}"
[ -d "$build" ] || { echo "no build folder $build: run scripts/build.sh test first" >&2; exit 1; }
cmake --build "$build" -j "${PNX_JOBS:-3}" --target gui-shots >&2
mkdir -p "$out"
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen
"$build/tools/gui-shots" "$out"
"$build/tools/gui-shots" "$out" --languages
echo "screenshots in $out"
