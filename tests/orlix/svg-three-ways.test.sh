#!/usr/bin/env bash
# The same picture three ways: every SVG picture of the desktop program (gui/**/*.svg, when there
# are any) and our own SVG test pictures (tests/orlix/svg/diff) rendered by `orlix-tool svg`, as
# an inline <svg> in an HTML page and as an <img> through `orlix-tool render` give the same pixels:
# the standalone picture, laid on the pages' white, differs from each page's top-left corner by
# more than a small anti-aliasing tolerance (ImageMagick's fuzz) in at most 0.5% of its pixels.
set -uo pipefail
source "$(dirname "$0")/case-dumps.sh"
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
tool="${ORLIX_TOOL:-${PNX_BINARY_DIR:-$root/build/test}/tools/orlix-tool}"
if [ ! -x "$tool" ]; then
  echo "FAIL: no orlix-tool at $tool"
  exit 1
fi
for t in convert compare identify; do
  command -v "$t" >/dev/null || { echo "FAIL: ImageMagick's $t is missing (scripts/setup.sh)"; exit 1; }
done
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR="$scratch"
mapfile -t pictures < <(find "$root/gui" -name '*.svg' 2>/dev/null | sort; ls "$root"/tests/orlix/svg/diff/*.svg)
# Known differences, reported and waiting for their fix, each "picture way" with its reason; they
# are printed, not counted.
declare -A known=(
)
page='<!doctype html><html><head><style>html,body{margin:0;background:#fff}</style></head><body>'
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}
# Every picture alone first, in one batch; the pages need its size.
for svg in "${pictures[@]}"; do
  name="$(basename "$svg" .svg)"
  dir="$scratch/$name"
  mkdir -p "$dir"
  # The pages sit beside the picture, so that images it names are found alike.
  cp -r "$(dirname "$svg")"/. "$dir/"
  printf '\t\t%s\tsvg\t%s\t--out\t%s\n' "$dir/err" "$dir/$name.svg" "$dir/alone.png"
done >"$scratch/alone.list"
run_orlix_batch "$tool" "$scratch/alone.list"
alone=("${codes[@]}")
# Then both pages of every picture drawn alone, in a second batch.
drawn=()
for i in "${!pictures[@]}"; do
  name="$(basename "${pictures[i]}" .svg)"
  dir="$scratch/$name"
  if [ "${alone[i]:-none}" != 0 ]; then
    fail "$name: orlix-tool svg: $(cat "$dir/err")"
    continue
  fi
  drawn+=("$i")
  read -r width height <<<"$(identify -format '%w %h' "$dir/alone.png")"
  echo "$width $height" >"$dir/size"
  convert "$dir/alone.png" -background white -alpha remove -alpha off "$dir/alone-white.png"
  # Inline: the file's text in the page, its XML declaration dropped (HTML has none).
  { printf '%s<div>' "$page"; sed '1s/^[[:space:]]*<?xml[^>]*?>//' "$dir/$name.svg"; printf '</div></body></html>'; } >"$dir/inline.html"
  printf '%s<div><img src="%s.svg"></div></body></html>' "$page" "$name" >"$dir/img.html"
  for way in inline img; do
    printf '\t\t%s\trender\t%s\t--width\t%s\t--out\t%s\n' "$dir/$way.err" "$dir/$way.html" "$width" "$dir/$way.png"
  done >>"$scratch/pages.list"
done
[ "${#drawn[@]}" -eq 0 ] || run_orlix_batch "$tool" "$scratch/pages.list"
run=0
for i in "${drawn[@]}"; do
  name="$(basename "${pictures[i]}" .svg)"
  dir="$scratch/$name"
  read -r width height <"$dir/size"
  for way in inline img; do
    code="${codes[run]:-none}"
    run=$((run + 1))
    if [ "$code" != 0 ]; then
      fail "$name: orlix-tool render ($way): $(cat "$dir/$way.err")"
      continue
    fi
    convert "$dir/$way.png" -crop "${width}x${height}+0+0" +repage -alpha off "$dir/$way-corner.png"
    differing="$(compare -metric AE -fuzz 10% "$dir/alone-white.png" "$dir/$way-corner.png" null: 2>&1)"
    allowed=$((width * height / 200))
    if [ -n "${known["$name $way"]:-}" ]; then
      echo "known: $name ($way): $differing of $((width * height)) pixels differ: ${known["$name $way"]}"
    elif ! [[ "$differing" =~ ^[0-9]+$ ]] || [ "$differing" -gt "$allowed" ]; then
      fail "$name ($way): $differing of $((width * height)) pixels differ from orlix-tool svg's (at most $allowed)"
    else
      echo "ok: $name ($way): $differing of $((width * height)) pixels differ"
    fi
  done
done
echo "${#pictures[@]} pictures, $failures failures"
[ "$failures" -eq 0 ] && [ "${#pictures[@]}" -gt 0 ]
