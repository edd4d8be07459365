#!/usr/bin/env bash
# Writes small SVG documents into DIR that reach every shape, every path command (arcs with
# packed flags too), the transforms, nested viewports, opacity groups, paints and the XML reader's
# declarations, entities and CDATA, and the pictures of the differential tests (gradients,
# patterns, clips, masks, markers, use, switch, text, images).
set -euo pipefail
out="$1"
mkdir -p "$out"
seed() { printf '%s' "$2" >"$out/$1.svg"; }
seed shapes '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10" viewBox="0 0 40 20"><rect x="1" y="1" width="10" height="5" rx="2"/><circle cx="20" cy="10" r="4" fill="red" stroke="blue" stroke-width="2"/><ellipse cx="30" cy="5" rx="3" ry="2" style="fill:#0f0;opacity:.5"/><line x1="0" y1="0" x2="40" y2="20" stroke="black"/><polyline points="1,2 3,4 5,6" fill="none" stroke="currentColor"/><polygon points="0 0 10 0 5 8" fill-rule="evenodd"/></svg>'
seed paths '<svg viewBox="0 0 100 100"><path d="M10 10 L20 20 H30 V40 h5 v5 C50 50 60 60 70 70 S80 90 90 90 Q95 95 99 99 T50 50 A10 20 30 1 0 60 60 a5 5 0 1110 10 Z m5 5 l1 1z" stroke="#000"/></svg>'
seed transforms '<svg width="50%" height="2cm"><g transform="translate(5 5) rotate(30 10 10) scale(2,1) skewX(10) skewY(5) matrix(1 0 0 1 2 2)" opacity="0.4"><svg x="2" y="2" width="10" height="10" viewBox="0 0 1 1" overflow="hidden"><rect width="2" height="2" fill="url(#g) yellow"/></svg></g><g display="none"><rect width="9" height="9"/></g><g visibility="hidden"><rect visibility="visible" width="3" height="3"/></g></svg>'
seed xml '<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY e "x>y">]><!-- c --><svg:svg xmlns:svg="http://www.w3.org/2000/svg" preserveAspectRatio="xMaxYMin slice"><svg:rect width="1" height="1" fill="&#x72;ed"/><![CDATA[<rect/>]]>&amp;&lt;&bogus;</svg:svg>'
deep() { python3 -c "import sys; sys.stdout.write(sys.argv[1] * int(sys.argv[2]) + sys.argv[3])" "$@"; }
deep '<g opacity=".9">' 300 '<rect width="1" height="1"/>' >"$out/deep-groups.svg"
deep 'a1 1 0 0 1 1 1 ' 2000 '"/></svg>' | sed '1s/^/<svg><path d="M0 0 /' >"$out/many-arcs.svg"
for f in "$(dirname "$0")"/../../tests/orlix/svg/diff/*.svg; do cp "$f" "$out/diff-$(basename "$f")"; done
seed use-fanout '<svg><defs><rect id="a" width="1" height="1"/><g id="b"><use href="#a"/><use href="#a"/><use href="#a"/></g><g id="c"><use href="#b"/><use href="#b"/><use href="#b"/></g></defs><use href="#c"/><g id="self"><use href="#self"/></g></svg>'
seed pattern-self '<svg><pattern id="p" width="2" height="2" patternUnits="userSpaceOnUse"><rect width="1" height="1" fill="url(#p)"/></pattern><rect width="30" height="30" fill="url(#p)"/></svg>'
seed marker-self '<svg><marker id="m"><path d="M0 0 L1 1" stroke="red" marker-start="url(#m)" marker-end="url(#m)"/></marker><path d="M0 0 L9 9" stroke="red" marker-start="url(#m)"/></svg>'
seed laughs '<!DOCTYPE svg [<!ENTITY a "&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY b "&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY c "lolololololololololol">]><svg><text>&a;&a;&a;&a;</text></svg>'
# Entities (the outermost defined first, as each expands in the text the ones before it left) that
# fill the reader's whole budget with text (about 1 MB), anchored, letter-spaced and repeated
# through use: the walk's text budget keeps the shaping short.
seed laughs-text '<!DOCTYPE svg [<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY a "lolololololololololololololololololololololololololololololololololololololololol">]><svg width="30" height="30"><defs><text id="t" text-anchor="middle" letter-spacing="1">&d;&d;&d;&d;</text></defs><use href="#t"/><g id="g"><use href="#t"/><use href="#t"/></g><use href="#g"/><rect width="9" height="9" fill="red"/></svg>'
# Pictures of the working folder (fuzz/Orlix.PictureFolder.h): the input drawing itself, directly,
# through a mask and a pattern, and the pictures that draw themselves or each other.
seed image-self '<svg width="20" height="20"><image href="input.svg" width="10" height="10"/><mask id="m"><image href="input.svg" width="20" height="20"/></mask><rect width="20" height="20" mask="url(#m)"/><pattern id="p" width="5" height="5" patternUnits="userSpaceOnUse"><image href="input.svg" width="5" height="5"/></pattern><rect width="20" height="20" fill="url(#p)"/></svg>'
seed image-cycles '<svg width="20" height="20"><image href="self.svg" width="10" height="10"/><image href="ping.svg" x="10" width="10" height="10"/><image href="pong.svg" y="10" width="10" height="10"/></svg>'
