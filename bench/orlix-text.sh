#!/usr/bin/env bash
# Text-heavy pages, whole programs paired: `orlix-tool layout` (release) against headless Chromium
# loading the same page, each run timed from start to end with its peak memory: the tool's from
# /usr/bin/time %M; the browser's is the largest high-water mark (VmHWM) any of its processes
# reached, read every 50 ms while it runs (its page lives in a renderer process that
# /usr/bin/time does not see, since the browser's zygote and not the browser waits for it). Two pages of about 10 MB of plain words: 10,000
# paragraphs of 1 KB each, and the same text as one paragraph. Chromium's copy of a page forces a
# layout of the whole document at its end (reading the root's height), as the tool lays out all
# of it. Goals: for each page the median time and the largest peak of Orlix below Chromium's
# median time and median peak. Exits 1 when a goal is missed.
# PARAGRAPHS (10000) and PARAGRAPH_BYTES (1000) size the pages, ROUNDS (3) the rounds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
build_targets orlix-tool
tool="$bench_build/tools/orlix-tool"
command -v chromium >/dev/null || { echo "chromium is missing (scripts/setup.sh installs it)" >&2; exit 1; }
make_work text

# The pages, and for each a copy for the browser with the forced layout at its end.
python3 - "$work" "${PARAGRAPHS:-10000}" "${PARAGRAPH_BYTES:-1000}" <<'EOF'
import random, sys
work, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
words = ("the of and to in is that for it as with was on be by at this are from or an which have "
         "one had not but what all were when we there can more if out so said up its about into "
         "than them only other block image volume sector cluster header table entry offset length "
         "record journal extent bitmap allocation partition device stream buffer window layout "
         "engine measure paragraph baseline margin padding border column width height").split()
rng = random.Random(85)
def paragraph():
    out, length = [], 0
    while length < size:
        w = rng.choice(words)
        out.append(w)
        length += len(w) + 1
    return " ".join(out)[:size].strip()
paragraphs = [paragraph() for _ in range(count)]
head = "<!DOCTYPE html><html><head><meta charset=utf-8><title>text</title></head><body>"
force = "<script>void document.documentElement.offsetHeight;</script>"
pages = {"paragraphs": "".join(f"<p>{p}</p>\n" for p in paragraphs),
         "one": "<p>" + " ".join(paragraphs) + "</p>\n"}
for name, body in pages.items():
    open(f"{work}/{name}.html", "w").write(head + body + "</body></html>")
    open(f"{work}/{name}.browser.html", "w").write(head + body + force + "</body></html>")
print(f"pages: {count} paragraphs of {size} bytes, and the same words in one paragraph")
EOF

# Runs a command and prints "seconds peak-KiB", the peak the largest VmHWM of its process tree.
tree_peak() {  # command...
  python3 - "$@" <<'EOF'
import os, subprocess, sys, time
def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(x) for x in f.read().split()]
    except OSError:
        pass
    return found
t0 = time.perf_counter()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
peak = 0
while child.poll() is None:
    todo, seen = [child.pid], set()
    while todo:
        pid = todo.pop()
        if pid in seen:
            continue
        seen.add(pid)
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        todo += children(pid)
    time.sleep(0.05)
print(f"{time.perf_counter() - t0:.6f} {peak}")
EOF
}

chromium_run() {  # page
  local profile="$work/profile.$RANDOM"
  tree_peak chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --user-data-dir="$profile" \
    --window-size=1024,600 --dump-dom "file://$1"
  rm -rf "$profile"
}

rounds="${ROUNDS:-3}"
pair_with_chromium() {  # name, page
  local name="$1" page="$2" side s m times=() mems=() peers=() peerMems=()
  for r in $(seq 1 "$rounds"); do
    for side in $(round_order "$r" orlix chromium); do
      if [ "$side" = orlix ]; then
        read -r s m <<<"$(measure "$tool" layout "$page.html" --width 1024)"
        times+=("$s")
        mems+=("$m")
      else
        read -r s m <<<"$(chromium_run "$page.browser.html")"
        peers+=("$s")
        peerMems+=("$m")
      fi
    done
  done
  echo "$name: orlix seconds ${times[*]}, peak KiB ${mems[*]}; chromium seconds ${peers[*]}, peak KiB ${peerMems[*]}"
  local peerPeak
  read -r peerPeak _ _ <<<"$(stats "${peerMems[@]}")"
  report "$name" - - 1.0 "${times[@]}" -- "${mems[@]}" -- "${peers[@]}"
  local orlixPeak orlixTime peerTime
  read -r _ _ orlixPeak <<<"$(stats "${mems[@]}")"
  read -r orlixTime _ _ <<<"$(stats "${times[@]}")"
  read -r peerTime _ _ <<<"$(stats "${peers[@]}")"
  report_check "$(printf '%s: time %.2f s against chromium %.2f s' "$name" "$orlixTime" "$peerTime")" \
    "$orlixTime < $peerTime"
  report_check "$(printf '%s: peak %.1f MiB against chromium %.1f MiB (ratio %.2f)' "$name" \
    "$(python3 -c "print($orlixPeak / 1024)")" "$(python3 -c "print($peerPeak / 1024)")" \
    "$(python3 -c "print($orlixPeak / $peerPeak)")")" "$orlixPeak < $peerPeak"
}

method "orlix and chromium alternate in order each round; whole programs timed"
pair_with_chromium "10,000 paragraphs of 1 KB vs chromium" "$work/paragraphs"
pair_with_chromium "one 10 MB paragraph vs chromium" "$work/one"
exit "$failed"
