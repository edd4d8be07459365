#!/usr/bin/env bash
# Black-box tests of palinx writing into a pipe whose reader goes away (head, a pager quit early):
# the run stops as on Ctrl+C, the image at hand is finished or put back, nothing is left beside the
# images, and the exit code is the stopped one (2), or that of the trims when nothing was left to
# stop. palinx runs with SIGPIPE at its default whatever the test was started with, as from a shell.
set -uo pipefail
export PATH="$PATH:/sbin:/usr/sbin"
export ASAN_OPTIONS=detect_leaks=0
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
palinx="${PALINX:-${PNX_BINARY_DIR:-$root/build/test}/console/palinx}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }
expect_eq() { if [ "$2" == "$3" ]; then pass; else fail "$1: got [$2] expected [$3]"; fi; }

if ! env --default-signal=PIPE true 2>/dev/null; then
  echo "skipped: this env cannot put SIGPIPE back at its default, so no run here dies of it as from a shell"
  exit 77
fi

bash "$root/scripts/make-demo-image.sh" "$work/disk.img" 4 8
bash "$root/scripts/make-demo-image.sh" "$work/big.img" 96 32
qemu-img convert -q -O qcow2 "$work/disk.img" "$work/base.qcow2"
qemu-img convert -q -O qcow2 "$work/big.img" "$work/big.qcow2"

# The digest of /docs/live.bin read through the disk's file system: a faithful trim keeps it.
live_md5() {
  rm -f "$work/live.raw"
  qemu-img convert -q -O raw "$1" "$work/live.raw" 2>/dev/null &&
    debugfs -R "cat /docs/live.bin" "$work/live.raw?offset=1048576" 2>/dev/null | md5sum | cut -d' ' -f1
  rm -f "$work/live.raw"
}
live="$(live_md5 "$work/base.qcow2")"
big_live="$(live_md5 "$work/big.qcow2")"

# palinx with SIGPIPE at its default; its exit code goes to $work/rc.
pnx() {
  env --default-signal=PIPE "$palinx" "$@" </dev/null
  echo $? >"$work/rc"
}

# state LABEL IMAGE ORIGINAL LIVE: prints "unchanged" or "trimmed" for an image that is either,
# and fails the case otherwise.
state() {
  if cmp -s "$2" "$3"; then
    echo unchanged
  elif qemu-img check -q "$2" 2>/dev/null && [ "$(live_md5 "$2")" = "$4" ]; then
    echo trimmed
  else
    echo damaged
    fail "$1: $2 is neither the original nor a sound trimmed disk"
  fi
}

# expect_clean LABEL FOLDER NAMES: the folder holds exactly the named files, nothing of a trim.
expect_clean() { expect_eq "$1: files" "$(ls -A "$2" | tr '\n' ' ')" "$3"; }

# --- batch --replace into a reader that reads LINES lines and goes ---
# With no line read, the reader is gone before the first image's line: the trims after it stop.
# Once the reader has taken its lines, the next line's write is the stop, or, when every trim is
# done by then, the words are lost and the trims' outcome stands.
names="v1.qcow2 v2.qcow2 v3.qcow2 v4.qcow2 v5.qcow2 "
for lines in 0 1 3; do
  label="batch --replace | head -n $lines"
  rm -rf "$work/d" && mkdir "$work/d"
  for n in $names; do cp "$work/base.qcow2" "$work/d/$n"; done
  pnx batch --replace "$work/d" 2>"$work/stderr" | head -n "$lines" >/dev/null
  rc="$(cat "$work/rc")"
  trimmed=0 unchanged=0
  for n in $names; do
    case "$(state "$label" "$work/d/$n" "$work/base.qcow2" "$live")" in
      trimmed) trimmed=$((trimmed + 1)) ;;
      unchanged) unchanged=$((unchanged + 1)) ;;
    esac
  done
  expect_clean "$label" "$work/d" "$names"
  if [ "$rc" = 2 ]; then
    expect_eq "$label: words" "$(cat "$work/stderr")" "Stopped: standard output was closed"
    [ "$unchanged" -gt 0 ] && pass || fail "$label: stopped, yet every image was trimmed"
  elif [ "$rc" = 0 ] && [ "$lines" != 0 ]; then
    expect_eq "$label: all trimmed" "$trimmed" 5
    expect_eq "$label: words" "$(cat "$work/stderr")" ""
  else
    fail "$label: exit $rc; stderr: $(cat "$work/stderr")"
  fi
done

# --- batch --output-dir, the reader gone at once: whole copies or none, the images untouched ---
rm -rf "$work/d" "$work/o" && mkdir "$work/d"
for n in $names; do cp "$work/base.qcow2" "$work/d/$n"; done
pnx batch --output-dir "$work/o" "$work/d" 2>"$work/stderr" | true
expect_eq "batch --output-dir | true: exit" "$(cat "$work/rc")" 2
expect_eq "batch --output-dir | true: words" "$(cat "$work/stderr")" "Stopped: standard output was closed"
for n in $names; do cmp -s "$work/d/$n" "$work/base.qcow2" && pass || fail "batch --output-dir: $n changed"; done
expect_clean "batch --output-dir: images" "$work/d" "$names"
copies=0
for f in "$work"/o/*; do
  [ -e "$f" ] || continue
  case "$f" in
    *.qcow2) qemu-img check -q "$f" && [ "$(live_md5 "$f")" = "$live" ] && pass || fail "batch --output-dir: $f unsound" ;;
    *) fail "batch --output-dir: left in the output folder: $f" ;;
  esac
  copies=$((copies + 1))
done
[ "$copies" -lt 5 ] && pass || fail "batch --output-dir: stopped, yet every copy was written"

# --- progress into a reader that takes BYTES bytes of standard error and goes ---
# The stop lands while the image is written or verified: the trim at hand is put back (exit 2,
# the image unchanged), or, when the stop came as the trimmed disk went into place, it stands
# (exit 0). Either way nothing is left beside it. Standard error is gone, so nothing is said.
for bytes in 1 30; do
  for form in replace batch output-dir; do
    label="$form --progress, stderr closed after $bytes bytes"
    rm -rf "$work/d" "$work/o" && mkdir "$work/d"
    cp "$work/big.qcow2" "$work/d/b.qcow2"
    case "$form" in
      replace) set -- trim --progress --replace "$work/d/b.qcow2" ;;
      batch) set -- batch --progress --replace "$work/d" ;;
      output-dir) set -- batch --progress --output-dir "$work/o" "$work/d" ;;
    esac
    { pnx "$@" 2>&1 >"$work/stdout"; } | head -c "$bytes" >/dev/null
    rc="$(cat "$work/rc")"
    expect_clean "$label" "$work/d" "b.qcow2 "
    now="$(state "$label" "$work/d/b.qcow2" "$work/big.qcow2" "$big_live")"
    if [ "$form" = output-dir ]; then
      expect_eq "$label: image" "$now" unchanged
      expect_eq "$label: exit" "$rc" 2
      expect_eq "$label: copies" "$(ls -A "$work/o" | tr '\n' ' ')" ""
    elif [ "$rc" = 2 ]; then
      expect_eq "$label: image" "$now" unchanged
    else
      expect_eq "$label: exit" "$rc:$now" "0:trimmed"
    fi
  done
done

# --- a trim whose report cannot be read: the trim stands, exit 0 ---
rm -rf "$work/d" && mkdir "$work/d"
cp "$work/base.qcow2" "$work/d/s.qcow2"
pnx trim "$work/d/s.qcow2" "$work/d/c.qcow2" 2>"$work/stderr" | true
expect_eq "trim | true: exit" "$(cat "$work/rc")" 0
expect_eq "trim | true: words" "$(cat "$work/stderr")" ""
expect_eq "trim | true: copy" "$(state "trim | true" "$work/d/c.qcow2" "$work/base.qcow2" "$live")" trimmed
expect_clean "trim | true" "$work/d" "c.qcow2 s.qcow2 "

echo "passed: $passes, failed: $failures"
[ "$failures" -eq 0 ]
