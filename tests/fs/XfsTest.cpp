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
