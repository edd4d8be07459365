#!/usr/bin/env bash
# Seeds for fuzz_Fs.Ntfs: small mkntfs volumes filled with ntfscp, written as sparse volumes
# (8-byte length, then 4-byte sector number + 512 bytes for every sector worth keeping). The
# sectors of $LogFile and $UpCase, which the reader never reads, are left out.
set -euo pipefail
out="$1"
mkdir -p "$out"
command -v mkntfs >/dev/null || PATH="$PATH:/sbin:/usr/sbin"
if ! command -v mkntfs >/dev/null || ! command -v ntfscp >/dev/null; then
  echo "ntfs-3g tools missing: no NTFS seeds" >&2
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# encode IMAGE NAME: writes the sparse form of IMAGE to $out/NAME.
encode() {
  local img="$1" name="$2" skip=""
  for inode in 2 10; do
    skip+="$(ntfsinfo -v -i $inode "$img" | awk '/Runlist:/ {r=1; next} r && $1 ~ /^0x/ && $2 ~ /^0x/ {print $2, $3} r && $1 !~ /^0x/ {r=0}') "
  done
  local cluster
  cluster="$(ntfsinfo -m "$img" | awk '/Cluster Size:/ {print $3}')"
  python3 - "$img" "$out/$name" "$cluster" $skip <<'PY'
import struct, sys
img, dest, cluster = sys.argv[1], sys.argv[2], int(sys.argv[3])
pairs = sys.argv[4:]
skip = set()
for lcn, length in zip(pairs[0::2], pairs[1::2]):
    first, count = int(lcn, 16) * cluster // 512, int(length, 16) * cluster // 512
    skip.update(range(first, first + count))
data = open(img, "rb").read()
with open(dest, "wb") as f:
    f.write(struct.pack("<Q", len(data)))
    for i in range(0, len(data) // 512):
        s = data[i * 512:(i + 1) * 512]
        if i in skip or not s.strip(b"\0"):
            continue
        f.write(struct.pack("<I", i) + s)
PY
}

make() {
  local img="$work/$1.img" size="$2" cluster="$3"
  truncate -s "$size" "$img"
  mkntfs -F -Q -c "$cluster" -L "seed" "$img" >/dev/null 2>&1
}

head -c 3000 /dev/zero >"$work/small"
head -c 100 /dev/zero | tr "\\0" s >"$work/stream"
head -c 20000 /dev/zero >"$work/mid"
head -c 8192 /dev/zero >"$work/hib"
printf 'HIBR' | dd of="$work/hibr" bs=1 conv=notrunc status=none
head -c 8188 /dev/zero >>"$work/hibr"

# A plain volume with the three discardable files, the page file fragmented.
make plain 3M 4096
ntfscp -q "$work/plain.img" "$work/small" pagefile.sys
ntfscp -q "$work/plain.img" "$work/small" between
ntfscp -q -f "$work/plain.img" "$work/mid" pagefile.sys
ntfscp -q "$work/plain.img" "$work/mid" swapfile.sys
ntfscp -q "$work/plain.img" "$work/hib" hiberfil.sys
encode "$work/plain.img" plain

# 512-byte clusters and a root index that spills into index blocks.
make spill 2M 512
for i in $(seq 1 24); do ntfscp -q "$work/spill.img" "$work/small" "file$i.txt"; done
ntfscp -q "$work/spill.img" "$work/mid" PAGEFILE.SYS
encode "$work/spill.img" spill

# A swap file whose runs go through an attribute list into an extension record.
make list 3M 4096
ntfscp -q "$work/list.img" "$work/small" swapfile.sys
ntfscp -q "$work/list.img" "$work/small" fill
for i in $(seq 1 12); do ntfscp -q -N "stream$i" "$work/list.img" "$work/stream" swapfile.sys; done
for i in $(seq 1 30); do
  ntfsfallocate -o $((4096 * i)) -l 4096 "$work/list.img" swapfile.sys >/dev/null 2>&1
  ntfsfallocate -o $((4096 * i)) -l 4096 "$work/list.img" fill >/dev/null 2>&1
done
encode "$work/list.img" list

# A saved session in the hibernation file.
make hibr 2M 1024
ntfscp -q "$work/hibr.img" "$work/hibr" hiberfil.sys
encode "$work/hibr.img" hibr
