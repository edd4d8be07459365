/*
 * Turns raw NTFS structures into checked attributes and reads attribute data through their runs.
 * ReadBootSector comes first, as it sets the cluster size, record size and run geometry; LoadMft
 * then sets the MFT's runs and size, on which ReadMftEntry depends. FindAttribute ties the rest
 * together: it reads a record, has its fix-ups undone and its attributes parsed, and joins an
 * attribute whose pieces are spread over extension records. Malformed structures raise
 * EParseError, while signs of damage such as a torn write raise EDeclined with advice to run
 * chkdsk.
 */
#include "engine/fs/Fs.NtfsRecords.h"

#include <map>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Errors.h"

const char* const kChkdskSuffix = "; run chkdsk in the guest and shut it down cleanly";

namespace {

// Fix-ups are applied per 512 bytes, whatever sector size the boot sector gives.
constexpr int64_t kFixupStride = 512;
constexpr int64_t kMaxClusterSize = 2097152;
constexpr int64_t kMinClusterCount = 16;
// With clusters of at most 2 MB, this count keeps byte offsets within a volume below 2^53, well
// inside int64_t.
constexpr int64_t kMaxClusterCount = 4294967295;
constexpr int64_t kMaxAttributeList = 16777216;
// The largest count that fits the int32_t passed to ReadThroughRuns.
constexpr int64_t kMaxAttributeRead = 2147483647;
// Extension records parsed once per lookup; beyond this many, records are parsed afresh for
// every list entry that names them (the cache only saves time, it never changes a result).
constexpr size_t kMaxCachedExtensions = 256;

bool RecordIsPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// The first attribute of the type and name; with anyVcn false, a non-resident one must start at vcn.
const TNtfsAttribute* FindPiece(const TNtfsAttributes& attrs, uint32_t typeCode, const std::string& name, bool anyVcn,
                                int64_t vcn) {
  for (const auto& a : attrs) {
    if (a.TypeCode != typeCode || a.Name != name) continue;
    // A resident attribute has no VCN range, so it matches whatever vcn is asked for. The pointer
    // returned points into attrs and lives no longer than it.
    if (anyVcn || !a.NonResident || a.LowestVcn == vcn) return &a;
  }
  return nullptr;
}

}  // namespace

// Only the pointer to the container is kept, so the container must outlive this object.
TNtfs::TNtfs(TContainer& container, int64_t volumeStart, int64_t volumeLength)
    : container_(&container), volumeStart_(volumeStart), volumeLength_(volumeLength) {}

// Works in locals and sets the fields only after the checks have passed, so a rejected boot sector
// leaves them unchanged.
void TNtfs::ReadBootSector() {
  auto boot = container_->ReadStructure("NTFS boot sector", volumeStart_, 512);
  const int64_t bps = boot->ReadU16(11);
  if (bps < 256 || bps > 4096 || !RecordIsPowerOfTwo(bps)) {
    throw EParseError(rkOther, "NTFS bytes per sector %d is invalid", bps);
  }
  const int64_t code = boot->ReadU8(13);
  int64_t spc;
  // Codes 1 to 128 are the sector count itself. Codes from 0xF4 up are negative powers of two:
  // 0xF4 is 244, which gives 1 << 12 = 4096 sectors.
  if (code >= 1 && code <= 128) {
    spc = code;
  } else if (code >= 0xF4) {
    spc = int64_t{1} << (256 - code);
  } else {
    throw EParseError(rkOther, "NTFS sectors per cluster code %d is invalid", code);
  }
  if (!RecordIsPowerOfTwo(spc)) throw EParseError(rkOther, "NTFS sectors per cluster %d is not a power of two", spc);
  const int64_t clusterSize = bps * spc;
  if (clusterSize > kMaxClusterSize) throw EParseError(rkOther, "NTFS cluster size %d exceeds 2 MB", clusterSize);
  const int64_t totalSectors = boot->ReadI64(40);
  // Dividing the length rather than multiplying the sector count keeps a huge count from
  // overflowing.
  if (totalSectors < 1 || totalSectors > volumeLength_ / bps) {
    throw EParseError(rkOther, "NTFS total sectors %d does not fit the %d-byte partition", totalSectors, volumeLength_);
  }
  // Sectors that do not fill a last cluster are dropped by the division.
  const int64_t clusterCount = totalSectors / spc;
  if (clusterCount < kMinClusterCount || clusterCount > kMaxClusterCount) {
    throw EParseError(rkOther, "NTFS cluster count %d is implausible", clusterCount);
  }
  const int64_t mftCluster = boot->ReadI64(48);
  if (mftCluster < 0 || mftCluster >= clusterCount) {
    throw EParseError(rkOther, "NTFS $MFT cluster %d lies outside the volume", mftCluster);
  }
  const int64_t recordCode = boot->ReadU8(64);
  const int64_t recordSize =
      (recordCode & 0x80) != 0 ? int64_t{1} << ((256 - recordCode) % 32) : clusterSize * recordCode;
  if (recordSize < 256 || recordSize > 65536 || !RecordIsPowerOfTwo(recordSize)) {
    throw EParseError(rkOther, "NTFS MFT entry size %d is invalid", recordSize);
  }
  bytesPerSector_ = static_cast<int32_t>(bps);
  clusterSize_ = static_cast<int32_t>(clusterSize);
  clusterCount_ = clusterCount;
  mftCluster_ = mftCluster;
  mftRecordSize_ = static_cast<int32_t>(recordSize);
  geometry_ = MakeRunGeometry(*container_, volumeStart_, clusterSize_, clusterCount_);
}

// Undoes the update sequence: NTFS replaces the last two bytes of each 512-byte stride with a
// common number and keeps the originals in an array near the header. Bytes are repaired in place,
// so a caller must not pass the same bytes twice.
std::unique_ptr<TParseBuffer> TNtfs::ApplyFixups(TBytes& bytes, const std::string& signature, const std::string& name,
                                                 int64_t baseOffset) const {
  const auto size = static_cast<int64_t>(bytes.size());
  if (size < 8) throw EParseError(rkOther, "%s is too short for a record header", name);
  const std::string head(bytes.begin(), bytes.begin() + 4);
  // BAAD is tested before the expected signature, so that a record marked as damaged is reported
  // as damage and not as a wrong format.
  if (head == "BAAD") throw EDeclined(rkDamaged, "%s is marked BAAD%s", name, kChkdskSuffix);
  if (head != signature) throw EParseError(rkOther, "%s has no %s signature", name, signature);
  const int64_t usaOffset = GetU16LE(bytes, 4);
  const int64_t usaCount = GetU16LE(bytes, 6);
  // The array holds the common number and one word per stride, so a 1024-byte record needs a count
  // of 3. It must end by byte 510, where the first replaced word lies, or the repair would
  // overwrite the array itself.
  if (usaCount < 2 || usaCount - 1 != size / kFixupStride || usaOffset < 8 || usaOffset + 2 * usaCount > 510) {
    throw EParseError(rkOther, "%s has a malformed update sequence array", name);
  }
  const uint16_t usn = GetU16LE(bytes, usaOffset);
  for (int64_t i = 1; i < usaCount; ++i) {
    // The last word of stride i: 510 for the first, 1022 for the second.
    const int64_t pos = i * kFixupStride - 2;
    // A stride with another number was not written together with the rest, so the record mixes old
    // and new contents.
    if (GetU16LE(bytes, pos) != usn) {
      throw EDeclined(rkDamaged, "%s has a torn write (fix-up mismatch)%s", name, kChkdskSuffix);
    }
    PutU16LE(bytes, pos, GetU16LE(bytes, usaOffset + 2 * i));
  }
  return std::make_unique<TParseBuffer>(name, bytes, baseOffset);
}

// Expects a record whose fix-ups are already undone. It walks the attributes up to the end marker
// or the used size, whichever comes first, and copies out what later steps need.
TNtfsAttributes TNtfs::ParseAttributes(const TParseBuffer& record) const {
  const std::string& name = record.Name();
  const int64_t used = record.ReadU32(24);
  if (used < 48 || used > record.Size()) throw EParseError(rkOther, "%s: used size %d is invalid", name, used);
  int64_t offset = record.ReadU16(20);
  if (offset < 42 || offset >= used) {
    throw EParseError(rkOther, "%s: first attribute offset %d is invalid", name, offset);
  }
  TNtfsAttributes result;
  // Type and length take 8 bytes, and both must lie within the used part.
  while (offset + 8 <= used) {
    const uint32_t type = record.ReadU32(offset);
    if (type == kNtfsEndMarker) break;
    const int64_t length = record.ReadU32(offset + 4);
    // The minimum length makes offset advance, and comparing with used - offset keeps the
    // attribute inside the used part.
    if (length < 24 || length % 8 != 0 || length > used - offset) {
      throw EParseError(rkOther, "%s: attribute 0x%x has length %d", name, type, length);
    }
    TNtfsAttribute a;
    a.Found = true;
    a.TypeCode = type;
    a.HeaderOffset = offset;
    a.NonResident = record.ReadU8(offset + 8) != 0;
    const int64_t nameLength = record.ReadU8(offset + 9);
    const int64_t nameOffset = record.ReadU16(offset + 10);
    a.Flags = record.ReadU16(offset + 12);
    // The name offset is checked only when there is a name; an unnamed attribute keeps the empty
    // string that lookups compare with.
    if (nameLength >= 1) {
      if (nameOffset < 16 || nameOffset + 2 * nameLength > length) {
        throw EParseError(rkOther, "%s: attribute name lies outside the attribute", name);
      }
      a.Name = record.ReadUtf16(offset + nameOffset, 2 * nameLength);
    }
    if (a.NonResident) {
      // The sizes are read up to byte 63, so a shorter header would run into the next attribute.
      if (length < 64) throw EParseError(rkOther, "%s: non-resident attribute is only %d bytes", name, length);
      a.LowestVcn = record.ReadI64(offset + 16);
      const int64_t pairsOffset = record.ReadU16(offset + 32);
      a.AllocatedSize = record.ReadI64(offset + 40);
      a.DataSize = record.ReadI64(offset + 48);
      a.InitializedSize = record.ReadI64(offset + 56);
      // Negative values are refused here so that later range checks can subtract these sizes
      // freely.
      if (a.LowestVcn < 0 || a.AllocatedSize < 0 || a.DataSize < 0 || a.InitializedSize < 0 ||
          a.DataSize < a.InitializedSize || pairsOffset < 64 || pairsOffset > length) {
        throw EParseError(rkOther, "%s: non-resident attribute 0x%x has invalid sizes", name, type);
      }
      // Run offsets are counted from the attribute's start, and decoding may not go past its end.
      a.Runs = DecodeRuns(record, offset + pairsOffset, offset + length, a.LowestVcn);
    } else {
      const int64_t valueLength = record.ReadU32(offset + 16);
      const int64_t valueOffset = record.ReadU16(offset + 20);
      if (valueOffset < 24 || valueOffset + valueLength > length) {
        throw EParseError(rkOther, "%s: resident value lies outside the attribute", name);
      }
      a.ValueOffset = valueOffset;
      a.Value = record.ReadBytes(offset + valueOffset, valueLength);
      // Set for resident values too, so callers can use DataSize without asking where the data
      // lives.
      a.DataSize = valueLength;
    }
    result.push_back(std::move(a));
    offset += length;
  }
  return result;
}

// Decodes the packed run list. The low half of a header byte gives the size of the length field
// and the high half the size of the offset field. The bytes 21 08 00 10 mean one length byte and
// two offset bytes: 8 clusters, 4096 clusters past the previous run.
TRunArray TNtfs::DecodeRuns(const TParseBuffer& buffer, int64_t start, int64_t stop, int64_t firstVcn) const {
  const std::string& name = buffer.Name();
  TRunArray runs;
  int64_t lcn = 0;
  int64_t vcn = firstVcn;
  int64_t pos = start;
  while (pos < stop) {
    const uint8_t header = buffer.ReadU8(pos);
    if (header == 0) break;
    const int64_t lengthSize = header & 0x0F;
    const int64_t offsetSize = header >> 4;
    if (lengthSize < 1 || lengthSize > 8 || offsetSize > 8 || pos + 1 + lengthSize + offsetSize > stop) {
      throw EParseError(rkOther, "%s: malformed data run header 0x%.2x", name, header);
    }
    uint64_t length = 0;
    // Little-endian, gathered unsigned, so a field of 8 bytes cannot turn negative before the
    // range check.
    for (int64_t i = 0; i < lengthSize; ++i) length |= uint64_t{buffer.ReadU8(pos + 1 + i)} << (8 * i);
    if (length < 1 || length > static_cast<uint64_t>(clusterCount_)) {
      throw EParseError(rkOther, "%s: data run of %d clusters is invalid", name, length);
    }
    const auto clusters = static_cast<int64_t>(length);
    // A run with no offset field is a hole. It advances the VCN but leaves lcn alone, as the next
    // delta counts from the last real run.
    if (offsetSize == 0) {
      runs.push_back(TRun{vcn, -1, clusters});
    } else {
      uint64_t raw = 0;
      for (int64_t i = 0; i < offsetSize; ++i) raw |= uint64_t{buffer.ReadU8(pos + 1 + lengthSize + i)} << (8 * i);
      // Offsets are signed, so a short field is sign-extended: the single byte 0xF0 becomes -16. A
      // full 8 bytes need no extension, and shifting by 64 would be undefined.
      if (offsetSize < 8 && (raw >> (8 * offsetSize - 1)) & 1) raw |= ~uint64_t{0} << (8 * offsetSize);
      const auto delta = static_cast<int64_t>(raw);
      // Bounding the delta first keeps the addition below from overflowing.
      if (delta < -clusterCount_ || delta > clusterCount_) {
        throw EParseError(rkOther, "%s: data run delta %d is outside the volume", name, delta);
      }
      const int64_t next = lcn + delta;
      // clusters is at most clusterCount_, so the subtraction cannot go below zero, whereas next +
      // clusters is never formed.
      if (next < 0 || next > clusterCount_ - clusters) {
        throw EParseError(rkOther, "%s: data run at cluster %d (%d clusters) lies outside the volume", name, next,
                          clusters);
      }
      lcn = next;
      runs.push_back(TRun{vcn, lcn, clusters});
    }
    vcn = CheckedAdd(vcn, clusters);
    pos += 1 + lengthSize + offsetSize;
  }
  return runs;
}

// Returns exactly count bytes or throws. requireInitialised is for metadata that must have been
// written in full; without it, a range past the initialised size is accepted.
TBytes TNtfs::ReadAttributeData(const TNtfsAttribute& attribute, int64_t offset, int64_t count,
                                bool requireInitialised) const {
  if (count > kMaxAttributeRead) throw EParseError(rkOther, "Attribute read of %d bytes is too large", count);
  // An empty read returns before the range checks, so its offset is not looked at.
  if (count == 0) return TBytes();
  if (attribute.NonResident) {
    // Written as a subtraction because offset + count could overflow for a large offset.
    if (offset < 0 || count < 0 || offset > attribute.DataSize - count) {
      throw EParseError(rkOther, "Read %d+%d exceeds the %d-byte attribute", offset, count, attribute.DataSize);
    }
    if (requireInitialised && offset + count > attribute.InitializedSize) {
      throw EDeclined(rkDamaged, "NTFS metadata is not fully initialised (%d of %d bytes)%s", attribute.InitializedSize,
                      attribute.DataSize, kChkdskSuffix);
    }
    TBytes out(static_cast<size_t>(count));
    // The reader is given the initialised size, not the data size, as the end of the stored data.
    ReadThroughRuns(geometry_, attribute.Runs, attribute.InitializedSize, offset, out.data(),
                    static_cast<int32_t>(count), "NTFS data");
    return out;
  }
  const auto valueLength = static_cast<int64_t>(attribute.Value.size());
  if (offset < 0 || count < 0 || offset > valueLength - count) {
    throw EParseError(rkOther, "Read %d+%d exceeds the %d-byte resident attribute", offset, count, valueLength);
  }
  return TBytes(attribute.Value.begin() + offset, attribute.Value.begin() + offset + count);
}

// Reads one record through the MFT's own runs, so mftRuns_ and mftSize_ must already be set. A
// free record is an error here, because a reference led to it.
std::unique_ptr<TParseBuffer> TNtfs::ReadMftEntry(int64_t index) const {
  const std::string name = Fmt("MFT entry %d", index);
  if (index < 0 || index >= mftSize_ / mftRecordSize_) {
    throw EParseError(rkOther, "%s lies beyond the %d-byte MFT", name, mftSize_);
  }
  const int64_t base = index * mftRecordSize_;
  TBytes bytes(static_cast<size_t>(mftRecordSize_));
  ReadThroughRuns(geometry_, mftRuns_, mftSize_, base, bytes.data(), mftRecordSize_, "NTFS $MFT");
  auto record = ApplyFixups(bytes, "FILE", name, base);
  if ((record->ReadU16(22) & 0x0001) == 0) throw EParseError(rkOther, "%s is not in use", name);
  return record;
}

// Adds one piece found through an attribute list. The runs are checked to follow on from VCN 0
// as they arrive, with the same message the final check gives, so that a list naming one piece
// many times cannot make the lookup gather runs without bound.
void TNtfs::AppendPiece(TNtfsAttribute& result, const TNtfsAttribute& piece, int64_t entry, int64_t& nextVcn) const {
  if (!result.Found) {
    // The first piece supplies the sizes and flags of the whole attribute; later pieces add only
    // their runs.
    result = piece;
  } else {
    if (!piece.NonResident || !result.NonResident) {
      throw EParseError(rkOther, "MFT entry %d: resident attribute split across the list", entry);
    }
    result.Runs.insert(result.Runs.end(), piece.Runs.begin(), piece.Runs.end());
  }
  if (!result.NonResident) return;
  for (const auto& run : piece.Runs) {
    // nextVcn starts at 0 and moves on by each run's length: after runs of 8 and 4 clusters the
    // next must start at VCN 12. A repeated or skipped piece fails here.
    if (run.Vcn != nextVcn) {
      throw EParseError(rkOther, "%s: data runs are not contiguous at VCN %d", Fmt("MFT entry %d", entry), nextVcn);
    }
    nextVcn = CheckedAdd(nextVcn, run.Length);
  }
}

// Returns a copy with its runs joined, or one with Found false if there is no such attribute.
// Without an attribute list the base record holds everything; with one, only the pieces the list
// names are used.
TNtfsAttribute TNtfs::FindAttribute(int64_t entry, uint32_t typeCode, const std::string& name) const {
  auto record = ReadMftEntry(entry);
  const TNtfsAttributes attrs = ParseAttributes(*record);
  const TNtfsAttribute* list = nullptr;
  for (const auto& a : attrs) {
    if (a.TypeCode == kNtfsAttrList) list = &a;
  }
  if (list == nullptr) {
    const TNtfsAttribute* found = FindPiece(attrs, typeCode, name, true, 0);
    return found != nullptr ? *found : TNtfsAttribute();
  }
  if (list->DataSize > kMaxAttributeList) {
    throw EParseError(rkOther, "MFT entry %d has a %d-byte attribute list", entry, list->DataSize);
  }
  // The list itself may be non-resident, so it is read as attribute data, and its last bytes must
  // be initialised.
  const TParseBuffer lb(Fmt("MFT entry %d attribute list", entry), ReadAttributeData(*list, 0, list->DataSize, true),
                        0);
  std::map<int64_t, TNtfsAttributes> extensions;
  TNtfsAttribute result;
  int64_t nextVcn = 0;
  int64_t pos = 0;
  // 26 bytes are the fixed part of a list entry, up to the point where a name may start.
  while (pos + 26 <= lb.Size()) {
    const uint32_t type = lb.ReadU32(pos);
    if (type == 0) break;
    const int64_t length = lb.ReadU16(pos + 4);
    if (length < 26 || length > lb.Size() - pos) {
      throw EParseError(rkOther, "MFT entry %d: attribute list entry has length %d", entry, length);
    }
    const int64_t nameLength = lb.ReadU8(pos + 6);
    const int64_t nameOffset = lb.ReadU8(pos + 7);
    if (nameOffset + 2 * nameLength > length) {
      throw EParseError(rkOther, "MFT entry %d: attribute list name overflows its entry", entry);
    }
    if (type == typeCode && lb.ReadUtf16(pos + nameOffset, 2 * nameLength) == name) {
      const int64_t vcn = lb.ReadI64(pos + 8);
      const int64_t holder = NtfsReference(lb.ReadU64(pos + 16));
      // Entries held by the base record use the attributes already parsed, with no second read.
      const TNtfsAttributes* source = &attrs;
      TNtfsAttributes uncached;
      if (holder != entry) {
        auto cached = extensions.find(holder);
        if (cached != extensions.end()) {
          source = &cached->second;
        } else {
          auto ext = ReadMftEntry(holder);
          // The extension must name this entry as its base; otherwise the list could pull in
          // another file's attribute.
          if (NtfsReference(ext->ReadU64(32)) != entry) {
            throw EParseError(rkOther, "MFT entry %d is not an extension of entry %d", holder, entry);
          }
          uncached = ParseAttributes(*ext);
          if (extensions.size() < kMaxCachedExtensions) {
            // A map element stays in place when others are inserted, so the pointer remains valid.
            source = &(extensions[holder] = std::move(uncached));
          } else {
            // uncached lives to the end of this block, long enough for AppendPiece to copy from
            // it.
            source = &uncached;
          }
        }
      }
      // The VCN picks the right piece when one record holds several of the same type and name.
      const TNtfsAttribute* piece = FindPiece(*source, typeCode, name, false, vcn);
      if (piece != nullptr) AppendPiece(result, *piece, entry, nextVcn);
    }
    pos += length;
  }
  if (result.Found && result.NonResident) {
    // AppendPiece has checked the order of the runs; this final check also takes in the data size
    // and cluster size.
    CheckRunsContiguous(result.Runs, result.DataSize, clusterSize_, Fmt("MFT entry %d", entry));
  }
  return result;
}

// The MFT describes itself, so loading takes two steps: entry 0 is read straight from the boot
// sector's cluster, and the runs found there are then used to look up the complete $DATA.
void TNtfs::LoadMft() {
  const int64_t offset = CheckedMul(mftCluster_, clusterSize_);
  if (offset > volumeLength_ - mftRecordSize_) throw EParseError(rkOther, "NTFS $MFT lies outside the volume");
  TBytes bytes(static_cast<size_t>(mftRecordSize_));
  // ReadMftEntry cannot be used yet, since it needs the runs this record is about to supply.
  container_->Read(CheckedAdd(volumeStart_, offset), bytes.data(), mftRecordSize_);
  auto record = ApplyFixups(bytes, "FILE", "MFT entry 0", 0);
  const TNtfsAttributes attrs = ParseAttributes(*record);
  const TNtfsAttribute* data = nullptr;
  for (const auto& a : attrs) {
    if (a.TypeCode == kNtfsData && a.Name.empty()) data = &a;
  }
  if (data == nullptr || !data->NonResident || data->Runs.empty()) {
    throw EParseError(rkOther, "NTFS $MFT has no usable $DATA attribute");
  }
  // Provisional values: FindAttribute reads entry 0 again, and perhaps extension records, through
  // these runs.
  mftRuns_ = data->Runs;
  mftSize_ = data->DataSize;
  const TNtfsAttribute full = FindAttribute(0, kNtfsData, "");
  if (!full.Found) throw EParseError(rkOther, "NTFS $MFT $DATA vanished when followed through its attribute list");
  // A list may hand back a resident first piece: the MFT cannot be read through that.
  if (!full.NonResident || full.Runs.empty()) throw EParseError(rkOther, "NTFS $MFT has no usable $DATA attribute");
  // Replaces the first piece's runs with the joined list, so records in later fragments can be
  // reached.
  mftRuns_ = full.Runs;
  mftSize_ = full.DataSize;
  // Records past the initialised size were not written, so none of them could be relied on.
  if (full.InitializedSize < mftSize_) {
    throw EDeclined(rkDamaged, "NTFS $MFT is not fully initialised; run chkdsk in the guest and shut it down cleanly");
  }
  // Room for at least 16 records is required: 16384 bytes with records of 1024.
  if (mftSize_ < 16 * int64_t{mftRecordSize_}) throw EParseError(rkOther, "NTFS $MFT is only %d bytes", mftSize_);
}
