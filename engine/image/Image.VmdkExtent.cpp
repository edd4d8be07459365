// The sparse extent reader: a monolithic sparse disk, or one piece of a split disk. Every table,
// grain and the descriptor must lie where the header's metadata overhead and the file allow, and
// no two may share space.
#include <algorithm>

#include "engine/core/Core.Ascii.h"
#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Vmdk.h"

namespace {

constexpr uint32_t kKnownFlags =
    kVmdkFlagNewlineTest | kVmdkFlagRedundant | kVmdkFlagZeroGrains | kVmdkFlagCompressed | kVmdkFlagMarkers;
const char* const kCloseInVmware = "; open and cleanly close the disk in VMware first";

// count little-endian 32-bit words from p, which holds at least 4 * count bytes: a directory or
// table has up to 2^25 of them, so they are assembled inline (plain loads) rather than each
// through a checked call.
void DecodeU32s(const uint8_t* p, size_t count, uint32_t* out) {
  for (size_t i = 0; i < count; ++i, p += 4) {
    out[i] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
}

std::vector<uint32_t> DecodeU32Array(const TBytes& raw) {
  std::vector<uint32_t> out(raw.size() / 4);
  DecodeU32s(raw.data(), out.size(), out.data());
  return out;
}

}  // namespace

TVmdkContainer::TVmdkContainer(std::unique_ptr<TImageFile> file, bool isPiece)
    : TVmdkDisk(std::move(file)), isPiece_(isPiece) {
  claims_ = std::make_unique<TClaimedRanges>();
  CheckVmdkLockFile(File()->Path());
  ReadHeader();
  ReadDescriptor();
  ReadDirectory();
  claims_.reset();
}

void TVmdkContainer::CheckAdoptedFile() { CheckVmdkLockFile(File()->Path()); }

std::unique_ptr<TVmdkContainer> TVmdkContainer::CreatePiece(std::unique_ptr<TImageFile> file) {
  return std::make_unique<TVmdkContainer>(std::move(file), true);
}

void TVmdkContainer::ReadHeader() {
  TImageFile& f = *File();
  const int64_t size = f.Size();
  if (size < kVmdkSector) throw TruncatedFile(f, Fmt("%d bytes is too short for a VMDK header", size));
  auto h = f.ReadStructure("VMDK header", 0, kVmdkSector);
  if (h->ReadU32(0) != kVmdkMagic) throw EParseError("No VMDK signature");
  version_ = h->ReadU32(4);
  if (version_ > 3) throw EDeclined(rkUnsupported, "VMDK sparse extent version %d is not supported", version_);
  flags_ = h->ReadU32(8);
  if (const uint32_t unknown = flags_ & ~kKnownFlags; unknown != 0) {
    throw EDeclined(rkUnsupported, "Header flag bit %d is not understood", __builtin_ctz(unknown));
  }
  const uint64_t directory = h->ReadU64(56);
  if ((flags_ & (kVmdkFlagCompressed | kVmdkFlagMarkers)) != 0 || h->ReadU16(77) != 0 || directory == ~uint64_t{0}) {
    throw EDeclined(rkUnsupported,
                    "streamOptimized (compressed) disk: convert it to monolithicSparse with VMware or qemu-img first");
  }
  if ((flags_ & kVmdkFlagNewlineTest) != 0 && !h->SameBytes(73, TBytes{0x0A, 0x20, 0x0D, 0x0A})) {
    throw EParseError("The line-ending test bytes are wrong: the file was corrupted by a text-mode transfer");
  }
  const uint64_t grain = h->ReadU64(20);
  if (grain < 1 || grain > static_cast<uint64_t>(kVmdkMaxGrainSectors) || (grain & (grain - 1)) != 0) {
    throw EParseError(rkOther, "Grain size %d sectors is not a power of two up to %d", grain, kVmdkMaxGrainSectors);
  }
  const uint64_t capacity = h->ReadU64(12);
  if (capacity < 1 || capacity > static_cast<uint64_t>(kVmdkMaxCapacity)) {
    throw EParseError(rkOther, "Capacity of %d sectors is not 1..%d", capacity, kVmdkMaxCapacity);
  }
  SetGeometry(cfVmdk, static_cast<int64_t>(capacity) * kVmdkSector, static_cast<int32_t>(kVmdkSector),
              static_cast<int64_t>(grain) * kVmdkSector);

  if (h->ReadU8(72) != 0) {
    throw EDeclined(rkUnclean,
                    "The extent was not closed cleanly, so its grain tables may be stale; open and cleanly close the "
                    "disk in VMware first");
  }
  tableEntries_ = h->ReadU32(44);
  if (tableEntries_ < 1 || tableEntries_ > kVmdkMaxTableEntries) {
    throw EParseError(rkOther, "%d grain table entries per table is not 1..%d", tableEntries_, kVmdkMaxTableEntries);
  }
  descriptorSector_ = CheckedI64(h->ReadU64(28));
  if (descriptorSector_ == 0) {
    if (!isPiece_) DeclineLonePiece();
  } else {
    const uint64_t d = h->ReadU64(36);
    if (d < 1 || d > static_cast<uint64_t>(kVmdkMaxDescriptorSectors)) {
      throw EParseError(rkOther, "Descriptor of %d sectors is not 1..%d", d, kVmdkMaxDescriptorSectors);
    }
    descriptorBytes_ = static_cast<int64_t>(d) * kVmdkSector;
  }
  directorySector_ = CheckedI64(directory);
  if (directorySector_ < 1) throw EParseError("The header names no grain directory");
  if ((flags_ & kVmdkFlagRedundant) != 0) {
    redundantDirectorySector_ = CheckedI64(h->ReadU64(48));
    if (redundantDirectorySector_ < 1 || redundantDirectorySector_ == directorySector_) {
      throw EParseError(
          "The redundant grain directory flag is set but the header names no distinct redundant directory");
    }
  }
  const uint64_t overhead = h->ReadU64(64);
  if (overhead < 1) throw EParseError(rkOther, "Metadata overhead of %d sectors is not 1 or more", overhead);
  if (overhead > static_cast<uint64_t>(size / kVmdkSector)) {
    throw TruncatedFile(f, Fmt("metadata of %d sectors lies outside the %d-byte file", overhead, size));
  }
  overheadSectors_ = static_cast<int64_t>(overhead);
  ClaimMetadata(0, kVmdkSector, "Header");
  if (descriptorSector_ != 0) ClaimMetadata(descriptorSector_, descriptorBytes_, "Descriptor");
}

void TVmdkContainer::DeclineLonePiece() {
  std::string descriptor;
  if (PieceDescriptorName(File()->Path(), descriptor) && IsVmdkDescriptorFile(descriptor)) {
    throw WithFacts(EDeclined(rkNotImage,
                              "This file is one piece of a split disk, not the disk; open its descriptor file %s "
                              "instead",
                              descriptor),
                    {rdSplitPiece, 0, descriptor});
  }
  throw WithFacts(
      EDeclined(rkNotImage,
                "This file is one piece of a split disk, not the disk; open the disk's descriptor file instead"),
      {rdSplitPiece});
}

void TVmdkContainer::ReadDescriptor() {
  if (descriptorSector_ == 0) return;
  auto area =
      File()->ReadStructure("Descriptor", descriptorSector_ * kVmdkSector, static_cast<int32_t>(descriptorBytes_));
  const uint8_t* bytes = area->Ptr(0, descriptorBytes_);
  const uint8_t* end = std::find(bytes, bytes + descriptorBytes_, uint8_t{0});
  const std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(end - bytes));
  if (isPiece_) {
    if (IsDescriptorText(text)) {
      throw EParseError(rkOther, "%s is named as a piece of a split disk but carries a descriptor of its own",
                        File()->Path());
    }
    return;
  }
  if (text.empty()) DeclineLonePiece();
  descriptor_ = std::make_unique<TVmdkDescriptor>(text);
  std::string createType;
  descriptor_->GetCreateType(createType);
  if (!SameTextAscii(createType, "monolithicSparse")) {
    throw EDeclined(
        rkUnsupported,
        "The extent's own descriptor says %s, not monolithicSparse; convert the disk with VMware or qemu-img",
        createType);
  }
  descriptor_->ParseExtents();
  if (descriptor_->ExtentCount() == 0) throw EParseError("The descriptor names no extent");
  if (descriptor_->ExtentCount() > 1) {
    throw EDeclined(rkUnsupported, "The disk has more than one extent, which a monolithicSparse disk never has");
  }
  descriptor_->CheckExtent(0, false);
  const int64_t sectors = descriptor_->Extents()[0].Sectors;
  if (sectors != VirtualSize() / kVmdkSector) {
    throw EParseError(rkOther, "The extent line claims %d sectors, the header %d", sectors,
                      VirtualSize() / kVmdkSector);
  }
  descriptor_->CheckChain();
}

void TVmdkContainer::ClaimMetadata(int64_t sector, int64_t bytes, const std::string& name) {
  if (sector < 0 || sector >= overheadSectors_ || (overheadSectors_ - sector) * kVmdkSector < bytes) {
    throw EParseError(rkOther, "%s at sector %d (%d bytes) lies outside the %d-sector metadata overhead", name, sector,
                      bytes, overheadSectors_);
  }
  claims_->Add(sector * kVmdkSector, bytes);
}

// ClaimMetadata for grain table t, its name made only for a message: an 8 TB disk has 262,144.
void TVmdkContainer::ClaimTable(int64_t sector, int64_t bytes, const char* kind, int64_t t) {
  if (sector < 0 || sector >= overheadSectors_ || (overheadSectors_ - sector) * kVmdkSector < bytes) {
    ClaimMetadata(sector, bytes, Fmt("%s %d", kind, t));
  }
  claims_->Add(sector * kVmdkSector, bytes);
}

std::vector<uint32_t> TVmdkContainer::ReadTable(int64_t sector, const std::string& name) {
  TBytes raw(static_cast<size_t>(4 * tableEntries_));
  File()->Read(CheckedMul(sector, kVmdkSector), raw.data(), static_cast<int32_t>(raw.size()));
  return DecodeU32Array(raw);
}

void TVmdkContainer::ReadDirectory() {
  const int64_t n = BlockCount();
  const int64_t e = tableEntries_;
  directoryEntries_ = CeilDiv(n, e);
  if (directoryEntries_ > kVmdkMaxDirectoryEntries) {
    throw EParseError(rkOther, "Grain directory of %d entries exceeds %d", directoryEntries_, kVmdkMaxDirectoryEntries);
  }
  const int64_t directoryBytes = 4 * directoryEntries_;
  auto readDirectory = [&](int64_t sector) {
    TBytes raw(static_cast<size_t>(directoryBytes));
    File()->Read(sector * kVmdkSector, raw.data(), static_cast<int32_t>(directoryBytes));
    return DecodeU32Array(raw);
  };
  ClaimMetadata(directorySector_, directoryBytes, "Grain directory");
  directory_ = readDirectory(directorySector_);
  std::vector<uint32_t> redundant;
  const bool hasRedundant = redundantDirectorySector_ != 0;
  if (hasRedundant) {
    ClaimMetadata(redundantDirectorySector_, directoryBytes, "Redundant grain directory");
    redundant = readDirectory(redundantDirectorySector_);
  }

  TClaimMap grainClaims(File()->Size(), BlockSize());
  index_ = std::make_unique<TBlockIndex>(n, BlockSize());
  // Tools that lay out every table up front (qemu-img create) leave them as holes in a sparse
  // file: a table in a hole reads as all zero without reading it, so opening costs what the
  // file stores, not the 1 GB of tables of an 8 TB disk.
  TExtentList stored;
  for (const TExtent& r : File()->AllocatedRanges()) stored.Add(r.Start, r.Length);
  stored.Normalize();
  // Tables are read through a window of up to 1 MiB of stored bytes for each copy of the
  // directory: tools lay the tables out one after the other, so the walk in directory order
  // reads each stored stretch of tables once.
  struct TTableWindow {
    int64_t Start = 0;
    int64_t Length = 0;
    TBytes Data;
    int32_t Cursor = 0;  // the first stored range that may hold the next table
    int64_t Last = 0;    // the table asked for before it
  };
  TTableWindow windows[2];
  // A table's entries; empty when every entry is zero.
  const auto readTable = [&](int64_t sector, TTableWindow& w) {
    std::vector<uint32_t> table;
    const int64_t at = CheckedMul(sector, kVmdkSector);
    const bool inWindow = at >= w.Start && at + 4 * e <= w.Start + w.Length;
    // A table the window holds needs no look at the stored ranges: what of it lies in a hole
    // was read as the zeros it holds. Tables laid out in directory order are looked up by
    // moving on from the stored range of the one before.
    if (!inWindow) {
      if (at < w.Last) w.Cursor = stored.IndexAfter(at);
      w.Last = at;
      while (w.Cursor < stored.Count() && stored.Item(w.Cursor).End() <= at) ++w.Cursor;
      if (w.Cursor >= stored.Count() || stored.Item(w.Cursor).Start >= at + 4 * e) return table;
      constexpr int64_t kWindow = 1048576;
      // Up to the end of the last table the stored range reaches into: tables need not begin
      // on the file system's block boundaries, and the one that crosses into a hole would
      // otherwise take a read of its own.
      const int64_t reach = CheckedRoundUp(stored.Item(w.Cursor).End() - at, 4 * e);
      w.Length = std::max(4 * e, std::min({kWindow, reach, File()->Size() - at}));
      w.Start = at;
      if (static_cast<int64_t>(w.Data.size()) < w.Length) w.Data.resize(static_cast<size_t>(w.Length));
      File()->Read(at, w.Data.data(), static_cast<int32_t>(w.Length));
    }
    table.resize(static_cast<size_t>(e));
    DecodeU32s(w.Data.data() + (at - w.Start), table.size(), table.data());
    if (std::all_of(table.begin(), table.end(), [](uint32_t v) { return v == 0; })) table.clear();
    return table;
  };
  for (int64_t t = 0; t < directoryEntries_; ++t) {
    const uint32_t primary = directory_[static_cast<size_t>(t)];
    const uint32_t copy = hasRedundant ? redundant[static_cast<size_t>(t)] : 0;
    if (primary == 0 && copy == 0) {
      counts_[bsAbsent] += std::min(e, n - t * e);
      continue;
    }
    if (hasRedundant && (primary == 0 || copy == 0 || primary == copy)) {
      throw EDeclined(rkDamaged, "Grain directory entry %d and its redundant copy do not name two distinct tables%s", t,
                      kCloseInVmware);
    }
    ClaimTable(primary, 4 * e, "Grain table", t);
    const std::vector<uint32_t> table = readTable(primary, windows[0]);
    if (hasRedundant) {
      ClaimTable(copy, 4 * e, "Redundant grain table", t);
      if (readTable(copy, windows[1]) != table) {
        throw EDeclined(rkDamaged, "Grain table %d and its redundant copy disagree%s", t, kCloseInVmware);
      }
    }
    // Tools that lay out every table up front leave most of them empty: such a table is
    // counted at once.
    if (table.empty()) {
      counts_[bsAbsent] += std::max<int64_t>(0, std::min(e, n - t * e));
      continue;
    }
    // Most entries of a table that holds some are empty: those inside the disk are counted
    // here, every other entry is checked on its own.
    const int64_t inside = std::max<int64_t>(0, std::min(e, n - t * e));
    for (int64_t j = 0; j < e; ++j) {
      const uint32_t entry = table[static_cast<size_t>(j)];
      if (entry == 0 && j < inside) {
        ++counts_[bsAbsent];
      } else {
        CheckGrainEntry(t * e + j, entry, grainClaims);
      }
    }
  }
  claims_->CheckNoOverlap();
}

void TVmdkContainer::CheckGrainEntry(int64_t grain, uint32_t entry, TClaimMap& grainClaims) {
  const int64_t n = BlockCount();
  if (entry == 0) {
    if (grain < n) ++counts_[bsAbsent];
    return;
  }
  if (grain >= n) {
    throw EParseError(rkOther, "A grain table entry maps grain %d beyond the %d-byte disk", grain, VirtualSize());
  }
  if (entry == 1 && (flags_ & kVmdkFlagZeroGrains) != 0) {
    index_->AddZero(grain);
    ++counts_[bsZero];
    return;
  }
  const int64_t v = entry;
  if (v < overheadSectors_) {
    throw EParseError(rkOther, "Grain %d at sector %d lies inside the %d-sector metadata overhead", grain, v,
                      overheadSectors_);
  }
  if (v * kVmdkSector % BlockSize() != 0) {
    throw EDeclined(rkUnsupported,
                    "Grain %d at sector %d is off the grain boundary; re-create the disk with qemu-img convert or "
                    "VBoxManage clonemedium",
                    grain, v);
  }
  const int64_t length = std::min(BlockSize(), VirtualSize() - grain * BlockSize());
  const int64_t fileSize = File()->Size();
  if (v * kVmdkSector > fileSize - length) {
    throw TruncatedFile(*File(), Fmt("Grain %d at sector %d lies outside the %d-byte file", grain, v, fileSize));
  }
  grainClaims.Claim(v * kVmdkSector, length, "Grain");
  index_->AddPresent(grain, v * kVmdkSector);
  ++counts_[bsPresent];
}

const std::vector<uint32_t>& TVmdkContainer::GetGrainTable(int64_t t) {
  for (const TGtSlot& slot : tableCache_) {
    if (slot.Index == t) return slot.Table;
  }
  TGtSlot& slot = tableCache_[static_cast<size_t>(cacheCursor_)];
  slot.Index = -1;
  slot.Table = ReadTable(directory_[static_cast<size_t>(t)], "Grain table");
  slot.Index = t;
  cacheCursor_ = (cacheCursor_ + 1) % static_cast<int32_t>(tableCache_.size());
  return slot.Table;
}

void TVmdkContainer::ClearTableCache() {
  for (TGtSlot& slot : tableCache_) {
    slot.Index = -1;
    slot.Table = std::vector<uint32_t>();
  }
}

uint32_t TVmdkContainer::GrainEntry(int64_t block) {
  CheckBlock(block);
  const int64_t t = block / tableEntries_;
  if (directory_[static_cast<size_t>(t)] == 0) return 0;
  return GetGrainTable(t)[static_cast<size_t>(block % tableEntries_)];
}

int64_t TVmdkContainer::NextPresentBlock(int64_t from, int64_t limit) { return index_->NextPresent(from, limit); }

bool TVmdkContainer::ParsedPlaces(uint64_t& sum) const {
  sum = index_->PlaceSum();
  return true;
}

void TVmdkContainer::ForgetFileContents() { ClearTableCache(); }

TBlockState TVmdkContainer::BlockState(int64_t block) {
  CheckBlock(block);
  return index_->State(block);
}

int64_t TVmdkContainer::BlockFileOffset(int64_t block) {
  CheckBlock(block);
  const int64_t at = index_->FileOffset(block);
  if (at != TBlockIndex::kOffsetUnknown) return at;
  const uint32_t entry = GrainEntry(block);
  if (entry == 0 || (entry == 1 && (flags_ & kVmdkFlagZeroGrains) != 0)) {
    throw EParseError(rkOther, "The grain table entry for grain %d changed after the disk was opened", block);
  }
  return int64_t{entry} * kVmdkSector;
}

// ---------------------------------------------------------------------------------------------
// Classes and registration

bool TVmdkContainerClass::Probe(TImageFile& file) const {
  if (file.Size() < 4) return false;
  return file.ReadStructure("VMDK header", 0, 4)->ReadU32(0) == kVmdkMagic;
}

std::unique_ptr<TContainer> TVmdkContainerClass::Create(std::unique_ptr<TImageFile> file) const {
  return std::make_unique<TVmdkContainer>(std::move(file));
}

std::unique_ptr<TContainerWriter> TVmdkWriterClass::Create(const std::string& fileName, TContainer& source,
                                                           int64_t blockSize) const {
  return std::make_unique<TVmdkWriter>(fileName, source, blockSize);
}

const TVmdkContainerClass& VmdkContainerClass() {
  static const TVmdkContainerClass cls;
  return cls;
}

const TVmdkWriterClass& VmdkWriterClass() {
  static const TVmdkWriterClass cls;
  return cls;
}

void RegisterVmdkFormat() {
  RegisterContainer(&VmdkContainerClass());
  RegisterWriter(&VmdkWriterClass());
}
