/*
 * Turns a FAT12, FAT16 or FAT32 volume into a TVolumeMap holding its geometry, label, allocation
 * bits and the page, hibernation and swap files found in its root directory. A short-lived TFat
 * does the work: it parses the boot sector first, and that step sets the FAT kind, the geometry
 * and the TFatChain that later steps share. Allocation comes from a linear scan of the table,
 * whereas files and directories are reached by walking cluster chains. Cluster numbers on disk
 * begin at 2 but bits, runs and extents begin at 0, hence the repeated subtraction of 2. Volumes
 * marked dirty, or whose mirrored tables disagree, are declined by exception.
 */
#include "engine/fs/Fs.Fat.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Errors.h"

const TFatReader FatReaderClass;

namespace {

// A multiple of 12 bytes, so a chunk always ends on a whole entry of every width (1.5, 2, 4).
constexpr int64_t kFatChunk = 1048572;  // 0xFFFFC
// Caps the walk of the root directory's chain: 2097152 / 32 bytes is 65,536 entries, or 512
// clusters of 4096 bytes.
constexpr int64_t kFat32RootDirBytes = 2097152;
// The highest cluster number is the count plus 1, so a count below this limit keeps real cluster
// numbers under the bad-cluster marker 0x0FFFFFF7.
constexpr int64_t kFat32ClusterLimit = 268435446;  // 0x0FFFFFF6
constexpr const char* kRepair = "; run chkdsk in the guest and shut it down cleanly";

// ShortName is the raw 11-byte form of a directory entry, eight characters of name and three of
// extension with no dot, because it is compared with those bytes unchanged.
struct TFatDiscardRow {
  const char* ShortName;
  const char* Name;
  TDiscardKind Kind;
};
constexpr TFatDiscardRow kFatDiscardRows[] = {
    {"PAGEFILESYS", "pagefile.sys", dkPageFile},
    {"HIBERFILSYS", "hiberfil.sys", dkHibernation},
    {"SWAPFILESYS", "swapfile.sys", dkPageFile},
};

// v & (v - 1) clears the lowest set bit, leaving zero for a power of two. Zero would pass that
// test too, so lo has to be at least 1.
bool IsPowerOfTwoIn(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi && (v & (v - 1)) == 0; }

// The lowest value that ends a chain. The FAT32 marker has 28 bits because DecodeFatEntry masks
// off the top four.
uint32_t EndMarkerOf(TFsKind kind) {
  switch (kind) {
    case fkFat12:
      return 0xFF8;
    case fkFat16:
      return 0xFFF8;
    default:
      return 0x0FFFFFF8;
  }
}

uint32_t BadMarkerOf(TFsKind kind) {
  switch (kind) {
    case fkFat12:
      return 0xFF7;
    case fkFat16:
      return 0xFFF7;
    default:
      return 0x0FFFFFF7;
  }
}

// Bytes an entry's decoding reads: the 16-bit word that holds a 12-bit entry, or the entry.
int64_t EntryReadWidth(TFsKind kind) { return kind == fkFat32 ? 4 : 2; }

}  // namespace

// A FAT12 entry takes one and a half bytes, so the offset rounds down: cluster 4 starts at byte 6,
// and cluster 5 at byte 7, sharing that byte with cluster 4.
int64_t FatEntryOffset(TFsKind kind, int64_t cluster) {
  switch (kind) {
    case fkFat12:
      return CheckedAdd(cluster, cluster / 2);
    case fkFat16:
      return CheckedMul(cluster, 2);
    default:
      return CheckedMul(cluster, 4);
  }
}

// p must supply two bytes, or four for FAT32. In FAT12 the parity of the cluster picks the half of
// the word: bytes 34 12 form 0x1234, which gives 0x234 for an even cluster and 0x123 for an odd
// one.
uint32_t DecodeFatEntry(TFsKind kind, int64_t cluster, const uint8_t* p) {
  const uint32_t word = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
  switch (kind) {
    case fkFat12:
      return (cluster & 1) != 0 ? word >> 4 : word & 0xFFF;
    case fkFat16:
      return word;
    default:
      return (word | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24)) & 0x0FFFFFFF;
  }
}

// Trims trailing blanks, control bytes and 0x7F, then widens each byte from 0x80 up to two bytes
// of UTF-8 as if it were Latin-1: 0xE9 becomes C3 A9. A name of blanks alone gives an empty
// string.
std::string FatNameText(const std::string& raw) {
  size_t n = raw.size();
  while (n > 0) {
    const auto c = static_cast<uint8_t>(raw[n - 1]);
    if (c > 0x20 && c != 0x7F) break;
    --n;
  }
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint8_t>(raw[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// TFatChain

TFatChain::TFatChain(TContainer& container, int64_t tableOffset, int64_t tableSize, int64_t clusterCount, TFsKind kind)
    : TClusterChain(container, tableOffset, tableSize, clusterCount, EndMarkerOf(kind), BadMarkerOf(kind)),
      kind_(kind) {}

// Entries 0 and 1 are accepted although they are not clusters, since CheckShutdownFlags reads the
// flags in entry 1. LoadTable has to come before WindowByte, which reads from the part of the
// table it brought in.
uint32_t TFatChain::NextCluster(int64_t cluster) {
  if (cluster < 0 || cluster > ClusterCount() + 1) {
    throw EPnxError(rkOther, "FAT entry %d is outside the table", cluster);
  }
  const int64_t offset = FatEntryOffset(kind_, cluster);
  const int64_t width = EntryReadWidth(kind_);
  LoadTable(offset, width);
  uint8_t bytes[4] = {0, 0, 0, 0};
  for (int64_t i = 0; i < width; ++i) bytes[i] = WindowByte(offset + i);
  return DecodeFatEntry(kind_, cluster, bytes);
}

// ---------------------------------------------------------------------------------------------
// TFatReader

bool TFatReader::Probe(const TParseBuffer& boot) const {
  // The size test comes first because the checks below read up to byte 511. This is only a quick
  // filter that answers false; ReadBootSector repeats the field checks and throws with a reason.
  if (boot.Size() < 512) return false;
  const uint8_t jump = boot.ReadU8(0);
  if (jump != 0xEB && jump != 0xE9) return false;
  if (boot.ReadU8(510) != 0x55 || boot.ReadU8(511) != 0xAA) return false;
  if (!IsPowerOfTwoIn(boot.ReadU16(11), 512, 4096)) return false;
  if (!IsPowerOfTwoIn(boot.ReadU8(13), 1, 128)) return false;
  if (boot.ReadU16(14) == 0) return false;
  const uint8_t fats = boot.ReadU8(16);
  if (fats < 1 || fats > 4) return false;
  if (boot.ReadU8(21) < 0xF0) return false;
  // The sector total and the FAT size each have a 16-bit field and a 32-bit one, and a boot sector
  // is rejected only when both are zero.
  if (boot.ReadU16(19) == 0 && boot.ReadU32(32) == 0) return false;
  if (boot.ReadU16(22) == 0 && boot.ReadU32(36) == 0) return false;
  return true;
}

std::unique_ptr<TVolumeMap> TFatReader::Read(TContainer& container, int64_t start, int64_t length) const {
  TFat fat(container, start, length);
  return fat.BuildMap();
}

// ---------------------------------------------------------------------------------------------
// TFat

TFat::TFat(TContainer& container, int64_t volumeStart, int64_t volumeLength)
    : container_(&container), volumeStart_(volumeStart), volumeLength_(volumeLength) {}

// copy counts from zero. With 32 reserved sectors, 1000 sectors per FAT and 512-byte sectors, copy
// 1 lies (32 + 1000) * 512 = 528384 bytes into the volume.
int64_t TFat::FatOffset(int32_t copy) const {
  return CheckedAdd(volumeStart_,
                    CheckedMul(CheckedAdd(reservedSectors_, CheckedMul(copy, fatSectors_)), bytesPerSector_));
}

// The last entry belongs to cluster clusterCount_ + 1. For FAT16 with 5000 clusters that is entry
// 5001 at byte 10002, so 10004 bytes are needed; table space past this point is not scanned.
int64_t TFat::FatBytesNeeded() const {
  return CheckedAdd(FatEntryOffset(kind_, CheckedAdd(clusterCount_, 1)), EntryReadWidth(kind_));
}

// Must run before the other steps, which rely on the fields set here. Each value is checked before
// something is derived from it, and a bad one throws instead of yielding a partial geometry.
void TFat::ReadBootSector() {
  auto boot = container_->ReadStructure("FAT boot sector", volumeStart_, 512);
  bytesPerSector_ = boot->ReadU16(11);
  sectorsPerCluster_ = boot->ReadU8(13);
  reservedSectors_ = boot->ReadU16(14);
  fatCount_ = boot->ReadU8(16);
  rootEntries_ = boot->ReadU16(17);
  totalSectors_ = boot->ReadU16(19);
  if (totalSectors_ == 0) totalSectors_ = boot->ReadU32(32);
  fatSectors_ = boot->ReadU16(22);
  // A zero 16-bit FAT size signals the FAT32 layout. It is remembered here because fatSectors_ is
  // then overwritten, and it is later compared with the kind that the cluster count implies.
  const bool fat32Layout = fatSectors_ == 0;
  if (fat32Layout) fatSectors_ = boot->ReadU32(36);

  // This check has to precede the divisions by bytesPerSector_ below, which would otherwise fail
  // on zero.
  if (!IsPowerOfTwoIn(bytesPerSector_, 512, 4096)) {
    throw EParseError(rkDamaged, "FAT bytes per sector %d is invalid", bytesPerSector_);
  }
  if (!IsPowerOfTwoIn(sectorsPerCluster_, 1, 128)) {
    throw EParseError(rkDamaged, "FAT sectors per cluster %d is invalid", sectorsPerCluster_);
  }
  if (reservedSectors_ == 0) throw EParseError(rkDamaged, "FAT reserved sector count is zero");
  if (fatCount_ < 1 || fatCount_ > 4) throw EParseError(rkDamaged, "FAT count %d is invalid", fatCount_);
  // Dividing the partition length, rather than multiplying the sector total, avoids overflow and
  // ignores a partial sector at the end.
  if (totalSectors_ == 0 || totalSectors_ > volumeLength_ / bytesPerSector_) {
    throw EParseError(rkDamaged, "FAT total sectors %d does not fit the %d-byte partition", totalSectors_,
                      volumeLength_);
  }
  if (fatSectors_ == 0) throw EParseError(rkDamaged, "FAT size is zero");
  clusterSize_ = bytesPerSector_ * sectorsPerCluster_;
  // Rounds up to whole sectors: 512 entries take 16384 bytes, or 32 sectors of 512 bytes. FAT32
  // has no fixed root area, so its zero entries give zero sectors.
  rootDirSectors_ = (static_cast<int64_t>(rootEntries_) * 32 + bytesPerSector_ - 1) / bytesPerSector_;
  dataStart_ = CheckedAdd(CheckedAdd(reservedSectors_, CheckedMul(fatCount_, fatSectors_)), rootDirSectors_);
  if (dataStart_ >= totalSectors_) {
    throw EParseError(rkDamaged, "FAT data region at sector %d lies beyond the %d-sector volume", dataStart_,
                      totalSectors_);
  }
  // Rounds down, so trailing sectors too few to fill a cluster are not counted.
  clusterCount_ = (totalSectors_ - dataStart_) / sectorsPerCluster_;
  if (clusterCount_ == 0) throw EParseError(rkDamaged, "FAT volume holds no whole cluster");

  // The cluster count alone decides the kind: 4084 is FAT12, 4085 to 65524 is FAT16, and 65525
  // upwards is FAT32. Entry widths depend on this, so a layout that disagrees is refused below.
  if (clusterCount_ < 4085) {
    kind_ = fkFat12;
  } else if (clusterCount_ >= 65525) {
    kind_ = fkFat32;
  } else {
    kind_ = fkFat16;
  }
  if (fat32Layout && kind_ != fkFat32) {
    throw EParseError(rkDamaged, "%s by cluster count (%d) but the boot sector has a %s layout", FsKindNames[kind_],
                      clusterCount_, "FAT32");
  }
  if (!fat32Layout && kind_ == fkFat32) {
    throw EParseError(rkDamaged, "%s by cluster count (%d) but the boot sector has a %s layout", "FAT32", clusterCount_,
                      "FAT12/16");
  }
  if (clusterCount_ >= kFat32ClusterLimit) {
    throw EParseError(rkDamaged, "FAT32 cluster count %d exceeds the format limit", clusterCount_);
  }

  if (kind_ != fkFat32) {
    if (rootEntries_ == 0) throw EParseError(rkDamaged, "FAT12/16 volume has no root directory");
    // Position of the flags byte. The 0x29 signature follows one byte later and the label six
    // bytes later, so FAT12/16 and FAT32 can share the code below with different bases.
    extBootOffset_ = 37;
  } else {
    // The 16-bit sector field is read again because totalSectors_ may already hold the 32-bit
    // value.
    if (rootEntries_ != 0 || boot->ReadU16(19) != 0) {
      throw EParseError(rkDamaged, "FAT32 boot sector carries FAT12/16 root directory or sector fields");
    }
    const uint16_t version = boot->ReadU16(42);
    if (version != 0) throw EParseError(rkUnsupported, "FAT32 version %d is unknown", version);
    const uint16_t flags = boot->ReadU16(40);
    // Bit 7 means the copies are not kept alike and the low four bits name the one in use.
    // Clearing mirrored_ makes ReadAllocation skip the comparison, and chain_ is then built on the
    // active copy.
    if ((flags & 0x80) != 0) {
      mirrored_ = false;
      activeFat_ = flags & 0x0F;
      if (activeFat_ >= fatCount_) throw EParseError(rkDamaged, "FAT32 active FAT %d does not exist", activeFat_);
    }
    rootCluster_ = boot->ReadU32(44);
    if (rootCluster_ < 2 || rootCluster_ > clusterCount_ + 1) {
      throw EParseError(rkDamaged, "FAT32 root directory cluster %d lies outside the volume", rootCluster_);
    }
    extBootOffset_ = 65;
  }

  const int64_t fatBytes = CheckedMul(bytesPerSector_, fatSectors_);
  // Ensures the table is long enough for the last cluster's entry before the chain reader and the
  // allocation scan rely on it.
  if (FatBytesNeeded() > fatBytes) {
    throw EParseError(rkDamaged, "A %d-byte FAT cannot hold %d cluster entries", fatBytes, clusterCount_);
  }
  if ((boot->ReadU8(extBootOffset_) & 1) != 0) {
    throw EDeclined(rkUnclean, std::string("FAT volume is marked dirty in its boot sector") + kRepair);
  }
  if (boot->ReadU8(extBootOffset_ + 1) == 0x29) volumeLabel_ = FatNameText(boot->ReadAnsi(extBootOffset_ + 6, 11));

  // The geometry and the chain are built last, as they need the final cluster size, cluster count,
  // kind and active copy.
  const int64_t dataOffset = CheckedAdd(volumeStart_, CheckedMul(dataStart_, bytesPerSector_));
  geometry_ = MakeRunGeometry(*container_, dataOffset, clusterSize_, clusterCount_);
  chain_ = std::make_unique<TFatChain>(*container_, FatOffset(activeFat_), fatBytes, clusterCount_, kind_);
}

// Entry 1 keeps two flags that are set when all is well: the upper one for a clean shutdown, the
// next for no disk errors.
void TFat::CheckShutdownFlags() {
  if (kind_ == fkFat12) return;  // FAT12 keeps no such flags
  uint32_t flags = chain_->NextCluster(1);
  // Moves FAT16's bits 15 and 14 to positions 27 and 26, where FAT32 has them, so that one pair of
  // tests serves both. An entry of 0x7FFF thus lacks bit 27 and is declined as not shut down
  // cleanly.
  if (kind_ == fkFat16) flags <<= 12;
  if ((flags & (1u << 27)) == 0) {
    throw EDeclined(rkUnclean, std::string("FAT volume was not shut down cleanly") + kRepair);
  }
  if ((flags & (1u << 26)) == 0) {
    throw EDeclined(rkUnclean, std::string("FAT volume recorded disk errors") + kRepair);
  }
}

// chunkPos is relative to the start of a table, and active already holds count bytes from there.
// other is scratch space, overwritten for each further copy; the first differing byte ends the
// comparison with an exception.
void TFat::CompareCopies(int64_t chunkPos, const TBytes& active, TBytes& other, int64_t count) {
  // Entries 0 and 1 hold the media byte and the volume's flags, which the copies need not share.
  const int64_t from = std::max(chunkPos, FatEntryOffset(kind_, 2));
  for (int32_t copy = 0; copy < fatCount_; ++copy) {
    if (copy == activeFat_) continue;
    container_->Read(CheckedAdd(FatOffset(copy), chunkPos), other.data(), static_cast<int32_t>(count));
    for (int64_t b = from; b < chunkPos + count; ++b) {
      const size_t i = static_cast<size_t>(b - chunkPos);
      if (active[i] != other[i]) {
        throw EDeclined(rkDamaged, std::string("FAT copies %d and %d differ at byte %d") + kRepair, activeFat_ + 1,
                        copy + 1, b);
      }
    }
  }
}

// Sets the bits of the used clusters whose entries lie in this chunk. Neighbouring used clusters
// are gathered into one SetRange call: clusters 5 to 7 used and 8 free sets three bits from bit 3.
void TFat::MarkUsed(TBitVector& bits, int64_t chunkPos, const TBytes& chunk, int64_t count) {
  // Chunks start on a multiple of 12 bytes, so their first byte begins an entry.
  int64_t first;
  switch (kind_) {
    case fkFat12:
      // Three bytes hold two FAT12 entries, so the second full chunk, at byte 1048572, starts with
      // entry 699048.
      first = chunkPos / 3 * 2;
      break;
    case fkFat16:
      first = chunkPos / 2;
      break;
    default:
      first = chunkPos / 4;
      break;
  }
  const int64_t width = EntryReadWidth(kind_);
  int64_t runStart = -1;
  int64_t c = std::max<int64_t>(2, first);
  for (; c <= clusterCount_ + 1; ++c) {
    const int64_t at = FatEntryOffset(kind_, c) - chunkPos;
    // The last entry of a full chunk ends exactly at its end, so none is split. For FAT12, entry
    // 699047 starts at 1048570 and its two bytes finish the chunk.
    if (at + width > count) break;
    // Every nonzero entry counts as used, including end-of-chain and bad-cluster markers.
    const bool used = DecodeFatEntry(kind_, c, chunk.data() + at) != 0;
    if (used && runStart < 0) runStart = c;
    if (!used && runStart >= 0) {
      bits.SetRange(runStart - 2, c - runStart, true);
      runStart = -1;
    }
  }
  // Closes a run still open when the chunk or the volume ends; c is then one past its last
  // cluster. If the run goes on in the next chunk, that call sets the rest.
  if (runStart >= 0) bits.SetRange(runStart - 2, c - runStart, true);
}

// The shutdown flags are checked before the scan, so a volume that was not closed cleanly is
// declined without reading the whole table. Bits outside the used runs are left as the new vector
// has them.
std::unique_ptr<TBitVector> TFat::ReadAllocation() {
  auto bits = std::make_unique<TBitVector>(clusterCount_);
  CheckShutdownFlags();
  const int64_t needed = FatBytesNeeded();
  const int64_t bufferSize = std::min(kFatChunk, needed);
  TBytes active(static_cast<size_t>(bufferSize));
  // Stays empty when there is nothing to compare, under the same condition that guards
  // CompareCopies below.
  TBytes other(mirrored_ && fatCount_ > 1 ? static_cast<size_t>(bufferSize) : 0);
  for (int64_t pos = 0; pos < needed; pos += kFatChunk) {
    const int64_t count = std::min(kFatChunk, needed - pos);
    container_->Read(CheckedAdd(FatOffset(activeFat_), pos), active.data(), static_cast<int32_t>(count));
    if (mirrored_ && fatCount_ > 1) CompareCopies(pos, active, other, count);
    MarkUsed(*bits, pos, active, count);
  }
  return bits;
}

// FAT12/16 keep the root directory in a fixed area between the last FAT and the data region, while
// FAT32 stores it as an ordinary cluster chain that may be fragmented. Either way the caller gets
// one contiguous buffer.
std::unique_ptr<TParseBuffer> TFat::ReadRootDirectory() {
  if (kind_ != fkFat32) {
    const int64_t offset = CheckedAdd(
        volumeStart_, CheckedMul(CheckedAdd(reservedSectors_, CheckedMul(fatCount_, fatSectors_)), bytesPerSector_));
    return container_->ReadStructure("FAT root directory", offset, rootEntries_ * 32);
  }
  const std::string name = "FAT32 root directory";
  const TRunArray runs = chain_->WalkChain(rootCluster_, kFat32RootDirBytes / clusterSize_, name);
  const int64_t size = CheckedMul(TotalRunLength(runs), clusterSize_);
  TBytes bytes(static_cast<size_t>(size));
  ReadThroughRuns(geometry_, runs, size, 0, bytes.data(), static_cast<int32_t>(size), name);
  const int64_t base = CheckedAdd(geometry_.Start, CheckedMul(runs.front().Lcn, clusterSize_));
  return std::make_unique<TParseBuffer>("FAT root directory", std::move(bytes), base);
}

// entry is the byte offset of the directory entry within dir, and row indexes kFatDiscardRows. An
// empty file is still recorded, but without extents.
void TFat::ReadDiscardable(TVolumeMap& map, const TParseBuffer& dir, int64_t entry, int row) {
  const TFatDiscardRow& r = kFatDiscardRows[row];
  int64_t first = dir.ReadU16(entry + 26);
  // The upper half of the cluster number is used for FAT32 only: high word 0x0002 and low word
  // 0x0010 give cluster 0x20010.
  if (kind_ == fkFat32) first |= static_cast<int64_t>(dir.ReadU16(entry + 20)) << 16;
  const int64_t size = dir.ReadU32(entry + 28);
  TDiscardable item;
  item.Kind = r.Kind;
  item.Name = r.Name;
  item.Size = size;
  item.Active = false;
  if (size != 0 && first != 0) {
    // No file holds more clusters than the volume: a longer chain loops.
    const int64_t most = std::min(CeilDiv(size, clusterSize_), clusterCount_);
    const TRunArray runs = chain_->WalkChain(first, most, r.Name);
    CheckRunsContiguous(runs, size, clusterSize_, r.Name);
    item.Extents = RunsToExtents(runs);
    // The signature takes four bytes, so a shorter file cannot be tested and stays inactive.
    if (r.Kind == dkHibernation && size > 3) {
      uint8_t head[4];
      ReadThroughRuns(geometry_, runs, size, 0, head, 4, r.Name);
      item.Active = IsHibernationSignature(head, 4);
    }
  }
  AddDiscardable(map.Discardables(), item);
  // KeepSharedDiscardables pairs entries[i] with list[i], so this list must grow in step with the
  // map's discardables and in the same order.
  discardEntries_.push_back(entry);
}

// A page, hibernation or swap file is left out only when its clusters are its own. In a FAT,
// another chain can share them in two ways only: it starts inside them (a directory entry whose
// first cluster lies there, found by walking every directory) or it runs into them from a
// cluster of its own (a FAT entry outside them that points inside). Either keeps the file whole,
// and the volume's note says why; so does a directory that cannot be read.
void TFat::KeepSharedDiscardables(TVolumeMap& map, const std::vector<int64_t>& entries) {
  const TDiscardableArray& list = map.Discardables();
  DropKeptDiscardables(map, [&](size_t i) {
    // An empty string means there is no reason to keep the file whole; other text is the reason. A
    // file without extents has no clusters to share.
    if (list[i].Extents.empty()) return std::string();
    TBitVector own(clusterCount_);
    for (const TExtent& e : list[i].Extents) own.SetRange(e.Start, e.Length, true);
    const std::string shared = Fmt("%s shares clusters with other files or metadata, so it is kept", list[i].Name);
    // Two discardables may also overlap each other, so this one is tested against the extents of
    // the rest.
    for (size_t j = 0; j < list.size(); ++j) {
      for (const TExtent& e : list[j].Extents) {
        if (j != i && own.AnySet(e.Start, e.Length)) return shared;
      }
    }
    try {
      // The file's own root entry is passed as the one to skip, since it naturally starts inside
      // own and would otherwise count as sharing.
      if (AnyChainEnters(own) || AnyEntryStartsIn(own, {entries[i]})) return shared;
    } catch (const EPnxError& e) {
      return Fmt("%s is kept: %s", list[i].Name, e.what());
    }
    return std::string();
  });
}

// Entries of clusters inside own are skipped, as the file's own links sit there. If own covers
// clusters 10 to 12, entry 7 holding 11 is a hit, while entry 10 holding 11 is not examined.
bool TFat::AnyChainEnters(const TBitVector& own) {
  for (int64_t c = 2; c <= clusterCount_ + 1; ++c) {
    if (own.GetBit(c - 2)) continue;
    const int64_t next = chain_->NextCluster(c);
    // The range test drops free entries and the end and bad markers, and keeps the index into own
    // within bounds.
    if (next >= 2 && next <= clusterCount_ + 1 && own.GetBit(next - 2)) return true;
  }
  return false;
}

// Walks every directory from the root, each directory once, reading at most as many clusters
// as the volume has; skip names the root entries that are the discardable itself.
bool TFat::AnyEntryStartsIn(const TBitVector& own, const std::vector<int64_t>& skip) {
  // No directory entry gives the first cluster of the FAT32 root directory, which comes from the
  // boot sector, so it needs a test of its own.
  if (kind_ == fkFat32 && rootCluster_ >= 2 && rootCluster_ <= clusterCount_ + 1 && own.GetBit(rootCluster_ - 2)) {
    return true;
  }
  constexpr int64_t kMaxDirectoryBytes = 2097152;  // 65,536 entries, the most a directory holds
  TBitVector seen(clusterCount_);
  std::vector<int64_t> pending;
  int64_t budget = clusterCount_;
  std::unique_ptr<TParseBuffer> dir = ReadRootDirectory();
  bool root = true;
  while (true) {
    for (int64_t o = 0; o + 32 <= dir->Size(); o += 32) {
      const uint8_t lead = dir->ReadU8(o);
      if (lead == 0) break;
      const uint8_t attr = dir->ReadU8(o + 11);
      // Passes over deleted entries, long-name pieces, volume labels and the dot entries that lead
      // back to a directory itself or its parent.
      if (lead == 0xE5 || (attr & 0x0F) == 0x0F || (attr & 0x08) != 0 || lead == '.') continue;
      // The offsets in skip refer to the root directory; in a subdirectory the same offset is an
      // unrelated entry, hence the root test.
      if (root && std::find(skip.begin(), skip.end(), o) != skip.end()) continue;
      int64_t first = dir->ReadU16(o + 26);
      if (kind_ == fkFat32) first |= static_cast<int64_t>(dir->ReadU16(o + 20)) << 16;
      // Also drops empty files, whose first cluster is 0, before the number is used as a bit
      // index.
      if (first < 2 || first > clusterCount_ + 1) continue;
      if (own.GetBit(first - 2)) return true;
      if ((attr & 0x10) != 0 && !seen.GetBit(first - 2)) {
        // Marked when queued rather than when read, so a directory named by two entries, or by a
        // loop in the tree, is queued once.
        seen.SetBit(first - 2);
        pending.push_back(first);
      }
    }
    root = false;
    if (pending.empty() || budget <= 0) return false;
    const int64_t first = pending.back();
    pending.pop_back();
    const std::string name = Fmt("FAT directory at cluster %d", first);
    const TRunArray runs = chain_->WalkChain(first, std::min(budget, kMaxDirectoryBytes / clusterSize_), name);
    const int64_t clusters = TotalRunLength(runs);
    budget -= clusters;
    const int64_t size = CheckedMul(clusters, clusterSize_);
    TBytes bytes(static_cast<size_t>(size));
    ReadThroughRuns(geometry_, runs, size, 0, bytes.data(), static_cast<int32_t>(size), name);
    dir = std::make_unique<TParseBuffer>(name, std::move(bytes), 0);
  }
}

// Takes the label and the discardable files from the root directory alone. A lead byte of 0 ends
// the directory, and the first label entry replaces the one from the boot sector.
void TFat::WalkRootDirectory(TVolumeMap& map, const TParseBuffer& dir) {
  bool labelSeen = false;
  for (int64_t o = 0; o + 32 <= dir.Size(); o += 32) {
    const uint8_t lead = dir.ReadU8(o);
    if (lead == 0) break;
    const uint8_t attr = dir.ReadU8(o + 11);
    // Long-name pieces have attribute 0x0F, which includes the label bit 0x08, so they must be
    // dropped before the label test below.
    if (lead == 0xE5 || (attr & 0x0F) == 0x0F) continue;
    const std::string name = dir.ReadAnsi(o, 11);
    if ((attr & 0x08) != 0) {
      if (!labelSeen) map.SetLabel(FatNameText(name));
      labelSeen = true;
      continue;
    }
    if ((attr & 0x10) != 0) continue;
    for (int row = 0; row < static_cast<int>(std::size(kFatDiscardRows)); ++row) {
      if (name == kFatDiscardRows[row].ShortName) {
        ReadDiscardable(map, dir, o, row);
        break;
      }
    }
  }
}

// The order matters: the boot sector supplies the geometry, the root walk fills the discardables
// and discardEntries_, and only then can shared clusters be looked for.
std::unique_ptr<TVolumeMap> TFat::BuildMap() {
  ReadBootSector();
  auto map = std::make_unique<TVolumeMap>();
  map->SetKind(kind_);
  map->SetStart(geometry_.Start);
  // Reaches from the data region to the end of the partition, so it can exceed clusterSize_ *
  // clusterCount_.
  map->SetLength(volumeLength_ - dataStart_ * bytesPerSector_);
  map->SetClusterSize(clusterSize_);
  map->SetClusterCount(clusterCount_);
  map->SetLabel(volumeLabel_);
  map->SetAllocation(ReadAllocation());
  WalkRootDirectory(*map, *ReadRootDirectory());
  // NO NAME is the customary placeholder for an unlabelled volume. It is tested after the root
  // walk so that a label from either source is covered.
  if (map->Label() == "NO NAME") map->SetLabel("");
  KeepSharedDiscardables(*map, discardEntries_);
  return map;
}
