#!/usr/bin/env bash
# Writes LVM2 seeds into DIR: metadata texts (first byte 0) and disks in pieces (first byte 1: the
# disk's size, then every 4 KiB page that holds a byte other than zero), made by pvcreate,
# vgcreate, lvcreate and vgcfgrestore on loop devices: a physical volume on the whole disk, one in
# a GPT partition, and a thin pool with thin_restore metadata. Without loop devices only a text
# seed is written.
set -euo pipefail
out="$1"
mkdir -p "$out"
PATH="$PATH:/sbin:/usr/sbin"
tmp="$(mktemp -d)"
loops=()
cleanup() {
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

printf '\0vg {\nid = "abcdef-ghij-klmn-opqr-stuv-wxyz-ABCDEF"\nseqno = 3\nextent_size = 8192\nphysical_volumes {\npv0 {\nid = "abcdef-ghij-klmn-opqr-stuv-wxyz-000000"\npe_start = 2048\npe_count = 10\n}\n}\nlogical_volumes {\nlv {\nstatus = ["READ", "WRITE", "VISIBLE"]\nsegment_count = 2\nsegment1 {\nstart_extent = 0\nextent_count = 1\ntype = "striped"\nstripe_count = 1\nstripes = ["pv0", 0]\n}\nsegment2 {\nstart_extent = 1\nextent_count = 2\ntype = "striped"\nstripe_count = 1\nstripes = ["pv0", 4]\n}\n}\n}\n}\n' >"$out/text-hand.bin"

for t in losetup pvcreate vgcreate lvcreate vgcfgrestore vgcfgbackup; do command -v "$t" >/dev/null || exit 0; done
export LVM_SUPPRESS_FD_WARNINGS=1 LVM_SYSTEM_DIR="$tmp/lvm"
mkdir -p "$LVM_SYSTEM_DIR"

# attach IMAGE OFFSET SIZE: LOOP becomes a loop device over part of an image, which the lvm
# tools see alone with the others attached so far.
attach() {
  LOOP="$(losetup -f --show -o "$2" --sizelimit "$3" "$1")" || exit 0
  loops+=("$LOOP")
  local filter=""
  for x in "${loops[@]}"; do filter="$filter\"a|^$x\$|\", "; done
  printf 'global { activation = 0 }\ndevices { filter = [ %s"r|.*|" ] obtain_device_list_from_udev = 0 use_devicesfile = 0 }\nbackup { backup = 0 archive = 0 }\n' \
    "$filter" >"$LVM_SYSTEM_DIR/lvm.conf"
}

# emit IMAGE NAME: the disk in pieces, and the metadata text of the physical volume at PV_OFFSET.
emit() {
  python3 - "$1" "$out/$2.bin" "$out/text-$2.bin" "${3:-0}" <<'PY'
import struct, sys
disk = open(sys.argv[1], 'rb').read()
out = bytearray(b'\1' + struct.pack('<Q', len(disk)))
for at in range(0, len(disk), 4096):
    page = disk[at:at + 4096]
    if any(page):
        out += struct.pack('<IH', at, len(page)) + page
open(sys.argv[2], 'wb').write(out)
pv = int(sys.argv[4])
for s in range(4):
    if disk[pv + 512 * s:pv + 512 * s + 8] == b'LABELONE':
        label = pv + 512 * s
        at = label + struct.unpack_from('<I', disk, label + 20)[0] + 40
        lists = 0
        while lists < 2:
            off, size = struct.unpack_from('<QQ', disk, at)
            at += 16
            if off == 0 and size == 0:
                lists += 1
            elif lists == 1:
                area = pv + off
                t, n = struct.unpack_from('<QQ', disk, area + 40)
                open(sys.argv[3], 'wb').write(b'\0' + disk[area + t:area + t + n])
                break
        break
PY
}

# A whole-disk physical volume with a linear volume in two segments.
truncate -s 12M "$tmp/whole.img"
attach "$tmp/whole.img" 0 12582912
pvcreate -q "$LOOP" >/dev/null 2>&1
vgcreate -q -s 1M vgw "$LOOP" >/dev/null 2>&1
lvcreate -q -Zn -L 2M -n a vgw >/dev/null 2>&1
lvcreate -q -Zn -L 1M -n b vgw >/dev/null 2>&1
lvextend -q -L 3M vgw/a >/dev/null 2>&1
# An ext4 file system in b, at its extent behind the 1 MiB the physical volume starts with.
pe="$(lvs --noheadings -o seg_pe_ranges vgw/b 2>/dev/null | sed 's/.*://; s/-.*//')"
if command -v mke2fs >/dev/null && [ -n "$pe" ]; then
  mke2fs -q -F -t ext4 -b 1024 "$tmp/b.ext" 1M >/dev/null 2>&1 &&
    dd if="$tmp/b.ext" of="$tmp/whole.img" bs=1M seek=$((1 + pe)) conv=notrunc status=none
fi
emit "$tmp/whole.img" whole

# A GPT disk with a physical volume in its first partition and a striped volume over two.
truncate -s 20M "$tmp/gpt.img"
printf 'label: gpt\nstart=2048, size=16384, type=E6D6D379-F507-44C2-A23C-238F2A3DF928\nstart=18432, size=16384, type=E6D6D379-F507-44C2-A23C-238F2A3DF928\n' \
  | sfdisk -q "$tmp/gpt.img" >/dev/null 2>&1
attach "$tmp/gpt.img" 1048576 8388608
p1="$LOOP"
attach "$tmp/gpt.img" 9437184 8388608
p2="$LOOP"
pvcreate -q "$p1" "$p2" >/dev/null 2>&1
vgcreate -q -s 1M vgg "$p1" "$p2" >/dev/null 2>&1
lvcreate -q -Zn -L 2M -n lin vgg "$p1" >/dev/null 2>&1
lvcreate -q -Zn -i 2 -I 64k -L 2M -n st vgg >/dev/null 2>&1
emit "$tmp/gpt.img" gpt 1048576

# A thin pool: metadata at extent 0, data at extents 1-4, one thin volume of device 1.
if command -v thin_restore >/dev/null; then
  truncate -s 12M "$tmp/thin.img"
  attach "$tmp/thin.img" 0 12582912
  pvcreate -q "$LOOP" >/dev/null 2>&1
  vgcreate -q -s 1M vgt "$LOOP" >/dev/null 2>&1
  vgcfgbackup -q -f "$tmp/vg.txt" vgt >/dev/null 2>&1
  python3 - "$tmp/vg.txt" <<'PY'
import sys
p = sys.argv[1]
t = open(p).read()
serial = [0]
def lv(name, visible, segs):
    serial[0] += 1
    status = '["READ", "WRITE"%s]' % (', "VISIBLE"' if visible else '')
    return '%s {\nid = "aaaaaa-aaaa-aaaa-aaaa-aaaa-aaaa-aaaa%02d"\nstatus = %s\nflags = []\nsegment_count = 1\nsegment1 {\n%s\n}\n}\n' % (name, serial[0], status, segs)
lin = lambda n, pe: 'start_extent = 0\nextent_count = %d\ntype = "striped"\nstripe_count = 1\nstripes = ["pv0", %d]' % (n, pe)
lvs = 'logical_volumes {\n' + lv('pool', True, 'start_extent = 0\nextent_count = 4\ntype = "thin-pool"\nmetadata = "pool_tmeta"\npool = "pool_tdata"\ntransaction_id = 2\nchunk_size = 128') \
    + lv('thin', True, 'start_extent = 0\nextent_count = 8\ntype = "thin"\nthin_pool = "pool"\ntransaction_id = 0\ndevice_id = 1') \
    + lv('pool_tmeta', False, lin(1, 0)) + lv('pool_tdata', False, lin(4, 1)) + '}\n'
i = t.rindex('\n}')
open(p, 'w').write(t[:i + 1] + lvs + t[i + 1:])
PY
  vgcfgrestore -q --force -f "$tmp/vg.txt" vgt >/dev/null 2>&1
  cat >"$tmp/pool.xml" <<'XML'
<superblock uuid="" time="0" transaction="2" flags="0" version="2" data_block_size="128" nr_data_blocks="64">
<device dev_id="1" mapped_blocks="3" transaction="0" creation_time="0" snap_time="0">
<range_mapping origin_begin="0" data_begin="0" length="2" time="0"/>
<single_mapping origin_block="100" data_block="5" time="0"/>
</device>
</superblock>
XML
  truncate -s 1M "$tmp/meta"
  thin_restore -q -i "$tmp/pool.xml" -o "$tmp/meta"
  # Extent 0 starts at pe_start (1 MiB); data chunks hold a few bytes each.
  dd if="$tmp/meta" of="$tmp/thin.img" bs=1M seek=1 conv=notrunc status=none
  for b in 0 1 5; do printf 'chunk %d' "$b" | dd of="$tmp/thin.img" bs=1 seek=$((2097152 + b * 65536)) conv=notrunc status=none; done
  emit "$tmp/thin.img" thin
fi
