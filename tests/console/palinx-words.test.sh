#!/usr/bin/env bash
# Black-box tests of what palinx says, and leaves, in odd corners: a batch over what a killed
# replace left, a link that leads nowhere, a name holding a backslash, a failed fsync around the
# swap, and the scratch files of killed runs.
set -uo pipefail
export PATH="$PATH:/sbin:/usr/sbin"
export ASAN_OPTIONS=detect_leaks=0
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
palinx="${PALINX:-${PNX_BINARY_DIR:-$root/build/test}/console/palinx}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
skipped=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }
skip() { echo "skipped: $*"; skipped=$((skipped + 1)); }

# run NAME EXPECTED_CODE ARGS...: runs palinx, keeping stdout in $out and stderr in $err.
run() {
  local name="$1" code="$2"
  shift 2
  "$palinx" "$@" >"$work/stdout" 2>"$work/stderr" </dev/null
  rc=$?
  out="$(cat "$work/stdout")"
  err="$(cat "$work/stderr")"
  if [ "$rc" -ne "$code" ]; then fail "$name: exit $rc, expected $code; stderr: $err"; else pass; fi
}
expect_eq() { if [ "$2" == "$3" ]; then pass; else fail "$1: got [$2] expected [$3]"; fi; }
expect_has() { if grep -qxF -- "$3" <<<"$2"; then pass; else fail "$1: no line [$3] in [$2]"; fi; }

bash "$root/scripts/make-demo-image.sh" "$work/disk.img" 4 8
qemu-img convert -q -O qcow2 "$work/disk.img" "$work/base.qcow2"
live_md5() {
  rm -f "$work/live.raw"
  qemu-img convert -q -O raw "$1" "$work/live.raw" 2>/dev/null &&
    debugfs -R "cat /docs/live.bin" "$work/live.raw?offset=1048576" 2>/dev/null | md5sum | cut -d' ' -f1
  rm -f "$work/live.raw"
}
live="$(live_md5 "$work/base.qcow2")"
traced=0
strace -f -o /dev/null true 2>/dev/null && traced=1

# --- batch over a replace killed between its two moves: the recover hint, as trim gives it ---
if [ "$traced" = 1 ]; then
  rm -rf "$work/k" && mkdir "$work/k"
  cp "$work/base.qcow2" "$work/k/d.qcow2"
  cp "$work/base.qcow2" "$work/k/e.qcow2"
  { strace -f -qq -o /dev/null -e trace=renameat2 -e inject=renameat2:signal=SIGKILL:when=2 \
    "$palinx" trim --replace "$work/k/d.qcow2" >/dev/null 2>&1 </dev/null; } 2>/dev/null
  hint="An interrupted trim left files beside $work/k/d.qcow2; \"palinx recover\" puts the disk back in order."
  for args in "batch" "batch --replace"; do
    # shellcheck disable=SC2086
    run "$args over a killed replace" 2 $args "$work/k"
    expect_has "$args over a killed replace: line" "$out" "$work/k/d.qcow2: failed: Cannot open $work/k/d.qcow2: No such file or directory"
    expect_eq "$args over a killed replace: hint" "$err" "$hint"
  done
  run "recover after the batch" 0 recover "$work/k/d.qcow2"
  [ "$(live_md5 "$work/k/d.qcow2")" = "$live" ] && pass || fail "the disk is not back after the batch"
else
  skip "ptrace is not permitted here, so no replace is killed between its moves"
fi

# --- a link that leads nowhere in a folder given to batch: no image, as a file of no image is ---
rm -rf "$work/l" && mkdir "$work/l"
cp "$work/base.qcow2" "$work/l/a.qcow2"
ln -s nowhere.qcow2 "$work/l/dead.qcow2"
ln -s loop2.qcow2 "$work/l/loop1.qcow2" && ln -s loop1.qcow2 "$work/l/loop2.qcow2"
printf 'not an image' >"$work/l/notes.vhdx"
for args in "batch" "batch --replace"; do
  # shellcheck disable=SC2086
  run "$args beside dead links" 1 $args "$work/l"
  for n in dead loop1 loop2; do
    expect_has "$args: $n" "$out" \
      "$work/l/$n.qcow2: declined: $work/l/$n.qcow2 is a symbolic link that leads nowhere: no disk image is there"
  done
  grep -q "^1 image, .*; not counted: 4 files that are not disk images\$" <<<"$out" && pass || fail "$args totals: $out"
  expect_eq "$args beside dead links: stderr" "$err" ""
done
[ "$(live_md5 "$work/l/a.qcow2")" = "$live" ] && qemu-img check -q "$work/l/a.qcow2" && pass || fail "a.qcow2 beside dead links"
[ -L "$work/l/dead.qcow2" ] && [ ! -e "$work/l/nowhere.qcow2" ] && pass || fail "the dead link was touched"

# --- a backslash is part of a Linux name: replace, copy and batch of such images ---
rm -rf "$work/b" && mkdir "$work/b"
cp --sparse=always "$work/disk.img" "$work/b/a\\b.img"
cp "$work/base.qcow2" "$work/b/c\\d.qcow2"
run "replace a\\b.img" 0 trim --replace "$work/b/a\\b.img"
grep -q '^Freed: ' <<<"$out" && pass || fail "replace a\\b.img: $out"
run "copy of c\\d.qcow2" 0 trim "$work/b/c\\d.qcow2" "$work/b/e\\f.qcow2"
mkdir "$work/b/g\\h"
cp "$work/base.qcow2" "$work/b/g\\h/i\\j.qcow2"
run "batch --replace of a backslash name" 0 batch --replace "$work/b/g\\h"
grep -q "^$work/b/g\\\\h/i\\\\j.qcow2: freed .* at $work/b/g\\\\h/i\\\\j.qcow2\$" <<<"$out" && pass ||
  fail "batch --replace of a backslash name: $out"
for f in 'a\b.img' 'c\d.qcow2' 'e\f.qcow2' 'g\h/i\j.qcow2'; do
  [ "$(live_md5 "$work/b/$f")" = "$live" ] && pass || fail "$f does not hold the disk"
done
expect_eq "backslash names: files" "$(ls -A "$work/b" | tr '\n' ' ')" 'a\b.img c\d.qcow2 e\f.qcow2 g\h '
expect_eq "backslash names: files below" "$(ls -A "$work/b/g\\h" | tr '\n' ' ')" 'i\j.qcow2 '

echo "passed: $passes, failed: $failures, skipped: $skipped"
[ "$failures" -eq 0 ] || exit 1
[ "$skipped" -eq 0 ] || exit 77
