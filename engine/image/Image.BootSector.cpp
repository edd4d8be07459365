/*
 * Tells volume boot sectors by fixed signatures, testing the names at offset 3 before FAT, whose
 * test also needs a jump opcode.
 */
#include "engine/image/Image.BootSector.h"

namespace {

// 4967D63B-2E29-4AD8-8399-F6A339E3D001 in its on-disk (mixed-endian) layout.
const TBytes& BitLockerGuid() {
  static const TBytes guid = {0x3B, 0xD6, 0x67, 0x49, 0x29, 0x2E, 0xD8, 0x4A,
                              0x83, 0x99, 0xF6, 0xA3, 0x39, 0xE3, 0xD0, 0x01};
  return guid;
}

}  // namespace

bool IsBitLockerBootSector(const TParseBuffer& sector) {
  if (sector.Size() < 512 || sector.ReadU8(510) != 0x55 || sector.ReadU8(511) != 0xAA) return false;
  if (sector.HasSignature(3, "-FVE-FS-")) return true;
  // Plain FAT volumes can carry MSWIN4.1 too, so the GUID must match as well.
  return sector.HasSignature(3, "MSWIN4.1") && sector.SameBytes(424, BitLockerGuid());
}

bool IsVolumeBootSector(const TParseBuffer& sector0) {
  if (sector0.Size() < 512) return false;
  if (sector0.HasSignature(3, "NTFS    ") || sector0.HasSignature(3, "EXFAT   ")) return true;
  if (IsBitLockerBootSector(sector0)) return true;
  const uint8_t jump = sector0.ReadU8(0);
  if (jump != 0xEB && jump != 0xE9) return false;
  // The four characters FAT1 cover both FAT12 and FAT16; FAT32 keeps its type text at 82.
  return sector0.HasSignature(54, "FAT1") || sector0.HasSignature(82, "FAT32   ");
}
