#!/usr/bin/env bash
# Seeds for Orlix.Layout: pages with floats, clearance, margins, positioned boxes, overflow and
# images, and one with a user sheet after a NUL.
set -euo pipefail
out="$1"
mkdir -p "$out"
printf '<style>div{margin:10px 5%%;padding:2px}.l{float:left;width:30%%;height:20px}.r{float:right;width:40px}</style><div class=l></div><div class=r>x</div><div style="clear:both;overflow:hidden">y<div></div></div><p>a b c</p>' >"$out/floats.html"
printf '<div style="position:relative;height:50px"><div style="position:absolute;left:0;right:0;margin:auto;width:10px;z-index:-1"></div><div style="position:fixed;bottom:0;max-width:50%%"></div><span style="position:sticky;top:0">s</span></div>' >"$out/positioned.html"
printf '<div style="overflow:auto;height:20px;opacity:.5"><img src="3x4.png" style="max-width:50%%;min-height:10px"><div style="height:100px;box-sizing:border-box;width:fit-content"></div></div><ul start=3><li>a<li style="list-style:decimal">b</ul>' >"$out/overflow.html"
printf '<center><hr><table><tr><td>x</table><span>a<div>b</div>c</span></center>\0div { margin-top: -20px !important; float: left }' >"$out/user.html"
