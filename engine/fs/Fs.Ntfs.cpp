/*
 * Builds the map of an NTFS volume: its used clusters, label and version, and the page, swap and
 * hibernation files whose clusters may be left out. Read makes a TNtfs for one call and BuildMap
 * drives it: the boot sector gives the geometry, the MFT is loaded through that geometry, and
 * later lookups go through the MFT. A dirty volume or a saved Windows session ends the build with
 * EDeclined and malformed structures with EParseError, so no half-built map is returned. The root
 * directory supplies the candidate files, and a last pass over the MFT removes those whose
 * clusters something else claims.
 */
#include "engine/fs/Fs.Ntfs.h"

#include <algorithm>
#include <array>
#include <set>

#include "engine/core/Core.Errors.h"

const TNtfsReader NtfsReaderClass;

namespace {

// MFT entry numbers that NTFS fixes for $Volume, the root directory and $Bitmap, so they need no
// directory lookup.
constexpr int64_t kMftVolume = 3;
constexpr int64_t kMftRoot = 5;
constexpr int64_t kMftBitmap = 6;
// Bounds the block loop and the index bitmap read, whatever size the $INDEX_ALLOCATION attribute
// claims.
constexpr int64_t kMaxIndexBlocks = 1048576;
// The limit covers entries from $INDEX_ROOT and the index blocks together, as both are gathered in
// one array.
constexpr size_t kMaxRootEntries = 1048576;

struct TDiscardName {
  const char* Name;
  TDiscardKind Kind;
};
// Spelled in lower case, but compared without regard to ASCII case; the map shows this spelling,
// not the one on disk.
constexpr std::array<TDiscardName, 3> kDiscardNames{{
    {"pagefile.sys", dkPageFile},
    {"hiberfil.sys", dkHibernation},
    {"swapfile.sys", dkPageFile},
}};

bool SameAsciiIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A power of two has one bit set: 4096 & 4095 is 0, while 4097 & 4096 is not. Zero would pass the
// bit test, hence v > 0.
bool NtfsIsPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// The first bytes of a hibernation file that holds a saved Windows session, hibernated or kept
// by Fast Startup: written when the system hibernates ("hibr", "HIBR"), while it resumes
// ("wake", "WAKE", "RSTR").
bool HoldsSavedSystem(const TBytes& head) {
  // A file too short for a signature counts as holding no session.
  if (head.size() < 4) return false;
  if (IsHibernationSignature(head.data(), static_cast<int32_t>(head.size()))) return true;
  const std::string sig(head.begin(), head.begin() + 4);
  return sig == "wake" || sig == "WAKE";
}

}  // namespace

bool TNtfsReader::Probe(const TParseBuffer& boot) const {
  // The size comes first because the end mark is read at bytes 510 and 511.
  if (boot.Size() < 512) return false;
  return boot.HasSignature(3, "NTFS    ") && boot.ReadU8(510) == 0x55 && boot.ReadU8(511) == 0xAA;
}

std::unique_ptr<TVolumeMap> TNtfsReader::Read(TContainer& container, int64_t start, int64_t length) const {
  TNtfs ntfs(container, start, length);
  return ntfs.BuildMap();
}

std::unique_ptr<TVolumeMap> TNtfs::BuildMap() {
  // The order is fixed: LoadMft needs the cluster and record sizes from the boot sector, and
  // FindAttribute needs the MFT's runs.
  ReadBootSector();
  LoadMft();
  auto map = std::make_unique<TVolumeMap>();
  map->SetKind(fkNtfs);
  map->SetStart(volumeStart_);
  map->SetLength(volumeLength_);
  map->SetClusterSize(clusterSize_);
  map->SetClusterCount(clusterCount_);

  const TNtfsAttribute info = FindAttribute(kMftVolume, kNtfsVolumeInformation, "");
  // 12 bytes are needed because the version is at bytes 8 and 9 and the flags are at 10 and 11.
  if (!info.Found || info.NonResident || info.Value.size() < 12) {
    throw EParseError(rkOther, "NTFS $Volume has no $VOLUME_INFORMATION");
  }
  const TParseBuffer infoBuffer("$VOLUME_INFORMATION", info.Value, 0);
  map->SetFsVersion(Fmt("%d.%d", infoBuffer.ReadU8(8), infoBuffer.ReadU8(9)));
  // Bit 0 is the dirty flag: $Bitmap may then lag behind the real allocations, so the volume is
  // refused before the bitmap is used.
  if ((infoBuffer.ReadU16(10) & 0x0001) != 0) {
    throw EDeclined(rkUnclean, "NTFS volume is marked dirty; run chkdsk in the guest and shut it down cleanly");
  }

  const TNtfsAttribute label = FindAttribute(kMftVolume, kNtfsVolumeName, "");
  // The label is optional, so a missing one is no error.
  if (label.Found && !label.NonResident) {
    const TParseBuffer labelBuffer("$VOLUME_NAME", label.Value, 0);
    map->SetLabel(labelBuffer.ReadUtf16(0, labelBuffer.Size()));
  }

  const TNtfsAttribute bitmap = FindAttribute(kMftBitmap, kNtfsData, "");
  if (!bitmap.Found) throw EParseError(rkOther, "NTFS $Bitmap has no $DATA");
  // One bit per cluster, rounded up to whole bytes: 1001 clusters need 126 bytes.
  const int64_t needed = (clusterCount_ + 7) / 8;
  if (bitmap.DataSize < needed) {
    throw EParseError(rkOther, "NTFS $Bitmap holds %d bytes, fewer than the %d the volume needs", bitmap.DataSize,
                      needed);
  }
  // The last argument demands initialised data, so a bitmap with an unwritten tail is refused
  // instead of giving wrong allocation bits.
  map->SetAllocation(TBitVector::CreateFromBytes(ReadAttributeData(bitmap, 0, needed, true), clusterCount_));

  const TNtfsDirEntries root = ReadRootDirectory();
  std::set<int64_t> taken;
  std::vector<int64_t> owners;  // the MFT entry of each discardable, in the map's order
  for (const auto& entry : root) {
    for (const auto& row : kDiscardNames) {
      if (!SameAsciiIgnoringCase(entry.Name, row.Name)) continue;
      // The 8.3 name of a file repeats its long name's reference.
      if (!taken.insert(entry.Reference).second) continue;
      const TNtfsAttribute data = FindAttribute(entry.Reference, kNtfsData, "");
      if (!data.Found) continue;
      TDiscardable item;
      item.Kind = row.Kind;
      item.Name = row.Name;
      item.Size = data.DataSize;
      // A resident file lives inside its MFT record and has no clusters of its own, so its extents
      // stay empty.
      if (data.NonResident) item.Extents = RunsToExtents(data.Runs);
      // Four bytes are read below, and ReadAttributeData throws when asked for more than the
      // attribute holds.
      if (row.Kind == dkHibernation && data.DataSize > 3) {
        // A saved session resumes with the allocations it had in memory, which the on-disk
        // $Bitmap need not show: trimming any cluster of this volume could destroy its data.
        if (HoldsSavedSystem(ReadAttributeData(data, 0, 4, false))) {
          throw EDeclined(rkInUse,
                          "NTFS %s holds a hibernated Windows session; shut Windows down fully, without "
                          "hibernation or Fast Startup",
                          row.Name);
        }
      }
      // owners must stay parallel to the map's list, so a reference is added only if
      // AddDiscardable made the list grow.
      const size_t before = map->Discardables().size();
      AddDiscardable(map->Discardables(), item);
      if (map->Discardables().size() > before) owners.push_back(entry.Reference);
    }
  }
  KeepSharedDiscardables(*map, owners);
  return map;
}

// A page or hibernation file is left out only when its clusters are its own: a damaged or crafted
// record could point it into another file's data, a directory or metadata, which the trim would
// then drop with it. Every in-use MFT record's runs are compared with the discardables' clusters
// (one pass over the MFT, in chunks); a discardable that shares a cluster with any other file or
// attribute is kept whole, and the volume's note says why. A record that cannot be read could
// hide such a claim, so it keeps every discardable too.
void TNtfs::KeepSharedDiscardables(TVolumeMap& map, const std::vector<int64_t>& owners) const {
  TDiscardableArray& list = map.Discardables();
  if (list.size() != owners.size()) throw EPnxError(rkOther, "NTFS discardables and their records disagree");
  std::vector<TExtentList> own(list.size());
  bool any = false;
  for (size_t i = 0; i < list.size(); ++i) {
    // Normalize runs after the last Add, so that Count and Overlaps work on a finished list.
    for (const TExtent& e : list[i].Extents) own[i].Add(e.Start, e.Length);
    own[i].Normalize();
    any = any || own[i].Count() > 0;
  }
  // With no clusters to leave out there is nothing to protect, and the pass over the MFT is
  // skipped.
  if (!any) return;
  std::vector<bool> shared(list.size(), false);
  std::string unreadable;
  const int64_t records = mftSize_ / mftRecordSize_;
  constexpr int64_t kChunkRecords = 256;
  TBytes chunk;
  for (int64_t first = 0; first < records && unreadable.empty(); first += kChunkRecords) {
    // The last chunk may be short: with 1000 records it starts at 768 and holds 232.
    const int64_t count = std::min(kChunkRecords, records - first);
    chunk.resize(static_cast<size_t>(count * mftRecordSize_));
    ReadThroughRuns(geometry_, mftRuns_, mftSize_, first * mftRecordSize_, chunk.data(),
                    static_cast<int32_t>(chunk.size()), "NTFS $MFT");
    for (int64_t k = 0; k < count && unreadable.empty(); ++k) {
      const auto at = chunk.begin() + k * mftRecordSize_;
      // A copy, since ApplyFixups changes the bytes it is given.
      TBytes bytes(at, at + mftRecordSize_);
      const std::string head(bytes.begin(), bytes.begin() + 4);
      // Records never used carry no signature; records not in use claim nothing.
      if (head != "FILE" && head != "BAAD") continue;
      // The flag at byte 22 can be read before the fix-ups, which replace words from byte 510 on.
      // A BAAD record passes on to ApplyFixups, which throws, so it counts as unreadable.
      if (head == "FILE" && (GetU16LE(bytes, 22) & 0x0001) == 0) continue;
      const int64_t index = first + k;
      try {
        auto record = ApplyFixups(bytes, "FILE", Fmt("MFT entry %d", index), index * mftRecordSize_);
        // An extension record names its base record here and a base record has 0. Pieces of a page
        // file's $DATA in extension records are thus credited to the page file itself.
        const int64_t base = NtfsReference(record->ReadU64(32));
        const int64_t owner = base != 0 ? base : index;
        for (const TNtfsAttribute& a : ParseAttributes(*record)) {
          if (!a.NonResident) continue;
          for (size_t i = 0; i < list.size(); ++i) {
            // Only the file's own unnamed $DATA may use its clusters; a named stream or another
            // attribute of the same file counts as a foreign claim.
            if (shared[i] || (owner == owners[i] && a.TypeCode == kNtfsData && a.Name.empty())) continue;
            for (const TRun& r : a.Runs) {
              // A hole carries Lcn -1 and occupies no cluster, so it must not be compared.
              if (!r.IsHole() && own[i].Overlaps(r.Lcn, r.Length)) {
                shared[i] = true;
                break;
              }
            }
          }
        }
      } catch (const EPnxError& e) {
        // The message also ends both record loops: one unreadable record is enough to keep the
        // whole list.
        unreadable = e.what();
      }
    }
  }
  std::string note;
  TDiscardableArray kept;
  for (size_t i = 0; i < list.size(); ++i) {
    if (unreadable.empty() && !shared[i]) {
      kept.push_back(list[i]);
      continue;
    }
    if (!note.empty()) note += "; ";
    note += unreadable.empty() ? Fmt("%s shares clusters with other files or metadata, so it is kept", list[i].Name)
                               : Fmt("%s is kept: %s", list[i].Name, unreadable);
  }
  list = std::move(kept);
  if (!note.empty()) map.SetNote(map.Note().empty() ? note : map.Note() + "; " + note);
}

// Gathers names from $INDEX_ROOT and, if the directory has outgrown it, from the index blocks. The
// tree is not descended: keys sit in inner nodes as well as leaves, so reading the blocks in use
// in disk order finds the same entries.
TNtfsDirEntries TNtfs::ReadRootDirectory() const {
  const TNtfsAttribute rootAttr = FindAttribute(kMftRoot, kNtfsIndexRoot, "$I30");
  if (!rootAttr.Found || rootAttr.NonResident) {
    throw EParseError(rkOther, "NTFS root directory has no resident $INDEX_ROOT");
  }
  const TParseBuffer root("root $INDEX_ROOT", rootAttr.Value, 0);
  if (root.ReadU32(0) != kNtfsFileName) throw EParseError(rkOther, "NTFS root index is not a file name index");
  const int64_t blockSize = root.ReadU32(8);
  TNtfsDirEntries entries;
  // The node header follows the 16 bytes of the index root's own header; in an INDX block it is at
  // 24.
  ParseIndexEntries(root, 16, entries);

  const TNtfsAttribute alloc = FindAttribute(kMftRoot, kNtfsIndexAllocation, "$I30");
  if (!alloc.Found) return entries;
  if (!alloc.NonResident) throw EParseError(rkOther, "NTFS root $INDEX_ALLOCATION is resident");
  if (blockSize < 512 || blockSize > 65536 || !NtfsIsPowerOfTwo(blockSize)) {
    throw EParseError(rkOther, "NTFS index block size %d is invalid", blockSize);
  }
  const int64_t blocks = alloc.DataSize / blockSize;
  if (blocks > kMaxIndexBlocks) throw EParseError(rkOther, "NTFS root directory index exceeds the block limit");
  const TNtfsAttribute bitmapAttr = FindAttribute(kMftRoot, kNtfsBitmap, "$I30");
  if (!bitmapAttr.Found) throw EParseError(rkOther, "NTFS root directory has no index $BITMAP");
  const int64_t bitmapBytes = (blocks + 7) / 8;
  if (bitmapAttr.DataSize < bitmapBytes) {
    throw EParseError(rkOther, "NTFS root index bitmap is shorter than the index");
  }
  const auto inUse = TBitVector::CreateFromBytes(ReadAttributeData(bitmapAttr, 0, bitmapBytes, true), blocks);
  for (int64_t i = 0; i < blocks; ++i) {
    // A block marked free may hold stale entries or no signature at all, so it is not parsed.
    if (!inUse->GetBit(i)) continue;
    TBytes bytes = ReadAttributeData(alloc, i * blockSize, blockSize, true);
    const auto block = ApplyFixups(bytes, "INDX", Fmt("root index block %d", i), i * blockSize);
    ParseIndexEntries(*block, 24, entries);
  }
  return entries;
}

// Appends one node's entries. The offsets in the node header count from headerPos, not from the
// start of the buffer.
void TNtfs::ParseIndexEntries(const TParseBuffer& buffer, int64_t headerPos, TNtfsDirEntries& entries) const {
  const std::string& name = buffer.Name();
  const int64_t entriesOffset = buffer.ReadU32(headerPos);
  const int64_t indexLength = buffer.ReadU32(headerPos + 4);
  const int64_t end = headerPos + indexLength;
  if (entriesOffset < 16 || indexLength < entriesOffset || end > buffer.Size()) {
    throw EParseError(rkOther, "%s: index node header is invalid", name);
  }
  int64_t pos = headerPos + entriesOffset;
  while (pos + 16 <= end) {
    const int64_t entryLength = buffer.ReadU16(pos + 8);
    const int64_t keyLength = buffer.ReadU16(pos + 10);
    const uint16_t flags = buffer.ReadU16(pos + 12);
    // The minimum of 16 also makes pos advance, so a zero length cannot loop for ever.
    if (entryLength < 16 || entryLength > end - pos) {
      throw EParseError(rkOther, "%s: index entry has length %d", name, entryLength);
    }
    // The end entry has no file name, so the flag is tested before the key length.
    if ((flags & 0x0002) != 0) break;
    // A file name key has 66 fixed bytes before the name, and the entry header takes 16 more.
    if (keyLength < 66 || entryLength < keyLength + 16) {
      throw EParseError(rkOther, "%s: index key has length %d", name, keyLength);
    }
    const int64_t nameLength = buffer.ReadU8(pos + 80);
    // The length counts UTF-16 units: the 12 of pagefile.sys need a key of at least 66 + 24 = 90
    // bytes.
    if (66 + 2 * nameLength > keyLength) throw EParseError(rkOther, "%s: file name overflows its index key", name);
    if (entries.size() >= kMaxRootEntries) throw EParseError(rkOther, "NTFS root directory exceeds the entry limit");
    entries.push_back(TNtfsDirEntry{buffer.ReadUtf16(pos + 82, 2 * nameLength), NtfsReference(buffer.ReadU64(pos))});
    pos += entryLength;
  }
}
