// The qcow2 writer: header cluster, L1 table, then data clusters and L2 tables in allocation
// order, then the refcount table and blocks computed at the end so that every cluster of the file
// counts exactly one user. The magic number is the last thing written.
#include <algorithm>
#include <cstring>

#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Qcow2.h"

namespace {

constexpr int64_t kQcow2Sector = 512;
constexpr int64_t kHeaderV2Bytes = 80;
constexpr int64_t kHeaderV3Bytes = 504;
constexpr int64_t kFeatureEntry = 48;
constexpr int64_t kRefcountWriteChunk = 64;  // refcount blocks per write

struct TFeature {
  uint8_t Type, Bit;
  const char* Name;
};
constexpr TFeature kFeatures[] = {
    {0, 0, "dirty bit"},        {0, 1, "corrupt bit"},         {0, 2, "external data file"},
    {0, 3, "compression type"}, {0, 4, "extended L2 entries"}, {1, 0, "lazy refcounts"},
    {2, 0, "bitmaps"},          {2, 1, "raw external data"},
};

int32_t Log2(int64_t v) { return 63 - __builtin_clzll(static_cast<uint64_t>(v)); }

}  // namespace

TQcow2Writer::TQcow2Writer(const std::string& fileName, TContainer& source, int64_t blockSize) {
  if (!IsQcow2ClusterSize(blockSize)) {
    throw EPnxError(rkOther, "qcow2 cluster size %d is not a power of two from 512 bytes to 2 MB, the range qemu opens",
                    blockSize);
  }
  if (source.SectorSize() != kQcow2Sector) {
    throw EDeclined(rkCannotSave, "qcow2 cannot record %d-byte sectors", source.SectorSize());
  }
  const int64_t virtualSize = source.VirtualSize();
  const auto* qcow2 = dynamic_cast<const TQcow2Container*>(&source);
  version_ = qcow2 ? qcow2->Version() : 3;
  clusterBits_ = Log2(blockSize);
  l2Entries_ = blockSize / 8;
  const int64_t dataClusters = CeilDiv(virtualSize, blockSize);
  const int64_t l1Entries = CeilDiv(dataClusters, l2Entries_);
  l1Clusters_ = CeilDiv(CheckedMul(8, l1Entries), blockSize);
  int64_t blocks = 0, tableClusters = 0;
  SizeRefcountStructures(CheckedAdd(CheckedAdd(l1Entries, dataClusters), l1Clusters_ + 1), blockSize, blocks,
                         tableClusters);
  if (8 * l1Entries > kQcow2MaxL1Bytes || CheckedMul(tableClusters, blockSize) > kQcow2MaxRefcountTableBytes) {
    throw EDeclined(rkCannotSave, "qemu cannot address a %d-byte disk at %d-byte clusters; use a larger block size",
                    virtualSize, blockSize);
  }
  // A qcow2 disk is a whole number of sectors; a partial one could not be read back.
  if (virtualSize % kQcow2Sector != 0) throw EDeclined(rkCannotSave, "qcow2 cannot record a %d-byte disk", virtualSize);

  InitBase(fileName, source, blockSize);

  l1Table_.assign(static_cast<size_t>(l1Entries), 0);
  currentL1Index_ = -1;
  nextOffset_ = CheckedMul(l1Clusters_ + 1, blockSize);
  file_->SetSize(nextOffset_);
  DecideHoles(cfQcow2);
}

// A table placed in space never written before goes out through WriteData, so that its zero
// pieces (most of a table in a sparse disk) stay holes with the output's choice of holes; a
// table written again goes out whole.
void TQcow2Writer::WriteTable(int64_t offset, const TQWordArray& table, bool fresh) {
  TBytes b(table.size() * 8);
  for (size_t i = 0; i < table.size(); ++i) {
    const uint64_t v = __builtin_bswap64(table[i]);
    std::memcpy(b.data() + 8 * i, &v, 8);
  }
  if (b.empty()) return;
  if (fresh) {
    WriteData(*file_, offset, b.data(), static_cast<int32_t>(b.size()));
  } else {
    file_->Write(offset, b.data(), static_cast<int32_t>(b.size()));
  }
}

void TQcow2Writer::FlushL2Table() {
  if (currentL1Index_ < 0) return;
  uint64_t& entry = l1Table_[static_cast<size_t>(currentL1Index_)];
  const bool fresh = entry == 0;
  if (fresh) {
    entry = static_cast<uint64_t>(nextOffset_) | kQcow2RefcountOne;
    nextOffset_ = CheckedAdd(nextOffset_, BlockSize());
  }
  WriteTable(static_cast<int64_t>(entry & kQcow2OffsetMask), l2Buffer_, fresh);
  currentL1Index_ = -1;
}

void TQcow2Writer::SetL2Entry(int64_t cluster, uint64_t value) {
  const int64_t i = cluster / l2Entries_;
  if (i != currentL1Index_) {
    FlushL2Table();
    l2Buffer_.assign(static_cast<size_t>(l2Entries_), 0);
    const uint64_t entry = l1Table_[static_cast<size_t>(i)];
    if (entry != 0) {
      // A range revisited after it was left: continue its table.
      TBytes b(static_cast<size_t>(BlockSize()));
      file_->Read(static_cast<int64_t>(entry & kQcow2OffsetMask), b.data(), static_cast<int32_t>(b.size()));
      TParseBuffer table("L2 table", std::move(b), static_cast<int64_t>(entry & kQcow2OffsetMask));
      for (int64_t j = 0; j < l2Entries_; ++j) l2Buffer_[static_cast<size_t>(j)] = table.ReadU64BE(8 * j);
    }
    currentL1Index_ = i;
  }
  l2Buffer_[static_cast<size_t>(cluster % l2Entries_)] = value;
}

TContainerWriter::TBlockPlace TQcow2Writer::DoPlaceBlock(int64_t block, int32_t) {
  const int64_t offset = nextOffset_;
  nextOffset_ = CheckedAdd(nextOffset_, BlockSize());
  SetL2Entry(block, static_cast<uint64_t>(offset) | kQcow2RefcountOne);
  return {file_.get(), offset, LeavesHoles()};
}

void TQcow2Writer::DoSkipBlock(int64_t block) {
  if (version_ < 3) throw EPnxError(rkOther, "A version 2 qcow2 has no zero cluster marker");
  SetL2Entry(block, kQcow2ZeroFlag);
}

void TQcow2Writer::DoFinish() {
  const int64_t clusterSize = BlockSize();
  if (file_->Size() < nextOffset_) file_->SetSize(nextOffset_);
  FlushL2Table();
  if (!l1Table_.empty()) WriteTable(clusterSize, l1Table_, false);

  const int64_t used = nextOffset_ >> clusterBits_;
  int64_t blocks = 0, tableClusters = 0;
  SizeRefcountStructures(used, clusterSize, blocks, tableClusters);
  const int64_t total = used + tableClusters + blocks;
  const int64_t table = nextOffset_;
  TQWordArray entries(static_cast<size_t>(tableClusters * clusterSize / 8), 0);
  for (int64_t i = 0; i < blocks; ++i) {
    entries[static_cast<size_t>(i)] = static_cast<uint64_t>(table + (tableClusters + i) * clusterSize);
  }
  WriteTable(table, entries, false);

  // 16-bit refcounts of 1 for every cluster below total; the rest of the last block stays zero.
  const int64_t perBlock = clusterSize / 2;
  const int64_t first = table + tableClusters * clusterSize;
  // Sized for the blocks there are: a small image has one or two, and a 4 MiB buffer made and
  // cleared for them costs more than the rest of its finish.
  TBytes chunk(static_cast<size_t>(std::min(kRefcountWriteChunk, blocks) * clusterSize));
  for (int64_t i = 0; i < blocks; i += kRefcountWriteChunk) {
    const int64_t n = std::min(kRefcountWriteChunk, blocks - i);
    std::fill(chunk.begin(), chunk.end(), uint8_t{0});
    const int64_t counted = std::min(n * perBlock, total - i * perBlock);
    for (int64_t k = 0; k < counted; ++k) chunk[static_cast<size_t>(2 * k + 1)] = 1;
    file_->Write(first + i * clusterSize, chunk.data(), static_cast<int32_t>(n * clusterSize));
  }
  nextOffset_ = first + blocks * clusterSize;
  WriteHeader(table, tableClusters);
}

void TQcow2Writer::WriteHeader(int64_t refcountTableOffset, int64_t refcountTableClusters) {
  const int64_t size = version_ >= 3 ? kHeaderV3Bytes : kHeaderV2Bytes;
  if (size > BlockSize()) {
    throw EPnxError(rkOther, "The qcow2 header of %d bytes does not fit a %d-byte cluster", size, BlockSize());
  }
  TBytes h(static_cast<size_t>(size), 0);
  PutU32BE(h, 4, version_);
  PutU32BE(h, 20, static_cast<uint32_t>(clusterBits_));
  PutU64BE(h, 24, static_cast<uint64_t>(VirtualSize()));
  PutU32BE(h, 36, static_cast<uint32_t>(l1Table_.size()));
  PutU64BE(h, 40, l1Table_.empty() ? 0 : static_cast<uint64_t>(BlockSize()));
  PutU64BE(h, 48, static_cast<uint64_t>(refcountTableOffset));
  PutU32BE(h, 56, static_cast<uint32_t>(refcountTableClusters));
  if (version_ >= 3) {
    PutU32BE(h, 96, 4);
    PutU32BE(h, 100, 104);
    PutU32BE(h, 104, kQcow2FeatureNameTable);
    PutU32BE(h, 108, static_cast<uint32_t>(std::size(kFeatures) * kFeatureEntry));
    int64_t e = 112;
    for (const TFeature& f : kFeatures) {
      h[static_cast<size_t>(e)] = f.Type;
      h[static_cast<size_t>(e + 1)] = f.Bit;
      PutAnsi(h, e + 2, f.Name);
      e += kFeatureEntry;
    }
  }
  file_->Write(0, h.data(), static_cast<int32_t>(h.size()));
  // Everything the magic vouches for is on disk before the magic itself.
  file_->Flush();
  TBytes magic(4);
  PutU32BE(magic, 0, kQcow2Magic);
  file_->Write(0, magic.data(), 4);
}
