#!/usr/bin/env bash
# Orlix's image decoders against the reference decoders, each a process decoding the same file in
# the same run, 11 rounds whose order alternates (ours first, then the peer first), both sides
# decoding only, into memory: a 1920x1080 lossless and a 1920x1080 lossy WebP (dwebp without -o,
# which decodes and writes nothing), a 100-frame GIF (ImageMagick coalescing its frames into the
# null: format, which discards them) and a 100-frame APNG (apngdis).
# Prints medians with their spread, then each round's ratio (ours over the peer's of the same
# round), the median of those ratios and their spread, and what both sides did; exits non-zero
# when a median ratio is above 1.5, except for the APNG line, where the peer also writes the
# frames out as PNG files.
# Then the files as `orlix-tool image` writes them, like with like against `dwebp -o x.png`: both
# decode and write a PNG, a filter chosen per row; dwebp deflates every row with zlib's level-6
# match search, the tool each 64 KiB band the way that suits it (level-6 matches, runs or byte
# frequencies alone); goal: at most 1.2x dwebp's time, and a PNG no larger than dwebp's, so that
# no speed is bought with size. A 200-frame animated WebP
# through `orlix-tool image` (no peer decodes animated WebP here): goal: its peak memory at most
# the tool's own start-up peak plus the frames it must hold (one full canvas each) plus 16 MiB.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
build_targets bench_orlix_images orlix-tool
ours="$bench_build/bench/bench_orlix_images"
tool="$bench_build/tools/orlix-tool"
make_work images
magick=convert; command -v convert-im6.q16 >/dev/null && magick=convert-im6.q16
cd "$work"
failed=0
pair_rounds=11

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
# 200 frames, each differing from the one before (img2webp merges a frame equal to the one before
# into it): forwards, backwards from the last but one, then one step forwards again.
img2webp -loop 0 -lossy -d 40 $(for i in $(seq 0 99) $(seq 98 -1 0) 1; do echo "f$i.png"; done) -o anim.webp >/dev/null 2>&1

pair() {  # name, file, peer command, the work both sides do[, "unlike": the peer does more, no goal]
  local a=() b=() ratios=()
  "$ours" "$2" >/dev/null || { echo "$1: ours does not decode $2"; failed=1; return; }
  for r in $(seq 0 $((pair_rounds - 1))); do
    for side in $(round_order "$r" ours peer); do
      case "$side" in
        ours) a+=("$(seconds_of "$ours $2")") ;;
        peer) b+=("$(seconds_of "$3")") ;;
      esac
    done
  done
  # Each round's ratio, ours over the peer's of the same round: a slow moment of the machine
  # weighs on both sides of a round alike.
  for i in "${!a[@]}"; do ratios+=("$(python3 -c "print(f'{${a[$i]} / ${b[$i]}:.2f}')")"); done
  read -r ma mina maxa <<<"$(stats "${a[@]}")"
  read -r mb minb maxb <<<"$(stats "${b[@]}")"
  read -r rm rlo rhi <<<"$(stats "${ratios[@]}")"
  local ratio
  ratio=$(python3 -c "print(f'{$rm:.2f}')")
  printf '%-16s orlix %ss [%s-%s]  reference %ss [%s-%s]  (load %s)\n' "$1" "$ma" "$mina" "$maxa" \
    "$mb" "$minb" "$maxb" "$(cut -d' ' -f1 /proc/loadavg)"
  printf '  paired ratios: %s\n  median ratio %s (%.2f-%.2f)\n' "${ratios[*]}" "$ratio" "$rlo" "$rhi"
  if [ "${5:-}" = "unlike" ]; then
    echo "  not like with like: $4; no goal"
    return
  fi
  echo "  like with like: $4"
  python3 -c "import sys; sys.exit(0 if $ratio <= 1.5 else 1)" || { echo "  goal missed: median ratio above 1.5"; failed=1; }
}

webp_work="both decode only and write nothing (dwebp without -o)"
pair "lossless webp" lossless.webp "dwebp -quiet lossless.webp" "$webp_work"
pair "lossy webp" lossy.webp "dwebp -quiet lossy.webp" "$webp_work"
pair "gif 100 frames" anim.gif "$magick anim.gif -coalesce null:" \
  "both decode and compose every frame and write nothing (ImageMagick to null:)"
# No APNG decoder on the machine decodes without writing its frames out (apngdis writes 100
# PNG files): the line is printed for reference, without a goal.
pair "apng 100 frames" anim.png "mkdir -p dis && cp anim.png dis/ && apngdis dis/anim.png" \
  "the peer also encodes and writes every frame as a PNG file" unlike
# orlix-tool image writing PNG against dwebp writing PNG, time and peak memory of each side.
to_png() {  # name, file
  local times=() mems=() peers=() pmems=() t m
  for r in 0 1 2 3 4 5 6; do
    for side in $(round_order "$r" ours peer); do
      case "$side" in
        ours) rm -rf tool-out; read -r t m <<<"$(measure "$tool" image "$2" --out-dir tool-out)"; times+=("$t"); mems+=("$m") ;;
        peer) read -r t m <<<"$(measure_peer dwebp -quiet "$2" -o peer.png)"; peers+=("$t"); pmems+=("$m") ;;
      esac
    done
  done
  report "$1" - - 1.2 "${times[@]}" -- "${mems[@]}" -- "${peers[@]}"
  echo "  like with like: both decode and write a PNG file (dwebp -o peer.png)"
  read -r _ _ m <<<"$(stats "${pmems[@]}")"
  printf '  dwebp peak %.1f MiB\n' "$(python3 -c "print($m / 1024)")"
  local ours_bytes peer_bytes
  ours_bytes=$(stat -c %s tool-out/frame-000.png)
  peer_bytes=$(stat -c %s peer.png)
  report_check "  PNG bytes: orlix-tool $ours_bytes, dwebp $peer_bytes, at most dwebp's" "$ours_bytes <= $peer_bytes"
}
to_png "orlix-tool image, lossless webp" lossless.webp
to_png "orlix-tool image, lossy webp" lossy.webp

# The animation: its frames are full canvases, as the tool holds them all before writing any.
rm -rf tool-out
read -r _ idle <<<"$(run_timed ignore "$tool" image missing.webp --out-dir tool-out)"
mems=()
for r in 0 1 2; do
  rm -rf tool-out
  read -r _ m <<<"$(measure "$tool" image anim.webp --out-dir tool-out)"
  mems+=("$m")
done
read -r w h <<<"$(identify -format '%w %h' f0.png)"
frames=$(ls tool-out/frame-*.png | wc -l)
read -r _ _ peak <<<"$(stats "${mems[@]}")"
limit=$(python3 -c "print(($idle + $w * $h * 4 * $frames / 1024 + 16 * 1024) / 1024)")
report_check "$(printf 'orlix-tool image, animated webp, %d frames of %dx%d: peak %.1f MiB (start-up %.1f MiB, frames %.1f MiB), at most %.1f MiB' \
  "$frames" "$w" "$h" "$(python3 -c "print($peak / 1024)")" "$(python3 -c "print($idle / 1024)")" \
  "$(python3 -c "print($w * $h * 4 * $frames / 1048576)")" "$limit")" "$peak / 1024 <= $limit and $frames == 200"
exit "$failed"
