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
# same command on empty input) plus a factor times the input's size: GOAL (default 12) for most
# shapes; 24 for many small rules and a huge selector list, which keep a selector and a block per
# rule; 20 for the custom property, whose value is held as tokens while it is read and kept packed
# (16.5 to 17.3 x on the review machine, December 2026; 26 to 27 x while it was kept as tokens);
# 56 for `a,a,a...` as a value and 24 as a selector list, which hold a token or a selector per two
# bytes while they are read.
# (2) Every 10 MB shape grows at most twice as much above its start-up as headless Chromium grows
# on a page holding the same sheet (in a <style> element; the attribute shape's page as it is)
# above its peak on an empty page, measured in the same run. Chromium runs as it normally does,
# a browser and its renderer, GPU and utility processes, and its peak is the sum of each
# process's own peak (VmHWM, read every 20 ms until it ends), since /usr/bin/time sees none of the
# renderers; a run that fails or leaves no screenshot fails the bench. PEER_ROUNDS (default 1)
# runs of each page, the largest kept. Without Chromium (CHROMIUM= or not installed) each shape's
# goal uses the growth Chromium 156 showed for it on the review machine in December 2026
# (PEER_FIXED below), and says so. Exits 1 when a goal is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
build_targets orlix-tool
tool="$bench_build/tools/orlix-tool"
make_work cssmemory
rounds="${ROUNDS:-3}"
goal="${GOAL:-12}"
chromium="${CHROMIUM-$(command -v chromium || true)}"
# Chromium 156's growth (MiB) above its empty page on each 10 MB shape's page, review machine,
# December 2026: the goal's basis when Chromium is not here.
declare -A PEER_FIXED=([value]=121 [dense]=314 [body]=169 [rules]=277 [selectors]=226 [list]=510 [nested]=113 [deep]=267 [custom]=111
  [attribute]=205)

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

# Headless Chromium's peak (KiB) on a page: the sum of the peaks of all its processes, the largest
# of PEER_ROUNDS runs. A run that fails, or ends without its screenshot, fails the bench.
peer_peak() {  # page
  local best=0 m
  for r in $(seq 1 "${PEER_ROUNDS:-1}"); do
    rm -f "$work/peer.png"
    m=$(python3 "$work/peer.py" "$work/peer.png" timeout 600 "$chromium" --headless --no-sandbox --disable-gpu \
      --hide-scrollbars --window-size=800,600 --screenshot="$work/peer.png" "file://$1") || return 1
    [ "$m" -gt "$best" ] && best="$m"
  done
  echo "$best"
}
# Runs a command in a session of its own and prints the sum of the peaks (KiB) of every process of
# that session, each process's VmHWM read every 20 ms until the command ends; fails, saying why,
# when the command fails or leaves no PNG at the path given.
cat >"$work/peer.py" <<'EOF'
import os, subprocess, sys, time
shot, cmd = sys.argv[1], sys.argv[2:]
child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
peaks = {}
def sample():
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[3]) != child.pid:
                    continue
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peaks[pid] = max(peaks.get(pid, 0), int(line.split()[1]))
        except (OSError, ValueError, IndexError):
            pass
while child.poll() is None:
    sample()
    time.sleep(0.02)
made = os.path.exists(shot) and open(shot, "rb").read(8) == b"\x89PNG\r\n\x1a\n"
if child.returncode != 0 or not made:
    sys.stderr.write(f"chromium failed on {cmd[-1]}: exit {child.returncode}, screenshot {'made' if made else 'missing'}\n")
    sys.exit(1)
print(sum(peaks.values()))
EOF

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
printf 'start-up peak %.1f MiB; goal: start-up + %s x input (rules, selectors, list: 24 x; custom: 20 x; dense: 56 x)\n' \
  "$(python3 -c "print($idle_kib / 1024)")" "$goal"
if [ -n "$chromium" ]; then
  make_page empty "$work/empty" "$work/page.html"
  peer_idle=$(peer_peak "$work/page.html") || exit 1
  printf 'peer: headless Chromium on each 10 MB sheet'"'"'s page in this run, all its processes, %.1f MiB on an empty page; goal: our growth above start-up at most 2 x its growth above that\n' \
    "$(python3 -c "print($peer_idle / 1024)")"
else
  echo "peer: no Chromium here; goal for the 10 MB sheets: our growth above start-up at most 2 x Chromium's growth above its empty page on that shape (PEER_FIXED: Chromium 156, review machine, December 2026)"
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
      rules | selectors | list) factor=24 ;;
      custom) factor=20 ;;
      dense) factor=56 ;;
      *) factor="$goal" ;;
    esac
    limit=$(python3 -c "print(($idle_kib * 1024 + $factor * $bytes) / 1048576)")
    read -r tm tlo thi <<<"$(stats "${times[@]}")"
    read -r mm mlo mhi <<<"$(stats "${mems[@]}")"
    grown=$(python3 -c "print(max(0, $mhi - $idle_kib) / 1024)")
    peer_note="" peer_limit=1000000000
    if [ "$mb" = 10 ]; then
      if [ -n "$chromium" ]; then
        make_page "$shape" "$file" "$work/page.html"
        pk=$(peer_peak "$work/page.html") || exit 1
        peer_grown=$(python3 -c "print(max(0, $pk - $peer_idle) / 1024)")
        peer_note=$(printf '; Chromium %.1f MiB, +%.1f over its empty page' "$(python3 -c "print($pk / 1024)")" "$peer_grown")
      else
        peer_grown="${PEER_FIXED[$shape]}"
        peer_note="; Chromium +$peer_grown MiB (fixed)"
      fi
      peer_limit=$(python3 -c "print(2 * $peer_grown)")
      peer_note+=$(printf ', ours +%.1f, at most +%.1f' "$grown" "$peer_limit")
    fi
    report_check "$(printf '%-18s %6.1f MiB in: %7.3f s (%.3f..%.3f), peak %7.1f MiB (%.1f..%.1f), %5.1f x input over start-up, at most %.1f MiB%s; load %s' \
      "$shape, $mb MB" "$(python3 -c "print($bytes / 1048576)")" "$tm" "$tlo" "$thi" "$(python3 -c "print($mm / 1024)")" \
      "$(python3 -c "print($mlo / 1024)")" "$(python3 -c "print($mhi / 1024)")" \
      "$(python3 -c "print(max(0, $mhi - $idle_kib) * 1024 / $bytes)")" "$limit" "$peer_note" "$(load_average)")" \
      "$mhi / 1024 <= $limit and $grown <= $peer_limit"
    rm -f "$file"
  done
done
exit "$failed"
