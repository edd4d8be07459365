#!/usr/bin/env bash
# Writes thin-pool metadata made by thin_restore into DIR, in the fuzz target's form: a flags
# byte, the data volume's size, then the metadata volume as pieces (its size, and every 4 KiB
# page that holds a byte other than zero).
set -euo pipefail
out="$1"
mkdir -p "$out"
PATH="$PATH:/sbin:/usr/sbin"
command -v thin_restore >/dev/null || exit 0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# pool NAME DATA_BLOCKS: reads the XML devices from standard input.
pool() {
  local name="$1" blocks="$2"
  { echo "<superblock uuid=\"\" time=\"0\" transaction=\"2\" flags=\"0\" version=\"2\" data_block_size=\"128\" nr_data_blocks=\"$blocks\">"
    cat
    echo "</superblock>"; } >"$tmp/$name.xml"
  rm -f "$tmp/$name.meta"
  truncate -s 1M "$tmp/$name.meta"
  thin_restore -q -i "$tmp/$name.xml" -o "$tmp/$name.meta"
  python3 - "$tmp/$name.meta" "$blocks" "$out/$name.bin" <<'PY'
import struct, sys
meta = open(sys.argv[1], 'rb').read()
out = bytearray(b'\0' + struct.pack('<Q', int(sys.argv[2]) * 65536) + struct.pack('<Q', len(meta)))
for at in range(0, len(meta), 4096):
    page = meta[at:at + 4096]
    if any(page):
        out += struct.pack('<IH', at, len(page)) + page
open(sys.argv[3], 'wb').write(out)
PY
}

pool small 64 <<'XML'
<device dev_id="1" mapped_blocks="5" transaction="0" creation_time="0" snap_time="0">
<range_mapping origin_begin="0" data_begin="10" length="3" time="0"/>
<single_mapping origin_block="9" data_block="2" time="0"/>
<single_mapping origin_block="10" data_block="3" time="0"/>
</device>
<device dev_id="4" mapped_blocks="0" transaction="0" creation_time="0" snap_time="0">
</device>
<device dev_id="6" mapped_blocks="1" transaction="0" creation_time="0" snap_time="0">
<single_mapping origin_block="5" data_block="10" time="0"/>
</device>
XML

{ echo '<device dev_id="1" mapped_blocks="600" transaction="0" creation_time="0" snap_time="0">'
  for i in $(seq 0 599); do echo "<single_mapping origin_block=\"$((3 * i))\" data_block=\"$((17000 + i))\" time=\"0\"/>"; done
  echo '</device>'; } | pool deep 20000

{ for d in $(seq 1 5); do
    echo "<device dev_id=\"$d\" mapped_blocks=\"1\" transaction=\"0\" creation_time=\"0\" snap_time=\"0\">"
    echo '<single_mapping origin_block="0" data_block="3" time="0"/></device>'
  done; } | pool shared 16
