// HFS+ and HFSX volumes: the volume header and its alternate, the allocation file that gives the
// used blocks, the journal's cleanliness, the runs of the special files (through the extents
// overflow tree when they have more than eight extents), and the catalog's volume name and the
// sleep image and swap files of /private/var/vm. Every structure read is claimed so that two
// of them cannot share a block. Plain HFS volumes and HFS wrappers are refused by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Buffer.h"
#include "engine/fs/Fs.HfsTree.h"
#include "engine/fs/Fs.Runs.h"
#include "engine/fs/Fs.Volume.h"

class THfsReader : public TVolumeReader {
 public:
  const char* ClassName() const override { return "THfsReader"; }
  bool Probe(const TParseBuffer& boot) const override;
  std::unique_ptr<TVolumeMap> Read(TContainer& container, int64_t start, int64_t length) const override;
};

extern const THfsReader HfsReaderClass;

constexpr uint16_t kHfsPlusSignature = 0x482B;  // "H+"
constexpr uint16_t kHfsxSignature = 0x4858;     // "HX"
constexpr uint16_t kHfsStandardSignature = 0x4244;

// Volume attributes.
constexpr uint32_t kHfsUnmounted = 0x100;
constexpr uint32_t kHfsInconsistent = 0x4800;
constexpr uint32_t kHfsJournaled = 0x2000;

// Well-known catalog node ids.
constexpr uint32_t kHfsRootParentId = 1;
constexpr uint32_t kHfsRootFolderId = 2;
constexpr uint32_t kHfsExtentsFileId = 3;
constexpr uint32_t kHfsCatalogFileId = 4;
constexpr uint32_t kHfsAllocationFileId = 6;

// One HFS+ volume being read: created for one read, used once.
class THfs {
 public:
  THfs(TContainer& container, int64_t volumeStart, int64_t volumeLength);
  THfs(const THfs&) = delete;
  THfs& operator=(const THfs&) = delete;

  std::unique_ptr<TVolumeMap> BuildVolumeMap();

  void ReadVolumeHeader();
  void CheckAlternateHeader();
  void ReadAllocationFile();
  bool LocateJournal(int64_t& offset, int64_t& size);
  void CheckJournal();
  void ReadCatalog(TVolumeMap& map);

  // The runs and logical size of a file's data fork; every extent is claimed under name.
  void ForkRuns(const TParseBuffer& fork, uint32_t fileId, const std::string& name, TRunArray& runs, int64_t& size);
  void ReadFileBytes(const TRunArray& runs, int64_t fileSize, int64_t offset, void* buffer, int32_t count,
                     const std::string& name) const;
  TExtentsTree& ExtentsTree();
  // The id of the folder record (parent, name); 0 when there is none.
  uint32_t CatalogFolderId(TCatalogTree& tree, uint32_t parentId, const std::string& name);
  bool DiscardableFromRecord(const TParseBuffer& record, const std::string& name, TDiscardKind kind,
                             TDiscardable& discardable);

  uint16_t Signature() const { return signature_; }
  uint32_t Attributes() const { return attributes_; }
  int32_t BlockSize() const { return blockSize_; }
  int64_t TotalBlocks() const { return totalBlocks_; }
  int64_t FreeBlocks() const { return freeBlocks_; }
  int64_t JournalPosition() const { return journalPosition_; }
  const std::string& CaseText() const { return caseText_; }
  const TBitVector* Allocation() const { return allocation_.get(); }

 private:
  // Adds the eight extents at offset; true when all eight were used.
  bool AddExtents(const TParseBuffer& buffer, int64_t offset, TRunList& list, int64_t& covered, int64_t forkBlocks,
                  const std::string& name);
  std::unique_ptr<TParseBuffer> ReadAlternate(int64_t offset, const std::string& name);

  TContainer* container_;
  int64_t volumeStart_;
  int64_t volumeLength_;
  std::unique_ptr<TParseBuffer> header_;
  uint16_t signature_ = 0;
  uint32_t attributes_ = 0;
  int32_t blockSize_ = 0;
  int64_t totalBlocks_ = 0;
  int64_t freeBlocks_ = 0;
  TRunGeometry geometry_;
  std::unique_ptr<TClaimMap> claims_;
  std::unique_ptr<TBitVector> allocation_;
  std::unique_ptr<TExtentsTree> extentsTree_;
  TRunArray catalogRuns_;
  int64_t catalogSize_ = 0;
  int64_t journalPosition_ = -1;
  std::string caseText_;
};
