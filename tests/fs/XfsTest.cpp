// XFS volumes made by mkfs.xfs from protofiles and changed through loop mounts: the used map
// against the free space xfs_db reports, stale data of deleted files, the log cleanliness check
// on real and rearranged logs, and every decline and refusal from mutated volumes.
#include <gtest/gtest.h>

// std::regex trips a false maybe-uninitialized warning of g++ 12.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"
#include "engine/core/Core.ImageFile.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/fs/Fs.Xfs.h"
#include "engine/image/Image.Raw.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;

namespace {

// mkfs.xfs refuses volumes under 300 MB outside its own test harness.
const std::string kMkfs = "TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1 mkfs.xfs -f -q";

std::unique_ptr<TContainer> OpenRaw(const std::string& path) {
  return RawContainerClass().Create(TImageFile::Open(path));
}

std::unique_ptr<TVolumeMap> MapImage(const std::string& path) {
  RegisterVolumeReaders();
  auto disk = OpenRaw(path);
  return DispatchVolume(*disk, 0, disk->VirtualSize());
}

// Files of pseudo-random bytes, so that no block of them reads as zeros.
void WriteRandomFile(const std::string& path, size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  TBytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen() | 1);
  WriteFileBytes(path, bytes);
}

// A protofile that puts a tree of random files into the new file system.
std::string Protofile(const TTempDir& tmp) {
  const std::string dir = tmp / "content";
  RunOk("mkdir -p " + dir);
  std::ostringstream p;
  p << "/dev/null\n0 0\nd--755 0 0\n";
  const auto file = [&](const std::string& name, size_t size, uint32_t seed) {
    const std::string path = dir + "/" + name;
    WriteRandomFile(path, size, seed);
    p << name << " ---644 0 0 " << path << "\n";
  };
  file("a.bin", 300000, 1);
  file("small", 3, 2);
  p << "sub d--755 0 0\n";
  file("b.bin", 70000, 3);
  for (int i = 0; i < 40; ++i) file("f" + std::to_string(i), 5000 + 700 * i, 10 + i);
  p << "deeper d--755 0 0\n";
  file("c.bin", 1200000, 4);
  p << "$\n$\n$\n";
  const std::string proto = tmp / "proto";
  const std::string text = p.str();
  WriteFileBytes(proto, TBytes(text.begin(), text.end()));
  return proto;
}

std::string MakeXfs(const TTempDir& tmp, const std::string& name, const std::string& options, int64_t mib,
                    const std::string& proto = "") {
  const std::string img = tmp / (name + ".img");
  RunOk("rm -f " + img + " && truncate -s " + std::to_string(mib) + "M " + img + " && " + kMkfs + " " + options +
        (proto.empty() ? "" : " -p " + proto) + " " + img);
  return img;
}

std::string XfsDb(const std::string& img, const std::string& commands) {
  return RunOk("xfs_db -r " + commands + " " + img + " 2>&1");
}

int64_t SbValue(const std::string& img, const std::string& field) {
  const std::string out = XfsDb(img, "-c 'sb 0' -c 'p " + field + "'");
  return std::stoll(out.substr(out.find('=') + 1), nullptr, 0);
}

int64_t AgfValue(const std::string& img, int64_t ag, const std::string& field) {
  const std::string out = XfsDb(img, "-c 'agf " + std::to_string(ag) + "' -c 'p " + field + "'");
  return std::stoll(out.substr(out.find('=') + 1), nullptr, 0);
}

// The used blocks xfs_db reports: the complement of the free extents of every AG, less the
// blocks on the AG free lists. freesp counts those as free; the reader keeps them, since XFS
// hands them to its B+trees without passing them through the free-space trees.
TBitVector UsedFromXfsDb(const std::string& img, int64_t blocks) {
  const int64_t agBlocks = SbValue(img, "agblocks");
  TBitVector used(blocks);
  used.SetRange(0, blocks, true);
  std::istringstream lines(XfsDb(img, "-c 'freesp -d'"));
  const std::regex extent("^\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s*$");
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, extent)) {
      used.SetRange(std::stoll(m[1]) * agBlocks + std::stoll(m[2]), std::stoll(m[3]), false);
    }
  }
  // One xfs_db run prints, for every AG, the free-list window and the list.
  const int64_t agCount = SbValue(img, "agcount");
  std::string commands;
  for (int64_t ag = 0; ag < agCount; ++ag) {
    commands += " -c 'agf " + std::to_string(ag) + "' -c 'p flfirst flcount' -c 'agfl " + std::to_string(ag) +
                "' -c 'p bno'";
  }
  std::istringstream dump(XfsDb(img, commands));
  const std::regex entry("(\\d+):(\\d+)");
  int64_t ag = 0, first = 0, count = 0;
  while (std::getline(dump, line)) {
    std::smatch m;
    if (std::regex_match(line, m, std::regex("flfirst = (\\d+)"))) first = std::stoll(m[1]);
    if (std::regex_match(line, m, std::regex("flcount = (\\d+)"))) count = std::stoll(m[1]);
    if (!std::regex_search(line, m, std::regex("^bno\\[0-(\\d+)\\] = "))) continue;
    const int64_t size = std::stoll(m[1]) + 1;
    std::map<int64_t, int64_t> slots;
    for (std::sregex_iterator it(line.begin(), line.end(), entry), end; it != end; ++it) {
      slots[std::stoll((*it)[1])] = std::stoll((*it)[2]);
    }
    for (int64_t i = 0; i < count; ++i) used.SetBit(ag * agBlocks + slots.at((first + i) % size));
    ++ag;
  }
  EXPECT_EQ(ag, agCount);
  return used;
}

int64_t FirstDifference(const TBitVector& a, const TBitVector& b) {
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
    if (words >> offset >> inode >> kind >> hash >> length >> entry && entry == name) return std::stoll(inode);
  }
  ADD_FAILURE() << "xfs_db lists no " << dir << "/" << name;
  return 0;
}

// The blocks of a file, as xfs_db's bmap of its inode lists them (AG/AG block pairs).
std::vector<int64_t> FileBlocks(const std::string& img, int64_t inode) {
  const int64_t agBlocks = SbValue(img, "agblocks");
  const std::string out = XfsDb(img, "-c 'inode " + std::to_string(inode) + "' -c bmap");
  const std::regex run("\\((\\d+)/(\\d+)\\) count (\\d+)");
  std::vector<int64_t> blocks;
  for (std::sregex_iterator it(out.begin(), out.end(), run), end; it != end; ++it) {
    const int64_t first = std::stoll((*it)[1]) * agBlocks + std::stoll((*it)[2]);
    for (int64_t i = 0; i < std::stoll((*it)[3]); ++i) blocks.push_back(first + i);
  }
  return blocks;
}

// A loop mount of an image, undone when the object goes; Mounted() is false where loop mounts
// are refused.
class TMount {
 public:
  TMount(const std::string& img, const std::string& dir) : dir_(dir) {
    RunOk("mkdir -p " + dir);
    mounted_ = Run("mount -t xfs -o loop " + img + " " + dir).ExitCode == 0;
  }
  ~TMount() { Unmount(); }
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
  static const bool can = [&] {
    if (getuid() != 0) return false;
    const std::string img = MakeXfs(tmp, "probe", "", 64);
    TMount m(img, tmp / "probe.mnt");
    return m.Mounted();
  }();
  return can;
}

struct TOutcome {
  bool Declined = false;
  TReasonKind Kind = rkOther;
  std::string Message;
};

TOutcome Outcome(const std::string& img) {
  RegisterVolumeReaders();
  auto disk = OpenRaw(img);
  TOutcome o;
  try {
    const auto map = MapVolume(*disk, 0, disk->VirtualSize());
    o.Kind = map->ReasonKind();
    o.Message = map->Reason();
  } catch (const EDeclined& e) {
    o.Declined = true;
    o.Kind = e.Kind();
    o.Message = e.Message();
  }
  return o;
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
  const TVariant variants[] = {
      {"v5-4k", "-b size=4096", 64, 4096, "5", "REFLINK"},
      {"v5-1k-2ag", "-b size=1024 -d agcount=2", 40, 1024, "5", "FINOBT"},
      {"rmapbt", "-b size=1024 -m rmapbt=1", 64, 1024, "5", "RMAPBT"},
      {"plain-v5", "-m reflink=0,finobt=0 -i sparse=0", 64, 4096, "5", "BIGTIME"},
      {"sparse-inodes", "-i sparse=1,size=1024", 64, 4096, "5", "SPARSE_INODES"},
      {"4k-sectors", "-s size=4096 -m rmapbt=1", 64, 4096, "5", "SECTOR"},
      {"many-ags", "-d agsize=16m", 100, 4096, "5", "CRC"},
      {"64k-blocks", "-b size=65536", 600, 65536, "5", "CRC"},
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
    EXPECT_EQ(FirstDifference(*map->Allocation(), expected), -1);
    EXPECT_EQ(map->UsedClusters(), expected.CountSet());
    // The files' blocks are among the used ones.
    const auto blocks = FileBlocks(img, InodeOf(img, "/sub/deeper", "c.bin"));
    EXPECT_EQ(static_cast<int64_t>(blocks.size()), CeilDiv(1200000, v.BlockSize));
    for (const int64_t b : blocks) EXPECT_TRUE(map->Allocation()->GetBit(b)) << b;
  }
}

TEST(XfsVolume, DeletedFilesLeaveStaleDataInFreeBlocks) {
  PNX_REQUIRE_TOOL("mkfs.xfs");
  PNX_REQUIRE_TOOL("xfs_db");
  TTempDir tmp;
  if (!CanMount(tmp)) GTEST_SKIP() << "loop mounts of XFS are refused here";
  struct TVariant {
    const char* Options;
    int SmallFiles;  // half of them deleted: enough free extents for a two-level by-block tree
  };
  const TVariant variants[] = {{"-b size=1024 -m rmapbt=1", 400}, {"-b size=4096", 1200}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v.Options);
    const std::string img = MakeXfs(tmp, "stale", v.Options, 64);
    const std::string mnt = tmp / "mnt";
    {
      TMount m(img, mnt);
      ASSERT_TRUE(m.Mounted());
      for (int i = 0; i < 4; ++i) WriteRandomFile(mnt + "/f" + std::to_string(i), 150000 + 40000 * i, 100 + i);
      for (int i = 0; i < v.SmallFiles; ++i) WriteRandomFile(mnt + "/s" + std::to_string(i), 4096, 1000 + i);
    }
    std::vector<int64_t> deleted, live;
    for (const char* name : {"f1", "f3", "s10", "s12"}) {
      const auto blocks = FileBlocks(img, InodeOf(img, "/", name));
      ASSERT_FALSE(blocks.empty()) << name;
      deleted.insert(deleted.end(), blocks.begin(), blocks.end());
    }
    for (const char* name : {"f0", "f2", "s11"}) {
      const auto blocks = FileBlocks(img, InodeOf(img, "/", name));
      live.insert(live.end(), blocks.begin(), blocks.end());
    }
    {
      TMount m(img, mnt);
      ASSERT_TRUE(m.Mounted());
      RunOk("rm " + mnt + "/f1 " + mnt + "/f3");
      for (int i = 0; i < v.SmallFiles; i += 2) RunOk("rm " + mnt + "/s" + std::to_string(i));
    }

    const auto map = MapImage(img);
    ASSERT_NE(map->Allocation(), nullptr) << map->Reason();
    TBitVector expected = UsedFromXfsDb(img, map->ClusterCount());
    EXPECT_EQ(FirstDifference(*map->Allocation(), expected), -1);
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
      disk->Read(b * blockSize, data.data(), static_cast<int32_t>(blockSize));
      EXPECT_FALSE(IsAllZero(data.data(), blockSize)) << "block " << b << " holds no stale data";
    }
    EXPECT_LE(reused, 16);
    for (const int64_t b : live) EXPECT_TRUE(map->Allocation()->GetBit(b)) << "live block " << b;
    // The fixture reaches the tree nodes it is meant to.
    EXPECT_GE(AgfValue(img, 0, "bnolevel"), 2);
    EXPECT_GE(AgfValue(img, 0, "cntlevel"), 2);
    if (std::string(v.Options).find("rmapbt") != std::string::npos) EXPECT_GE(AgfValue(img, 0, "rmaplevel"), 2);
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
    for (int64_t s = first; s < first + count; ++s) PutU32BE(bytes_, s * 512, cycle);
  }
  // A record header of the given cycle; change edits its sector before it is placed.
  void Header(int64_t at, uint32_t cycle, const std::function<void(TBytes&)>& change = nullptr) {
    TBytes h = header_;
    PutU32BE(h, 4, cycle);
    if (change) change(h);
    std::copy(h.begin(), h.end(), bytes_.begin() + at * 512);
  }
  // The first data sector of the unmount record, stamped with a cycle.
  void Data(int64_t at, uint32_t cycle, const std::function<void(TBytes&)>& change = nullptr) {
    TBytes d = data_;
    PutU32BE(d, 0, cycle);
    if (change) change(d);
    std::copy(d.begin(), d.end(), bytes_.begin() + at * 512);
  }
  // The unmount record as mkfs writes it.
  void Unmount(int64_t at, uint32_t cycle) {
    Header(at, cycle);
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
  PutU32LE(header, 32, 0);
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
  ASSERT_EQ(GetU32LE(header, 32), 0u) << "mkfs now writes record checksums";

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
         g.Fill(0, g.L(), 1);
         g.Header(g.L() - 1, 1);
         g.Data(0, 2);
       },
       false, rkOther, ""},
      {"one cycle throughout, the record ending at the end",
       [](TLogImage& g) {
         g.Fill(0, g.L(), 1);
         g.Unmount(g.L() - 2, 1);
       },
       false, rkOther, ""},
      {"a transaction after the unmount record",
       [&](TLogImage& g) {
         g.Unmount(0, 1);
         g.Header(2, 1, setU32(40, 3));
         g.Fill(3, 1, 1);
       },
       true, rkUnclean, unclean},
      {"a torn record after a gap in the cycle",
       [&](TLogImage& g) {
         g.Unmount(0, 1);
         g.Header(3, 1, setU32(12, 1024));
         g.Fill(4, 2, 1);
       },
       false, rkOther, ""},
      {"a record the head cuts",
       [&](TLogImage& g) {
         g.Unmount(0, 1);
         g.Header(2, 1, setU32(12, 2048));
         g.Fill(3, 2, 1);
       },
       false, rkOther, ""},
      {"two operations", [&](TLogImage& g) { g.Header(0, 1, setU32(40, 2)), g.Data(1, 1); }, true, rkUnclean,
       unclean},
      {"no unmount flag", [](TLogImage& g) { g.Header(0, 1), g.Data(1, 1, [](TBytes& d) { d[9] = 0; }); }, true,
       rkUnclean, unclean},
      {"no records", [](TLogImage& g) { g.Unmount(0, 0); }, true, rkUnclean, "XFS log holds no records" + kReplay},
      {"no header before the head", [](TLogImage& g) { g.Fill(0, 2, 1); }, false, rkDamaged,
       "XFS log head is not preceded by a record header"},
      {"foreign UUID", [](TLogImage& g) { g.Header(0, 1, [](TBytes& h) { h[310] ^= 1; }), g.Data(1, 1); }, false,
       rkDamaged, "XFS log record carries another file system's UUID"},
      {"zero UUID",
       [](TLogImage& g) {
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
         g.Header(0, 1, [](TBytes& h) { PutU32LE(h, 32, 1); });
         g.Data(1, 1);
       },
       true, rkDamaged, "XFS log unmount record fails its checksum" + kReplay},
      {"checksum over a 328-byte header",
       [](TLogImage& g) {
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
    if (GetU32BE(all, at) != 0xFEEDBABE) continue;
    const uint64_t lsn = (uint64_t{GetU32BE(all, at + 16)} << 32) | GetU32BE(all, at + 20);  // cycle, sector
    if (newest < 0 || lsn > newestLsn) newest = s, newestLsn = lsn;
  }
  ASSERT_GE(newest, 0);
  ASSERT_NE(GetU32LE(all, place.Offset + newest * 512 + 32), 0u);
  EXPECT_EQ(Outcome(img).Message, "");
  const int64_t dataAt = place.Offset + ((newest + 1) % place.Sectors) * 512;
  PatchFile(img, dataAt + 14, {static_cast<uint8_t>(all[dataAt + 14] ^ 0xFF)});
  const TOutcome damaged = Outcome(img);
  EXPECT_TRUE(damaged.Declined);
  EXPECT_EQ(damaged.Kind, rkDamaged);
  EXPECT_EQ(damaged.Message, "XFS log unmount record fails its checksum" + kReplay);
}
