#!/usr/bin/env bash
# Seeds for the CSS fuzz target: small style sheets that reach every rule kind and value parser.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
w() { printf '%s' "$2" > "$dir/seed-$1.css"; }
w sheet 'a, b > c:nth-child(2n+1 of .x) { color: red !important; margin: 1px 2px calc(1em + 3%) }
@media screen and (500px <= width < 800px), print { #id.cls[href^="x" i]::before { background: url(a.png) no-repeat center / cover, linear-gradient(red, blue) } }
@supports (display: grid) and (not (foo: bar)) { :is(p, div):where(.a) ~ span { font: italic bold 12px/1.5 "Segoe UI", serif } }
@layer base { * { border: 2px dashed rgb(1 2 3 / 50%); flex: 1 1 0 } }
@font-face { font-family: Open Sans; src: url(x.woff2) format("woff2"), url(y.ttf) }'
w decls 'width: min(10px, 50%, calc(2 * 3px)); --x: { a: b }; color: hsl(120deg 100% 50%); aspect-ratio: 16 / 9; text-decoration: underline red; list-style: square inside; border-radius: 1px 2px / 3px; overflow: hidden scroll; align-self: first baseline'
w media '(min-width: 500px) and (orientation: portrait), not (hover), only screen and (resolution >= 2dppx), (aspect-ratio: 16/9)'
w tokens 'url( a.png ) U+26 #1a \41 B "a\
b" 1e31 -.5em <!-- --> @x'
