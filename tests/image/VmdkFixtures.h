// Split VMDK disks of any piece sizes, assembled from qemu-made sparse extents: qemu cuts pieces
// only at 2 GiB, so small multi-piece disks are made by converting slices of a raw disk to
// monolithicSparse, blanking each slice's own descriptor area (a piece carries none) and writing
// the descriptor file that names them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/Core.Buffer.h"
#include "tests/support/TestSupport.h"

namespace pnxcheck {

inline std::string VmdkSh(const std::string& s) { return pnxtest::Quote(s); }

// Blanks the descriptor area that the header of a sparse extent names.
inline void BlankEmbeddedDescriptor(const std::string& extent) {
  const std::vector<uint8_t> head = pnxtest::ReadFileBytes(extent);
  const uint64_t offset = GetU64LE(head, 28), sectors = GetU64LE(head, 36);
  pnxtest::PatchFile(extent, static_cast<int64_t>(offset) * 512, std::vector<uint8_t>(sectors * 512, 0));
}

inline std::string SplitDescriptorText(const std::vector<std::string>& extentLines,
                                       const std::string& extra = std::string()) {
  std::string text =
      "# Disk DescriptorFile\nversion=1\nCID=5eed1234\nparentCID=ffffffff\ncreateType=\"twoGbMaxExtentSparse\"\n\n"
      "# Extent description\n";
  for (const std::string& line : extentLines) text += line + "\n";
  text +=
      "\n# The Disk Data Base\n#DDB\n\nddb.virtualHWVersion = \"4\"\nddb.geometry.cylinders = \"75\"\n"
      "ddb.geometry.heads = \"16\"\nddb.geometry.sectors = \"63\"\nddb.adapterType = \"ide\"\n";
  return text + extra;
}

// Cuts the raw disk into pieces of the given sectors (their sum is the disk's) beside the
// descriptor, named "<stem>-s001.vmdk" on, each a sparse extent with qemu's 64 KiB grains.
inline void MakeSplitVmdk(const std::string& raw, const std::string& descriptor, const std::vector<int64_t>& sectors) {
  const size_t slash = descriptor.find_last_of('/');
  const std::string folder = descriptor.substr(0, slash + 1);
  std::string stem = descriptor.substr(slash + 1);
  stem.erase(stem.find_last_of('.'));
  std::vector<std::string> lines;
  int64_t at = 0;
  for (size_t i = 0; i < sectors.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "-s%03zu.vmdk", i + 1);
    const std::string piece = folder + stem + name, slice = folder + "slice.raw";
    pnxtest::RunOk("dd if=" + VmdkSh(raw) + " of=" + VmdkSh(slice) + " bs=512 skip=" + std::to_string(at) +
                   " count=" + std::to_string(sectors[i]) + " conv=sparse status=none");
    pnxtest::RunOk("qemu-img convert -O vmdk -o subformat=monolithicSparse " + VmdkSh(slice) + " " + VmdkSh(piece) +
                   " && rm -f " + VmdkSh(slice));
    BlankEmbeddedDescriptor(piece);
    lines.push_back("RW " + std::to_string(sectors[i]) + " SPARSE \"" + stem + name + "\"");
    at += sectors[i];
  }
  const std::string text = SplitDescriptorText(lines);
  pnxtest::WriteFileBytes(descriptor, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace pnxcheck
