#!/usr/bin/env bash
# Seeds for fuzz_Fs.Hfs. No tool on this system makes HFS+ volumes, so a small writer below
# builds them (volume header and alternate, allocation file, extents overflow and catalog
# B-trees with index levels where they fill more than one leaf, /private/var/vm with a sleep
# image and swap files, optionally a clean journal); hformat adds a classic HFS volume. Each is
# written in the fuzz target's sparse form: u64 disk size, then (u32 offset, u16 length, bytes)
# pieces of the non-zero 512-byte sectors.
set -euo pipefail
out="${1:?usage: Fs.Hfs.sh DIR}"
mkdir -p "$out"

python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]

def be16(v): return struct.pack('>H', v)
def be32(v): return struct.pack('>I', v)

def ckey(parent, name):
    u = name.encode('utf-16-be')
    return be32(parent) + be16(len(name)) + u

def thread(kind, parent, name):
    return be16(kind) + be16(0) + be32(parent) + be16(len(name)) + name.encode('utf-16-be')

def fold(name, sensitive):
    return [ord(c) if sensitive else (ord(c) + 32 if 'A' <= c <= 'Z' else ord(c)) for c in name]

def node(size, kind, height, records):
    n = bytearray(size)
    n[8] = kind & 0xFF; n[9] = height
    n[10:12] = be16(len(records))
    at = 14
    for i, r in enumerate(records):
        n[size - 2 * (i + 1):size - 2 * i] = be16(at)
        n[at:at + len(r)] = r; at += len(r)
    n[size - 2 * (len(records) + 1):size - 2 * len(records)] = be16(at)
    return n

def record(key, data):
    r = be16(len(key)) + key
    if len(r) % 2: r += b'\0'
    return r + data

def tree(records, size, nodes_in_file, catalog, cmp):
    nodes = [None]; level = []; pending = records; height = 1; first = last = 0
    while pending:
        made = []; group = []; used = 16; gkey = None
        def flush():
            num = len(nodes)
            nodes.append(node(size, -1 if height == 1 else 0, height, group))
            if made:
                nodes[made[-1][1]][0:4] = be32(num); nodes[num][4:8] = be32(made[-1][1])
            made.append((gkey, num))
        for key, data in pending:
            r = record(key, data)
            if group and used + len(r) + 2 > size:
                flush(); group = []; used = 16
            if not group: gkey = key
            group.append(r); used += len(r) + 2
        flush()
        if height == 1: first, last = made[0][1], made[-1][1]
        level = made; pending = []
        if len(made) > 1:
            pending = [(k, be32(n)) for k, n in made]; height += 1
    total = max(nodes_in_file, len(nodes))
    hdr = (be16(height if records else 0) + be32(level[0][1] if records else 0) + be32(len(records)) +
           be32(first) + be32(last) + be16(size) + be16(516 if catalog else 10) + be32(total) +
           be32(total - len(nodes)) + be16(0) + be32(size) + bytes([0, cmp if catalog else 0]) +
           be32(6 if catalog else 2))
    hdr += bytes(106 - len(hdr))
    bitmap = bytearray(size - 256)
    for i in range(len(nodes)): bitmap[i // 8] |= 0x80 >> (i % 8)
    nodes[0] = node(size, 1, 0, [hdr, bytes(128), bytes(bitmap)])
    nodes += [bytearray(size)] * (total - len(nodes))
    return b''.join(bytes(n) for n in nodes)

def volume(name, hfsx=False, cmp=0xCF, bs=4096, total=256, journal=False, big_journal=False,
           cat_node=4096, ext_node=4096, cat_pieces=1, sleep_pieces=2, sleep_sig=0x73696D65, files=0):
    used = [False] * total
    cursor = [(1535 // bs) + 1]
    for b in range(cursor[0]): used[b] = True
    for b in range(total - (1023 // bs) - 1, total): used[b] = True
    def alloc(blocks, pieces):
        ext = []
        for p in range(pieces):
            n = blocks // pieces + (1 if p < blocks % pieces else 0)
            if p: cursor[0] += 1
            ext.append((cursor[0], n))
            for b in range(cursor[0], cursor[0] + n): used[b] = True
            cursor[0] += n
        return ext
    def fork(size, ext):
        f = struct.pack('>QII', size, 0, sum(c for _, c in ext))
        for s, c in ext[:8]: f += be32(s) + be32(c)
        return f + bytes(80 - len(f))
    alloc_ext = alloc(-(-(-(-total // 8)) // bs), 1)
    if journal:
        jib = alloc(1, 1)[0][0]; jext = alloc(65536 // bs, 1)[0][0]
    ids = iter(range(16, 100000))
    items = []  # (parent, name, id, folder, size, pieces, head, mode)
    def folder(parent, nm):
        i = next(ids); items.append([parent, nm, i, True, 0, 1, b'', 0]); return i
    def file(parent, nm, size, pieces=1, head=b'', mode=0o100644):
        i = next(ids); items.append([parent, nm, i, False, size, pieces, head, mode, None]); return i
    file(2, 'notes.txt', 5000)
    vm = folder(folder(folder(2, 'private'), 'var'), 'vm')
    file(vm, 'sleepimage', 3 * bs + 100, sleep_pieces, bytes(88) + struct.pack('<I', sleep_sig))
    file(vm, 'swapfile0', 4 * bs)
    file(vm, 'swapfile1', 2 * bs, 3)
    file(vm, 'Swapfile2', bs)
    for k in range(files): folder(vm, 'a%05d' % k)
    sensitive = hfsx and cmp == 0xBC
    def cat_records():
        r = [(ckey(1, 'Seed'), be16(1) + bytes(6) + be32(2) + bytes(76)), (ckey(2, ''), thread(3, 1, 'Seed'))]
        for it in items:
            parent, nm, i, isdir = it[0], it[1], it[2], it[3]
            if isdir:
                r.append((ckey(parent, nm), be16(1) + bytes(6) + be32(i) + bytes(76)))
                r.append((ckey(i, ''), thread(3, parent, nm)))
            else:
                d = bytearray(248); d[0:2] = be16(2); d[8:12] = be32(i); d[42:44] = be16(it[7])
                d[88:168] = fork(it[4], it[8] or [])
                r.append((ckey(parent, nm), bytes(d)))
                r.append((ckey(i, ''), thread(4, parent, nm)))
        return sorted(r, key=lambda kv: (struct.unpack('>I', kv[0][:4])[0],
                                          fold(kv[0][6:].decode('utf-16-be'), sensitive)))
    def spill(fid, ext):
        recs, start = [], 0
        for i, (s, c) in enumerate(ext):
            if i >= 8 and i % 8 == 0:
                data = b''.join(be32(a) + be32(b) for a, b in ext[i:i + 8])
                recs.append((bytes([0, 0]) + be32(fid) + be32(start), data + bytes(64 - len(data))))
            start += c
        return recs
    def file_bytes(nodes, size, pieces):
        unit = max(size, bs)
        return -(-max(nodes * size, pieces * bs) // unit) * unit
    cat_nodes = len(tree(cat_records(), cat_node, 0, True, cmp)) // cat_node
    cat_size = file_bytes(cat_nodes, cat_node, cat_pieces)
    spilled = sum(-(-(p - 8) // 8) for p in [cat_pieces] + [it[5] for it in items if not it[3]] if p > 8)
    ext_size = file_bytes(len(tree([(bytes(10), bytes(64))] * spilled, ext_node, 0, False, 0)) // ext_node, ext_node, 1)
    ext_ext = alloc(ext_size // bs, 1)
    cat_ext = alloc(cat_size // bs, cat_pieces)
    for it in items:
        if not it[3]: it[8] = alloc(max(-(-it[4] // bs), it[5]), it[5])
    img = bytearray(total * bs)
    def write(ext, data):
        pos = 0
        for s, c in ext:
            chunk = data[pos:pos + c * bs]; img[s * bs:s * bs + len(chunk)] = chunk; pos += c * bs
    write(cat_ext, tree(cat_records(), cat_node, cat_size // cat_node, True, cmp))
    recs = spill(4, cat_ext)
    for it in items:
        if not it[3]: recs += spill(it[2], it[8])
    recs.sort(key=lambda kv: (kv[0][2:6], kv[0][6:10]))
    write(ext_ext, tree(recs, ext_node, ext_size // ext_node, False, 0))
    for it in items:
        if not it[3] and it[6]: write(it[8], it[6])
    bitmap = bytearray(alloc_ext[0][1] * bs)
    for b in range(total):
        if used[b]: bitmap[b // 8] |= 0x80 >> (b % 8)
    write(alloc_ext, bitmap)
    h = bytearray(512)
    h[0:2] = be16(0x4858 if hfsx else 0x482B); h[2:4] = be16(5 if hfsx else 4)
    h[4:8] = be32(0x100 | (0x2000 if journal else 0)); h[12:16] = be32(jib if journal else 0)
    h[40:44] = be32(bs); h[44:48] = be32(total); h[48:52] = be32(used.count(False))
    h[112:192] = fork(alloc_ext[0][1] * bs, alloc_ext)
    h[192:272] = fork(ext_size, ext_ext)
    h[272:352] = fork(cat_size, cat_ext)
    img[1024:1536] = h; img[total * bs - 1024:total * bs - 512] = h
    if journal:
        img[jib * bs:jib * bs + 52] = be32(1) + bytes(32) + struct.pack('>QQ', jext * bs, 65536)
        e = '>' if big_journal else '<'
        jh = bytearray(struct.pack(e + 'IIQQQII', 0x4A4E4C78, 0x12345678, 512, 512, 65536, 4096, 0) + struct.pack(e + 'I', 512))
        c = 0
        for byte in jh[:44]: c = ((c << 8) ^ (c + byte)) & 0xFFFFFFFF
        jh[36:40] = struct.pack(e + 'I', ~c & 0xFFFFFFFF)
        img[jext * bs:jext * bs + 44] = jh
    sparse(bytes(img), name)

def sparse(data, name):
    o = bytearray(struct.pack('<Q', len(data)))
    pos = 0
    while pos < len(data):
        if not any(data[pos:pos + 512]): pos += 512; continue
        end = pos
        while end < len(data) and end - pos < 32768 and any(data[end:end + 512]): end += 512
        o += struct.pack('<IH', pos, end - pos) + data[pos:end]; pos = end
    open('%s/%s.seed' % (out, name), 'wb').write(o)

volume('hfsplus')
volume('hfsx-sensitive-journal', hfsx=True, cmp=0xBC, journal=True, sleep_sig=0xF1E0BE9D)
volume('small-blocks-bigendian-journal', bs=512, total=2048, journal=True, big_journal=True, cat_node=8192)
volume('overflow', cat_pieces=20, ext_node=512, sleep_pieces=11, total=512)
volume('deep-catalog', cat_node=512, files=60, total=512)
PY

if command -v hformat >/dev/null; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  truncate -s 1M "$work/c.img" && hformat -l Classic "$work/c.img" >/dev/null
  python3 - "$work/c.img" "$out/classic-hfs.seed" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
o = bytearray(struct.pack('<Q', len(data)))
for pos in range(0, len(data), 512):
    if any(data[pos:pos + 512]): o += struct.pack('<IH', pos, 512) + data[pos:pos + 512]
open(sys.argv[2], 'wb').write(o)
PY
fi
