// Flat images: the file holds the virtual disk byte for byte. A sparse file's unallocated ranges
// make its blocks absent, and the writer leaves every all-zero 4 KiB piece unallocated.
#pragma once

#include <memory>
#include <string>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Extents.h"
#include "engine/image/Image.Container.h"

class TRawContainer : public TContainer {
 public:
  explicit TRawContainer(std::unique_ptr<TImageFile> file);

  TBlockState BlockState(int64_t block) override;
  int64_t BlockFileOffset(int64_t block) override;
  int64_t NextPresentBlock(int64_t from, int64_t limit) override;
  TBlockCounts CountBlocks() override;
  int64_t PresentBytes(int64_t offset, int64_t length) override;
  // Reads only the allocated ranges of the file; its holes read as zero without a read.
  void ReadData(int64_t offset, void* buffer, int32_t count) override;

 private:
  // Both absent when the whole file is allocated.
  std::unique_ptr<TExtentList> allocated_;
  std::unique_ptr<TBitVector> presentBlocks_;
};

class TRawWriter : public TContainerWriter {
 public:
  TRawWriter(const std::string& fileName, TContainer& source, int64_t blockSize);

  bool SupportsZeroBlocks() const override { return false; }

 protected:
  void DoWriteBlock(int64_t block, const void* buffer, int32_t size) override;
  void DoSkipBlock(int64_t block) override {}
  void DoFinish() override;
};

const TContainerClass& RawContainerClass();
const TContainerWriterClass& RawWriterClass();
// Registers the raw container class, then the raw writer class.
void RegisterRawFormat();
