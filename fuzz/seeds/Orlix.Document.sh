#!/usr/bin/env bash
# Seeds for Orlix.Document: small pages with author CSS, and one with a user sheet after a NUL.
set -euo pipefail
out="$1"
mkdir -p "$out"
printf '<!doctype html><style>li{counter-increment:i} p:hover::after{content:counter(i)} :root{--c:red} p{color:var(--c)}</style><ol><li><p>a</p><li>b</ol>' >"$out/counters.html"
printf '<style>@media (min-width:10px){div>p+p{margin:1em 2rem 3vw 4cqw;font:bold 2em/1.5 monospace}}</style><div><p>x<p style="color:blue">y</div>' >"$out/media.html"
printf '<table border=1><tr><td>x</table><fieldset disabled><legend><button>b</button></legend></fieldset>\0p { color: red !important }' >"$out/user.html"
printf '<style>input:checked+label{background:repeating-linear-gradient(45deg,red 0,blue 3px),radial-gradient(circle closest-side at 10%% 20%%,red,transparent 40%%);transform:rotate(1turn) translate(2em,5%%)}</style><form><input id=c0 type=radio name=g checked><label id=c1 for=c0>a</label><input id=c2 type=checkbox><label id=c3><input type=checkbox></label></form><input value=ab maxlength=3><textarea>x\r\ny</textarea><details id=c4><summary id=c5>s</summary>t</details>' >"$out/controls.html"
