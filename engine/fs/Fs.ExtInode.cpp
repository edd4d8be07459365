// Inodes, file block maps (extent trees and block pointers), the root directory and the swap
// files named in it. Only the root directory and the inodes it names that look like swap files
// are read; no other directory is walked.
#include "engine/fs/Fs.ExtInode.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "engine/core/Core.Ascii.h"
#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"
#include "engine/core/Core.Extents.h"
#include "engine/fs/Fs.Ext.h"
#include "engine/fs/Fs.Swap.h"

namespace {

constexpr uint16_t kExtentMagic = 0xF30A;
constexpr int32_t kMaxExtentDepth = 6;
// Bounds the buffer the directory is read into and keeps its size within the 32-bit count passed
// to ReadThroughRuns.
constexpr int64_t kMaxRootDirectoryBytes = 67108864;
constexpr int64_t kSmallestSwapPage = 4096;
constexpr int64_t kSwapHeadBytes = 65536;
constexpr uint32_t kIncompatFileType = 0x2;
constexpr uint8_t kDirEntryRegular = 1;

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Inode numbers start at 1: with 8192 inodes per group, 8193 is the first inode of group 1. Before
// LoadGroups has finished, the descriptor comes from ReadGroupDescriptor, afterwards from groups_.
TBytes TExt::ReadInode(int64_t inode) {
  if (inode < 1 || inode > groupCount_ * inodesPerGroup_)
    throw EParseError(rkDamaged, "ext inode %d does not exist", inode);
  const int64_t group = (inode - 1) / inodesPerGroup_;
  const TExtGroup desc = groupsLoaded_ ? groups_[static_cast<size_t>(group)] : ReadGroupDescriptor(group);
  TBytes bytes(static_cast<size_t>(inodeSize_));
  const int64_t at = CheckedAdd(BlockOffset(desc.InodeTable), ((inode - 1) % inodesPerGroup_) * inodeSize_);
  container_->Read(at, bytes.data(), inodeSize_);
  if (!metadataCsum_) return bytes;

  // The checksum is computed with its own fields zeroed, on a copy so that the caller gets the
  // inode as stored. Its high half lies in the extra area and exists if that area has at least 4
  // bytes; otherwise 16 bits are compared.
  TBytes copy = bytes;
  uint32_t stored = GetU16LE(copy, kExtInodeChecksumLo);
  PutU16LE(copy, kExtInodeChecksumLo, 0);
  bool wide = false;
  if (inodeSize_ > 128) {
    const uint16_t extra = GetU16LE(copy, kExtInodeExtraSize);
    if (128 + static_cast<int64_t>(extra) > inodeSize_) {
      throw EParseError(rkDamaged, "ext inode %d claims %d extra bytes", inode, extra);
    }
    if (extra >= 4) {
      stored |= static_cast<uint32_t>(GetU16LE(copy, kExtInodeChecksumHi)) << 16;
      PutU16LE(copy, kExtInodeChecksumHi, 0);
      wide = true;
    }
  }
  uint32_t crc = UpdateCrc32C(InodeChecksumSeed(inode, bytes), copy);
  if (!wide) crc &= 0xFFFF;
  if (crc != stored) throw EParseError(rkDamaged, "ext inode %d fails its checksum", inode);
  return bytes;
}

// Mixing in the inode number and generation ties a checksum to its owner: an inode or extent block
// that belongs to another file fails, even if its bytes are intact.
uint32_t TExt::InodeChecksumSeed(int64_t inode, const TBytes& bytes) const {
  uint8_t le[4];
  PutLe32(le, static_cast<uint32_t>(inode));
  uint32_t crc = UpdateCrc32C(csumSeed_, le, 4);
  PutLe32(le, GetU32LE(bytes, kExtInodeGeneration));
  return UpdateCrc32C(crc, le, 4);
}

int64_t TExt::InodeFileSize(const TBytes& bytes) {
  const uint64_t size =
      GetU32LE(bytes, kExtInodeSizeLo) | (static_cast<uint64_t>(GetU32LE(bytes, kExtInodeSizeHi)) << 32);
  // A size past the signed range is larger than any file system; keep it positive so that the
  // size checks refuse it.
  return size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                           : static_cast<int64_t>(size);
}

// Turns the inode's block area into runs in logical order, holes included. The size check comes
// first because limit, derived from the size, bounds both walks. Inline data lives in the inode
// and has no blocks, hence the empty result.
TRunArray TExt::InodeRuns(int64_t inode, const TBytes& bytes, const std::string& name) {
  const uint32_t flags = ExtInodeFlags(bytes);
  if (flags & kExtFlagInlineData) return {};
  const int64_t size = InodeFileSize(bytes);
  if (size > blockSize_ * (blocksCount_ - firstDataBlock_)) {
    throw EParseError(rkDamaged, "%s: inode %d is larger than the file system", name, inode);
  }
  const int64_t limit = CeilDiv(size, blockSize_);
  TRunList runs;
  const TParseBuffer area(
      name + " extent root",
      TBytes(bytes.begin() + kExtInodeBlockArea, bytes.begin() + kExtInodeBlockArea + kExtInodeBlockAreaBytes), 0);
  if (flags & kExtFlagExtents) {
    extentNodes_ = 0;
    WalkExtentNode(area, area.ReadU16(6), true, InodeChecksumSeed(inode, bytes), limit, runs, name);
  } else {
    // Pointers 0 to 11 name data blocks; 12, 13 and 14 lead through one, two and three levels of
    // pointer blocks.
    for (int32_t i = 0; i < 15 && runs.Total() < limit; ++i) {
      const int32_t level = i < 12 ? 0 : i - 11;
      WalkIndirect(area.ReadU32(4 * i), level, limit, runs, name);
    }
  }
  return runs.ToArray();
}

// Walks the tree depth first, left to right. runs.Total() is the next logical block to fill, so it
// serves as the position, the overlap test and the stop condition at every level. Depth has to
// fall by one per level, which ends the recursion even if a node points back to itself.
void TExt::WalkExtentNode(const TParseBuffer& node, int32_t depth, bool isRoot, uint32_t seed, int64_t blockLimit,
                          TRunList& runs, const std::string& name) {
  // The count runs over the whole file, not per level: a 10-block file may use 2 x 10 + 16 = 36
  // nodes.
  if (++extentNodes_ > CheckedAdd(CheckedMul(2, blockLimit), 16)) {
    throw EParseError(rkDamaged, "%s: extent tree has more nodes than the file has blocks", name);
  }
  if (node.ReadU16(0) != kExtentMagic) throw EParseError(rkDamaged, "%s: extent node has no magic", name);
  const int64_t entries = node.ReadU16(2);
  const int64_t maximum = node.ReadU16(4);
  const int32_t nodeDepth = node.ReadU16(6);
  if (entries > maximum || 12 + 12 * maximum > node.Size() || nodeDepth >= kMaxExtentDepth || nodeDepth != depth) {
    throw EParseError(rkDamaged, "%s: extent node header is invalid", name);
  }
  // The root is covered by the inode's checksum. In other nodes the checksum follows the last
  // possible entry, not the last used one: a 4 KiB block with room for 340 entries has it at 12 +
  // 4080 = 4092.
  if (!isRoot && metadataCsum_) {
    const int64_t tail = 12 + 12 * maximum;
    if (tail + 4 > node.Size()) throw EParseError(rkDamaged, "%s: extent block leaves no room for its checksum", name);
    if (UpdateCrc32C(seed, node.Ptr(0, tail), static_cast<size_t>(tail)) != node.ReadU32(tail)) {
      throw EParseError(rkDamaged, "%s: extent block fails its checksum", name);
    }
  }
  for (int64_t i = 0; i < entries && runs.Total() < blockLimit; ++i) {
    const int64_t at = 12 + 12 * i;
    const int64_t logical = node.ReadU32(at);
    if (logical < runs.Total()) throw EParseError(rkDamaged, "%s: extents overlap at logical block %d", name, logical);
    if (depth > 0) {
      const int64_t child = node.ReadU32(at + 4) | (static_cast<int64_t>(node.ReadU16(at + 8)) << 32);
      const TParseBuffer block(name + " extent block", ReadBlock(child, name), BlockOffset(child));
      WalkExtentNode(block, depth - 1, false, seed, blockLimit, runs, name);
    } else {
      int64_t length = node.ReadU16(at + 4);
      // Exactly 32768 is still an initialised extent; 32778 means 10 uninitialised blocks.
      if (length > 32768) length -= 32768;  // uninitialised, but allocated all the same
      const int64_t start = node.ReadU32(at + 8) | (static_cast<int64_t>(node.ReadU16(at + 6)) << 32);
      if (length == 0 || start < firstDataBlock_ || start > blocksCount_ - length) {
        throw EParseError(rkDamaged, "%s: extent at block %d (%d blocks) lies outside the file system", name, start,
                          length);
      }
      // Logical blocks that no extent covers become a hole: with 10 blocks so far and an extent at
      // 15, a hole of 5 is added.
      if (logical > runs.Total()) runs.AddHole(logical - runs.Total());
      runs.AddRun(start - firstDataBlock_, length);
    }
  }
}

void TExt::WalkIndirect(uint32_t pointer, int32_t level, int64_t blockLimit, TRunList& runs, const std::string& name) {
  if (runs.Total() >= blockLimit) return;
  if (pointer == 0) {
    // A zero pointer stands for everything below it. With 4 KiB blocks at level 2 that is 1024 x
    // 1024 = 1048576 blocks, cut to what the file still needs.
    int64_t span = 1;
    for (int32_t i = 0; i < level; ++i) span *= blockSize_ / 4;
    runs.AddHole(std::min(blockLimit - runs.Total(), span));
    return;
  }
  if (level > 0) {
    const TParseBuffer block(name + " indirect block", ReadBlock(pointer, name), BlockOffset(pointer));
    for (int64_t i = 0; i < blockSize_ / 4 && runs.Total() < blockLimit; ++i) {
      WalkIndirect(block.ReadU32(4 * i), level - 1, blockLimit, runs, name);
    }
    return;
  }
  if (pointer < firstDataBlock_ || pointer >= blocksCount_) {
    throw EParseError(rkDamaged, "%s: block %d lies outside the file system", name, pointer);
  }
  runs.AddRun(pointer - firstDataBlock_, 1);
}

// Needs LoadGroups first, since the swap checks use used_ and groups_. Collects two lists: named
// has the inode of each used entry, swaps those recognised as swap files; the difference is what
// KeepSharedSwapFiles must protect. A damaged candidate throws and so stops the whole read.
void TExt::ScanRootForSwap(TVolumeMap& map) {
  const std::string dirName = "ext root directory";
  const TBytes root = ReadInode(kExtRootInode);
  if (ExtInodeType(root) != kExtTypeDirectory) throw EParseError(rkDamaged, "ext root inode is not a directory");
  const TRunArray runs = InodeRuns(kExtRootInode, root, dirName);
  const int64_t size = InodeFileSize(root);
  if (size > kMaxRootDirectoryBytes)
    throw EParseError(rkDamaged, "ext root directory of %d bytes exceeds the limit", size);
  CheckRunsContiguous(runs, size, blockSize_, dirName);
  TBytes bytes(static_cast<size_t>(size));
  ReadThroughRuns(geometry_, runs, size, 0, bytes.data(), static_cast<int32_t>(size), dirName);
  const TParseBuffer dir(dirName, std::move(bytes), 0);

  std::vector<int64_t> named, swaps;
  int64_t offset = 0;
  while (offset + 8 <= size) {
    const uint32_t inode = dir.ReadU32(offset);
    int64_t length = dir.ReadU16(offset + 4);
    const int64_t nameLength = dir.ReadU8(offset + 6);
    const uint8_t fileType = dir.ReadU8(offset + 7);
    // An entry that fills a 64 KiB block does not fit the 16-bit length field, so 0 and 65535
    // stand for a full block.
    if (length == 0 || length == 65535) {
      length = blockSize_;
    } else if (blockSize_ >= 65536) {
      // Lengths are multiples of 4, so the two low bits are free to carry bits 16 and 17: a stored
      // 1 means 65536.
      length = (length & 0xFFFC) | ((length & 3) << 16);
    }
    // The minimum of 8 guarantees progress, and the bound on the rest keeps the name inside the
    // buffer.
    if (length < 8 || length % 4 != 0 || length < 8 + nameLength || length > size - offset) {
      throw EParseError(rkDamaged, "ext root directory entry at %d has length %d", offset, length);
    }
    if (inode != 0 && nameLength > 0) {
      named.push_back(inode);
      const std::string name = dir.ReadAnsi(offset + 8, nameLength);
      const std::string lower = AsciiLower(name);
      const bool typed = (incompatFeatures_ & kIncompatFileType) != 0;
      // Without the file type feature byte 7 is no type, so the name alone picks candidates and
      // ExamineSwapFile checks the inode.
      if (lower.find("swap") != std::string::npos && (fileType == kDirEntryRegular || !typed)) {
        TDiscardable swap;
        if (ExamineSwapFile(inode, name, swap)) {
          AddDiscardable(map.Discardables(), swap);
          swaps.push_back(inode);
        }
      }
    }
    offset += length;
  }
  KeepSharedSwapFiles(map, named, swaps);
}

// A swap file is left out only when its blocks are its own. Its blocks are checked against the
// file system's metadata (superblock and descriptor copies, bitmaps, inode tables, the
// multi-mount block), the journal, the root directory, every file and directory the root
// directory names, and the other swap files: the inodes this reader walks anyway. (Files deeper
// in the tree are not read: that would read every inode table.) A swap file that shares is kept
// whole and the volume's note says why; so is every one when one of those inodes cannot be read.
void TExt::KeepSharedSwapFiles(TVolumeMap& map, const std::vector<int64_t>& named, const std::vector<int64_t>& swaps) {
  TDiscardableArray& list = map.Discardables();
  if (list.empty()) return;
  TBitVector others(used_->Count());
  std::string failure;
  try {
    MarkOtherClusters(others, named, swaps);
  } catch (const EPnxError& e) {
    failure = e.what();
  }
  KeepOnlyUnsharedDiscardables(map, others, failure);
}

// No more blocks are followed in all than the file system has: inodes that claim more share some.
void TExt::MarkOtherClusters(TBitVector& others, const std::vector<int64_t>& named, const std::vector<int64_t>& swaps) {
  for (int64_t g = 0; g < groupCount_; ++g) {
    const TExtGroup& d = groups_[static_cast<size_t>(g)];
    MarkBlocks(others, OverheadStart(g), GroupOverhead(g));
    MarkBlocks(others, d.BlockBitmap, 1);
    MarkBlocks(others, d.InodeBitmap, 1);
    MarkBlocks(others, d.InodeTable, inodeTableBlocks_);
  }
  if (hasMmp_) MarkBlocks(others, mmpBlock_, 1);
  std::vector<int64_t> inodes = {kExtRootInode};
  if (journalInode_ != 0) inodes.push_back(journalInode_);
  for (int64_t n : named) {
    // Swap files are left out, as each would otherwise count as shared with itself.
    if (std::find(swaps.begin(), swaps.end(), n) == swaps.end()) inodes.push_back(n);
  }
  // Hard links and the dot entries name an inode more than once; duplicates would be charged to
  // the budget twice.
  std::sort(inodes.begin(), inodes.end());
  inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
  int64_t budget = blocksCount_;
  for (int64_t n : inodes) {
    const TBytes bytes = ReadInode(n);
    const uint16_t type = ExtInodeType(bytes);
    if (type != kExtTypeRegular && type != kExtTypeDirectory) continue;
    const std::string name = Fmt("ext inode %d", n);
    for (const TRun& r : InodeRuns(n, bytes, name)) {
      if (r.IsHole()) continue;
      budget -= r.Length;
      if (budget < 0) throw EParseError(rkDamaged, "ext files hold more blocks than the file system (at %s)", name);
      MarkBlocks(others, r.Lcn + firstDataBlock_, r.Length);
    }
  }
}

// Returns false for a file that is not swap, leaving discardable untouched, and throws for a
// damaged one. Acceptance rests on the signature in the head, not on the name.
bool TExt::ExamineSwapFile(int64_t inode, const std::string& name, TDiscardable& discardable) {
  const TBytes bytes = ReadInode(inode);
  if (ExtInodeType(bytes) != kExtTypeRegular) return false;
  const int64_t size = InodeFileSize(bytes);
  if (size < kSmallestSwapPage) return false;
  const TRunArray runs = InodeRuns(inode, bytes, name);
  CheckRunsContiguous(runs, size, blockSize_, name);

  const int64_t headBytes = std::min(size, kSwapHeadBytes);
  TBytes head(static_cast<size_t>(headBytes));
  ReadThroughRuns(geometry_, runs, size, 0, head.data(), static_cast<int32_t>(headBytes), name);
  bool active = false;
  const int32_t page = FindSwapSignature(TParseBuffer(name, std::move(head), 0), active);
  if (page == 0) return false;

  discardable.Kind = dkSwap;
  discardable.Name = name;
  discardable.Size = size;
  discardable.Active = active;
  // The header page, rounded up to whole clusters, stays.
  const int64_t fromBlock = blocksPerCluster_ * CeilDiv(page, ClusterBytes());
  TExtentList clusters;
  // A 4 KiB page with 64 KiB clusters of 16 blocks gives fromBlock 16: the discardable part begins
  // at the second cluster.
  for (const TExtent& e : RunsToExtents(runs, fromBlock)) {
    // Extents count blocks, the map counts clusters. At 16 blocks per cluster, blocks 32 to 47
    // have End() 48 and become cluster 2 alone.
    const int64_t first = e.Start / blocksPerCluster_;
    // A block in the short cluster at the end of the file system belongs to no map cluster.
    const int64_t last = std::min(CeilDiv(e.End(), blocksPerCluster_), used_->Count()) - 1;
    if (last < first) continue;
    // A swap cluster that the bitmap calls free contradicts the file's own block map, so the
    // volume is refused instead of trusting either one.
    if (used_->FindNext(first, false, last + 1) >= 0) {
      throw EParseError(rkDamaged, "%s: a block from %d on is marked free", name, e.Start + firstDataBlock_);
    }
    clusters.Add(first, last - first + 1);
  }
  discardable.Extents = clusters.ToArray();
  return true;
}
