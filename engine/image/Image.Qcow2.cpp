#include "engine/image/Image.Qcow2.h"

#include <algorithm>

#include "engine/core/Core.Checked.h"

namespace {

constexpr int64_t kSector = 512;
constexpr int64_t kHeaderV2 = 72;
constexpr int64_t kHeaderV3 = 104;
constexpr int64_t kHeaderWithCompressionType = 112;
constexpr uint32_t kMinClusterBits = 9;
constexpr uint32_t kMaxClusterBits = 21;
constexpr uint32_t kMaxRefcountOrder = 6;
constexpr int64_t kFeatureNameEntry = 48;
constexpr int kKnownIncompatibleBits = 5;
constexpr uint64_t kL1Reserved = 0x7F000000000001FF;  // bits 0-8, 56-62
constexpr uint64_t kL2Reserved = 0x3F000000000001FE;  // bits 1-8, 56-61
constexpr uint64_t kRefcountTableReserved = 0x1FF;    // bits 0-8
constexpr uint64_t kDirty = 1, kCorrupt = 2, kExternalData = 4, kCompressionType = 8, kExtendedL2 = 16;
constexpr uint64_t kAutoclearBitmaps = 1;
const char* const kRunCheck = "; run \"qemu-img check -r all\" on the image first";
// Said of a structure past the end of a file that is not cut short.
const char* const kFullLength = ", which is not cut short: it holds every cluster its reference counts count";
// L2 tables that follow one another in the file are read together, up to this many bytes.
constexpr int64_t kL2ReadBytes = 4194304;
// L2 tables asked for ahead of the walk.
constexpr int64_t kL2ReadAhead = 256;

// Reads `entries` big-endian 64-bit words at offset into out, as stored.
void ReadQcow2RawWords(TImageFile& f, const std::string& name, uint64_t offset, int64_t entries, uint64_t* out) {
  const int64_t bytes = CheckedMul(entries, 8);
  if (offset > static_cast<uint64_t>(f.Size()) || bytes > f.Size() - static_cast<int64_t>(offset)) {
    throw TruncatedFile(f, Fmt("%s at 0x%x (%d bytes) lies outside the %d-byte file", name, offset, bytes, f.Size()));
  }
  f.Read(static_cast<int64_t>(offset), out, static_cast<int32_t>(bytes));
}

// Reads `entries` big-endian 64-bit words at offset into out, in host order.
void ReadQcow2Words(TImageFile& f, const std::string& name, uint64_t offset, int64_t entries, uint64_t* out) {
  ReadQcow2RawWords(f, name, offset, entries, out);
  for (int64_t i = 0; i < entries; ++i) out[i] = __builtin_bswap64(out[i]);
}

// Refcount j of a refcount block of 2^order-bit counts.
uint64_t RefcountIn(const TParseBuffer& b, int64_t j, uint32_t order) {
  switch (order) {
    case 3:
      return b.ReadU8(j);
    case 4:
      return b.ReadU16BE(2 * j);
    case 5:
      return b.ReadU32BE(4 * j);
    case 6:
      return b.ReadU64BE(8 * j);
    default: {
      // Narrow refcounts are packed into bytes from the least significant bit up.
      const int64_t bits = int64_t{1} << order;
      const int64_t at = j * bits;
      return static_cast<uint64_t>(b.ReadU8(at / 8) >> (at % 8)) & ((uint64_t{1} << bits) - 1);
    }
  }
}

// The first index in [from, to) whose word is not zero, or to. Eight words are looked at
// together: the tables of a huge, mostly empty disk are almost all zeros.
int64_t SkipZeroWords(const uint64_t* words, int64_t from, int64_t to) {
  while (to - from >= 8) {
    uint64_t any = 0;
    for (int k = 0; k < 8; ++k) any |= words[from + k];
    if (any != 0) break;
    from += 8;
  }
  while (from < to && words[from] == 0) ++from;
  return from;
}

}  // namespace

int64_t RefcountEntriesPerBlock(int64_t clusterSize, uint32_t order) { return CheckedMul(clusterSize, 8) >> order; }

bool IsQcow2ClusterSize(int64_t size) {
  return size >= kQcow2MinClusterSize && size <= kQcow2MaxClusterSize && (size & (size - 1)) == 0;
}

void SizeRefcountStructures(int64_t clusters, int64_t clusterSize, int64_t& blocks, int64_t& tableClusters) {
  const int64_t perBlock = RefcountEntriesPerBlock(clusterSize, 4);
  blocks = 0;
  tableClusters = 0;
  for (;;) {
    const int64_t b = CeilDiv(CheckedAdd(CheckedAdd(clusters, blocks), tableClusters), perBlock);
    const int64_t t = CeilDiv(CheckedMul(8, b), clusterSize);
    if (b == blocks && t == tableClusters) return;
    blocks = b;
    tableClusters = t;
  }
}

// ---------------------------------------------------------------------------------------------
// Reader

TQcow2Container::TQcow2Container(std::unique_ptr<TImageFile> file) : TContainer(std::move(file)) {
  Open();
  // The refcount block cache only serves the checks at open.
  cachedRefcountBlock_.reset();
  cachedRefcountIndex_ = -1;
}

void TQcow2Container::Open() {
  TImageFile& f = *File();
  if (f.Size() < kHeaderV2) {
    throw TruncatedFile(f, Fmt("%d bytes is too short for a qcow2 header", f.Size()));
  }
  auto h = f.ReadStructure("qcow2 header", 0, kHeaderV2);
  if (h->ReadU32BE(0) != kQcow2Magic) throw EParseError("No qcow2 signature");
  version_ = h->ReadU32BE(4);
  if (version_ == 1) {
    throw EDeclined(rkUnsupported,
                    "Version 1 (qcow) images are not supported; convert the image to qcow2 with qemu-img first");
  }
  if (version_ != 2 && version_ != 3) throw EDeclined(rkUnsupported, "qcow2 version %d is not supported", version_);
  if (h->ReadU64BE(8) != 0) {
    throw EDeclined(rkSnapshot,
                    "Backing file: the image is a differencing disk; commit or convert it with qemu-img first");
  }
  clusterBits_ = h->ReadU32BE(20);
  if (clusterBits_ < kMinClusterBits || clusterBits_ > kMaxClusterBits) {
    throw EParseError(rkOther, "Cluster bits %d is not %d..%d", clusterBits_, kMinClusterBits, kMaxClusterBits);
  }
  const int64_t clusterSize = int64_t{1} << clusterBits_;
  const auto virtualSize = static_cast<int64_t>(h->ReadU64BE(24));
  if (virtualSize < 0 || virtualSize % kSector != 0) {
    throw EParseError(rkOther, "Virtual size %d is not a whole number of sectors", virtualSize);
  }
  SetGeometry(cfQcow2, virtualSize, kSector, clusterSize);
  if (h->ReadU32BE(32) != 0) {
    throw EDeclined(rkEncrypted, "Encrypted image: its data cannot be read; decrypt it with qemu-img convert first");
  }
  l1Size_ = h->ReadU32BE(36);
  l1Offset_ = h->ReadU64BE(40);
  refcountTableOffset_ = h->ReadU64BE(48);
  refcountTableClusters_ = h->ReadU32BE(56);
  const uint32_t snapshots = h->ReadU32BE(60);
  if (snapshots != 0) {
    throw EDeclined(rkSnapshot, "The image holds %d internal snapshots; delete them with qemu-img snapshot -d first",
                    snapshots);
  }

  l2Entries_ = clusterSize / 8;
  if (version_ == 3) {
    auto h3 = f.ReadStructure("qcow2 header", 0, kHeaderV3);
    incompatibleFeatures_ = h3->ReadU64BE(72);
    autoclearFeatures_ = h3->ReadU64BE(88);
    refcountOrder_ = h3->ReadU32BE(96);
    headerLength_ = h3->ReadU32BE(100);
    if (refcountOrder_ > kMaxRefcountOrder) {
      throw EParseError(rkOther, "Refcount order %d is above %d", refcountOrder_, kMaxRefcountOrder);
    }
    if (headerLength_ < kHeaderV3 || headerLength_ % 8 != 0 || headerLength_ > clusterSize) {
      throw EParseError(rkOther, "Header length %d is not a multiple of 8 in %d..%d", headerLength_, kHeaderV3,
                        clusterSize);
    }
  }
  refcountsPerBlock_ = RefcountEntriesPerBlock(clusterSize, refcountOrder_);
  claims_ = std::make_unique<TClaimMap>(f.Size(), clusterSize);
  claims_->Claim(0, clusterSize, "Header");
  ReadExtensions();
  CheckFeatures();
  ReadTables();
  WalkL1();
  CheckRefcounts();
}

void TQcow2Container::ReadExtensions() {
  const int64_t clusterSize = BlockSize();
  auto c = File()->ReadStructure("First cluster", 0, static_cast<int32_t>(clusterSize));
  int64_t p = headerLength_;
  while (p + 8 <= clusterSize) {
    const uint32_t type = c->ReadU32BE(p);
    const int64_t length = c->ReadU32BE(p + 4);
    if (type == 0) break;
    if (p + 8 + length > clusterSize) {
      throw EParseError(rkOther, "Header extension 0x%x at %d (%d bytes) overruns the first cluster", type, p, length);
    }
    if (type == kQcow2FeatureNameTable) {
      for (int64_t k = 0; k < length / kFeatureNameEntry; ++k) {
        const int64_t e = p + 8 + k * kFeatureNameEntry;
        featureNames_.push_back({c->ReadU8(e), c->ReadU8(e + 1), c->ReadAnsi(e + 2, 46)});
      }
    } else if (type == kQcow2BitmapsExtension) {
      hasBitmapsExtension_ = true;
      bitmapCount_ = c->ReadU32BE(p + 8);
    }
    p += 8 + CheckedRoundUp(length, 8);
  }
}

std::string TQcow2Container::FeatureName(uint8_t featureType, int bit) const {
  for (const TQcow2FeatureName& n : featureNames_) {
    if (n.FeatureType == featureType && n.Bit == bit) return Fmt("\"%s\" (bit %d)", n.Name, bit);
  }
  return Fmt("bit %d", bit);
}

void TQcow2Container::CheckFeatures() {
  const uint64_t incompatible = incompatibleFeatures_;
  if (const uint64_t unknown = incompatible >> kKnownIncompatibleBits; unknown != 0) {
    const int bit = kKnownIncompatibleBits + __builtin_ctzll(unknown);
    throw EDeclined(rkUnsupported, "Unknown incompatible feature %s is not supported", FeatureName(0, bit));
  }
  if (incompatible & kDirty) {
    throw EDeclined(rkUnclean, std::string("Dirty bit set: the reference counts may be inconsistent") + kRunCheck);
  }
  if (incompatible & kCorrupt) {
    throw EDeclined(rkDamaged, std::string("Corrupt bit set: qemu found the metadata damaged") + kRunCheck);
  }
  if (incompatible & kExternalData) {
    throw EDeclined(rkUnsupported,
                    "External data file: the data lives outside the image; convert it with qemu-img first");
  }
  if (incompatible & kExtendedL2) {
    throw EDeclined(rkUnsupported,
                    "Extended L2 entries (subclusters) are not supported; convert the image with qemu-img first");
  }
  if (incompatible & kCompressionType) {
    if (headerLength_ < kHeaderWithCompressionType) {
      throw EParseError("The compression type bit is set but the header has no compression type field");
    }
    auto h = File()->ReadStructure("qcow2 header", 0, kHeaderWithCompressionType);
    if (h->ReadU8(104) == 0) throw EParseError("The compression type bit is set but the compression type is deflate");
  }
  if (autoclearFeatures_ & kAutoclearBitmaps) {
    if (!hasBitmapsExtension_)
      throw EParseError("The bitmaps autoclear bit is set but no bitmaps extension is present");
    throw EDeclined(rkUnsupported,
                    "The image carries %d persistent dirty bitmaps, which a rebuild cannot keep; remove them with "
                    "qemu-img bitmap --remove",
                    bitmapCount_);
  }
}

void TQcow2Container::CheckClusterRange(uint64_t offset, int64_t length, const std::string& name) {
  const int64_t size = File()->Size();
  if (offset % static_cast<uint64_t>(BlockSize()) != 0) {
    throw EParseError(rkOther, "%s at 0x%x is not cluster aligned", name, offset);
  }
  if (offset > static_cast<uint64_t>(size) || length > size - static_cast<int64_t>(offset)) {
    if (CutShort()) throw TruncatedFile(*File(), Fmt("%s at 0x%x lies outside the %d-byte file", name, offset, size));
    if (name == "L1 table") {
      throw EParseError(rkOther,
                        "The header is damaged: the L1 table it places at 0x%x (offset at byte 40, size at byte 36: %d "
                        "entries) lies past the end of the %d-byte file%s",
                        offset, l1Size_, size, kFullLength);
    }
    throw EParseError(rkOther,
                      "%s at 0x%x lies past the end of the %d-byte file%s; the table that places it is damaged", name,
                      offset, size, kFullLength);
  }
  claims_->Claim(static_cast<int64_t>(offset), length, name);
}

// A structure past the end of the file is the mark of a copy cut short, unless the file holds
// every cluster its own reference counts count: then the file has its full length and what
// points past its end is damaged. The last refcount block the table lists holds the highest
// count; without a table and that block inside the file, or with nothing counted there, that
// cannot be told and the file counts as cut short. A cluster the file ends inside is not held: a
// cluster that starts inside the file and ends past it is the mark of a file cut short, as much as
// one wholly past its end. Read only on the way to a refusal, one table and one block at most.
bool TQcow2Container::CutShort() {
  const int64_t clusterSize = BlockSize();
  const int64_t size = File()->Size();
  const int64_t tableBytes = refcountTableClusters_ * clusterSize;
  const auto fits = [&](uint64_t offset, int64_t length) {
    return offset % static_cast<uint64_t>(clusterSize) == 0 && offset <= static_cast<uint64_t>(size) &&
           length <= size - static_cast<int64_t>(offset);
  };
  if (tableBytes == 0 || tableBytes > kQcow2MaxRefcountTableBytes || !fits(refcountTableOffset_, tableBytes)) {
    return true;
  }
  const TQWordArray table = ReadTableAt("Refcount table", refcountTableOffset_, tableBytes / 8);
  const int64_t fileClusters = size / clusterSize;
  auto last = static_cast<int64_t>(table.size()) - 1;
  while (last >= 0 && (table[static_cast<size_t>(last)] & ~kRefcountTableReserved) == 0) --last;
  if (last < 0) return true;
  const uint64_t offset = table[static_cast<size_t>(last)] & ~kRefcountTableReserved;
  if (!fits(offset, clusterSize)) return true;
  auto block = File()->ReadStructure("Refcount block", static_cast<int64_t>(offset), static_cast<int32_t>(clusterSize));
  for (int64_t j = refcountsPerBlock_ - 1; j >= 0; --j) {
    if (RefcountIn(*block, j, refcountOrder_) != 0) return last * refcountsPerBlock_ + j >= fileClusters;
  }
  return true;
}

TQWordArray TQcow2Container::ReadTableAt(const std::string& name, uint64_t offset, int64_t entries) {
  TQWordArray t(static_cast<size_t>(entries));
  ReadQcow2Words(*File(), name, offset, entries, t.data());
  return t;
}

void TQcow2Container::ReadTables() {
  const int64_t clusterSize = BlockSize();
  if (l1Size_ * 8 > kQcow2MaxL1Bytes) {
    throw EParseError(rkOther, "L1 table of %d entries exceeds %d bytes", l1Size_, kQcow2MaxL1Bytes);
  }
  if (l1Size_ < CeilDiv(BlockCount(), l2Entries_)) {
    throw EParseError(rkOther, "L1 table of %d entries cannot cover %d clusters", l1Size_, BlockCount());
  }
  if (l1Size_ > 0) CheckClusterRange(l1Offset_, 8 * l1Size_, "L1 table");
  if (refcountTableClusters_ == 0) throw EParseError("The image has no refcount table");
  const int64_t tableBytes = refcountTableClusters_ * clusterSize;
  if (tableBytes > kQcow2MaxRefcountTableBytes) {
    throw EParseError(rkOther, "Refcount table of %d clusters exceeds %d bytes", refcountTableClusters_,
                      kQcow2MaxRefcountTableBytes);
  }
  CheckClusterRange(refcountTableOffset_, tableBytes, "Refcount table");

  if (l1Size_ > 0) l1Table_ = ReadTableAt("L1 table", l1Offset_, l1Size_);
  refcountTable_ = ReadTableAt("Refcount table", refcountTableOffset_, tableBytes / 8);
  for (size_t i = 0; i < refcountTable_.size(); ++i) {
    const uint64_t e = refcountTable_[i];
    if (e & kRefcountTableReserved) throw EParseError(rkOther, "Refcount table entry %d has reserved bits set", i);
    if (e != 0) CheckClusterRange(e, clusterSize, "Refcount block");
  }
}

// Every L2 table is read once, here, tables that lie one after the other in the file in one
// read; what the walks after it need of them goes into the block index.
void TQcow2Container::WalkL1() {
  const int64_t clusterSize = BlockSize();
  const int64_t batch = std::max<int64_t>(1, kL2ReadBytes / clusterSize);
  counts_ = TBlockCounts();
  index_ = std::make_unique<TBlockIndex>(BlockCount(), clusterSize);
  TQWordArray tables;
  // The tables of the next L1 entries are asked for together, so that a device that holds them
  // (an output read back) reads many at once instead of one after the other.
  int64_t asked = 0;
  for (int64_t i = 0; i < l1Size_;) {
    if (i >= asked) asked = PrefetchL2Tables(i);
    const uint64_t offset = CheckL1Entry(i);
    if (offset == 0) {
      ++i;
      continue;
    }
    int64_t k = i + 1;
    const auto next = [&](int64_t m) { return offset + static_cast<uint64_t>((m - i) * clusterSize); };
    while (k < l1Size_ && k - i < batch && (l1Table_[static_cast<size_t>(k)] & kQcow2OffsetMask) == next(k) &&
           next(k + 1) <= static_cast<uint64_t>(File()->Size())) {
      ++k;
    }
    tables.resize(static_cast<size_t>((k - i) * l2Entries_));
    ReadQcow2RawWords(*File(), "L2 table", offset, (k - i) * l2Entries_, tables.data());
    for (int64_t m = i; m < k; ++m) {
      if (m > i) CheckL1Entry(m);
      CheckL2Table(m, tables.data() + (m - i) * l2Entries_);
    }
    i = k;
  }
}

// Asks the system to read the L2 tables of the L1 entries from `from` on, up to kL2ReadAhead
// of them; returns the first entry not asked for.
int64_t TQcow2Container::PrefetchL2Tables(int64_t from) {
  const int64_t clusterSize = BlockSize();
  const auto last = static_cast<uint64_t>(File()->Size() - clusterSize);
  int64_t count = 0, i = from;
  for (; i < l1Size_ && count < kL2ReadAhead; ++i) {
    const uint64_t offset = l1Table_[static_cast<size_t>(i)] & kQcow2OffsetMask;
    if (offset == 0 || offset > last) continue;
    File()->Prefetch(static_cast<int64_t>(offset), clusterSize);
    ++count;
  }
  return i;
}

// Checks L1 entry i and claims its L2 table; the table's offset, 0 when it has none.
uint64_t TQcow2Container::CheckL1Entry(int64_t i) {
  const int64_t n = BlockCount();
  const int64_t needed = CeilDiv(n, l2Entries_);
  const uint64_t e = l1Table_[static_cast<size_t>(i)];
  if (e & kL1Reserved) throw EParseError(rkOther, "L1 entry %d has reserved bits set", i);
  const uint64_t offset = e & kQcow2OffsetMask;
  if (offset == 0) {
    if (e != 0) throw EParseError(rkOther, "L1 entry %d has flags but no offset", i);
    if (i < needed) counts_[bsAbsent] += std::min(l2Entries_, n - i * l2Entries_);
    return 0;
  }
  if (i >= needed) {
    throw EParseError(rkOther, "L1 entry %d maps clusters beyond the %d-byte disk", i, VirtualSize());
  }
  if (!(e & kQcow2RefcountOne)) {
    throw EDeclined(rkDamaged, Fmt("L2 table %d lacks the refcount-one flag", i) + kRunCheck);
  }
  CheckClusterRange(offset, BlockSize(), "L2 table");
  return offset;
}

// The table's entries as stored (big-endian). Runs of unallocated entries, and of zero clusters
// without a place, inside the disk are taken whole, the unallocated ones without turning their
// bytes; every other entry is checked on its own.
void TQcow2Container::CheckL2Table(int64_t i, const uint64_t* table) {
  const int64_t first = i * l2Entries_;
  const int64_t inside = std::min(l2Entries_, BlockCount() - first);
  const uint64_t storedZeroFlag = __builtin_bswap64(kQcow2ZeroFlag);
  for (int64_t j = 0; j < l2Entries_;) {
    const uint64_t e = __builtin_bswap64(table[j]);
    if (j >= inside || (e != 0 && (e != kQcow2ZeroFlag || version_ < 3))) {
      CheckL2Entry(e, first + j);
      ++j;
      continue;
    }
    int64_t k = j + 1;
    if (e == 0) {
      k = SkipZeroWords(table, k, inside);
      counts_[bsAbsent] += k - j;
    } else {
      while (k < inside && table[k] == storedZeroFlag) ++k;
      index_->AddZeroRange(first + j, k - j);
      counts_[bsZero] += k - j;
    }
    j = k;
  }
}

void TQcow2Container::CheckL2Entry(uint64_t e, int64_t c) {
  const int64_t n = BlockCount();
  if (e == 0) {
    if (c < n) ++counts_[bsAbsent];
    return;
  }
  if (c >= n) throw EParseError(rkOther, "An L2 entry maps cluster %d beyond the %d-byte disk", c, VirtualSize());
  if (e & kQcow2Compressed) {
    throw WithFacts(
        EDeclined(rkUnsupported, "Cluster %d is compressed; convert the image with qemu-img convert first", c),
        {rdCompressedQcow2});
  }
  if (e & kL2Reserved) throw EParseError(rkOther, "The L2 entry for cluster %d has reserved bits set", c);
  const uint64_t offset = e & kQcow2OffsetMask;
  const std::string noRefcountOne = Fmt("Cluster %d lacks the refcount-one flag", c) + kRunCheck;
  if (!(e & kQcow2ZeroFlag)) {
    if (offset == 0) throw EParseError(rkOther, "The L2 entry for cluster %d has flags but no offset", c);
    if (!(e & kQcow2RefcountOne)) throw EDeclined(rkDamaged, noRefcountOne);
    const int64_t inside = std::min(BlockSize(), VirtualSize() - c * BlockSize());
    CheckClusterRange(offset, inside, "Data cluster");
    index_->AddPresent(c, static_cast<int64_t>(offset));
    ++counts_[bsPresent];
    return;
  }
  if (version_ < 3) throw EParseError(rkOther, "Cluster %d carries the zero flag in a version 2 image", c);
  if (offset != 0) {
    if (!(e & kQcow2RefcountOne)) throw EDeclined(rkDamaged, noRefcountOne);
    CheckClusterRange(offset, BlockSize(), "Zero cluster");
  }
  index_->AddZero(c);
  ++counts_[bsZero];
}

uint64_t TQcow2Container::RefcountOf(int64_t cluster) {
  const int64_t index = cluster / refcountsPerBlock_;
  if (index >= static_cast<int64_t>(refcountTable_.size())) return 0;
  const uint64_t offset = refcountTable_[static_cast<size_t>(index)] & ~kRefcountTableReserved;
  if (offset == 0) return 0;
  if (cachedRefcountIndex_ != index) {
    cachedRefcountBlock_.reset();
    cachedRefcountIndex_ = -1;
    cachedRefcountBlock_ =
        File()->ReadStructure("Refcount block", static_cast<int64_t>(offset), static_cast<int32_t>(BlockSize()));
    cachedRefcountIndex_ = index;
  }
  return RefcountIn(*cachedRefcountBlock_, cluster % refcountsPerBlock_, refcountOrder_);
}

// Every cluster a table or an L2 entry uses must be counted once, no more and no less: anything
// else means qemu's own bookkeeping disagrees with the tables.
void TQcow2Container::CheckRefcounts() {
  const int64_t clusterSize = BlockSize();
  for (int64_t k = claims_->NextClaimed(0); k >= 0; k = claims_->NextClaimed(k + 1)) {
    const uint64_t count = RefcountOf(k);
    if (count != 1) {
      throw EDeclined(rkDamaged, "The reference counts are inconsistent: the cluster at 0x%x counts %d users, not 1%s",
                      k * clusterSize, count, kRunCheck);
    }
  }
}

uint64_t TQcow2Container::L2EntryOf(int64_t block) {
  const int64_t i = block / l2Entries_;
  const uint64_t offset = l1Table_[static_cast<size_t>(i)] & kQcow2OffsetMask;
  if (offset == 0) return 0;
  const size_t j = static_cast<size_t>(block % l2Entries_);
  for (const TQcow2L2Slot& slot : l2Cache_) {
    if (slot.L1Index == i) return slot.Table[j];
  }
  TQcow2L2Slot& slot = l2Cache_[l2CacheNext_];
  slot.L1Index = -1;
  slot.Table = ReadTableAt("L2 table", offset, l2Entries_);
  slot.L1Index = i;
  l2CacheNext_ = (l2CacheNext_ + 1) % l2Cache_.size();
  return slot.Table[j];
}

int64_t TQcow2Container::NextPresentBlock(int64_t from, int64_t limit) { return index_->NextPresent(from, limit); }

bool TQcow2Container::ParsedPlaces(uint64_t& sum) const {
  sum = index_->PlaceSum();
  return true;
}

void TQcow2Container::ForgetFileContents() {
  l2Cache_ = {};
  l2CacheNext_ = 0;
  cachedRefcountBlock_.reset();
  cachedRefcountIndex_ = -1;
}

TBlockState TQcow2Container::BlockState(int64_t block) {
  CheckBlock(block);
  return index_->State(block);
}

int64_t TQcow2Container::BlockFileOffset(int64_t block) {
  CheckBlock(block);
  const int64_t at = index_->FileOffset(block);
  if (at != TBlockIndex::kOffsetUnknown) return at;
  const uint64_t e = L2EntryOf(block);
  if ((e & kQcow2ZeroFlag) || (e & kQcow2OffsetMask) == 0) {
    throw EParseError(rkOther, "The L2 entry for cluster %d changed after the image was opened", block);
  }
  return static_cast<int64_t>(e & kQcow2OffsetMask);
}

// ---------------------------------------------------------------------------------------------
// Classes and registration

bool TQcow2ContainerClass::Probe(TImageFile& file) const {
  if (file.Size() < kHeaderV2) return false;
  return file.ReadStructure("qcow2 header", 0, 4)->ReadU32BE(0) == kQcow2Magic;
}

std::unique_ptr<TContainer> TQcow2ContainerClass::Create(std::unique_ptr<TImageFile> file) const {
  return std::make_unique<TQcow2Container>(std::move(file));
}

// Where the writer leaves holes, of its tables only what it writes takes room: the header's page,
// the L1 table's pages, of each L2 table (written where nothing was written before, its zero
// pages left holes) a page for each entry at most, and the refcount table and blocks, written
// whole; of the clusters of data what holds data. Clusters below a page are counted whole.
int64_t TQcow2WriterClass::EstimateSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                                        int64_t dataBytes) const {
  const int64_t length = EstimateLength(totalBlocks, dataBlocks, blockSize, fileCount, 0);
  if (length < 1) return 0;
  const int64_t full = CheckedMul(dataBlocks, blockSize);
  const int64_t stored = StoredBlockBytes(dataBlocks, blockSize, dataBytes);
  constexpr int64_t kPage = 4096;
  if (blockSize < kPage) return HeldOnVolume(cfQcow2, CheckedAdd(CheckedSub(length, full), stored), length);
  const int64_t l1Entries = CeilDiv(totalBlocks, blockSize / 8);
  const int64_t l1Clusters = CeilDiv(CheckedMul(8, l1Entries), blockSize);
  const int64_t l2Tables = std::min(dataBlocks, l1Entries);
  const int64_t used = CheckedAdd(CheckedAdd(1, l1Clusters), CheckedAdd(dataBlocks, l2Tables));
  int64_t blocks = 0, tableClusters = 0;
  SizeRefcountStructures(used, blockSize, blocks, tableClusters);
  const int64_t l2 = std::min(CheckedMul(l2Tables, blockSize), CheckedMul(dataBlocks, kPage));
  const int64_t tables = CheckedAdd(CheckedAdd(kPage, CheckedRoundUp(CheckedMul(8, l1Entries), kPage)),
                                    CheckedAdd(l2, CheckedMul(CheckedAdd(blocks, tableClusters), blockSize)));
  return HeldOnVolume(cfQcow2, std::min(length, CheckedAdd(tables, stored)), length);
}

int64_t TQcow2WriterClass::EstimateLength(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t,
                                          int64_t) const {
  if (blockSize < 8 || totalBlocks < 0 || dataBlocks < 0) return 0;
  const int64_t l1Entries = CeilDiv(totalBlocks, blockSize / 8);
  const int64_t l1Clusters = CeilDiv(CheckedMul(8, l1Entries), blockSize);
  const int64_t used = CheckedAdd(CheckedAdd(1, l1Clusters), CheckedAdd(dataBlocks, std::min(dataBlocks, l1Entries)));
  int64_t blocks = 0, tableClusters = 0;
  SizeRefcountStructures(used, blockSize, blocks, tableClusters);
  return CheckedMul(CheckedAdd(used, CheckedAdd(blocks, tableClusters)), blockSize);
}

std::unique_ptr<TContainerWriter> TQcow2WriterClass::Create(const std::string& fileName, TContainer& source,
                                                            int64_t blockSize) const {
  return std::make_unique<TQcow2Writer>(fileName, source, blockSize);
}

const TQcow2ContainerClass& Qcow2ContainerClass() {
  static const TQcow2ContainerClass cls;
  return cls;
}

const TQcow2WriterClass& Qcow2WriterClass() {
  static const TQcow2WriterClass cls;
  return cls;
}

void RegisterQcow2Format() {
  RegisterContainer(&Qcow2ContainerClass());
  RegisterWriter(&Qcow2WriterClass());
}
