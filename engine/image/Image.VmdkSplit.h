// VMDK disks kept in several files: a text descriptor of create type "twoGbMaxExtentSparse" and
// sparse extent pieces of at most 2 GB beside it. The reader presents the pieces as one block
// sequence; the writer cuts a disk into pieces as the blocks arrive in ascending order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/Image.Vmdk.h"

// SplitPieceName pads its number to three digits but does not cut longer ones, so index 0 gives
// s001, index 999 gives s1000, and index 8191, the last one under this limit, gives s8192.
constexpr int64_t kVmdkMaxPieces = 8192;
// With 64 KiB grains (128 sectors) a full piece has 4194304 / 128 = 32768 grains, which need 64
// grain tables of 512 entries.
constexpr int64_t kVmdkPieceSectors = 4194304;  // 2 GiB
constexpr int64_t kVmdkMaxDescriptorFile = 10485760;

// Block numbers passed in count through the whole disk, while each piece is a TVmdkContainer of
// its own. PieceOfBlock makes the link between the two, so work on a block has to settle its piece
// first, as BlockFile does.
class TVmdkSplitContainer : public TVmdkDisk {
 public:
  explicit TVmdkSplitContainer(std::unique_ptr<TImageFile> file);

  void ReadBlockData(int64_t block, int64_t fileOffset, int64_t inBlock, void* buffer, int32_t count) override;
  TBlockState BlockState(int64_t block) override;
  int64_t BlockFileOffset(int64_t block) override;
  int64_t NextPresentBlock(int64_t from, int64_t limit) override;
  TBlockCounts CountBlocks() override;
  std::vector<std::string> FileNames() const override;
  std::vector<const TImageFile*> OpenFiles() const override;
  bool ReadPastCache(bool on) override;
  int64_t FileSize() const override;
  TContainerLayout Layout() const override { return clSplit; }
  TContainerFacts GetFacts() const override;

 protected:
  // The lookup is not range-checked, unlike those in Piece and FirstBlock, so it relies on
  // PieceOfBlock returning an index from 0 to PieceCount() - 1.
  TImageFile* BlockFile(int64_t block) override { return pieces_[static_cast<size_t>(PieceOfBlock(block))]->File(); }

 public:
  int32_t PieceOfBlock(int64_t block);
  int32_t PieceCount() const { return static_cast<int32_t>(pieces_.size()); }
  // An index out of range throws std::out_of_range. The piece stays owned by this container, so
  // the reference must not outlive it.
  TVmdkContainer& Piece(int32_t index) const { return *pieces_.at(static_cast<size_t>(index)); }
  int64_t FirstBlock(int32_t index) const { return firstBlock_.at(static_cast<size_t>(index)); }

 private:
  void ReadDescriptorFile();
  void CheckExtentNames();
  void OpenPieces();
  std::string PiecePath(int32_t index) const;
  std::unique_ptr<TImageFile> OpenPieceFile(const std::string& path) const;

  std::vector<std::unique_ptr<TVmdkContainer>> pieces_;
  // Indexed by piece, in parallel with pieces_; a change to the number or order of entries in one
  // has to be made in the other too.
  std::vector<int64_t> firstBlock_;
  int32_t currentPiece_ = 0;
};

// "%s-s%.3d.vmdk" with the final name's file-name part without its last extension, and index + 1.
std::string SplitPieceName(const std::string& finalName, int64_t index);

// There is a single extent_ and a single pieceFile_, so only one piece can be under construction
// at a time. That is enough only because blocks arrive in ascending order and never return to an
// earlier piece.
class TVmdkSplitWriter : public TVmdkWriterBase {
 public:
  TVmdkSplitWriter(const std::string& fileName, TContainer& source, int64_t blockSize);
  ~TVmdkSplitWriter() override;

  int64_t FileSize() const override;
  std::vector<std::string> FileNames() const override;

  const std::vector<int64_t>& PieceSectors() const { return pieceSectors_; }
  const TVmdkDescriptor& Descriptor() const { return *descriptor_; }

 protected:
  TBlockPlace DoPlaceBlock(int64_t block, int32_t size) override;
  void DoFinish() override;

 private:
  void MakeCurrent(int64_t piece);
  void OpenNextPiece();
  void ClosePiece();

  int64_t grainSectors_ = 0;
  std::vector<int64_t> pieceSectors_;
  std::vector<int64_t> firstBlock_;
  std::unique_ptr<TVmdkDescriptor> descriptor_;
  std::vector<std::string> pieceNames_;
  // An extent writer keeps just the raw file pointer given to Attach, so the file has to stay open
  // until its Finish has returned.
  std::unique_ptr<TVmdkExtentWriter> extent_;
  std::unique_ptr<TImageFile> pieceFile_;
  bool pieceDirty_ = false;
  int64_t finishedBytes_ = 0;
};

class TVmdkSplitContainerClass : public TContainerClass {
 public:
  const char* ClassName() const override { return "TVmdkSplitContainer"; }
  TContainerFormat Format() const override { return cfVmdk; }
  bool Probe(TImageFile& file) const override;
  std::unique_ptr<TContainer> Create(std::unique_ptr<TImageFile> file) const override;
};

class TVmdkSplitWriterClass : public TVmdkWriterClassBase {
 public:
  const char* ClassName() const override { return "TVmdkSplitWriter"; }
  TContainerLayout Layout() const override { return clSplit; }
  std::vector<std::string> FileNamesFor(const std::string& fileName, const std::string& finalName,
                                        const TContainerFacts& facts) const override;
  // The number of files affects the result of a split disk: each piece brings its own header,
  // directories and rounding up to a grain, which EstimateVmdkExtents adds up through its pieces
  // argument.
  int64_t EstimateSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                       int64_t dataBytes) const override;
  int64_t EstimateLength(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                         int64_t virtualSize) const override;
  int64_t EstimateSizeFor(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize,
                          const TContainerFacts& facts) const override;
  std::unique_ptr<TContainerWriter> Create(const std::string& fileName, TContainer& source,
                                           int64_t blockSize) const override;

  static bool IsSplitSource(const TContainerFacts& facts);
  static int64_t PieceCountFor(const TContainerFacts& facts);
  static std::string SplitPiecePath(const std::string& fileName, const std::string& finalName, int64_t index);
};

const TVmdkSplitContainerClass& VmdkSplitContainerClass();
const TVmdkSplitWriterClass& VmdkSplitWriterClass();
// Registers the container class and then the writer class; called from the ordered format list.
void RegisterVmdkSplitFormat();
