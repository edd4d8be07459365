/*
 * Builds an HFS+ or HFSX volume image in memory from a list of folders and files. Folder and File
 * only queue nodes and hand out ids; no block is assigned until Build, which reserves the header
 * areas, sizes and places the trees, places the files, and then writes trees, file heads, bitmap,
 * volume headers and journal. Allocation runs through one forward-moving cursor and a used-block
 * table, and the bitmap is made from that table once all allocation is done. Extents and ByteOf
 * read the placement Build left behind, so for file positions they are useful only after it.
 */
#include "tests/fs/HfsBuilder.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "engine/core/Core.Crc.h"

namespace pnxtest {

namespace {

constexpr uint32_t kRootId = 2;
// Build divides this by the block size without rounding up, so the block size must divide 65536
// evenly.
constexpr int64_t kJournalBytes = 65536;
constexpr int64_t kJournalHeaderSize = 512;

void Put16(TBytes& b, int64_t at, uint32_t v) { PutU16BE(b, at, static_cast<uint16_t>(v)); }
void Put32(TBytes& b, int64_t at, uint32_t v) { PutU32BE(b, at, v); }

// The catalog key after its length: parent id, name length, UTF-16 units (all big-endian).
TBytes CatalogKey(uint32_t parent, const std::u16string& name) {
  TBytes k(6 + 2 * name.size());
  Put32(k, 0, parent);
  Put16(k, 4, static_cast<uint32_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) Put16(k, static_cast<int64_t>(6 + 2 * i), name[i]);
  return k;
}

// Stored under the key (own id, empty name), a thread leads from an id back to its parent and
// name. Type 3 is for folders, 4 for files.
TBytes ThreadRecord(uint16_t type, uint32_t parent, const std::u16string& name) {
  TBytes d(10 + 2 * name.size());
  Put16(d, 0, type);
  Put32(d, 4, parent);
  Put16(d, 8, static_cast<uint32_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) Put16(d, static_cast<int64_t>(10 + 2 * i), name[i]);
  return d;
}

TBytes FolderRecord(uint32_t id) {
  TBytes d(88);
  Put16(d, 0, 1);
  Put32(d, 8, id);
  return d;
}

// A record: key length, key, padding to an even offset, data.
TBytes RecordBytes(const TBytes& key, const TBytes& data) {
  TBytes r(2);
  Put16(r, 0, static_cast<uint32_t>(key.size()));
  r.insert(r.end(), key.begin(), key.end());
  // Keys here are 6 + 2n or 10 bytes long, so the two length bytes plus the key are already even;
  // the pad matters only for an odd key. The data is not padded, so it must have an even length to
  // keep the next record aligned.
  if (r.size() % 2) r.push_back(0);
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// Records into a node: descriptor, records from byte 14, offsets from the end backwards.
TBytes MakeNode(uint32_t size, int8_t kind, uint8_t height, const std::vector<TBytes>& records) {
  // Nothing here checks the size: 14 bytes, the records, and two bytes for each of the count + 1
  // offsets must fit. Bytes 0 to 7, the sibling links, stay zero for BuildTree to fill in.
  TBytes n(size, 0);
  n[8] = static_cast<uint8_t>(kind);
  n[9] = height;
  Put16(n, 10, static_cast<uint32_t>(records.size()));
  int64_t at = 14;
  for (size_t i = 0; i < records.size(); ++i) {
    Put16(n, size - 2 * (i + 1), static_cast<uint32_t>(at));
    std::copy(records[i].begin(), records[i].end(), n.begin() + at);
    at += static_cast<int64_t>(records[i].size());
  }
  // One extra offset marks where free space begins. In a 512-byte node with two records, the
  // offsets sit at 510 and 508 and this one at 506.
  Put16(n, size - 2 * (records.size() + 1), static_cast<uint32_t>(at));
  return n;
}

// Folds a name the way a case-insensitive catalog orders it (ASCII letters only).
std::vector<uint16_t> SortName(const std::u16string& name, bool caseSensitive) {
  std::vector<uint16_t> out;
  for (char16_t u : name) {
    if (caseSensitive) {
      out.push_back(u);
      continue;
    }
    // HFS+ orders a NUL after every other character, hence the largest value.
    if (u == 0) {
      out.push_back(0xFFFF);
    } else if (u >= u'A' && u <= u'Z') {
      out.push_back(static_cast<uint16_t>(u + 32));
    } else if (!((u >= 0x200C && u <= 0x200F) || (u >= 0x202A && u <= 0x202E) || (u >= 0x206A && u <= 0x206F) ||
                 u == 0xFEFF)) {
      out.push_back(u);
    }
  }
  return out;
}

}  // namespace

THfsBuilder::THfsBuilder(THfsOptions options) : o_(std::move(options)) {}

uint32_t THfsBuilder::Folder(uint32_t parent, const std::u16string& name) {
  TNode n;
  n.Id = nextId_++;
  n.Parent = parent;
  n.Name = name;
  n.IsFolder = true;
  nodes_.push_back(n);
  return n.Id;
}

// Size and pieces are only recorded here. Build gives the file at least one block per piece, so an
// empty file with one piece still occupies a block. The head is written from offset 0 and must fit
// the blocks allocated; the rest of the file reads as zeros.
uint32_t THfsBuilder::File(uint32_t parent, const std::u16string& name, int64_t size, int pieces, const TBytes& head,
                           uint16_t mode) {
  TNode n;
  n.Id = nextId_++;
  n.Parent = parent;
  n.Name = name;
  n.Size = size;
  n.Pieces = pieces;
  n.Head = head;
  n.Mode = mode;
  nodes_.push_back(n);
  return n.Id;
}

// Creates private/var/vm under the root and returns the id of vm. Names are not looked up first,
// so a second call would add a second set of folders with the same names.
uint32_t THfsBuilder::VmFolder() { return Folder(Folder(Folder(kRootId, u"private"), u"var"), u"vm"); }

std::vector<THfsExtent> THfsBuilder::Allocate(uint32_t blocks, int pieces) {
  std::vector<THfsExtent> out;
  for (int p = 0; p < pieces; ++p) {
    // The first blocks % pieces pieces take one extra block: 7 blocks in 3 pieces become 3, 2 and
    // 2. Callers pass at least as many blocks as pieces, so no piece comes out empty.
    const uint32_t n = blocks / pieces + (static_cast<uint32_t>(p) < blocks % pieces ? 1 : 0);
    if (p > 0) ++cursor_;  // a free block keeps the pieces apart
    // The two blocks kept back cover the volume's last 1024 bytes even with 512-byte blocks, so no
    // file can overlap the alternate header.
    if (cursor_ + n + 2 > o_.TotalBlocks) throw std::runtime_error("HFS+ test volume is full");
    out.push_back({cursor_, n});
    for (uint32_t b = cursor_; b < cursor_ + n; ++b) used_[b] = true;
    cursor_ += n;
  }
  return out;
}

// Fills an 80-byte fork description: logical size, total blocks, and up to eight extents. The
// block total counts every extent, including those past the eighth, which ExtentRecords puts in
// the overflow tree.
void THfsBuilder::PutFork(TBytes& at, int64_t offset, int64_t size, const std::vector<THfsExtent>& extents) const {
  uint32_t blocks = 0;
  for (const auto& e : extents) blocks += e.Count;
  PutU64BE(at, offset, static_cast<uint64_t>(size));
  Put32(at, offset + 12, blocks);
  for (size_t i = 0; i < extents.size() && i < 8; ++i) {
    Put32(at, offset + 16 + 8 * static_cast<int64_t>(i), extents[i].First);
    Put32(at, offset + 20 + 8 * static_cast<int64_t>(i), extents[i].Count);
  }
}

std::vector<THfsBuilder::TRecord> THfsBuilder::CatalogRecords() const {
  std::vector<TRecord> r;
  // The root folder is filed under parent id 1, which has no folder record of its own.
  r.push_back({CatalogKey(1, o_.VolumeName), FolderRecord(kRootId)});
  r.push_back({CatalogKey(kRootId, u""), ThreadRecord(3, 1, o_.VolumeName)});
  for (const TNode& n : nodes_) {
    if (n.IsFolder) {
      r.push_back({CatalogKey(n.Parent, n.Name), FolderRecord(n.Id)});
      r.push_back({CatalogKey(n.Id, u""), ThreadRecord(3, n.Parent, n.Name)});
      continue;
    }
    // A file record is 248 bytes wherever its extents lie, which lets Build size the catalog
    // before any file is placed. The data fork goes at 88; the resource fork after it stays zero.
    TBytes d(248);
    Put16(d, 0, 2);
    Put32(d, 8, n.Id);
    Put16(d, 42, n.Mode);
    PutFork(d, 88, n.Size, n.Extents);
    r.push_back({CatalogKey(n.Parent, n.Name), d});
    r.push_back({CatalogKey(n.Id, u""), ThreadRecord(4, n.Parent, n.Name)});
  }
  return r;
}

std::vector<THfsBuilder::TRecord> THfsBuilder::ExtentRecords() const {
  std::vector<TRecord> r;
  // Emits one record for each further group of eight extents, keyed by the number of file blocks
  // that come before it. With 20 extents, records start at indexes 8 and 16, and the second holds
  // four extents. The fork type byte stays 0, meaning the data fork.
  const auto spill = [&](uint32_t id, const std::vector<THfsExtent>& extents) {
    uint32_t start = 0;
    for (size_t i = 0; i < extents.size(); ++i) {
      if (i >= 8 && i % 8 == 0) {
        TBytes key(10, 0), data(64, 0);
        Put32(key, 2, id);
        Put32(key, 6, start);
        for (size_t k = i; k < extents.size() && k < i + 8; ++k) {
          Put32(data, static_cast<int64_t>(8 * (k - i)), extents[k].First);
          Put32(data, static_cast<int64_t>(8 * (k - i) + 4), extents[k].Count);
        }
        r.push_back({key, data});
      }
      start += extents[i].Count;
    }
  };
  // The catalog may be fragmented too. The extents and allocation files are always allocated in
  // one piece, so they never need overflow records.
  spill(4, catalogExtents_);
  for (const TNode& n : nodes_) spill(n.Id, n.Extents);
  return r;
}

bool THfsBuilder::KeyLess(const TRecord& a, const TRecord& b, bool catalog) const {
  if (!catalog) {
    // Compared by file id, then fork type, then start block, which differs from the order of the
    // bytes in the key.
    const auto t = [](const TBytes& k) { return std::make_tuple(GetU32BE(k, 2), k[0], GetU32BE(k, 6)); };
    return t(a.Key) < t(b.Key);
  }
  const auto parent = [](const TBytes& k) { return GetU32BE(k, 0); };
  if (parent(a.Key) != parent(b.Key)) return parent(a.Key) < parent(b.Key);
  const auto name = [](const TBytes& k) {
    std::u16string s;
    for (size_t i = 6; i + 1 < k.size(); i += 2) s.push_back(static_cast<char16_t>((k[i] << 8) | k[i + 1]));
    return s;
  };
  // Only HFSX with compare type 0xBC orders names by their raw units. An empty name sorts first
  // either way, so a folder's thread comes before its children.
  const bool sensitive = o_.Hfsx && o_.CompareType == 0xBC;
  const auto x = SortName(name(a.Key), sensitive), y = SortName(name(b.Key), sensitive);
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

// The tree file's nodes: header node 0, leaves from node 1, then each index level up to the root.
std::vector<TBytes> THfsBuilder::BuildTree(std::vector<TRecord> records, uint32_t nodeSize, uint32_t fileNodes,
                                           bool catalog) const {
  std::sort(records.begin(), records.end(), [&](const TRecord& a, const TRecord& b) { return KeyLess(a, b, catalog); });
  std::vector<TBytes> nodes(1);
  // Points to a finished node by its first key and its index in the tree file; the level above
  // turns each one into an index record.
  struct TChild {
    TBytes Key;
    uint32_t Number;
  };
  std::vector<TChild> level;
  std::vector<std::pair<TBytes, TBytes>> pending;  // (key, data) of the level being packed
  for (const TRecord& r : records) pending.push_back({r.Key, r.Data});
  uint32_t height = 1, firstLeaf = 0, lastLeaf = 0;
  while (!pending.empty()) {
    std::vector<TChild> made;
    std::vector<TBytes> group;
    TBytes groupKey;
    // The node descriptor plus the free-space offset; each record then adds its own size and a
    // two-byte offset.
    int64_t used = 14 + 2;
    const auto flush = [&] {
      const auto number = static_cast<uint32_t>(nodes.size());
      nodes.push_back(MakeNode(nodeSize, height == 1 ? -1 : 0, static_cast<uint8_t>(height), group));
      if (!made.empty()) {
        // Links neighbours on the same level: forward link at byte 0 of the earlier node, backward
        // link at byte 4 of the new one.
        Put32(nodes[made.back().Number], 0, number);
        Put32(nodes[number], 4, made.back().Number);
      }
      made.push_back({groupKey, number});
      group.clear();
      used = 14 + 2;
    };
    for (const auto& [key, data] : pending) {
      const TBytes rec = RecordBytes(key, data);
      if (!group.empty() && used + static_cast<int64_t>(rec.size()) + 2 > nodeSize) flush();
      if (group.empty()) groupKey = key;
      group.push_back(rec);
      used += static_cast<int64_t>(rec.size()) + 2;
    }
    flush();
    if (height == 1) {
      firstLeaf = made.front().Number;
      lastLeaf = made.back().Number;
    }
    level = made;
    pending.clear();
    // A level of several nodes needs an index level above it. A single node is the root: pending
    // stays empty, the loop ends, and level holds just that node.
    if (made.size() > 1) {
      for (const TChild& c : made) {
        TBytes child(4);
        Put32(child, 0, c.Number);
        pending.push_back({c.Key, child});
      }
      ++height;
    }
  }
  const uint32_t usedNodes = static_cast<uint32_t>(nodes.size());
  // With fileNodes 0 the result is the smallest tree, which Build uses for measuring. A larger
  // value pads with zeroed nodes, counted as free in the header.
  const uint32_t total = std::max(fileNodes, usedNodes);
  nodes.resize(total, TBytes(nodeSize, 0));

  TBytes header(106, 0);
  Put16(header, 0, records.empty() ? 0 : height);
  Put32(header, 2, records.empty() ? 0 : level.front().Number);
  Put32(header, 6, static_cast<uint32_t>(records.size()));
  Put32(header, 10, firstLeaf);
  Put32(header, 14, lastLeaf);
  Put16(header, 18, nodeSize);
  Put16(header, 20, catalog ? 516 : 10);
  Put32(header, 22, total);
  Put32(header, 26, total - usedNodes);
  Put32(header, 32, nodeSize);
  header[37] = catalog && o_.Hfsx ? o_.CompareType : 0;
  Put32(header, 38, catalog ? 0x6 : 0x2);
  // Descriptor 14, header record 106, user record 128 and four offsets of 2 make 256 bytes, so the
  // map fills the rest of the node exactly.
  TBytes map(nodeSize - 256, 0);
  for (uint32_t n = 0; n < usedNodes && n / 8 < map.size(); ++n) map[n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
  nodes[0] = MakeNode(nodeSize, 1, 0, {header, TBytes(128, 0), map});
  return nodes;
}

TBytes THfsBuilder::Build() {
  const uint32_t bs = o_.BlockSize, total = o_.TotalBlocks;
  used_.assign(total, false);
  cursor_ = 0;
  const auto ceilDiv = [](int64_t a, int64_t b) { return (a + b - 1) / b; };
  // The first 1536 bytes are the boot area and the volume header: three blocks of 512, or one of
  // 4096.
  for (int64_t b = 0; b < ceilDiv(1536, bs); ++b) used_[b] = true;
  cursor_ = static_cast<uint32_t>(ceilDiv(1536, bs));
  for (int64_t b = total - ceilDiv(1024, bs); b < total; ++b) used_[b] = true;

  allocationExtents_ = Allocate(static_cast<uint32_t>(ceilDiv(ceilDiv(total, 8), bs)), 1);
  allocationSize_ = int64_t{allocationExtents_[0].Count} * bs;
  if (o_.Journal) {
    journalInfoAt_ = int64_t{Allocate(1, 1)[0].First} * bs;
    journalAt_ = int64_t{Allocate(static_cast<uint32_t>(kJournalBytes / bs), 1)[0].First} * bs;
  }

  // The trees' sizes depend only on how many records they hold, not on where the files lie.
  const uint32_t catalogNodes = static_cast<uint32_t>(BuildTree(CatalogRecords(), o_.CatalogNodeSize, 0, true).size());
  // Rounds up to whole nodes and whole blocks, with at least one block per piece. Three 4096-byte
  // nodes in 10 pieces of 4096-byte blocks give 40960 bytes, so the tree gets seven spare nodes.
  const auto fileBytes = [&](int64_t nodes, uint32_t nodeSize, int pieces) {
    const int64_t unit = std::max<int64_t>(nodeSize, bs);
    return ceilDiv(std::max(nodes * nodeSize, int64_t{pieces} * bs), unit) * unit;
  };
  catalogSize_ = fileBytes(catalogNodes, o_.CatalogNodeSize, o_.CatalogPieces);
  int64_t spilled = o_.CatalogPieces > 8 ? ceilDiv(o_.CatalogPieces - 8, 8) : 0;
  for (const TNode& n : nodes_) spilled += !n.IsFolder && n.Pieces > 8 ? ceilDiv(n.Pieces - 8, 8) : 0;
  // Placeholders with the key and data sizes of real overflow records, because the extents tree
  // must be sized before the extents it will describe exist.
  std::vector<TRecord> dummy(static_cast<size_t>(spilled), TRecord{TBytes(10, 0), TBytes(64, 0)});
  extentsSize_ =
      fileBytes(static_cast<int64_t>(BuildTree(dummy, o_.ExtentsNodeSize, 0, false).size()), o_.ExtentsNodeSize, 1);
  extentsExtents_ = Allocate(static_cast<uint32_t>(extentsSize_ / bs), 1);
  catalogExtents_ = Allocate(static_cast<uint32_t>(catalogSize_ / bs), o_.CatalogPieces);
  for (TNode& n : nodes_) {
    if (!n.IsFolder)
      n.Extents = Allocate(static_cast<uint32_t>(std::max<int64_t>(ceilDiv(n.Size, bs), n.Pieces)), n.Pieces);
  }

  // Slack lies after the volume's last block, so the alternate header is placed from the block
  // count and not from the end of the image.
  TBytes image(static_cast<size_t>(int64_t{total} * bs + o_.Slack), 0);
  const auto writeFile = [&](uint32_t id, const TBytes& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
      image[static_cast<size_t>(ByteOf(id, static_cast<int64_t>(i)))] = bytes[i];
  };
  const auto writeTree = [&](uint32_t id, const std::vector<TBytes>& nodes) {
    TBytes all;
    for (const TBytes& n : nodes) all.insert(all.end(), n.begin(), n.end());
    writeFile(id, all);
  };
  // The catalog is rebuilt now that every file has its extents; the earlier build served only to
  // count nodes.
  writeTree(4, BuildTree(CatalogRecords(), o_.CatalogNodeSize, static_cast<uint32_t>(catalogSize_ / o_.CatalogNodeSize),
                         true));
  writeTree(3, BuildTree(ExtentRecords(), o_.ExtentsNodeSize, static_cast<uint32_t>(extentsSize_ / o_.ExtentsNodeSize),
                         false));
  for (const TNode& n : nodes_) {
    if (!n.IsFolder && !n.Head.empty()) writeFile(n.Id, n.Head);
  }

  TBytes bitmap(static_cast<size_t>(allocationSize_), 0);
  uint32_t usedCount = 0;
  for (uint32_t b = 0; b < total; ++b) {
    if (!used_[b]) continue;
    // The highest bit comes first: block 10 is bit 0x20 of byte 1.
    bitmap[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
    ++usedCount;
  }
  writeFile(6, bitmap);

  TBytes h(512, 0);
  Put16(h, 0, o_.Hfsx ? 0x4858 : 0x482B);
  Put16(h, 2, o_.Hfsx ? 5 : 4);
  Put32(h, 4, o_.Attributes | (o_.Journal ? 0x2000 : 0));
  Put32(h, 8, 0x31302E30);  // "10.0"
  Put32(h, 12, o_.Journal ? static_cast<uint32_t>(journalInfoAt_ / bs) : 0);
  Put32(h, 40, bs);
  Put32(h, 44, total);
  Put32(h, 48, total - usedCount);
  Put32(h, 64, nextId_);
  PutFork(h, 112, allocationSize_, allocationExtents_);
  PutFork(h, 192, extentsSize_, extentsExtents_);
  PutFork(h, 272, catalogSize_, catalogExtents_);
  std::copy(h.begin(), h.end(), image.begin() + 1024);
  std::copy(h.begin(), h.end(), image.begin() + (int64_t{total} * bs - 1024));

  if (o_.Journal) {
    TBytes info(512, 0);
    Put32(info, 0, 1);
    PutU64BE(info, 36, static_cast<uint64_t>(journalAt_));
    PutU64BE(info, 44, kJournalBytes);
    std::copy(info.begin(), info.end(), image.begin() + journalInfoAt_);
    const bool be = o_.JournalBigEndian;
    const auto put32 = [&](int64_t at, uint32_t v) {
      be ? PutU32BE(image, journalAt_ + at, v) : PutU32LE(image, journalAt_ + at, v);
    };
    const auto put64 = [&](int64_t at, uint64_t v) {
      be ? PutU64BE(image, journalAt_ + at, v) : PutU64LE(image, journalAt_ + at, v);
    };
    put32(0, 0x4A4E4C78);
    put32(4, 0x12345678);
    // Start and end are equal, so the journal is empty and has nothing to replay.
    put64(8, kJournalHeaderSize);
    put64(16, kJournalHeaderSize);
    put64(24, kJournalBytes);
    put32(32, 4096);
    put32(40, kJournalHeaderSize);
    SealJournal(image, journalAt_, be);
  }
  return image;
}

// The checksum covers the 44 header bytes with its own field at 36 taken as zero. It must be run
// again after any change to those bytes, in the byte order the header uses.
void THfsBuilder::SealJournal(TBytes& image, int64_t at, bool bigEndian) {
  TBytes h(image.begin() + at, image.begin() + at + 44);
  std::fill(h.begin() + 36, h.begin() + 40, 0);
  const uint32_t sum = HfsJournalChecksum(h.data(), h.size());
  bigEndian ? PutU32BE(image, at + 36, sum) : PutU32LE(image, at + 36, sum);
}

const std::vector<THfsExtent>& THfsBuilder::Extents(uint32_t fileId) const {
  switch (fileId) {
    case 3:
      return extentsExtents_;
    case 4:
      return catalogExtents_;
    case 6:
      return allocationExtents_;
    default:
      for (const TNode& n : nodes_) {
        if (n.Id == fileId) return n.Extents;
      }
  }
  throw std::runtime_error("no such file");
}

// Walks the extents, taking each one's length off the block index. With 4096-byte blocks and
// extents (10, 2) and (20, 3), offset 12298 is block 3, the second block of the second extent, so
// the result is 21 * 4096 + 10 = 86026. The limit is the allocated blocks, not the logical size.
int64_t THfsBuilder::ByteOf(uint32_t fileId, int64_t fileOffset) const {
  int64_t block = fileOffset / o_.BlockSize;
  for (const THfsExtent& e : Extents(fileId)) {
    if (block < e.Count) return (int64_t{e.First} + block) * o_.BlockSize + fileOffset % o_.BlockSize;
    block -= e.Count;
  }
  throw std::runtime_error("offset beyond the file");
}

}  // namespace pnxtest
