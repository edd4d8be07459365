// Builds small HFS+ and HFSX volumes in memory, since no tool on this system makes one: the
// volume header and its alternate, an allocation file (bitmap with block 0 in the top bit of its
// first byte), an extents overflow B-tree, a catalog B-tree with the root folder, folders, files
// and their threads, and optionally a journal info block with a clean journal. Files (the
// catalog file too) can be split into pieces with a free block between them, so more than eight
// pieces spill into the extents overflow tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Core.Buffer.h"

namespace pnxtest {

struct THfsExtent {
  uint32_t First = 0;
  uint32_t Count = 0;
};

struct THfsOptions {
  bool Hfsx = false;
  uint8_t CompareType = 0xCF;  // HFSX only: 0xBC case-sensitive, 0xCF case-folding
  uint32_t BlockSize = 4096;
  uint32_t TotalBlocks = 512;
  int64_t Slack = 0;  // bytes of partition after the volume
  uint32_t Attributes = 0x100;
  std::u16string VolumeName = u"Palinor";
  bool Journal = false;
  bool JournalBigEndian = false;
  uint32_t CatalogNodeSize = 4096;
  uint32_t ExtentsNodeSize = 4096;
  int CatalogPieces = 1;
};

class THfsBuilder {
 public:
  explicit THfsBuilder(THfsOptions options = {});

  // The new folder's id.
  uint32_t Folder(uint32_t parent, const std::u16string& name);
  // A file of size bytes (at least one block per piece), in pieces separated by a free block,
  // whose first bytes are head. The new file's id.
  uint32_t File(uint32_t parent, const std::u16string& name, int64_t size, int pieces = 1, const TBytes& head = {},
                uint16_t mode = 0100644);
  // Adds /private/var/vm and returns its id.
  uint32_t VmFolder();

  TBytes Build();

  // After Build: where things went.
  const std::vector<THfsExtent>& Extents(uint32_t fileId) const;  // 3: extents file, 4: catalog file
  int64_t ByteOf(uint32_t fileId, int64_t fileOffset) const;      // image offset of a byte of a file
  int64_t JournalInfoAt() const { return journalInfoAt_; }
  int64_t JournalAt() const { return journalAt_; }
  std::vector<bool> Used() const { return used_; }
  const THfsOptions& Options() const { return o_; }

  // Recomputes the checksum of a journal header after a test changed it.
  static void SealJournal(TBytes& image, int64_t at, bool bigEndian);

 private:
  struct TNode {
    uint32_t Id = 0, Parent = 0;
    std::u16string Name;
    bool IsFolder = false;
    int64_t Size = 0;
    int Pieces = 1;
    TBytes Head;
    uint16_t Mode = 0;
    std::vector<THfsExtent> Extents;
  };
  struct TRecord {
    TBytes Key;  // without the key length
    TBytes Data;
  };

  std::vector<THfsExtent> Allocate(uint32_t blocks, int pieces);
  std::vector<TRecord> CatalogRecords() const;
  std::vector<TRecord> ExtentRecords() const;
  bool KeyLess(const TRecord& a, const TRecord& b, bool catalog) const;
  std::vector<TBytes> BuildTree(std::vector<TRecord> records, uint32_t nodeSize, uint32_t fileNodes,
                                bool catalog) const;
  void PutFork(TBytes& at, int64_t offset, int64_t size, const std::vector<THfsExtent>& extents) const;

  THfsOptions o_;
  std::vector<TNode> nodes_;
  uint32_t nextId_ = 16;
  uint32_t cursor_ = 0;
  std::vector<bool> used_;
  std::vector<THfsExtent> allocationExtents_, extentsExtents_, catalogExtents_;
  int64_t allocationSize_ = 0, extentsSize_ = 0, catalogSize_ = 0;
  int64_t journalInfoAt_ = -1, journalAt_ = -1;
};

}  // namespace pnxtest
