// Which blocks of a trimmed output must hold data, and the rebuild that writes them.
//
// A block is kept when any byte of it lies outside the cluster area of every mapped volume, or
// when it holds a cluster that a mapped volume uses once the chosen discardable files are
// released. Every other block is left out and reads as zero in the output. A volume that no
// reader could map, a volume that lives in a logical address space (thin volumes, pools), the
// partition tables, gaps and tails are therefore always kept whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Extents.h"
#include "engine/core/Core.Progress.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Container.h"

// What an output's size is estimated from: the plan's blocks, the kept ones that hold data (each
// has an entry in the output's tables), of those the ones the writer stores, and the bytes it
// stores of them. A plan counts every kept block with data as stored, whole as the container
// stores it; figures a TStoredScan refined count, of the blocks it read, only those whose data is
// not all zero, and the bytes of their 4 KiB pieces that are not.
struct TTrimFigures {
  int64_t BlockCount = 0;
  int64_t BlockSize = 0;
  int64_t KeptDataBlocks = 0;
  int64_t KeptDataBytes = 0;
  int64_t WrittenBlocks = 0;
};

class TTrimPlan {
 public:
  // blockSize 0 means the container's own. The container and the maps are borrowed and must
  // outlive the plan; the plan never changes them.
  TTrimPlan(TContainer& container, const TVolumeMapArray& maps, const TDiscardChoice& choice, int64_t blockSize);
  TTrimPlan(const TTrimPlan&) = delete;
  TTrimPlan& operator=(const TTrimPlan&) = delete;

  // The first kept block at or after from, -1 when none.
  int64_t NextKeptBlock(int64_t from) const;
  bool IsKept(int64_t block) const { return kept_->GetBit(block); }
  // The first block at or after from that some stored source block meets, -1 when none.
  int64_t NextDataBlock(int64_t from) const;
  // The first kept block at or after from that some stored source block meets, -1 when none.
  int64_t NextKeptDataBlock(int64_t from) const;
  // Some source block that meets this plan block is stored.
  bool BlockHasData(int64_t block) const;
  // Byte ranges inside [offset, offset + length) on clusters of mapped volumes that are free
  // after the discards, sorted and merged.
  TExtentArray FreeExtents(int64_t offset, int64_t length) const;
  int64_t PresentBytesInBlock(int64_t block) const;
  // Offset and length of a block (the last one may be short).
  int64_t BlockOffset(int64_t block) const { return block * blockSize_; }
  int64_t BlockLength(int64_t block) const;

  TContainer& Container() const { return *container_; }
  int64_t BlockSize() const { return blockSize_; }
  int64_t BlockCount() const { return blockCount_; }
  const TBitVector& Kept() const { return *kept_; }
  const TExtentArray& Mapped() const { return mapped_; }
  int64_t DataBlocks() const { return dataBlocks_; }
  int64_t KeptBlocks() const { return keptBlocks_; }
  int64_t KeptDataBlocks() const { return keptDataBlocks_; }
  int64_t KeptDataBytes() const { return keptDataBytes_; }
  int64_t FreedBlocks() const { return freedBlocks_; }
  int64_t Reclaimable() const { return reclaimable_; }
  int64_t DiscardedClusters() const { return discardedClusters_; }
  int64_t DiscardedBytes() const { return discardedBytes_; }
  TTrimFigures Figures() const { return {blockCount_, blockSize_, keptDataBlocks_, keptDataBytes_, keptDataBlocks_}; }

 private:
  void MapVolumes();
  void ReleaseDiscards(const TDiscardChoice& choice);
  void MarkKept();
  void KeepRange(int64_t offset, int64_t length);
  void Count();

  TContainer* container_;
  const TVolumeMapArray* maps_;
  std::vector<std::unique_ptr<TBitVector>> allocation_;  // per map; null when not mapped
  TExtentArray mapped_;
  int64_t blockSize_ = 0;
  int64_t blockCount_ = 0;
  std::unique_ptr<TBitVector> kept_;
  int64_t dataBlocks_ = 0;
  int64_t keptBlocks_ = 0;
  int64_t keptDataBlocks_ = 0;
  int64_t keptDataBytes_ = 0;
  int64_t freedBlocks_ = 0;
  int64_t reclaimable_ = 0;
  int64_t discardedClusters_ = 0;
  int64_t discardedBytes_ = 0;
};

// The most of an image's kept data a copy's figures read to see what its writer stores (the
// blocks past it count as stored whole): all of the data of most images a user keeps on a stick,
// a bounded wait for larger ones.
constexpr int64_t kStoredScanBudget = 67108864;  // 64 MiB

// What a writer stores of a plan's kept blocks, read as the rebuild reads them: no block whose
// data reads as zero, and, where it leaves holes, none of the zero 4 KiB pieces of the others.
// The kept blocks with data are read in order until budget bytes were read, or until stop, when
// given, is set (Stopped tells); a block not read counts all the bytes the container stores in
// it, which is never less than the writer stores.
class TStoredScan {
 public:
  TStoredScan(TContainer& container, const TTrimPlan& plan, int64_t budget, const std::atomic<bool>* stop = nullptr);
  bool Stopped() const { return stopped_; }
  // The figures of a plan of this block size (of the same container and maps, with any choice)
  // with the blocks read counted as the writer stores them.
  TTrimFigures Refine(const TTrimPlan& plan) const;
  int64_t BytesRead() const { return bytesRead_; }
  int64_t BlocksRead() const { return static_cast<int64_t>(blocks_.size()); }

 private:
  struct TBlockStore {
    int64_t Block;
    int64_t Present;  // what the plan counts of it
    int64_t Written;  // what the writer stores of it
  };
  int64_t blockSize_;
  std::vector<TBlockStore> blocks_;
  int64_t bytesRead_ = 0;
  bool stopped_ = false;
};

struct TRebuildOptions {
  TContainerFormat Format = cfAuto;  // cfAuto: the source's format
  TContainerLayout Layout = clSingle;
  bool ZeroFree = false;
  // When not empty, the name the output will carry in the end (files that name other pieces
  // name the final ones even when the output is written elsewhere first).
  std::string FinalName;
};

// One block the rebuild handed to the writer with data, and the checksum (xxHash64) of its
// bytes with the plan's free clusters read as zero, taken as it was written.
struct TWrittenBlock {
  int64_t Block = 0;
  uint64_t Sum = 0;
};

// The checksum the rebuild records for a written block: with zero-free the whole block (its
// free clusters must read as zero), else the block with its free clusters masked to zero (they
// are not compared). It hashes the block's non-zero 4 KiB pieces with their places, so it looks
// only at the pieces that stored (ranges of the container the buffer was read from, from
// StoredRanges) meets; every other byte of buffer must be zero. buffer is changed.
uint64_t WrittenBlockSum(const TTrimPlan& plan, int64_t block, uint8_t* buffer, bool zeroFree,
                         const TExtentArray& stored);

// The same checksum taken over a block in consecutive parts, so that a block is never held whole:
// each part starts at a multiple of 4 KiB inside the block (the pieces never straddle two): the
// rebuild's parts of kBlockPart, the verification's runs of 1 MiB.
class TBlockSum {
 public:
  TBlockSum(const TTrimPlan& plan, int64_t block, bool zeroFree);
  // Bytes [from, from + count) of the block (offsets inside it) in part; stored as above, for
  // that range. part is changed.
  void Add(int64_t from, uint8_t* part, int64_t count, const TExtentArray& stored);
  uint64_t Finish() const;

 private:
  const TTrimPlan& plan_;
  int64_t offset_;
  int64_t length_;
  bool zeroFree_;
  std::vector<uint64_t> parts_;
};

// The most of one block the rebuild and the verification hold at a time.
constexpr int64_t kBlockPart = 4194304;  // 4 MiB
// The stored ranges (sorted) that lie inside [offset, offset + length), cut to it.
TExtentArray RangesWithin(const TExtentArray& stored, int64_t offset, int64_t length);

// Reads bytes [offset, offset + length) of the container into buffer, only where stored (from
// StoredRanges over that range) says it holds data; the rest is set to zero.
void ReadStored(TContainer& container, int64_t offset, int64_t length, uint8_t* buffer, const TExtentArray& stored);
// The same for a part that only goes into a checksum (TBlockSum::Add): of the bytes outside the
// stored ranges only those in a 4 KiB piece that a stored range meets are set to zero, since
// the sum looks at no other; the rest of buffer is left as it was.
void ReadStoredForSum(TContainer& container, int64_t offset, int64_t length, uint8_t* buffer,
                      const TExtentArray& stored);

struct TRebuildResult {
  int64_t OutputSize = 0;
  int64_t OutputSizeOnDisk = 0;
  std::vector<std::string> OutputFiles;
  int64_t BlocksWritten = 0;
  int64_t BlocksZero = 0;
  int64_t BlocksLeftOut = 0;
  int64_t BytesZeroed = 0;
  // Every block written with data, in ascending order: what the verification reads back.
  std::vector<TWrittenBlock> Written;
  // Runs of kept blocks whose stored data read as zero and were not written (block numbers).
  TExtentArray ZeroRuns;
  // What the copy took the source to be as it read it: the byte ranges the source stored in the
  // kept blocks with data (sorted, merged; everything else there was taken as zero), and the
  // places in the source's files that its blocks in those ranges were read from (a place log).
  // ReadNoted: the rebuild noted them (a result put together otherwise has nothing to compare).
  TExtentArray ReadRanges;
  uint64_t PlaceSum = 0;
  bool PlacesConsistent = true;
  bool ReadNoted = false;
};

// Writes the kept blocks of the plan (built on this source) through a writer of the chosen
// format and layout. Progress in phase 1 at most once per 4 MiB; a stop or any failure leaves
// no output file behind.
TRebuildResult Rebuild(TContainer& source, const TTrimPlan& plan, const std::string& outputPath,
                       const TRebuildOptions& options, TProgressSink* sink);
