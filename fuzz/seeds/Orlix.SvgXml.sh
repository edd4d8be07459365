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
# Entity subsets that once cost seconds: a budget-sized text early, then many entities each
# referenced once (a pass over the whole text each), and definitions of the same names that keep
# re-expanding each other's references (a fuzzer find, 375 bytes).
python3 -c "
n = 120
ents = ['<!ENTITY a \"' + '&b;' * 10 + '\">', '<!ENTITY b \"' + '&c;' * 10 + '\">', '<!ENTITY c \"' + '&d;' * 10 + '\">', '<!ENTITY d \"' + 'x' * 1000 + '\">']
ents += ['<!ENTITY z%d \"\">' % i for i in range(n)]
body = '<svg>&a;' + ''.join('&z%d;' % i for i in range(n)) + '</svg>'
print('<!DOCTYPE svg [' + ''.join(ents) + ']>' + body, end='')" >"$out/entity-passes.xml"
seed entity-redefined '<!DOCT<!DOCTYPE svg [<!ENTITY a "ob??b;&b;&b;&b~&b;&b;&b;"><!ENTITY b "&c;z&c;&c;&c;&c;&C;&c;(c;"><!ENTITY c "lolololololololo&b;&b;&b;&b;"><!ENTITY b "&;&b;&b;&b;"><!ENTITY b "&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY c "lololololololo[oc;&c;&c;&c;&c;&c;&c;"><!ENTITY c "lolololololololo?lolol">]><svg><textlololYPE sv><!ENTIext">]0<sv><g><tex/t>&a;&a;&aN????;&a;</t?ve?xt></svgg>>'
