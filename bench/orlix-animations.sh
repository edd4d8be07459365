#!/usr/bin/env bash
# Peak memory of pages of many large animations: `orlix-tool render` (release build; it decodes
# every picture before it draws, like the view does in the end) of a page holding four GIFs of
# about 5 KB, of a page holding four APNGs of about 15 KB, each of which unfolds into more than a
# gigabyte of frames (full canvases of 4096x4096 and 2048x2048 pixels), and of pages holding
# COUNTS (default 24 and 100) distinct such GIFs (each a dot of its own colour), whose first
# frames alone would take 64 MiB each. The files are made here with ImageMagick, gifsicle and
# apngasm. Each page is rendered ROUNDS times (default 3).
# Goal: the largest peak of every page within GOAL_MB (default 1100) MB of 10^6 bytes, since a
# page's pictures, first frames included, share one bound on their frames. Headless Chromium's
# peak for the same pages in the same run is printed beside (its largest process: /usr/bin/time
# reports the largest resident set of the processes it waited for), for reference, without a
# goal; set CHROMIUM= to skip it. Exits 1 when a goal is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
build_targets orlix-tool
tool="$bench_build/tools/orlix-tool"
make_work animations
rounds="${ROUNDS:-3}"
goal_mb="${GOAL_MB:-1100}"
chromium="${CHROMIUM-$(command -v chromium || true)}"
magick=convert; command -v convert-im6.q16 >/dev/null && magick=convert-im6.q16
cd "$work"

echo "making the files..." >&2
# A GIF of 200 frames of one pixel each on a 4096x4096 screen: 64 MiB a composed frame.
"$magick" -size 1x1 xc:red dot.gif
for g in 1 2 3 4; do
  gifsicle --logical-screen 4096x4096 --loopcount=forever --delay 10 $(for i in $(seq 1 200); do echo dot.gif; done) \
    -o "a$g.gif"
done
# An APNG of 80 frames of 2048x2048, each a dot away from the one before: 16 MiB a frame.
for i in $(seq 0 79); do
  "$magick" -size 2048x2048 xc:white -fill "rgb($((i * 3)),0,0)" -draw "rectangle $((i * 20)),$((i * 20)) $((i * 20 + 9)),$((i * 20 + 9))" \
    "f$(printf %02d "$i").png"
done
apngasm p1.png f*.png 1 10 >/dev/null
for g in 2 3 4; do cp p1.png "p$g.png"; done
page() {  # page file, extension
  {
    echo "<!DOCTYPE html><body>"
    for g in 1 2 3 4; do echo "<img src='$([ "$2" = gif ] && echo a || echo p)$g.$2' width=64 height=64>"; done
  } >"$1"
}
page gifs.html gif
page apngs.html png
# The distinct GIFs: the first one's dot recoloured.
counts="${COUNTS:-24 100}"
max_count=$(printf '%s\n' $counts | sort -n | tail -n 1)
gifsicle --change-color '#ff0000' '#ff0000' a1.gif -o d1.gif
for g in $(seq 2 "$max_count"); do
  gifsicle --change-color '#ff0000' "#$(printf '%02x%02x%02x' $((g * 2 % 256)) $((255 - g)) $((g * 37 % 256)))" a1.gif \
    -o "d$g.gif"
done
for n in $counts; do
  {
    echo "<!DOCTYPE html><body>"
    for g in $(seq 1 "$n"); do echo "<img src='d$g.gif' width=64 height=64>"; done
  } >"distinct$n.html"
done
printf 'files: GIF %s bytes, APNG %s bytes each\n' "$(stat -c %s a1.gif)" "$(stat -c %s p1.png)"

method "each page alone, ours then the peer"
for kind in gifs apngs $(for n in $counts; do echo "distinct$n"; done); do
  mems=()
  for r in $(seq 1 "$rounds"); do
    read -r _ m <<<"$(measure "$tool" render "$kind.html" --width 800 --out out.png)"
    mems+=("$m")
  done
  read -r mm mlo mhi <<<"$(stats "${mems[@]}")"
  peer="not measured"
  if [ -n "$chromium" ]; then
    read -r _ pm <<<"$(measure_peer "$chromium" --headless --no-sandbox --disable-gpu --hide-scrollbars \
      --window-size=800,600 --screenshot="$work/peer.png" "file://$work/$kind.html")"
    peer=$(printf '%.1f MB' "$(python3 -c "print($pm * 1024 / 1e6)")")
  fi
  case "$kind" in
    distinct*) what="${kind#distinct} distinct GIFs" ;;
    *) what="four pictures" ;;
  esac
  report_check "$(printf '%-11s %s: peak %.1f MB (%.1f..%.1f), goal %s MB; Chromium %s; load %s' "$kind" "$what" \
    "$(python3 -c "print($mm * 1024 / 1e6)")" "$(python3 -c "print($mlo * 1024 / 1e6)")" \
    "$(python3 -c "print($mhi * 1024 / 1e6)")" "$goal_mb" "$peer" "$(load_average)")" "$mhi * 1024 / 1e6 <= $goal_mb"
done
exit "$failed"
