#!/usr/bin/env python3
"""A long generated article, the kind of text-heavy page a manual or a report makes: sections of a
heading, paragraphs of words with inline markup (bold, emphasis, links, code, spans with inline
styles), lists, tables, quotes and code blocks. The same seed writes the same page.

    bench/orlix-article.py OUT.html [--sections 609] [--seed 57]

Prints one line: "ELEMENTS BYTES" (elements counted as written, html, head and body included).
With the defaults the page holds about 20,000 elements in about 1.4 MB.
"""
import argparse
import random

WORDS = (
    "the of and to in is that for it as with was on be by at this are from or an which have one had "
    "not but what all were when we there can more if out so said up its about into than them only other "
    "block image volume sector cluster header table entry offset length record journal extent bitmap "
    "allocation partition device stream buffer window layout engine measure paragraph baseline margin "
    "padding border column width height element selector property value inherit computed display "
    "inline floating position relative absolute viewport scroll overflow content section article "
    "heading reference example compression verification checksum snapshot backing format version "
    "metadata descriptor allocation unallocated trimmed discarded preserved consistent sparse dense "
    "sequence interval estimate throughput latency accurate careful deliberate quickly slowly rarely "
    "always sometimes usually particularly especially notably generally substantially approximately"
).split()
STYLES = ("color:#a02", "color:#15c;font-weight:bold", "background:#ffd", "font-style:italic",
          "text-decoration:underline", "color:#060;letter-spacing:1px", "font-size:110%",
          "border-bottom:1px dotted #888")
CSS = ("body{font:15px/1.5 serif;margin:16px auto;max-width:900px;color:#222}"
       "h1{font:bold 28px sans-serif}h2{font:bold 21px sans-serif;margin:28px 0 8px;border-bottom:1px solid #ccc}"
       "h3{font:bold 17px sans-serif;margin:18px 0 6px}p{margin:8px 0;text-align:justify}"
       "a{color:#15c;text-decoration:none}code{font:13px monospace;background:#f4f4f4;padding:0 2px}"
       "pre{font:13px/1.4 monospace;background:#f6f8fa;border:1px solid #ddd;padding:8px;white-space:pre-wrap}"
       "blockquote{margin:10px 24px;padding:4px 12px;border-left:3px solid #ccd;color:#555}"
       "ul,ol{margin:6px 0;padding-left:28px}li{margin:2px 0}"
       "table{border-collapse:collapse;margin:10px 0}th,td{border:1px solid #ccc;padding:3px 8px}"
       "th{background:#eef;text-align:left}.note{font-size:13px;color:#666}")


class Article:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.elements = 0
        self.parts = []

    def tag(self, name, inner, attrs=""):
        self.elements += 1
        self.parts.append("<%s%s>%s</%s>" % (name, attrs, inner, name))

    def words(self, n):
        return " ".join(self.rng.choice(WORDS) for _ in range(n))

    def inline(self, n, marks):
        """n words with marks inline elements among them; returns the markup."""
        out, left = [], n
        for _ in range(marks):
            k = self.rng.randint(2, max(2, left // (marks + 1)))
            out.append(self.words(k))
            left -= k
            kind = self.rng.randrange(6)
            inner = self.words(self.rng.randint(1, 4))
            self.elements += 1
            if kind == 0:
                out.append("<b>%s</b>" % inner)
            elif kind == 1:
                out.append("<em>%s</em>" % inner)
            elif kind == 2:
                out.append("<a href=\"#s%d\">%s</a>" % (self.rng.randrange(600), inner))
            elif kind == 3:
                out.append("<code>%s</code>" % inner.replace(" ", "_"))
            elif kind == 4:
                out.append("<span style=\"%s\">%s</span>" % (self.rng.choice(STYLES), inner))
            else:
                self.elements += 1
                out.append("<strong>%s <i>%s</i></strong>" % (inner, self.words(2)))
        out.append(self.words(max(left, 3)) + ".")
        return " ".join(out)

    def section(self, i):
        r = self.rng
        self.elements += 1
        self.parts.append("<section id=\"s%d\">" % i)
        self.tag("h2", "%d. %s" % (i + 1, self.words(r.randint(3, 7)).capitalize()))
        for _ in range(r.randint(2, 4)):
            self.tag("p", self.inline(r.randint(34, 64), r.randint(2, 5)))
        if r.random() < 0.5:
            self.tag("h3", self.words(r.randint(2, 5)).capitalize())
        kind = r.choice("lolt")
        if kind in "lo":
            items = []
            for _ in range(r.randint(3, 6)):
                self.elements += 1
                items.append("<li>%s</li>" % self.inline(r.randint(6, 16), r.randint(0, 1)))
            self.tag("ul" if kind == "l" else "ol", "".join(items))
        else:
            rows = []
            for row in range(r.randint(3, 5)):
                cell = "th" if row == 0 else "td"
                self.elements += 4
                rows.append("<tr>%s</tr>" % "".join(
                    "<%s>%s</%s>" % (cell, self.words(r.randint(1, 4)), cell) for _ in range(3)))
            self.elements += 1  # the tbody the parser adds
            self.tag("table", "".join(rows))
        if r.random() < 0.45:
            self.elements += 1
            self.tag("blockquote", "<p>%s</p>" % self.inline(r.randint(20, 40), 1))
        if r.random() < 0.35:
            lines = "\n".join("    %s(%s);" % (r.choice(WORDS), ", ".join(r.choice(WORDS) for _ in range(3)))
                              for _ in range(r.randint(3, 7)))
            self.elements += 1
            self.tag("pre", "<code>%s</code>" % lines)
        self.tag("p", self.inline(r.randint(10, 20), 1), " class=\"note\"")
        self.parts.append("</section>")

    def page(self, sections):
        self.elements = 6  # html, head, meta, title, style, body
        self.tag("h1", "A generated article")
        for i in range(sections):
            self.section(i)
        return ("<!DOCTYPE html><html><head><meta charset=utf-8><title>article</title><style>" + CSS +
                "</style></head><body>" + "\n".join(self.parts) + "</body></html>\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--sections", type=int, default=609)
    ap.add_argument("--seed", type=int, default=57)
    a = ap.parse_args()
    article = Article(a.seed)
    text = article.page(a.sections)
    with open(a.out, "w", encoding="utf-8") as f:
        f.write(text)
    print(article.elements, len(text.encode("utf-8")))


if __name__ == "__main__":
    main()
