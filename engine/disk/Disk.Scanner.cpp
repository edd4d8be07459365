/*
 * Decides how a disk is divided by looking at its first two sectors, then fills the layout to
 * match. A disk that fits no case keeps scheme psNone and no partitions.
 */
#include "engine/disk/Disk.Scanner.h"

#include "engine/disk/Disk.Gpt.h"
#include "engine/disk/Disk.Mbr.h"
#include "engine/image/Image.BootSector.h"

void ScanPartitions(TDiskLayout& layout, TContainer& container) {
  layout = TDiskLayout{};
  const int32_t s = container.SectorSize();
  const int64_t n = container.VirtualSize();
  if (n < 2 * static_cast<int64_t>(s)) return;

  bool gpt, volume, mbrUsable;
  {
    auto sector0 = container.ReadStructure("Sector 0", 0, s);
    {
      auto sector1 = container.ReadStructure("Sector 1", s, s);
      gpt = HasGptSignature(*sector1);
    }
    volume = IsVolumeBootSector(*sector0);
    mbrUsable = IsUsableMbr(*sector0, n, s);
    if (!gpt && IsProtectiveMbr(*sector0)) {
      throw EDeclined(rkDamaged, "The protective MBR promises a GPT but LBA 1 holds none");
    }
  }
  // The order matters: a GPT disk normally carries a protective MBR as well, and a volume's boot
  // sector can end in the same 0x55 0xAA as an MBR.
  if (gpt) {
    ReadGpt(layout, container);
  } else if (volume) {
    layout.Scheme = psVolume;
    TPartition p;
    InitPartition(p, 0, n);
    p.TypeName = "Volume without partition table";
    AddPartition(layout, p);
  } else if (mbrUsable) {
    ReadMbr(layout, container);
  }
}
