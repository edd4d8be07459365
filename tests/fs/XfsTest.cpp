// XFS volumes made by mkfs.xfs from protofiles and changed through loop mounts: the used map
// against the free space xfs_db reports, stale data of deleted files, the log cleanliness check
// on real and rearranged logs, and every decline and refusal from mutated volumes.
#include <gtest/gtest.h>

// std::regex trips a false maybe-uninitialized warning of g++ 12.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"
#include "engine/core/Core.ImageFile.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/fs/Fs.Xfs.h"
#include "engine/image/Image.Raw.h"
#include "tests/fs/FsTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;
using namespace pnxfs;

namespace {

// mkfs.xfs refuses volumes under 300 MB outside its own test harness.
const std::string kMkfs = "TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1 mkfs.xfs -f -q";

// A protofile that puts a tree of random files into the new file system.
std::string Protofile(const TTempDir& tmp) {
  const std::string dir = tmp / "content";
  RunOk("mkdir -p " + dir);
  std::ostringstream p;
  // A protofile begins with the boot image name and two size fields, followed by the entry of the
  // root folder. After that the position in the text is the position in the tree: an entry belongs
  // to the folder opened last and not yet closed, so the calls below must keep their order.
  p << "/dev/null\n0 0\nd--755 0 0\n";
  // Writes the content outside the image and adds the entry that tells mkfs.xfs to copy it in. The
  // content file has to stay in place until mkfs.xfs has run, since the protofile holds just its
  // path.
  const auto file = [&](const std::string& name, size_t size, uint32_t seed) {
    const std::string path = dir + "/" + name;
    WriteRandomFile(path, size, seed);
    p << name << " ---644 0 0 " << path << "\n";
  };
  file("a.bin", 300000, 1);
  file("small", 3, 2);
  p << "sub d--755 0 0\n";
  file("b.bin", 70000, 3);
  // These are 40 files of 5000 to 32,300 bytes; the seeds 10 to 49 stay clear of the 1 to 4 used
  // for the named files.
  for (int i = 0; i < 40; ++i) file("f" + std::to_string(i), 5000 + 700 * i, 10 + i);
  p << "deeper d--755 0 0\n";
  file("c.bin", 1200000, 4);
  // The three signs close deeper, sub and the root folder, in that order.
  p << "$\n$\n$\n";
  const std::string proto = tmp / "proto";
  const std::string text = p.str();
  WriteFileBytes(proto, TBytes(text.begin(), text.end()));
  return proto;
}

std::string MakeXfs(const TTempDir& tmp, const std::string& name, const std::string& options, int64_t mib,
                    const std::string& proto = "") {
  const std::string img = tmp / (name + ".img");
  // The old image is removed first so that truncate yields a file of zeros. Otherwise blocks that
  // mkfs.xfs leaves alone could hold data of an earlier image of the same name, and a test for
  // stale data would find the wrong bytes.
  RunOk("rm -f " + img + " && truncate -s " + std::to_string(mib) + "M " + img + " && " + kMkfs + " " + options +
        (proto.empty() ? "" : " -p " + proto) + " " + img);
  return img;
}

std::string XfsDb(const std::string& img, const std::string& commands) {
  // The option -r opens the image read-only, so looking at it cannot change what the reader is
  // tested on. Error output is merged in and ends up in the text that the callers parse.
  return RunOk("xfs_db -r " + commands + " " + img + " 2>&1");
}

int64_t SbValue(const std::string& img, const std::string& field) {
  const std::string out = XfsDb(img, "-c 'sb 0' -c 'p " + field + "'");
  // xfs_db prints the field as name = value. Base 0 lets stoll take both decimal and 0x numbers,
  // and it throws when no number follows the sign.
  return std::stoll(out.substr(out.find('=') + 1), nullptr, 0);
}

int64_t AgfValue(const std::string& img, int64_t ag, const std::string& field) {
  const std::string out = XfsDb(img, "-c 'agf " + std::to_string(ag) + "' -c 'p " + field + "'");
  return std::stoll(out.substr(out.find('=') + 1), nullptr, 0);
}

// The largest value of an AGF field over every AG.
int64_t DeepestAgf(const std::string& img, const std::string& field) {
  int64_t most = 0;
  for (int64_t ag = 0; ag < SbValue(img, "agcount"); ++ag) most = std::max(most, AgfValue(img, ag, field));
  return most;
}

// The used blocks xfs_db reports: the complement of the free extents of every AG, less the
// blocks on the AG free lists. freesp counts those as free; the reader keeps them, since XFS
// hands them to its B+trees without passing them through the free-space trees.
TBitVector UsedFromXfsDb(const std::string& img, int64_t blocks) {
  const int64_t agBlocks = SbValue(img, "agblocks");
  TBitVector used(blocks);
  // Starts with all blocks used and clears the free extents, so a block that no listing mentions
  // counts as used.
  used.SetRange(0, blocks, true);
  std::istringstream lines(XfsDb(img, "-c 'freesp -d'"));
  // Matches lines of exactly three numbers: the AG, the first block within it and the length. The
  // histogram that freesp also prints has more columns and falls through.
  const std::regex extent("^\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s*$");
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, extent)) {
      // With 4096 blocks per AG, a line "2 100 8" clears blocks 2 * 4096 + 100 = 8292 to 8299.
      used.SetRange(std::stoll(m[1]) * agBlocks + std::stoll(m[2]), std::stoll(m[3]), false);
    }
  }
  // One xfs_db run prints, for every AG, the free-list window and the list.
  const int64_t agCount = SbValue(img, "agcount");
  std::string commands;
  for (int64_t ag = 0; ag < agCount; ++ag) {
    commands +=
        " -c 'agf " + std::to_string(ag) + "' -c 'p flfirst flcount' -c 'agfl " + std::to_string(ag) + "' -c 'p bno'";
  }
  std::istringstream dump(XfsDb(img, commands));
  const std::regex entry("(\\d+):(\\d+)");
  int64_t ag = 0, first = 0, count = 0;
  while (std::getline(dump, line)) {
    std::smatch m;
    if (std::regex_match(line, m, std::regex("flfirst = (\\d+)"))) first = std::stoll(m[1]);
    if (std::regex_match(line, m, std::regex("flcount = (\\d+)"))) count = std::stoll(m[1]);
    // The list is printed after flfirst and flcount of the same AG, so both belong to it when this
    // line arrives. ag counts these lines, which makes the order of the commands above the one
    // link between a list and its group.
    if (!std::regex_search(line, m, std::regex("^bno\\[0-(\\d+)\\] = "))) continue;
    const int64_t size = std::stoll(m[1]) + 1;
    std::map<int64_t, int64_t> slots;
    for (std::sregex_iterator it(line.begin(), line.end(), entry), end; it != end; ++it) {
      slots[std::stoll((*it)[1])] = std::stoll((*it)[2]);
    }
    // The list is a ring: with 119 slots, flfirst 117 and flcount 3, the slots in use are 117, 118
    // and 0. Slots outside that window may hold old numbers and are left alone. The call to at
    // throws if a slot in use had no number in the dump.
    for (int64_t i = 0; i < count; ++i) used.SetBit(ag * agBlocks + slots.at((first + i) % size));
    ++ag;
  }
  // Fewer lists than AGs would mean that the output had another form and that free-list blocks are
  // missing from the result.
  EXPECT_EQ(ag, agCount);
  return used;
}

// Compares as many bits as a has, so b must hold at least that many. The result is the first block
// that differs, which a failed test then prints, or -1 when there is none.
int64_t XfsFirstDifference(const TBitVector& a, const TBitVector& b) {
  for (int64_t i = 0; i < a.Count(); ++i) {
    if (a.GetBit(i) != b.GetBit(i)) return i;
  }
  return -1;
}

// The inode of a file, from xfs_db's listing of its folder.
int64_t InodeOf(const std::string& img, const std::string& dir, const std::string& name) {
  std::istringstream lines(XfsDb(img, "-c 'ls " + dir + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string offset, inode, kind, hash, length, entry;
    // A line counts when it has all six columns, and whatever follows the name is ignored. A name
    // with spaces would not be found, since the columns are split at them.
    if (words >> offset >> inode >> kind >> hash >> length >> entry && entry == name) return std::stoll(inode);
  }
  ADD_FAILURE() << "xfs_db lists no " << dir << "/" << name;
  return 0;
}

// The blocks of a file, as xfs_db's bmap of its inode lists them (AG/AG block pairs).
std::vector<int64_t> XfsFileBlocks(const std::string& img, int64_t inode) {
  const int64_t agBlocks = SbValue(img, "agblocks");
  const std::string out = XfsDb(img, "-c 'inode " + std::to_string(inode) + "' -c bmap");
  // bmap prints the start of an extent both as one packed number and as an (AG/block) pair. The
  // pair is used because the packed form shifts the AG by a power of two, which is no running
  // block number when agblocks is not that power.
  const std::regex run("\\((\\d+)/(\\d+)\\) count (\\d+)");
  std::vector<int64_t> blocks;
  for (std::sregex_iterator it(out.begin(), out.end(), run), end; it != end; ++it) {
    // With 4096 blocks per AG, "(1/20) count 3" gives blocks 4116, 4117 and 4118.
    const int64_t first = std::stoll((*it)[1]) * agBlocks + std::stoll((*it)[2]);
    for (int64_t i = 0; i < std::stoll((*it)[3]); ++i) blocks.push_back(first + i);
  }
  return blocks;
}

// A loop mount of an image, undone when the object goes; Mounted() is false where loop mounts
// are refused. Without discard, whatever the kernel's default: a discard through the loop device
// punches the freed blocks out of the image, and the stale data with them.
class TMount {
 public:
  TMount(const std::string& img, const std::string& dir) : dir_(dir) {
    RunOk("mkdir -p " + dir);
    // A refused mount is not a test failure here; it is recorded, so that the caller can skip or
    // assert.
    mounted_ = Run("mount -t xfs -o loop,nodiscard " + img + " " + dir).ExitCode == 0;
  }
  ~TMount() { Unmount(); }
  // Clearing the flag keeps the destructor from unmounting a second time. An image is to be read
  // after the unmount: until then its log lacks the unmount record and changes may still sit in
  // the kernel.
  void Unmount() {
    if (mounted_) RunOk("umount " + dir_);
    mounted_ = false;
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

bool CanMount(const TTempDir& tmp) {
  // Tried once per process, in the directory of the first caller, and remembered for later tests.
  // MakeXfs needs mkfs.xfs, so callers have to check for that tool before they call this. The user
  // check comes first because the mount needs root.
  static const bool can = [&] {
    if (getuid() != 0) return false;
    const std::string img = MakeXfs(tmp, "probe", "", 64);
    TMount m(img, tmp / "probe.mnt");
    return m.Mounted();
  }();
  return can;
}

}  // namespace

TEST(XfsVolume, UsedMapMatchesXfsDbForEveryVariant) {
  PNX_REQUIRE_TOOL("mkfs.xfs");
  PNX_REQUIRE_TOOL("xfs_db");
  struct TVariant {
    const char* Name;
    const char* Options;
    int64_t MiB;
    int32_t BlockSize;
    const char* Version;
    const char* MustShow;  // an xfs_db version word proving the fixture has the features meant
  };
  // In shorter-than-partition the length of the map stays at the 64 MiB of the image, while its
  // cluster count follows dblocks: 48 MiB / 4096 = 12,288.
  const TVariant variants[] = {
      {"v5-4k", "-b size=4096", 64, 4096, "5", "REFLINK"},
      {"v5-1k-2ag", "-b size=1024 -d agcount=2", 40, 1024, "5", "FINOBT"},
      {"rmapbt", "-b size=1024 -m rmapbt=1", 64, 1024, "5", "RMAPBT"},
      {"plain-v5", "-m reflink=0,finobt=0 -i sparse=0", 64, 4096, "5", "BIGTIME"},
      {"sparse-inodes", "-i sparse=1,size=1024", 64, 4096, "5", "SPARSE_INODES"},
      {"4k-sectors", "-s size=4096 -m rmapbt=1", 64, 4096, "5", "SECTOR"},
      {"many-ags", "-d agsize=16m", 100, 4096, "5", "CRC"},
      {"64k-blocks", "-b size=65536", 600, 65536, "5", "CRC"},
      {"shorter-than-partition", "-d size=48m", 64, 4096, "5", "CRC"},  // the map ends with the file system
      {"v4", "-m crc=0", 64, 4096, "4", "V4"},
      {"v4-512", "-m crc=0 -b size=512", 48, 512, "4", "V4"},
      {"v4-log1", "-m crc=0 -l version=1 -b size=1024", 48, 1024, "4", "V4"},
      {"v4-eager", "-m crc=0 -l lazy-count=0", 64, 4096, "4", "V4"},
  };
  TTempDir tmp;
  const std::string proto = Protofile(tmp);
  for (const auto& v : variants) {
    SCOPED_TRACE(v.Name);
    const std::string img = MakeXfs(tmp, v.Name, std::string(v.Options) + " -L lbl", v.MiB, proto);
    // The defaults of mkfs.xfs differ between releases, so the feature word is checked before the
    // comparison. Otherwise a variant could pass without having what it is there to cover.
    EXPECT_NE(XfsDb(img, "-c version").find(v.MustShow), std::string::npos);
    const auto map = MapImage(img);
    ASSERT_NE(map->Allocation(), nullptr) << map->Reason();
    EXPECT_EQ(map->Kind(), fkXfs);
    EXPECT_EQ(map->ClusterSize(), v.BlockSize);
    EXPECT_EQ(map->Start(), 0);
    EXPECT_EQ(map->Length(), v.MiB * 1048576);
    EXPECT_EQ(map->ClusterCount(), SbValue(img, "dblocks"));
    EXPECT_EQ(map->FsVersion(), v.Version);
    EXPECT_EQ(map->Label(), "lbl");
    EXPECT_TRUE(map->Discardables().empty());
    TBitVector expected = UsedFromXfsDb(img, map->ClusterCount());
    EXPECT_EQ(XfsFirstDifference(*map->Allocation(), expected), -1);
    EXPECT_EQ(map->UsedClusters(), expected.CountSet());
    // The files' blocks are among the used ones.
    const auto blocks = XfsFileBlocks(img, InodeOf(img, "/sub/deeper", "c.bin"));
    EXPECT_EQ(static_cast<int64_t>(blocks.size()), CeilDiv(1200000, v.BlockSize));
    for (const int64_t b : blocks) EXPECT_TRUE(map->Allocation()->GetBit(b)) << b;
  }
}

TEST(XfsVolume, DeletedFilesLeaveStaleDataInFreeBlocks) {
  PNX_REQUIRE_TOOL("mkfs.xfs");
  PNX_REQUIRE_TOOL("xfs_db");
  TTempDir tmp;
  if (!CanMount(tmp)) GTEST_SKIP() << "loop mounts of XFS are refused here";
  // Half of the small files are deleted: enough free extents for two-level free-space trees in
  // one AG at least, however the kernel spreads the files of one folder over the four AGs (it
  // passes over an AG whose lock is held at that moment, more often on a busy machine; a leaf
  // holds 121 records at 1 KiB blocks, 505 at 4 KiB).
  struct TVariant {
    const char* Options;
    int SmallFiles;
  };
  // Half of the small files are 600 and 2400. Over four AGs, one AG must get at least 150 and 600
  // of them, which is more than the 121 and 505 records that fit in a leaf.
  const TVariant variants[] = {{"-b size=1024 -m rmapbt=1", 1200}, {"-b size=4096", 4800}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v.Options);
    const std::string img = MakeXfs(tmp, "stale", v.Options, 64);
    const std::string mnt = tmp / "mnt";
    {
      // The mount lasts as long as these braces. Leaving them unmounts, which puts the extents of
      // the files on the image, where xfs_db looks for them next.
      TMount m(img, mnt);
      ASSERT_TRUE(m.Mounted());
      for (int i = 0; i < 4; ++i) WriteRandomFile(mnt + "/f" + std::to_string(i), 150000 + 40000 * i, 100 + i);
      for (int i = 0; i < v.SmallFiles; ++i) WriteRandomFile(mnt + "/s" + std::to_string(i), 4096, 1000 + i);
    }
    std::vector<int64_t> deleted, live;
    // The block lists must be taken before the removal, since a deleted inode no longer maps its
    // blocks. s10 and s12 have even numbers and go with the loop below; s11 has an odd one and
    // stays.
    for (const char* name : {"f1", "f3", "s10", "s12"}) {
      const auto blocks = XfsFileBlocks(img, InodeOf(img, "/", name));
      ASSERT_FALSE(blocks.empty()) << name;
      deleted.insert(deleted.end(), blocks.begin(), blocks.end());
    }
    for (const char* name : {"f0", "f2", "s11"}) {
      const auto blocks = XfsFileBlocks(img, InodeOf(img, "/", name));
      live.insert(live.end(), blocks.begin(), blocks.end());
    }
    {
      TMount m(img, mnt);
      ASSERT_TRUE(m.Mounted());
      std::string names = "f1 f3";
      // Removing just the even files tends to leave a live one between two freed ones, which keeps
      // the freed extents from merging into a few large ones. The trees need many extents to grow
      // a second level.
      for (int i = 0; i < v.SmallFiles; i += 2) names += " s" + std::to_string(i);
      RunOk("cd " + mnt + " && rm " + names);
    }

    const auto map = MapImage(img);
    ASSERT_NE(map->Allocation(), nullptr) << map->Reason();
    TBitVector expected = UsedFromXfsDb(img, map->ClusterCount());
    EXPECT_EQ(XfsFirstDifference(*map->Allocation(), expected), -1);
    const int64_t blockSize = map->ClusterSize();
    auto disk = OpenRaw(img);
    TBytes data(static_cast<size_t>(blockSize));
    // XFS may take a few freed blocks straight back for its free lists and B+tree blocks.
    int64_t reused = 0;
    for (const int64_t b : deleted) {
      if (expected.GetBit(b)) {
        ++reused;
        continue;
      }
      EXPECT_FALSE(map->Allocation()->GetBit(b)) << "deleted block " << b;
      // The map alone would not show that there is stale data. The bytes are read from the image
      // to prove that the freed blocks still hold the random content.
      disk->Read(b * blockSize, data.data(), static_cast<int32_t>(blockSize));
      EXPECT_FALSE(IsAllZero(data.data(), blockSize)) << "block " << b << " holds no stale data";
    }
    // Keeps the loop from passing with nothing compared: the four files had 458 blocks at 1 KiB or
    // 115 at 4 KiB, so nearly all of them must have gone through the checks.
    EXPECT_LE(reused, 16);
    for (const int64_t b : live) EXPECT_TRUE(map->Allocation()->GetBit(b)) << "live block " << b;
    // The fixture reaches the tree nodes it is meant to.
    EXPECT_GE(DeepestAgf(img, "bnolevel"), 2);
    EXPECT_GE(DeepestAgf(img, "cntlevel"), 2);
    if (std::string(v.Options).find("rmapbt") != std::string::npos) {
      EXPECT_GE(DeepestAgf(img, "rmaplevel"), 2);
    }
  }
}

namespace {

const std::string kReplay = "; mount and unmount the file system in the guest to replay the log";

// Where the internal log of an image lies, in bytes and 512-byte sectors.
struct TLogPlace {
  int64_t Offset = 0;
  int64_t Sectors = 0;
};

TLogPlace LogPlace(const std::string& img) {
  const int64_t start = SbValue(img, "logstart");
  const int64_t agLog = SbValue(img, "agblklog");
  const int64_t blockSize = SbValue(img, "blocksize");
  // logstart packs the AG number above agblklog bits and the block within the AG below them. With
  // agblocks 5000 and agblklog 13, the value 2 * 8192 + 10 = 16,394 stands for block 2 * 5000 + 10
  // = 10,010.
  const int64_t block = (start >> agLog) * SbValue(img, "agblocks") + (start & ((int64_t{1} << agLog) - 1));
  return {block * blockSize, SbValue(img, "logblocks") * blockSize / 512};
}

// A log written afresh: every sector starts as cycle 0 with nothing else; records are made from
// the unmount record mkfs leaves at sectors 0 and 1.
class TLogImage {
 public:
  TLogImage(const TBytes& header, const TBytes& data, int64_t sectors)
      : header_(header), data_(data), bytes_(static_cast<size_t>(sectors * 512), 0), sectors_(sectors) {}
  int64_t L() const { return sectors_; }
  // Plain sectors of one cycle.
  void Fill(int64_t first, int64_t count, uint32_t cycle) {
    // A data sector of the log carries its cycle number in the first four bytes. The range does
    // not wrap, so first + count may not pass the end of the log.
    for (int64_t s = first; s < first + count; ++s) PutU32BE(bytes_, s * 512, cycle);
  }
  // A record header of the given cycle; change edits its sector before it is placed.
  void Header(int64_t at, uint32_t cycle, const std::function<void(TBytes&)>& change = nullptr) {
    // Works on a copy, so an edit in one call does not reach the next. In a header the cycle
    // follows the magic, at byte 4. The change runs after the cycle is set, so it sees the sector
    // as it will be placed, which a checksum needs.
    TBytes h = header_;
    PutU32BE(h, 4, cycle);
    if (change) change(h);
    std::copy(h.begin(), h.end(), bytes_.begin() + at * 512);
  }
  // The first data sector of the unmount record, stamped with a cycle.
  void Data(int64_t at, uint32_t cycle, const std::function<void(TBytes&)>& change = nullptr) {
    TBytes d = data_;
    // Unlike in a header, the cycle takes the first word here and overwrites what the copied
    // sector held there.
    PutU32BE(d, 0, cycle);
    if (change) change(d);
    std::copy(d.begin(), d.end(), bytes_.begin() + at * 512);
  }
  // The unmount record as mkfs writes it.
  void Unmount(int64_t at, uint32_t cycle) {
    Header(at, cycle);
    // The data sector wraps to sector 0 when the header takes the last one. Both get the same
    // cycle, so a record that runs over into the next cycle has to be built from Header and Data
    // instead.
    Data((at + 1) % sectors_, cycle);
  }
  const TBytes& Bytes() const { return bytes_; }
  const TBytes& HeaderSector() const { return header_; }
  const TBytes& DataSector() const { return data_; }

 private:
  TBytes header_;
  TBytes data_;
  TBytes bytes_;
  int64_t sectors_;
};

// The record checksum over a header of the given length (bytes 32 .. 35 as zero) and its data.
uint32_t RecordCrc(TBytes header, const TBytes& data, size_t length) {
  // The header is passed by value, so clearing the field leaves the caller's sector as it was. The
  // checksum is stored little-endian, unlike the other numbers of the header.
  PutU32LE(header, 32, 0);
  // The last field of the header starts at byte 320 and ends at 324; padding to a multiple of 8
  // makes that 328. Both lengths are in use, depending on how a platform aligns the structure, so
  // the caller names the one it wants.
  TBytes all(header.begin(), header.begin() + static_cast<ptrdiff_t>(length));
  all.insert(all.end(), data.begin(), data.end());
  return Crc32C(0, all);
}

}  // namespace

TEST(XfsLog, RearrangedLogs) {
  PNX_REQUIRE_TOOL("mkfs.xfs");
  TTempDir tmp;
  const std::string base = MakeXfs(tmp, "log", "-b size=4096", 64);
  const TLogPlace place = LogPlace(base);
  ASSERT_GT(place.Sectors, 4096);
  const TBytes all = ReadFileBytes(base);
  const TBytes header(all.begin() + place.Offset, all.begin() + place.Offset + 512);
  const TBytes data(all.begin() + place.Offset + 512, all.begin() + place.Offset + 1024);
  ASSERT_EQ(GetU32BE(header, 0), 0xFEEDBABEu);
  // The cases edit header fields without computing a checksum anew, which works because a stored
  // zero is taken as no checksum. With real checksums here, such cases would trip over the
  // checksum instead of the check they aim at.
  ASSERT_EQ(GetU32LE(header, 32), 0u) << "mkfs now writes record checksums";

  // Makes a change that sets one big-endian header field. In the header, byte 8 holds the version,
  // 12 the length of the data in bytes, 40 the number of operations, 304 the UUID and 320 the
  // record size.
  const auto setU32 = [](int64_t at, uint32_t v) { return [=](TBytes& s) { PutU32BE(s, at, v); }; };
  const std::string unclean = "XFS log was not cleanly unmounted" + kReplay;
  struct TCase {
    const char* What;
    std::function<void(TLogImage&)> Build;
    bool Declined;
    TReasonKind Kind;
    std::string Message;  // empty: the volume is mapped
  };
  const TCase cases[] = {
      {"as mkfs left it", [](TLogImage& g) { g.Unmount(0, 1); }, false, rkOther, ""},
      {"unmount record wrapping round the end",
       [](TLogImage& g) {
         // Cycle 1 fills the log and sector 0 is then written in cycle 2, so the head is at sector
         // 1, where the cycle drops from 2 to 1. Going back from there, the reader has to step
         // from sector 0 to the last sector to find the header.
         g.Fill(0, g.L(), 1);
         g.Header(g.L() - 1, 1);
         g.Data(0, 2);
       },
       false, rkOther, ""},
      {"one cycle throughout, the record ending at the end",
       [](TLogImage& g) {
         // All sectors carry the same cycle, so no drop marks the head. The log is exactly full,
         // and the newest record is the one that ends in the last sector.
         g.Fill(0, g.L(), 1);
         g.Unmount(g.L() - 2, 1);
       },
       false, rkOther, ""},
      {"a transaction after the unmount record",
       [&](TLogImage& g) {
         // The newest record is now the one at sectors 2 and 3, with three operations, so the
         // unmount record before it no longer proves that the log was finished.
         g.Unmount(0, 1);
         g.Header(2, 1, setU32(40, 3));
         g.Fill(3, 1, 1);
       },
       true, rkUnclean, unclean},
      {"a torn record after a gap in the cycle",
       [&](TLogImage& g) {
         // Sector 2 stays at cycle 0 while 3 to 5 carry cycle 1, as if one write had been lost and
         // later ones had arrived. What lies past the gap does not count, so the unmount record at
         // sectors 0 and 1 is still the newest.
         g.Unmount(0, 1);
         g.Header(3, 1, setU32(12, 1024));
         g.Fill(4, 2, 1);
       },
       false, rkOther, ""},
      {"a record the head cuts",
       [&](TLogImage& g) {
         // The header announces 2048 bytes, which are the four sectors 3 to 6, but just 3 and 4
         // carry cycle 1. The incomplete record is passed over, and the unmount record stays the
         // newest.
         g.Unmount(0, 1);
         g.Header(2, 1, setU32(12, 2048));
         g.Fill(3, 2, 1);
       },
       false, rkOther, ""},
      {"two operations", [&](TLogImage& g) { g.Header(0, 1, setU32(40, 2)), g.Data(1, 1); }, true, rkUnclean, unclean},
      {"no unmount flag", [](TLogImage& g) { g.Header(0, 1), g.Data(1, 1, [](TBytes& d) { d[9] = 0; }); }, true,
       rkUnclean, unclean},
      {"no records", [](TLogImage& g) { g.Unmount(0, 0); }, true, rkUnclean, "XFS log holds no records" + kReplay},
      {"no header before the head", [](TLogImage& g) { g.Fill(0, 2, 1); }, false, rkDamaged,
       "XFS log head is not preceded by a record header"},
      {"foreign UUID", [](TLogImage& g) { g.Header(0, 1, [](TBytes& h) { h[310] ^= 1; }), g.Data(1, 1); }, false,
       rkDamaged, "XFS log record carries another file system's UUID"},
      {"zero UUID",
       [](TLogImage& g) {
         // A UUID of zeros is accepted, while the case above shows that one differing in a single
         // bit is refused.
         g.Header(0, 1, [](TBytes& h) { std::fill(h.begin() + 304, h.begin() + 320, 0); });
         g.Data(1, 1);
       },
       false, rkOther, ""},
      {"record version", [&](TLogImage& g) { g.Header(0, 1, setU32(8, 3)), g.Data(1, 1); }, false, rkDamaged,
       "XFS log record has version 3"},
      {"header size", [&](TLogImage& g) { g.Header(0, 1, setU32(320, 100)), g.Data(1, 1); }, false, rkDamaged,
       "XFS log record size 100 is invalid"},
      {"record length", [&](TLogImage& g) { g.Header(0, 1, setU32(12, 3000000)), g.Data(1, 1); }, false, rkDamaged,
       "XFS log record length 3000000 is invalid"},
      {"wrong checksum",
       [](TLogImage& g) {
         // A stored 1 is not zero, so it is taken as a checksum and compared, and it does not
         // match.
         g.Header(0, 1, [](TBytes& h) { PutU32LE(h, 32, 1); });
         g.Data(1, 1);
       },
       true, rkDamaged, "XFS log unmount record fails its checksum" + kReplay},
      {"checksum over a 328-byte header",
       [](TLogImage& g) {
         // The checksum has to cover the data sector as it will lie in the log, so this copy gets
         // cycle 1 first, the same value that Data(1, 1) stamps below.
         TBytes d = g.DataSector();
         PutU32BE(d, 0, 1);
         g.Header(0, 1, [&](TBytes& h) { PutU32LE(h, 32, RecordCrc(h, d, 328)); });
         g.Data(1, 1);
       },
       false, rkOther, ""},
      {"checksum over a 324-byte header",
       [](TLogImage& g) {
         TBytes d = g.DataSector();
         PutU32BE(d, 0, 1);
         g.Header(0, 1, [&](TBytes& h) { PutU32LE(h, 32, RecordCrc(h, d, 324)); });
         g.Data(1, 1);
       },
       false, rkOther, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string img = tmp / "case.img";
    RunOk("cp --sparse=always " + base + " " + img);
    TLogImage log(header, data, place.Sectors);
    c.Build(log);
    // The new log has place.Sectors * 512 bytes and so replaces the whole of the old one; no
    // record of mkfs.xfs remains behind it.
    PatchFile(img, place.Offset, log.Bytes());
    const TOutcome o = Outcome(img);
    EXPECT_EQ(o.Declined, c.Declined);
    EXPECT_EQ(o.Kind, c.Kind);
    EXPECT_EQ(o.Message, c.Message);
  }
}

TEST(XfsLog, CopyOfAMountedVolumeIsDeclinedAndTheKernelsUnmountRecordIsChecked) {
  PNX_REQUIRE_TOOL("mkfs.xfs");
  TTempDir tmp;
  if (!CanMount(tmp)) GTEST_SKIP() << "loop mounts of XFS are refused here";
  const std::string img = MakeXfs(tmp, "mounted", "-b size=4096", 64);
  const std::string dirty = tmp / "dirty.img";
  {
    TMount m(img, tmp / "mnt");
    ASSERT_TRUE(m.Mounted());
    WriteRandomFile(tmp / "mnt/file", 200000, 5);
    // The copy is taken while the file system is still mounted, so its log lacks the unmount
    // record. sync comes first so that the changes have reached the image when it is copied.
    RunOk("sync && cp --sparse=always " + img + " " + dirty);
  }
  const TOutcome copy = Outcome(dirty);
  EXPECT_TRUE(copy.Declined);
  EXPECT_EQ(copy.Kind, rkUnclean);
  EXPECT_EQ(copy.Message, "XFS log was not cleanly unmounted" + kReplay);

  // The kernel's unmount record is the newest record; unlike mkfs's, it carries a checksum.
  const TLogPlace place = LogPlace(img);
  const TBytes all = ReadFileBytes(img);
  int64_t newest = -1;
  uint64_t newestLsn = 0;
  for (int64_t s = 0; s < place.Sectors; ++s) {
    const int64_t at = place.Offset + s * 512;
    // Data sectors of the log begin with a cycle number in place of their own first word, so the
    // magic at the start of a sector marks a record header.
    if (GetU32BE(all, at) != 0xFEEDBABE) continue;
    // The cycle goes into the high half, so a record at cycle 2, sector 5 ranks above one at cycle
    // 1, sector 900.
    const uint64_t lsn = (uint64_t{GetU32BE(all, at + 16)} << 32) | GetU32BE(all, at + 20);  // cycle, sector
    if (newest < 0 || lsn > newestLsn) newest = s, newestLsn = lsn;
  }
  ASSERT_GE(newest, 0);
  // With a zero here the checksum would not be compared, and the damage done below would prove
  // nothing.
  ASSERT_NE(GetU32LE(all, place.Offset + newest * 512 + 32), 0u);
  EXPECT_EQ(Outcome(img).Message, "");
  const int64_t dataAt = place.Offset + ((newest + 1) % place.Sectors) * 512;
  // Byte 14 lies after the flag of the operation at byte 9, so the record still reads as an
  // unmount, and it is the checksum that catches the change.
  PatchFile(img, dataAt + 14, {static_cast<uint8_t>(all[dataAt + 14] ^ 0xFF)});
  const TOutcome damaged = Outcome(img);
  EXPECT_TRUE(damaged.Declined);
  EXPECT_EQ(damaged.Kind, rkDamaged);
  EXPECT_EQ(damaged.Message, "XFS log unmount record fails its checksum" + kReplay);
}

namespace {

// One mutated copy of a fixture, with helpers that change a structure and, on version 5, put
// its checksum right, and the values the expected message quotes.
class TMutation {
 public:
  TMutation(const std::string& img, bool v5) : img_(img), v5_(v5) {
    // The layout is read once, before a mutation, so later calls still find their structures after
    // the superblock's own values have been changed.
    const TBytes sb = Read(0, 512);
    blockSize_ = GetU32BE(sb, 4);
    agBlocks_ = GetU32BE(sb, 84);
    sectorSize_ = sb[102] << 8 | sb[103];
  }
  TBytes Read(int64_t offset, int64_t size) const {
    std::ifstream in(img_, std::ios::binary);
    in.seekg(offset);
    TBytes bytes(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // A short read fails the test but still returns size bytes, the rest of them zero, so callers
    // can index the result.
    EXPECT_TRUE(in.good()) << "cannot read " << size << " bytes at " << offset;
    return bytes;
  }
  // Changes size bytes at offset; crcAt >= 0 names the checksum field to put right.
  void Patch(int64_t offset, int64_t size, int64_t crcAt, const std::function<void(TBytes&)>& change) {
    TBytes b = Read(offset, size);
    change(b);
    // The size must be the span that the checksum covers, a sector for the headers and a block for
    // tree blocks, and the change must keep the buffer at that size. The field is zeroed first
    // because the CRC is defined over a zero there. Without version 5 the bytes go back just as
    // changed.
    if (v5_ && crcAt >= 0) {
      PutU32LE(b, crcAt, 0);
      PutU32LE(b, crcAt, Crc32C(0, b));
    }
    PatchFile(img_, offset, b);
  }
  int64_t AgOffset(int64_t ag) const { return ag * agBlocks_ * blockSize_; }
  int64_t BlockOffset(int64_t ag, int64_t block) const { return (ag * agBlocks_ + block) * blockSize_; }
  void Sb(const std::function<void(TBytes&)>& change) { Patch(0, sectorSize_, 224, change); }
  void Agf(int64_t ag, const std::function<void(TBytes&)>& change) {
    // The first four sectors of a group hold the superblock, the AGF, the inode header and the
    // free list. The AGF is therefore sector 1 and the list sector 3, counted in sectors and not
    // in blocks.
    Patch(AgOffset(ag) + sectorSize_, sectorSize_, 216, change);
  }
  void Agfl(int64_t ag, const std::function<void(TBytes&)>& change) {
    Patch(AgOffset(ag) + 3 * sectorSize_, sectorSize_, 32, change);
  }
  void Block(int64_t ag, int64_t block, const std::function<void(TBytes&)>& change) {
    Patch(BlockOffset(ag, block), blockSize_, 52, change);
  }
  // Reads the image on each call and so reflects earlier patches of the same case. A root number
  // that is needed later must be fetched before the field is overwritten.
  uint32_t AgfField(int64_t ag, int64_t at) const { return GetU32BE(Read(AgOffset(ag) + sectorSize_, 512), at); }
  uint32_t BlockField(int64_t ag, int64_t block, int64_t at) const {
    return GetU32BE(Read(BlockOffset(ag, block), blockSize_), at);
  }
  // The placeholders {name} of a message become the values noted here.
  void Note(const std::string& name, int64_t value) { values_[name] = value; }
  // Throws for a name that was never noted, so a misspelt fact stops the case.
  int64_t Value(const std::string& name) const { return values_.at(name); }
  std::string Expand(std::string text) const {
    for (const auto& [name, value] : values_) {
      // Repeats until the placeholder is gone. The digits put in its place cannot form a new one,
      // so the loop ends.
      for (size_t at; (at = text.find("{" + name + "}")) != std::string::npos;) {
        text.replace(at, name.size() + 2, std::to_string(value));
      }
    }
    return text;
  }
  const std::string& Img() const { return img_; }

 private:
  std::string img_;
  bool v5_;
  int64_t blockSize_ = 0;
  int64_t agBlocks_ = 0;
  int64_t sectorSize_ = 0;
  std::map<std::string, int64_t> values_;
};

// The reader's own answer, as the volume walker would see it: a refusal becomes a kept map,
// a decline ends the read.
TOutcome ReadOutcome(const std::string& img) {
  auto disk = OpenRaw(img);
  TOutcome o;
  try {
    // Calls the reader without the dispatch, so a volume that the probe would turn away, such as
    // one without its magic, still reaches the reader's own checks. A successful read leaves the
    // outcome at its defaults with an empty message, and the map is discarded.
    XfsReaderClass.Read(*disk, 0, disk->VirtualSize());
  } catch (const EParseError& e) {
    o.Kind = e.Kind();
    o.Message = e.Message();
  } catch (const EDeclined& e) {
    o.Declined = true;
    o.Kind = e.Kind();
    o.Message = e.Message();
  }
  return o;
}

using TMutate = std::function<void(TMutation&)>;

struct TXfsRefusal {
  const char* What;
  const char* Fixture;  // "v5" (1 KiB blocks, reverse mapping) or "v4" (1 KiB blocks)
  TMutate Mutate;
  // True where the reader must throw EDeclined, false where it must throw EParseError; Kind and
  // Message are compared in both cases.
  bool Declined;
  TReasonKind Kind;
  std::string Message;
};

// The declines and refusals of the reader, each a change to a copy of a mkfs.xfs volume.
std::vector<TXfsRefusal> XfsRefusals() {
  const std::string repair = "; run xfs_repair in the guest and unmount it cleanly";
  using TChange = std::function<void(TBytes&)>;
  // The list is built before the fixtures exist, so a case cannot hold their block numbers or
  // counts. It holds closures that look them up when its test runs. They capture by value, because
  // the factories below have long returned by then.
  const auto u16 = [](int64_t at, uint16_t v) -> TChange { return [=](TBytes& b) { PutU16BE(b, at, v); }; };
  const auto u32 = [](int64_t at, int64_t v) -> TChange {
    return [=](TBytes& b) { PutU32BE(b, at, static_cast<uint32_t>(v)); };
  };
  const auto u64 = [](int64_t at, uint64_t v) -> TChange { return [=](TBytes& b) { PutU64BE(b, at, v); }; };
  // Keeps the bits that the fixture already has, so that the added flag alone is what the reader
  // objects to.
  const auto or32 = [](int64_t at, uint32_t v) -> TChange {
    return [=](TBytes& b) { PutU32BE(b, at, GetU32BE(b, at) | v); };
  };
  const auto flip = [](int64_t at) -> TChange { return [=](TBytes& b) { b[static_cast<size_t>(at)] ^= 0x10; }; };
  const auto both = [](TChange a, TChange b) -> TChange { return [=](TBytes& x) { a(x), b(x); }; };
  const auto sb = [](TChange c) -> TMutate { return [=](TMutation& m) { m.Sb(c); }; };
  const auto agf0 = [](TChange c) -> TMutate { return [=](TMutation& m) { m.Agf(0, c); }; };
  const auto agfl0 = [](TChange c) -> TMutate { return [=](TMutation& m) { m.Agfl(0, c); }; };
  // The root of a tree of AG 0, named by the AGF field at agfAt (16 by-block, 20 by-count, 24
  // reverse mapping); its number is noted as {B}. The change may depend on the fixture's facts.
  const auto root0 = [](int64_t agfAt, std::function<TChange(TMutation&)> change) -> TMutate {
    return [=](TMutation& m) {
      // The number of the root is noted before the change is made, and change(m) is evaluated
      // before the patch. A case can therefore note values and read the image while the block is
      // still as it was.
      const int64_t block = m.AgfField(0, agfAt);
      m.Note("B", block);
      m.Block(0, block, change(m));
    };
  };
  // Wraps a change that needs no facts in the form that root0 expects.
  const auto fixed = [](TChange c) { return [=](TMutation&) { return c; }; };
  // A byte changed without putting the checksum right.
  const auto raw = [](std::function<int64_t(TMutation&)> where) -> TMutate {
    return [=](TMutation& m) {
      const int64_t at = where(m);
      // XOR with a nonzero value is sure to alter the byte. Writing it without Patch leaves the
      // old checksum in place, so the two no longer agree.
      PatchFile(m.Img(), at, {static_cast<uint8_t>(m.Read(at, 1)[0] ^ 0x5A)});
    };
  };

  // Facts of the v5 fixture's AG 0, noted in every case: free blocks {F}; the first two free
  // extents {S0}+{C0} and {S1}+{C1} of the by-block leaf (the root); {L}, the log's AG.
  return {
      // Superblock (the probe turns a volume without the magic away; the reader is asked directly).
      {"magic", "v5", sb(u32(0, 0)), false, rkDamaged, "XFS superblock magic is missing"},
      {"sector size", "v5", sb(u16(102, 1000)), false, rkDamaged, "XFS sector size 1000 is invalid"},
      {"version", "v5", sb(u16(100, 0xB4A6)), false, rkUnsupported, "XFS version 6 is not supported"},
      {"shared", "v5", sb(u16(100, 0xB6A5)), false, rkUnsupported, "XFS version flag 0x200 is not supported"},
      {"features2", "v5", sb(both(or32(200, 0x10), or32(204, 0x10))), false, rkUnsupported,
       "XFS feature flag 0x10 is not supported"},
      {"no CRC flag", "v5", sb(both(u32(200, 0x8A), u32(204, 0x8A))), false, rkDamaged,
       "XFS checksum flag does not match the version"},
      {"no more-bits flag", "v5", sb(u16(100, 0x34A5)), false, rkDamaged,
       "XFS checksum flag does not match the version"},
      {"superblock checksum", "v5", raw([](TMutation&) { return 110; }), false, rkDamaged,
       "XFS superblock fails its checksum"},
      {"read-only feature", "v5", sb(or32(212, 0x30)), false, rkUnsupported,
       "XFS read-only feature 0x30 is not supported"},
      {"needs repair", "v5", sb(or32(216, 0x10 | 0x40)), true, rkUnclean,
       "XFS file system is marked as needing repair" + repair},
      {"named incompatible feature", "v5", sb(or32(216, 0x280)), false, rkUnsupported,
       "XFS incompatible feature parent pointers is not supported"},
      {"unnamed incompatible feature", "v5", sb(or32(216, 0x10000)), false, rkUnsupported,
       "XFS incompatible feature bit 0x10000 is not supported"},
      {"log feature", "v5", sb(or32(220, 0x6)), false, rkUnsupported, "XFS log feature 0x6 is not supported"},
      {"block size", "v5", sb(u32(4, 3000)), false, rkDamaged, "XFS block size 3000 is invalid"},
      {"sector above block", "v4", sb(both(u16(102, 2048), [](TBytes& b) { b[121] = 11; })), false, rkDamaged,
       "XFS sector size exceeds the block size"},
      {"inode size", "v5", sb(u16(104, 128)), false, rkDamaged, "XFS inode size 128 is invalid"},
      {"inodes per block", "v5", sb(u16(106, 4)), false, rkDamaged, "XFS inode size 512 is invalid"},
      {"realtime", "v5", sb(u64(24, 8)), false, rkUnsupported, "XFS realtime device is not supported"},
      {"being made", "v5", sb([](TBytes& b) { b[126] = 1; }), true, rkUnclean,
       "XFS file system is still being made" + repair},
      {"group size", "v5", sb(u32(84, 8000)), false, rkDamaged, "XFS allocation group size 8000 is invalid"},
      {"too few groups", "v5", sb(u32(88, 3)), false, rkDamaged, "XFS 65536 blocks do not fit 3 allocation groups"},
      {"last group too short", "v5", sb(u64(8, 3 * 16384 + 63)), false, rkDamaged,
       "XFS 49215 blocks do not fit 4 allocation groups"},
      {"partition too short", "v5", [](TMutation& m) { RunOk("truncate -s 32M " + m.Img()); }, false, rkDamaged,
       "XFS 65536 blocks of 1024 bytes do not fit the 33554432-byte partition"},
      {"external log", "v5", sb(u64(48, 0)), true, rkUnsupported,
       "XFS log lies on an external device and cannot be checked" + kReplay},
      {"log size", "v5", sb(u32(96, 511)), false, rkDamaged, "XFS log of 511 blocks is invalid"},
      {"log at a group's first block", "v5",
       [=](TMutation& m) {
         // The groups of the fixture have 16,384 = 2^14 blocks, so shifting the group number by 14
         // names its block 0, where the headers of the group lie.
         m.Note("X", m.Value("L") << 14);
         m.Sb(u64(48, m.Value("L") << 14));
       },
       false, rkDamaged, "XFS log at block {X} lies outside its allocation group"},
      {"log past its group", "v5",
       [](TMutation& m) {
         // Within the group, start plus length comes to 16,385, so the last block of the log is
         // the first one past the end.
         const int64_t start = (m.Value("L") << 14) + 16384 - SbValue(m.Img(), "logblocks") + 1;
         m.Note("X", start);
         m.Sb([=](TBytes& b) { PutU64BE(b, 48, start); });
       },
       false, rkDamaged, "XFS log at block {X} lies outside its allocation group"},
      {"free count above the size", "v5", sb(u64(144, 65537)), false, rkDamaged,
       "XFS free block count 65537 exceeds the file system"},
      {"free count", "v5",
       [](TMutation& m) {
         // Three blocks too few still pass the check against the size of the file system, so the
         // error shows once the counts of the groups have been added up. Their sum is the
         // unchanged value, {Y}.
         const int64_t fd = SbValue(m.Img(), "fdblocks");
         m.Note("X", fd - 3);
         m.Note("Y", fd);
         m.Sb([=](TBytes& b) { PutU64BE(b, 144, fd - 3); });
       },
       true, rkDamaged, "XFS superblock says {X} free blocks, the allocation groups {Y}" + repair},
      // AGF.
      {"AGF magic", "v5", agf0(u32(0, 0)), false, rkDamaged, "XFS AGF 0 has no magic"},
      {"AGF version", "v5", agf0(u32(4, 2)), false, rkDamaged, "XFS AGF 0 has version 2"},
      {"AGF checksum", "v5", raw([](TMutation& m) { return m.AgOffset(0) + 512 + 100; }), true, rkDamaged,
       "XFS AGF 0 fails its checksum" + repair},
      {"AGF UUID", "v5", agf0(flip(70)), true, rkDamaged, "XFS AGF 0 carries another file system's UUID" + repair},
      {"AGF group", "v5", agf0(u32(8, 2)), false, rkDamaged, "XFS AGF 0 says it is group 2"},
      {"AGF length", "v5", agf0(u32(12, 100)), false, rkDamaged, "XFS AGF 0 says 100 blocks, the superblock 16384"},
      {"AGF tree depth", "v5", agf0(u32(32, 17)), false, rkDamaged, "XFS AGF 0 free-space tree depth is invalid"},
      {"AGF rmap depth", "v5", agf0(u32(36, 0)), false, rkDamaged, "XFS AGF 0 reverse-mapping tree depth is invalid"},
      {"AGF free list", "v5", agf0(u32(44, 119)), false, rkDamaged, "XFS AGF 0 free list indices are invalid"},
      {"AGF counts", "v5", [](TMutation& m) { m.Agf(0, [&](TBytes& b) { PutU32BE(b, 56, m.Value("F") + 1); }); }, false,
       rkDamaged, "XFS AGF 0 counts exceed the group"},
      {"AGF free count", "v5",
       [](TMutation& m) {
         // The longest extent at byte 56 is held down to the lowered count, since a longest extent
         // above the free count is refused with another message, as the case before shows. The
         // by-block tree still adds up to {F}.
         const int64_t f = m.Value("F") - 1;
         m.Note("X", f);
         m.Agf(0, [=](TBytes& b) {
           PutU32BE(b, 52, static_cast<uint32_t>(f));
           PutU32BE(b, 56, std::min<uint32_t>(GetU32BE(b, 56), static_cast<uint32_t>(f)));
         });
       },
       true, rkDamaged, "XFS AGF 0 says {X} free blocks, its by-block tree {F}" + repair},
      {"by-count total", "v5",
       root0(20,
             [](TMutation& m) {
               // Takes one block from the first record. In the by-count tree that is the shortest
               // extent, so the order stays right and just the total, now F - 1, is wrong.
               m.Note("X", m.Value("F") - 1);
               return [](TBytes& b) { PutU32BE(b, 60, GetU32BE(b, 60) - 1); };
             }),
       true, rkDamaged, "XFS AGF 0 says {F} free blocks, its by-count tree {X}" + repair},
      // B+tree blocks.
      {"tree magic", "v5", root0(16, fixed(u32(0, 0x41425442))), false, rkDamaged,
       "XFS AG 0 by-block tree: block {B} has magic 0x41425442"},
      {"tree magic v4", "v4", root0(20, fixed(u32(0, 0x41425442))), false, rkDamaged,
       "XFS AG 0 by-count tree: block {B} has magic 0x41425442"},
      {"tree checksum", "v5", raw([](TMutation& m) {
         // Noted here because raw, unlike root0, does not note the block itself.
         m.Note("B", m.AgfField(0, 16));
         return m.BlockOffset(0, m.AgfField(0, 16)) + 100;
       }),
       true, rkDamaged, "XFS AG 0 by-block tree: block {B} fails its checksum" + repair},
      {"tree address", "v5", root0(16, fixed(u64(16, 99))), false, rkDamaged,
       "XFS AG 0 by-block tree: block {B} says it lies elsewhere"},
      {"tree UUID", "v5", root0(20, fixed(flip(40))), true, rkDamaged,
       "XFS AG 0 by-count tree block {B} carries another file system's UUID" + repair},
      {"tree group", "v5", root0(16, fixed(u32(48, 3))), false, rkDamaged,
       "XFS AG 0 by-block tree: block {B} belongs to group 3"},
      {"tree level", "v5", root0(16, fixed(u16(4, 1))), false, rkDamaged,
       "XFS AG 0 by-block tree: block {B} is at level 1, not 0"},
      {"leaf records", "v5", root0(16, fixed(u16(6, 122))), false, rkDamaged,
       "XFS AG 0 by-block tree: leaf {B} holds 122 records"},
      {"node entries", "v5",
       [=](TMutation& m) {
         // A 1 KiB block has 968 bytes after its 56-byte header: room for 121 leaf records of 8
         // bytes or 80 node entries of 12, so 81 is one too many. The AGF's tree depth is raised
         // to 2 as well; otherwise the level would be refused before the entries are counted.
         root0(16, fixed(both(u16(4, 1), u16(6, 81))))(m);
         m.Agf(0, u32(28, 2));
       },
       false, rkDamaged, "XFS AG 0 by-block tree: node {B} holds 81 entries"},
      {"extent in the headers", "v5", root0(16, fixed(u32(56, 1))), false, rkDamaged,
       "XFS AG 0 by-block tree: extent 1+{C0} lies outside the group"},
      {"extent past the group", "v5",
       root0(20,
             [](TMutation& m) {
               // Moves the second record so that X + C1 = 16,385, one past the end of the group.
               // C1 comes from the by-block leaf, so the expected text relies on the second record
               // of the by-count tree having that same length.
               m.Note("X", 16384 - m.Value("C1") + 1);
               // Capturing m by reference works because Block runs the change before it returns,
               // while m is still alive.
               return [&m](TBytes& b) { PutU32BE(b, 64, static_cast<uint32_t>(16384 - m.Value("C1") + 1)); };
             }),
       false, rkDamaged, "XFS AG 0 by-count tree: extent {X}+{C1} lies outside the group"},
      {"extents out of order", "v5",
       root0(16,
             [](TMutation& m) {
               // The second extent now begins one block after the first, and so inside it, while
               // its length stays {C1}.
               m.Note("X", m.Value("S0") + 1);
               return [&m](TBytes& b) { PutU32BE(b, 64, static_cast<uint32_t>(m.Value("S0") + 1)); };
             }),
       false, rkDamaged, "XFS AG 0 by-block tree: extent {X}+{C1} is out of order"},
      {"tree block outside the group", "v5", agf0(u32(16, 16384)), false, rkDamaged,
       "XFS AG 0 by-block tree: block 16384 lies outside allocation group 0"},
      {"tree block reached twice", "v5",
       [=](TMutation& m) {
         // The by-block tree is walked first and claims its root, so the by-count tree, now sent
         // to the same block, finds it taken.
         m.Note("B", m.AgfField(0, 16));
         m.Agf(0, u32(20, m.AgfField(0, 16)));
       },
       false, rkDamaged, "XFS AG 0 by-count tree: block {B} of allocation group 0 is claimed by another structure"},
      {"tree block in free space", "v5",
       [=](TMutation& m) {
         // Copies the by-block root into the first free block and points the AGF there. The copy
         // gets its own address in 512-byte sectors at byte 16, and Block renews its checksum. The
         // tree thus passes the checks on its blocks, and what remains is the clash with its own
         // record that calls {S0} free.
         const int64_t free = m.Value("S0");
         const TBytes root = m.Read(m.BlockOffset(0, m.AgfField(0, 16)), 1024);
         m.Block(0, free, [&](TBytes& b) {
           b = root;
           PutU64BE(b, 16, static_cast<uint64_t>(m.BlockOffset(0, free) / 512));
         });
         m.Agf(0, u32(16, free));
       },
       false, rkDamaged, "XFS AG 0 block {S0} holds metadata but the free-space tree calls it free"},
      // Free list: slots 1 .. 6 in use.
      {"AGFL magic", "v5", agfl0(u32(0, 0)), false, rkDamaged, "XFS AGFL 0 has no magic"},
      {"AGFL checksum", "v5", raw([](TMutation& m) { return m.AgOffset(0) + 3 * 512 + 300; }), true, rkDamaged,
       "XFS AGFL 0 fails its checksum" + repair},
      {"AGFL group", "v5", agfl0(u32(4, 2)), false, rkDamaged, "XFS AGFL 0 says it is group 2"},
      {"AGFL UUID", "v5", agfl0(flip(20)), true, rkDamaged, "XFS AGFL 0 carries another file system's UUID" + repair},
      {"AGFL null entry", "v5", agfl0(u32(36 + 4 * 3, 0xFFFFFFFF)), false, rkDamaged,
       "XFS AGFL 0 entry 3 names block 4294967295"},
      {"AGFL free entry", "v5", [](TMutation& m) { m.Agfl(0, [&](TBytes& b) { PutU32BE(b, 44, m.Value("S0")); }); },
       false, rkDamaged, "XFS AGFL 0 entry 2 names block {S0}, which the free-space tree calls free"},
      {"AGFL window wraps", "v5",
       [=](TMutation& m) {
         // The list has (512 - 36) / 4 = 119 slots. The entries of slots 1 and 2, at bytes 40 and
         // 44, move to 117 and 118, and slot 0 gets block 1, which holds headers of the group. The
         // window then runs 117, 118, 0, so a message about entry 0 proves that the walk goes on
         // past the wrap.
         const TBytes agfl = m.Read(m.AgOffset(0) + 3 * 512, 512);
         m.Agfl(0,
                both(u32(36 + 4 * 117, GetU32BE(agfl, 40)), both(u32(36 + 4 * 118, GetU32BE(agfl, 44)), u32(36, 1))));
         m.Agf(0, both(u32(40, 117), both(u32(44, 0), u32(48, 3))));
       },
       false, rkDamaged, "XFS AGFL 0 entry 0 names block 1"},
      // Reverse mapping.
      {"rmap record outside", "v5", root0(24, fixed(both(u32(56, 16384), u32(60, 1)))), false, rkDamaged,
       "XFS AG 0 reverse-mapping tree: record 16384+1 lies outside the group"},
      {"rmap owner of free blocks", "v5",
       root0(24,
             [](TMutation& m) {
               // The first record keeps its owner but now claims three blocks from {S0}, which the
               // by-block tree lists as free.
               return [&m](TBytes& b) {
                 PutU32BE(b, 56, static_cast<uint32_t>(m.Value("S0")));
                 PutU32BE(b, 60, 3);
               };
             }),
       true, rkDamaged,
       "XFS AG 0 reverse-mapping tree: blocks {S0}+3 have an owner but the free-space tree calls them free" + repair},
  };
}

}  // namespace

// The two volumes every case starts from, made once, and the facts of the v5 one's AG 0 that the
// cases note: free blocks {F}; the first two free extents {S0}+{C0} and {S1}+{C1} of the by-block
// leaf (the root); {L}, the log's AG.
class XfsRefusal : public ::testing::TestWithParam<TXfsRefusal> {
 protected:
  static void SetUpTestSuite() {
    // Returns with no fixtures where a tool is missing; SetUp asks for the same tools again before
    // each test.
    if (!HaveTool("mkfs.xfs") || !HaveTool("xfs_db")) return;
    tmp_ = std::make_unique<TTempDir>();
    const std::string proto = Protofile(*tmp_);
    fixtures_ = {
        {"v5", MakeXfs(*tmp_, "v5", "-b size=1024 -m rmapbt=1", 64, proto)},
        {"v4", MakeXfs(*tmp_, "v4", "-m crc=0 -b size=1024", 64, proto)},
    };
    TMutation facts(fixtures_["v5"], true);
    // The block is read as a leaf, whose records of start and length begin at byte 56, 8 bytes
    // each. That holds while the root is the only level of the by-block tree, which
    // FixturesReadCleanly asserts.
    leaf_ = facts.Read(facts.BlockOffset(0, facts.AgfField(0, 16)), 1024);
    known_ = {
        {"F", facts.AgfField(0, 52)}, {"S0", GetU32BE(leaf_, 56)}, {"C0", GetU32BE(leaf_, 60)},
        {"S1", GetU32BE(leaf_, 64)},  {"C1", GetU32BE(leaf_, 68)}, {"L", SbValue(fixtures_["v5"], "logstart") >> 14},
    };
  }
  static void TearDownTestSuite() {
    // The members are static and shared by the tests of the suite, so without this they would live
    // on until the process ends.
    fixtures_.clear();
    known_.clear();
    tmp_.reset();
  }
  void SetUp() override {
    PNX_REQUIRE_TOOL("mkfs.xfs");
    PNX_REQUIRE_TOOL("xfs_db");
  }

  inline static std::unique_ptr<TTempDir> tmp_;
  inline static std::map<std::string, std::string> fixtures_;
  inline static TBytes leaf_;
  inline static std::map<std::string, int64_t> known_;
};

// The fixtures read cleanly and have the shape the cases rely on.
TEST_F(XfsRefusal, FixturesReadCleanly) {
  for (const auto& [name, img] : fixtures_) EXPECT_EQ(ReadOutcome(img).Message, "") << name;
  // A depth of 1 means that the root is a leaf. With a deeper tree the values in known_ would be
  // node keys, and the level that the cases set or expect would be wrong.
  ASSERT_EQ(AgfValue(fixtures_["v5"], 0, "bnolevel"), 1);
  // The record count is at byte 6. Two records are needed because S1 and C1 are taken from the
  // second.
  ASSERT_GE(leaf_[6] << 8 | leaf_[7], 2) << "AG 0 of the fixture has a single free extent";
  // The first free extent must reach over three blocks: the rmap owner case claims {S0}+3, and the
  // out-of-order case needs S0 + 1 to lie inside it.
  ASSERT_GE(GetU32BE(leaf_, 60), 3u);
}

TEST_P(XfsRefusal, DeclinesAndRefusals) {
  const TXfsRefusal& c = GetParam();
  TTempDir tmp;
  const std::string img = tmp / "case.img";
  // Each case changes a copy of its own, so the shared fixtures stay as mkfs.xfs made them and the
  // cases can run in any order.
  RunOk("cp --sparse=always " + fixtures_[c.Fixture] + " " + img);
  TMutation m(img, std::string(c.Fixture) == "v5");
  // The facts go in before the mutation, which reads them through Value. The message is expanded
  // after it, because a case may note {X}, {Y} or {B} while it runs.
  for (const auto& [name, value] : known_) m.Note(name, value);
  c.Mutate(m);
  const TOutcome o = ReadOutcome(img);
  EXPECT_EQ(o.Declined, c.Declined);
  EXPECT_EQ(o.Kind, c.Kind);
  EXPECT_EQ(o.Message, m.Expand(c.Message));
}

INSTANTIATE_TEST_SUITE_P(XfsVolume, XfsRefusal, ::testing::ValuesIn(XfsRefusals()), TCaseNamer());
