#!/usr/bin/env bash
# Seeds for Orlix.Layout: pages with floats, clearance, margins, positioned boxes, overflow and
# images, nested containers that measure their content, and one with a user sheet after a NUL.
set -euo pipefail
out="$1"
mkdir -p "$out"
printf '<style>div{margin:10px 5%%;padding:2px}.l{float:left;width:30%%;height:20px}.r{float:right;width:40px}</style><div class=l></div><div class=r>x</div><div style="clear:both;overflow:hidden">y<div></div></div><p>a b c</p>' >"$out/floats.html"
printf '<div style="position:relative;height:50px"><div style="position:absolute;left:0;right:0;margin:auto;width:10px;z-index:-1"></div><div style="position:fixed;bottom:0;max-width:50%%"></div><span style="position:sticky;top:0">s</span></div>' >"$out/positioned.html"
printf '<div style="overflow:auto;height:20px;opacity:.5"><img src="3x4.png" style="max-width:50%%;min-height:10px"><div style="height:100px;box-sizing:border-box;width:fit-content"></div></div><ul start=3><li>a<li style="list-style:decimal">b</ul>' >"$out/overflow.html"
printf '<center><hr><table><tr><td>x</table><span>a<div>b</div>c</span></center>\0div { margin-top: -20px !important; float: left }' >"$out/user.html"
printf '<div style="display:flex;flex-wrap:wrap;gap:4px;align-content:space-between;height:90px"><div style="flex:1 1 30%%;min-width:0">a b</div><span style="order:-1;margin:auto">s</span>t<div style="flex-basis:content;align-self:baseline;width:200px">long words here</div></div><div style="display:flex;flex-direction:column-reverse;max-height:40px;flex-wrap:wrap"><p>x<p>y</div>' >"$out/flex.html"
printf '<table border=1 rules=all cellspacing=3><caption style="caption-side:bottom">c</caption><colgroup span=2 style="background:red"><col width=30%%></colgroup><thead><tr><td colspan=1000 rowspan=3>a<tr><td>b</thead><tr><td rowspan=65534 style="height:20px">c<td colspan=2>d</table><table style="border-collapse:collapse;table-layout:fixed;width:50%%"><tr style="border:2px solid"><td style="border:3px double blue;width:40px">e<td style="border-style:hidden">f</table>' >"$out/table.html"
printf '<div style="display:grid;grid-template-columns:100px minmax(20px,1fr) repeat(3,auto) 2fr;column-gap:5px;justify-content:space-evenly"><div style="grid-column:span 3 / -1;grid-row:2 / 99999">a</div><span style="grid-column-start:-5;justify-self:end">b</span>text<div style="grid-row:span 1000;margin:auto">c</div></div><div style="display:inline-grid;grid-template-rows:50%% 1fr">d</div>' >"$out/grid.html"
# Containers nested 12 deep around the next kind: flex, tables, inline-blocks.
nest() {  # open, close, depth, inner
  local s="$4"
  for _ in $(seq "$3"); do s="$1$s$2"; done
  printf '%s' "$s"
}
inner="$(nest '<span style="display:inline-block;border:1px solid">' '</span>' 12 x)"
inner="$(nest '<table><tr><td>' '</td></tr></table>' 12 "$inner")"
nest '<div style="display:flex;align-items:baseline">' '</div>' 12 "$inner" >"$out/nesting.html"
# Floats with percentage padding, fit-content and width-clamped blocks nested 10 deep around a
# float beside text, some with spaces after them: their first layouts are kept for their widths.
inner="$(nest "<div style='max-width:90%;padding:0 1%'>" '</div> ' 10 "<div style='float:left'>f</div>x")"
inner="$(nest "<div style='width:fit-content;max-width:98%;padding:1%'>" '</div>' 10 "$inner")"
nest "<div style='float:left;padding:1%'> " ' </div>' 10 "$inner" >"$out/kept-for-width.html"
