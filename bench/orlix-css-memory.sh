#!/usr/bin/env bash
# Peak memory and time of reading large style sheets, release build: `orlix-tool css` on sheets
# of 1, 10 and 50 MB (SIZES, in MB) of each shape a page's author can write: one declaration
# with a huge value (of url and length pairs, and of one-letter names between commas, a token a
# byte), one rule with a huge body of declarations, many small rules, one huge
# selector list of distinct selectors and one of `a,a,a...` (5 million selectors in 10 MB),
# blocks and functions nested to the limit over and over, openers nested millions deep, and a
# custom property holding a huge value; then the huge body again as a style attribute
# (`orlix-tool style`, which reads HTML). Each is run ROUNDS times (default 3).
# Goals: (1) the peak stays a small multiple of the input, at most the tool's start-up peak (the
# same command on empty input) plus GOAL (default 12) times the input's size, for every shape but
# those whose result is itself that large: many small rules and a huge selector list keep a
# selector and a block per rule (at most 24 times), and the custom property keeps its value as
# tokens (at most 32 times); the two shapes of a token or a selector per two bytes (`a,a,a...` as
# a value and as a selector list) hold a token per two bytes while they are read and are held to
# the second goal only. (2) Every 10 MB shape peaks at most twice as high as headless Chromium does on a page
# holding the same sheet (in a <style> element; the attribute shape's page as it is), measured in
# the same run: `chromium --headless --single-process --screenshot`, one process whose peak
# /usr/bin/time sees whole (a renderer of its own would escape it), PEER_ROUNDS times (default
# 1), the largest kept. Without Chromium (CHROMIUM= or not installed) the goal uses the fixed
# figure PEER_MB (default 334 MB, Chromium's peak on the page of the 5-million-selector list
# measured on the review machine in December 2026) for every shape, and says so. Exits 1 when a
# goal is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
build_targets orlix-tool
tool="$bench_build/tools/orlix-tool"
make_work cssmemory
rounds="${ROUNDS:-3}"
goal="${GOAL:-12}"
chromium="${CHROMIUM-$(command -v chromium || true)}"
peer_mb="${PEER_MB:-334}"

# Writes a sheet of the shape, about mb MB; a style attribute's page for "attribute".
make_sheet() {  # shape, mb, file
  python3 - "$@" <<'EOF'
import sys
shape, mb, out = sys.argv[1], float(sys.argv[2]), sys.argv[3]
n = int(mb * 1024 * 1024)
def fill(head, piece, tail):
    count = max(1, (n - len(head) - len(tail)) // len(piece(0)))
    return head + "".join(piece(i) for i in range(count)) + tail
decl = lambda i: "margin-left: %03dpx; color: rgb(%03d, 2, 3); --v%03d: a; " % (i % 500, i % 256, i % 1000)
if shape == "value":
    text = fill("div { background-image: ", lambda i: "url(a%07d.png) %07dpx, " % (i, i), "none }\n")
elif shape == "dense":
    text = fill("p { font-family: ", lambda i: "a,", "a }\n")
elif shape == "body":
    text = fill("div {\n", decl, "}\n")
elif shape == "rules":
    text = fill("", lambda i: ".c%07d > a:hover, #i%07d { color: #%06x; margin: %02dpx 2em }\n" % (i, i, i & 0xFFFFFF, i % 100), "")
elif shape == "selectors":
    text = fill("", lambda i: ".a%07d > b.c%07d:hover, " % (i, i), "p { color: red }\n")
elif shape == "list":
    text = fill("", lambda i: "a,", "a { color: red }\n")
elif shape == "nested":
    piece = "p { width: " + "calc(1px + " * 300 + "1px" + ")" * 300 + "; x: " + "[(" * 300 + "a" + ")]" * 300 + " }\n"
    text = fill("", lambda i: piece, "")
elif shape == "deep":
    text = fill("p { width: ", lambda i: "f(", "")
elif shape == "custom":
    text = fill(":root { --big: ", lambda i: "f(%07d, g) [x] %07d.5em 'str' " % (i, i), "}\n")
elif shape == "attribute":
    text = fill("<!DOCTYPE html><div style='", decl, "'>x</div>")
open(out, "w").write(text)
EOF
}

# The page Chromium reads: the sheet in a <style> element, or the attribute shape's page itself.
make_page() {  # shape, sheet file, page file
  if [ "$1" = attribute ]; then cp "$2" "$3"; else { echo "<!DOCTYPE html><style>"; cat "$2"; echo "</style><p>x</p>"; } >"$3"; fi
}

# Headless Chromium's peak (KiB) on a page, the largest of PEER_ROUNDS runs.
peer_peak() {  # page
  local best=0 m
  for r in $(seq 1 "${PEER_ROUNDS:-1}"); do
    read -r _ m <<<"$(measure_peer timeout 600 "$chromium" --headless --single-process --no-sandbox --disable-gpu \
      --hide-scrollbars --window-size=800,600 --screenshot="$work/peer.png" "file://$1")"
    [ "$m" -gt "$best" ] && best="$m"
  done
  echo "$best"
}

# The command that reads the file: the sheet, or the page for a style attribute.
read_cmd() {  # shape, file
  if [ "$1" = attribute ]; then echo "exec '$tool' style color,margin-left < '$2'"; else echo "exec '$tool' css < '$2'"; fi
}

: > "$work/empty"
idle=()
for r in $(seq 1 "$rounds"); do
  read -r _ m <<<"$(measure sh -c "exec '$tool' css < '$work/empty'")"
  idle+=("$m")
done
read -r idle_kib _ _ <<<"$(stats "${idle[@]}")"
method "each shape and size alone, one after the other"
printf 'start-up peak %.1f MiB; goal: start-up + %s x input (rules, selectors: 24 x; custom: 32 x; dense, list: none)\n' \
  "$(python3 -c "print($idle_kib / 1024)")" "$goal"
if [ -n "$chromium" ]; then
  echo "peer: headless Chromium on each 10 MB sheet's page in this run (--single-process); goal: at most 2 x its peak"
else
  echo "peer: no Chromium here; goal for the 10 MB sheets: at most 2 x $peer_mb MB, the fixed figure of Chromium's peak on the page of 5 million 'a,' selectors (review machine, December 2026)"
fi
for mb in ${SIZES:-1 10 50}; do
  for shape in value dense body rules selectors list nested deep custom attribute; do
    file="$work/$shape-$mb"
    make_sheet "$shape" "$mb" "$file"
    bytes=$(stat -c %s "$file")
    times=() mems=()
    for r in $(seq 1 "$rounds"); do
      read -r t m <<<"$(measure sh -c "$(read_cmd "$shape" "$file")")"
      times+=("$t")
      mems+=("$m")
    done
    case "$shape" in
      rules | selectors) factor=24 ;;
      custom) factor=32 ;;
      dense | list) factor=1000000 ;;
      *) factor="$goal" ;;
    esac
    limit=$(python3 -c "print(($idle_kib * 1024 + $factor * $bytes) / 1048576)")
    peer_note="" peer_limit=1000000000
    if [ "$mb" = 10 ]; then
      if [ -n "$chromium" ]; then
        make_page "$shape" "$file" "$work/page.html"
        pk=$(peer_peak "$work/page.html")
        peer_note=$(printf '; Chromium %.1f MiB' "$(python3 -c "print($pk / 1024)")")
        peer_limit=$(python3 -c "print(2 * $pk / 1024)")
      else
        peer_note="; Chromium $peer_mb MB (fixed)"
        peer_limit=$(python3 -c "print(2 * $peer_mb * 1e6 / 1048576)")
      fi
      peer_note+=$(printf ', at most %.1f MiB' "$peer_limit")
    fi
    read -r tm tlo thi <<<"$(stats "${times[@]}")"
    read -r mm mlo mhi <<<"$(stats "${mems[@]}")"
    [ "$factor" = 1000000 ] && limit_text="no factor goal" || limit_text=$(printf 'at most %.1f MiB' "$limit")
    report_check "$(printf '%-18s %6.1f MiB in: %7.3f s (%.3f..%.3f), peak %7.1f MiB (%.1f..%.1f), %5.1f x input over start-up, %s%s; load %s' \
      "$shape, $mb MB" "$(python3 -c "print($bytes / 1048576)")" "$tm" "$tlo" "$thi" "$(python3 -c "print($mm / 1024)")" \
      "$(python3 -c "print($mlo / 1024)")" "$(python3 -c "print($mhi / 1024)")" \
      "$(python3 -c "print(max(0, $mhi - $idle_kib) * 1024 / $bytes)")" "$limit_text" "$peer_note" "$(load_average)")" \
      "$mhi / 1024 <= $limit and $mhi / 1024 <= $peer_limit"
    rm -f "$file"
  done
done
exit "$failed"
