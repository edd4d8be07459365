#!/usr/bin/env python3
"""Random block pages for comparing Orlix's block layout with a browser's.

Writes COUNT pages into FOLDER (each with its "<!-- width: W -->" line), drawn from SEED:
  margins  nests of blocks with positive vertical margins, paddings, borders, empty blocks,
           text, set and minimum heights, boxes with their own formatting context and table cells
  mixed    the same with negative margins too
  floats   floats beside blocks, boxes with their own formatting context (set widths, auto
           widths with padding, negative and positive margins) and text
Then measure them with bench/orlix-layout-chromium.py --verbose FOLDER and count the pages whose
every box agrees ("N / N"):

    bench/orlix-random-blocks.py margins 150 1 /tmp/pages
    bench/orlix-layout-chromium.py /tmp/pages | awk '$2 == $4' | wc -l
"""
import os
import random
import sys

HEAD = """<!doctype html>
<!-- width: %d -->
<style>
body { margin: 8px; font: 16px/20px "DejaVu Sans", sans-serif; }
div, p, section { background: rgba(0, 0, 0, 0.05); }
</style>
"""

WORDS = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda".split()


def text(r):
    return " ".join(r.choice(WORDS) for _ in range(r.randint(1, 8)))


class Margins:
    def __init__(self, r, negative=False):
        self.r = r
        self.n = 0
        self.values = [0, 4, 10, 14, 20, 30] + ([-5, -10, -20] if negative else [])

    def style(self, depth):
        r = self.r
        s = []
        for side in ("top", "bottom"):
            if r.random() < 0.6:
                s.append("margin-%s: %dpx" % (side, r.choice(self.values)))
        if r.random() < 0.15:
            s.append("padding-%s: %dpx" % (r.choice(["top", "bottom"]), r.choice([1, 5])))
        if r.random() < 0.12:
            s.append("border-%s: 1px solid" % r.choice(["top", "bottom"]))
        extra = r.random()
        if extra < 0.05:
            s.append("overflow: hidden")
        elif extra < 0.1:
            s.append("display: flow-root")
        elif extra < 0.14:
            s.append("min-height: %dpx" % r.choice([10, 30, 60]))
        elif extra < 0.17:
            s.append("height: %dpx" % r.choice([0, 20, 50]))
        return "; ".join(s)

    def block(self, depth):
        r = self.r
        self.n += 1
        ident = "b%d" % self.n
        st = self.style(depth)
        kids = []
        roll = r.random()
        # A p holds text only: the parser would close it before a block.
        tag = r.choice(["div", "div", "p", "section"]) if roll >= 0.5 else r.choice(["div", "section"])
        if depth < 4 and roll < 0.45:
            for _ in range(r.randint(1, 3)):
                kids.append(self.block(depth + 1))
        elif depth < 4 and roll < 0.5:
            cell = "".join(self.block(depth + 2) for _ in range(r.randint(1, 2)))
            kids.append("<table><tr><td>%s</td></tr></table>" % cell)
        elif roll < 0.8:
            kids.append(text(r))
        # else: an empty block
        return '<%s id="%s" style="%s">%s</%s>' % (tag, ident, st, "".join(kids), tag)

    def page(self):
        r = self.r
        body = "\n".join(self.block(0) for _ in range(r.randint(2, 5)))
        return HEAD % 400 + body + '\n<div id="end">end</div>\n'


class Floats:
    def __init__(self, r):
        self.r = r
        self.n = 0

    def ident(self):
        self.n += 1
        return "b%d" % self.n

    def float_box(self):
        r = self.r
        return '<div id="%s" style="float: %s; width: %dpx; height: %dpx"></div>' % (
            self.ident(), r.choice(["left", "left", "right"]), r.choice([40, 80, 100, 150]),
            r.choice([20, 40, 60, 90]))

    def context_box(self):
        r = self.r
        s = [r.choice(["display: flow-root", "overflow: hidden", "display: flow-root"])]
        if r.random() < 0.5:
            s.append("width: %dpx" % r.choice([60, 100, 150, 180, 250]))
        elif r.random() < 0.5:
            s.append("padding: 0 %dpx" % r.choice([10, 40, 90]))
        if r.random() < 0.5:
            s.append("margin-%s: %dpx" % (r.choice(["left", "right"]), r.choice([-100, -30, 10, 40])))
        if r.random() < 0.3:
            s.append("margin-top: %dpx" % r.choice([10, 30]))
        content = text(r) if r.random() < 0.7 else ""
        return '<div id="%s" style="%s">%s</div>' % (self.ident(), "; ".join(s), content)

    def page(self):
        r = self.r
        parts = []
        for _ in range(r.randint(3, 7)):
            roll = r.random()
            if roll < 0.35:
                parts.append(self.float_box())
            elif roll < 0.75:
                parts.append(self.context_box())
            else:
                parts.append('<div id="%s">%s</div>' % (self.ident(), text(r)))
        return HEAD % 300 + '<div id="box" style="width: 260px">' + "\n".join(parts) + '</div>\n'


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("margins", "mixed", "floats"):
        print(__doc__)
        return 2
    kind, count, seed, folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        r = random.Random("%s-%d-%d" % (kind, seed, i))
        page = Floats(r).page() if kind == "floats" else Margins(r, kind == "mixed").page()
        with open(os.path.join(folder, "%s-%04d.html" % (kind, i)), "w", encoding="utf-8") as f:
            f.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
