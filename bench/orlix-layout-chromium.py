#!/usr/bin/env python3
"""Orlix's element boxes against headless Chromium's on the same pages.

Every page is laid out by `orlix-tool layout` at the width its "<!-- width: W -->" line names and
by Chromium in a W x 600 window (the same viewport the tool gives the document). Both sides list
the border box of every element that has one, in document order; the two lists are aligned by tag
name (and id) and a box counts as agreeing when all four numbers lie within 1 px. The figure per
page group (the part of the file name before the first "-") and overall is the share of
Chromium's boxes that agree. With --min SHARE the script fails when the overall share is lower.
A page that holds the line "<!-- every box within 1 px -->" fails it whenever one of its boxes
does not agree, whatever the share.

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


# Chromium's window is never narrower than 500 px, so each page is shown in a frame of its width
# and height. One Chromium lays out every page (a start costs seconds of processor time): the frame
# page holds one frame a page, and hands each frame's list out in an attribute of that frame for
# --dump-dom. It listens before the first frame, which may post its list while the rest still loads.
FRAMES_HEAD = """<!doctype html><html><head><script>addEventListener('message', function (e) {
  var frames = document.querySelectorAll('iframe');
  for (var i = 0; i < frames.length; ++i) {
    if (frames[i].contentWindow === e.source) frames[i].setAttribute('data-pnx-boxes', e.data);
  }
});</script></head><body style="margin: 0">
"""
FRAME = """<iframe id="pnx-page-%d" src="%s" style="display: block; border: 0; width: %dpx; height: 600px"></iframe>
"""
FRAMES_TAIL = """</body></html>
"""


EVERY_BOX = "<!-- every box within 1 px -->"


def page_width(text):
    m = re.search(r"<!-- width: ([0-9]+) -->", text)
    return int(m.group(1)) if m else None


def chromium_boxes(chromium, pages, work):
    """The boxes of every page (a list of (path, text, width)), in the same order."""
    frames = FRAMES_HEAD
    for i, (page, text, width) in enumerate(pages):
        copy = os.path.join(work, "%d-%s" % (i, os.path.basename(page)))
        with open(copy, "w", encoding="utf-8") as f:
            f.write(text + PROBE)
        frames += FRAME % (i, os.path.basename(copy), width)
    frame = os.path.join(work, "pnx-frames.html")
    with open(frame, "w", encoding="utf-8") as f:
        f.write(frames + FRAMES_TAIL)
    widest = max([width for _, _, width in pages] + [500])
    profile = tempfile.mkdtemp(dir=work)
    try:
        run = subprocess.run(
            [chromium, *CHROMIUM_FLAGS, "--user-data-dir=" + profile, "--window-size=%d,600" % widest,
             "--virtual-time-budget=3000", "--dump-dom", "file://" + frame],
            capture_output=True, text=True, timeout=60 + 10 * len(pages))
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    found = {}
    for tag in re.findall(r"<iframe [^>]*>", run.stdout):
        i = re.search(r'id="pnx-page-([0-9]+)"', tag)
        m = re.search(r'data-pnx-boxes="([^"]*)"', tag)
        if i and m:
            found[int(i.group(1))] = [(b[0], b[1:]) for b in json.loads(html.unescape(m.group(1)))]
    missing = [page for i, (page, _, _) in enumerate(pages) if i not in found]
    if missing:
        raise RuntimeError("Chromium gave no boxes for " + ", ".join(missing))
    return [found[i] for i in range(len(pages))]


def orlix_boxes(tool, pages, work):
    """Every page laid out in one start of the tool (orlix-tool batch): the boxes of each."""
    folder = tempfile.mkdtemp(dir=work)
    runs = []
    for i, (page, _, width) in enumerate(pages):
        base = os.path.join(folder, str(i))
        runs.append("\t%s.out\t%s.err\tlayout\t%s\t--width\t%d\n" % (base, base, page, width))
    with open(os.path.join(folder, "pages.list"), "w", encoding="utf-8") as f:
        f.writelines(runs)
    run = subprocess.run([tool, "batch", os.path.join(folder, "pages.list")], capture_output=True, text=True,
                         timeout=120 + 10 * len(pages))
    codes = run.stdout.split()
    all_boxes = []
    for i, (page, _, _) in enumerate(pages):
        base = os.path.join(folder, str(i))
        if i >= len(codes):
            raise RuntimeError("orlix-tool batch ended before %s: %s" % (page, run.stderr.strip()))
        if codes[i] != "0":
            with open(base + ".err", encoding="utf-8", errors="replace") as f:
                raise RuntimeError("orlix-tool failed on %s: %s" % (page, f.read().strip()))
        boxes = []
        with open(base + ".out", encoding="utf-8") as f:
            for line in f.read().splitlines():
                parts = line.split()
                if len(parts) != 5 or parts[0] == "(anonymous)":
                    continue
                boxes.append((parts[0], [float(v) for v in parts[1:]]))
        all_boxes.append(boxes)
    return all_boxes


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


def read_page(page):
    """(path, text, width)"""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    width = page_width(text)
    if width is None:
        raise RuntimeError(page + " names no width")
    return page, text, width


def save_chromium(page, theirs):
    with open(page[:-5] + ".chromium", "w", encoding="utf-8") as f:
        f.writelines("%s %s\n" % (n, " ".join("%.2f" % v for v in b)) for n, b in theirs)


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
    pages = [read_page(p) for p in pages_of(a.pages)]
    work = tempfile.mkdtemp(prefix="pnx-layout-chromium-")
    groups = {}
    try:
        # Chromium lays out every page in one start while the tool, in one start too, runs beside it.
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            theirs_all = pool.submit(chromium_boxes, a.chromium, pages, work)
            ours_all = orlix_boxes(a.tool, pages, work)
            theirs_all = theirs_all.result()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    results = []
    for (page, _, _), ours, theirs in zip(pages, ours_all, theirs_all):
        if a.save_chromium:
            save_chromium(page, theirs)
        results.append(compare(page, ours, theirs))
    total_agree = total = 0
    strict_failures = []
    for (page, text, _), (agree, count, notes) in zip(pages, results):
        name = os.path.basename(page)[:-5]
        group = name.split("-")[0]
        g = groups.setdefault(group, [0, 0])
        g[0] += agree
        g[1] += count
        total_agree += agree
        total += count
        print("%-32s %3d / %3d" % (name, agree, count))
        strict = EVERY_BOX in text and agree < count
        if strict:
            strict_failures.append(name)
        if a.verbose or strict:
            for n in notes:
                print(n)
    print()
    for group, (agree, count) in sorted(groups.items()):
        print("%-16s %5.1f%%  (%d of %d boxes within 1 px)" % (group, 100.0 * agree / max(count, 1), agree, count))
    share = total_agree / max(total, 1)
    print("%-16s %5.1f%%  (%d of %d boxes within 1 px)" % ("all", 100.0 * share, total_agree, total))
    failed = False
    if a.min is not None and share < a.min:
        print("FAIL: %.1f%% of the boxes agree, below %.1f%%" % (100 * share, 100 * a.min))
        failed = True
    for name in strict_failures:
        print("FAIL: %s holds boxes more than 1 px from Chromium's" % name)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
