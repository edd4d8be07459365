#!/usr/bin/env bash
# What an analysis reads of an image: the tables and the file systems' metadata, not the data of
# the blocks a trim keeps (what a copy stores of those is read only where a copy's room is asked
# for). Counted as the bytes the process reads through system calls (rchar, page cache included,
# so no cold cache is needed): read from /proc/self/io of a Python parent before and after it
# reaps palinx, whose counts the kernel adds to its parent's. Two cases: `palinx analyse` of a
# 1 GiB raw ext4 image holding 256 MiB of files, and the job runner listing N copies of it as the
# window lists a folder (`palinx batch FOLDER`, which analyses every image and trims none).
# Goal: no more than the stored figure of the metadata these analyses read (measured in images
# made the same way by an engine that reads no data) plus a small fixed budget, 1 MiB for the
# analysis and 1 MiB an image for the listing; the script exits 1 when one is missed. An engine
# that read the kept data on every analysis to estimate a copy read 65.1 MiB for the analysis and
# 521 MiB for the listing of 8.
# $ROUNDS rounds (default 3), $IMAGES images listed (default 8).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$(dirname "$0")/lib.sh"
find_palinx
rounds="${ROUNDS:-3}"
images="${IMAGES:-8}"
make_work analysereads

# The stored figures: bytes the analyses read of the metadata of these images (tables, layout,
# the ext4 volume's superblock, descriptors, bitmaps and inodes) and the program's own start,
# rounded up.
stored_analyse=131072       # 0.11 MiB measured: 115 KiB
stored_list_each=196608     # 1.34 MiB measured for 8: 172 KiB each
budget_analyse=$((1 * 1048576))
budget_list_each=$((1 * 1048576))

# Bytes read through system calls by a command and every process it starts.
cat > "$work/reads.py" <<'EOF_PY'
import subprocess, sys
def rchar():
    for line in open("/proc/self/io"):
        if line.startswith("rchar:"):
            return int(line.split()[1])
    sys.exit("no rchar in /proc/self/io")
before = rchar()
code = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
after = rchar()
if code not in (0, 1):
    sys.exit(f"{sys.argv[1:]} failed with exit code {code}")
print(after - before)
EOF_PY

echo "making the 1 GiB ext4 image holding 256 MiB..." >&2
make_stale_ext4 "$work/disk.img" 1G 64 0 4M
mkdir "$work/list"
for i in $(seq 1 "$images"); do cp --sparse=always "$work/disk.img" "$work/list/disk$i.img"; done
echo "method: rchar of the process tree around each command (the images in the page cache); $rounds rounds; medians (min..max)"

reads_of() {  # command...
  python3 "$work/reads.py" "$@"
}

check_reads() {  # name, goal bytes, command...
  local name="$1" goal="$2" values=()
  shift 2
  for _ in $(seq 1 "$rounds"); do values+=("$(reads_of "$@")"); done
  local median lo hi
  read -r median lo hi <<<"$(stats "${values[@]}")"
  report_check "$(printf '%s: read %.2f MiB (%.2f..%.2f), goal at most %.2f MiB' "$name" \
    "$(python3 -c "print($median / 1048576)")" "$(python3 -c "print($lo / 1048576)")" \
    "$(python3 -c "print($hi / 1048576)")" "$(python3 -c "print($goal / 1048576)")")" "$median <= $goal"
}

check_reads "analyse of 1 GiB holding 256 MiB" $((stored_analyse + budget_analyse)) "$palinx" analyse "$work/disk.img"
check_reads "listing $images such images" $(((stored_list_each + budget_list_each) * images)) \
  "$palinx" batch "$work/list"
exit "$failed"
