#!/usr/bin/env bash
# Writes small HTML documents into DIR that reach every insertion mode, foreign content, raw text
# elements, character references and the DOCTYPE forms.
set -euo pipefail
out="$1"
mkdir -p "$out"
seed() { printf '%s' "$2" >"$out/$1.html"; }
seed doctype '<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN" "http://www.w3.org/TR/html4/loose.dtd"><!-- c --><html lang=en><head><title>T &amp; &not;it;</title><meta charset=utf-8><style>p{}</style><noscript><link></noscript></head><body>'
seed tables '<table><caption>c</caption><colgroup><col></colgroup><thead><tr><th>h</th></tr><tbody><tr><td>a<td>b</tr></tbody>x<tfoot></table><table><tr><td><table><tr><td>n</table></table>'
seed formatting '<b><i><p>x</b>y</i><a href=1><p>z</a><nobr><nobr>q<b><b><b><b>r</b></p><s><u><em><font color=red>f'
seed foreign '<svg viewbox="0 0 1 1"><foreignObject><p>h</p></foreignObject><desc><b>d</b></desc><path/><![CDATA[x]]></svg><math><mi>i</mi><annotation-xml encoding="text/html"><div>m</div></annotation-xml><mglyph/></math><p>'
seed select '<select><optgroup><option>a<option>b</optgroup><input></select><table><tr><td><select><option>c<td>d</select>'
seed template '<template><tr><td>t</td></tr><col><caption></template><template><template>x</template></template>'
seed raw '<script>a<!--<script>b</script>-->c</script><textarea>

t</textarea><xmp><b></xmp><iframe><p></iframe><plaintext><p>&amp;'
seed frameset '<html><head></head><frameset><frame><noframes>n</noframes></frameset></html><!-- after -->'
seed lists '<ul><li>a<li>b<dl><dt>t<dd>d</dl></ul><h1>h<h2>i</h1><pre>
p</pre><listing>l</listing><form><form><button><button>b</form><hr><br></br><image src=x><ruby>r<rt>t<rp>p</ruby>'
seed refs '&#0;&#x80;&#xD800;&#99999999;&#x;&#;&amp&ampx&AMP;&NotEqualTilde;&acE;&notin;&notit;<a title="&amp=&ampx&not;">x</a>'
