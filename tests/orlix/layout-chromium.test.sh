#!/usr/bin/env bash
# The layout regression pages against headless Chromium: the share of element boxes that land
# within 1 px of the browser's may not fall below the floor measured when the differences in
# docs/DESKTOP.md ("Where Orlix differs from browsers") were sorted out. A layout mend raises the
# share; raise the floor with it.
set -uo pipefail
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
tool="${ORLIX_TOOL:-${PNX_BINARY_DIR:-$root/build/test}/tools/orlix-tool}"
[ -x "$tool" ] || { echo "FAIL: no orlix-tool at $tool"; exit 1; }
command -v chromium >/dev/null || { echo "FAIL: chromium is not installed (scripts/setup.sh)"; exit 1; }
runtime="$(mktemp -d)"; chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen
python3 "$root/bench/orlix-layout-chromium.py" --tool "$tool" --min "${PNX_LAYOUT_FLOOR:-0.52}" \
  "$root/tests/orlix/layout-cases"
