#!/usr/bin/env python3
"""Orlix's element boxes against headless Chromium's on the same pages.

Every page is laid out by `orlix-tool layout` at the width its "<!-- width: W -->" line names and
by Chromium in a W x 600 window (the same viewport the tool gives the document). Both sides list
the border box of every element that has one, in document order; the two lists are aligned by tag
name (and id) and a box counts as agreeing when all four numbers lie within 1 px. The figure per
page group (the part of the file name before the first "-") and overall is the share of
Chromium's boxes that agree. With --min SHARE the script fails when the overall share is lower.

    bench/orlix-layout-chromium.py [--tool T] [--verbose] [--save-chromium] [--min 0.9] PAGE_OR_FOLDER...

With no page the layout regression pages (tests/orlix/layout-cases) are measured.
"""
import argparse
import concurrent.futures
import difflib
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
]

# Written into the page copy Chromium loads: hides the viewport's scroll bar (the tool's viewport
# has none), lists every element's box and posts the list to the frame around the page.
PROBE = """<style id="pnx-probe-style">html::-webkit-scrollbar { display: none; }</style>
<script id="pnx-probe">
(function () {
  var out = [];
  var all = document.querySelectorAll('*');
  for (var i = 0; i < all.length; ++i) {
    var e = all[i];
    if (e.id === 'pnx-probe' || e.id === 'pnx-probe-style' || e.closest('head')) continue;
    if (e.getClientRects().length === 0) continue;
    var r = e.getBoundingClientRect();
    var name = e.localName + (e.id ? '#' + e.id : '');
    out.push([name, r.left + scrollX, r.top + scrollY, r.width, r.height]);
  }
  parent.postMessage(JSON.stringify(out), '*');
})();
</script>
"""


# Chromium's window is never narrower than 500 px, so the page is shown in a frame of its width
# and height; the frame's page hands the list out in an attribute of the root for --dump-dom.
FRAME = """<!doctype html><html><body style="margin: 0">
<iframe src="%s" style="border: 0; width: %dpx; height: 600px"></iframe>
<script>addEventListener('message', function (e) {
  document.documentElement.setAttribute('data-pnx-boxes', e.data);
});</script></body></html>
"""


def page_width(text):
    m = re.search(r"<!-- width: ([0-9]+) -->", text)
    return int(m.group(1)) if m else None


def chromium_boxes(chromium, page, text, width, work):
    copy = os.path.join(work, os.path.basename(page))
    with open(copy, "w", encoding="utf-8") as f:
        f.write(text + PROBE)
    frame = copy[:-5] + ".frame.html"
    with open(frame, "w", encoding="utf-8") as f:
        f.write(FRAME % (os.path.basename(copy), width))
    profile = tempfile.mkdtemp(dir=work)
    try:
        run = subprocess.run(
            [chromium, *CHROMIUM_FLAGS, "--user-data-dir=" + profile, "--window-size=%d,600" % max(width, 500),
             "--virtual-time-budget=3000", "--dump-dom", "file://" + frame],
            capture_output=True, text=True, timeout=120)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    m = re.search(r'data-pnx-boxes="([^"]*)"', run.stdout)
    if not m:
        raise RuntimeError("Chromium gave no boxes for " + page)
    return [(b[0], b[1:]) for b in json.loads(html.unescape(m.group(1)))]


def orlix_boxes(tool, page, width):
    run = subprocess.run([tool, "layout", page, "--width", str(width)], capture_output=True, text=True,
                         timeout=120)
    if run.returncode != 0:
        raise RuntimeError("orlix-tool failed on %s: %s" % (page, run.stderr.strip()))
    boxes = []
    for line in run.stdout.splitlines():
        parts = line.split()
        if len(parts) != 5 or parts[0] == "(anonymous)":
            continue
        boxes.append((parts[0], [float(v) for v in parts[1:]]))
    return boxes


def compare(page, ours, theirs):
    """(agreeing, total, lines describing the boxes that differ)"""
    matcher = difflib.SequenceMatcher(a=[n for n, _ in theirs], b=[n for n, _ in ours], autojunk=False)
    agree, notes = 0, []
    paired = {}
    for block in matcher.get_matching_blocks():
        for k in range(block.size):
            paired[block.a + k] = block.b + k
    for i, (name, box) in enumerate(theirs):
        j = paired.get(i)
        if j is None:
            notes.append("  %-16s chromium %s  orlix (none)" % (name, fmt(box)))
            continue
        mine = ours[j][1]
        if all(abs(a - b) <= 1.0 for a, b in zip(box, mine)):
            agree += 1
        else:
            notes.append("  %-16s chromium %s  orlix %s" % (name, fmt(box), fmt(mine)))
    return agree, len(theirs), notes


def fmt(box):
    return " ".join("%7.2f" % v for v in box)


def pages_of(args):
    for p in args:
        if os.path.isdir(p):
            yield from sorted(os.path.join(p, f) for f in os.listdir(p) if f.endswith(".html"))
        else:
            yield p


def measure(page, tool, chromium, work, save):
    with open(page, encoding="utf-8") as f:
        text = f.read()
    width = page_width(text)
    if width is None:
        raise RuntimeError(page + " names no width")
    theirs = chromium_boxes(chromium, page, text, width, work)
    if save:
        with open(page[:-5] + ".chromium", "w", encoding="utf-8") as f:
            f.writelines("%s %s\n" % (n, " ".join("%.2f" % v for v in b)) for n, b in theirs)
    return compare(page, orlix_boxes(tool, page, width), theirs)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default=os.path.join(root, "build", "test", "tools", "orlix-tool"))
    ap.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--min", type=float, default=None)
    ap.add_argument("--save-chromium", action="store_true",
                    help="also write Chromium's boxes beside each page as NAME.chromium, for reference")
    ap.add_argument("pages", nargs="*", default=[os.path.join(root, "tests", "orlix", "layout-cases")])
    a = ap.parse_args()
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    pages = list(pages_of(a.pages))
    work = tempfile.mkdtemp(prefix="pnx-layout-chromium-")
    groups = {}
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            results = list(pool.map(lambda p: measure(p, a.tool, a.chromium, work, a.save_chromium), pages))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    total_agree = total = 0
    for page, (agree, count, notes) in zip(pages, results):
        name = os.path.basename(page)[:-5]
        group = name.split("-")[0]
        g = groups.setdefault(group, [0, 0])
        g[0] += agree
        g[1] += count
        total_agree += agree
        total += count
        print("%-32s %3d / %3d" % (name, agree, count))
        if a.verbose:
            for n in notes:
                print(n)
    print()
    for group, (agree, count) in sorted(groups.items()):
        print("%-16s %5.1f%%  (%d of %d boxes within 1 px)" % (group, 100.0 * agree / max(count, 1), agree, count))
    share = total_agree / max(total, 1)
    print("%-16s %5.1f%%  (%d of %d boxes within 1 px)" % ("all", 100.0 * share, total_agree, total))
    if a.min is not None and share < a.min:
        print("FAIL: %.1f%% of the boxes agree, below %.1f%%" % (100 * share, 100 * a.min))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
