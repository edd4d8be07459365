#!/usr/bin/env bash
# Seeds for Orlix.SvgXml: the SVG seeds, and documents with entity definitions, deep nesting,
# references and malformed markup.
set -euo pipefail
out="$1"
mkdir -p "$out"
bash "$(dirname "$0")/Orlix.Svg.sh" "$out"
seed() { printf '%s' "$2" >"$out/$1.xml"; }
seed refs '<a x="&#65;&#x42;&#55296;&#1114112;" y=bare z>&amp;lt;&unknown;&#128512;<![CDATA[&amp;]]></a>'
seed broken '<a <b="c" d=e /><c></x><d'"'"'>'
seed entities '<!DOCTYPE svg [<!ENTITY % pe "x"><!ENTITY ext SYSTEM "file:///etc/passwd"><!ENTITY e "<g/>">]><svg>&e;&ext;</svg>'
python3 -c "import sys; sys.stdout.write('<a>' * 300 + 'x' + '</a>' * 300)" >"$out/deep.xml"
