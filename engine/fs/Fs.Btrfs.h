// Single-device Btrfs volumes: the superblock with its copies, features and flags, the chunks
// that map logical addresses onto the device, the tree blocks and walks of the chunk, root,
// device, extent, block group and free space trees, and the map of used device sectors built
// from the extent tree and cross-checked against block groups, device extents, the free space
// tree and the superblock's counters. Chunks live in Fs.BtrfsChunks.cpp, tree walks in
// Fs.BtrfsTrees.cpp, the allocation trees in Fs.BtrfsSpace.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Extents.h"
#include "engine/fs/Fs.BtrfsChunks.h"
#include "engine/fs/Fs.BtrfsSpace.h"
#include "engine/fs/Fs.BtrfsTrees.h"
#include "engine/fs/Fs.Volume.h"

class TBtrfsReader : public TVolumeReader {
 public:
  const char* ClassName() const override { return "TBtrfsReader"; }
  bool Probe(const TParseBuffer& boot) const override;
  std::unique_ptr<TVolumeMap> Read(TContainer& container, int64_t start, int64_t length) const override;
};

extern const TBtrfsReader BtrfsReaderClass;

// Names of the checksum types 0 .. 3, the version text of a Btrfs map.
extern const char* const BtrfsCsumNames[4];

// Checksum of bytes 32 .. size - 1 against the checksum field in bytes 0 .. 31; false for an
// unknown type. Superblocks and tree blocks carry the same field.
bool VerifyBlockChecksum(uint32_t type, const uint8_t* data, int64_t size);
// Writes that checksum into bytes 0 .. 31 (the rest of the field zero); false for an unknown type.
bool ComputeBlockChecksum(uint32_t type, uint8_t* data, int64_t size);

// An incompatible feature bit named ("zoned", "bit 0x40000"...).
std::string BtrfsIncompatName(uint64_t bit);

// What a volume's newest good btrfs superblock says of the pool the volume belongs to.
struct TBtrfsPoolMember {
  TBytes Fsid;  // the file system's 16-byte id, the same on every device of the pool
  uint64_t DeviceId = 0;
  uint64_t Devices = 0;
};
// False when the volume holds no good btrfs superblock.
bool ReadBtrfsPoolMember(TContainer& container, int64_t start, int64_t length, TBtrfsPoolMember& member);
// The refusal of a pool of devices of which the image holds held (1 .. devices): the pool is
// incomplete while a device is missing; with all of them it is still not trimmed.
EDeclined BtrfsPoolRefusal(uint64_t devices, uint64_t held);

// Where one of the trees 0 .. 11 starts, from its root item.
struct TBtrfsRoot {
  bool Present = false;
  int64_t RootAddr = 0;
  int32_t RootLevel = 0;
  uint64_t RootGeneration = 0;
};

constexpr int32_t kBtrfsRootCount = 12;

// One Btrfs volume being read.
class TBtrfs {
 public:
  using TItemCallback = void (TBtrfs::*)(const TBtrfsKey& key, const TParseBuffer& item);

  TBtrfs(TContainer& container, int64_t volumeStart, int64_t volumeLength);
  TBtrfs(const TBtrfs&) = delete;
  TBtrfs& operator=(const TBtrfs&) = delete;

  std::unique_ptr<TVolumeMap> Read();
  void ReadSuperblock();
  // The pool facts of the newest good superblock; raises as the read of the superblock does.
  TBtrfsPoolMember PoolMember();
  void BuildUsedMap();

  // Sets every sector the device byte range touches.
  void MarkUsed(int64_t start, int64_t length);

  // Chunks and address mapping.
  void ParseChunkItem(TBtrfsChunk& chunk, uint64_t logical, const TParseBuffer& item, const std::string& name) const;
  void ReadSysChunkArray(const TParseBuffer& superblock, int64_t size);
  static void SortChunks(TBtrfsChunks& chunks);
  static void CheckChunkOverlap(const TBtrfsChunks& chunks);
  const TBtrfsChunks& ActiveChunks() const { return useChunkTree_ ? chunks_ : sysChunks_; }
  int32_t FindChunk(uint64_t logical) const;
  int32_t MapLogical(uint64_t logical, int64_t count, const std::string& name) const;
  int32_t FindChunkExact(uint64_t logical, uint64_t length) const;
  static int64_t StripePhysical(const TBtrfsChunk& chunk, int32_t stripe, int64_t logical);
  void MarkSuperblockAreas();
  void AddSuperStripe(int32_t chunkIndex, int64_t logical, int64_t length);

  // Tree blocks and walks.
  std::unique_ptr<TParseBuffer> ReadTreeBlock(int64_t addr, int32_t level, uint64_t generation, bool hasParentKey,
                                              const TBtrfsKey& parentKey);
  void CheckTreeBlock(const TParseBuffer& block, int64_t addr, int32_t level, uint64_t generation, bool hasParentKey,
                      const TBtrfsKey& parentKey);
  void WalkTree(int64_t addr, int32_t level, uint64_t generation, bool hasParentKey, const TBtrfsKey& parentKey);
  void WalkTreeRoot(int64_t addr, int32_t level, uint64_t generation, int64_t treeId, TItemCallback callback,
                    const std::string& name);
  void WalkTreeById(int64_t treeId, TItemCallback callback, const std::string& name);
  void ReadChunkTree();
  void ReadRootTree();
  void ReadDevTree();
  void ChunkTreeItem(const TBtrfsKey& key, const TParseBuffer& item);
  void RootTreeItem(const TBtrfsKey& key, const TParseBuffer& item);
  void DevTreeItem(const TBtrfsKey& key, const TParseBuffer& item);

  // Extent tree, block groups and free space tree.
  void ReadExtentTree();
  void CheckBlockGroups();
  void ReadFreeSpaceTree();
  void CheckTreeBlocksAllocated();
  void ExtentTreeItem(const TBtrfsKey& key, const TParseBuffer& item);
  void BlockGroupTreeItem(const TBtrfsKey& key, const TParseBuffer& item);
  void BlockGroupItem(const TBtrfsKey& key, const TParseBuffer& item);
  void FreeSpaceTreeItem(const TBtrfsKey& key, const TParseBuffer& item);
  void AddUsedExtent(int64_t start, int64_t length, const std::string& name);
  void CompareFreeRange(int64_t start, int64_t length, bool isFree);
  void FreeSpaceExtent(int64_t start, int64_t length);
  void FreeSpaceBitmap(int64_t start, int64_t length, const TParseBuffer& item);
  void FinishBlockGroup();

  int32_t SectorSize() const { return sectorSize_; }
  int32_t NodeSize() const { return nodeSize_; }
  uint32_t CsumType() const { return csumType_; }
  uint64_t Generation() const { return generation_; }
  int64_t TotalBytes() const { return totalBytes_; }
  int64_t BytesUsed() const { return bytesUsed_; }
  int64_t DevId() const { return devId_; }
  int64_t DevTotalBytes() const { return devTotalBytes_; }
  int64_t DevBytesUsed() const { return devBytesUsed_; }
  uint64_t CompatRo() const { return compatRo_; }
  uint64_t Incompat() const { return incompat_; }
  const std::string& Label() const { return label_; }
  const TBtrfsChunks& SysChunks() const { return sysChunks_; }
  const TBtrfsChunks& Chunks() const { return chunks_; }
  const std::array<TBtrfsRoot, kBtrfsRootCount>& Roots() const { return roots_; }
  const TBitVector* UsedMap() const { return usedMap_.get(); }

 private:
  std::unique_ptr<TParseBuffer> SelectSuperblock();
  void CheckFeatures(const TParseBuffer& sb);
  TBtrfsChunk& CurrentGroup() { return chunks_[static_cast<size_t>(fstGroup_)]; }
  bool OverlapsAnyChunk(int64_t start, int64_t length) const;

  TContainer* container_;
  int64_t volumeStart_;
  int64_t volumeLength_;
  int32_t sectorSize_ = 0;
  int32_t nodeSize_ = 0;
  uint32_t csumType_ = 0;
  TBytes metaUuid_;
  TBytes devUuid_;
  TBytes chunkTreeUuid_;  // empty until the first tree block is read
  uint64_t generation_ = 0;
  uint64_t chunkRootGeneration_ = 0;
  int64_t totalBytes_ = 0;
  int64_t bytesUsed_ = 0;
  int64_t devId_ = 0;
  int64_t devTotalBytes_ = 0;
  int64_t devBytesUsed_ = 0;
  uint64_t compatRo_ = 0;
  uint64_t incompat_ = 0;
  std::string label_;
  int64_t rootAddr_ = 0;
  int32_t rootLevel_ = 0;
  int64_t chunkRootAddr_ = 0;
  int32_t chunkRootLevel_ = 0;
  TBtrfsChunks sysChunks_;
  TBtrfsChunks chunks_;
  bool useChunkTree_ = false;
  int64_t chunkStripeBytes_ = 0;  // device bytes of the chunk tree's stripes so far
  int32_t devItemCount_ = 0;
  int64_t devExtentBytes_ = 0;
  std::array<TBtrfsRoot, kBtrfsRootCount> roots_{};
  std::unique_ptr<TBitVector> usedMap_;
  std::unique_ptr<TClaimMap> treeBlockClaims_;
  int64_t prevExtentEnd_ = 0;
  int64_t curTreeId_ = 0;
  TItemCallback itemCallback_ = nullptr;
  std::string curTreeName_;
  // The block group whose free space is being read (index in chunks_, -1 none) and its state.
  int32_t fstGroup_ = -1;
  int64_t orphanStart_ = 0;
  int64_t orphanEnd_ = 0;
  int64_t freeCursor_ = 0;
  int64_t freeExtentCount_ = 0;
  int64_t freeExtentExpected_ = 0;
  bool usesBitmaps_ = false;
  int64_t bitmapEnd_ = 0;
  bool inFreeRun_ = false;
  int64_t freeRunStart_ = 0;
};
