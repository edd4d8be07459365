#!/usr/bin/env bash
# Formats the C++ sources of the project with clang-format and the style in .clang-format:
#   bash scripts/format.sh            rewrites every file that is not formatted
#   bash scripts/format.sh --check    changes nothing; lists the files that are not formatted and
#                                     exits 1 when there is any
# Only the .cpp and .h files git knows are touched (generated tables are .inc files).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 3 ;;
esac

tool="${CLANG_FORMAT:-}"
if [ -z "$tool" ]; then
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null; then tool="$candidate"; break; fi
  done
fi
if [ -z "$tool" ]; then
  echo "clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 3
fi

jobs="${PNX_JOBS:-$(nproc)}"
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "$check" -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -n 20 -P "$jobs" "$tool" -i --style=file
  exit 0
fi

# clang-format reports each file whose formatting would change; one process handles many files,
# as starting it costs more than formatting a file.
status=0
report="$(printf '%s\0' "${files[@]}" |
  xargs -0 -r -n 100 -P "$jobs" "$tool" --dry-run --Werror --ferror-limit=1 --style=file 2>&1)" || status=$?
if [ "$status" -ne 0 ]; then
  unformatted="$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)"
  if [ -z "$unformatted" ]; then
    echo "$report" >&2
    echo "clang-format failed" >&2
    exit 3
  fi
  echo "$unformatted"
  echo "these files are not formatted: run scripts/format.sh" >&2
  exit 1
fi
