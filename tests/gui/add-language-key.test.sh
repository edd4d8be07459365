#!/usr/bin/env bash
# tools/add-language-key.py on a copy of the language table: the new text lands once in every
# section (at the end, or after the key given), nothing else of the file changes, the lines keep
# their CR LF ends, and a text already in the table or a missing --after key is refused.
set -uo pipefail
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
fail() { echo "FAIL: $*"; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
table="$tmp/LANGUAGES.txt"
cp "$root/gui/resources/LANGUAGES.txt" "$table"
add() { python3 "$root/tools/add-language-key.py" --table "$table" "$@" >/dev/null; }
sections=$(grep -c '^\[' "$table")
add "Open the log" || fail "adding at the end"
add "Copy the path" --after "Show in Folder" || fail "adding after a key"
[ "$(grep -c $'^Open the log = Open the log\r$' "$table")" = "$sections" ] || fail "not once per section at the end"
[ "$(grep -c $'^Copy the path = Copy the path\r$' "$table")" = "$sections" ] || fail "not once per section"
# Each section: the second key right after "Show in Folder", the first one its last line.
python3 - "$table" <<'PY' || fail "a key in the wrong place"
import sys
text = open(sys.argv[1], 'rb').read().decode('utf-8')
for section in text.split('\r\n[')[0:]:
    lines = [l for l in section.split('\r\n') if l.strip()]
    keys = [l.split('=', 1)[0].strip() for l in lines]
    assert keys[-1] == 'Open the log', lines[0]
    assert keys[keys.index('Copy the path') - 1] == 'Show in Folder', lines[0]
PY
[ "$(grep -vc $'\r$' "$table")" -le 1 ] || fail "a line lost its CR LF"
diff <(grep -v '^Open the log = \|^Copy the path = ' "$table") "$root/gui/resources/LANGUAGES.txt" >/dev/null ||
  fail "other lines changed"
add "Open the log" 2>/dev/null && fail "a text already in the table was added again"
add "Another" --after "No such key" 2>/dev/null && fail "a missing --after key was accepted"
echo "add-language-key: both texts in all $sections sections"
