// VMDK disks: the text descriptor (parsed, checked, rewritten for a copy), the names of a disk's
// files and the hypervisor's lock, the monolithic sparse extent reader (also used for each piece
// of a split disk) and the sparse extent writers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Extents.h"
#include "engine/image/Image.BlockIndex.h"
#include "engine/image/Image.Container.h"

constexpr uint32_t kVmdkMagic = 0x564D444B;  // "KDMV"
constexpr int64_t kVmdkSector = 512;
constexpr int64_t kVmdkMaxCapacity = 549755813888;  // 2^39 sectors
constexpr int64_t kVmdkMaxGrainSectors = 524288;
constexpr int64_t kVmdkMaxTableEntries = 512;
constexpr int64_t kVmdkMaxDescriptorSectors = 20480;
constexpr int64_t kVmdkMaxDirectoryEntries = 33554432;  // 2^25
constexpr uint32_t kVmdkFlagNewlineTest = 1u << 0;
constexpr uint32_t kVmdkFlagRedundant = 1u << 1;
constexpr uint32_t kVmdkFlagZeroGrains = 1u << 2;
constexpr uint32_t kVmdkFlagCompressed = 1u << 16;
constexpr uint32_t kVmdkFlagMarkers = 1u << 17;
extern const char* const kVmdkDescriptorSignature;  // "# Disk DescriptorFile"

struct TVmdkDescriptorEntry {
  std::string Key;
  std::string Value;
};
using TVmdkDescriptorEntries = std::vector<TVmdkDescriptorEntry>;

// One extent line: access, sector count (-1 when the word is no integer), kind, the file name as
// stored (in the descriptor's encoding) and what follows it.
struct TVmdkExtent {
  std::string Access;
  std::string Kind;
  std::string FileName;
  bool Quoted = false;
  int64_t Sectors = -1;
  std::string Rest;
};
using TVmdkExtents = std::vector<TVmdkExtent>;

class TVmdkDescriptor {
 public:
  // Parses the text (bytes); raises EParseError when it is no descriptor.
  explicit TVmdkDescriptor(const std::string& text);

  bool GetValue(const std::string& key, std::string& value) const;
  bool GetCreateType(std::string& value) const { return GetValue("createType", value); }
  bool GetCid(std::string& value) const { return GetValue("CID", value); }
  int32_t ExtentCount() const { return static_cast<int32_t>(extentLines_.size()); }
  void ParseExtents();
  void CheckExtent(int32_t index, bool needFileName) const;
  // Refuses an invalid content id and every sign of a parent.
  void CheckChain() const;
  std::string DescriptionText() const;
  // Program names are UTF-8; stored names are bytes in the descriptor's declared encoding.
  bool EncodeFileName(const std::string& name, std::string& encoded) const;
  bool DecodeFileName(const std::string& raw, std::string& name) const;
  bool AllLinesAscii() const;
  // The encoding the descriptor declares for its text: the "ddb.encoding" entry, or the
  // top-level "encoding" key that VMware writes; false and empty when it declares none.
  bool DeclaredEncoding(std::string& encoding) const;
  // The lines of a copy: every extent line replaced by newExtentLines (at the first one), the
  // createType set, and with forceUtf8 the encoding declared as UTF-8.
  std::vector<std::string> Rewrite(const std::vector<std::string>& newExtentLines, const std::string& createType,
                                   bool forceUtf8) const;

  const std::vector<std::string>& Lines() const { return lines_; }
  const TVmdkDescriptorEntries& Entries() const { return entries_; }
  const std::vector<int32_t>& ExtentLines() const { return extentLines_; }
  const TVmdkExtents& Extents() const { return extents_; }
  int32_t CreateTypeLine() const { return createTypeLine_; }
  int32_t EncodingLine() const { return encodingLine_; }

 private:
  std::string TrimmedLine(int32_t index) const;

  std::vector<std::string> lines_;
  TVmdkDescriptorEntries entries_;
  std::vector<int32_t> extentLines_;
  TVmdkExtents extents_;
  int32_t createTypeLine_ = -1;
  int32_t encodingLine_ = -1;      // the first line that declares the encoding, either key
  bool encodingTopLevel_ = false;  // that line uses the top-level "encoding" key
};

// True when the file opens and its first 21 bytes are "# Disk DescriptorFile".
bool IsVmdkDescriptorFile(const std::string& fileName);
// True for a piece of a split disk (base name, "-s" or "-f", at least three digits, ".vmdk"), with
// the descriptor's name (base name and the piece's own extension). Nothing on disk is consulted.
bool PieceDescriptorName(const std::string& fileName, std::string& descriptor);
// Raises EDeclined (rkInUse) when fileName + ".lck" exists.
void CheckVmdkLockFile(const std::string& fileName);
// The first line starts with "#" and, without blanks and in upper case, holds "DISKDESCRIPTORFILE".
bool IsDescriptorText(const std::string& text);

std::string NewContentId();
std::vector<std::string> DefaultDescriptorLines(int64_t virtualSize, const std::string& cid);
// The source descriptor's lines when the source is a VMDK disk, else the default lines.
std::vector<std::string> DescriptorLinesFor(TContainer& source);
std::string ExtentLine(int64_t sectors, const std::string& name);
std::string JoinLines(const std::vector<std::string>& lines);
int64_t TotalLineLength(const std::vector<std::string>& lines);
bool IsHexText(const std::string& s);
bool HasNonZeroHexDigit(const std::string& s);
bool IsAsciiText(const std::string& s);
std::string Unquote(const std::string& s);

// The common base of both VMDK containers: the parsed descriptor and the description.
class TVmdkDisk : public TContainer {
 public:
  explicit TVmdkDisk(std::unique_ptr<TImageFile> file) : TContainer(std::move(file)) {}
  std::string Description() const override;
  const TVmdkDescriptor* Descriptor() const { return descriptor_.get(); }

 protected:
  std::unique_ptr<TVmdkDescriptor> descriptor_;
};

// A sparse extent file: a monolithic sparse disk, or (as a piece) one extent of a split disk.
class TVmdkContainer : public TVmdkDisk {
 public:
  explicit TVmdkContainer(std::unique_ptr<TImageFile> file, bool isPiece = false);
  static std::unique_ptr<TVmdkContainer> CreatePiece(std::unique_ptr<TImageFile> file);

  TBlockState BlockState(int64_t block) override;
  int64_t BlockFileOffset(int64_t block) override;
  int64_t NextPresentBlock(int64_t from, int64_t limit) override;
  TBlockCounts CountBlocks() override { return counts_; }
  bool ParsedPlaces(uint64_t& sum) const override;

  uint32_t GrainEntry(int64_t block);
  void ClearTableCache();

  uint32_t Version() const { return version_; }
  uint32_t Flags() const { return flags_; }
  int64_t DescriptorSector() const { return descriptorSector_; }
  int64_t DescriptorBytes() const { return descriptorBytes_; }
  int64_t TableEntries() const { return tableEntries_; }
  int64_t RedundantDirectorySector() const { return redundantDirectorySector_; }
  int64_t DirectorySector() const { return directorySector_; }
  int64_t OverheadSectors() const { return overheadSectors_; }
  bool IsPiece() const { return isPiece_; }

 protected:
  void CheckAdoptedFile() override;
  // The grain tables read since the parse may no longer be what the file holds.
  void ForgetFileContents() override;

 private:
  struct TGtSlot {
    int64_t Index = -1;
    std::vector<uint32_t> Table;
  };

  void ReadHeader();
  void ReadDescriptor();
  void DeclineLonePiece();
  void ReadDirectory();
  void CheckGrainEntry(int64_t grain, uint32_t entry, TClaimMap& grainClaims);
  void ClaimMetadata(int64_t sector, int64_t bytes, const std::string& name);
  void ClaimTable(int64_t sector, int64_t bytes, const char* kind, int64_t t);
  std::vector<uint32_t> ReadTable(int64_t sector, const std::string& name);
  const std::vector<uint32_t>& GetGrainTable(int64_t t);

  uint32_t version_ = 0;
  uint32_t flags_ = 0;
  int64_t descriptorSector_ = 0;
  int64_t descriptorBytes_ = 0;
  int64_t tableEntries_ = 0;
  int64_t redundantDirectorySector_ = 0;
  int64_t directorySector_ = 0;
  int64_t overheadSectors_ = 0;
  bool isPiece_ = false;
  std::vector<uint32_t> directory_;
  int64_t directoryEntries_ = 0;
  TBlockCounts counts_;
  std::unique_ptr<TBlockIndex> index_;
  std::unique_ptr<TClaimedRanges> claims_;
  std::array<TGtSlot, 8> tableCache_;
  int32_t cacheCursor_ = 0;
};

// Lays out and writes one sparse extent file: header, descriptor area, redundant and primary
// grain directories with all their tables, then the grains in the order they arrive. The magic
// number is written last.
class TVmdkExtentWriter {
 public:
  TVmdkExtentWriter(int64_t capacity, int64_t grainSectors, int64_t descriptorSectors);
  // Sizes the file to its metadata; with leaveHoles, all-zero pieces of grains stay holes.
  void Attach(TImageFile* file, bool leaveHoles);
  // Gives a grain its place in the file (the next free one); its data follows from there.
  int64_t PlaceGrain(int64_t grain);
  TImageFile* File() const { return file_; }
  bool LeavesHoles() const { return leaveHoles_; }
  void Finish(const std::string& descriptorText);

  int64_t Capacity() const { return capacity_; }
  int64_t GrainSectors() const { return grainSectors_; }
  int64_t DescriptorSectors() const { return descriptorSectors_; }
  int64_t DirectoryEntries() const { return directoryEntries_; }
  int64_t DirectorySectors() const { return directorySectors_; }
  int64_t RedundantDirectorySector() const { return redundantDirectorySector_; }
  int64_t DirectorySector() const { return directorySector_; }
  int64_t OverheadSectors() const { return overheadSectors_; }
  int64_t NextOffset() const { return nextOffset_; }

 private:
  void SetEntry(int64_t grain, int64_t sector);
  void FlushTable();
  void WriteDirectories();
  void WriteDescriptor(const std::string& text);
  void WriteHeader();
  int64_t TableSector(int64_t base, int64_t t) const { return base + directorySectors_ + 4 * t; }

  TImageFile* file_ = nullptr;
  bool leaveHoles_ = false;
  int64_t capacity_ = 0;
  int64_t grainSectors_ = 0;
  int64_t descriptorSectors_ = 0;
  int64_t directoryEntries_ = 0;
  int64_t directorySectors_ = 0;
  int64_t redundantDirectorySector_ = 0;
  int64_t directorySector_ = 0;
  int64_t overheadSectors_ = 0;
  std::vector<uint32_t> tableBuffer_;
  int64_t currentTable_ = -1;
  int64_t nextOffset_ = 0;
};

// What the sparse extents of a VMDK output take: pieces extents (1 for one file) holding
// totalBlocks grains of blockSize bytes between them, dataBlocks of them stored (holding dataBytes,
// -1 when not known), each extent with a
// descriptor area of descriptorSectors. Length: the files' lengths together, exact for one extent
// and a bound for more (each rounds its tables up to a grain); Written: what of it is written,
// which is all that takes room on a volume that keeps holes (untouched grain tables stay holes).
struct TVmdkExtentsSize {
  int64_t Length = 0;
  int64_t Written = 0;
};
TVmdkExtentsSize EstimateVmdkExtents(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int64_t dataBytes,
                                     int64_t pieces, int64_t descriptorSectors);
// The descriptor area an estimate allows a single-file output: the writer makes it 20 sectors, more
// only for a source's descriptor of over 9 KiB.
constexpr int64_t kVmdkEstimateDescriptorSectors = 128;

bool IsValidGrainSize(int64_t grainBytes);
// Refuses grain sizes VirtualBox or qemu cannot open and disks whose sectors are not 512 bytes.
void CheckVmdkTarget(TContainer& source, int64_t grainBytes);

// What both VMDK writers answer alike: no zero grains.
class TVmdkWriterBase : public TContainerWriter {
 public:
  bool SupportsZeroBlocks() const override { return false; }

 protected:
  void DoSkipBlock(int64_t block) override;
};

class TVmdkWriter : public TVmdkWriterBase {
 public:
  TVmdkWriter(const std::string& fileName, TContainer& source, int64_t blockSize);
  ~TVmdkWriter() override;
  const TVmdkDescriptor& Descriptor() const { return *descriptor_; }
  const TVmdkExtentWriter& Extent() const { return *extent_; }

 protected:
  TBlockPlace DoPlaceBlock(int64_t block, int32_t size) override;
  void DoFinish() override;

 private:
  std::unique_ptr<TVmdkDescriptor> descriptor_;
  std::unique_ptr<TVmdkExtentWriter> extent_;
};

class TVmdkContainerClass : public TContainerClass {
 public:
  const char* ClassName() const override { return "TVmdkContainer"; }
  TContainerFormat Format() const override { return cfVmdk; }
  bool Probe(TImageFile& file) const override;
  std::unique_ptr<TContainer> Create(std::unique_ptr<TImageFile> file) const override;
};

class TVmdkWriterClassBase : public TContainerWriterClass {
 public:
  TContainerFormat Format() const override { return cfVmdk; }
  int64_t DefaultBlockSize() const override { return 65536; }
};

class TVmdkWriterClass : public TVmdkWriterClassBase {
 public:
  const char* ClassName() const override { return "TVmdkWriter"; }
  int64_t EstimateSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                       int64_t dataBytes) const override;
  int64_t EstimateLength(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                         int64_t virtualSize) const override;
  std::unique_ptr<TContainerWriter> Create(const std::string& fileName, TContainer& source,
                                           int64_t blockSize) const override;
  void CheckSource(TContainer& source, int64_t blockSize) const override;
};

const TVmdkContainerClass& VmdkContainerClass();
const TVmdkWriterClass& VmdkWriterClass();
// Registers the container class and then the writer class; called from the ordered format list.
void RegisterVmdkFormat();
