#!/usr/bin/env bash
# SVG rendering speed: a generated icon sheet of 200 elements (paths with arcs and curves, shapes,
# gradients, groups with transforms and opacity, strokes with dashes) rendered to a 1024 x 1024
# PNG by Orlix (release build, one program run each) and by rsvg-convert in the same rounds, as
# paired runs whose order alternates from round to round. Goal: not slower than rsvg-convert (median ratio at most 1.0).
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
times=() mems=() peers=()
for r in 0 1 2 3 4 5 6; do
  for side in $(round_order "$r" ours peer); do
    case "$side" in
      ours) read -r t m <<<"$(measure "$ours" "$work/sheet.svg" "$work/ours.png" 1024 1024)"; times+=("$t"); mems+=("$m") ;;
      peer) read -r p _ <<<"$(measure_peer rsvg-convert -w 1024 -h 1024 -o "$work/peer.png" "$work/sheet.svg")"; peers+=("$p") ;;
    esac
  done
done
report "icon sheet, 200 elements, 1024x1024" - 200 1.0 "${times[@]}" -- "${mems[@]}" -- "${peers[@]}"
exit "$failed"
