#!/usr/bin/env bash
# Black-box run of palinx.exe under Wine over images that the Linux tools made (mke2fs, sfdisk,
# qemu-img): every command must give what the Linux palinx gives for the same files (exit code,
# standard output, standard error, the JSON report), once paths are written with "/" and the
# folders are named alike. Then a file that another program holds without sharing, as a running
# hypervisor does, must be reported in use and left as it was.
# Usage: palinx-wine.sh PALINX.EXE HOLD-EXCLUSIVE.EXE
set -uo pipefail
export PATH="$PATH:/sbin:/usr/sbin"
exe="$1"
holder="$2"
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
linux="${PALINX_LINUX:-$root/build/release/console/palinx}"
wine="${PNX_WINE:-/usr/lib/wine/wine64}"
export WINEDEBUG=-all
work="$(mktemp -d)"
held_pid=""
cleanup() {
  [ -n "$held_pid" ] && kill "$held_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }

if [ ! -x "$linux" ]; then
  echo "FAIL: the Linux palinx ($linux) is needed to compare with; build the release flavour"
  exit 1
fi

# The same images for both runs, written whole: a copy with holes takes less room on Linux than
# Wine reports for it, and the sizes on disk feed the figures compared.
bash "$root/scripts/make-demo-image.sh" "$work/disk.img" 4 8
qemu-img convert -O vhdx "$work/disk.img" "$work/disk.vhdx"
qemu-img convert -O vpc -o subformat=dynamic "$work/disk.img" "$work/disk.vhd"
for side in lin win; do
  mkdir -p "$work/$side/imgs" "$work/$side/named"
  cp --sparse=never "$work/disk.vhd" "$work/$side/named/Dïsk €.vhd"
  cp --sparse=never "$work/disk.vhdx" "$work/disk.vhd" "$work/$side/imgs/"
  cp --sparse=never "$work/disk.img" "$work/$side/"
done

# Paths as each program shows them, made alike: the Windows drive Z: maps the Linux root (JSON
# doubles every backslash). The bytes a file takes on disk are the platform's own: Linux
# writers leave holes in VHDX, VHD and QCOW2 files, Windows writers must not; so are the bytes the
# verification reads back, which skip the holes a platform reports, and what an analysis finds
# stored in the blocks a trim keeps (a raw file's holes are the platform's), and what a trim in place
# frees, measured from the bytes on disk. Wine's own notes go.
normal() {
  local side="$1"
  tr -d '\r' | sed -e '/^wine: /d' -e 's#\\\\#\\#g' -e 's#Z:\\#/#g' | tr '\\' '/' |
    sed -e "s#$work/$side#<dir>#g" -e 's#, [0-9.]* [KMGT]*B on disk##' \
      -e 's#; [0-9.]* [KMGT]*B read back from the disk#; N read back from the disk#' \
      -e 's#^Kept: *at most [0-9.]* [KMGT]*B stored#Kept: at most N stored#' \
      -e 's#^\(Smaller by\|Freed\): .*#\1: N#' -e 's#copy smaller by .*, [0-9.]* [KMGT]*B at#copy smaller by N at#' \
      -e 's#the copies .* smaller#the copies N smaller#' -e 's#"sizeOnDisk" : [0-9]*#"sizeOnDisk" : N#' \
      -e 's#"inPlace" : [0-9]*#"inPlace" : N#'
}

# both NAME ARGS...: runs both programs in their folders with the same arguments (relative
# paths) and compares what they said.
both() {
  local name="$1"
  shift
  (cd "$work/lin" && "$linux" "$@" >"$work/lin.out" 2>"$work/lin.err" </dev/null)
  local lrc=$?
  (cd "$work/win" && "$wine" "$exe" "$@" >"$work/win.out" 2>"$work/win.err" </dev/null)
  local wrc=$?
  if [ "$lrc" -ne "$wrc" ]; then
    fail "$name: exit $wrc under Wine, $lrc on Linux; stderr: $(cat "$work/win.err")"
  else
    pass
  fi
  for stream in out err; do
    if diff <(normal lin <"$work/lin.$stream") <(normal win <"$work/win.$stream") >"$work/diff"; then
      pass
    else
      fail "$name: standard $stream differs (< Linux, > Wine):"
      cat "$work/diff"
    fi
  done
}

# same_file NAME PATH: a file both runs wrote, compared after the same normalising.
same_file() {
  if diff <(normal lin <"$work/lin/$2" | sed -e '/"generated"/d') \
    <(normal win <"$work/win/$2" | sed -e '/"generated"/d') >"$work/diff"; then
    pass
  else
    fail "$1: $2 differs (< Linux, > Wine):"
    cat "$work/diff"
  fi
}

both "analyse" analyse imgs/disk.vhdx imgs/disk.vhd disk.img
both "a name beyond ASCII" analyse "named/Dïsk €.vhd"
both "analyse --json" analyse --json report.json imgs/disk.vhdx
same_file "analyse --json" report.json
both "trim to a copy" trim imgs/disk.vhdx small.vhdx
both "analyse the copy" analyse small.vhdx
both "trim --replace" trim --replace imgs/disk.vhd
# The Linux writer left holes in the VHD it put in place, the Windows one did not; written whole,
# the two take the same room again for the figures that follow.
cp --sparse=never "$work/lin/imgs/disk.vhd" "$work/dense.vhd" && mv "$work/dense.vhd" "$work/lin/imgs/disk.vhd"
both "analyse the replaced image" analyse imgs/disk.vhd
both "recover with nothing left" recover imgs/disk.vhd
both "batch --output-dir" batch --output-dir out imgs
both "analyse the batch's copies" analyse out/disk.vhdx out/disk.vhd
both "batch --json" batch --json batch.json imgs
same_file "batch --json" batch.json

# A file held without sharing is in use: it cannot be opened (exit 2 and the system's text for a
# sharing violation, as Linux says the file is locked), nothing is written, nothing is left.
cp --sparse=always "$work/disk.vhdx" "$work/win/held.vhdx"
before="$(sha256sum <"$work/win/held.vhdx")"
# The system's text for a sharing violation (Wine's own words differ from Windows').
sharing="${PNX_SHARING_TEXT:-Sharing violation}"
mkfifo "$work/hold-in"
(cd "$work/win" && "$wine" "$holder" held.vhdx <"$work/hold-in" >"$work/hold.out" 2>&1) &
held_pid=$!
exec 9>"$work/hold-in"
for _ in $(seq 100); do
  grep -q held "$work/hold.out" 2>/dev/null && break
  sleep 0.1
done
if grep -q held "$work/hold.out"; then
  (cd "$work/win" && "$wine" "$exe" trim --replace held.vhdx >"$work/win.out" 2>"$work/win.err" </dev/null)
  rc=$?
  if [ "$rc" -eq 2 ]; then pass; else fail "held file: exit $rc, expected 2; $(cat "$work/win.out" "$work/win.err")"; fi
  expected="Error: Cannot open Z:${work//\//\\}\\win\\held.vhdx: $sharing"
  if [ "$(tr -d '\r' <"$work/win.err" | sed -e '/^wine: /d')" == "$expected" ]; then
    pass
  else
    fail "held file: [$(cat "$work/win.err")] is not [$expected]"
  fi
else
  fail "the holder did not hold the file: $(cat "$work/hold.out")"
fi
exec 9>&-
wait "$held_pid"
held_pid=""
if [ "$(sha256sum <"$work/win/held.vhdx")" == "$before" ]; then pass; else fail "held.vhdx was changed"; fi
leftovers="$(cd "$work/win" && ls -d held.vhdx?* 2>/dev/null)"
if [ -z "$leftovers" ]; then pass; else fail "left beside the held file: $leftovers"; fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
