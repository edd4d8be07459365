// Partition tables made by sfdisk, sgdisk and fdisk, read back and compared with what sfdisk
// reports for the same files; then every refusal, reached by mutating those tables.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/core/Core.Buffer.h"
#include "engine/disk/Disk.Mbr.h"
#include "engine/disk/Disk.Partition.h"
#include "engine/disk/Disk.Scanner.h"
#include "engine/volume/Volume.Walk.h"
#include "tests/support/MemoryDisk.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;

namespace {

// Command-line tools write partition tables into files, the files are loaded into a TMemoryDisk,
// and the scanner's TDiskLayout is compared entry by entry with a list parsed from sfdisk's or
// fdisk's own report. The refusal tests start from the same tool-made bytes, apply one mutation
// per case and expect ReadDiskLayout to throw a given message and exception class. Checksums come
// first in a GPT, so a mutation aimed at a later check has to redo them, or the checksum error
// would hide it. The last test needs no tools: it builds four-sector disks by hand.
constexpr int64_t kMiB = 1048576;

// Start and Length are bytes whatever the sector size, so both report parsers must multiply the
// sector numbers before they fill an entry.
struct TExpect {
  int64_t Start = 0, Length = 0;
  std::string Type;  // MBR type byte in hex as sfdisk prints it, or the type GUID
  std::string Name;
  bool Logical = false;
};

// The partitions sfdisk --json reports, in bytes; extended containers left out, as the layout does.
std::vector<TExpect> FromSfdiskJson(const std::string& text) {
  // Missing keys make at() throw, so a report of another shape ends the test with an error and is
  // not mistaken for an empty table.
  const auto table = nlohmann::json::parse(text).at("partitiontable");
  const int64_t ss = table.at("sectorsize").get<int64_t>();
  const bool dos = table.at("label") == "dos";
  std::vector<TExpect> out;
  int n = 0;
  for (const auto& p : table.at("partitions")) {
    // The count goes up before the extended container is skipped. In the MBR script the container
    // is the fourth entry, so the logical partitions keep the numbers 5, 6 and 7.
    ++n;
    TExpect e;
    e.Start = p.at("start").get<int64_t>() * ss;
    e.Length = p.at("size").get<int64_t>() * ss;
    e.Type = p.at("type").get<std::string>();
    if (p.contains("name")) e.Name = p.at("name").get<std::string>();
    // The type is parsed as hex only for a dos label; for a GPT it is a GUID, and the test of dos
    // in front keeps stoi away from it.
    if (dos && IsExtendedType(static_cast<uint8_t>(std::stoi(e.Type, nullptr, 16)))) continue;
    // n is a position in sfdisk's list, not a device number, so this holds only while all four
    // primary slots are filled, as kMbrScript does. With fewer, the first logical partition would
    // stand at position 4 or lower and be taken for a primary.
    e.Logical = dos && n > 4;
    out.push_back(e);
  }
  return out;
}

// A fatal assertion here leaves only this helper, not the calling test. The size is asserted first
// because the loop indexes both lists with the same i.
void ExpectLayoutIs(const TDiskLayout& layout, TPartitionScheme scheme, const std::vector<TExpect>& expected) {
  EXPECT_EQ(layout.Scheme, scheme);
  ASSERT_EQ(layout.Partitions.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const TPartition& p = layout.Partitions[i];
    const TExpect& e = expected[i];
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    // The index runs from 1 without holes. As the extended container is left out, the first
    // logical partition of the MBR disk has index 4, although sfdisk numbers it 5.
    EXPECT_EQ(p.Index, static_cast<int32_t>(i + 1));
    EXPECT_EQ(p.Start, e.Start);
    EXPECT_EQ(p.Length, e.Length);
    EXPECT_EQ(p.Name, e.Name);
    EXPECT_EQ(p.Parent, 0);
    if (scheme == psMbr) {
      // Both sides are compared as numbers, so sfdisk's "c" equals the byte 0x0C.
      EXPECT_EQ(p.MbrType, std::stoi(e.Type, nullptr, 16));
      EXPECT_EQ(p.TypeName, MbrTypeName(p.MbrType));
      EXPECT_EQ(p.Logical, e.Logical);
      // The fields of the other scheme must stay empty: no type GUID on an MBR entry and, below,
      // no MBR type on a GPT entry.
      EXPECT_TRUE(p.TypeGuid.IsNull());
    } else {
      EXPECT_EQ(p.TypeGuid.ToString(), e.Type);
      EXPECT_EQ(p.TypeName, GptTypeName(p.TypeGuid));
      EXPECT_EQ(p.MbrType, 0);
    }
    EXPECT_EQ(p.TypeScheme, scheme);
  }
}

// truncate creates the file as one hole of the given size that reads as zeros, so the tools find
// no earlier table in it.
TBytes NewDisk(const TTempDir& dir, const std::string& name, int64_t size) {
  RunOk("truncate -s " + std::to_string(size) + " " + Quote(dir / name));
  return {};
}

// Three primaries and an extended partition holding three logical ones.
const char* const kMbrScript =
    "label: dos\n"
    "start=2048, size=4096, type=83\n"
    "start=6144, size=2048, type=7, bootable\n"
    "start=8192, size=2048, type=c\n"
    "start=10240, type=5\n"
    "size=2048, type=82\n"
    "size=2048, type=83\n"
    "size=4096, type=8e\n";

// The script's numbers are 512-byte sectors, 32768 of them in 16 MiB. The extended partition gives
// no size and takes the rest, 32768 - 10240 = 22528 sectors. MbrRefusals relies on these
// positions, so a changed script needs changed cases.
std::string MakeMbrDisk(const TTempDir& dir) {
  const std::string path = dir / "mbr.img";
  NewDisk(dir, "mbr.img", 16 * kMiB);
  WriteFileBytes(dir / "mbr.sfd", TBytes(kMbrScript, kMbrScript + strlen(kMbrScript)));
  RunOk("sfdisk -q " + Quote(path) + " < " + Quote(dir / "mbr.sfd"));
  return path;
}

// A start of 0 means the next free place, so the partitions begin at sectors 2048, 6144, 14336 and
// 16384; GptRefusals counts on these numbers. The last name holds a non-ASCII letter, which makes
// the comparison cover the decoding of UTF-16 names too.
std::string MakeGptDisk(const TTempDir& dir) {
  const std::string path = dir / "gpt.img";
  NewDisk(dir, "gpt.img", 16 * kMiB);
  RunOk(
      "sgdisk -n 1:2048:+2M -t 1:EF00 -c 1:'EFI system partition' -n 2:0:+4M -t 2:8300 -c 2:'root fs'"
      " -n 3:0:+1M -t 3:8200 -c 3:swap -n 4:0:0 -t 4:0700 -c 4:'Données' " +
      Quote(path));
  return path;
}

// Runs the partition scanner alone, without looking into the volumes. Its exceptions pass through
// to the caller, which the 4096-byte test uses with EXPECT_THROW.
TDiskLayout Scan(TContainer& disk) {
  TDiskLayout layout;
  ScanPartitions(layout, disk);
  return layout;
}

// Recomputes both checksums of the primary GPT after a deliberate change.
void FixGptCrcs(TBytes& b, int64_t ss) {
  // The primary header lies in LBA 1, so its byte offset equals the sector size.
  const int64_t h = ss;
  // The header holds the array's LBA at 72, the entry count at 80 and the entry size at 84. They
  // are read after the mutation, so the checksum covers the array as the changed header describes
  // it.
  const int64_t array = static_cast<int64_t>(GetU64LE(b, h + 72)) * ss;
  const int64_t bytes = static_cast<int64_t>(GetU32LE(b, h + 80)) * GetU32LE(b, h + 84);
  // Some cases move or grow the array past the disk's end, where reading it would leave the
  // buffer. With the array at LBA 32737 its 32 sectors would end at 32769 of 32768, so the entries
  // checksum stays as it was and only the header's is redone.
  if (array + bytes <= static_cast<int64_t>(b.size())) {
    PutU32LE(b, h + 88, static_cast<uint32_t>(crc32(0, b.data() + array, static_cast<uInt>(bytes))));
  }
  const uint32_t headerSize = GetU32LE(b, h + 12);
  // The header checksum is computed with its own field at zero. It must also come after the
  // entries checksum, which lies at offset 88 inside the bytes it covers.
  PutU32LE(b, h + 16, 0);
  PutU32LE(b, h + 16, static_cast<uint32_t>(crc32(0, b.data() + h, std::min<uInt>(headerSize, static_cast<uInt>(ss)))));
}

struct TRefusal {
  const char* What;
  std::function<void(TBytes&)> Mutate;
  std::string Message;
  bool Declined;  // EDeclined rather than EParseError
};

// Each case must end in an exception with the exact message, and of exactly one of the two
// classes. A disk that is accepted counts as a failure but does not stop the loop, so the
// remaining cases still run.
void ExpectRefusals(const TBytes& original, const std::vector<TRefusal>& cases) {
  // One disk for all cases, put back after each: fresh 16 MiB copies are slow under the sanitizers.
  TMemoryDisk disk(original);
  // A reference to the disk's own bytes: what a case changes here is what ReadDiskLayout reads.
  TBytes& b = disk.Bytes();
  for (const TRefusal& c : cases) {
    SCOPED_TRACE(c.What);
    c.Mutate(b);
    try {
      TDiskLayout layout;
      ReadDiskLayout(disk, layout);
      ADD_FAILURE() << "accepted";
    } catch (const EPnxError& e) {
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_EQ(e.Kind(), rkDamaged);
      EXPECT_EQ(dynamic_cast<const EDeclined*>(&e) != nullptr, c.Declined);
      EXPECT_EQ(dynamic_cast<const EParseError*>(&e) != nullptr, !c.Declined);
    }
    // The restore stands behind the try block, so it runs whether the disk was refused or
    // accepted. Only blocks that differ are written back. It reads the original at the same
    // offsets, so a mutation must change bytes in place and never resize the buffer.
    for (size_t at = 0; at < b.size(); at += 4096) {
      const size_t n = std::min<size_t>(4096, b.size() - at);
      if (std::memcmp(b.data() + at, original.data() + at, n) != 0) std::memcpy(b.data() + at, original.data() + at, n);
    }
  }
}

}  // namespace

TEST(PartitionTables, MbrWithExtendedPartitionMatchesSfdisk) {
  PNX_REQUIRE_TOOL("sfdisk");
  TTempDir dir;
  const std::string path = MakeMbrDisk(dir);
  const auto expected = FromSfdiskJson(RunOk("sfdisk --json " + Quote(path)));
  // The script makes seven partitions and the extended one is dropped, which leaves six. The check
  // keeps a misread report from being compared as a short list.
  ASSERT_EQ(expected.size(), 6u);
  TMemoryDisk disk(ReadFileBytes(path));
  ExpectLayoutIs(Scan(disk), psMbr, expected);
}

TEST(PartitionTables, GptWithNamesAndTypesMatchesSfdisk) {
  PNX_REQUIRE_TOOL("sgdisk");
  PNX_REQUIRE_TOOL("sfdisk");
  TTempDir dir;
  const std::string path = MakeGptDisk(dir);
  const auto expected = FromSfdiskJson(RunOk("sfdisk --json " + Quote(path)));
  ASSERT_EQ(expected.size(), 4u);
  TMemoryDisk disk(ReadFileBytes(path));
  const TDiskLayout layout = Scan(disk);
  ExpectLayoutIs(layout, psGpt, expected);
  // ExpectLayoutIs compares type names with the engine's own GptTypeName, so these fixed texts are
  // what pins the wording.
  EXPECT_EQ(PartitionTypeText(layout.Partitions[0]), "GPT: EFI system");
  EXPECT_EQ(PartitionTypeText(layout.Partitions[3]), "GPT: Basic data");
}

TEST(PartitionTables, GptOn4096ByteSectorsMatchesSfdisk) {
  PNX_REQUIRE_TOOL("fdisk");
  TTempDir dir;
  const std::string path = dir / "gpt4k.img";
  NewDisk(dir, "gpt4k.img", 16 * kMiB);
  // fdisk writes tables for any logical sector size into a plain file.
  RunOk(
      "printf 'g\\nn\\n1\\n\\n+1M\\nt\\n1\\nn\\n2\\n\\n+4M\\nt\\n2\\n19\\nn\\n3\\n\\n\\nx\\nn\\n1\\nboot part\\n"
      "n\\n3\\nrest\\nr\\nw\\n' | fdisk -b 4096 " +
      Quote(path));
  // sfdisk reads a file with 512-byte sectors only: show it the disk through a loop device with
  // 4096-byte sectors when the machine allows one, else ask fdisk, which shares its library.
  std::vector<TExpect> expected;
  const TCommandResult loop = pnxtest::Run("losetup -f --show -b 4096 " + Quote(path) + " 2>/dev/null");
  std::string device = loop.Output.substr(0, loop.Output.find('\n'));
  if (loop.ExitCode == 0 && !device.empty()) {
    // The device is detached before the exit code is asserted, because a failed assertion leaves
    // the test at once and would leave the loop device behind.
    const TCommandResult json = pnxtest::Run("sfdisk --json " + Quote(device) + " 2>/dev/null");
    pnxtest::Run("losetup -d " + Quote(device));
    ASSERT_EQ(json.ExitCode, 0) << json.Output;
    expected = FromSfdiskJson(json.Output);
  } else {
    // The name is asked for as the last column since it may hold spaces: the first three fields
    // are read word by word and the rest of the line is the name.
    const std::string list = RunOk("fdisk -b 4096 -l -o Start,Sectors,Type-UUID,Name " + Quote(path));
    std::istringstream in(list.substr(list.find("Start ")));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      TExpect e;
      // Lines that do not begin with two numbers and a type, such as blank ones, are no partitions
      // and are passed over.
      if (!(f >> e.Start >> e.Length >> e.Type)) continue;
      e.Start *= 4096;
      e.Length *= 4096;
      std::getline(f >> std::ws, e.Name);
      expected.push_back(e);
    }
  }
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected[0].Name, "boot part");
  // The sector size given here decides where LBA 1 lies: at byte 4096 for this disk, at byte 512
  // for the one below.
  TMemoryDisk disk(ReadFileBytes(path), 4096);
  ExpectLayoutIs(Scan(disk), psGpt, expected);
  // Read with 512-byte sectors the same bytes are a protective MBR without a GPT at LBA 1.
  TMemoryDisk as512(ReadFileBytes(path), 512);
  EXPECT_THROW(Scan(as512), EDeclined);
}

TEST(PartitionTables, MbrRefusals) {
  PNX_REQUIRE_TOOL("sfdisk");
  TTempDir dir;
  const TBytes mbr = ReadFileBytes(MakeMbrDisk(dir));
  // The extended partition starts at sector 10240; its EBRs sit at 10240, 14336 and 18432.
  const int64_t ebr1 = 10240 * 512, ebr2 = 14336 * 512;
  // A table's four entries of 16 bytes start at byte 446 of its sector. Within an entry, byte 4 is
  // the type, 8 the start and 12 the length, both in sectors.
  auto entry = [](int64_t sector, int i) { return sector + 446 + 16 * i; };
  // A link in an EBR counts from the start of the extended partition, so 22528 leads to sector
  // 10240 + 22528 = 32768, one past the last. A logical partition counts from its own EBR instead:
  // it starts at 12288, and a length of 22528 carries it past the end. Start 4000 lies inside
  // partition 1, which covers 2048..6143.
  ExpectRefusals(
      mbr,
      {
          {"primaries overlap", [&](TBytes& b) { PutU32LE(b, entry(0, 1) + 8, 4000); },
           "MBR partitions 1 and 2 overlap", true},
          {"logical overlaps a primary",
           [&](TBytes& b) {  // the third primary moves onto the second logical partition
             // The second logical partition starts 2048 sectors behind its EBR, at 14336 + 2048 =
             // 16384. The message calls it 5 because the extended container takes no number.
             PutU32LE(b, entry(0, 2) + 8, 16384);
           },
           "MBR partitions 3 and 5 overlap", true},
          {"logical beyond its extended partition", [&](TBytes& b) { PutU32LE(b, entry(ebr1, 0) + 12, 22528); },
           "Logical partition in EBR 1 lies outside the extended partition", false},
          {"EBR without signature", [&](TBytes& b) { b[static_cast<size_t>(ebr2 + 511)] = 0; },
           "EBR 2 at sector 14336 has no signature", false},
          {"link to a non-extended type", [&](TBytes& b) { b[static_cast<size_t>(entry(ebr1, 1) + 4)] = 0x83; },
           "EBR 1 links to a non-extended type 0x83", false},
          {"link back to the extended partition's first sector", [&](TBytes& b) { PutU32LE(b, entry(ebr1, 1) + 8, 0); },
           "EBR 1 links outside the extended partition", false},
          {"link past the extended partition", [&](TBytes& b) { PutU32LE(b, entry(ebr1, 1) + 8, 22528); },
           "EBR 1 links outside the extended partition", false},
          {"a chain that loops on itself",
           [&](TBytes& b) {  // EBR 2 holds no partition and links to itself
             // Type 0 makes the entry empty, so no partition is found twice and no overlap can end
             // the walk before the limit on the chain does.
             b[static_cast<size_t>(entry(ebr2, 0) + 4)] = 0;
             PutU32LE(b, entry(ebr2, 1) + 8, 14336 - 10240);
           },
           "Extended partition chain exceeds 128 entries", false},
      });
}

TEST(PartitionTables, GptRefusals) {
  PNX_REQUIRE_TOOL("sgdisk");
  TTempDir dir;
  const TBytes gpt = ReadFileBytes(MakeGptDisk(dir));
  // The primary header is in sector 1 and its entries start in sector 2. The backup header fills
  // the disk's last sector.
  const int64_t h = 512, e = 1024, backup = static_cast<int64_t>(gpt.size()) - 512;
  // Wraps a mutation so that both checksums match again afterwards and the check behind them is
  // the one that refuses. f is captured by value because the returned function outlives this call.
  auto fixed = [](std::function<void(TBytes&)> f) {
    return [f](TBytes& b) {
      f(b);
      FixGptCrcs(b, 512);
    };
  };
  auto spoilBackup = [&](TBytes& b) { b[static_cast<size_t>(backup + 100)] ^= 0xFF; };
  const std::string headerCrc = "The primary GPT header checksum is wrong; repair the disk in the guest first";
  const std::string entriesCrc = "The GPT partition entries checksum is wrong; repair the disk in the guest first";
  // The header size cases leave the checksum stale and still expect the size message, so the size
  // has to be checked first. Among the others, last usable LBA 32768 is one past the last sector,
  // and start 6143 is the last sector of partition 1, which makes the smallest possible overlap.
  ExpectRefusals(
      gpt,
      {
          {"protective MBR without a GPT", [&](TBytes& b) { b[static_cast<size_t>(h)] = 'X'; },
           "The protective MBR promises a GPT but LBA 1 holds none", true},
          {"header checksum, good backup", [&](TBytes& b) { b[static_cast<size_t>(h + 16)] ^= 1; }, headerCrc, true},
          {"header checksum, bad backup",
           [&](TBytes& b) {
             b[static_cast<size_t>(h + 40)] ^= 1;
             spoilBackup(b);
           },
           headerCrc, true},
          {"entries checksum, good backup", [&](TBytes& b) { b[static_cast<size_t>(e + 60)] ^= 1; }, entriesCrc, true},
          {"entries checksum, bad backup",
           [&](TBytes& b) {
             // Byte 60 of an entry lies in its name, so the partition itself stays plausible and
             // only the entries checksum can object.
             b[static_cast<size_t>(e + 128 + 60)] ^= 1;
             spoilBackup(b);
           },
           entriesCrc, true},
          {"header size 91", [&](TBytes& b) { PutU32LE(b, h + 12, 91); }, "GPT header size 91 is not in 92..512",
           false},
          {"header size 513", [&](TBytes& b) { PutU32LE(b, h + 12, 513); }, "GPT header size 513 is not in 92..512",
           false},
          {"header elsewhere", fixed([&](TBytes& b) { PutU64LE(b, h + 24, 2); }), "GPT header claims to live at LBA 2",
           false},
          {"entry size", fixed([&](TBytes& b) { PutU32LE(b, h + 84, 132); }), "GPT entry size 132 is invalid", false},
          {"no entries", fixed([&](TBytes& b) { PutU32LE(b, h + 80, 0); }), "GPT entry count 0 is implausible", false},
          {"too many entries", fixed([&](TBytes& b) { PutU32LE(b, h + 80, 131073); }),
           "GPT entry count 131073 is implausible", false},
          {"array too large", fixed([&](TBytes& b) {
             // 131072 entries get past the count check that 131073 fails. With 256 bytes each they
             // make 33554432, so it is the product that is refused.
             PutU32LE(b, h + 80, 131072);
             PutU32LE(b, h + 84, 256);
           }),
           "GPT entry array of 33554432 bytes is implausible", false},
          {"array on the header", fixed([&](TBytes& b) { PutU64LE(b, h + 72, 1); }),
           "GPT entry array lies outside the disk", false},
          {"array past the end", fixed([&](TBytes& b) { PutU64LE(b, h + 72, 32768 - 31); }),
           "GPT entry array lies outside the disk", false},
          {"usable range past the end", fixed([&](TBytes& b) { PutU64LE(b, h + 48, 32768); }),
           "GPT usable range lies outside the disk", false},
          {"partition beyond the usable range", fixed([&](TBytes& b) { PutU64LE(b, e + 3 * 128 + 40, 32735); }),
           "GPT entry 4 spans 16384..32735, outside the usable range 34..32734", false},
          {"partitions overlap", fixed([&](TBytes& b) { PutU64LE(b, e + 128 + 32, 6143); }),
           "GPT partitions 1 and 2 overlap", true},
      });

  // A disk cut short after the table was written: its partitions lie beyond the end.
  ExpectRefusals(TBytes(gpt.begin(), gpt.begin() + 12 * kMiB),
                 {{"disk cut short", [](TBytes&) {}, "GPT usable range lies outside the disk", false}});
}

TEST(PartitionTables, ScannerEdges) {
  // Sector 0 with a FAT boot sector, an MBR status that is not 0 or 0x80, too small a disk.
  TBytes fat(4 * 512, 0);
  // The jump byte and the FAT16 text at byte 54 are enough here: the sector has no 0x55 0xAA at
  // its end, and the whole disk still becomes one entry of 4 * 512 = 2048 bytes.
  fat[0] = 0xEB;
  std::copy_n("FAT16   ", 8, fat.begin() + 54);
  {
    TMemoryDisk disk(fat);
    const TDiskLayout layout = Scan(disk);
    ASSERT_EQ(layout.Scheme, psVolume);
    ASSERT_EQ(layout.Partitions.size(), 1u);
    EXPECT_EQ(layout.Partitions[0].Length, 2048);
    EXPECT_EQ(PartitionTypeText(layout.Partitions[0]), "Volume without partition table");
  }
  TBytes mbr(4 * 512, 0);
  mbr[510] = 0x55, mbr[511] = 0xAA;
  mbr[446 + 4] = 0x83;
  PutU32LE(mbr, 446 + 8, 1);
  PutU32LE(mbr, 446 + 12, 3);  // ends exactly at the last sector
  {
    TMemoryDisk disk(mbr);
    EXPECT_EQ(Scan(disk).Scheme, psMbr);
  }
  // Each change turns a good MBR into no partition table at all, which is an empty layout and not
  // an exception. A length of 4 from sector 1 ends at sector 5 of a disk of 4; 1023 bytes are one
  // short of two sectors.
  for (auto [what, change] : std::vector<std::pair<const char*, std::function<void(TBytes&)>>>{
           {"status 0x01", [](TBytes& b) { b[446] = 0x01; }},
           {"one sector past the end", [](TBytes& b) { PutU32LE(b, 446 + 12, 4); }},
           {"two sectors minus one byte", [](TBytes& b) { b.resize(1023); }}}) {
    // A fresh copy for each case, since the last one shortens the buffer.
    TBytes b = mbr;
    change(b);
    TMemoryDisk disk(b);
    const TDiskLayout layout = Scan(disk);
    EXPECT_EQ(layout.Scheme, psNone) << what;
    EXPECT_TRUE(layout.Partitions.empty()) << what;
  }
}
