// The VHD writer: a dynamic disk laid out as footer copy, dynamic header and BAT, followed by the
// stored blocks (each behind a full sector bitmap) in the order they arrive and the footer. The
// footers and the dynamic header are written only by Finish, so an interrupted copy never passes
// for an image.
#include <time.h>

#include <algorithm>
#include <cstring>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Guid.h"
#include "engine/image/Image.Vhd.h"

namespace {

constexpr int64_t kVhdWriterSector = 512;
constexpr int64_t kSmallBlock = 0x80000;
constexpr int64_t kLargeBlock = 0x200000;
constexpr int64_t kHeaderOffset = 512;
constexpr int64_t kBatOffset = 0x600;
constexpr int64_t kVhdEpoch = 946684800;  // 2000-01-01 00:00:00 UTC in Unix time

// Seconds since the format's epoch: the local clock less its time-zone bias is the UTC time.
uint32_t VhdTimestamp() {
  const int64_t utc = static_cast<int64_t>(time(nullptr));
  if (utc < kVhdEpoch) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(utc - kVhdEpoch));
}

void PutText4(TBytes& b, int64_t pos, const std::string& s) {
  CheckPutRange(b, pos, 4);
  std::memcpy(b.data() + pos, s.data(), std::min<size_t>(s.size(), 4));
}

}  // namespace

// The file: footer copy, dynamic header, the BAT (rounded up to a sector), each stored block behind
// its sector bitmap, and the footer.
int64_t TVhdWriterClass::EstimateLength(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t,
                                        int64_t) const {
  if (blockSize < 1 || totalBlocks < 0 || dataBlocks < 0) return 0;
  const int64_t bat = CheckedRoundUp(CheckedMul(4, totalBlocks), kVhdWriterSector);
  const int64_t stored = CheckedMul(dataBlocks, CheckedAdd(blockSize, VhdBitmapSize(blockSize)));
  return CheckedAdd(CheckedAdd(kBatOffset + kVhdFooterSize, bat), stored);
}

// Everything is written but the free parts of blocks; the bitmap before each block sets its data
// off the pages the volume allocates, so each piece of data may touch a page more. At most the
// length, rounded up to such a page.
int64_t TVhdWriterClass::EstimateSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                                      int64_t dataBytes) const {
  constexpr int64_t kPage = 4096;
  const int64_t length = CheckedRoundUp(EstimateLength(totalBlocks, dataBlocks, blockSize, fileCount, 0), kPage);
  if (length < 1) return 0;
  const int64_t tables =
      CheckedAdd(kBatOffset + kVhdFooterSize + kPage, CheckedRoundUp(CheckedMul(4, totalBlocks), kVhdWriterSector));
  const int64_t blocks = CheckedAdd(CheckedMul(dataBlocks, VhdBitmapSize(blockSize) + 2 * kPage),
                                    StoredBlockBytes(dataBlocks, blockSize, dataBytes));
  return HeldOnVolume(cfVhd, std::min(length, CheckedRoundUp(CheckedAdd(tables, blocks), kPage)), length);
}

TVhdWriter::TVhdWriter(const std::string& fileName, TContainer& source, int64_t blockSize) {
  if (blockSize != kSmallBlock && blockSize != kLargeBlock) {
    throw EPnxError(rkOther, "VHD block size %d is neither 512 KB nor 2 MB, the only sizes Windows mounts", blockSize);
  }
  const int64_t virtualSize = source.VirtualSize();
  // A disk of no sectors or of a partial sector could not be read back.
  if (virtualSize > kVhdMaxVirtualSize || virtualSize < 1 || virtualSize % kVhdWriterSector != 0) {
    throw EDeclined(rkCannotSave, "VHD cannot hold a %d-byte disk", virtualSize);
  }
  if (source.SectorSize() != kVhdWriterSector) {
    throw EDeclined(rkCannotSave, "VHD cannot hold a disk with %d-byte sectors", source.SectorSize());
  }
  if (const auto* vhd = dynamic_cast<const TVhdContainer*>(&source)) {
    creatorApp_ = vhd->CreatorApp();
    creatorVersion_ = vhd->CreatorVersion();
    creatorHostOs_ = vhd->CreatorHostOs();
    features_ = vhd->Features();
    originalSize_ = vhd->OriginalSize();
    geometry_ = uint32_t{vhd->Cylinders()} | uint32_t{vhd->Heads()} << 16 | uint32_t{vhd->SectorsPerTrack()} << 24;
    diskId_ = vhd->UniqueId();
  } else {
    creatorApp_ = "win ";
    creatorVersion_ = 0x000A0000;
    creatorHostOs_ = "Wi2k";
    features_ = 2;
    originalSize_ = virtualSize;
    geometry_ = VhdGeometry(virtualSize / kVhdWriterSector);
    if (!NewGuid(diskId_)) throw EIOError("Cannot generate a disk id");
  }

  InitBase(fileName, source, blockSize);

  bitmapSize_ = VhdBitmapSize(blockSize);
  bitmap_.assign(static_cast<size_t>(bitmapSize_), 0xFF);
  bat_.assign(static_cast<size_t>(CheckedMul(4, BlockCount())), 0xFF);
  nextOffset_ = CheckedAdd(kBatOffset, CheckedRoundUp(CheckedMul(4, BlockCount()), kVhdWriterSector));
  file_->SetSize(nextOffset_);
  DecideHoles(cfVhd);
}

TContainerWriter::TBlockPlace TVhdWriter::DoPlaceBlock(int64_t block, int32_t) {
  const int64_t at = nextOffset_;
  file_->Write(at, bitmap_.data(), bitmapSize_);
  PutU32BE(bat_, 4 * block, static_cast<uint32_t>(at / kVhdWriterSector));
  nextOffset_ = CheckedAdd(nextOffset_, CheckedAdd(BlockSize(), bitmapSize_));
  return {file_.get(), at + bitmapSize_, LeavesHoles()};
}

void TVhdWriter::DoSkipBlock(int64_t) { throw EPnxError(rkOther, "VHD has no zero block marker"); }

void TVhdWriter::DoFinish() {
  if (file_->Size() < nextOffset_) file_->SetSize(nextOffset_);
  WriteDynamicHeader();
  if (!bat_.empty()) file_->Write(kBatOffset, bat_.data(), static_cast<int32_t>(bat_.size()));
  // Everything the footers vouch for is on disk before them.
  file_->Flush();
  const TBytes footer = BuildFooter();
  file_->Write(0, footer.data(), static_cast<int32_t>(footer.size()));
  file_->Write(nextOffset_, footer.data(), static_cast<int32_t>(footer.size()));
}

void TVhdWriter::WriteDynamicHeader() {
  TBytes h(static_cast<size_t>(kVhdDynamicHeaderSize), 0);
  PutAnsi(h, 0, "cxsparse");
  PutU64BE(h, 8, 0xFFFFFFFFFFFFFFFF);
  PutU64BE(h, 16, static_cast<uint64_t>(kBatOffset));
  PutU32BE(h, 24, 0x00010000);
  PutU32BE(h, 28, static_cast<uint32_t>(BlockCount()));
  PutU32BE(h, 32, static_cast<uint32_t>(BlockSize()));
  PutU32BE(h, 36, VhdChecksum(h, 36));
  file_->Write(kHeaderOffset, h.data(), static_cast<int32_t>(h.size()));
}

TBytes TVhdWriter::BuildFooter() const {
  TBytes f(static_cast<size_t>(kVhdFooterSize), 0);
  PutAnsi(f, 0, "conectix");
  PutU32BE(f, 8, features_);
  PutU32BE(f, 12, 0x00010000);
  PutU64BE(f, 16, static_cast<uint64_t>(kHeaderOffset));
  PutU32BE(f, 24, VhdTimestamp());
  PutText4(f, 28, creatorApp_);
  PutU32BE(f, 32, creatorVersion_);
  PutText4(f, 36, creatorHostOs_);
  PutU64BE(f, 40, static_cast<uint64_t>(originalSize_));
  PutU64BE(f, 48, static_cast<uint64_t>(VirtualSize()));
  PutU16BE(f, 56, static_cast<uint16_t>(geometry_ & 0xFFFF));
  f[58] = static_cast<uint8_t>(geometry_ >> 16 & 0xFF);
  f[59] = static_cast<uint8_t>(geometry_ >> 24 & 0xFF);
  PutU32BE(f, 60, kVhdDiskDynamic);
  PutGuidBe(f, 68, diskId_);
  PutU32BE(f, 64, VhdChecksum(f, 64));
  return f;
}
