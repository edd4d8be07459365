// LVM2 metadata text and physical volumes. Byte 0 chooses what the rest is:
// - even: metadata text, parsed and read as a volume group whose physical volumes are the ones
//   the text lists, 64 MiB each;
// - odd: a disk in pieces (TPieceFuzzDisk) walked by ReadDiskLayout, logical volumes and thin
//   pools included; unless bit 1 is set, the label, metadata-area header and metadata-text
//   checksums of physical volumes at bytes 0 and 1 MiB are made right first, so that mutations
//   reach what lies behind them.
// Bad input must end in EPnxError or EArithOverflow; the results must keep what the walker's
// callers rely on.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/Core.Checked.h"
#include "engine/disk/Disk.Lvm.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/volume/Volume.Walk.h"
#include "fuzz/Fuzz.Disks.h"

namespace {

constexpr int64_t kMiB = 1048576;

// Adds whole-buffer reads and writes to the piece disk, so that checksums can be recomputed over
// its contents before the walker sees them.
class TLvmFuzzDisk : public TPieceFuzzDisk {
 public:
  using TPieceFuzzDisk::TPieceFuzzDisk;
  void Patch(int64_t offset, const TBytes& bytes) {
    if (offset >= 0) Put(offset, bytes.data(), bytes.size(), VirtualSize(), 4096);
  }
  // The count is narrowed to 32 bits for Read, so callers bound it first; the largest request here
  // is the 4 MiB cap in FixArea.
  TBytes Get(int64_t offset, int64_t count) {
    TBytes b(static_cast<size_t>(count));
    Read(offset, b.data(), static_cast<int32_t>(count));
    return b;
  }
  void PutU32(int64_t offset, uint32_t v) {
    TBytes b(4);
    PutU32LE(b, 0, v);
    Patch(offset, b);
  }
};

// Takes the area's offset relative to pv. The text checksum is written first because it sits at
// byte 56 of the header, inside the range that the header's own checksum covers.
void FixArea(TLvmFuzzDisk& d, int64_t pv, uint64_t offset, uint64_t size) {
  const int64_t n = d.VirtualSize();
  // Testing offset before subtracting keeps the unsigned difference from wrapping, and the 1024
  // minimum does the same for size - 512 below.
  if (offset > static_cast<uint64_t>(n) || size < 1024 || size > static_cast<uint64_t>(n) - offset) return;
  const int64_t area = pv + static_cast<int64_t>(offset);
  // The test above leaves out pv, so an area of the volume at 1 MiB could still run past the
  // disk's end.
  if (area + static_cast<int64_t>(size) > n) return;
  const TBytes h = d.Get(area, 512);
  const uint64_t t = GetU64LE(h, 40), len = GetU64LE(h, 48);
  // The text is circular: past the area's end it goes on at byte 512, behind the header. With size
  // 4096, t 3584 and len 1000, first is 512 and the other 488 bytes come from area + 512.
  if (t >= 512 && t < size && len >= 1 && len <= size - 512 && len <= 4 * kMiB) {
    const int64_t first = std::min<int64_t>(static_cast<int64_t>(len), static_cast<int64_t>(size - t));
    TBytes text = d.Get(area + static_cast<int64_t>(t), first);
    const TBytes rest = d.Get(area + 512, static_cast<int64_t>(len) - first);
    text.insert(text.end(), rest.begin(), rest.end());
    d.PutU32(area + 56, LvmCrc(text.data(), text.size()));
  }
  const TBytes fixed = d.Get(area, 512);
  d.PutU32(area, LvmCrc(fixed.data() + 4, 508));
}

void FixPv(TLvmFuzzDisk& d, int64_t pv) {
  if (pv + 2048 > d.VirtualSize()) return;
  const TBytes head = d.Get(pv, 2048);
  const int32_t sector = FindLvmLabel(head);
  if (sector < 0) return;
  const int64_t l = static_cast<int64_t>(sector) * 512;
  // The offset counts from the label's sector. With h = 32 the descriptors start 72 bytes into it,
  // leaving room for 27 pairs of 16 bytes.
  const uint32_t h = GetU32LE(head, l + 20);
  if (h >= 32 && h + 40 <= 512) {
    int64_t at = l + h + 40;
    // Two lists follow each other, each closed by an all-zero pair. Only pairs of the second are
    // metadata areas; the sector's end stops a list that has no terminator.
    for (int list = 0; list < 2 && at + 16 <= l + 512; at += 16) {
      const uint64_t offset = GetU64LE(head, at), size = GetU64LE(head, at + 8);
      if (offset == 0 && size == 0) {
        ++list;
      } else if (list == 1) {
        FixArea(d, pv, offset, size);
      }
    }
  }
  // Read again rather than taken from head, since an area overlapping this sector may have just
  // been patched.
  const TBytes label = d.Get(pv + l, 512);
  d.PutU32(pv + l + 16, LvmCrc(label.data() + 20, 492));
}

void CheckLayout(TContainer& disk, const TDiskLayout& layout, const TVolumeMapArray& maps) {
  FuzzCheck(maps.size() == layout.Partitions.size());
  for (size_t i = 0; i < maps.size(); ++i) {
    const TPartition& p = layout.Partitions[i];
    const TVolumeMap& m = *maps[i];
    FuzzCheck(p.Index == static_cast<int32_t>(i + 1));
    FuzzCheck(m.Virtual() == p.Virtual);
    if (!p.Virtual) {
      FuzzCheck(p.Start >= 0 && p.Length >= 0 && p.Length <= disk.VirtualSize() - p.Start);
      // The map must lie within its partition, not merely on the disk; comparing differences
      // avoids an overflowing sum.
      FuzzCheck(m.Start() >= p.Start && m.Length() >= 0 && m.Start() - p.Start <= p.Length - m.Length());
    }
    if (m.Allocation() != nullptr) {
      FuzzCheck(m.ClusterSize() > 0 && m.Allocation()->Count() == m.ClusterCount());
      FuzzCheck(m.ClusterCount() <= m.Length() / m.ClusterSize());
      for (const TDiscardable& d : m.Discardables()) {
        for (const TExtent& e : d.Extents) FuzzCheck(e.Start >= 0 && e.Length > 0 && e.End() <= m.ClusterCount());
      }
    } else {
      FuzzCheck(!m.Reason().empty());
    }
  }
}

void FuzzText(const std::string& text) {
  TLvmParser parser;
  const std::unique_ptr<TLvmNode> root = parser.Parse(text);
  TLvmPvs pvs;
  TDiskLayout layout;
  layout.Scheme = psGpt;
  if (!root->Children().empty()) {
    if (const TLvmNode* list = root->Children()[0]->FindChild("physical_volumes")) {
      for (const auto& child : list->Children()) {
        // Sixteen volumes end at 1025 MiB; later children are ignored.
        if (pvs.size() == 16) break;
        TPartition p;
        InitPartition(p, kMiB + 64 * kMiB * static_cast<int64_t>(pvs.size()), 64 * kMiB);
        AddPartition(layout, p);
        TLvmPv pv;
        pv.Id = child->GetString("id", "");
        pv.PartIndex = p.Index;
        pv.Start = p.Start;
        pv.Length = p.Length;
        pvs.push_back(pv);
      }
    }
  }
  TLvmVolumes volumes;
  ReadVolumeGroup(text, pvs, volumes);
  for (const TLvmVolume& v : volumes) {
    int64_t pos = 0;
    for (const TLvmSegment& s : v.Segments) {
      FuzzCheck(s.Length > 0 && s.PvIndex >= 1 && s.PvIndex <= static_cast<int32_t>(pvs.size()));
      // PvIndex counts from 1, so its range is checked before it is used as an index.
      const TLvmPv& pv = pvs[static_cast<size_t>(s.PvIndex - 1)];
      FuzzCheck(s.DiskOffset >= pv.Start && s.Length <= pv.Start + pv.Length - s.DiskOffset);
      // A readable linear volume is its segments, one after the other.
      if (v.Reason.empty() && v.SegType == "striped") FuzzCheck(s.LvOffset == pos);
      pos += s.Length;
    }
    // Segments of 4 and 8 MiB must start at 0 and 4 MiB and add up to a Size of 12 MiB. Volumes
    // with a Reason or another segment type are exempt.
    if (v.Reason.empty() && v.SegType == "striped") FuzzCheck(pos == v.Size);
    AddVolumePartitions(v, "LVM logical volume", v.VgName + "/" + v.LvName, layout);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  RegisterVolumeReaders();
  try {
    if ((data[0] & 1) == 0) {
      FuzzText(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
      return 0;
    }
    TLvmFuzzDisk disk(data + 1, size - 1);
    // A first byte of 1 gets its checksums repaired; 3 leaves the disk as given, which also
    // exercises the checksum refusals.
    if ((data[0] & 2) == 0) {
      FixPv(disk, 0);
      FixPv(disk, kMiB);
    }
    TDiskLayout layout;
    TVolumeMapArray maps = ReadDiskLayout(disk, layout);
    CheckLayout(disk, layout, maps);
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
