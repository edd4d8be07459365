// VHD images (the format with the "conectix" footer): a reader for fixed and dynamic disks that
// were closed cleanly, honouring the sector bitmaps of stored blocks, and a writer of dynamic
// disks for the trim engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Extents.h"
#include "engine/image/Image.Container.h"

constexpr int64_t kVhdFooterSize = 512;
constexpr int64_t kVhdDynamicHeaderSize = 1024;
constexpr int64_t kVhdMaxVirtualSize = 0x1FE00000000;  // 2040 GiB
constexpr int64_t kVhdFixedBlockSize = 1048576;
constexpr uint32_t kVhdBatUnused = 0xFFFFFFFF;
constexpr int32_t kVhdDiskFixed = 2;
constexpr int32_t kVhdDiskDynamic = 3;
constexpr int32_t kVhdDiskDifferencing = 4;

// The one's complement of the 32-bit sum of every byte except the four at fieldOffset.
uint32_t VhdChecksum(const uint8_t* data, int64_t size, int64_t fieldOffset);
uint32_t VhdChecksum(const TBytes& data, int64_t fieldOffset);
bool VhdChecksumOk(const TParseBuffer& buffer, int64_t fieldOffset);
// Bytes of a block's sector bitmap: one bit per sector, rounded up to whole sectors.
int32_t VhdBitmapSize(int64_t blockSize);
// GUIDs in VHD structures are stored as a big-endian u32, two big-endian u16 and eight bytes, so
// that the registry form shows the bytes in file order.
// Whether the file holds "conectix" at offset (reading 8 bytes as the named structure).
bool HasConectixAt(TImageFile& file, const std::string& name, int64_t offset);
bool AllBytesSet(const uint8_t* data, int64_t count);
// The cylinder/head/sector geometry the published format derives from a sector count: cylinders
// in bits 0-15, heads in bits 16-23, sectors per track in bits 24-31.
uint32_t VhdGeometry(int64_t totalSectors);

class TVhdContainer : public TContainer {
 public:
  // Opens and checks the image; every failure raises here and the file goes with the object.
  explicit TVhdContainer(std::unique_ptr<TImageFile> file);

  TBlockState BlockState(int64_t block) override;
  int64_t BlockFileOffset(int64_t block) override;
  int64_t NextPresentBlock(int64_t from, int64_t limit) override;
  TBlockCounts CountBlocks() override { return counts_; }
  std::string Description() const override;
  void ReadBlockData(int64_t block, int64_t fileOffset, int64_t inBlock, void* buffer, int32_t count) override;

 protected:
  // A dynamic disk's block is read with its sector bitmap, which lies just before its data.
  int64_t BlockLead() const override { return diskType_ == kVhdDiskDynamic ? bitmapSize_ : 0; }
  void ForgetFileContents() override { cachedBitmapBlock_ = -1; }

 public:
  int32_t DiskType() const { return diskType_; }
  uint32_t Features() const { return features_; }
  const std::string& CreatorApp() const { return creatorApp_; }
  uint32_t CreatorVersion() const { return creatorVersion_; }
  const std::string& CreatorHostOs() const { return creatorHostOs_; }
  int64_t OriginalSize() const { return originalSize_; }
  int64_t CurrentSize() const { return currentSize_; }
  uint16_t Cylinders() const { return cylinders_; }
  uint8_t Heads() const { return heads_; }
  uint8_t SectorsPerTrack() const { return sectorsPerTrack_; }
  const TGuid& UniqueId() const { return uniqueId_; }
  int64_t DataOffset() const { return dataOffset_; }
  int64_t BatOffset() const { return batOffset_; }
  int64_t MaxTableEntries() const { return maxTableEntries_; }
  int32_t BitmapSize() const { return bitmapSize_; }
  int32_t BitmapUsedBytes() const { return bitmapUsedBytes_; }

 private:
  void Open();
  void ReadFooter(const TParseBuffer& footer);
  void CheckFooterCopy();
  void ReadDynamicHeader();
  void ReadBat();
  void AddBatEntry(int64_t block, uint32_t entry, int64_t fileSize, int64_t blockBytes);
  // The file offset of a dynamic disk's stored block (its sector bitmap first), -1 when the
  // block is not stored.
  int64_t StoredAt(int64_t block) const;
  void LoadBitmap(int64_t block);

  int32_t diskType_ = 0;
  uint32_t features_ = 0;
  std::string creatorApp_;
  uint32_t creatorVersion_ = 0;
  std::string creatorHostOs_;
  int64_t originalSize_ = 0;
  int64_t currentSize_ = 0;
  uint16_t cylinders_ = 0;
  uint8_t heads_ = 0;
  uint8_t sectorsPerTrack_ = 0;
  TGuid uniqueId_;
  int64_t dataOffset_ = 0;
  int64_t batOffset_ = 0;
  int64_t maxTableEntries_ = 0;
  // The block allocation table as read at open, held by what it stores, so that the table of a
  // huge disk with few blocks stored costs next to nothing however many entries it has: which
  // blocks are stored, the entries of those blocks in block order, and for every group of
  // kBatGroup blocks how many stored blocks come before it.
  static constexpr int64_t kBatGroup = 1024;
  std::unique_ptr<TBitVector> stored_;
  std::vector<uint32_t> storedEntries_;
  std::vector<uint32_t> storedBefore_;
  int32_t bitmapSize_ = 0;
  int32_t bitmapUsedBytes_ = 0;
  TBlockCounts counts_;
  int64_t cachedBitmapBlock_ = -1;
  TBytes cachedBitmap_;
  bool cachedBitmapFull_ = false;
  TClaimedRanges claims_;
};

class TVhdWriter : public TContainerWriter {
 public:
  TVhdWriter(const std::string& fileName, TContainer& source, int64_t blockSize);

  bool SupportsZeroBlocks() const override { return false; }

  const std::string& CreatorApp() const { return creatorApp_; }
  uint32_t CreatorVersion() const { return creatorVersion_; }
  const std::string& CreatorHostOs() const { return creatorHostOs_; }
  uint32_t Features() const { return features_; }
  int64_t OriginalSize() const { return originalSize_; }
  uint32_t Geometry() const { return geometry_; }
  const TGuid& DiskId() const { return diskId_; }
  int64_t NextOffset() const { return nextOffset_; }

 protected:
  TBlockPlace DoPlaceBlock(int64_t block, int32_t size) override;
  void DoSkipBlock(int64_t block) override;
  void DoFinish() override;

 private:
  TBytes BuildFooter() const;
  void WriteDynamicHeader();

  std::string creatorApp_;
  uint32_t creatorVersion_ = 0;
  std::string creatorHostOs_;
  uint32_t features_ = 0;
  int64_t originalSize_ = 0;
  uint32_t geometry_ = 0;
  TGuid diskId_;
  TBytes bat_;
  int32_t bitmapSize_ = 0;
  TBytes bitmap_;
  int64_t nextOffset_ = 0;
};

class TVhdContainerClass : public TContainerClass {
 public:
  const char* ClassName() const override { return "TVhdContainer"; }
  TContainerFormat Format() const override { return cfVhd; }
  bool Probe(TImageFile& file) const override;
  std::unique_ptr<TContainer> Create(std::unique_ptr<TImageFile> file) const override;
};

class TVhdWriterClass : public TContainerWriterClass {
 public:
  const char* ClassName() const override { return "TVhdWriter"; }
  TContainerFormat Format() const override { return cfVhd; }
  int64_t DefaultBlockSize() const override { return 0x200000; }
  int64_t EstimateSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                       int64_t dataBytes) const override;
  int64_t EstimateLength(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                         int64_t virtualSize) const override;
  std::unique_ptr<TContainerWriter> Create(const std::string& fileName, TContainer& source,
                                           int64_t blockSize) const override;
};

const TVhdContainerClass& VhdContainerClass();
const TVhdWriterClass& VhdWriterClass();
// Registers the container class and then the writer class; called from the ordered format list.
void RegisterVhdFormat();
