/*
 * Fills a disk layout from the primary GPT. The header sector is read first, and its signature,
 * size field, checksum and own address are checked before its other fields are used. Those fields
 * must then fit the disk before the entry array is read, and the array's checksum must match
 * before an entry becomes a partition. Impossible values raise EParseError, while a wrong checksum
 * raises EDeclined, so callers can tell the two apart.
 */
#include "engine/disk/Disk.Gpt.h"

#include <zlib.h>

#include "engine/core/Core.Checked.h"

namespace {

constexpr int64_t kMinHeaderSize = 92;
constexpr uint32_t kMaxEntryCount = 131072;
constexpr int64_t kMaxArrayBytes = 16777216;
constexpr int64_t kNameOffset = 56;
constexpr int64_t kNameBytes = 72;

uint32_t Crc32(const uint8_t* data, int64_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes a 32-bit length; the callers stay far below it, but walk in steps anyway.
  while (size > 0) {
    const auto n = static_cast<uInt>(std::min<int64_t>(size, 1 << 30));
    crc = crc32(crc, data, n);
    data += n;
    size -= n;
  }
  return static_cast<uint32_t>(crc);
}

// The UTF-16LE name up to the first zero character.
std::string EntryName(const TParseBuffer& entries, int64_t at) {
  // At most 36 two-byte units are looked at. The smallest entry ReadGpt accepts is 128 bytes, and
  // 56 + 72 = 128, so the scan stays inside its entry.
  int64_t bytes = 0;
  while (bytes < kNameBytes && entries.ReadU16(at + bytes) != 0) bytes += 2;
  return entries.ReadUtf16(at, bytes);
}

}  // namespace

bool HasGptSignature(const TParseBuffer& sector) { return sector.Size() >= 8 && sector.HasSignature(0, "EFI PART"); }

uint32_t GptHeaderCrc(const TParseBuffer& header, int64_t headerSize) {
  TBytes copy = header.ReadBytes(0, headerSize);
  // The stored checksum was computed with its own field zeroed. Working on a copy keeps the buffer
  // intact, since ReadGpt still reads bytes 16..19 from it.
  for (size_t i = 16; i < 20 && i < copy.size(); ++i) copy[i] = 0;
  return Crc32(copy.data(), static_cast<int64_t>(copy.size()));
}

void ReadGpt(TDiskLayout& layout, TContainer& container) {
  layout.Scheme = psGpt;
  layout.Partitions.clear();
  const int32_t s = container.SectorSize();
  const uint64_t disk = static_cast<uint64_t>(container.VirtualSize()) / static_cast<uint64_t>(s);

  uint64_t firstUsable, lastUsable, arrayLba;
  uint32_t count, size, arrayCrc;
  {
    auto header = container.ReadStructure("GPT header", s, s);
    if (!HasGptSignature(*header)) throw EParseError(rkDamaged, "No GPT signature at LBA 1");
    const uint32_t headerSize = header->ReadU32(12);
    // The checksum runs over headerSize bytes of a one-sector buffer, so this bound has to come
    // before it.
    if (headerSize < kMinHeaderSize || headerSize > static_cast<uint32_t>(s)) {
      throw EParseError(rkDamaged, "GPT header size %d is not in %d..%d", headerSize, kMinHeaderSize, s);
    }
    if (GptHeaderCrc(*header, headerSize) != header->ReadU32(16)) {
      throw EDeclined(rkDamaged, "The primary GPT header checksum is wrong; repair the disk in the guest first");
    }
    const uint64_t myLba = header->ReadU64(24);
    if (myLba != 1) throw EParseError(rkDamaged, "GPT header claims to live at LBA %d", myLba);
    firstUsable = header->ReadU64(40);
    lastUsable = header->ReadU64(48);
    arrayLba = header->ReadU64(72);
    count = header->ReadU32(80);
    size = header->ReadU32(84);
    arrayCrc = header->ReadU32(88);
  }
  if (size < 128 || size > 4096 || size % 8 != 0) throw EParseError(rkDamaged, "GPT entry size %d is invalid", size);
  if (count < 1 || count > kMaxEntryCount) throw EParseError(rkDamaged, "GPT entry count %d is implausible", count);
  const int64_t arrayBytes = static_cast<int64_t>(count) * size;
  if (arrayBytes > kMaxArrayBytes) {
    throw EParseError(rkDamaged, "GPT entry array of %d bytes is implausible", arrayBytes);
  }
  // Testing arrayLba against disk first keeps the subtraction from wrapping. The byte count is
  // rounded up to sectors: 128 entries of 128 bytes are 16384 bytes, or 32 sectors of 512.
  if (arrayLba < 2 || arrayLba >= disk ||
      (disk - arrayLba) < static_cast<uint64_t>(arrayBytes + s - 1) / static_cast<uint64_t>(s)) {
    throw EParseError(rkDamaged, "GPT entry array lies outside the disk");
  }
  if (firstUsable > lastUsable || lastUsable >= disk) {
    throw EParseError(rkDamaged, "GPT usable range lies outside the disk");
  }

  auto entries =
      container.ReadStructure("GPT entries", CheckedMul(CheckedI64(arrayLba), s), static_cast<int32_t>(arrayBytes));
  if (Crc32(entries->Ptr(0, arrayBytes), arrayBytes) != arrayCrc) {
    throw EDeclined(rkDamaged, "The GPT partition entries checksum is wrong; repair the disk in the guest first");
  }
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t at = static_cast<int64_t>(i) * size;
    const TGuid type = entries->ReadGuid(at);
    // A null type marks an unused slot, which may lie between used ones, so the scan goes on to
    // the last entry.
    if (type.IsNull()) continue;
    const uint64_t first = entries->ReadU64(at + 32);
    const uint64_t last = entries->ReadU64(at + 40);
    if (first > last || first < firstUsable || last > lastUsable) {
      throw EParseError(rkDamaged, "GPT entry %d spans %d..%d, outside the usable range %d..%d", i + 1, first, last,
                        firstUsable, lastUsable);
    }
    TPartition p;
    // The last sector is inclusive, hence the + 1: sectors 2048..4095 of 512 bytes give start
    // 1048576 and length 1048576.
    InitPartition(p, CheckedMul(CheckedI64(first), s), CheckedMul(CheckedI64(last - first + 1), s));
    p.TypeGuid = type;
    p.TypeName = GptTypeName(type);
    p.TypeScheme = psGpt;
    p.Name = EntryName(*entries, at + kNameOffset);
    AddPartition(layout, p);
  }
}
