#!/usr/bin/env bash
# Black-box tests of the palinx program on images made by real tools: exact standard output,
# standard error and exit codes.
set -uo pipefail
export PATH="$PATH:/sbin:/usr/sbin"
root="${PNX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
palinx="${PALINX:-${PNX_BINARY_DIR:-$root/build/test}/console/palinx}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }
# A part that cannot run here: said in a line, and the script ends as skipped (exit 77) when it
# found no fault.
skipped=0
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

# --- usage and versions ---
run "no argument" 3
expect_eq "usage first line" "$(head -n 1 <<<"$out")" "Brackenwold Palinor 26.10"
expect_has "usage" "$out" "Exit codes: 0 ok, 1 declined, 2 error, 3 usage"
run "unknown command" 3 Analyse x.img
run "version" 0 --version
expect_eq "version" "$out" "Brackenwold Palinor 26.10"

while IFS='|' read -r name message args; do
  # shellcheck disable=SC2086
  run "$name" 3 $args
  expect_eq "$name" "$err" "$message"
done <<'CASES'
analyse --replace|Unknown option: --replace|analyse --replace x.img
trim --output-dir|Unknown option: --output-dir|trim --output-dir d x.img y.img
batch --format|Unknown option: --format|batch --format vhdx x.img
json needs a value|--json needs a value|analyse x.img --json
bad block size|Invalid block size 3M: a power of two from 512 B to 256.0 MB is needed|trim --block-size 3M a.img b.img
too large block size|Invalid block size 1G: a power of two from 512 B to 256.0 MB is needed|trim --block-size 1G a.img b.img
unknown layout|Unknown layout: pieces; keep, single or split is needed|trim --layout pieces a.img b.img
bad discard list|Invalid discard list: page,,swap|trim --discard page,,swap a.img b.img
replace without verify|--replace always verifies; drop --no-verify|trim --no-verify --replace a.img
replace with layout|--replace keeps the layout of the image; drop --layout|trim --replace --layout split a.img
json is an image|--json needs a file name; out.vhdx is an image|analyse --json out.vhdx a.img
unknown format|Unknown format: qcow|analyse --format qcow a.img
replace with format|--replace keeps the source format; drop --format|trim --replace --format vhdx a.img
replace and output-dir|--replace and --output-dir exclude each other|batch --replace --output-dir d a.img
CASES
run "empty name" 3 trim "$work/disk.img" ""
expect_eq "empty name" "$err" "An empty argument names no file"
run "dash name" 3 trim "$work/disk.img" -
expect_eq "dash name" "$err" "- names no file here; write ./- for a file of that name"
ls "$work" | grep -qx -- '-' && fail "a file named - was written" || pass
cp --sparse=always "$work/disk.img" "$work/-dash.img"
pushd "$work" >/dev/null
run "double dash ends the options" 0 analyse -- -dash.img
popd >/dev/null
rm -f "$work/-dash.img"
run "control characters escaped" 2 analyse "$work/"$'\x1b'"[2Jx.img"
expect_eq "control characters escaped" "$err" "Error: Cannot open $work/\\x1B[2Jx.img: No such file or directory"
run "analyse two files" 3 analyse a.img b.img
expect_eq "analyse two files prints usage" "$(head -n 1 <<<"$out")" "Brackenwold Palinor 26.10"
run "trim one file" 3 trim a.img
run "recover two" 3 recover a.img b.img

# --- analyse ---
run "analyse good" 0 analyse "$work/disk.img"
expect_has "analyse file" "$out" "File:          $work/disk.img"
expect_has "analyse partitioning" "$out" "Partitioning:  MBR"
expect_has "analyse volume" "$out" "     File system: ext4 \"\", 4.0 KB clusters"
expect_eq "analyse quiet stderr" "$err" ""

run "analyse missing" 2 analyse "$work/missing.img"
expect_eq "analyse missing" "$err" "Error: Cannot open $work/missing.img: No such file or directory"

printf 'not an image at all' > "$work/notes.vhdx"
run "analyse declined" 1 analyse "$work/notes.vhdx"
expect_eq "analyse declined message" "$(head -c 10 <<<"$err")" "Declined: "

# A report never lands on an image, whatever its name says (here a hard link to one).
cp --sparse=always "$work/disk.img" "$work/linked.img"
ln "$work/linked.img" "$work/report.json"
run "json over an image" 3 analyse --json "$work/report.json" "$work/linked.img"
expect_eq "json over an image" "$err" "--json needs a file name; $work/report.json is an image"
cmp -s "$work/linked.img" "$work/disk.img" && pass || fail "image under the report name untouched"
mkdir -p "$work/folder"
ln "$work/linked.img" "$work/folder/x.img"
run "json over a found image" 2 batch --json "$work/report.json" "$work/folder"
expect_eq "json over a found image" "$err" "Error: $work/report.json is one of the images; the report is not written"
cmp -s "$work/linked.img" "$work/disk.img" && pass || fail "found image untouched"
rm -rf "$work/folder" "$work/report.json" "$work/linked.img"

run "analyse json to stdout" 0 analyse --json - "$work/disk.img"
expect_eq "json first line" "$(head -n 1 <<<"$out" | tr -d '\r')" "{"
grep -q '"schema" : 1' <<<"$out" && pass || fail "json schema member"

# --- trim to a new file, and onto an existing one ---
run "trim to copy" 0 trim "$work/disk.img" "$work/copy.img"
expect_has "trim output line" "$out" "Output:        $work/copy.img"
[ -f "$work/copy.img" ] && pass || fail "copy exists"
before=$(du -k "$work/disk.img" | cut -f1)
after=$(du -k "$work/copy.img" | cut -f1)
[ "$after" -lt "$before" ] && pass || fail "copy smaller on disk ($after vs $before KiB)"
offset=$((2048 * 512))
cmp <(dd if="$work/copy.img" bs=1M skip=1 status=none | head -c 1048576) \
    <(dd if="$work/disk.img" bs=1M skip=1 status=none | head -c 1048576) && pass || fail "superblock area kept"
e2fsck -fn "$work/copy.img?offset=$offset" >/dev/null 2>&1 || true

cp "$work/copy.img" "$work/copy.before"
run "trim onto existing" 2 trim "$work/disk.img" "$work/copy.img"
expect_eq "trim onto existing message" "$err" "Error: $work/copy.img already exists"
cmp -s "$work/copy.img" "$work/copy.before" && pass || fail "existing output untouched"

# --- sizes on disk: the console, the JSON report and du agree, for sparse and dense sources ---
# The byte-size text of the engine: binary units, one decimal, truncated.
size_text() {
  python3 -c '
import sys
b = int(sys.argv[1]); units = ["B", "KB", "MB", "GB", "TB"]
if abs(b) < 1024: print("%d B" % b); sys.exit()
v, u = b * 10 // 1024, 1
while v > 10239 and u < 4: v, u = v // 1024, u + 1
print("%d.%d %s" % (v // 10, v % 10, units[u]))' "$1"
}
du_bytes() { du -B1 "$1" | cut -f1; }
qemu-img convert -O vhdx "$work/disk.img" "$work/sparse.vhdx"
cp --sparse=never "$work/disk.img" "$work/dense.img"
# Written out before they are measured: until the page cache is flushed, the file system may
# still add blocks (ext4 allocates the extent tree of a delayed write then), and palinx and du
# would see the same file at two sizes.
sync "$work/sparse.vhdx" "$work/dense.img"
for src in "$work/sparse.vhdx" "$work/dense.img"; do
  name="sizes $(basename "$src")"
  dst="$work/sized.${src##*.}"
  run "$name" 0 trim --json "$work/sizes.json" "$src" "$dst"
  s=$(du_bytes "$src"); d=$(du_bytes "$dst")
  read -r js jo jso < <(python3 -c '
import json, sys
i = json.load(open(sys.argv[1]))["images"][0]
print(i["analysis"]["sizeOnDisk"], i["trim"]["outputSizeOnDisk"], i["trim"]["sourceSizeOnDisk"])' "$work/sizes.json")
  expect_eq "$name: json source on disk" "$js $jso" "$s $s"
  expect_eq "$name: json output on disk" "$jo" "$d"
  # The console names the room on disk where it differs from the size.
  on_disk() { [ "$1" -eq "$2" ] && echo ")" || echo "), $(size_text "$1") on disk"; }
  grep -qF "($(stat -c %s "$src") bytes$(on_disk "$s" "$(stat -c %s "$src")")" <<<"$(grep '^File size:' <<<"$out")" &&
    pass || fail "$name: console source on disk, du $s: $out"
  grep -qF "($(stat -c %s "$dst") bytes$(on_disk "$d" "$(stat -c %s "$dst")")" <<<"$(grep '^Output size:' <<<"$out")" &&
    pass || fail "$name: console output on disk, du $d: $out"
  expect_has "$name: smaller by" "$(sed -n 's/ (.*//p' <<<"$out" | grep '^Smaller by:')" "Smaller by:    $(size_text $((s - d)))"
  [ "$d" -le "$s" ] && pass || fail "$name: the copy takes more room than the source ($d > $s)"
  grep -qE '^Verified:      [0-9.]+ [KMGT]?B match what was read from the source' <<<"$out" && pass ||
    fail "$name: verified line: $out"
  rm -f "$dst" "$work/sizes.json"
done
rm -f "$work/sparse.vhdx" "$work/dense.img"

# --- a file system whose used space the image mostly never stored ---
# mke2fs leaves the journal and inode tables unwritten (lazy): used, but stored by neither side,
# so never read. Zeros written over the journal make stored blocks that hold only zeros, which the
# analysis cannot tell without reading and the trim leaves out.
truncate -s 1G "$work/lazy.img"
mke2fs -q -F -t ext4 -E lazy_itable_init=1,lazy_journal_init=1 "$work/lazy.img"
journal="$(debugfs -R "stat <8>" "$work/lazy.img" 2>/dev/null | sed -n 's/^(0-[0-9]*):\([0-9]*\)-.*/\1/p')"
qemu-img convert -q -f raw -O vdi "$work/lazy.img" "$work/lazy.vdi"
qemu-io -f vdi -c "write -q -P 0 $((journal * 4096)) 32M" "$work/lazy.vdi" >/dev/null
run "analyse stored zeros" 0 analyse "$work/lazy.vdi"
expect_has "analyse stored zeros: reclaimable" "$out" "Reclaimable at 1.0 MB blocks:   0 B (0% of the file)"
kept="$(sed -n 's/^Kept:          at most \(.*\) stored in the blocks a trim keeps; it also leaves out those that hold only zeros$/\1/p' <<<"$out")"
[ -n "$kept" ] && pass || fail "analyse stored zeros: no line of what the trim keeps: $out"
run "trim stored zeros" 0 trim "$work/lazy.vdi" "$work/lazy-out.vdi"
grep -qE '^Written as:    VDI, 1.0 MB blocks: [0-9]+ written, 32 zero, ' <<<"$out" && pass ||
  fail "trim stored zeros: the zero blocks: $out"
# What the verification compared is at most what the source stores, not the file system's used size.
verified="$(sed -n 's/^Verified:      \([0-9.]*\) \([KMG]*B\) match what was read from the source.*/\1 \2/p' <<<"$out")"
read -r number unit <<<"$verified"
awk -v n="$number" -v u="$unit" -v limit="$(stat -c %s "$work/lazy.vdi")" 'BEGIN {
  f = u == "GB" ? 1073741824 : u == "MB" ? 1048576 : u == "KB" ? 1024 : 1; exit !(n * f <= limit) }' && pass ||
  fail "trim stored zeros: verified $verified, more than the $(stat -c %s "$work/lazy.vdi") bytes the source stores"
rm -f "$work/lazy.img" "$work/lazy.vdi" "$work/lazy-out.vdi"

# --- trim --replace ---
cp --sparse=always "$work/disk.img" "$work/inplace.img"
size_before=$(du -k "$work/inplace.img" | cut -f1)
run "trim replace" 0 trim --replace "$work/inplace.img"
size_after=$(du -k "$work/inplace.img" | cut -f1)
[ "$size_after" -lt "$size_before" ] && pass || fail "replaced image smaller ($size_after vs $size_before KiB)"
ls "$work" | grep -q 'palinx-' && fail "leftovers after replace: $(ls "$work")" || pass

# --- batch ---
mkdir -p "$work/tree/sub" "$work/out"
cp --sparse=always "$work/disk.img" "$work/tree/disk10.img"
cp --sparse=always "$work/disk.img" "$work/tree/disk2.img"
cp --sparse=always "$work/disk.img" "$work/tree/Disk1.img"
cp --sparse=always "$work/disk.img" "$work/tree/sub/a.img"
echo "notes" > "$work/tree/notes.txt"
run "batch listing" 0 batch "$work/tree"
expect_eq "batch order" "$(cut -d: -f1 <<<"$out" | head -n 4 | tr '\n' ' ')" \
  "$work/tree/Disk1.img $work/tree/disk2.img $work/tree/disk10.img $work/tree/sub/a.img "

cp --sparse=always "$work/disk.img" "$work/tree/sub/disk2.img"
run "batch output-dir clash" 1 batch --output-dir "$work/out" "$work/tree/disk2.img" "$work/tree/sub/disk2.img"
expect_has "batch clash line" "$out" \
  "$work/tree/sub/disk2.img: declined: Another image is saved as $work/out/disk2.img; trim this one into a different folder"
[ -f "$work/out/disk2.img" ] && pass || fail "first copy written"

# --- batch tells what a trim frees at the image's own block size, as analyse does ---
# 64 KB files, every other one deleted: each 1 MB holds some in use, each deleted file is a
# whole 64 KB cluster of the qcow2 that a trim frees.
mkdir -p "$work/mixed/root"
for i in $(seq 0 31); do head -c 65536 /dev/urandom >"$work/mixed/root/f$i"; done
truncate -s 64M "$work/mixed/vol.img"
mke2fs -q -F -t ext4 -b 4096 -d "$work/mixed/root" "$work/mixed/vol.img" >/dev/null
for i in $(seq 1 2 31); do echo "rm /f$i"; done >"$work/mixed/rm.txt"
debugfs -w -f "$work/mixed/rm.txt" "$work/mixed/vol.img" >/dev/null 2>&1
qemu-img convert -q -f raw -O qcow2 "$work/mixed/vol.img" "$work/mixed/vol.qcow2"
run "analyse at 64 KB blocks" 0 analyse "$work/mixed/vol.qcow2"
at_block="$(sed -n 's/^Reclaimable at 64.0 KB blocks: *\([^(]*[^ (]\) (.*/\1/p' <<<"$out")"
at_1mb="$(sed -n 's/^Reclaimable at 1.0 MB blocks: *\([^(]*[^ (]\) (.*/\1/p' <<<"$out")"
[ -n "$at_block" ] && [ "$at_block" != "$at_1mb" ] && pass || fail "64 KB and 1 MB figures differ: [$at_block] [$at_1mb]"
run "batch at 64 KB blocks" 0 batch "$work/mixed/vol.qcow2"
grep -q "^$work/mixed/vol.qcow2: .*, a trim would free $at_block\$" <<<"$out" && pass ||
  fail "batch line at the block size: [$out], expected $at_block"
grep -q "^1 image, .*, a trim would free $at_block\$" <<<"$out" && pass ||
  fail "batch total at the block size: [$out], expected $at_block"

# --- recover after a half-done replace: the original set aside, the copy not yet in place ---
# The copy carries the mark a trim gives it: verified, naming the set-aside file and the size.
cp --sparse=always "$work/disk.img" "$work/half.img.palinx-old"
cp --sparse=always "$work/copy.img" "$work/half.img.palinx-tmp"
setfattr -n user.palinx -v "verified $(stat -c '%d:%i %s' "$work/half.img.palinx-old")" "$work/half.img.palinx-tmp"
run "recover" 0 recover "$work/half.img"
expect_eq "recover message" "$out" "The original is back in place as $work/half.img."
cmp -s "$work/half.img" "$work/disk.img" && pass || fail "original back"
[ ! -e "$work/half.img.palinx-old" ] && [ ! -e "$work/half.img.palinx-tmp" ] && pass || fail "recover leftovers"
run "recover nothing" 0 recover "$work/half.img"
expect_eq "recover nothing" "$out" "Nothing is left over beside $work/half.img."

# --- Ctrl+C, a closed terminal and a service manager's stop during a trim ---
bash "$root/scripts/make-demo-image.sh" "$work/big.img" 192 8
for signal in INT TERM HUP; do
  stopped=0
  for attempt in 1 2 3; do
    rm -f "$work/big-copy.img"
    "$palinx" trim --progress "$work/big.img" "$work/big-copy.img" >"$work/stdout" 2>"$work/stderr" </dev/null &
    pid=$!
    for _ in $(seq 1 400); do
      grep -q "Writing" "$work/stderr" 2>/dev/null && break
      sleep 0.02
    done
    kill -"$signal" "$pid" 2>/dev/null
    wait "$pid"
    rc=$?
    if grep -qxF "Stopped; the image is unchanged" "$work/stderr"; then stopped=1; break; fi
  done
  if [ "$stopped" -eq 1 ]; then
    pass
    expect_eq "SIG$signal exit code" "$rc" "2"
    [ ! -e "$work/big-copy.img" ] && ! ls "$work" | grep -q 'big-copy' && pass || fail "SIG$signal: output left after stop"
  else
    fail "SIG$signal never stopped a running trim: $(cat "$work/stderr")"
  fi
done

# --- a FIFO named like an image never blocks ---
mkfifo "$work/pipe.vhdx"
"$palinx" analyse "$work/pipe.vhdx" >"$work/stdout" 2>"$work/stderr" </dev/null &
pid=$!
for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  fail "analyse of a FIFO hangs"
else
  wait "$pid"
  expect_eq "FIFO declined" "$?:$(cat "$work/stderr")" \
    "1:Declined: $work/pipe.vhdx is not a file (a FIFO); only image files are read"
fi
rm -f "$work/pipe.vhdx"

# --- sources that are not plain files: one rule by kind, named or through a link ---
# A folder, a FIFO, a UNIX socket (which no open reaches) and a block device holding a disk are
# each declined in the FIFO's words, whether named themselves or through a link, by analyse, a
# trim to a copy and a replace, and nothing is written beside them.
mkdir -p "$work/kinds/folder.img"
mkfifo "$work/kinds/fifo.img"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$work/kinds/sock.img"
kinds=("folder.img:a directory" "fifo.img:a FIFO" "sock.img:a socket")
loopdev=""
if [ "$(id -u)" -ne 0 ]; then
  skip "a block device source takes root (a loop device)"
elif ! loopdev="$(losetup -f --show "$work/disk.img" 2>/dev/null)"; then
  loopdev=""
  skip "no loop device here, so no block device source is checked"
else
  kinds+=("$loopdev:a block device")
fi
for entry in "${kinds[@]}"; do
  name="${entry%%:*}" kind="${entry#*:}"
  target="$name"
  [ "${name#/}" = "$name" ] && target="$work/kinds/$name"
  ln -s "$target" "$work/kinds/link-to-$(basename "$name")"
  for source in "$target" "$work/kinds/link-to-$(basename "$name")"; do
    words="Declined: $source is not a file ($kind); only image files are read"
    run "$kind source $source: analyse" 1 analyse "$source"
    expect_eq "$kind source $source: analyse" "$err" "$words"
    run "$kind source $source: trim" 1 trim "$source" "$work/kinds-out.img"
    expect_eq "$kind source $source: trim" "$err" "$words"
    [ ! -e "$work/kinds-out.img" ] && pass || fail "$kind source $source: trim left an output"
    rm -f "$work/kinds-out.img"
    run "$kind source $source: replace" 1 trim --replace "$source"
    expect_eq "$kind source $source: replace" "$err" "$words"
  done
done
leftover="$(ls -A "$work/kinds" | grep -v '^\(folder\.img\|fifo\.img\|sock\.img\|link-to-.*\)$')"
expect_eq "sources that are no files: nothing beside them" "$leftover" ""
[ -z "$loopdev" ] || losetup -d "$loopdev"
rm -rf "$work/kinds"

# --- a replace keeps owner, group, mode, times, extended attributes and ACLs ---
cp --sparse=always "$work/disk.img" "$work/owned.img"
if [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$work/owned.img" && chmod 600 "$work/owned.img" &&
   setfattr -n user.vm -v web-1 "$work/owned.img" 2>/dev/null &&
   setfacl -m u:daemon:r "$work/owned.img" 2>/dev/null; then
  TZ=UTC touch -d '2020-01-02 03:04:05' "$work/owned.img"
  facts() { stat -c '%U:%G %a %Y' "$1"; getfacl -cp "$1" 2>/dev/null; getfattr -d -m '^user\.' "$1" 2>/dev/null | tail -n +2; }
  before="$(facts "$work/owned.img")"
  run "replace keeps owner" 0 trim --replace "$work/owned.img"
  expect_eq "replace keeps owner, mode, ACL and attributes" "$(facts "$work/owned.img")" "$before"
  expect_has "owner and mode" "$before" "nobody:nogroup 640 1577934245"
else
  skip "owner, ACL or extended attributes cannot be set here (it takes root and a volume with ACLs and user attributes)"
fi
rm -f "$work/owned.img"

# --- killed between the two renames of a replace, then a backup restored under the name ---
if strace -f -o /dev/null true 2>/dev/null; then
  cp --sparse=always "$work/disk.img" "$work/vm.img"
  strace -f -o /dev/null -e trace=renameat2 -e inject=renameat2:signal=SIGKILL:when=2 \
    "$palinx" trim --replace "$work/vm.img" >/dev/null 2>&1 </dev/null
  [ ! -e "$work/vm.img" ] && [ -f "$work/vm.img.palinx-old" ] && [ -f "$work/vm.img.palinx-tmp" ] && pass ||
    fail "kill between the renames: $(ls "$work")"
  cp --sparse=always "$work/copy.img" "$work/vm.img"
  run "recover with all three" 2 recover "$work/vm.img"
  # The copy never moved in, so the set-aside file is the disk, whatever is at the name.
  expect_eq "recover with all three" "$err" "Error: Nothing was changed: your disk is at $work/vm.img.palinx-old; $work/vm.img is a file another program created while the image was being replaced; move that file elsewhere, then run \"palinx recover\" on $work/vm.img again"
  [ -f "$work/vm.img.palinx-old" ] && [ -f "$work/vm.img.palinx-tmp" ] && cmp -s "$work/vm.img" "$work/copy.img" && pass ||
    fail "recover deleted something: $(ls "$work")"
  rm -f "$work/vm.img"
  run "recover after the backup moved" 0 recover "$work/vm.img"
  cmp -s "$work/vm.img" "$work/disk.img" && pass || fail "original back after the kill"
  rm -f "$work/vm.img"

  # A Ctrl+C that lands while the image is being swapped (at its first rename, held there long
  # enough for the program to ask for the stop) stops nothing: the report says so, and the exit
  # code is that of the finished trim. The hold (5 s) only has to outlast the poll below and the
  # signal's way on a loaded machine; the program goes on at its end either way.
  cp --sparse=always "$work/disk.img" "$work/late.img"
  ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=renameat2 -e inject=renameat2:delay_exit=5000000:when=1 \
    "$palinx" trim --replace "$work/late.img" >"$work/stdout" 2>"$work/stderr" </dev/null &
  tracer=$!
  for _ in $(seq 1 1000); do
    [ -e "$work/late.img.palinx-old" ] && break
    sleep 0.01
  done
  kill -INT "$(pgrep -P "$tracer")"
  wait "$tracer"
  rc=$?
  expect_eq "late stop exit" "$rc" 0
  expect_eq "late stop message" "$(cat "$work/stderr")" \
    "The stop came too late: the trimmed image was already in place as $work/late.img"
  grep -q '^Freed: ' "$work/stdout" && pass || fail "late stop: no report"
  rm -f "$work/late.img"
else
  skip "ptrace is not permitted here, so no kill between the renames is checked"
fi

# --- a disk changed between the analysis and the trim through a shared mapping ---
# A later state of a disk (a guest wrote a new 2 MiB file and deleted one of that size) goes into
# the image through a mapping whose pages were dirty already, so no time of the file moves, while
# palinx is held at its second open of the image (its analysis done, its trim about to begin).
# Both forms refuse, the image as it is now and nothing left beside it. The image lies on tmpfs,
# whose pages are never written back: no busy writeback can move its times meanwhile.
shm=""
[ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && shm="$(mktemp -d /dev/shm/pnxtest.XXXXXX)"
trap 'rm -rf "$work" ${shm:+"$shm"}' EXIT
if [ -n "$shm" ] && strace -f -o /dev/null true 2>/dev/null && command -v debugfs >/dev/null; then
  mkdir -p "$work/guest"
  head -c 2M /dev/urandom > "$work/guest/live.bin"
  head -c 2M /dev/urandom > "$work/new.bin"
  truncate -s 32M "$work/before.raw"
  mke2fs -q -F -t ext4 -b 4096 -d "$work/guest" "$work/before.raw"
  cp "$work/before.raw" "$work/after.raw"
  debugfs -w -R "write $work/new.bin new.bin" "$work/after.raw" >/dev/null 2>&1
  debugfs -w -R "rm live.bin" "$work/after.raw" >/dev/null 2>&1
  qemu-img convert -q -f raw -O qcow2 "$work/before.raw" "$work/before.qcow2"
  cp "$work/before.qcow2" "$work/after.qcow2"
  qemu-img convert -q -n -f raw -O qcow2 "$work/after.raw" "$work/after.qcow2"
  truncate -s "$(stat -c %s "$work/after.qcow2")" "$work/before.qcow2"
  cat > "$work/mapped.py" <<'EOF_PY'
import mmap, os, signal, subprocess, sys, time
image, after, log = sys.argv[1:4]
if os.path.exists(log):
    os.remove(log)
fd = os.open(image, os.O_RDWR)
m = mmap.mmap(fd, 0, mmap.MAP_SHARED)
for i in range(0, len(m), mmap.PAGESIZE):
    m[i] = m[i]
time.sleep(2.1)  # dirtied a while ago: no rule of time tells the writes that follow
analysed = os.stat(image)
tracer = subprocess.Popen(["strace", "-f", "-o", log, "-P", image, "-e", "trace=openat",
                           "-e", "inject=openat:signal=SIGSTOP:when=2"] + sys.argv[4:],
                          stdout=open(log + ".out", "wb"), stderr=open(log + ".err", "wb"),
                          stdin=subprocess.DEVNULL, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
for _ in range(6000):
    if os.path.exists(log) and "stopped by SIGSTOP" in open(log, errors="replace").read() or tracer.poll() is not None:
        break
    time.sleep(0.01)
m[:] = open(after, "rb").read()
# The guest lets go of the file before the trim goes on (one that holds it writable refuses the
# trim as in use); its pages stay dirty.
m.close()
os.close(fd)
now = os.stat(image)
unseen = (now.st_mtime_ns, now.st_ctime_ns) == (analysed.st_mtime_ns, analysed.st_ctime_ns)
for child in open(f"/proc/{tracer.pid}/task/{tracer.pid}/children").read().split():
    os.kill(int(child), signal.SIGCONT)
code = tracer.wait()
print(code if unseen else "the change showed in the file's times")
EOF_PY
  for form in copy replace; do
    rm -f "$shm"/*
    cp "$work/before.qcow2" "$shm/seen.qcow2"
    if [ "$form" = copy ]; then set -- "$shm/seen.qcow2" "$shm/seen-copy.qcow2"; else set -- --replace "$shm/seen.qcow2"; fi
    rc="$(python3 "$work/mapped.py" "$shm/seen.qcow2" "$work/after.qcow2" "$work/strace.log" "$palinx" trim "$@")"
    expect_eq "mapped change, $form: exit" "$rc" 1
    expect_eq "mapped change, $form: message" "$(cat "$work/strace.log.err")" \
      "Declined: $shm/seen.qcow2 changed after it was analysed; nothing was changed; analyse it again"
    cmp -s "$shm/seen.qcow2" "$work/after.qcow2" && pass || fail "mapped change, $form: the image changed"
    expect_eq "mapped change, $form: files" "$(ls "$shm" | tr '\n' ' ')" "seen.qcow2 "
  done
  rm -rf "$work"/guest "$work"/*.raw "$work"/before.qcow2 "$work"/after.qcow2 "$work"/new.bin "$work"/strace.log* \
    "$work/mapped.py" "$shm"
else
  echo "SKIP: no tmpfs at /dev/shm, ptrace is not permitted here, or debugfs is missing"
fi

# --- a program that held the image open for writing from before the run ---
# A VM that takes no lock holds the image read-write and writes only later. A launcher that
# ignores the engine's signal (passed on through exec) changes nothing: the replace refuses the
# image up front, and the holder's later write lands in the image, not in a deleted set-aside file.
mkdir -p "$work/held"
cp "$work/disk.img" "$work/held/disk.img"
cat > "$work/holder.py" <<'EOF_PY'
import os, sys, time
image, go = sys.argv[1:3]
fd = os.open(image, os.O_RDWR)
open(go + ".ready", "w").close()
while not os.path.exists(go):
    time.sleep(0.01)
os.pwrite(fd, b"HOLDER!!", 4096)
os.fsync(fd)
EOF_PY
python3 "$work/holder.py" "$work/held/disk.img" "$work/held.go" &
holder=$!
for _ in $(seq 1 500); do [ -e "$work/held.go.ready" ] && break; sleep 0.01; done
trap '' RTMIN+4
run "replace of a held image, the signal ignored" 1 trim --replace "$work/held/disk.img"
trap - RTMIN+4
expect_eq "replace of a held image, the signal ignored" "$err" \
  "Declined: $work/held/disk.img is in use by another program; the image was left as it is"
touch "$work/held.go"
wait "$holder"
expect_eq "the holder's write" "$(dd if="$work/held/disk.img" bs=1 skip=4096 count=8 status=none)" "HOLDER!!"
expect_eq "nothing beside the held image" "$(ls "$work/held" | tr '\n' ' ')" "disk.img "
rm -rf "$work/held" "$work/held.go" "$work/held.go.ready" "$work/holder.py"

# --- what a second run, recovery and batch say in the states a replace or a copy passes through ---
# The live file of the demo disk, read through its file system: a faithful trim keeps it.
live_md5() { # DISK -> prints the digest of /docs/live.bin, or nothing
  rm -f "$work/live.raw"
  qemu-img convert -q -O raw "$1" "$work/live.raw" 2>/dev/null &&
    debugfs -R "cat /docs/live.bin" "$work/live.raw?offset=1048576" 2>/dev/null | md5sum | cut -d' ' -f1
  rm -f "$work/live.raw"
}
if strace -f -o /dev/null true 2>/dev/null; then
  export ASAN_OPTIONS=detect_leaks=0
  qemu-img convert -q -O qcow2 "$work/disk.img" "$work/base.qcow2"
  live="$(live_md5 "$work/base.qcow2")"
  # A disk in 2 GB pieces: the demo disk grown past two pieces.
  cp --sparse=always "$work/disk.img" "$work/big.raw"
  truncate -s 4300M "$work/big.raw"
  mkdir -p "$work/pieces"
  qemu-img convert -q -f raw -O vmdk -o subformat=twoGbMaxExtentSparse "$work/big.raw" "$work/pieces/disk.vmdk"
  rm -f "$work/big.raw"

  # A second trim and batch while a replace is held just after its first rename (the image's name
  # empty) and just after its second: both say that the first is still running. The hold (15 s)
  # has to outlast the two runs of the sanitised program below on a loaded machine.
  for when in 1 2; do
    rm -rf "$work/busy" && mkdir "$work/busy"
    t="$work/busy/t.qcow2"
    cp "$work/base.qcow2" "$t"
    strace -f -qq -o /dev/null -e trace=renameat2 -e inject=renameat2:delay_exit=15000000:when=$when \
      "$palinx" trim --replace "$t" >/dev/null 2>"$work/first.err" </dev/null &
    first=$!
    held="$t.palinx-tmp"
    [ "$when" = 2 ] && held="$t.palinx-old"
    for _ in $(seq 1 1000); do
      if [ "$when" = 1 ]; then [ ! -e "$t" ] && break; else [ -e "$t.palinx-old" ] && [ -e "$t" ] && break; fi
      sleep 0.01
    done
    in_use="$held is in use by a trim that is still running; wait for it to finish"
    run "second trim after rename $when" 1 trim --replace "$t"
    expect_eq "second trim after rename $when" "$err" "Declined: $in_use"
    run "batch after rename $when" 1 batch --replace "$work/busy"
    expect_has "batch after rename $when" "$out" "$t: declined: $in_use"
    wait "$first"
    expect_eq "first trim held at rename $when" "$?" 0
    [ "$(ls "$work/busy")" = t.qcow2 ] && [ "$(live_md5 "$t")" = "$live" ] && pass ||
      fail "after the replace held at rename $when: $(ls "$work/busy")"
  done

  # A replace killed at each mark it sets, its folder then copied with cp -a: recovery of the copy
  # puts the disk in order or says the copy cannot be told apart, never that it is none of ours.
  for call in fsetxattr lsetxattr setxattr; do
    n=1
    while :; do
      rm -rf "$work/vm" "$work/vm-copy" && mkdir "$work/vm"
      cp "$work/base.qcow2" "$work/vm/t.qcow2"
      strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=SIGKILL:when=$n" \
        "$palinx" trim --replace "$work/vm/t.qcow2" >/dev/null 2>&1 </dev/null
      [ -e "$work/vm/t.qcow2.palinx-tmp" ] || [ -e "$work/vm/t.qcow2.palinx-old" ] || break
      cp -a "$work/vm" "$work/vm-copy"
      "$palinx" recover "$work/vm-copy/t.qcow2" >/dev/null 2>"$work/stderr" </dev/null
      rc=$?
      [ "$rc" -eq 0 ] || grep -qF "Error: The marks on these files came with copies of them and tie them to the files they were copied from, so it cannot be told whether $work/vm-copy/t.qcow2.palinx-tmp is a copy a trim made of $work/vm-copy/t.qcow2;" "$work/stderr" &&
        pass || fail "copy killed at $call #$n: exit $rc, $(cat "$work/stderr")"
      [ "$(live_md5 "$work/vm-copy/t.qcow2")" = "$live" ] && pass || fail "copy killed at $call #$n: the disk is not in place"
      n=$((n + 1))
    done
  done
  rm -rf "$work/vm" "$work/vm-copy"

  kill_copy() { # CALL N SOURCE OUTPUT: a trim to a copy killed at the N-th call of CALL
    strace -f -qq -o /dev/null -e trace="$1" -e inject="$1:signal=SIGKILL:when=$2" \
      "$palinx" trim "$3" "$4" >/dev/null 2>&1 </dev/null
  }
  expect_unfinished() { # LABEL OUTPUT REASON: batch of its folder lists the copy as unfinished
    run "batch beside $1" 1 batch "${2%/*}"
    expect_has "$1 line" "$out" "$2: declined: $3"
    grep -q "^1 image, .*; not counted: 1 unfinished copy\$" <<<"$out" && pass || fail "$1 totals: $out"
  }

  # A copy of several files killed while its files moved into place (the first file arrives
  # last): batch tells what it is and counts no image there, and recovery completes the copy.
  for when in 1 2 3 4; do
    rm -rf "$work"/pieces/o*.vmdk "$work/pieces/o.vmdk.palinx-"*
    o="$work/pieces/o.vmdk"
    kill_copy renameat2 "$when" "$work/pieces/disk.vmdk" "$o"
    expect_unfinished "a cut copy ($when)" "$o" "$o is an unfinished trimmed copy, cut while its files were being put in place; \"palinx recover\" on $o completes it"
    run "recover a cut copy ($when)" 0 recover "$o"
    expect_eq "recover a cut copy ($when)" "$out" "The trimmed copy was cut while its files were put in place; it is completed as $o."
    qemu-img check -q "$o" && [ "$(live_md5 "$o")" = "$live" ] && pass || fail "cut copy ($when) completed unsound"
  done
  rm -rf "$work"/pieces/o*.vmdk "$work/pieces/o.vmdk.palinx-"*

  # A copy of several files cut once every file was in place (the marker and folders not yet
  # removed): a second trim, analyse and recovery all say that only leftovers remain.
  for call in rmdir unlink; do
    rm -rf "$work"/pieces/o*.vmdk "$work/pieces/o.vmdk.palinx-"*
    o="$work/pieces/o.vmdk"
    kill_copy "$call" 1 "$work/pieces/disk.vmdk" "$o"
    run "second trim of a placed cut copy ($call)" 2 trim "$work/pieces/disk.vmdk" "$o"
    expect_eq "second trim of a placed cut copy ($call)" "$err" "Error: $o is in place, but an interrupted trim left files beside it; nothing was changed: \"palinx recover\" on $o removes them"
    run "analyse a placed cut copy ($call)" 0 analyse "$o"
    expect_eq "analyse a placed cut copy ($call)" "$err" "An interrupted trim left files beside $o; \"palinx recover\" puts the disk back in order."
    run "recover a placed cut copy ($call)" 0 recover "$o"
    expect_eq "recover a placed cut copy ($call)" "$out" "$o was in place; what the interrupted trim left beside it is removed."
  done
  rm -rf "$work"/pieces/o*.vmdk "$work/pieces/o.vmdk.palinx-"*

  # A copy killed while it wrote leaves its unfinished output alone: batch lists it as an
  # unfinished copy, which recovery removes.
  rm -rf "$work/killed" && mkdir "$work/killed"
  cp "$work/base.qcow2" "$work/killed/s.qcow2"
  o="$work/killed/o.qcow2"
  kill_copy fsync 1 "$work/killed/s.qcow2" "$o"
  expect_unfinished "a killed copy" "$o" "$o.palinx-tmp is an unfinished trimmed copy that a killed trim left; \"palinx recover\" on $o removes it"
  # Cleaning up is all there was to do: no error.
  run "recover a killed copy" 0 recover "$o"
  expect_eq "recover a killed copy: said" "$out$err" "No disk is at $o; the unfinished copy a killed trim left beside it is removed."
  expect_eq "recover a killed copy" "$(ls "$work/killed")" "s.qcow2"
  rm -rf "$work/killed"

  # No room while the trimmed copy is written: the image is unchanged, the copy deleted, and the
  # message names no file that is gone.
  rm -rf "$work/nospace" && mkdir "$work/nospace"
  cp "$work/base.qcow2" "$work/nospace/t.qcow2"
  t="$work/nospace/t.qcow2"
  strace -f -qq -P "$t.palinx-tmp" -o /dev/null -e trace=pwrite64 -e inject=pwrite64:error=ENOSPC:when=20 \
    "$palinx" trim --replace "$t" >/dev/null 2>"$work/stderr" </dev/null
  grep -qx "Error: Write failed at [0-9]* in the trimmed copy: No space left on device; $t is unchanged and the copy was deleted" \
    "$work/stderr" && pass || fail "no room while writing: $(cat "$work/stderr")"
  cmp -s "$t" "$work/base.qcow2" && [ "$(ls "$work/nospace")" = t.qcow2 ] && pass || fail "no room while writing: $(ls "$work/nospace")"
  rm -rf "$work/nospace"

  # No room left once the trimmed disk is in place (every open of it fails from then on): the
  # trim stands, and the failed analysis afterwards is a warning.
  for disk in qcow2 vmdk; do
    rm -rf "$work/full" "$work/trial" && mkdir "$work/full"
    if [ "$disk" = qcow2 ]; then cp "$work/base.qcow2" "$work/full/d.qcow2"; else cp "$work"/pieces/disk*.vmdk "$work/full/"; fi
    cp -a "$work/full" "$work/trial"
    name=d.qcow2
    [ "$disk" = vmdk ] && name=disk.vmdk
    d="$work/full/$name" trial="$work/trial/$name"
    # A trial run counts the opens of the disk's name up to the rename that puts the trimmed disk
    # there (taken in the folder opened at the start, by the name in it); the run that counts
    # then fails every open after it.
    strace -f -qq -e trace=openat,renameat2 -o "$work/opens" \
      "$palinx" trim --replace "$trial" >/dev/null 2>&1 </dev/null
    opens=0 before=0
    while IFS= read -r line; do
      case "$line" in
        *openat\(*\"$trial\",*) opens=$((opens + 1)) ;;
        *renameat2\(*\"$name\",\ RENAME_NOREPLACE*) before=$opens ;;
      esac
    done <"$work/opens"
    strace -f -qq -P "$d" -o /dev/null -e trace=openat -e inject=openat:error=ENOSPC:when=$((before + 1))+ \
      "$palinx" trim --replace "$d" >"$work/stdout" 2>"$work/stderr" </dev/null
    rc=$?
    expect_eq "no room after the swap ($disk): exit" "$rc" 0
    grep -q '^Freed: ' "$work/stdout" && pass || fail "no room after the swap ($disk): no report"
    expect_eq "no room after the swap ($disk)" "$(cat "$work/stderr")" \
      "Warning: the trimmed disk is in place and verified, but analysing it again failed: Cannot open $d: No space left on device"
    qemu-img check -q "$d" && [ "$(live_md5 "$d")" = "$live" ] && pass || fail "no room after the swap ($disk): unsound"
  done
  rm -rf "$work/full" "$work/trial"

  # The image set aside cannot be deleted once the trimmed disk is in place: the trim stands, and
  # its one warning says what to do; no second line sends the user to a recovery.
  rm -rf "$work/kept" && mkdir "$work/kept" && cp "$work/base.qcow2" "$work/kept/k.qcow2"
  k="$work/kept/k.qcow2"
  strace -f -qq -o /dev/null -e trace=unlink,unlinkat -e inject=unlink,unlinkat:error=EACCES \
    "$palinx" trim --replace "$k" >"$work/stdout" 2>"$work/stderr" </dev/null
  expect_eq "undeletable set-aside image: exit" "$?" 0
  expect_eq "undeletable set-aside image" "$(cat "$work/stderr")" \
    "Warning: the trimmed disk is in place but $k.palinx-old could not be deleted; remove it by hand"
  qemu-img check -q "$k" && [ -e "$k.palinx-old" ] && pass || fail "undeletable set-aside image: not as said"
  rm -rf "$work/kept"
else
  skip "ptrace is not permitted here, so the states a replace passes through are not checked"
fi

# --- one file under a link and under its own name is one image, under its own name ---
for link in a-link.qcow2 z-link.qcow2; do
  rm -rf "$work/linked" && mkdir "$work/linked"
  qemu-img convert -q -O qcow2 "$work/disk.img" "$work/linked/real.qcow2"
  ln -s real.qcow2 "$work/linked/$link"
  run "batch beside $link" 0 batch "$work/linked"
  grep -q "^$work/linked/real.qcow2: .*, a trim would free " <<<"$out" && ! grep -q "$link" <<<"$out" && pass ||
    fail "batch beside $link: $out"
  run "batch --replace beside $link" 0 batch --replace "$work/linked"
  grep -q "^$work/linked/real.qcow2: freed " <<<"$out" && grep -q "^1 image, .* before, .* freed\$" <<<"$out" && pass ||
    fail "batch --replace beside $link: $out"
  [ -L "$work/linked/$link" ] && qemu-img check -q "$work/linked/real.qcow2" && pass || fail "after the replace beside $link"
done
rm -rf "$work/linked"

# --- a file of the user's own under a leftover's name: trim, analyse and recover say the same ---
# On ext4 the file carries no mark of ours; on exFAT (through FUSE) no file carries marks, so
# nothing tells it apart from a trim's copy: it is never deleted either way.
if [ "$(id -u)" = 0 ] && command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null && [ -e /dev/fuse ]; then
  qemu-img convert -q -O qcow2 "$work/disk.img" "$work/own.qcow2"
  head -c 65536 /dev/urandom >"$work/own.bin"
  for kind in ext4 exfat; do
    vol="$work/$kind.vol" dir="$work/mnt-$kind"
    truncate -s 64M "$vol" && mkdir -p "$dir"
    if [ "$kind" = ext4 ]; then mke2fs -q -F -t ext4 "$vol"; else mkfs.exfat "$vol" >/dev/null; fi
    dev="$(losetup -f --show "$vol")" || { skip "no loop device for $kind"; continue; }
    if [ "$kind" = ext4 ]; then mount "$dev" "$dir"; else mount.exfat-fuse "$dev" "$dir" >/dev/null 2>&1; fi ||
      { losetup -d "$dev"; skip "cannot mount $kind"; continue; }
    t="$dir/t.qcow2"
    none="Files on this volume carry no marks, and no record a trim kept beside them tells which copy it made, so it cannot be told whether"
    while IFS='|' read -r fs suffix truth; do
      [ "$fs" = "$kind" ] || continue
      rm -rf "${dir:?}"/* && cp "$work/own.qcow2" "$t" && cp "$work/own.bin" "$t$suffix"
      truth="${truth//@T/$t}"
      truth="${truth//@N/$none}"
      run "own $suffix on $kind: trim" 2 trim --replace "$t"
      expect_eq "own $suffix on $kind: trim" "$err" "Error: $truth"
      run "own $suffix on $kind: analyse" 0 analyse --json "$work/own.json" "$t"
      expect_eq "own $suffix on $kind: analyse" "$err" "Left beside the image: $truth."
      grep -qF "\"leftoverLeftAlone\" : \"$truth\"" "$work/own.json" && pass || fail "own $suffix on $kind: report"
      run "own $suffix on $kind: recover" 2 recover "$t"
      expect_eq "own $suffix on $kind: recover" "$err" "Error: $truth"
      cmp -s "$t$suffix" "$work/own.bin" && cmp -s "$t" "$work/own.qcow2" && pass || fail "own $suffix on $kind: a file changed"
    done <<'CASES'
ext4|.palinx-tmp|@T.palinx-tmp is no copy that a trim made of @T; nothing was changed: remove it yourself if it is not needed
ext4|.palinx-old|@T is in place but is not the trimmed copy that @T.palinx-old was set aside for; nothing was changed: find out which is your disk, and remove the other yourself
exfat|.palinx-tmp|@N @T.palinx-tmp is a copy a trim made of @T; nothing was changed: once sure it is not needed, remove it yourself
exfat|.palinx-old|@N @T is the trimmed copy that @T.palinx-old was set aside for; nothing was changed: once sure @T is your disk, remove @T.palinx-old yourself
CASES
    umount "$dir" && losetup -d "$dev"
    rm -f "$vol"
  done
  rm -f "$work/own.qcow2" "$work/own.bin"
else
  skip "not root, or no exFAT through FUSE here, so a user's file under a leftover's name is not checked"
fi

# --- on exFAT (no marks) a copy killed while written is told by the record kept beside it ---
# Recovery removes the copy and the record; a file of the user's own put under the copy's name
# with older times is not vouched for and stays. An analysis with a same-sized file of the user's
# under that name reads no more than one without it: only recovery compares the two.
if [ "$(id -u)" = 0 ] && command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null &&
  [ -e /dev/fuse ] && command -v strace >/dev/null && strace -qq -o /dev/null true 2>/dev/null; then
  vol="$work/rec.vol" dir="$work/mnt-rec"
  truncate -s 192M "$vol" && mkfs.exfat "$vol" >/dev/null && mkdir -p "$dir"
  if dev="$(losetup -f --show "$vol")" && { mount.exfat-fuse "$dev" "$dir" >/dev/null 2>&1 || { losetup -d "$dev"; false; }; }; then
    t="$dir/k.qcow2"
    qemu-img convert -q -O qcow2 "$work/disk.img" "$work/k.qcow2"
    for when in 2 30; do
      cp "$work/k.qcow2" "$t"
      { ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=pwrite64 \
        -e inject=pwrite64:signal=SIGKILL:when=$when "$palinx" trim --replace "$t" >/dev/null 2>&1; } 2>/dev/null
      [ -e "$t.palinx-tmp" ] && [ -e "$t.palinx-rec" ] && pass || fail "killed copy on exFAT ($when): nothing left to recover"
      run "killed copy on exFAT ($when): analyse" 0 analyse "$t"
      expect_eq "killed copy on exFAT ($when): analyse" "$err" "An interrupted trim left files beside $t; \"palinx recover\" puts the disk back in order."
      run "killed copy on exFAT ($when): recover" 0 recover "$t"
      expect_eq "killed copy on exFAT ($when): recover" "$out" "$t was in place; what the interrupted trim left beside it is removed."
      expect_eq "killed copy on exFAT ($when): left" "$(ls "$dir")" "k.qcow2"
      cmp -s "$t" "$work/k.qcow2" && pass || fail "killed copy on exFAT ($when): the disk changed"
    done
    # A trim killed as it writes its record, which stands under a hidden name until it is written
    # (exFAT makes no file without a name): recovery removes that file and says so; killed so
    # again, the next trim in the folder, of another disk, removes it.
    hidden_left() { ls -A "$dir" | grep -cE '^\.palinx-[0-9a-f]{8}-[0-9a-f]{8}$'; }
    for next in recover trim; do
      { ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=pwrite64 \
        -e inject=pwrite64:signal=SIGKILL:when=1 "$palinx" trim --replace "$t" >/dev/null 2>&1; } 2>/dev/null
      expect_eq "killed record on exFAT, then $next: hidden files" "$(hidden_left)" 1
      if [ "$next" = recover ]; then
        run "killed record on exFAT: recover" 0 recover "$t"
        expect_eq "killed record on exFAT: recover" "$out" "$t was in place; what the interrupted trim left beside it is removed."
      else
        cp "$work/k.qcow2" "$dir/o.qcow2"
        run "killed record on exFAT: the next trim" 0 trim --replace "$dir/o.qcow2"
        rm -f "$dir/o.qcow2"
      fi
      expect_eq "killed record on exFAT, then $next: left" "$(ls -A "$dir")" "k.qcow2"
      cmp -s "$t" "$work/k.qcow2" && pass || fail "killed record on exFAT, then $next: the disk changed"
    done
    # A trim stopped as its copy takes its name, its record long written: the trim holds its
    # record, and recovery declines and leaves it; the trim then goes on to its end.
    # (exFAT through FUSE makes no file without a name: the copy is renamed to its name, and the
    # first call that names it is that rename; a count is kept per call, so only one is traced.)
    ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -P "$t.palinx-tmp" -e trace=renameat2 \
      -e inject=renameat2:signal=SIGSTOP:when=1 "$palinx" trim --replace "$t" >/dev/null 2>&1 &
    tracer=$!
    stopped=""
    for _ in $(seq 600); do
      trimmer="$(pgrep -P "$tracer" | head -n1)"
      # Stopped with its record there: strace's child stops once on its own too, before its exec.
      case "$([ -n "$trimmer" ] && ps -o stat= -p "$trimmer")" in [tT]*) [ -e "$t.palinx-rec" ] && stopped=1 && break ;; esac
      sleep 0.1
    done
    if [ -n "$stopped" ] && [ -e "$t.palinx-rec" ] && [ ! -e "$t.palinx-tmp" ]; then
      run "recover during a trim on exFAT" 1 recover "$t"
      expect_eq "recover during a trim on exFAT" "$err" "Declined: A trim of $t is running; nothing was changed"
      [ -e "$t.palinx-rec" ] && pass || fail "recover during a trim on exFAT: the running trim's record is gone"
      kill -CONT "$trimmer"
      wait "$tracer"
      expect_eq "recover during a trim on exFAT: the trim" "$?" 0
      expect_eq "recover during a trim on exFAT: left" "$(ls "$dir")" "k.qcow2"
      cp "$work/k.qcow2" "$t"
    else
      kill -KILL "$tracer" $trimmer 2>/dev/null
      wait "$tracer"
      fail "recover during a trim on exFAT: the trim never stopped between its record and its copy"
    fi
    # The user's own file, older than the record, under the copy's name.
    { ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=pwrite64 \
      -e inject=pwrite64:signal=SIGKILL:when=2 "$palinx" trim --replace "$t" >/dev/null 2>&1; } 2>/dev/null
    head -c 65536 /dev/urandom >"$work/own.bin" && cp "$work/own.bin" "$t.palinx-tmp" && touch -d 2001-01-01 "$t.palinx-tmp"
    run "own file under a recorded copy's name" 2 recover "$t"
    cmp -s "$t.palinx-tmp" "$work/own.bin" && pass || fail "own file under a recorded copy's name: it changed or is gone"
    kill_at() { # WHEN ARGS...: palinx killed at its WHEN-th pwrite64
      local when="$1"
      shift
      { ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=pwrite64 \
        -e inject=pwrite64:signal=SIGKILL:when="$when" "$palinx" "$@" >/dev/null 2>&1; } 2>/dev/null
    }
    # The user's own file, newer than the record, under the copy's name, after a trim in place and
    # after a copy: it does not fit what the record says of the copy (a disk of its format and
    # virtual size, zeros where an unfinished copy's signature goes), so it stays, in the words
    # for a file recovery cannot tell.
    qemu-img create -q -f vhdx "$work/own.vhdx" 40M
    qemu-img create -q -f qcow2 "$work/own.qcow2" 40M
    c="$dir/c.qcow2"
    stranger="Files on this volume carry no marks, and the record a trim kept beside them, $t.palinx-rec, does not vouch for $t.palinx-tmp, so it cannot be told whether $t.palinx-tmp is a copy a trim made of $t; nothing was changed: once sure it is not needed, remove it yourself"
    for own in own.vhdx own.qcow2 own.bin; do
      rm -f "$dir"/* && cp "$work/k.qcow2" "$t"
      kill_at 2 trim --replace "$t"
      [ -e "$t.palinx-rec" ] && pass || fail "newer $own: the killed trim in place kept no record"
      cp "$work/$own" "$t.palinx-tmp"
      run "newer $own beside the disk: recover" 2 recover "$t"
      expect_eq "newer $own beside the disk: recover" "$err" "Error: $stranger"
      run "newer $own beside the disk: trim" 2 trim --replace "$t"
      expect_eq "newer $own beside the disk: trim" "$err" "Error: $stranger"
      cmp -s "$t.palinx-tmp" "$work/$own" && cmp -s "$t" "$work/k.qcow2" && pass ||
        fail "newer $own beside the disk: a file changed or is gone"
      kill_at 2 trim "$work/k.qcow2" "$c"
      [ -e "$c.palinx-rec" ] && [ ! -e "$c" ] && pass || fail "newer $own: the killed copy kept no record"
      cp "$work/$own" "$c.palinx-tmp"
      run "newer $own for a copy: recover" 2 recover "$c"
      if [ "$own" = own.bin ]; then
        # No disk at all: never called a copy that may be whole.
        case "$err" in
          "Error: No disk is at $c, and $c.palinx-tmp does not open as a disk ("*"), so it is no whole trimmed copy; nothing tells that a trim made it, and nothing was deleted: remove it yourself if it is not needed") pass ;;
          *) fail "newer $own for a copy: recover: got [$err]" ;;
        esac
      else
        expect_eq "newer $own for a copy: recover" "$err" "Error: No disk is at $c, and $c.palinx-tmp may be a whole trimmed copy whose check was cut short; nothing was deleted: rename it to $c and check it with \"palinx analyse\" before you use it, or remove it yourself if it is not needed"
      fi
      run "newer $own for a copy: trim" 2 trim "$work/k.qcow2" "$c"
      expect_eq "newer $own for a copy: trim" "$err" "Error: $c.palinx-tmp is left over from an earlier trim, or is no file of ours; remove it, or choose another name"
      cmp -s "$c.palinx-tmp" "$work/$own" && pass || fail "newer $own for a copy: it changed or is gone"
    done
    # A record of an earlier kind holds no tie to its copy: it vouches for no file that could be
    # the user's, whatever its times and facts. What it cannot vouch for stays.
    for earlier in 'palinx copy record\nk.qcow2.palinx-tmp\n' 'palinx copy record\nk.qcow2.palinx-tmp\nQCOW2 58720256 126156800\n'; do
      rm -f "$dir"/* && cp "$work/k.qcow2" "$t"
      kill_at 30 trim --replace "$t"
      printf "$earlier" >"$t.palinx-rec" && touch "$t.palinx-tmp" && cp "$t.palinx-tmp" "$work/cut.bin"
      run "killed copy under an earlier record: recover" 2 recover "$t"
      cmp -s "$t.palinx-tmp" "$work/cut.bin" && pass || fail "killed copy under an earlier record: it changed or is gone"
    done
    rm -f "$dir"/* "$work/cut.bin"
    # A trim killed, its copy removed by hand, and a file of the user's put under the copy's name:
    # the record beside it was made with another copy, and vouches for nothing here. Neither
    # recovery nor a new trim deletes the file. A VHDX holding data, of the disk's own size; a
    # file whose first bytes are zeros; a text. (A raw disk on exFAT is never trimmed in place:
    # it would free nothing there, so no trim leaves a record beside one.)
    truncate -s 58720256 "$work/ownsame.raw" && printf 'the user keeps this' |
      dd of="$work/ownsame.raw" bs=1 seek=1048576 conv=notrunc 2>/dev/null
    qemu-img convert -q -f raw -O vhdx "$work/ownsame.raw" "$work/ownsame.vhdx"
    qemu-img convert -q -f raw -O vhdx "$work/disk.img" "$work/k.vhdx"
    { head -c 4 /dev/zero && head -c 610000 /dev/urandom; } >"$work/own600.bin"
    head -c 840 /dev/urandom | base64 | head -c 840 >"$work/own840.txt"
    for c in "k.vhdx ownsame.vhdx 30" "k.qcow2 own600.bin 30" "k.vhdx own840.txt 30"; do
      read -r disk own when <<<"$c"
      d="$dir/$disk"
      rm -f "$dir"/* && cp "$work/$disk" "$d"
      kill_at "$when" trim --replace "$d"
      [ -e "$d.palinx-rec" ] && [ -e "$d.palinx-tmp" ] && pass || fail "$own beside a stale record: nothing left"
      rm -f "$d.palinx-tmp" && cp "$work/$own" "$d.palinx-tmp"
      run "$own beside a stale record: recover" 2 recover "$d"
      cmp -s "$d.palinx-tmp" "$work/$own" && pass || fail "$own beside a stale record: recover deleted it"
      run "$own beside a stale record: trim" 2 trim --replace "$d"
      cmp -s "$d.palinx-tmp" "$work/$own" && cmp -s "$d" "$work/$disk" && pass ||
        fail "$own beside a stale record: a trim changed a file or deleted one"
    done
    rm -f "$dir"/* "$work/ownsame.raw" "$work/ownsame.vhdx" "$work/k.vhdx" "$work/own600.bin" "$work/own840.txt"
    # A raw disk and a same-sized file of the user's beside it that differs at its last byte.
    head -c 33554432 /dev/urandom >"$dir/r.img"
    read_bytes() { # ARGS -> sets read to the bytes palinx read
      ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=pread64,read -o "$work/reads" "$palinx" "$@" >/dev/null 2>&1
      read="$(sed -n 's/.*= \([0-9][0-9]*\)$/\1/p' "$work/reads" | awk '{ s += $1 } END { print s + 0 }')"
    }
    read_bytes analyse "$dir/r.img"
    alone="$read"
    cp "$dir/r.img" "$dir/r.img.palinx-tmp" && printf 'x' | dd of="$dir/r.img.palinx-tmp" bs=1 seek=33554431 conv=notrunc 2>/dev/null
    read_bytes analyse "$dir/r.img"
    [ "$read" -le $((alone + 1048576)) ] && pass || fail "analysis beside a same-sized file read $read bytes, alone $alone"
    run "same-sized file of the user's: recover" 2 recover "$dir/r.img"
    [ -e "$dir/r.img.palinx-tmp" ] && pass || fail "same-sized file of the user's: recover deleted it"
    umount "$dir"
    losetup -d "$dev"
  else
    skip "cannot mount exFAT through FUSE, so records of copies are not checked"
  fi
  rm -f "$vol" "$work/k.qcow2" "$work/own.bin" "$work/own.vhdx" "$work/own.qcow2"
else
  skip "not root, or no exFAT through FUSE or strace here, so records of copies are not checked"
fi

# --- a raw disk on a volume that keeps no holes (exFAT through FUSE) ---
# The analysis says that a trim in place frees nothing there, and what a copy elsewhere takes; a
# replace declines before a byte of its copy is written, and the disk is left as it is.
if [ "$(id -u)" = 0 ] && command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null &&
  [ -e /dev/fuse ] && command -v strace >/dev/null && strace -qq -o /dev/null true 2>/dev/null; then
  vol="$work/holes.vol" dir="$work/mnt-holes"
  truncate -s 160M "$vol" && mkfs.exfat "$vol" >/dev/null && mkdir -p "$dir"
  if dev="$(losetup -f --show "$vol")" && { mount.exfat-fuse "$dev" "$dir" >/dev/null 2>&1 || { losetup -d "$dev"; false; }; }; then
    r="$dir/r.img"
    cp "$work/disk.img" "$r"
    run "raw disk on exFAT: analyse" 0 analyse "$r"
    expect_has "raw disk on exFAT: analyse" "$out" \
      "In place:      frees nothing: $dir/ keeps no sparse files, and a raw image takes its whole length there"
    grep -q "^Elsewhere:     a trimmed copy takes at most .* on a volume that keeps sparse files, leaving out what is reclaimable above\$" <<<"$out" &&
      pass || fail "raw disk on exFAT: analyse: $out"
    run "raw disk on exFAT: json" 0 analyse --json - "$r"
    grep -q '"inPlace" : 0' <<<"$out" && pass || fail "raw disk on exFAT: json: $out"
    # The listing agrees: nothing in place, and what a copy elsewhere leaves out.
    run "raw disk on exFAT: batch" 0 batch "$dir"
    grep -qx "$r: .*, a trim would free nothing in place (its volume keeps no sparse files), [1-9][0-9.]* [KMG]B as a copy elsewhere" <<<"$out" &&
      grep -qx "1 image, .*, a trim would free [1-9][0-9.]* [KMG]B, 0 B of it in place" <<<"$out" && pass ||
      fail "raw disk on exFAT: batch: $out"
    ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=open,openat,creat -o "$work/opens" \
      "$palinx" trim --replace "$r" >"$work/stdout" 2>"$work/stderr" </dev/null
    expect_eq "raw disk on exFAT: replace exit" "$?" 1
    expect_eq "raw disk on exFAT: replace" "$(cat "$work/stderr")" "Declined: Nothing to free: $dir/ keeps no sparse files, so a raw image takes its whole length there, trimmed or not; left as it is (a trimmed copy on another volume, or as VHDX, is smaller)"
    grep -q 'palinx-tmp.*O_CREAT' "$work/opens" && fail "raw disk on exFAT: a copy was made before the decline" || pass
    cmp -s "$r" "$work/disk.img" && pass || fail "raw disk on exFAT: the disk changed"
    expect_eq "raw disk on exFAT: left" "$(ls "$dir")" "r.img"
    # The same volume full and mounted for a user who cannot read its device, with udev's database
    # hidden: nothing names the volume, and the scratch file that would ask it cannot be written.
    # The analysis says that in place nothing is certain, rather than nothing at all.
    umount "$dir"
    chmod 755 "$work"
    if mount.exfat-fuse -o uid=65534,gid=65534 "$dev" "$dir" >/dev/null 2>&1; then
      dd if=/dev/zero of="$dir/fill" bs=1M status=none 2>/dev/null
      as_nobody() { # ARGS: runs palinx as nobody where udev's database is an empty folder
        bash "$root/tests/support/own-mounts.sh" "$dir" sh -c 'if [ -d /run/udev/data ]; then mount -t tmpfs none /run/udev/data || exit 9; fi
          exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"' sh "$@" >"$work/stdout" 2>"$work/stderr" </dev/null
        rc=$?
        out="$(cat "$work/stdout")"
      }
      as_nobody test -r "$dev"
      if [ "$rc" = 0 ] || ! command -v setpriv >/dev/null; then
        skip "nobody can read $dev here, so an unnamed full exFAT volume is not checked"
      else
        as_nobody "$palinx" analyse "$r"
        expect_eq "raw disk on a full unnamed exFAT: analyse exit" "$rc" 0
        expect_has "raw disk on a full unnamed exFAT: analyse" "$out" \
          "In place:      not known: whether $dir/ keeps sparse files could not be told; if it keeps none, a raw image takes its whole length there and a trim in place frees nothing"
        expect_eq "raw disk on a full unnamed exFAT: left" "$(ls -A "$dir")" "$(printf 'fill\nr.img')"
      fi
      umount "$dir"
    else
      skip "cannot mount exFAT through FUSE for another user, so an unnamed full volume is not checked"
    fi
    losetup -d "$dev"
  else
    skip "cannot mount exFAT through FUSE, so a raw disk on a volume without holes is not checked"
  fi
  rm -f "$vol" "$work/opens"
else
  skip "not root, or no exFAT through FUSE or strace here, so a raw disk on a volume without holes is not checked"
fi

# --- a FUSE volume that serves a folder (bindfs) ---
# A program that opened the folder's own file is unseen through FUSE: batch --replace refuses the
# image there in words that say why, and leaves it as it is; a copy to another folder goes on.
if [ "$(id -u)" = 0 ] && command -v bindfs >/dev/null && [ -e /dev/fuse ]; then
  back="$work/back" pass="$work/pass"
  mkdir -p "$back" "$pass"
  qemu-img convert -O qcow2 "$work/disk.img" "$back/d.qcow2"
  if bindfs "$back" "$pass" 2>/dev/null; then
    cp "$back/d.qcow2" "$work/d-before.qcow2"
    run "replace on bindfs" 1 batch --replace "$pass"
    expect_has "replace on bindfs" "$out" "$pass/d.qcow2: declined: $pass/d.qcow2 may be in use by another program, which cannot be ruled out here (it is on a FUSE volume that serves the folder $back, whose files a program may hold open for writing unseen through it); the image was left as it is: save a trimmed copy instead"
    cmp -s "$back/d.qcow2" "$work/d-before.qcow2" && pass || fail "replace on bindfs: the disk changed"
    expect_eq "replace on bindfs: left" "$(ls "$back")" "d.qcow2"
    run "copy from bindfs" 0 batch --output-dir "$work/from-pass" "$pass"
    [ -e "$work/from-pass/d.qcow2" ] && pass || fail "copy from bindfs: no copy"
    # bindfs tells no holes of a sparse raw disk (no SEEK_DATA): every byte counts as stored, yet
    # no figure says that a trim frees more than the file takes.
    cp --sparse=always "$work/disk.img" "$back/r.img"
    run "sparse raw disk on bindfs" 0 analyse "$pass/r.img"
    shares="$(grep -o '([0-9]*%' <<<"$out" | tr -d '(%')"
    [ -n "$shares" ] && pass || fail "sparse raw disk on bindfs: no share in [$out]"
    for share in $shares; do
      [ "$share" -le 100 ] && pass || fail "sparse raw disk on bindfs: a share of $share% in [$out]"
    done
    umount "$pass"
  else
    skip "cannot mount bindfs, so a FUSE volume that serves a folder is not checked"
  fi
  rm -rf "$back" "$pass" "$work/from-pass" "$work/d-before.qcow2"
else
  skip "not root, or no bindfs or FUSE here, so a FUSE volume that serves a folder is not checked"
fi

# --- FUSE volumes that number each name on their own (a mergerfs pool, an sshfs folder) ---
# A name linked to a file there has a number of its own: trim and batch --output-dir write their
# copies there and leave nothing beside them, and a replace is refused in words that say why.
sftp_server=""
for s in /usr/lib/openssh/sftp-server /usr/libexec/sftp-server /usr/lib/sftp-server; do
  [ -x "$s" ] && sftp_server="$s"
done
printf '#!/bin/sh\nexec %s\n' "$sftp_server" >"$work/sftp"
chmod +x "$work/sftp"
for volume in mergerfs sshfs; do
  back="$work/back-$volume" served="$work/served-$volume"
  if [ "$(id -u)" != 0 ] || ! command -v "$volume" >/dev/null || [ ! -e /dev/fuse ] ||
    { [ "$volume" = sshfs ] && [ -z "$sftp_server" ]; }; then
    skip "not root, or no $volume, sftp-server or FUSE here, so copies onto $volume are not checked"
    continue
  fi
  mkdir -p "$back" "$served"
  if [ "$volume" = mergerfs ]; then
    mergerfs "$back" "$served" 2>/dev/null
  else
    sshfs -o ssh_command="$work/sftp" "localhost:$back" "$served" 2>/dev/null
  fi
  if ! mountpoint -q "$served"; then
    skip "cannot mount $volume, so copies onto it are not checked"
    rm -rf "$back" "$served"
    continue
  fi
  qemu-img convert -O qcow2 "$work/disk.img" "$work/d.qcow2"
  run "trim onto $volume" 0 trim "$work/d.qcow2" "$served/t.qcow2"
  qemu-img check -q "$back/t.qcow2" && pass || fail "trim onto $volume: the copy is damaged"
  mkdir "$served/out"
  run "batch onto $volume" 0 batch --output-dir "$served/out" "$work/d.qcow2"
  qemu-img check -q "$back/out/d.qcow2" && pass || fail "batch onto $volume: the copy is damaged"
  cp "$work/d.qcow2" "$served/r.qcow2"
  run "replace on $volume" 1 trim --replace "$served/r.qcow2"
  # A pool names the folder it serves; sshfs names its source, whose daemon reads no device or image.
  grep -qF "Declined: $served/r.qcow2 may be in use by another program, which cannot be ruled out here (it is on a FUSE volume " <<<"$err" &&
    pass || fail "replace on $volume: no refusal that says why in [$err]"
  cmp -s "$work/d.qcow2" "$back/r.qcow2" && pass || fail "replace on $volume: the disk changed"
  expect_eq "left on $volume" "$(cd "$back" && ls -A . out | tr '\n' ' ')" ".: out r.qcow2 t.qcow2  out: d.qcow2 "
  # A batch killed while its scratch file tells whether the volume keeps holes (at the file's
  # flush) leaves that file; the next batch there removes it, and so does recover, which says so.
  if command -v strace >/dev/null && strace -qq -o /dev/null true 2>/dev/null; then
    mkdir "$served/k"
    cp "$work/d.qcow2" "$served/k/t.qcow2"
    for how in batch recover; do
      { strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:signal=SIGKILL:when=1 \
        "$palinx" batch "$served/k" >/dev/null 2>&1 </dev/null; } 2>/dev/null
      killed="$(cd "$back/k" && ls -A | grep '^\.palinx-holes-' | tr '\n' ' ')"
      if [ -z "$killed" ]; then
        fail "a batch on $volume killed at its first flush left no scratch file: $(ls -A "$back/k")"
        continue
      fi
      if [ "$how" = batch ]; then
        run "batch on $volume beside a killed batch's scratch file" 0 batch "$served/k"
      else
        run "recover on $volume beside a killed batch's scratch file" 0 recover "$served/k/t.qcow2"
        expect_eq "recover on $volume beside a killed batch's scratch file" "$out" \
          "Removed from $served/k what killed runs left there: ${killed% }.
Nothing else is left over beside $served/k/t.qcow2."
      fi
      expect_eq "$how on $volume beside a killed batch's scratch file: files" "$(ls -A "$back/k" | tr '\n' ' ')" "t.qcow2 "
    done
  else
    skip "ptrace is not permitted here, so no batch on $volume is killed during its hole probe"
  fi
  umount "$served"
  rm -rf "$back" "$served" "$work/d.qcow2"
done
rm -f "$work/sftp"

# --- batch counts images apart from files named like images that are none ---
mkdir -p "$work/named"
cp --sparse=always "$work/disk.img" "$work/named/disk.img"
printf 'notes' >"$work/named/notes.vhdx"
printf 'a list' >"$work/named/list.vmdk"
run "batch of named files" 1 batch "$work/named"
grep -q "^1 image, .*, a trim would free .*; not counted: 2 files that are not disk images\$" <<<"$out" && pass ||
  fail "batch of named files: $out"
rm -rf "$work/named"

# --- a name too long to take the endings a replace adds ---
long="$work/$(printf 'v%.0s' $(seq 1 246)).img"
cp --sparse=always "$work/disk.img" "$long"
run "replace of a 250-byte name" 1 trim --replace "$long"
expect_eq "replace of a 250-byte name" "$err" "Declined: The image's file name is 250 bytes long; at most 244 are possible to replace it, as .palinx-tmp and .palinx-old are added to it while it is replaced: give it a name of at most 244 bytes, or save a trimmed copy"
rm -f "$long"

# --- a copy cut short is declined (exit 1), naming the file it was cut from ---
qemu-img convert -O qcow2 "$work/disk.img" "$work/cut.qcow2"
truncate -s 512 "$work/cut.qcow2"
run "truncated qcow2" 1 analyse "$work/cut.qcow2"
expect_eq "truncated qcow2" "$err" "Declined: $work/cut.qcow2 is truncated: first cluster at 0x0 (65536 bytes) lies outside the 512-byte file"
run "truncated qcow2 trim" 1 trim "$work/cut.qcow2" "$work/cut-out.qcow2"
[ ! -e "$work/cut-out.qcow2" ] && pass || fail "truncated qcow2 trim: an output was left"
# One byte short: its last cluster starts inside the file and ends past it.
qemu-img convert -O qcow2 "$work/disk.img" "$work/cut.qcow2"
truncate -s -1 "$work/cut.qcow2"
run "qcow2 one byte short" 1 analyse "$work/cut.qcow2"
grep -qx "Declined: $work/cut.qcow2 is truncated: .* lies outside the $(stat -c %s "$work/cut.qcow2")-byte file" <<<"$err" &&
  pass || fail "qcow2 one byte short: $err"
rm -f "$work/cut.qcow2"

echo "$passes passed, $failures failed, $skipped parts skipped"
[ "$failures" -eq 0 ] || exit 1
[ "$skipped" -eq 0 ] || exit 77
