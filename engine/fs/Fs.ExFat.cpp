/*
 * Turns an exFAT volume into a map of its allocated clusters and of the page, swap and hibernation
 * files that may be left out. BuildMap sets the order. The boot region gives the geometry and the
 * FAT chain that later reads depend on, and the root directory then yields the label, the
 * discardable files and the place of the allocation bitmap. A last pass through the directories
 * finds discardable files whose clusters are also claimed elsewhere. Cluster numbers on disk start
 * at 2, while runs and bit vectors count from 0, hence the many shifts by 2.
 */
#include "engine/fs/Fs.ExFat.h"

#include <algorithm>
#include <vector>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Errors.h"

const TExFatReader ExFatReaderClass;

namespace {

// Limits the walk of the root directory once divided by the cluster size: 32768-byte clusters
// allow 512 of them. Clusters larger than this would give 0, so users of the constant raise the
// result to at least 1.
constexpr int64_t kRootDirBytes = 16777216;
constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
constexpr uint32_t kBadCluster = 0xFFFFFFF7;

struct TExFatDiscardRow {
  const char* Name;
  TDiscardKind Kind;
};
constexpr TExFatDiscardRow kDiscardRows[] = {
    {"pagefile.sys", dkPageFile},
    {"hiberfil.sys", dkHibernation},
    {"swapfile.sys", dkPageFile},
};

// Lengths are unsigned on disk; one that does not fit a signed 64-bit number is treated as
// negative.
int64_t SignedLength(uint64_t v) { return static_cast<int64_t>(v); }

}  // namespace

// The caller must supply 11 whole sectors.
uint32_t BootChecksum(const uint8_t* bytes, int32_t sectorSize) {
  uint32_t sum = 0;
  const int64_t n = 11 * static_cast<int64_t>(sectorSize);
  for (int64_t i = 0; i < n; ++i) {
    // These bytes hold the volume flags and the percentage in use. They change in normal use
    // without a new checksum being written, so the sum leaves them out.
    if (i == 106 || i == 107 || i == 112) continue;
    // Rotates the sum right by one bit, then adds the byte modulo 2^32. A sum of 3 and a byte of 5
    // give 0x80000000 + 1 + 5 = 0x80000006.
    sum = ((sum & 1) != 0 ? 0x80000000u : 0u) + (sum >> 1) + bytes[i];
  }
  return sum;
}

uint16_t EntrySetChecksum(const uint8_t* bytes, int64_t offset, int64_t length) {
  uint16_t sum = 0;
  for (int64_t i = 0; i < length; ++i) {
    // Bytes 2 and 3 of the set store this checksum, so they cannot be part of it.
    if (i == 2 || i == 3) continue;
    // The arithmetic runs in 32 bits and the cast drops the carry: 0xFFFF rotated is 0xFFFF, and
    // adding 1 gives 0.
    sum = static_cast<uint16_t>(((sum & 1) != 0 ? 0x8000u : 0u) + (sum >> 1) + bytes[offset + i]);
  }
  return sum;
}

// ---------------------------------------------------------------------------------------------
// TExFatChain

TExFatChain::TExFatChain(TContainer& container, int64_t tableOffset, int64_t tableSize, int64_t clusterCount)
    : TClusterChain(container, tableOffset, tableSize, clusterCount, kEndOfChain, kBadCluster) {}

uint32_t TExFatChain::NextCluster(int64_t cluster) {
  // The table has two reserved entries ahead of the heap's, so the last valid index is
  // ClusterCount() + 1 and a cluster number serves as its own index.
  if (cluster < 0 || cluster > ClusterCount() + 1) {
    throw EPnxError(rkOther, "exFAT entry %d is outside the table", cluster);
  }
  const int64_t offset = cluster * 4;
  // Entries are four little-endian bytes, so cluster 5 lies at byte 20. The window must cover them
  // before WindowByte is called.
  LoadTable(offset, 4);
  return static_cast<uint32_t>(WindowByte(offset)) | (static_cast<uint32_t>(WindowByte(offset + 1)) << 8) |
         (static_cast<uint32_t>(WindowByte(offset + 2)) << 16) | (static_cast<uint32_t>(WindowByte(offset + 3)) << 24);
}

// ---------------------------------------------------------------------------------------------
// TExFatReader

bool TExFatReader::Probe(const TParseBuffer& boot) const {
  if (boot.Size() < 512) return false;
  if (!boot.HasSignature(3, "EXFAT   ")) return false;
  if (boot.ReadU8(510) != 0x55 || boot.ReadU8(511) != 0xAA) return false;
  // A FAT boot sector keeps its parameter block in bytes 11 to 63. exFAT requires zeros there,
  // which tells the two apart.
  return IsAllZero(boot.Ptr(11, 53), 53);
}

std::unique_ptr<TVolumeMap> TExFatReader::Read(TContainer& container, int64_t start, int64_t length) const {
  TExFat volume(container, start, length);
  return volume.BuildMap();
}

// ---------------------------------------------------------------------------------------------
// TExFat

TExFat::TExFat(TContainer& container, int64_t volumeStart, int64_t volumeLength)
    : container_(&container), volumeStart_(volumeStart), volumeLength_(volumeLength) {}

// Each field is checked before a later one is derived from it, so the order of the blocks matters.
// Sizes come first because the sector and cluster checks divide or shift by them.
void TExFat::ReadBootRegion() {
  {
    auto boot = container_->ReadStructure("exFAT boot sector", volumeStart_, 512);
    const uint8_t sectorShift = boot->ReadU8(108);
    if (sectorShift < 9 || sectorShift > 12) {
      throw EParseError(rkDamaged, "exFAT bytes per sector shift %d is invalid", sectorShift);
    }
    const uint8_t clusterShift = boot->ReadU8(109);
    // The two shifts add up to at most 25, which caps a cluster at 33554432 bytes and keeps its
    // size within 32 bits. With 512-byte sectors the cluster shift may reach 16.
    if (clusterShift > 25 - sectorShift) {
      throw EParseError(rkDamaged, "exFAT sectors per cluster shift %d is invalid", clusterShift);
    }
    bytesPerSector_ = 1 << sectorShift;
    clusterShift_ = clusterShift;
    clusterSize_ = bytesPerSector_ << clusterShift;

    const uint8_t major = boot->ReadU8(105);
    const uint8_t minor = boot->ReadU8(104);
    if (major != 1) throw EParseError(rkUnsupported, "exFAT revision %d.%d is unknown", major, minor);
    revision_ = Fmt("%d.%.2d", major, minor);

    const uint64_t sectors = boot->ReadU64(72);
    // Dividing the partition length avoids a product that could overflow, and a count that passes
    // also fits the signed field below.
    if (sectors == 0 || sectors > static_cast<uint64_t>(volumeLength_ / bytesPerSector_)) {
      throw EParseError(rkDamaged, "exFAT volume length %d sectors does not fit the %d-byte partition", sectors,
                        volumeLength_);
    }
    volumeSectors_ = static_cast<int64_t>(sectors);

    fatCount_ = boot->ReadU8(110);
    if (fatCount_ < 1 || fatCount_ > 2) throw EParseError(rkDamaged, "exFAT FAT count %d is invalid", fatCount_);
    fatOffset_ = boot->ReadU32(80);
    fatLength_ = boot->ReadU32(84);
    heapOffset_ = boot->ReadU32(88);
    // Two boot regions of 12 sectors each come before the first FAT, hence the minimum of 24.
    if (fatOffset_ < 24 || fatLength_ == 0 || heapOffset_ < fatOffset_ + fatLength_ * fatCount_) {
      throw EParseError(rkDamaged, "exFAT FAT region does not lie between the boot regions and the cluster heap");
    }
    clusterCount_ = boot->ReadU32(92);
    // The heap offset is compared first so that the difference is positive. The shift then rounds
    // down to whole clusters: 1007 sectors at 8 per cluster hold 125, so a count of 126 is
    // refused.
    if (clusterCount_ == 0 || clusterCount_ >= 0xFFFFFFF6 || heapOffset_ >= volumeSectors_ ||
        ((volumeSectors_ - heapOffset_) >> clusterShift_) < clusterCount_) {
      throw EParseError(rkDamaged, "exFAT cluster heap of %d clusters at sector %d does not fit the %d-sector volume",
                        clusterCount_, heapOffset_, volumeSectors_);
    }
    // The reserved entries 0 and 1 take room too: one 512-byte sector holds 128 entries and so
    // serves at most 126 clusters.
    if (static_cast<int64_t>(bytesPerSector_) * fatLength_ < (clusterCount_ + 2) * 4) {
      throw EParseError(rkDamaged, "A %d-sector FAT cannot hold %d cluster entries", fatLength_, clusterCount_);
    }
    rootCluster_ = boot->ReadU32(96);
    if (rootCluster_ < 2 || rootCluster_ > clusterCount_ + 1) {
      throw EParseError(rkDamaged, "exFAT root directory cluster %d lies outside the heap", rootCluster_);
    }
    const uint16_t flags = boot->ReadU16(106);
    // Bit 0 picks the FAT to follow, and WalkRootDirectory later uses the same number to pick the
    // matching allocation bitmap.
    activeFat_ = flags & 1;
    if (activeFat_ >= fatCount_) throw EParseError(rkDamaged, "exFAT names a second FAT as active but has only one");
    if ((flags & 2) != 0) {
      throw EDeclined(rkUnclean, "exFAT volume is marked dirty; run chkdsk in the guest and shut it down cleanly");
    }
  }
  // Must follow the field checks, because it needs bytesPerSector_ to know how much to read.
  CheckBootChecksum();

  // The geometry starts at the heap, so its cluster 0 is cluster 2 on disk.
  geometry_ = MakeRunGeometry(*container_, volumeStart_ + heapOffset_ * bytesPerSector_, clusterSize_, clusterCount_);
  const int64_t fatStart = volumeStart_ + (fatOffset_ + activeFat_ * fatLength_) * bytesPerSector_;
  chain_ = std::make_unique<TExFatChain>(*container_, fatStart, bytesPerSector_ * fatLength_, clusterCount_);
}

void TExFat::CheckBootChecksum() {
  uint32_t sum;
  {
    auto region = container_->ReadStructure("exFAT boot region", volumeStart_, 11 * bytesPerSector_);
    sum = BootChecksum(region->Ptr(0, region->Size()), bytesPerSector_);
  }
  auto sector =
      container_->ReadStructure("exFAT boot checksum sector", volumeStart_ + 11 * bytesPerSector_, bytesPerSector_);
  // The sector repeats the sum in all of its 32-bit words, 128 of them for 512 bytes, and a single
  // differing word fails the volume.
  for (int64_t i = 0; i < bytesPerSector_ / 4; ++i) {
    const uint32_t word = sector->ReadU32(i * 4);
    if (word != sum) {
      throw EParseError(rkDamaged, "exFAT boot region checksum is 0x%.8x, the sector says 0x%.8x", sum, word);
    }
  }
}

// Returns heap-relative runs for dataLength bytes, rounded up to whole clusters: 100000 bytes in
// 32768-byte clusters need 4. With noFatChain the clusters are consecutive and the FAT is not
// consulted; otherwise the chain is walked.
TRunArray TExFat::ReadClusterRuns(int64_t firstCluster, int64_t dataLength, bool noFatChain, const std::string& name) {
  const int64_t n = CeilDiv(dataLength, clusterSize_);
  if (noFatChain) {
    // Rejects the reserved numbers 0 and 1 and a run past the end. In a heap of 100 clusters, 4
    // clusters from number 98 just fit (96 + 4), and 5 do not.
    if (firstCluster - 2 < 0 || firstCluster - 2 + n > clusterCount_) {
      throw EParseError(rkDamaged, "%s: %d contiguous clusters from %d run past the heap", name, n, firstCluster);
    }
    TRunList list;
    if (n > 0) list.AddRun(firstCluster - 2, n);
    return list.ToArray();
  }
  // No file holds more clusters than the heap: a longer chain loops.
  const TRunArray runs = chain_->WalkChain(firstCluster, std::min(n, clusterCount_), name);
  CheckRunsContiguous(runs, dataLength, clusterSize_, name);
  return runs;
}

std::unique_ptr<TParseBuffer> TExFat::ReadRootDirectory() {
  const std::string name = "exFAT root directory";
  // The root has no directory entry of its own to state a length, so its size is whatever its
  // chain holds, up to this limit.
  const int64_t most = std::max<int64_t>(kRootDirBytes / clusterSize_, 1);
  const TRunArray runs = chain_->WalkChain(rootCluster_, most, name);
  const int64_t size = CheckedMul(TotalRunLength(runs), clusterSize_);
  TBytes bytes(static_cast<size_t>(size));
  ReadThroughRuns(geometry_, runs, size, 0, bytes.data(), static_cast<int32_t>(size), name);
  const int64_t base = geometry_.Start + runs.front().Lcn * clusterSize_;
  return std::make_unique<TParseBuffer>(name, std::move(bytes), base);
}

// Returns true when the file was recorded in the map, even without extents. The caller uses that
// to remember the entry, so a refused file must give false and stays an ordinary one.
bool TExFat::OfferDiscardable(TVolumeMap& map, const std::string& name, uint16_t attributes, uint8_t flags,
                              uint64_t validLength, int64_t firstCluster, uint64_t dataLength) {
  const int64_t v = SignedLength(validLength);
  const int64_t d = SignedLength(dataLength);
  // Refuses directories (attribute 0x10), lengths with the top bit set, which SignedLength makes
  // negative, and a valid length beyond the data length.
  if ((attributes & 0x10) != 0 || v < 0 || d < 0 || v > d) return false;
  for (const TExFatDiscardRow& row : kDiscardRows) {
    if (name != row.Name) continue;
    TDiscardable item;
    item.Kind = row.Kind;
    item.Name = row.Name;
    item.Size = d;
    item.Active = false;
    // Bit 0 of the flags says that the cluster fields are meaningful, bit 1 that there is no FAT
    // chain. A file without clusters is still recorded, with no extents.
    if ((flags & 1) != 0 && firstCluster != 0 && d >= 1) {
      const TRunArray runs = ReadClusterRuns(firstCluster, d, (flags & 2) != 0, row.Name);
      item.Extents = RunsToExtents(runs);
      // Page and swap files keep Active false; a hibernation file's first four bytes decide it.
      if (row.Kind == dkHibernation && d >= 4) {
        uint8_t head[4];
        ReadThroughRuns(geometry_, runs, v, 0, head, 4, row.Name);
        item.Active = IsHibernationSignature(head, 4);
      }
    }
    AddDiscardable(map.Discardables(), item);
    return true;
  }
  return false;
}

// A set is a file entry, a stream extension and name entries of 15 characters, 32 bytes apiece. A
// 20-character name needs 2 name entries, so 3 secondaries and 128 bytes. Returns the offset just
// past the set.
int64_t TExFat::ReadFileSet(TVolumeMap& map, const TParseBuffer& dir, int64_t offset) {
  const int64_t secondaries = dir.ReadU8(offset + 1);
  const int64_t setLength = (secondaries + 1) * 32;
  // The smallest set has a stream extension and one name entry. The length must be checked before
  // the checksum reads that many bytes.
  if (secondaries < 2 || setLength > dir.Size() - offset) {
    throw EParseError(rkDamaged, "exFAT file entry at %d has %d secondaries", offset, secondaries);
  }
  if (EntrySetChecksum(dir.Ptr(offset, setLength), 0, setLength) != dir.ReadU16(offset + 2)) {
    throw EParseError(rkDamaged, "exFAT directory entry set at %d fails its checksum", offset);
  }
  if (dir.ReadU8(offset + 32) != 0xC0) {
    throw EParseError(rkDamaged, "exFAT file entry at %d is not followed by its stream extension", offset);
  }
  const int64_t nameLength = dir.ReadU8(offset + 35);
  const int64_t nameEntries = CeilDiv(nameLength, 15);
  // One secondary is the stream extension, leaving secondaries - 1 for the name. Further
  // secondaries are allowed and skipped through setLength.
  if (nameLength < 1 || nameEntries > secondaries - 1) {
    throw EParseError(rkDamaged, "exFAT file entry at %d has a %d-character name", offset, nameLength);
  }
  std::vector<uint16_t> units;
  for (int64_t i = 0; i < nameEntries; ++i) {
    const int64_t entry = offset + 64 + i * 32;
    if (dir.ReadU8(entry) != 0xC1) {
      throw EParseError(rkDamaged, "exFAT file entry at %d lacks its name entries", offset);
    }
    // The last name entry may be partly filled: 20 characters are read as 15 and then 5.
    const int64_t chars = std::min<int64_t>(15, nameLength - i * 15);
    for (int64_t k = 0; k < chars; ++k) units.push_back(dir.ReadU16(entry + 2 + k * 2));
  }
  if (OfferDiscardable(map, Utf16ToUtf8(units.data(), units.size()), dir.ReadU16(offset + 4), dir.ReadU8(offset + 33),
                       dir.ReadU64(offset + 40), dir.ReadU32(offset + 52), dir.ReadU64(offset + 56))) {
    // MarkEveryOtherCluster reads the root again and recognizes this file by its offset. Without
    // the record, the file's own clusters would count as another file's.
    discardEntries_.push_back(offset);
  }
  return offset + setLength;
}

void TExFat::WalkRootDirectory(TVolumeMap& map, const TParseBuffer& dir, TBitmapEntry& bitmap) {
  int64_t o = 0;
  while (o + 32 <= dir.Size()) {
    const uint8_t type = dir.ReadU8(o);
    // Type 0 marks the end of the directory, so whatever follows in the cluster is ignored.
    if (type == 0) break;
    if (type == 0x81) {
      // Bit 0 of the bitmap's flags names the FAT it belongs to; the bitmap of the other FAT is
      // passed over.
      if ((dir.ReadU8(o + 1) & 1) == activeFat_) {
        if (bitmap.Found) throw EParseError(rkDamaged, "exFAT root directory names two active allocation bitmaps");
        bitmap.Found = true;
        bitmap.FirstCluster = dir.ReadU32(o + 20);
        bitmap.Length = dir.ReadU64(o + 24);
      }
    } else if (type == 0x83) {
      const uint8_t chars = dir.ReadU8(o + 1);
      // Eleven UTF-16 characters take 22 bytes from byte 2, which stays inside the 32-byte entry.
      if (chars >= 12) throw EParseError(rkDamaged, "exFAT volume label of %d characters is too long", chars);
      map.SetLabel(dir.ReadUtf16(o + 2, chars * 2));
    } else if (type == 0x85) {
      o = ReadFileSet(map, dir, o);
      // ReadFileSet has already moved past the set, so the usual step of 32 would skip an entry.
      continue;
    }
    o += 32;
  }
}

std::unique_ptr<TBitVector> TExFat::ReadBitmap(const TBitmapEntry& bitmap) {
  if (!bitmap.Found) throw EParseError(rkDamaged, "exFAT root directory names no allocation bitmap for the active FAT");
  // One bit per cluster, rounded up: 1001 clusters need 126 bytes. A longer bitmap is accepted,
  // but just this much of it is read.
  const int64_t need = (clusterCount_ + 7) / 8;
  if (bitmap.Length < static_cast<uint64_t>(need)) {
    throw EParseError(rkDamaged, "exFAT allocation bitmap holds %d bytes, fewer than the %d the heap needs",
                      bitmap.Length, need);
  }
  const std::string name = "exFAT allocation bitmap";
  // A bitmap entry has no flag for contiguous clusters, so its chain is always followed through
  // the FAT.
  const TRunArray runs = ReadClusterRuns(bitmap.FirstCluster, need, false, name);
  TBytes bytes(static_cast<size_t>(need));
  ReadThroughRuns(geometry_, runs, need, 0, bytes.data(), static_cast<int32_t>(need), name);
  return TBitVector::CreateFromBytes(bytes, clusterCount_);
}

std::unique_ptr<TVolumeMap> TExFat::BuildMap() {
  ReadBootRegion();
  auto map = std::make_unique<TVolumeMap>();
  map->SetKind(fkExFat);
  map->SetStart(geometry_.Start);
  // Runs to the end of the partition, not to the end of the last cluster, so the map also covers
  // sectors after the heap.
  map->SetLength(volumeLength_ - heapOffset_ * bytesPerSector_);
  map->SetClusterSize(clusterSize_);
  map->SetClusterCount(clusterCount_);
  map->SetFsVersion(revision_);
  TBitmapEntry bitmap;
  // Fills in the bitmap's place, the label and the discardables, so it must come before ReadBitmap
  // and KeepSharedDiscardables.
  WalkRootDirectory(*map, *ReadRootDirectory(), bitmap);
  map->SetAllocation(ReadBitmap(bitmap));
  KeepSharedDiscardables(*map);
  return map;
}

// A page, hibernation or swap file is left out only when its clusters are its own: no other
// file or directory (found by walking every directory, each once), no structure of the volume
// (root directory, allocation bitmap, up-case table) and no other discardable file may hold any
// of them. Files without a FAT chain have no FAT entries to follow, so the directories are the
// only record of whose clusters are whose. A file that shares is kept whole, and the volume's
// note says why; so is every one when a directory cannot be read.
void TExFat::KeepSharedDiscardables(TVolumeMap& map) {
  TDiscardableArray& list = map.Discardables();
  // With no extents there is nothing to share, which saves reading every directory.
  if (std::all_of(list.begin(), list.end(), [](const TDiscardable& d) { return d.Extents.empty(); })) return;
  TBitVector others(clusterCount_);
  std::string failure;
  try {
    MarkEveryOtherCluster(others);
  } catch (const EPnxError& e) {
    // The error ends here as text, so BuildMap still returns a map. At this point others may be
    // marked only in part, which is why the text is handed on with it.
    failure = e.what();
  }
  KeepOnlyUnsharedDiscardables(map, others, failure);
}

// Marks the clusters of every structure, directory and file of the volume except the
// discardables' own entries in the root. Every directory is read once, and no more clusters are
// followed in all than the heap has: a volume that claims more shares some.
void TExFat::MarkEveryOtherCluster(TBitVector& others) {
  constexpr int64_t kMaxDirectoryBytes = 268435456;  // the most an exFAT directory may hold
  int64_t budget = clusterCount_;
  const auto mark = [&](const TRunArray& runs, const std::string& name) {
    // Shared clusters are charged once per claim. In a heap of 1000, two files of 600 clusters
    // leave 400 and then -200, which throws. The budget also bounds the walk.
    budget -= TotalRunLength(runs);
    if (budget < 0) throw EParseError(rkDamaged, "exFAT files hold more clusters than the heap (at %s)", name);
    for (const TRun& r : runs) others.SetRange(r.Lcn, r.Length, true);
  };
  TBitVector seen(clusterCount_);
  // Directories are known by their first cluster. Setting the root's bit now keeps an entry that
  // points back at the root from queuing it again.
  seen.SetBit(rootCluster_ - 2);
  std::unique_ptr<TParseBuffer> dir = ReadRootDirectory();
  // ReadRootDirectory returns bytes without their runs, so the chain is walked again under the
  // same limit.
  mark(chain_->WalkChain(rootCluster_, std::max<int64_t>(kRootDirBytes / clusterSize_, 1), "exFAT root directory"),
       "exFAT root directory");
  std::vector<TRunArray> pending;
  // The offsets in discardEntries_ belong to the root. Once the flag is cleared, an entry at the
  // same offset in a subdirectory cannot match them.
  bool root = true;
  while (true) {
    for (int64_t o = 0; o + 32 <= dir->Size();) {
      const uint8_t type = dir->ReadU8(o);
      if (type == 0) break;
      if (type == 0x81 || type == 0x82) {
        const std::string name = type == 0x81 ? "exFAT allocation bitmap" : "exFAT up-case table";
        const int64_t first = dir->ReadU32(o + 20);
        const int64_t length = SignedLength(dir->ReadU64(o + 24));
        if (first != 0 && length > 0) mark(ReadClusterRuns(first, length, false, name), name);
      }
      if (type != 0x85) {
        o += 32;
        continue;
      }
      const int64_t setLength = (dir->ReadU8(o + 1) + 1) * 32;
      // 96 bytes are a file entry, a stream extension and one name entry. The stream fields read
      // below need the set to lie wholly in the buffer.
      if (setLength < 96 || setLength > dir->Size() - o || dir->ReadU8(o + 32) != 0xC0) {
        throw EParseError(rkDamaged, "%s: file entry at %d is malformed", dir->Name(), o);
      }
      const bool own = root && std::find(discardEntries_.begin(), discardEntries_.end(), o) != discardEntries_.end();
      const uint8_t flags = dir->ReadU8(o + 33);
      const int64_t first = dir->ReadU32(o + 52);
      const int64_t length = SignedLength(dir->ReadU64(o + 56));
      if (length < 0) throw EParseError(rkDamaged, "%s: file entry at %d is malformed", dir->Name(), o);
      if (!own && (flags & 1) != 0 && first != 0 && length > 0) {
        const std::string name = Fmt("%s, file entry at %d", dir->Name(), o);
        const TRunArray runs = ReadClusterRuns(first, length, (flags & 2) != 0, name);
        mark(runs, name);
        const bool folder = (dir->ReadU16(o + 4) & 0x10) != 0;
        // The index is in range because ReadClusterRuns has accepted the first cluster. The size
        // cap keeps the later read within a 32-bit byte count.
        if (folder && !seen.GetBit(first - 2) && length <= kMaxDirectoryBytes) {
          // Set when the directory is queued, not when it is read, so a second entry naming it in
          // the meantime cannot queue it twice.
          seen.SetBit(first - 2);
          pending.push_back(runs);
        }
      }
      o += setLength;
    }
    root = false;
    if (pending.empty()) return;
    // Copied out because pop_back destroys the element. The directory queued last is read first.
    const TRunArray runs = pending.back();
    pending.pop_back();
    const std::string name = Fmt("exFAT directory at cluster %d", runs.front().Lcn + 2);
    const int64_t size = CheckedMul(TotalRunLength(runs), clusterSize_);
    TBytes bytes(static_cast<size_t>(size));
    ReadThroughRuns(geometry_, runs, size, 0, bytes.data(), static_cast<int32_t>(size), name);
    // Replaces the previous buffer, so one directory is held at a time while the others wait as
    // runs. The name reappears in errors about its entries.
    dir = std::make_unique<TParseBuffer>(name, std::move(bytes), 0);
  }
}
