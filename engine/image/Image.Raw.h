// Flat images: the file holds the virtual disk byte for byte. A sparse file's unallocated ranges
// make its blocks absent, and the writer leaves every all-zero 4 KiB piece unallocated.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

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
  bool PresenceFromHost() const override { return true; }
  int64_t PresentBytes(int64_t offset, int64_t length) override;
  TExtentArray StoredRanges(int64_t offset, int64_t length) override;
  // Reads only the allocated ranges of the file; its holes read as zero without a read.
  void ReadData(int64_t offset, void* buffer, int32_t count) override;
  // The reader's own read-ahead already follows every stream.
  void SetStreaming(bool) override {}

 private:
  // Both absent when the whole file is allocated.
  std::unique_ptr<TExtentList> allocated_;
  std::unique_ptr<TBitVector> presentBlocks_;

  // Read-ahead over the file's data: the extents that hold data (the whole file when it is all
  // allocated) and how much data lies before each. Reads come in a few streams (a file
  // system's descriptors and its bitmaps, a walk over the blocks): each window follows one, as
  // the range of data (in bytes of data) the system was asked to read.
  struct TAheadWindow {
    int64_t From = 0;
    int64_t To = 0;
    int64_t LastUse = -1;
  };
  void ReadAhead(int64_t offset);
  void Prefetch(int64_t from, int64_t to);
  int64_t DataBefore(int64_t offset) const;
  TExtentArray dataExtents_;
  std::vector<int64_t> dataBefore_;
  std::array<TAheadWindow, 4> windows_;
  int64_t reads_ = 0;
};

class TRawWriter : public TContainerWriter {
 public:
  TRawWriter(const std::string& fileName, TContainer& source, int64_t blockSize);

  bool SupportsZeroBlocks() const override { return false; }

 protected:
  TBlockPlace DoPlaceBlock(int64_t block, int32_t size) override;
  void DoSkipBlock(int64_t block) override {}
  void DoFinish() override;
};

const TContainerClass& RawContainerClass();
const TContainerWriterClass& RawWriterClass();
// Registers the raw container class, then the raw writer class.
void RegisterRawFormat();
