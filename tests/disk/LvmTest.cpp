// LVM2 volume groups made by pvcreate/vgcreate/lvcreate on loop devices, with ext4 file systems
// written into the logical volumes' places: the layout walker against lvs and pvs, the maps of
// the logical volumes against the same file systems read on their own, and every refusal of the
// labels, metadata areas and volume-group descriptions, reached by mutating those disks.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "engine/core/Core.Checked.h"
#include "engine/disk/Disk.Lvm.h"
#include "engine/disk/Disk.Scanner.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/volume/Volume.Walk.h"
#include "tests/disk/LvmFixtures.h"
#include "tests/support/CaseTables.h"
#include "tests/support/MemoryDisk.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;

namespace {

// Real LVM tools build a volume group on loop devices over a disk image, and lvs, pvs and
// separately read ext4 images supply the results that the engine's layout and volume maps are held
// to. The LvmDisk fixture builds the image once per suite, and each test changes a copy-on-write
// view of it. Two parameterised suites take a case by name from a table built from that disk: one
// patches physical-volume headers, the other edits the group's text. The LvmWalker tests make
// disks of their own. Volume readers must be registered before a layout is read, and checksums
// redone after a patch unless the checksum is the point.
constexpr int64_t kLvmMiB = 1048576;

// Covers only the programs. Whether a loop device can be set up is known only after trying, so the
// tests check that separately.
bool HaveLvmTools() {
  for (const char* t : {"losetup", "pvcreate", "vgcreate", "lvcreate", "vgcfgbackup", "mke2fs", "sfdisk"}) {
    if (!HaveTool(t)) return false;
  }
  return true;
}

// An ext4 file system of the given size with a few files, as an image file of its own.
std::string MakeExt(const TTempDir& dir, const std::string& name, int64_t size) {
  // The random bytes of the two files fill whole clusters, which gives the allocation bitmap used
  // and free runs to compare.
  const std::string content = dir / (name + ".d");
  RunOk("mkdir -p " + Quote(content) + " && head -c 300000 /dev/urandom > " + Quote(content + "/a") +
        " && head -c 70000 /dev/urandom > " + Quote(content + "/b"));
  const std::string img = dir / (name + ".ext");
  // With -d the files go in without mounting, and -F accepts a plain file as the target. The size
  // is passed in KiB: 3 MiB becomes 3072k.
  RunOk("mke2fs -q -F -t ext4 -b 4096 -d " + Quote(content) + " " + Quote(img) + " " + std::to_string(size / 1024) +
        "k");
  return img;
}

// The places of one logical volume, in volume order.
std::vector<TLvPlace> PlacesOf(const std::vector<TLvPlace>& all, const std::string& lv) {
  std::vector<TLvPlace> out;
  for (const TLvPlace& p : all) {
    if (p.Lv == lv) out.push_back(p);
  }
  // Callers pair the n-th place with the n-th piece of the layout, so the order must be that of
  // the volume and not of the report.
  std::sort(out.begin(), out.end(), [](const TLvPlace& a, const TLvPlace& b) { return a.LvOffset < b.LvOffset; });
  return out;
}

// The file system image must be as large as the volume, since every place is copied from its
// offset in the volume. CopyInto leaves out blocks of zeros, so the places must still hold zeros
// on the disk; a fresh sparse image does.
void WriteIntoLv(const std::string& fs, const std::vector<TLvPlace>& places, const std::string& disk) {
  for (const TLvPlace& p : places) CopyInto(fs, p.LvOffset, disk, p.DiskOffset, p.Length);
}

// The disk ends with this function, so callers may use only what the map holds itself, such as its
// bitmap and cluster size.
std::unique_ptr<TVolumeMap> MapAlone(const std::string& fsImage) {
  TMemoryDisk alone(ReadFileBytes(fsImage));
  return DispatchVolume(alone, 0, alone.VirtualSize());
}

// Each piece map holds exactly the clusters of the file system read on its own that lie in its
// segment, placed where the segment lies on the disk.
void ExpectPieces(const TVolumeMap& alone, const std::vector<TLvPlace>& places, const TVolumeMapArray& maps,
                  size_t firstMap) {
  ASSERT_NE(alone.Allocation(), nullptr);
  const int64_t cs = alone.ClusterSize();
  for (size_t k = 0; k < places.size(); ++k) {
    SCOPED_TRACE("piece " + std::to_string(k + 1));
    // firstMap is the position of the volume's first piece in the disk's map list; its other
    // pieces must follow directly, in volume order.
    const TVolumeMap& m = *maps[firstMap + k];
    EXPECT_EQ(m.Kind(), alone.Kind());
    EXPECT_EQ(m.Start(), places[k].DiskOffset);
    EXPECT_EQ(m.ClusterCount(), places[k].Length / cs);
    ASSERT_NE(m.Allocation(), nullptr);
    // Differences are counted and checked once, so a wrong bitmap gives one failure per piece and
    // not one per cluster.
    int64_t differ = 0;
    for (int64_t c = 0; c < m.ClusterCount(); ++c) {
      // The piece counts its clusters from 0, the file system from the start of the volume. The
      // second piece of lin starts at 2 MiB, so its cluster 0 is cluster 2097152 / 4096 = 512 of
      // the file system.
      differ += m.Allocation()->GetBit(c) != alone.Allocation()->GetBit(places[k].LvOffset / cs + c);
    }
    EXPECT_EQ(differ, 0);
  }
}

// A GPT disk of two LVM partitions holding one volume group "vgt" over both, made once:
//   lin  3 MiB in two segments on p1 (a gap volume between them), ext4
//   gap  1 MiB on p1, no file system
//   span 4 MiB, 2 on p1 and 2 on p2, ext4
//   st   2 MiB striped over p1 and p2
class LvmDisk : public ::testing::Test {
 protected:
  // Runs once for each suite that derives from this fixture, and all of them share the static
  // members. An early return leaves ready_ false, which makes SetUp skip the tests.
  static void SetUpTestSuite() {
    if (!HaveLvmTools()) return;
    dir_ = new TTempDir;
    disk_ = *dir_ / "disk.img";
    RunOk("truncate -s 40M " + Quote(disk_));
    // Sectors 2048 and 34816 are 1 MiB and 17 MiB, and 32768 sectors are 16 MiB. The loop devices
    // below repeat these numbers in bytes and must change with them.
    RunOk(
        "printf 'label: gpt\\nstart=2048, size=32768, type=E6D6D379-F507-44C2-A23C-238F2A3DF928\\n"
        "start=34816, size=32768, type=E6D6D379-F507-44C2-A23C-238F2A3DF928\\n' | sfdisk -q " +
        Quote(disk_));
    // The loop devices show the tools each partition as a disk of its own. They are local, so they
    // are detached when the setup returns, before any test reads the image.
    TLoopDevice a(disk_, kLvmMiB, 16 * kLvmMiB);
    TLoopDevice b(disk_, 17 * kLvmMiB, 16 * kLvmMiB);
    if (!a.Ok() || !b.Ok()) return;  // no loop devices here: the tests skip
    TLvmTools lvm;
    lvm.AddDevice(a.Device(), kLvmMiB);
    lvm.AddDevice(b.Device(), 17 * kLvmMiB);
    const std::string A = a.Device(), B = b.Device();
    // Two metadata areas per physical volume are what PvHeaderCases needs: one case ignores the
    // first area and expects the second to be read.
    lvm.Ok("pvcreate", "--pvmetadatacopies 2 " + A + " " + B);
    lvm.Ok("vgcreate", "-s 1M vgt " + A + " " + B);
    // The order of these commands makes the pieces. lin takes extents 0 and 1 of the first device,
    // gap takes 2, so the later growth of lin has to go to 3 and becomes a second segment. span
    // then fills 4 and 5 and continues on the second device. -Zn is needed because the volumes are
    // never activated and could not be zeroed.
    lvm.Ok("lvcreate", "-Zn -L 2M -n lin vgt " + A);
    lvm.Ok("lvcreate", "-Zn -L 1M -n gap vgt " + A);
    lvm.Ok("lvextend", "-L 3M vgt/lin " + A);
    lvm.Ok("lvcreate", "-Zn -L 2M -n span vgt " + A);
    lvm.Ok("lvextend", "-L 4M vgt/span " + B);
    // Created last on purpose of the order alone: the text before this change lacks st, and the
    // seqno check in MutatedGroupsOnTheDisk looks for exactly that.
    lvm.Ok("lvcreate", "-Zn -i 2 -I 64k -L 2M -n st vgt");
    // The report needs the devices, so it is taken while they are attached; the byte offsets in it
    // stay valid for the image file afterwards.
    places_ = new std::vector<TLvPlace>(lvm.Places("vgt"));
    lvm.Ok("vgcfgbackup", "-f " + Quote(*dir_ / "vgt.txt") + " vgt");
    text_ = new std::string();
    const TBytes t = ReadFileBytes(*dir_ / "vgt.txt");
    text_->assign(t.begin(), t.end());
    linFs_ = MakeExt(*dir_, "lin", 3 * kLvmMiB);
    spanFs_ = MakeExt(*dir_, "span", 4 * kLvmMiB);
    WriteIntoLv(linFs_, PlacesOf(*places_, "lin"), disk_);
    WriteIntoLv(spanFs_, PlacesOf(*places_, "span"), disk_);
    // The last step: a tool that failed on the way has recorded a failure, and the tests then skip
    // instead of running on a half-made disk.
    ready_ = !::testing::Test::HasFailure();
  }
  static void TearDownTestSuite() {
    delete bytes_;
    delete places_;
    delete text_;
    delete dir_;
    // The pointers are cleared because the next suite uses the same members. With bytes_ null,
    // Disk() reads the new image and not the one just deleted.
    bytes_ = nullptr;
    places_ = nullptr;
    text_ = nullptr;
    dir_ = nullptr;
    ready_ = false;
  }
  void SetUp() override {
    if (!HaveLvmTools()) GTEST_SKIP() << "lvm2, util-linux or e2fsprogs missing";
    if (!ready_) GTEST_SKIP() << "no loop device could be set up";
    // ReadDiskLayout can recognise the ext4 volumes only once the readers are registered. This
    // runs before each test, so it is repeated many times in one process.
    RegisterVolumeReaders();
  }
  // The disk as made; each case changes its own copy-on-write view of it.
  static std::unique_ptr<TCowDisk> Disk() {
    // The image is read on first use and then shared by all views, which keep only the pages they
    // change.
    if (!bytes_) bytes_ = new std::shared_ptr<const TBytes>(std::make_shared<const TBytes>(ReadFileBytes(disk_)));
    return std::make_unique<TCowDisk>(*bytes_);
  }
  // The partition entries as the scanner finds them.
  static TDiskLayout Partitions(TContainer& disk) {
    // Stops at the partition table, so a test can hand the entries to ReadLvmPv or ReadLvmVolumes
    // itself.
    TDiskLayout layout;
    ScanPartitions(layout, disk);
    return layout;
  }

  // Plain pointers, created in SetUpTestSuite and deleted in TearDownTestSuite, so that the
  // temporary folder goes with its suite and not at the end of the program.
  static inline TTempDir* dir_ = nullptr;
  static inline std::string disk_;
  static inline std::vector<TLvPlace>* places_ = nullptr;
  static inline std::string* text_ = nullptr;
  static inline std::string linFs_, spanFs_;
  static inline bool ready_ = false;
  static inline std::shared_ptr<const TBytes>* bytes_ = nullptr;
};

// Byte offsets of a physical volume's structures, as the physical-volume header lists them.
struct TPvGeometry {
  // These are offsets from the start of the disk, ready for TCowDisk, while the headers store them
  // relative to the label or the physical volume.
  int64_t Label = 0;                 // the label sector
  int64_t Header = 0;                // the physical-volume header
  std::vector<int64_t> AreaEntries;  // metadata-area list entries
  std::vector<int64_t> Areas;        // metadata-area starts
};

TPvGeometry PvGeometry(const TCowDisk& d, int64_t pv) {
  TPvGeometry g;
  // The label may be in any of the first four sectors, and the first one found counts. The
  // function expects a physical volume at pv and reports nothing when there is none.
  for (int s = 0; s < 4; ++s) {
    if (d.U64(pv + 512 * s) == GetU64LE(TBytes{'L', 'A', 'B', 'E', 'L', 'O', 'N', 'E'}, 0)) {
      g.Label = pv + 512 * s;
      break;
    }
  }
  // The label stores the header's offset from its own sector, so it is added to Label and not to
  // pv.
  g.Header = g.Label + d.U32(g.Label + 20);
  // The header opens with an id of 32 characters and a size of 8 bytes; the area lists follow at
  // byte 40.
  int64_t at = g.Header + 40;
  // Two lists stand one behind the other, data areas first and then metadata areas, each ended by
  // an entry of zeros. at moves 16 bytes past an end mark too, which puts it on the first entry of
  // the next list.
  for (int list = 0; list < 2; at += 16) {
    const uint64_t off = d.U64(at);
    if (off == 0 && d.U64(at + 8) == 0) {
      ++list;
    } else if (list == 1) {
      // The entry's own position is kept beside the area it points to, so that cases can rewrite
      // either the list or the area.
      g.AreaEntries.push_back(at);
      g.Areas.push_back(pv + static_cast<int64_t>(off));
    }
  }
  return g;
}

// The label checksum is stored at byte 16 and covers bytes 20 to the sector's end, 512 - 20 = 492.
// Bytes before 20, the sector number among them, can change without a new one.
void FixLabelCrc(TCowDisk& d, int64_t label) { d.PutU32(label + 16, LvmCrc(d.Get(label + 20, 492).data(), 492)); }
// The checksum is the first field of the area header and covers the 508 bytes behind it. It does
// not cover the text, which has a checksum of its own at byte 56.
void FixAreaCrc(TCowDisk& d, int64_t area) { d.PutU32(area, LvmCrc(d.Get(area + 4, 508).data(), 508)); }

// Patch changes a fresh view of the disk, and it must redo the checksums itself wherever the check
// it aims at comes after them.
struct TPvHeaderCase {
  std::string What;
  std::function<void(TCowDisk&)> Patch;
  std::string Message;  // empty: read as before
  TReasonKind Kind = rkDamaged;
};

// The physical-volume header cases, made on the first physical volume of the disk as made; none
// when it has not the shape they need (pvcreate writes the label into sector 1; two areas come
// from --pvmetadatacopies 2).
std::vector<TPvHeaderCase> PvHeaderCases(const TCowDisk& base) {
  const TPvGeometry g = PvGeometry(base, kLvmMiB);
  // The empty result makes FindCase return null, so each case then fails with a message about the
  // shape of the disk.
  if (g.Label != kLvmMiB + 512 || g.Areas.size() != 2) return {};
  const int64_t a0 = g.Areas[0];
  // The values are read before any patch. The functions below copy them, since they are called
  // after this function has returned.
  const uint64_t entry0 = base.U64(g.AreaEntries[0]), entry0Length = base.U64(g.AreaEntries[0] + 8);
  // In an area header, byte 24 holds the area's start and 32 its size; 40, 48, 56 and 60 hold the
  // text's offset, length, checksum and flags.
  const uint64_t textAt = base.U64(a0 + 40);
  const TBytes label = base.Get(g.Label, 512);
  return {
      {"sector field", [=](TCowDisk& d) { d.PutU64(g.Label + 8, 0); }, "LVM label names the wrong sector"},
      {"label crc", [=](TCowDisk& d) { d.Flip(g.Label + 100); }, "LVM label fails its checksum"},
      {"label type",
       [=](TCowDisk& d) {
         d.Fill(g.Label + 31, 1, '2');
         FixLabelCrc(d, g.Label);
       },
       "LVM label is not of type LVM2 001"},
      {"header offset",
       [=](TCowDisk& d) {
         // The header's fixed part is 40 bytes, and 473 + 40 = 513 is one byte more than the
         // sector has.
         d.PutU32(g.Label + 20, 473);
         FixLabelCrc(d, g.Label);
       },
       "LVM label points outside its sector"},
      {"short id",
       [=](TCowDisk& d) {
         // A zero in the last of the 32 bytes leaves an id of 31 characters.
         d.Fill(g.Header + 31, 1, 0);
         FixLabelCrc(d, g.Label);
       },
       "LVM physical volume id is not 32 characters"},
      {"data list to the end",
       [=](TCowDisk& d) {
         // With ones in every field up to the sector's end, no entry of zeros ends the first list
         // and the walk has to stop at the border.
         for (int64_t at = g.Header + 40; at < g.Label + 512; at += 8) d.PutU64(at, 1);
         FixLabelCrc(d, g.Label);
       },
       "LVM physical volume header runs past its sector"},
      {"nine areas",
       [=](TCowDisk& d) {
         // Nine copies of a good entry, so that only their number can be the reason for the
         // refusal. The next case shows that eight are still read.
         for (int64_t k = 0; k < 9; ++k) {
           d.PutU64(g.AreaEntries[0] + 16 * k, entry0);
           d.PutU64(g.AreaEntries[0] + 16 * k + 8, entry0Length);
         }
         FixLabelCrc(d, g.Label);
       },
       "LVM physical volume lists too many metadata areas"},
      {"eight areas",
       [=](TCowDisk& d) {
         for (int64_t k = 0; k < 8; ++k) {
           d.PutU64(g.AreaEntries[0] + 16 * k, entry0);
           d.PutU64(g.AreaEntries[0] + 16 * k + 8, entry0Length);
         }
         // The copies have overwritten the old end of the list, so a new end mark goes behind the
         // eighth.
         d.PutU64(g.AreaEntries[0] + 16 * 8, 0);
         d.PutU64(g.AreaEntries[0] + 16 * 8 + 8, 0);
         FixLabelCrc(d, g.Label);
       },
       ""},
      {"no area",
       [=](TCowDisk& d) {
         // An entry of zeros at the front ends the list at once, and the second area behind it is
         // not seen.
         d.Fill(g.AreaEntries[0], 16, 0);
         FixLabelCrc(d, g.Label);
       },
       "LVM physical volume has no metadata area"},
      {"area too large",
       [=](TCowDisk& d) {
         // The area starts behind the label, so a length equal to the whole 16 MiB partition must
         // run past its end.
         d.PutU64(g.AreaEntries[0] + 8, 16 * kLvmMiB);
         FixLabelCrc(d, g.Label);
       },
       "LVM metadata area 0 lies outside the physical volume"},
      {"area crc", [=](TCowDisk& d) { d.Flip(a0 + 100); }, "LVM metadata area 0 header fails its checksum"},
      {"area magic",
       [=](TCowDisk& d) {
         d.Fill(a0 + 5, 1, 'X');
         FixAreaCrc(d, a0);
       },
       "LVM metadata area 0 header has no magic"},
      {"area version",
       [=](TCowDisk& d) {
         // Without the new checksum the area would be refused as damaged, and the version, which
         // is reported as unsupported, would not be reached.
         d.PutU32(a0 + 20, 2);
         FixAreaCrc(d, a0);
       },
       "LVM metadata area version 2 is unknown", rkUnsupported},
      {"area start",
       [=](TCowDisk& d) {
         d.PutU64(a0 + 24, d.U64(a0 + 24) + 512);
         FixAreaCrc(d, a0);
       },
       "LVM metadata area 0 header disagrees with the physical volume header"},
      {"first area ignored",
       [=](TCowDisk& d) {
         // Bit 0 of the flags marks the text as ignored. The physical volume must read as before,
         // from its second area.
         d.PutU32(a0 + 60, 1);
         FixAreaCrc(d, a0);
       },
       ""},
      {"both areas ignored",
       [=](TCowDisk& d) {
         for (int64_t a : g.Areas) {
           d.PutU32(a + 60, 1);
           FixAreaCrc(d, a);
         }
       },
       "LVM physical volume has no metadata area in use", rkUnsupported},
      {"empty text",
       [=](TCowDisk& d) {
         d.PutU64(a0 + 48, 0);
         FixAreaCrc(d, a0);
       },
       Fmt("LVM metadata area 0 names text of 0 bytes at %d", textAt)},
      {"text crc",
       [=](TCowDisk& d) {
         // The stored checksum changes and the text stays whole. The header's own checksum is
         // redone, or the message would be about the header.
         d.PutU32(a0 + 56, d.U32(a0 + 56) ^ 1);
         FixAreaCrc(d, a0);
       },
       "LVM metadata text in area 0 fails its checksum"},
      // The text as a circular buffer: its first 100 bytes at the area's end, the rest behind
      // the header.
      {"wrapped text",
       [=](TCowDisk& d) {
         const auto size = static_cast<int64_t>(d.U64(a0 + 32));
         const auto t = static_cast<int64_t>(d.U64(a0 + 40));
         const auto n = static_cast<int64_t>(d.U64(a0 + 48));
         // The text is taken into memory first because the two pieces written next may overlap the
         // place it came from.
         const TBytes text = d.Get(a0 + t, n);
         d.Put(a0 + size - 100, text.data(), 100);
         d.Put(a0 + 512, text.data() + 100, n - 100);
         // Only the offset changes. Length and checksum still describe the same text, which the
         // reader has to join from its two pieces.
         d.PutU64(a0 + 40, size - 100);
         FixAreaCrc(d, a0);
       },
       ""},
      // The label may sit in any of the first four sectors, naming its own.
      {"label in sector 2",
       [=](TCowDisk& d) {
         d.Put(kLvmMiB + 1024, label);
         // The old label must go, since it sits in an earlier sector and would be found first. The
         // copied offsets stay right: the header's counts from the label and the areas' from the
         // physical volume.
         d.Fill(g.Label, 512, 0);
         d.PutU64(kLvmMiB + 1024 + 8, 2);
         FixLabelCrc(d, kLvmMiB + 1024);
       },
       ""},
  };
}

// The names of the cases of PvHeaderCases, in order.
const char* const kPvHeaderCases[] = {
    "sector field",       "label crc",         "label type",
    "header offset",      "short id",          "data list to the end",
    "nine areas",         "eight areas",       "no area",
    "area too large",     "area crc",          "area magic",
    "area version",       "area start",        "first area ignored",
    "both areas ignored", "empty text",        "text crc",
    "wrapped text",       "label in sector 2",
};

// Text is the whole edited description, handed to ReadVolumeGroup in place of the one on the disk.
// Kind is compared only when an exception comes, and Check runs only when the text was read.
struct TVgTextCase {
  std::string What;
  std::string Text;
  std::string Message;  // of the exception; empty: read
  TReasonKind Kind = rkDamaged;
  std::function<void(const TLvmVolumes&)> Check = nullptr;
};

// The group's text from vgcfgbackup (the section of the group alone, as on the disk), changed one
// way per case.
std::vector<TVgTextCase> VgTextCases(const std::string& text) {
  // Replaces the first match of a pattern within the section of the named volume (or the whole
  // text for an empty name).
  auto editIn = [](std::string t, const std::string& lv, const std::string& pattern, const std::string& by) {
    // A volume's section runs from its name at two tabs to the closing brace at two tabs; the
    // braces of its segments are indented deeper and do not end it. An unknown name makes substr
    // throw, while a pattern that matches nothing leaves the text as it was.
    size_t from = 0, to = t.size();
    if (!lv.empty()) {
      from = t.find("\t\t" + lv + " {");
      to = t.find("\n\t\t}", from);
    }
    const std::string part = t.substr(from, to - from);
    // Only the first match is replaced, so an edit of a field that each segment has, such as the
    // type in lin, changes segment 1 alone.
    t.replace(from, to - from,
              std::regex_replace(part, std::regex(pattern), by, std::regex_constants::format_first_only));
    return t;
  };
  // Starts from the unedited text each time. Cases that need two changes pass the result through
  // editIn again.
  auto edit = [&](const std::string& lv, const std::string& pattern, const std::string& by) {
    return editIn(text, lv, pattern, by);
  };
  auto snapshot = edit("", "\tlogical_volumes \\{",
                       "\tlogical_volumes {\n\t\tsnap {\n\t\t\tstatus = [\"READ\"]\n\t\t\tsegment_count = 1\n"
                       "\t\t\tsegment1 {\n\t\t\t\tstart_extent = 0\n\t\t\t\textent_count = 1\n"
                       "\t\t\t\ttype = \"snapshot\"\n\t\t\t}\n\t\t}\n");
  auto find = [](const TLvmVolumes& v, const std::string& name) -> const TLvmVolume& {
    for (const TLvmVolume& x : v) {
      if (x.LvName == name) return x;
    }
    throw std::runtime_error("no volume " + name);
  };
  // pe_start and extent_size count 512-byte sectors, so a 16 MiB partition has 32768 of them and
  // 32769 is one too far; from 30000 on there is room for one extent of 2048 only. Extents 14 and
  // 15 cannot both fit into 16 MiB beside the metadata. In the last case, start extent
  // 8796093022208 is 2^43, and times 2^20 bytes it reaches 2^63, more than int64_t can hold.
  return {
      {"as made", text, "", rkOther,
       [=](const TLvmVolumes& v) {
         ASSERT_EQ(v.size(), 4u);
         EXPECT_EQ(v[0].Size, 3 * kLvmMiB);
         EXPECT_EQ(v[0].Segments.size(), 2u);
         EXPECT_TRUE(v[0].Visible);
         EXPECT_EQ(v[0].SegType, "striped");
         EXPECT_EQ(v[3].Reason, "LVM striped segment");
         ASSERT_EQ(v[3].Segments.size(), 2u);  // one per stripe, each half the extents
         EXPECT_EQ(v[3].Segments[0].Length, kLvmMiB);
         // The second stripe lies on the second physical volume, so PvIndex counts from 1, as the
         // Parent of a layout entry does.
         EXPECT_EQ(v[3].Segments[1].PvIndex, 2);
       }},
      {"no group", "# nothing\n", "LVM metadata names no volume group"},
      {"extent size 0", edit("", "extent_size = \\d+", "extent_size = 0"), "LVM metadata: extent size is invalid"},
      {"extent size 2^32", edit("", "extent_size = \\d+", "extent_size = 4294967296"),
       "LVM metadata: extent size is invalid"},
      {"no physical volumes", edit("", "physical_volumes \\{", "physical_volumez {"),
       "LVM metadata lists no physical volumes"},
      {"pe_start past the partition", edit("", "pe_start = \\d+", "pe_start = 32769"),
       "LVM physical volume pv0 claims more than its partition holds"},
      {"extents past the partition", edit("", "pe_start = \\d+", "pe_start = 30000"),
       "LVM physical volume pv0 claims extents past its partition"},
      {"no pe_count", edit("", "pe_count", "pe_cnt"), "LVM metadata: pv0.pe_count is not a number"},
      {"snapshot", snapshot, "LVM volume group vgt has a snapshot (snap); remove it first", rkSnapshot},
      {"4097 segments", edit("lin", "segment_count = 2", "segment_count = 4097"), "LVM volume lin has 4097 segments"},
      {"missing segment", edit("lin", "segment_count = 2", "segment_count = 3"), "LVM volume lin lacks segment 3"},
      {"empty segment", edit("lin", "extent_count = 2", "extent_count = 0"), "LVM volume lin segment 1 is empty"},
      {"segment past the disk", edit("lin", "start_extent = 0", "start_extent = 33"),
       "LVM volume lin segment 1 is larger than the disk"},
      {"bad stripes", edit("lin", "stripe_count = 1", "stripe_count = 0"),
       "LVM volume lin segment 1 has malformed stripes"},
      {"odd stripe list", edit("lin", "\"pv0\", 0", "\"pv0\", 0, 1"), "LVM volume lin segment 1 has malformed stripes"},
      {"extent number", edit("lin", "\"pv0\", 0", "\"pv0\", -1"),
       "LVM volume lin segment 1 has no usable extent number"},
      {"unknown pv", edit("lin", "\"pv0\"", "\"pv9\""),
       "LVM volume lin names physical volume pv9, which the group lacks"},
      {"past the pv", edit("lin", "\"pv0\", 0", "\"pv0\", 14"),
       "LVM volume lin segment 1 runs past physical volume pv0"},
      {"gap", edit("lin", "start_extent = 2", "start_extent = 3"),
       "LVM volume lin has a gap or overlap at byte 2097152"},
      {"shared extents", edit("gap", "\"pv0\", \\d+", "\"pv0\", 1"), "LVM volumes lin and gap share extents"},
      {"mirror", edit("gap", "type = \"striped\"", "type = \"mirror\""), "", rkOther,
       [=](const TLvmVolumes& v) {
         // An unsupported type does not refuse the group: the volume stays in the list with its
         // size and the reason, but without segments.
         const TLvmVolume& g = find(v, "gap");
         EXPECT_EQ(g.Reason, "LVM mirror segment");
         EXPECT_EQ(g.ReasonKind, rkUnsupported);
         EXPECT_TRUE(g.Segments.empty());
         EXPECT_EQ(g.Size, kLvmMiB);
       }},
      // Two segments that follow each other on one physical volume become one.
      {"adjacent", editIn(edit("gap", "\"pv0\", 2", "\"pv0\", 7"), "lin", "\"pv0\", 3", "\"pv0\", 2"), "", rkOther,
       [=](const TLvmVolumes& v) {
         // gap moves from extent 2 to the free extent 7, and the second piece of lin from 3 to 2,
         // right behind 0 and 1. Without the first move the two volumes would share an extent and
         // be refused.
         ASSERT_EQ(v[0].Segments.size(), 1u);
         EXPECT_EQ(v[0].Segments[0].Length, 3 * kLvmMiB);
       }},
      {"hidden", edit("gap", "\"VISIBLE\"", "\"HIDDEN\""), "", rkOther,
       [=](const TLvmVolumes& v) { EXPECT_FALSE(find(v, "gap").Visible); }},
      {"thin volume larger than the disk",
       editIn(edit("gap", "extent_count = 1", "extent_count = 1048576"), "gap", "type = \"striped\"[^}]*",
              "type = \"thin\"\n\t\t\t\tthin_pool = \"p\"\n\t\t\t\tdevice_id = 3\n"
              "\t\t\t\texternal_origin = \"lin\"\n"),
       "", rkOther,
       [=](const TLvmVolumes& v) {
         // 1048576 extents of 1 MiB are 1 TiB on a 40 MiB disk. That is accepted because a thin
         // volume's size says nothing about the space it takes here. The edit also removes the
         // stripes, so there are no segments to place.
         const TLvmVolume& t = find(v, "gap");
         EXPECT_EQ(t.SegType, "thin");
         EXPECT_EQ(t.DeviceId, 3);
         EXPECT_EQ(t.PoolName, "p");
         EXPECT_TRUE(t.Segments.empty());
         // The reason lands on the other volume: lin is only named as the origin by gap, and its
         // own text is unchanged.
         EXPECT_EQ(find(v, "lin").Reason, "external origin of thin volume gap");
         EXPECT_EQ(find(v, "lin").ReasonKind, rkSnapshot);
       }},
      {"thin without pool", edit("gap", "type = \"striped\"", "type = \"thin\""), "LVM thin volume gap names no pool"},
      {"two thin segments", edit("lin", "type = \"striped\"", "type = \"thin\""), "LVM volume lin has 2 thin segments"},
      {"pool without data", edit("gap", "type = \"striped\"", "type = \"thin-pool\"\n\t\t\t\tmetadata = \"m\""),
       "LVM thin pool gap names no metadata or data volume"},
      {"pool chunk size",
       edit("gap", "type = \"striped\"",
            "type = \"thin-pool\"\n\t\t\t\tmetadata = \"m\"\n\t\t\t\tpool = \"d\"\n\t\t\t\ttransaction_id = 0\n"
            "\t\t\t\tchunk_size = 4294967296"),
       "LVM thin pool gap has an invalid chunk size"},
      {"thin volume larger than any",
       editIn(edit("gap", "start_extent = 0", "start_extent = 8796093022208"), "gap", "type = \"striped\"",
              "type = \"thin\""),
       "LVM volume gap segment 1 is larger than any volume"},
  };
}

// The names of the cases of VgTextCases, in order.
const char* const kVgTextCases[] = {
    "as made",
    "no group",
    "extent size 0",
    "extent size 2^32",
    "no physical volumes",
    "pe_start past the partition",
    "extents past the partition",
    "no pe_count",
    "snapshot",
    "4097 segments",
    "missing segment",
    "empty segment",
    "segment past the disk",
    "bad stripes",
    "odd stripe list",
    "extent number",
    "unknown pv",
    "past the pv",
    "gap",
    "shared extents",
    "mirror",
    "adjacent",
    "hidden",
    "thin volume larger than the disk",
    "thin without pool",
    "two thin segments",
    "pool without data",
    "pool chunk size",
    "thin volume larger than any",
};
}  // namespace

TEST_F(LvmDisk, GptPartitionsWithOneGroupGiveTheLogicalVolumesAtTheirPlaces) {
  std::unique_ptr<TCowDisk> disk = Disk();
  TDiskLayout layout;
  TVolumeMapArray maps = ReadDiskLayout(*disk, layout);
  ASSERT_EQ(layout.Scheme, psGpt);
  // Maps and partitions run in parallel, so the same index serves both lists below.
  ASSERT_EQ(maps.size(), layout.Partitions.size());

  // The two physical volumes are kept whole and say that their logical volumes follow.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(maps[i]->Kind(), fkUnknown);
    EXPECT_EQ(maps[i]->Allocation(), nullptr);
    EXPECT_EQ(maps[i]->Reason(), "LVM physical volume, its logical volumes follow");
    EXPECT_EQ(maps[i]->ReasonKind(), rkKeptAsIs);
  }
  // Then the logical volumes in metadata order, one entry per segment at the place lvs reports.
  struct TExpect {
    std::string Lv;
    std::string Name;
    int32_t Parent;
  };
  const std::vector<TExpect> expect = {
      {"lin", "vgt/lin, piece 1 of 2", 1},   {"lin", "vgt/lin, piece 2 of 2", 1},   {"gap", "vgt/gap", 1},
      {"span", "vgt/span, piece 1 of 2", 1}, {"span", "vgt/span, piece 2 of 2", 2}, {"st", "vgt/st, piece 1 of 2", 1},
      {"st", "vgt/st, piece 2 of 2", 2},
  };
  ASSERT_EQ(layout.Partitions.size(), 2 + expect.size());
  // Counts the pieces met so far per volume, so that the second entry of lin is compared with its
  // second place.
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < expect.size(); ++i) {
    const TPartition& p = layout.Partitions[2 + i];
    SCOPED_TRACE(p.Name);
    const TLvPlace place = PlacesOf(*places_, expect[i].Lv)[seen[expect[i].Lv]++];
    EXPECT_EQ(p.Name, expect[i].Name);
    EXPECT_EQ(p.TypeName, "LVM logical volume");
    // The parent is the number, from 1, of the partition that holds this piece. The two pieces of
    // span therefore have different parents.
    EXPECT_EQ(p.Parent, expect[i].Parent);
    EXPECT_EQ(p.Start, place.DiskOffset);
    EXPECT_EQ(p.Length, place.Length);
  }
  // The first two maps are the physical volumes. lin has maps 2 and 3, gap 4, span 5 and 6, and st
  // 7 and 8.
  ExpectPieces(*MapAlone(linFs_), PlacesOf(*places_, "lin"), maps, 2);
  ExpectPieces(*MapAlone(spanFs_), PlacesOf(*places_, "span"), maps, 5);
  EXPECT_EQ(maps[4]->Reason(), "no recognised file system");
  for (size_t i : {7, 8}) {
    EXPECT_EQ(maps[i]->Reason(), "LVM striped segment");
    EXPECT_EQ(maps[i]->ReasonKind(), rkUnsupported);
    EXPECT_EQ(maps[i]->Allocation(), nullptr);
  }
}

TEST_F(LvmDisk, MutatedGroupsOnTheDisk) {
  // A group whose second physical volume is not on this disk: every volume is kept whole with
  // what lies here of it, unchecked for gaps.
  {
    std::unique_ptr<TCowDisk> d = Disk();
    // Without its label the second partition is no longer a physical volume, though the group's
    // text on the first still names it.
    d->Fill(PvGeometry(*d, 17 * kLvmMiB).Label, 512, 0);
    TDiskLayout layout;
    TVolumeMapArray maps = ReadDiskLayout(*d, layout);
    // Two partitions, two pieces of lin, one of gap, and one each of span and st, whose other
    // halves were on the second partition.
    ASSERT_EQ(layout.Partitions.size(), 2u + 2 + 1 + 1 + 1);
    EXPECT_EQ(maps[1]->Reason(), "no recognised file system");
    for (size_t i = 2; i < maps.size(); ++i) {
      EXPECT_EQ(maps[i]->Reason(), "LVM volume group vgt spans another disk");
      EXPECT_EQ(maps[i]->ReasonKind(), rkIncomplete);
    }
    // With one piece left, the name carries no piece number. The length is the 2 MiB found here,
    // not the volume's 4 MiB.
    EXPECT_EQ(layout.Partitions[5].Name, "vgt/span");
    EXPECT_EQ(layout.Partitions[5].Length, 2 * kLvmMiB);
  }
  // Metadata text that fails its checksum: both physical volumes say so, no volume is listed.
  {
    std::unique_ptr<TCowDisk> d = Disk();
    const TPvGeometry g = PvGeometry(*d, kLvmMiB);
    // Byte 40 of the area header gives the text's offset within the area. Flipping a bit in its
    // tenth byte or so leaves the header valid, and neither the second area nor the other physical
    // volume's good copy is used in its place.
    d->Flip(g.Areas[0] + static_cast<int64_t>(d->U64(g.Areas[0] + 40)) + 10);
    TDiskLayout layout;
    TVolumeMapArray maps = ReadDiskLayout(*d, layout);
    ASSERT_EQ(maps.size(), 2u);
    for (const auto& m : maps) {
      EXPECT_EQ(m->Reason(), "LVM physical volume: LVM metadata text in area 0 fails its checksum");
      EXPECT_EQ(m->ReasonKind(), rkDamaged);
    }
  }
  // The physical volume with the greater seqno speaks for the group: point one of them at the
  // text before the last change (still in its circular buffer), which lacks the striped volume.
  auto volumesWith = [&](bool oldFirst, bool oldSecond) {
    std::unique_ptr<TCowDisk> d = Disk();
    for (int pv = 0; pv < 2; ++pv) {
      if (!(pv == 0 ? oldFirst : oldSecond)) continue;
      const TPvGeometry g = PvGeometry(*d, pv == 0 ? kLvmMiB : 17 * kLvmMiB);
      // Changing the first area is enough, as it is the one read while it is not ignored.
      const int64_t area = g.Areas[0];
      const auto cur = static_cast<int64_t>(d->U64(area + 40));
      // The newest older text: the last "vgt {" that starts before the current one.
      const TBytes head = d->Get(area, cur);
      const std::string bytes(head.begin(), head.end());
      // The search covers the area up to the current text, so it finds the previous version only
      // as long as the buffer has not wrapped around.
      const size_t prev = bytes.rfind("vgt {");
      if (prev == std::string::npos) {
        ADD_FAILURE() << "no older text";
        return std::string();
      }
      // The text ends with a zero byte that belongs to its length, hence the end + 1 - prev in
      // both the length and the checksum.
      const size_t end = bytes.find('\0', prev);
      d->PutU64(area + 40, prev);
      d->PutU64(area + 48, end + 1 - prev);
      d->PutU32(area + 56, LvmCrc(head.data() + prev, end + 1 - prev));
      // Comes last, since the header checksum covers the three fields just written.
      FixAreaCrc(*d, area);
    }
    TLvmVolumes volumes;
    TDiskLayout layout = Partitions(*d);
    ReadLvmVolumes(volumes, *d, layout);
    std::string names;
    for (const TLvmVolume& v : volumes) names += v.LvName + " ";
    return names;
  };
  // One outdated copy on either side changes nothing, which shows that the seqno decides and not
  // the order of the partitions. Only when both are outdated is st missing.
  EXPECT_EQ(volumesWith(true, false), "lin gap span st ");
  EXPECT_EQ(volumesWith(false, true), "lin gap span st ");
  EXPECT_EQ(volumesWith(true, true), "lin gap span ");
}

// The class serves TEST_F and TEST_P alike. A TEST_F has no parameter, so it must not call
// GetParam.
class LvmPvHeader : public LvmDisk, public ::testing::WithParamInterface<const char*> {};

TEST_F(LvmPvHeader, DiskHasTheShapeTheCasesNeed) {
  const std::unique_ptr<TCowDisk> base = Disk();
  const TPvGeometry g = PvGeometry(*base, kLvmMiB);
  ASSERT_EQ(g.Label, kLvmMiB + 512);  // pvcreate writes the label into sector 1
  ASSERT_EQ(g.Areas.size(), 2u);      // --pvmetadatacopies 2
  TDiskLayout layout = Partitions(*base);
  TLvmPv good;
  ASSERT_TRUE(ReadLvmPv(*base, layout.Partitions[0], good));
  EXPECT_EQ(good.VgName, "vgt");
  EXPECT_EQ(good.PartIndex, 1);
  // The 32 characters of the id plus six hyphens between their groups.
  EXPECT_EQ(good.Id.size(), 38u);
  EXPECT_EQ(good.Text.find("vgt {"), 0u);
  // Parameters are listed before any disk exists, so the names stand in a separate array. This
  // check keeps that array and the cases in step when one is added, removed or renamed.
  ExpectNamesMatch(PvHeaderCases(*base), kPvHeaderCases);
}

TEST_P(LvmPvHeader, PhysicalVolumeHeaderRefusals) {
  const std::unique_ptr<TCowDisk> base = Disk();
  const std::vector<TPvHeaderCase> cases = PvHeaderCases(*base);
  const TPvHeaderCase* c = FindCase(cases, GetParam());
  ASSERT_NE(c, nullptr) << "the disk has not the shape the cases need";
  TLvmPv good;
  {
    TDiskLayout layout = Partitions(*base);
    ASSERT_TRUE(ReadLvmPv(*base, layout.Partitions[0], good));
  }
  // A second view, so that the patch touches neither the base nor the values read from it.
  std::unique_ptr<TCowDisk> disk = Disk();
  c->Patch(*disk);
  // The layout is built by hand with the first partition's place, which keeps the partition
  // scanner out of the case.
  TDiskLayout layout;
  layout.Scheme = psGpt;
  TPartition p;
  InitPartition(p, kLvmMiB, 16 * kLvmMiB);
  AddPartition(layout, p);
  TLvmPv pv;
  try {
    ASSERT_TRUE(ReadLvmPv(*disk, layout.Partitions[0], pv));
    // Reading succeeded, so the case must expect no message. The id, seqno and text then have to
    // equal those of the unpatched disk, or a wrong area or label was used.
    EXPECT_EQ(c->Message, "");
    EXPECT_EQ(pv.Id, good.Id);
    EXPECT_EQ(pv.Seqno, good.Seqno);
    EXPECT_EQ(pv.Text, good.Text);
  } catch (const EParseError& e) {
    EXPECT_EQ(e.Message(), c->Message);
    EXPECT_EQ(e.Kind(), c->Kind);
  }
}

INSTANTIATE_TEST_SUITE_P(LvmDisk, LvmPvHeader, ::testing::ValuesIn(kPvHeaderCases), TWhatNamer());

// Not a physical volume at all: an entry shorter than 2048 bytes, a label past sector 3.
TEST_F(LvmDisk, ShortEntriesAndLabelsPastSector3AreNoPhysicalVolume) {
  const std::unique_ptr<TCowDisk> base = Disk();
  const TPvGeometry g = PvGeometry(*base, kLvmMiB);
  TPartition p;
  // One byte less than the four sectors in which a label may stand. The label itself is still
  // there, so the size alone decides.
  InitPartition(p, kLvmMiB, 2047);
  TLvmPv pv;
  EXPECT_FALSE(ReadLvmPv(*base, p, pv));
  std::unique_ptr<TCowDisk> far = Disk();
  // Byte 2048 is sector 4, the first one that is not searched. The result is false and not an
  // exception, since such a partition is simply something else.
  far->Put(kLvmMiB + 2048, base->Get(g.Label, 512));
  far->Fill(g.Label, 512, 0);
  InitPartition(p, kLvmMiB, 16 * kLvmMiB);
  EXPECT_FALSE(ReadLvmPv(*far, p, pv));
}

// The group's text read against the physical volumes found on the disk.
class LvmVgText : public LvmDisk, public ::testing::WithParamInterface<const char*> {
 protected:
  // vgcfgbackup writes a header before the group's section; on the disk the section comes first.
  static std::string GroupText() { return text_->substr(text_->find("\nvgt {") + 1); }
};

TEST_F(LvmVgText, EveryCaseIsNamed) { ExpectNamesMatch(VgTextCases(GroupText()), kVgTextCases); }

TEST_P(LvmVgText, VolumeGroupDescriptions) {
  const std::vector<TVgTextCase> cases = VgTextCases(GroupText());
  const TVgTextCase* c = FindCase(cases, GetParam());
  ASSERT_NE(c, nullptr);
  std::unique_ptr<TCowDisk> disk = Disk();
  TDiskLayout layout = Partitions(*disk);
  TLvmPvs pvs(2);
  // The physical volumes come from the unchanged disk in partition order; only the text varies
  // between cases.
  ASSERT_TRUE(ReadLvmPv(*disk, layout.Partitions[0], pvs[0]));
  ASSERT_TRUE(ReadLvmPv(*disk, layout.Partitions[1], pvs[1]));
  TLvmVolumes volumes;
  try {
    ReadVolumeGroup(c->Text, pvs, volumes);
    EXPECT_EQ(c->Message, "");
    if (c->Check) c->Check(volumes);
  } catch (const EPnxError& e) {
    EXPECT_EQ(e.Message(), c->Message);
    EXPECT_EQ(e.Kind(), c->Kind);
  }
}

INSTANTIATE_TEST_SUITE_P(LvmDisk, LvmVgText, ::testing::ValuesIn(kVgTextCases), TWhatNamer());

// The same group on an unpartitioned disk and in an MBR partition.
TEST(LvmWalker, WholeDiskAndMbrPhysicalVolumes) {
  if (!HaveLvmTools()) GTEST_SKIP() << "lvm2, util-linux or e2fsprogs missing";
  RegisterVolumeReaders();
  for (const bool mbr : {false, true}) {
    SCOPED_TRACE(mbr ? "MBR" : "whole disk");
    TTempDir dir;
    const std::string path = dir / "d.img";
    RunOk("truncate -s 24M " + Quote(path));
    const int64_t pvStart = mbr ? kLvmMiB : 0;
    // 22 MiB are the 45056 sectors given to sfdisk below.
    const int64_t pvSize = mbr ? 22 * kLvmMiB : 24 * kLvmMiB;
    if (mbr) RunOk("printf 'start=2048, size=45056, type=8e\\n' | sfdisk -q " + Quote(path));
    std::vector<TLvPlace> places;
    {
      // The inner scope detaches the loop device before the file system is written into the image
      // and the image is read.
      TLoopDevice loop(path, pvStart, pvSize);
      if (!loop.Ok()) GTEST_SKIP() << "no loop device";
      TLvmTools lvm;
      lvm.AddDevice(loop.Device(), pvStart);
      lvm.Ok("pvcreate", loop.Device());
      // The 8 MiB volume takes two extents of 4 MiB that follow each other, so it is a single
      // piece and its name has no piece number.
      lvm.Ok("vgcreate", "-s 4M vgw " + loop.Device());
      lvm.Ok("lvcreate", "-Zn -L 8M -n data vgw");
      places = lvm.Places("vgw");
    }
    const std::string fs = MakeExt(dir, "data", 8 * kLvmMiB);
    WriteIntoLv(fs, PlacesOf(places, "data"), path);

    TMemoryDisk disk(ReadFileBytes(path));
    TDiskLayout layout;
    TVolumeMapArray maps = ReadDiskLayout(disk, layout);
    // With no partition table the physical volume counts as a volume that fills the disk, and it
    // still gets an entry of its own ahead of the logical volume.
    EXPECT_EQ(layout.Scheme, mbr ? psMbr : psVolume);
    ASSERT_EQ(layout.Partitions.size(), 2u);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(PartitionTypeText(layout.Partitions[0]),
              mbr ? "MBR: Linux LVM" : "LVM physical volume without partition table");
    EXPECT_EQ(layout.Partitions[0].Start, pvStart);
    EXPECT_EQ(maps[0]->Reason(), "LVM physical volume, its logical volumes follow");
    EXPECT_EQ(layout.Partitions[1].Name, "vgw/data");
    EXPECT_EQ(layout.Partitions[1].Parent, 1);
    ExpectPieces(*MapAlone(fs), PlacesOf(places, "data"), maps, 1);
  }
}

// A classic snapshot written by vgcfgrestore declines the image.
TEST(LvmWalker, SnapshotDeclinesTheImage) {
  if (!HaveLvmTools() || !HaveTool("vgcfgrestore")) GTEST_SKIP() << "lvm2 missing";
  RegisterVolumeReaders();
  TTempDir dir;
  const std::string path = dir / "d.img";
  RunOk("truncate -s 16M " + Quote(path));
  {
    // The tools must be done and the device detached before the image is read, so the metadata
    // work has its own scope.
    TLoopDevice loop(path, 0, 16 * kLvmMiB);
    if (!loop.Ok()) GTEST_SKIP() << "no loop device";
    TLvmTools lvm;
    lvm.AddDevice(loop.Device(), 0);
    lvm.Ok("pvcreate", loop.Device());
    lvm.Ok("vgcreate", "-s 1M vgs " + loop.Device());
    lvm.Ok("lvcreate", "-Zn -L 2M -n origin vgs");
    lvm.Ok("lvcreate", "-Zn -L 1M -n cow vgs");
    lvm.Ok("vgcfgbackup", "-f " + Quote(dir / "vg.txt") + " vgs");
    // The cow volume becomes the snapshot of origin.
    RunOk(
        "sed -i '/^\\t\\tcow {/,/^\\t\\t}/ { s/type = \"striped\"/type = \"snapshot\"\\n"
        "\\t\\t\\t\\torigin = \"origin\"\\n\\t\\t\\t\\tcow_store = \"cow\"\\n\\t\\t\\t\\tchunk_size = 8/ }' " +
        Quote(dir / "vg.txt"));
    // The edited description is written back to the physical volume, which leaves valid checksums
    // around the snapshot; the refusal can then only come from its content.
    lvm.Ok("vgcfgrestore", "--force -f " + Quote(dir / "vg.txt") + " vgs");
  }
  TMemoryDisk disk(ReadFileBytes(path));
  TDiskLayout layout;
  try {
    // A snapshot stops the reading of the whole disk, unlike a mirror or a striped volume, which
    // is only kept with a reason.
    ReadDiskLayout(disk, layout);
    ADD_FAILURE() << "read";
  } catch (const EDeclined& e) {
    EXPECT_EQ(e.Message(), "LVM volume group vgs has a snapshot (cow); remove it first");
    EXPECT_EQ(e.Kind(), rkSnapshot);
  }
}
