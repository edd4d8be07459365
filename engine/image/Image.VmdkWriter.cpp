// The sparse extent writers: the layout of one extent file, and the single-file disk. Grains are
// appended in the order they arrive; tables, directories, the descriptor and the header follow
// at the end, the header's magic number last of all.
#include <algorithm>
#include <cstring>

#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Vmdk.h"
#include "platform/Platform.Folder.h"

namespace {

// An entry is a 32-bit sector number, so a table takes 2048 bytes, or 4 sectors. That is where the
// factor 4 per directory entry in the layout sums comes from.
constexpr int64_t kEntriesPerTable = 512;
constexpr int64_t kTableBytes = 4 * kEntriesPerTable;
// Grain table entries hold sector numbers in 32 bits, so 2^32 sectors of 512 bytes, or 2 TiB, is
// the furthest a file can be addressed.
constexpr int64_t kMaxExtentSectors = int64_t{1} << 32;
// The published format wants grains of more than 8 sectors; qemu refuses 4 KiB ones.
constexpr int64_t kMinGrainBytes = 8192;
constexpr int64_t kMaxGrainBytes = 4194304;

// A path without a separator is returned whole, and one that ends in a separator gives an empty
// string.
std::string FileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of(kPathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TVmdkExtentWriter

TVmdkExtentWriter::TVmdkExtentWriter(int64_t capacity, int64_t grainSectors, int64_t descriptorSectors)
    : capacity_(capacity), grainSectors_(grainSectors), descriptorSectors_(descriptorSectors) {
  // The file is laid out as header, descriptor, redundant directory and its tables, main directory
  // and its tables, then grains. For 4194304 sectors, 128-sector grains and a 20-sector descriptor
  // there are 32768 grains, 64 tables and 1 directory sector; the directories start at sectors 21
  // and 278, the metadata ends at 535, and the overhead rounds up to 640.
  const int64_t grains = CeilDiv(capacity, grainSectors);
  directoryEntries_ = CeilDiv(grains, kEntriesPerTable);
  directorySectors_ = CeilDiv(4 * directoryEntries_, kVmdkSector);
  redundantDirectorySector_ = descriptorSectors + 1;
  directorySector_ = redundantDirectorySector_ + directorySectors_ + 4 * directoryEntries_;
  overheadSectors_ = CheckedRoundUp(directorySector_ + directorySectors_ + 4 * directoryEntries_, grainSectors);
  // The check counts each grain as present and whole, the worst case. As long as no grain is
  // placed twice, the sector numbers that SetEntry narrows to 32 bits therefore fit.
  if (CheckedAdd(overheadSectors_, CheckedMul(grains, grainSectors)) > kMaxExtentSectors) {
    throw EDeclined(rkCannotSave, "VMDK cannot address a %d-byte extent: its file could exceed 2 TB",
                    CheckedMul(capacity, kVmdkSector));
  }
  tableBuffer_.assign(static_cast<size_t>(kEntriesPerTable), 0);
  nextOffset_ = overheadSectors_ * kVmdkSector;
}

void TVmdkExtentWriter::Attach(TImageFile* file, bool leaveHoles) {
  file_ = file;
  leaveHoles_ = leaveHoles;
  // The whole metadata area is reserved before the first grain, because SetEntry reads tables back
  // from it; tables not yet written must read as zeros, meaning no grain.
  file_->SetSize(overheadSectors_ * kVmdkSector);
}

// Only space and the table entry are handled here; the caller writes the data at the returned byte
// offset. A full grain is reserved even for a short last block. In the layout with 640 overhead
// sectors, the first grain gets offset 327680 and entry 640, the second gets entry 768.
int64_t TVmdkExtentWriter::PlaceGrain(int64_t grain) {
  const int64_t position = nextOffset_;
  nextOffset_ += grainSectors_ * kVmdkSector;
  SetEntry(grain, position / kVmdkSector);
  return position;
}

// One table is held in memory at a time. Grain 1000 belongs to table 1, slot 488. Ascending grains
// load each table at most once, but other orders work too, since a table is read back with its
// earlier entries.
void TVmdkExtentWriter::SetEntry(int64_t grain, int64_t sector) {
  const int64_t t = grain / kEntriesPerTable;
  if (t != currentTable_) {
    // The old table must be written out before the buffer is refilled, or its entries would be
    // lost.
    FlushTable();
    TBytes raw(static_cast<size_t>(kTableBytes));
    file_->Read(TableSector(directorySector_, t) * kVmdkSector, raw.data(), static_cast<int32_t>(kTableBytes));
    for (int64_t j = 0; j < kEntriesPerTable; ++j) tableBuffer_[static_cast<size_t>(j)] = GetU32LE(raw, 4 * j);
    currentTable_ = t;
  }
  tableBuffer_[static_cast<size_t>(grain % kEntriesPerTable)] = static_cast<uint32_t>(sector);
}

void TVmdkExtentWriter::FlushTable() {
  if (currentTable_ < 0) return;
  TBytes raw(static_cast<size_t>(kTableBytes));
  for (int64_t j = 0; j < kEntriesPerTable; ++j) PutU32LE(raw, 4 * j, tableBuffer_[static_cast<size_t>(j)]);
  file_->Write(TableSector(redundantDirectorySector_, currentTable_) * kVmdkSector, raw.data(),
               static_cast<int32_t>(kTableBytes));
  file_->Write(TableSector(directorySector_, currentTable_) * kVmdkSector, raw.data(),
               static_cast<int32_t>(kTableBytes));
  // Marks the buffer as empty, so a repeated flush writes nothing and the next SetEntry loads its
  // table from the file again.
  currentTable_ = -1;
}

void TVmdkExtentWriter::WriteDirectories() {
  TBytes raw(static_cast<size_t>(directorySectors_ * kVmdkSector), 0);
  for (const int64_t base : {redundantDirectorySector_, directorySector_}) {
    // Tables without any grain are listed as well. Both passes fill the same slots of raw, so the
    // zero padding after the last entry stays intact.
    for (int64_t t = 0; t < directoryEntries_; ++t) PutU32LE(raw, 4 * t, static_cast<uint32_t>(TableSector(base, t)));
    file_->Write(base * kVmdkSector, raw.data(), static_cast<int32_t>(raw.size()));
  }
}

void TVmdkExtentWriter::WriteDescriptor(const std::string& text) {
  const int64_t area = descriptorSectors_ * kVmdkSector;
  // Text that exactly fills the area is refused too, which keeps at least one zero byte behind it:
  // 20 sectors take up to 10239 bytes.
  if (static_cast<int64_t>(text.size()) >= area) {
    throw EPnxError(rkOther, "The descriptor of %d bytes does not fit %d sectors", static_cast<int64_t>(text.size()),
                    descriptorSectors_);
  }
  TBytes raw(static_cast<size_t>(area), 0);
  std::memcpy(raw.data(), text.data(), text.size());
  file_->Write(kVmdkSector, raw.data(), static_cast<int32_t>(area));
}

void TVmdkExtentWriter::WriteHeader() {
  // The first four bytes stay zero in this first write, so a file cut off before the final step
  // has no magic number and is not taken for a complete extent.
  TBytes h(static_cast<size_t>(kVmdkSector), 0);
  PutU32LE(h, 4, 1);
  PutU32LE(h, 8, kVmdkFlagNewlineTest | kVmdkFlagRedundant);
  PutU64LE(h, 12, static_cast<uint64_t>(capacity_));
  PutU64LE(h, 20, static_cast<uint64_t>(grainSectors_));
  PutU64LE(h, 28, 1);
  PutU64LE(h, 36, static_cast<uint64_t>(descriptorSectors_));
  PutU32LE(h, 44, static_cast<uint32_t>(kEntriesPerTable));
  PutU64LE(h, 48, static_cast<uint64_t>(redundantDirectorySector_));
  PutU64LE(h, 56, static_cast<uint64_t>(directorySector_));
  PutU64LE(h, 64, static_cast<uint64_t>(overheadSectors_));
  // Newline characters in the mixed forms the format defines; a transfer that converts line ends
  // would alter them and so reveal the damage.
  h[73] = 0x0A;
  h[74] = 0x20;
  h[75] = 0x0D;
  h[76] = 0x0A;
  file_->Write(0, h.data(), static_cast<int32_t>(h.size()));
  // Everything the magic number vouches for is on disk before it.
  file_->Flush();
  TBytes magic(4);
  PutU32LE(magic, 0, kVmdkMagic);
  file_->Write(0, magic.data(), 4);
}

void TVmdkExtentWriter::Finish(const std::string& descriptorText) {
  // The last grain may have been left as a hole or written short, so the file is extended to cover
  // all the space PlaceGrain handed out.
  if (file_->Size() < nextOffset_) file_->SetSize(nextOffset_);
  FlushTable();
  WriteDirectories();
  if (!descriptorText.empty()) WriteDescriptor(descriptorText);
  WriteHeader();
}

// ---------------------------------------------------------------------------------------------
// Writers

TVmdkExtentsSize EstimateVmdkExtents(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int64_t dataBytes,
                                     int64_t pieces, int64_t descriptorSectors) {
  TVmdkExtentsSize size;
  if (blockSize < kVmdkSector || totalBlocks < 0 || dataBlocks < 0 || pieces < 1) return size;
  constexpr int64_t kPage = 4096;
  const int64_t grainSectors = blockSize / kVmdkSector;
  // Every extent has a directory entry (a table) more at most than its share of the grains.
  const int64_t tables = CheckedAdd(CeilDiv(totalBlocks, kEntriesPerTable), pieces - 1);
  const int64_t directorySectors = CheckedAdd(CeilDiv(4 * tables, kVmdkSector), pieces - 1);
  const int64_t headerSectors = CheckedMul(pieces, 1 + descriptorSectors);
  const int64_t metadata = CheckedAdd(headerSectors, CheckedMul(2, CheckedAdd(directorySectors, 4 * tables)));
  // A single file is rounded exactly as in the TVmdkExtentWriter constructor. With several pieces
  // each may lose up to grainSectors - 1 sectors, so the sum is an upper bound.
  const int64_t overhead =
      pieces == 1 ? CheckedRoundUp(metadata, grainSectors) : CheckedAdd(metadata, CheckedMul(pieces, grainSectors - 1));
  const int64_t data = CheckedMul(dataBlocks, blockSize);
  size.Length = CheckedAdd(CheckedMul(overhead, kVmdkSector), data);
  // Both copies of the directories and of each table a grain is entered in (a table of 2 KiB may
  // touch two pages).
  const int64_t header = CheckedMul(pieces, CheckedRoundUp((1 + descriptorSectors) * kVmdkSector, kPage));
  const int64_t directories = CheckedMul(directorySectors, kVmdkSector) + pieces * kPage;
  const int64_t allTables = CheckedRoundUp(CheckedMul(tables, kTableBytes), kPage) + pieces * kPage;
  // For 64 tables and 10 data blocks the limits are 135168 and 81920 bytes per copy, so the blocks
  // decide; on a well-filled disk the tables do.
  const int64_t touched = std::min(allTables, CheckedMul(dataBlocks, 2 * kPage));
  size.Written = CheckedAdd(CheckedAdd(header, CheckedMul(2, CheckedAdd(directories, touched))),
                            StoredBlockBytes(dataBlocks, blockSize, dataBytes));
  // The page allowances can add up to more than a small file's length, hence the cap.
  size.Written = std::min(size.Written, size.Length);
  return size;
}

int64_t TVmdkWriterClass::EstimateLength(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t,
                                         int64_t) const {
  // The -1 for dataBytes has no effect on Length, which is computed from block counts alone.
  return EstimateVmdkExtents(totalBlocks, dataBlocks, blockSize, -1, 1, kVmdkEstimateDescriptorSectors).Length;
}

int64_t TVmdkWriterClass::EstimateSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t,
                                       int64_t dataBytes) const {
  const TVmdkExtentsSize size =
      EstimateVmdkExtents(totalBlocks, dataBlocks, blockSize, dataBytes, 1, kVmdkEstimateDescriptorSectors);
  return HeldOnVolume(cfVmdk, size.Written, size.Length);
}

bool IsValidGrainSize(int64_t grainBytes) {
  // A power of two shares no bits with the number below it: 65536 & 65535 is 0, while 12288 &
  // 12287 is 8192 and fails.
  return grainBytes >= kMinGrainBytes && grainBytes <= kMaxGrainBytes && (grainBytes & (grainBytes - 1)) == 0;
}

void CheckVmdkTarget(TContainer& source, int64_t grainBytes) {
  if (!IsValidGrainSize(grainBytes)) {
    throw EPnxError(rkOther,
                    "VMDK grain size %d is not a power of two from 8 KB to 4 MB, the range VirtualBox and qemu open",
                    grainBytes);
  }
  if (source.SectorSize() != kVmdkSector) {
    throw EDeclined(rkCannotSave, "VMDK cannot hold a disk with %d-byte sectors", source.SectorSize());
  }
}

void TVmdkWriterBase::DoSkipBlock(int64_t) {
  throw EPnxError(rkOther, "VMDK zero grains are not written: VirtualBox does not read them");
}

void TVmdkWriterClass::CheckSource(TContainer& source, int64_t blockSize) const {
  CheckVmdkTarget(source, blockSize);
  // The extent's layout is worked out (and refused) before any file exists.
  TVmdkExtentWriter(source.VirtualSize() / kVmdkSector, blockSize / kVmdkSector, 20);
}

TVmdkWriter::TVmdkWriter(const std::string& fileName, TContainer& source, int64_t blockSize) {
  CheckVmdkTarget(source, blockSize);
  descriptor_ = std::make_unique<TVmdkDescriptor>(JoinLines(DescriptorLinesFor(source)));
  // The area is fixed now because grain offsets depend on it, yet the final text is only known in
  // DoFinish. Adding 1023 rounds up and adds a spare sector, leaving at least 512 bytes for
  // growth: 10000 bytes give 21 sectors, or 10752 bytes.
  const int64_t descriptorSectors = std::max<int64_t>(20, (TotalLineLength(descriptor_->Lines()) + 1023) / kVmdkSector);
  extent_ = std::make_unique<TVmdkExtentWriter>(source.VirtualSize() / kVmdkSector, blockSize / kVmdkSector,
                                                descriptorSectors);
  InitBase(fileName, source, blockSize);
  DecideHoles(cfVmdk);
  // Attach has to come last: it needs the file set up by InitBase and the choice made by
  // DecideHoles.
  extent_->Attach(file_.get(), LeavesHoles());
}

TVmdkWriter::~TVmdkWriter() {
  extent_.reset();
  descriptor_.reset();
}

TContainerWriter::TBlockPlace TVmdkWriter::DoPlaceBlock(int64_t block, int32_t) {
  // Blocks and grains have the same size here, so the block number serves directly as the grain
  // number.
  return {extent_->File(), extent_->PlaceGrain(block), extent_->LeavesHoles()};
}

void TVmdkWriter::DoFinish() {
  std::string encoded;
  const bool encodable = descriptor_->EncodeFileName(FileNamePart(FinalName()), encoded);
  // ASCII text has the same bytes in UTF-8, so changing the encoding for the sake of the file name
  // leaves the existing lines as they were.
  const bool forceUtf8 = !encodable && descriptor_->AllLinesAscii();
  const std::vector<std::string> lines =
      descriptor_->Rewrite({ExtentLine(VirtualSize() / kVmdkSector, encoded)}, "monolithicSparse", forceUtf8);
  extent_->Finish(JoinLines(lines));
}
