#!/usr/bin/env bash
# HTML parsing speed: a generated 1 MiB page (nested tables, lists, paragraphs with inline markup
# and character references) parsed into a tree by our parser (bench_html_parse, one process per
# run) against libxml2's HTML parser (`xmllint --html --noout`) on the same file, alternating in
# the same run. Prints the median processor time of each with its spread (lowest..highest) over
# the runs and the median of the paired ratios (ours / xmllint); the aim is below 1, and the
# script exits 1 when it is not.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
runs="${RUNS:-15}"
command -v xmllint >/dev/null || { echo "xmllint is missing (package libxml2-utils)" >&2; exit 3; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPNX_TESTS=OFF -DPNX_BENCH=ON >/dev/null
cmake --build "$build" -j "${PNX_JOBS:-3}" --target bench_html_parse >&2

work="$(mktemp -d "${TMPDIR:-/tmp}/pnxbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
page="$work/page.html"
python3 - "$page" <<'PY'
import random, sys
random.seed(17)
words = ["alpha", "beta", "gamma", "delta", "disk", "image", "block", "trim", "volume", "sector"]
refs = ["&amp;", "&lt;", "&gt;", "&quot;", "&copy;", "&eacute;", "&nbsp;", "&mdash;", "&hellip;", "&#169;", "&#x2014;"]
def text(n):
    return " ".join(random.choice(words) + (random.choice(refs) if random.random() < 0.2 else "") for _ in range(n))
def para():
    return "<p class=\"t\">%s <b>%s</b> <a href=\"#x%d\">%s</a> %s</p>\n" % (
        text(12), text(3), random.randrange(1000), text(2), text(10))
def items(depth):
    out = "<ul>\n"
    for _ in range(4):
        out += "<li>" + text(6)
        if depth > 0 and random.random() < 0.5:
            out += items(depth - 1)
        out += "</li>\n"
    return out + "</ul>\n"
def table(depth):
    out = "<table border=\"1\">\n"
    for r in range(3):
        out += "<tr>"
        for c in range(3):
            out += "<td>" + text(5)
            if depth > 0 and r == c == 1:
                out += table(depth - 1)
            out += "</td>"
        out += "</tr>\n"
    return out + "</table>\n"
parts = ["<!DOCTYPE html>\n<html><head><title>Benchmark &amp; page</title></head><body>\n"]
size = len(parts[0])
while size < (1 << 20) - 4096:
    block = "<div class=\"section\">\n<h2>%s</h2>\n%s%s%s%s</div>\n" % (text(3), para(), items(3), table(2), para())
    parts.append(block)
    size += len(block)
parts.append("</body></html>\n")
open(sys.argv[1], "w").write("".join(parts))
PY
# Both parsers must accept the page.
"$build/bench/bench_html_parse" "$page"
xmllint --html --noout "$page" 2>/dev/null

python3 - "$runs" "$build/bench/bench_html_parse" "$page" <<'PY'
import os, statistics, subprocess, sys
runs, ours, page = int(sys.argv[1]), sys.argv[2], sys.argv[3]
# Processor time (user + system) of each process: the machine may be shared, and waiting for a
# processor is no part of either parser's work.
def timed(cmd):
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("%s failed" % cmd[0])
    return usage.ru_utime + usage.ru_stime
mine, peer = [], []
for _ in range(runs):
    mine.append(timed([ours, page]))
    peer.append(timed(["xmllint", "--html", "--noout", page]))
ratios = [m / p for m, p in zip(mine, peer)]
ratio = statistics.median(ratios)
ms = lambda v: v * 1000
print("html parse of a 1 MiB page, %d runs, processor time: palinor %.1f ms (%.1f..%.1f), xmllint --html %.1f ms "
      "(%.1f..%.1f), paired ratio %.2f (%.2f..%.2f)" % (runs, ms(statistics.median(mine)), ms(min(mine)), ms(max(mine)),
      ms(statistics.median(peer)), ms(min(peer)), ms(max(peer)), ratio, min(ratios), max(ratios)))
sys.exit(0 if ratio < 1 else 1)
PY
