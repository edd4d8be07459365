// qcow2 images (versions 2 and 3): a reader that accepts an image only when it can vouch for every
// cluster (no backing file, encryption, snapshots, compression or foreign features; every table
// inside the file, no shared clusters, every cluster in use counted exactly once), and a writer
// whose output carries the qcow2 magic only once it is finished.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Buffer.h"
#include "engine/image/Image.BlockIndex.h"
#include "engine/image/Image.Container.h"

constexpr uint32_t kQcow2Magic = 0x514649FB;
constexpr int64_t kQcow2MinClusterSize = 512;
constexpr int64_t kQcow2MaxClusterSize = 2097152;
constexpr int64_t kQcow2MaxL1Bytes = 33554432;
constexpr int64_t kQcow2MaxRefcountTableBytes = 8388608;
constexpr uint64_t kQcow2OffsetMask = 0x00FFFFFFFFFFFE00;  // bits 9-55
constexpr uint64_t kQcow2RefcountOne = uint64_t{1} << 63;
constexpr uint64_t kQcow2Compressed = uint64_t{1} << 62;
constexpr uint64_t kQcow2ZeroFlag = 1;
constexpr uint32_t kQcow2FeatureNameTable = 0x6803F857;
constexpr uint32_t kQcow2BitmapsExtension = 0x23852875;

struct TQcow2FeatureName {
  uint8_t FeatureType = 0;  // 0 incompatible, 1 compatible, 2 autoclear
  uint8_t Bit = 0;
  std::string Name;
};
using TQcow2FeatureNames = std::vector<TQcow2FeatureName>;
using TQWordArray = std::vector<uint64_t>;

struct TQcow2L2Slot {
  int64_t L1Index = -1;  // -1: empty
  TQWordArray Table;     // host order
};

// Refcounts of 2^order bits in one cluster.
int64_t RefcountEntriesPerBlock(int64_t clusterSize, uint32_t order);
// A power of two from 512 bytes to 2 MiB: the cluster sizes qemu opens.
bool IsQcow2ClusterSize(int64_t size);
// Refcount blocks and refcount-table clusters (16-bit refcounts) that count `clusters` clusters
// together with themselves.
void SizeRefcountStructures(int64_t clusters, int64_t clusterSize, int64_t& blocks, int64_t& tableClusters);

class TQcow2Container : public TContainer {
 public:
  // Opens and checks the image; every failure raises here and the file goes with the object.
  explicit TQcow2Container(std::unique_ptr<TImageFile> file);

  TBlockState BlockState(int64_t block) override;
  int64_t BlockFileOffset(int64_t block) override;
  int64_t NextPresentBlock(int64_t from, int64_t limit) override;
  TBlockCounts CountBlocks() override { return counts_; }
  bool ParsedPlaces(uint64_t& sum) const override;

  uint32_t Version() const { return version_; }
  uint32_t ClusterBits() const { return clusterBits_; }
  uint32_t HeaderLength() const { return headerLength_; }
  uint32_t RefcountOrder() const { return refcountOrder_; }
  uint64_t IncompatibleFeatures() const { return incompatibleFeatures_; }
  uint64_t AutoclearFeatures() const { return autoclearFeatures_; }
  uint64_t L1Offset() const { return l1Offset_; }
  int64_t L1Size() const { return l1Size_; }
  uint64_t RefcountTableOffset() const { return refcountTableOffset_; }
  int64_t RefcountTableClusters() const { return refcountTableClusters_; }
  uint32_t BitmapCount() const { return bitmapCount_; }
  const TQcow2FeatureNames& FeatureNames() const { return featureNames_; }
  int64_t L2Entries() const { return l2Entries_; }
  const TQWordArray& L1Table() const { return l1Table_; }
  // "\"name\" (bit N)" when the image's feature name table names the bit, else "bit N".
  std::string FeatureName(uint8_t featureType, int bit) const;

 protected:
  // The L2 tables read since the parse may no longer be what the file holds.
  void ForgetFileContents() override;

 private:
  void Open();
  void ReadExtensions();
  void CheckFeatures();
  void ReadTables();
  void WalkL1();
  int64_t PrefetchL2Tables(int64_t from);
  uint64_t CheckL1Entry(int64_t i);
  void CheckL2Table(int64_t i, const uint64_t* table);
  void CheckL2Entry(uint64_t e, int64_t cluster);
  void CheckRefcounts();
  uint64_t RefcountOf(int64_t cluster);
  void CheckClusterRange(uint64_t offset, int64_t length, const std::string& name);
  bool CutShort();
  uint64_t L2EntryOf(int64_t block);
  TQWordArray ReadTableAt(const std::string& name, uint64_t offset, int64_t entries);

  uint32_t version_ = 0;
  uint32_t clusterBits_ = 0;
  uint32_t headerLength_ = 72;
  uint32_t refcountOrder_ = 4;
  uint64_t incompatibleFeatures_ = 0;
  uint64_t autoclearFeatures_ = 0;
  uint64_t l1Offset_ = 0;
  int64_t l1Size_ = 0;
  uint64_t refcountTableOffset_ = 0;
  int64_t refcountTableClusters_ = 0;
  uint32_t bitmapCount_ = 0;
  bool hasBitmapsExtension_ = false;
  TQcow2FeatureNames featureNames_;
  int64_t l2Entries_ = 0;
  TQWordArray l1Table_;
  TQWordArray refcountTable_;
  int64_t refcountsPerBlock_ = 0;
  std::unique_ptr<TParseBuffer> cachedRefcountBlock_;
  int64_t cachedRefcountIndex_ = -1;
  std::unique_ptr<TClaimMap> claims_;
  TBlockCounts counts_;
  std::unique_ptr<TBlockIndex> index_;
  std::array<TQcow2L2Slot, 8> l2Cache_;
  uint32_t l2CacheNext_ = 0;
};

class TQcow2Writer : public TContainerWriter {
 public:
  TQcow2Writer(const std::string& fileName, TContainer& source, int64_t blockSize);

  bool SupportsZeroBlocks() const override { return version_ >= 3; }

  uint32_t Version() const { return version_; }
  int64_t L1Clusters() const { return l1Clusters_; }
  int64_t NextOffset() const { return nextOffset_; }

 protected:
  TBlockPlace DoPlaceBlock(int64_t block, int32_t size) override;
  void DoSkipBlock(int64_t block) override;
  void DoFinish() override;

 private:
  void SetL2Entry(int64_t cluster, uint64_t value);
  void FlushL2Table();
  void WriteTable(int64_t offset, const TQWordArray& table, bool fresh);
  void WriteHeader(int64_t refcountTableOffset, int64_t refcountTableClusters);

  uint32_t version_ = 3;
  int32_t clusterBits_ = 0;
  int64_t l2Entries_ = 0;
  TQWordArray l1Table_;
  int64_t l1Clusters_ = 0;
  TQWordArray l2Buffer_;
  int64_t currentL1Index_ = -1;
  int64_t nextOffset_ = 0;
};

class TQcow2ContainerClass : public TContainerClass {
 public:
  const char* ClassName() const override { return "TQcow2Container"; }
  TContainerFormat Format() const override { return cfQcow2; }
  bool Probe(TImageFile& file) const override;
  std::unique_ptr<TContainer> Create(std::unique_ptr<TImageFile> file) const override;
};

class TQcow2WriterClass : public TContainerWriterClass {
 public:
  const char* ClassName() const override { return "TQcow2Writer"; }
  TContainerFormat Format() const override { return cfQcow2; }
  int64_t DefaultBlockSize() const override { return 0x10000; }
  // The file as the writer lays it out: the header, the L1 table of the whole disk, the kept
  // clusters with an L2 table for each range of the disk that holds one, and the refcounts.
  int64_t EstimateSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                       int64_t dataBytes) const override;
  int64_t EstimateLength(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                         int64_t virtualSize) const override;
  std::unique_ptr<TContainerWriter> Create(const std::string& fileName, TContainer& source,
                                           int64_t blockSize) const override;
};

const TQcow2ContainerClass& Qcow2ContainerClass();
const TQcow2WriterClass& Qcow2WriterClass();
// Registers the container class and then the writer class; called from the ordered format list.
void RegisterQcow2Format();
