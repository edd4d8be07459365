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

# --- a flush that fails around the swap: said, with what is certain, and no swap without a record ---
# nth LOG PATTERN [AFTER]: the N of strace's when= that reaches the first traced call matching
# PATTERN (after the first line matching AFTER, when given): strace counts the calls it injects
# into per thread, and only the lines of the injected call count.
nth() {
  awk -v pat="$2" -v after="${3:-}" -v call="$4" '
    /resumed>/ { next }
    { iscall = $2 ~ "^" call "\\(" }
    iscall { c[$1]++ }
    after != "" && !seen && $0 ~ after { seen = 1; next }
    iscall && (after == "" || seen) && $0 ~ pat { print c[$1]; exit }' "$1"
}
# inject LABEL CALL PATTERN AFTER FOLDER ARGS...: a trial run in a copy of FOLDER (named in the
# patterns as @) finds the call; the run that counts fails it with EIO, its output in $out, $err
# and $rc.
inject() {
  local label="$1" call="$2" pattern="$3" after="$4" folder="$5" n
  shift 5
  pattern="${pattern//@/$folder.trial}" after="${after//@/$folder.trial}"
  rm -rf "$folder.trial" && cp -a "$folder" "$folder.trial"
  strace -f -qq -y -o "$work/trial.log" -e trace="$call,renameat2,unlinkat" \
    "$palinx" "${@//$folder/$folder.trial}" >/dev/null 2>&1 </dev/null
  rm -rf "$folder.trial"
  n="$(nth "$work/trial.log" "$pattern" "$after" "$call")"
  if [ -z "$n" ]; then
    fail "$label: the trial run made no such call"
    return 1
  fi
  strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:error=EIO:when=$n" \
    "$palinx" "$@" >"$work/stdout" 2>"$work/stderr" </dev/null
  rc=$?
  out="$(cat "$work/stdout")"
  err="$(cat "$work/stderr")"
}
if [ "$traced" = 1 ]; then
  f="$work/f"
  rm -rf "$f" && mkdir "$f" && cp "$work/base.qcow2" "$f/t.qcow2"
  if inject "source flush" fsync "/t\\.qcow2>\\)" "" "$f" trim --replace "$f/t.qcow2"; then
    expect_eq "source flush: exit" "$rc" 2
    expect_eq "source flush" "$err" \
      "Error: Cannot flush $f/t.qcow2 to the disk: Input/output error; the image was left as it is and the copy deleted"
    cmp -s "$f/t.qcow2" "$work/base.qcow2" && pass || fail "source flush: the image changed"
    expect_eq "source flush: files" "$(ls -A "$f" | tr '\n' ' ')" "t.qcow2 "
  fi
  rm -rf "$f" && mkdir "$f" && cp "$work/base.qcow2" "$f/t.qcow2"
  if inject "deletion flush" fsync "" "unlinkat\\(.*\"t\\.qcow2\\.palinx-old\"" "$f" trim --replace "$f/t.qcow2"; then
    expect_eq "deletion flush: exit" "$rc" 0
    expect_eq "deletion flush" "$err" \
      "Warning: the trimmed disk is in place as $f/t.qcow2 and $f/t.qcow2.palinx-old is deleted, but the deletion could not be flushed to the disk: Input/output error; should $f/t.qcow2.palinx-old come back after a power cut, \"palinx recover\" on $f/t.qcow2 removes it"
    [ "$(live_md5 "$f/t.qcow2")" = "$live" ] && pass || fail "deletion flush: the trimmed disk is not in place"
    expect_eq "deletion flush: files" "$(ls -A "$f" | tr '\n' ' ')" "t.qcow2 "
  fi
  rm -rf "$f" && mkdir "$f" && cp "$work/base.qcow2" "$f/s.qcow2"
  if inject "copy's folder flush" fsync "" "renameat2\\(.*\"@/o\\.qcow2\"" "$f" trim "$f/s.qcow2" "$f/o.qcow2"; then
    expect_eq "copy's folder flush: exit" "$rc" 0
    expect_eq "copy's folder flush" "$err" \
      "Warning: the trimmed copy is whole, verified and in place as $f/o.qcow2, but its folder could not be flushed to the disk: Input/output error; a power cut before the volume writes it may leave the copy under $f/o.qcow2.palinx-tmp instead"
    [ "$(live_md5 "$f/o.qcow2")" = "$live" ] && qemu-img check -q "$f/o.qcow2" && pass || fail "copy's folder flush: no sound copy"
    expect_eq "copy's folder flush: files" "$(ls -A "$f" | tr '\n' ' ')" "o.qcow2 s.qcow2 "
  fi
  # Where files carry no marks (exFAT through FUSE) the record beside the copy is what tells a
  # later run the copy is ours: its write, its flush and its folder's flush failing each end the
  # trim before a copy is made.
  if [ "$(id -u)" = 0 ] && command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null && [ -e /dev/fuse ]; then
    truncate -s 64M "$work/exfat.vol" && mkfs.exfat "$work/exfat.vol" >/dev/null && mkdir -p "$work/mx"
    if dev="$(losetup -f --show "$work/exfat.vol")"; then
      if mount.exfat-fuse "$dev" "$work/mx" >/dev/null 2>&1; then
        trap 'umount "$work/mx" 2>/dev/null; losetup -d "$dev" 2>/dev/null; rm -rf "$work"' EXIT
        m="$work/mx/d"
        hidden='/\.palinx-[0-9a-f]+-[0-9a-f]+>'
        while IFS='|' read -r label call pattern after; do
          for form in replace copy; do
            rm -rf "$m" && mkdir "$m" && cp "$work/base.qcow2" "$m/t.qcow2"
            if [ "$form" = replace ]; then set -- trim --replace "$m/t.qcow2"; o="$m/t.qcow2"; else set -- trim "$m/t.qcow2" "$m/o.qcow2"; o="$m/o.qcow2"; fi
            inject "record $label ($form)" "$call" "$pattern" "$after" "$m" "$@" || continue
            expect_eq "record $label ($form): exit" "$rc" 2
            expect_eq "record $label ($form)" "$err" \
              "Error: Cannot write $o.palinx-rec, the record that tells later runs the trim's copy is ours: Input/output error; nothing was changed"
            cmp -s "$m/t.qcow2" "$work/base.qcow2" && pass || fail "record $label ($form): the image changed"
            expect_eq "record $label ($form): files" "$(ls -A "$m" | tr '\n' ' ')" "t.qcow2 "
          done
        done <<CASES
write|pwrite64|palinx copy record|
flush|fsync|$hidden|
folder flush|fsync|<@>|$hidden
CASES
        # A replace killed as its record was to take its name leaves it under a hidden one: a
        # listing of the folder removes it.
        rm -rf "$m" && mkdir "$m" && cp "$work/base.qcow2" "$m/t.qcow2"
        { strace -f -qq -o /dev/null -e trace=renameat2 -e inject=renameat2:signal=SIGKILL:when=1 \
          "$palinx" trim --replace "$m/t.qcow2" >/dev/null 2>&1 </dev/null; } 2>/dev/null
        if ls -A "$m" | grep -q '^\.palinx-'; then
          run "batch beside a killed create on exFAT" 0 batch "$m"
          expect_eq "batch beside a killed create on exFAT: files" "$(ls -A "$m" | tr '\n' ' ')" "t.qcow2 "
        else
          fail "a replace killed at its record's rename on exFAT left no hidden file: $(ls -A "$m")"
        fi
        umount "$work/mx"
      else
        skip "exFAT cannot be mounted through FUSE here"
      fi
      # The device is given back here, and the trap that would give it back at the end goes with
      # it: by then its number may be another test's device, which a second detach would take.
      trap 'rm -rf "$work"' EXIT
      losetup -d "$dev"
    else
      skip "no loop device for an exFAT volume"
    fi
  else
    skip "no exFAT through FUSE here (it takes root, mkfs.exfat, exfat-fuse and /dev/fuse)"
  fi
else
  skip "ptrace is not permitted here, so no flush is failed"
fi

# --- what killed runs left under names of a moment: a listing and recover remove it, and say so ---
# A scratch file of the holes test and a probe link's two names whose process has ended (as a
# kill on sshfs or mergerfs leaves them) and a file a create had not named yet; one held by a
# running process stays.
sh -c 'exit 0' &
dead=$!
wait "$dead"
for how in recover batch; do
  rm -rf "$work/p" && mkdir "$work/p" && cp "$work/base.qcow2" "$work/p/t.qcow2"
  head -c 4096 /dev/zero >"$work/p/.palinx-holes-$dead-0"
  : >"$work/p/.palinx-0123abcd-89abcdef"
  : >"$work/p/.palinx-holes-$dead-1"
  : >"$work/p/.palinx-probe-$dead-0123abcd"
  ln "$work/p/.palinx-probe-$dead-0123abcd" "$work/p/.palinx-probe-$dead-0123abcd-2"
  rm -f "$work/held"
  python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "rb"); fcntl.flock(f, fcntl.LOCK_EX); open(sys.argv[2], "w").close(); time.sleep(30)' \
    "$work/p/.palinx-holes-$dead-1" "$work/held" &
  holder=$!
  for _ in $(seq 1 500); do [ -e "$work/held" ] && break; sleep 0.02; done
  if [ "$how" = recover ]; then
    run "recover beside killed runs' files" 0 recover "$work/p/t.qcow2"
    expect_eq "recover beside killed runs' files" "$out" \
      "Removed from $work/p what killed runs left there: .palinx-0123abcd-89abcdef, .palinx-holes-$dead-0, .palinx-probe-$dead-0123abcd, .palinx-probe-$dead-0123abcd-2.
Nothing else is left over beside $work/p/t.qcow2."
  else
    run "batch beside killed runs' files" 0 batch "$work/p"
  fi
  expect_eq "$how beside killed runs' files: files" "$(ls -A "$work/p" | tr '\n' ' ')" ".palinx-holes-$dead-1 t.qcow2 "
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
done
run "recover with nothing left" 0 recover "$work/p/t.qcow2"
expect_eq "recover with nothing left" "$out" "Removed from $work/p what killed runs left there: .palinx-holes-$dead-1.
Nothing else is left over beside $work/p/t.qcow2."
run "recover with nothing at all left" 0 recover "$work/p/t.qcow2"
expect_eq "recover with nothing at all left" "$out" "Nothing is left over beside $work/p/t.qcow2."

echo "passed: $passes, failed: $failures, skipped: $skipped"
[ "$failures" -eq 0 ] || exit 1
[ "$skipped" -eq 0 ] || exit 77
