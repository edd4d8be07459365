#!/usr/bin/env bash
# Style sheet parsing speed (see bench/OrlixCss.cpp), release build: a generated 500 KiB sheet and
# the real sheets Debian packages ship (Bootstrap from libjs-bootstrap, the Read the Docs theme
# from sphinx-rtd-theme-common), each against the aim of 1 ms per
# 100 KiB. Exits 1 when a sheet misses it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
build_targets bench_orlix_css
sheets=()
for f in /usr/share/javascript/bootstrap/css/bootstrap.css /usr/share/javascript/bootstrap/css/bootstrap.min.css \
  /usr/share/sphinx_rtd_theme/static/css/theme.css; do
  if [ -f "$f" ]; then sheets+=("$f"); else echo "missing $f (scripts/setup.sh installs it)" >&2; fi
done
echo "load $(load_average)"
"$bench_build/bench/bench_orlix_css" "${RUNS:-11}" "${sheets[@]}"
