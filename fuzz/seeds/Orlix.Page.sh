#!/usr/bin/env bash
# Seeds for Orlix.Page: pages and a picture that show the pictures of the working folder (see
# fuzz/Orlix.PictureFolder.h): ones that draw themselves or each other, and the input itself.
set -euo pipefail
out="$1"
mkdir -p "$out"
seed() { printf '%s' "$2" >"$out/$1"; }
seed cycles.html '<!doctype html><p>a<img src="ping.svg" width=40 height=40><img src="self.svg"><div style="width:30px;height:30px;background:url(pong.svg)"></div><ul style="list-style-image:url(self.svg)"><li>x</ul>'
seed input.html '<p style="background-image:url(input.svg)">b<img src="input.svg"><svg width=20 height=20><image href="ping.svg" width=20 height=20/></svg>'
seed input.svg '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><rect width="5" height="5"/><image href="input.svg" x="5" width="15" height="15"/><image href="ping.svg" y="10" width="10" height="10"/></svg>'
