#!/usr/bin/env bash
# Time and peak memory of `orlix-tool render` (release build) of pages whose picture is as large as
# a picture may be or whose painting makes many translucent groups: a div ten million pixels tall
# (the picture holds its first 30,000 rows), SPANS (default 50,000) spans of opacity 0.5 inside a
# transformed box (their painting is not culled), as many inside an overflow:auto box and as many
# positioned ones (position:relative), at 800 px. Each page is rendered ROUNDS times (default 3). Goal: each within 10 s, with a picture:
# a translucent group costs what its element covers, not the whole picture (a group of the
# picture's size, scanned whole when it closed, took more than 150 s for the transformed box).
# Exits 1 when a goal is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
build_targets orlix-tool
tool="$bench_build/tools/orlix-tool"
make_work render
rounds="${ROUNDS:-3}"
python3 - "$work" "${SPANS:-50000}" <<'EOF'
import sys
work, count = sys.argv[1], int(sys.argv[2])
spans = "".join(f"<span style='opacity:.5'>w{i} </span>" for i in range(count))
pages = {
    "tall": "<body style='margin:0'><div style='height:10000000px;background:red'></div>",
    "transformed": "<body><div style='transform:translateX(10px)'>" + spans + "</div>",
    "scrolling": "<body><div style='overflow:auto;height:300px'>" + spans + "</div>",
    "positioned": "<body><div>" + spans.replace("style='", "style='position:relative;") + "</div>",
}
for name, body in pages.items():
    open(f"{work}/{name}.html", "w").write("<!doctype html>" + body)
EOF
method "each page in turn, the picture deleted after each round"
export QT_QPA_PLATFORM=offscreen
for page in tall transformed scrolling positioned; do
  times=() mems=() peers=()
  for _ in $(seq 1 "$rounds"); do
    read -r s m <<<"$(measure "$tool" render "$work/$page.html" --width 800 --out "$work/$page.png")"
    [ -s "$work/$page.png" ] || { echo "no picture of $page" >&2; failed=1; }
    rm -f "$work/$page.png"
    times+=("$s"); mems+=("$m"); peers+=(0)
  done
  report "orlix-tool render, $page" 10 - - "${times[@]}" -- "${mems[@]}" -- "${peers[@]}"
done
exit "$failed"
