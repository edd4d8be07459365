// VDI images (VirtualBox's format, header version 1.1): a reader for normal (dynamically
// allocated) and fixed images that checks the header and the block map against the file, and a
// writer of normal images whose signature is written last.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Extents.h"
#include "engine/image/Image.BlockIndex.h"
#include "engine/image/Image.Container.h"

constexpr uint32_t kVdiSignature = 0xBEDA107F;
constexpr int64_t kVdiPreHeaderSize = 72;
constexpr uint32_t kVdiUnallocated = 0xFFFFFFFF;
constexpr uint32_t kVdiZeroBlock = 0xFFFFFFFE;
constexpr int32_t kVdiTypeNormal = 1;
constexpr int32_t kVdiTypeFixed = 2;
constexpr int64_t kVdiWriterBlock = 1048576;

// Cylinders, heads, sectors, sector size.
using TVdiGeometry = std::array<uint32_t, 4>;

bool IsSectorMultiple(int64_t value);
TVdiGeometry ReadVdiGeometry(const TParseBuffer& buffer, int64_t offset);

class TVdiContainer : public TContainer {
 public:
  // Opens and checks the image; every failure raises here and the file goes with the object.
  explicit TVdiContainer(std::unique_ptr<TImageFile> file);

  TBlockState BlockState(int64_t block) override;
  int64_t BlockFileOffset(int64_t block) override;
  int64_t NextPresentBlock(int64_t from, int64_t limit) override;
  TBlockCounts CountBlocks() override { return counts_; }
  std::string Description() const override;

  int32_t ImageType() const { return imageType_; }
  uint32_t ImageFlags() const { return imageFlags_; }
  const TBytes& Comment() const { return comment_; }
  const TVdiGeometry& LegacyGeometry() const { return legacyGeometry_; }
  const TVdiGeometry& LchsGeometry() const { return lchsGeometry_; }
  const TGuid& ImageUuid() const { return imageUuid_; }
  const TGuid& ModificationUuid() const { return modificationUuid_; }
  int64_t BlockMapOffset() const { return blockMapOffset_; }
  int64_t DataOffset() const { return dataOffset_; }
  int64_t BlockExtra() const { return blockExtra_; }
  int64_t MapEntries() const { return mapEntries_; }
  int64_t AllocatedBlocks() const { return allocatedBlocks_; }

 private:
  void ReadHeader();
  void ReadBlockMap();
  // Checks map entry index and records its block; a run of zero blocks is recorded at once:
  // zeroFrom is where the current run began (-1: none), recorded by FlushZeroRun.
  void CheckMapEntry(int64_t index, uint32_t entry, int64_t slot, int64_t& zeroFrom);
  void FlushZeroRun(int64_t& zeroFrom, int64_t end);

  int32_t imageType_ = 0;
  uint32_t imageFlags_ = 0;
  TBytes comment_;
  TVdiGeometry legacyGeometry_{};
  TVdiGeometry lchsGeometry_{};
  TGuid imageUuid_;
  TGuid modificationUuid_;
  int64_t blockMapOffset_ = 0;
  int64_t dataOffset_ = 0;
  int64_t blockExtra_ = 0;
  int64_t mapEntries_ = 0;
  int64_t allocatedBlocks_ = 0;
  std::unique_ptr<TBlockIndex> index_;
  TBlockCounts counts_;
  TClaimedRanges claims_;
};

class TVdiWriter : public TContainerWriter {
 public:
  TVdiWriter(const std::string& fileName, TContainer& source, int64_t blockSize);

  uint32_t ImageFlags() const { return imageFlags_; }
  const TGuid& ImageUuid() const { return imageUuid_; }
  const TGuid& ModificationUuid() const { return modificationUuid_; }
  int64_t DataOffset() const { return dataOffset_; }
  int64_t AllocatedBlocks() const { return allocatedBlocks_; }

 protected:
  TBlockPlace DoPlaceBlock(int64_t block, int32_t size) override;
  void DoSkipBlock(int64_t block) override;
  void DoFinish() override;

 private:
  TBytes BuildHeader() const;
  void BuildMapPiece(int64_t first, int64_t count, uint32_t* out);

  uint32_t imageFlags_ = 0;
  TBytes comment_;
  TVdiGeometry legacyGeometry_{};
  TVdiGeometry lchsGeometry_{};
  TGuid imageUuid_;
  TGuid modificationUuid_;
  TPlacedBlocks placed_;
  int64_t dataOffset_ = 0;
  int64_t allocatedBlocks_ = 0;
};

// The data offset the writer uses for n blocks: the first 1 MiB boundary at or after the end of
// a block map that starts at 1 MiB.
int64_t VdiWriterDataOffset(int64_t blocks);

class TVdiContainerClass : public TContainerClass {
 public:
  const char* ClassName() const override { return "TVdiContainer"; }
  TContainerFormat Format() const override { return cfVdi; }
  bool Probe(TImageFile& file) const override;
  std::unique_ptr<TContainer> Create(std::unique_ptr<TImageFile> file) const override;
};

class TVdiWriterClass : public TContainerWriterClass {
 public:
  const char* ClassName() const override { return "TVdiWriter"; }
  TContainerFormat Format() const override { return cfVdi; }
  int64_t EstimateSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                       int64_t dataBytes) const override;
  int64_t EstimateLength(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                         int64_t virtualSize) const override;
  std::unique_ptr<TContainerWriter> Create(const std::string& fileName, TContainer& source,
                                           int64_t blockSize) const override;
};

const TVdiContainerClass& VdiContainerClass();
const TVdiWriterClass& VdiWriterClass();
// Registers the container class and then the writer class; called from the ordered format list.
void RegisterVdiFormat();
