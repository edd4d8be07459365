#!/usr/bin/env bash
# Orlix's image decoders against the reference decoders, each a process decoding the same file in
# the same run, 7 rounds whose order alternates (ours first, then the peer first): a 1920x1080
# lossless and a 1920x1080 lossy WebP (dwebp -quiet to a PAM), a 100-frame GIF (ImageMagick
# coalescing it) and a 100-frame APNG (apngdis).
# Prints medians with their spread and the ratio of the medians; exits non-zero when a ratio is
# above 1.5, except for the APNG line, where the peer also writes the frames out as PNG files.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
build_targets bench_orlix_images
ours="$bench_build/bench/bench_orlix_images"
make_work images
magick=convert; command -v convert-im6.q16 >/dev/null && magick=convert-im6.q16
cd "$work"
failed=0

echo "making the files..." >&2
"$magick" -seed 3 -size 1920x1080 plasma:fractal -blur 0x2 photo.png
cwebp -quiet -lossless photo.png -o lossless.webp
cwebp -quiet -q 80 photo.png -o lossy.webp
"$magick" -seed 4 -size 480x270 plasma:fractal -colors 256 base.gif
for i in $(seq 0 99); do
  "$magick" base.gif -roll +$((i * 4))+$((i * 2)) -fill "rgb($((i * 2)),90,$((255 - i * 2)))" \
    -draw "circle $((40 + i * 4)),135 $((40 + i * 4)),$((100 + i % 30))" "f$i.png"
done
"$magick" -delay 4 f*.png -loop 0 anim.gif
apngasm anim.png f0.png $(for i in $(seq 1 99); do echo "f$i.png"; done) 1 25 >/dev/null

pair() {  # name, file, peer command[, "unlike": the peer does other work, no goal]
  local a=() b=()
  "$ours" "$2" >/dev/null || { echo "$1: ours does not decode $2"; failed=1; return; }
  for r in 0 1 2 3 4 5 6; do
    for side in $(round_order "$r" ours peer); do
      case "$side" in
        ours) a+=("$(seconds_of "$ours $2")") ;;
        peer) b+=("$(seconds_of "$3")") ;;
      esac
    done
  done
  read -r ma mina maxa <<<"$(stats "${a[@]}")"
  read -r mb minb maxb <<<"$(stats "${b[@]}")"
  local ratio
  ratio=$(python3 -c "print(f'{$ma / $mb:.2f}')")
  printf '%-16s orlix %ss [%s-%s]  reference %ss [%s-%s]  ratio %s  (load %s)\n' "$1" "$ma" "$mina" "$maxa" \
    "$mb" "$minb" "$maxb" "$ratio" "$(cut -d' ' -f1 /proc/loadavg)"
  if [ "${4:-}" = "unlike" ]; then
    echo "  not like with like: the peer also encodes and writes every frame as a PNG file; no goal"
    return
  fi
  python3 -c "import sys; sys.exit(0 if $ratio <= 1.5 else 1)" || { echo "  goal missed: ratio above 1.5"; failed=1; }
}

pair "lossless webp" lossless.webp "dwebp -quiet lossless.webp -pam -o out.pam"
pair "lossy webp" lossy.webp "dwebp -quiet lossy.webp -pam -o out.pam"
pair "gif 100 frames" anim.gif "$magick anim.gif -coalesce rgba:/dev/null"
# No APNG decoder on the machine decodes without writing its frames out (apngdis writes 100
# PNG files): the line is printed for reference, without a goal.
pair "apng 100 frames" anim.png "mkdir -p dis && cp anim.png dis/ && apngdis dis/anim.png" unlike
exit "$failed"
