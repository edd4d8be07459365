#!/usr/bin/env bash
# Layout speed (see bench/OrlixLayout.cpp): a generated 5,000-element page laid out at 1024 px and
# again at 800 px, release build.
# Then two generated pages parsed, styled and laid out at 1024 px with real fonts, each paired in
# every round with headless Chromium styling and laying out the same page (timed with
# performance.now() around a forced layout of the body, which stays display:none until then, so
# the browser's own parse is not counted): a page of 20,000 elements (about 400 KB) of small
# boxes, and a text-heavy article of 20,000 elements in about 1.4 MB (bench/orlix-article.py:
# sections of headings, paragraphs with inline markup and inline styles, lists, tables, quotes and
# code). Goals for both: no slower than the browser, and a peak for the whole process (its maximum
# resident set as /usr/bin/time -f %M prints it) under 64 MiB for the page of small boxes and under
# 136 MiB for the article, whose text, runs and lines take most of it: the article peaked at
# 127.5 to 128.3 MiB (130,560 to 131,360 KiB) on the review machine in December 2026, and the goal
# leaves room for the allocator's noise, not for a tenth more. Exits 1 when a goal is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
build_targets bench_orlix_layout
bench="$bench_build/bench/bench_orlix_layout"
"$bench" || failed=1

command -v chromium >/dev/null || { echo "chromium is missing (scripts/setup.sh installs it)" >&2; exit 1; }
make_work layout
python3 - "$work" "${SECTIONS:-1000}" <<'EOF'
import sys
work, sections = sys.argv[1], int(sys.argv[2])
css = ("body{font:14px sans-serif;margin:8px;color:#222}"
       ".box{margin:6px 0;padding:4px 8px;border:1px solid #ddd}"
       ".box:nth-child(even){background:#f7f7fa}"
       "h4{margin:2px 0;font-size:15px}"
       "div.box>p.t{margin:3px 0;line-height:1.4}"
       ".t span{color:#a02}.t b{font-weight:600}"
       "a{color:#15c}a:hover{text-decoration:underline}"
       "ul.l{margin:2px 0;padding-left:20px}ul.l li{margin:1px 0}"
       ".row{display:flex;gap:8px}.row .k{font-weight:bold;width:80px}.row .v{color:#555}"
       "table.g td{padding:1px 4px;border-bottom:1px solid #eee}"
       ".box .note em{font-style:italic;color:#666}")
# 20 elements a section.
body = "".join(
    f"<div class=box id=s{i}><h4>Item {i}</h4>"
    f"<p class=t>Some words of text <span>red</span> and <b>bold</b> with <a href='#s{i}'>a link</a> to the end of it.</p>"
    "<ul class=l><li>one</li><li>two</li><li>three</li></ul>"
    "<div class=row><span class=k>Key</span><span class=v>Value text here</span></div>"
    "<table class=g><tr><td>a</td><td>b</td></tr></table>"
    "<p class=note>Note <em>x</em> <i>y</i> end</p></div>" for i in range(sections))
page = ("<!DOCTYPE html><html><head><meta charset=utf-8><title>large</title><style>" + css +
        "</style></head><body>" + body + "</body></html>")
open(f"{work}/page.html", "w").write(page)
print(f"page: {sections * 20 + 6} elements, {len(page)} bytes")
EOF

python3 "$root/bench/orlix-article.py" "$work/article.html" | {
  read -r elements bytes
  echo "article: $elements elements, $bytes bytes"
}

# The copy of a page the browser times: the body hidden until its script, at the end, shows it,
# forces a layout and leaves the seconds in the title.
browser_copy() {  # page, copy
  python3 - "$1" "$2" <<'EOF'
import sys
page = open(sys.argv[1], encoding="utf-8").read()
timer = ("<script>const t0=performance.now();document.body.className='';"
         "void document.documentElement.offsetHeight;const t1=performance.now();"
         "document.title='LAYOUT '+((t1-t0)/1000).toFixed(6);</script>")
page = page.replace("</style>", "body.benchhide{display:none}</style>", 1).replace("<body>", "<body class=benchhide>", 1)
at = page.rindex("</body>")
open(sys.argv[2], "w", encoding="utf-8").write(page[:at] + timer + page[at:])
EOF
}

# Seconds of the browser's style and layout, from the title its script leaves in the dumped page.
chromium_layout() {  # browser copy
  local profile="$work/profile.$RANDOM" out
  out="$(chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --user-data-dir="$profile" \
    --window-size=1024,768 --dump-dom "file://$1" 2>/dev/null | grep -o '<title>LAYOUT [0-9.]*' || true)"
  rm -rf "$profile"
  [ -n "$out" ] || { echo "chromium gave no timing" >&2; exit 1; }
  echo "${out##* }"
}

rounds="${ROUNDS:-5}"
# Times one page against the browser, alternating the order round by round, and reports it.
pair_with_chromium() {  # name, page, peak goal in MiB
  local name="$1" page="$2" peak="$3" side style layout times=() mems=() peers=() parts=()
  browser_copy "$page" "$page.browser.html"
  for r in $(seq 1 "$rounds"); do
    for side in $(round_order "$r" orlix chromium); do
      if [ "$side" = orlix ]; then
        read -r style layout _ <<<"$(/usr/bin/time -f %M -o "$work/mem" "$bench" --page "$page")"
        times+=("$(python3 -c "print($style + $layout)")")
        parts+=("$style/$layout")
        mems+=("$(tail -n 1 "$work/mem")")
      else
        peers+=("$(chromium_layout "$page.browser.html")")
      fi
    done
  done
  echo "$name: orlix parse+style/layout seconds by round: ${parts[*]}; chromium: ${peers[*]}"
  echo "$name: orlix peak KiB by round: ${mems[*]}"
  report "$name" - "$peak" 1.0 "${times[@]}" -- "${mems[@]}" -- "${peers[@]}"
}

method "orlix and chromium alternate in order each round; times from inside each program"
pair_with_chromium "parse+style+layout, 20k elements vs chromium" "$work/page.html" 64
pair_with_chromium "parse+style+layout, 1.4 MB article vs chromium" "$work/article.html" 136
exit "$failed"
