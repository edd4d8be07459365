#!/usr/bin/env bash
# SVG rendering speed: a generated icon sheet of 200 elements (paths with arcs and curves, shapes,
# gradients, groups with transforms and opacity, strokes with dashes) rendered to a 1024 x 1024
# PNG, and 5,000 curved paths filled with linear and radial gradients or colours, some stroked,
# rendered to 2000 x 2000, by Orlix (release build, one program run each) and by rsvg-convert in
# the same rounds, as paired runs whose order alternates from round to round. Goal: not slower
# than rsvg-convert (median ratio at most 1.0). Like with like: both write the PNG with the PNG
# library's defaults (zlib level 6, a filter chosen per row); the output sizes are printed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing (scripts/setup.sh installs it)" >&2; exit 1; }
build_targets bench_orlix_svg
ours="$bench_build/bench/bench_orlix_svg"
make_work svg
python3 - "$work/sheet.svg" <<'PY'
import math, random, sys
random.seed(37)
parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 400 400">',
         '<defs><linearGradient id="g0"><stop offset="0" stop-color="#1d3557"/><stop offset="1" stop-color="#a8dadc"/></linearGradient>',
         '<radialGradient id="g1"><stop offset="0" stop-color="#ffd166"/><stop offset="1" stop-color="#ef476f"/></radialGradient></defs>']
n = 0
for row in range(10):
    for col in range(10):
        x, y = col * 40 + 20, row * 40 + 20
        k = (row * 10 + col) % 5
        parts.append(f'<g transform="translate({x} {y}) rotate({random.randint(0, 40)})" opacity="{0.6 + 0.4 * (k % 2)}">')
        if k == 0:
            parts.append('<path d="M-14 -6 A8 8 0 0 1 0 -10 A8 8 0 0 1 14 -6 Q14 6 0 14 Q-14 6 -14 -6 Z" fill="url(#g1)" stroke="#333" stroke-width="1.5"/>')
        elif k == 1:
            parts.append('<circle r="13" fill="url(#g0)" stroke="#111" stroke-width="2" stroke-dasharray="4 2"/>')
        elif k == 2:
            parts.append('<rect x="-13" y="-13" width="26" height="26" rx="5" fill="#2a9d8f" stroke="#264653" stroke-width="2"/>')
        elif k == 3:
            pts = " ".join(f"{12*math.cos(a*math.pi/5):.2f},{12*math.sin(a*math.pi/5)*(1 if a%2 else 0.45):.2f}" for a in range(10))
            parts.append(f'<polygon points="{pts}" fill="#e9c46a" stroke="#e76f51" stroke-width="1.5" stroke-linejoin="round"/>')
        else:
            parts.append('<path d="M-12 8 C-12 -12 12 -12 12 8 S0 14 -6 4" fill="none" stroke="#6a4c93" stroke-width="3" stroke-linecap="round"/>')
        parts.append('</g>')
        n += 2
parts.append('</svg>')
open(sys.argv[1], "w").write("\n".join(parts))
PY
python3 - "$work/paths.svg" <<'PY'
import random, sys
random.seed(41)
parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="2000" height="2000" viewBox="0 0 1000 1000"><defs>']
for i in range(8):
    c1, c2 = ("#%06x" % random.randint(0, 0xffffff) for _ in range(2))
    if i % 2:
        parts.append(f'<radialGradient id="g{i}"><stop offset="0" stop-color="{c1}"/><stop offset="1" stop-color="{c2}" stop-opacity="0.7"/></radialGradient>')
    else:
        parts.append(f'<linearGradient id="g{i}" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="{c1}"/>'
                     f'<stop offset="0.5" stop-color="{c2}"/><stop offset="1" stop-color="{c1}" stop-opacity="0.5"/></linearGradient>')
parts.append('</defs>')
for i in range(5000):
    x, y, s = random.uniform(0, 980), random.uniform(0, 980), random.uniform(4, 30)
    d = f"M{x:.1f} {y:.1f} c{s*0.5:.1f} {-s*0.4:.1f} {s:.1f} {s*0.2:.1f} {s*0.8:.1f} {s*0.7:.1f} q{-s*0.4:.1f} {s*0.5:.1f} {-s*0.9:.1f} {s*0.1:.1f} z"
    fill = f'url(#g{i % 8})' if i % 3 else "#%06x" % random.randint(0, 0xffffff)
    stroke = f' stroke="#{random.randint(0, 0xffffff):06x}" stroke-width="{random.uniform(0.3, 2):.1f}"' if i % 4 == 0 else ''
    parts.append(f'<path d="{d}" fill="{fill}"{stroke} fill-opacity="{random.uniform(0.5, 1):.2f}"/>')
parts.append('</svg>')
open(sys.argv[1], "w").write("\n".join(parts))
PY
picture() {  # name, file, side in pixels
  local times=() mems=() peers=() t m
  for r in 0 1 2 3 4 5 6; do
    for side in $(round_order "$r" ours peer); do
      case "$side" in
        ours) read -r t m <<<"$(measure "$ours" "$2" "$work/ours.png" "$3" "$3")"; times+=("$t"); mems+=("$m") ;;
        peer) read -r t _ <<<"$(measure_peer rsvg-convert -w "$3" -h "$3" -o "$work/peer.png" "$2")"; peers+=("$t") ;;
      esac
    done
  done
  report "$1" - 200 1.0 "${times[@]}" -- "${mems[@]}" -- "${peers[@]}"
  printf '  PNG bytes: orlix %s, rsvg-convert %s\n' "$(stat -c %s "$work/ours.png")" "$(stat -c %s "$work/peer.png")"
}
picture "icon sheet, 200 elements, 1024x1024" "$work/sheet.svg" 1024
picture "5,000 gradient paths, 2000x2000" "$work/paths.svg" 2000
exit "$failed"
