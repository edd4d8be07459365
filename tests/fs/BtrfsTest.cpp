// Btrfs volumes made by mkfs.btrfs (and changed through loop mounts, or under Debian 12's kernel
// in a small virtual machine where only that kernel writes what the test needs): the used map
// against what btrfs-progs dumps of the chunk, extent and free space trees and of the v1 space
// cache, stale data of deleted files, and every decline and refusal from mutated tool-made images.
#include <gtest/gtest.h>

// std::regex trips a false maybe-uninitialized warning of g++ 12.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "engine/core/Core.ImageFile.h"
#include "engine/fs/Fs.Btrfs.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Raw.h"
#include "tests/fs/FsTestSupport.h"
#include "tests/support/CaseTables.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;
using namespace pnxfs;

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kSuperCopies[3] = {65536, 67108864, 274877906944};

std::string PopulatedDir(const TTempDir& tmp) {
  const std::string dir = tmp / "content";
  RunOk("mkdir -p " + dir + "/sub/deeper");
  WriteRandomFile(dir + "/a.bin", 300000, 1);
  WriteRandomFile(dir + "/small", 3, 2);  // inline in its leaf
  WriteRandomFile(dir + "/sub/b.bin", 70000, 3);
  WriteRandomFile(dir + "/sub/deeper/c.bin", 1200000, 4);
  for (int i = 0; i < 60; ++i) WriteRandomFile(dir + "/sub/f" + std::to_string(i), 5000 + 700 * i, 10 + i);
  return dir;
}

std::string MakeBtrfs(const TTempDir& tmp, const std::string& name, const std::string& options, int64_t mib,
                      const std::string& content = "") {
  const std::string img = tmp / (name + ".img");
  RunOk("rm -f " + img + " && truncate -s " + std::to_string(mib) + "M " + img + " && mkfs.btrfs -f -q -K " + options +
        (content.empty() ? "" : " --rootdir " + content) + " " + img + " >/dev/null");
  return img;
}

std::string Dump(const std::string& img, const std::string& tree) {
  return RunOk("btrfs inspect-internal dump-tree -t " + tree + " " + img + " 2>/dev/null");
}

int64_t SuperValue(const std::string& img, const std::string& key) {
  const std::string dump = RunOk("btrfs inspect-internal dump-super " + img + " 2>/dev/null");
  std::smatch m;
  if (!std::regex_search(dump, m, std::regex("\n" + key + "\\s+(\\d+)"))) {
    ADD_FAILURE() << "dump-super shows no " << key;
    return 0;
  }
  // Unsigned on disk: a cleared space cache's generation is 2^64 - 1, which reads as -1.
  return static_cast<int64_t>(std::stoull(m[1]));
}

// One chunk as the chunk tree dump lists it.
struct TChunkDump {
  int64_t Logical = 0;
  int64_t Length = 0;
  std::vector<int64_t> Stripes;
};

std::vector<TChunkDump> ChunksOf(const std::string& img) {
  std::vector<TChunkDump> chunks;
  std::istringstream lines(Dump(img, "chunk"));
  const std::regex head("key \\(FIRST_CHUNK_TREE CHUNK_ITEM (\\d+)\\)");
  const std::regex length("^\\s+length (\\d+) ");
  const std::regex stripe("^\\s+stripe \\d+ devid \\d+ offset (\\d+)");
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, head)) {
      chunks.push_back({std::stoll(m[1]), 0, {}});
    } else if (!chunks.empty() && std::regex_search(line, m, length)) {
      chunks.back().Length = std::stoll(m[1]);
    } else if (!chunks.empty() && std::regex_search(line, m, stripe)) {
      chunks.back().Stripes.push_back(std::stoll(m[1]));
    }
  }
  return chunks;
}

const TChunkDump& ChunkOf(const std::vector<TChunkDump>& chunks, int64_t logical) {
  for (const auto& c : chunks) {
    if (logical >= c.Logical && logical < c.Logical + c.Length) return c;
  }
  throw std::runtime_error("no chunk holds " + std::to_string(logical));
}

// Device offsets of every copy of a logical address.
std::vector<int64_t> PhysicalOf(const std::vector<TChunkDump>& chunks, int64_t logical) {
  const TChunkDump& c = ChunkOf(chunks, logical);
  std::vector<int64_t> out;
  for (int64_t s : c.Stripes) out.push_back(s + logical - c.Logical);
  return out;
}

void MarkBytes(TBitVector& used, int64_t sector, int64_t start, int64_t length) {
  const int64_t first = start / sector;
  const int64_t end = (start + length + sector - 1) / sector;
  used.SetRange(first, end - first, true);
}

// The first MiB and the superblock copies that fit the device.
void MarkFixedAreas(TBitVector& used, int64_t sector, int64_t deviceBytes) {
  MarkBytes(used, sector, 0, kMiB);
  for (int64_t s : kSuperCopies) {
    if (s + 4096 < deviceBytes) MarkBytes(used, sector, s, 4096);
  }
}

void MarkLogical(TBitVector& used, int64_t sector, const TChunkDump& c, int64_t logical, int64_t length) {
  for (int64_t s : c.Stripes) MarkBytes(used, sector, s + logical - c.Logical, length);
}

// A superblock copy inside a chunk takes the 64 KiB stripe around it out of use on every copy.
void MarkSuperStripes(TBitVector& used, int64_t sector, int64_t deviceBytes, const std::vector<TChunkDump>& chunks) {
  for (const auto& c : chunks) {
    for (int64_t copy : kSuperCopies) {
      if (copy + 4096 >= deviceBytes) continue;
      for (int64_t s : c.Stripes) {
        if (copy < s || copy >= s + c.Length) continue;
        const int64_t e = (copy - s) / 65536 * 65536;
        MarkLogical(used, sector, c, c.Logical + e, std::min<int64_t>(65536, c.Length - e));
      }
    }
  }
}

// The used sectors as the dumped chunk and extent trees say: the first MiB and superblock
// copies, the 64 KiB stripe around a copy inside a chunk, and every extent on every copy.
TBitVector UsedFromExtentTree(const std::string& img, int64_t sector, int64_t deviceBytes, int64_t nodeSize) {
  const auto chunks = ChunksOf(img);
  TBitVector used(deviceBytes / sector);
  MarkFixedAreas(used, sector, deviceBytes);
  MarkSuperStripes(used, sector, deviceBytes, chunks);
  const std::string dump = Dump(img, "extent");
  const std::regex item("key \\((\\d+) (EXTENT_ITEM|METADATA_ITEM) (\\d+)\\)");
  for (std::sregex_iterator it(dump.begin(), dump.end(), item), end; it != end; ++it) {
    const int64_t addr = std::stoll((*it)[1]);
    const int64_t length = (*it)[2] == "METADATA_ITEM" ? nodeSize : std::stoll((*it)[3]);
    MarkLogical(used, sector, ChunkOf(chunks, addr), addr, length);
  }
  return used;
}

// The used sectors as the dumped free space tree says: every chunk copy less its free extents,
// which may run over the superblock stripes. Only for trees without bitmaps, whose bits the dump
// does not show.
TBitVector UsedFromFreeSpaceTree(const std::string& img, int64_t sector, int64_t deviceBytes) {
  const auto chunks = ChunksOf(img);
  TBitVector used(deviceBytes / sector);
  MarkFixedAreas(used, sector, deviceBytes);
  for (const auto& c : chunks) {
    for (int64_t s : c.Stripes) MarkBytes(used, sector, s, c.Length);
  }
  const std::string dump = Dump(img, "10");
  EXPECT_EQ(dump.find("FREE_SPACE_BITMAP"), std::string::npos);
  const std::regex item("key \\((\\d+) FREE_SPACE_EXTENT (\\d+)\\)");
  for (std::sregex_iterator it(dump.begin(), dump.end(), item), end; it != end; ++it) {
    const int64_t addr = std::stoll((*it)[1]);
    const int64_t length = std::stoll((*it)[2]);
    for (const auto& c : chunks) {
      if (addr < c.Logical || addr >= c.Logical + c.Length) continue;
      for (int64_t s : c.Stripes) {
        const int64_t first = (s + addr - c.Logical) / sector;
        used.SetRange(first, length / sector, false);
      }
    }
  }
  MarkSuperStripes(used, sector, deviceBytes, chunks);
  return used;
}

int64_t FirstDifference(const TBitVector& a, const TBitVector& b) {
  if (a.Count() != b.Count()) return 0;
  if (a.Bytes() == b.Bytes()) return -1;
  for (int64_t i = 0; i < a.Count(); ++i) {
    if (a.GetBit(i) != b.GetBit(i)) return i;
  }
  return -1;
}

}  // namespace

TEST(BtrfsVolume, UsedMapMatchesTheDumpedTreesForEveryVariant) {
  PNX_REQUIRE_TOOL("mkfs.btrfs");
  PNX_REQUIRE_TOOL("btrfs");
  struct TVariant {
    const char* Name;
    const char* Options;
    int64_t MiB;
    const char* Csum;
    int32_t Sector;
    bool FreeSpaceTree;
    const char* MustShow;   // a dump-super word proving the fixture has the layout it is meant to test
    const char* Tune = "";  // btrfstune options applied after mkfs
  };
  const TVariant variants[] = {
      {"default", "-L lab3l", 128, "crc32c", 4096, true, "FREE_SPACE_TREE_VALID"},
      {"xxhash-single", "--csum xxhash -m single", 160, "xxhash64", 4096, true, "xxhash64"},
      {"sha256-4k", "--csum sha256 -n 4096", 128, "sha256", 4096, true, "sha256"},
      {"blake2-64k-dupdata", "--csum blake2 -n 65536 -d dup", 256, "blake2b", 4096, true, "(blake2)"},
      {"no-fst", "-R ^free-space-tree", 128, "crc32c", 4096, false, "incompat_flags"},
      {"no-skinny", "-O ^skinny-metadata", 128, "crc32c", 4096, true, "incompat_flags"},
      {"metadata-uuid", "", 128, "crc32c", 4096, true, "METADATA_UUID", "-m"},
      {"mixed", "-M -n 4096", 48, "crc32c", 4096, true, "MIXED_GROUPS"},
      {"sector-64k", "-s 65536 -n 65536", 200, "crc32c", 65536, true, "sectorsize\t\t65536"},
      {"large", "", 300 * 1024, "crc32c", 4096, true, "FREE_SPACE_TREE"},
  };
  TTempDir tmp;
  const std::string content = PopulatedDir(tmp);
  for (const auto& v : variants) {
    SCOPED_TRACE(v.Name);
    const std::string img = MakeBtrfs(tmp, v.Name, v.Options, v.MiB, content);
    if (*v.Tune) RunOk(std::string("btrfstune -f ") + v.Tune + " " + img);
    EXPECT_NE(RunOk("btrfs inspect-internal dump-super " + img).find(v.MustShow), std::string::npos);
    const auto map = MapImage(img);
    ASSERT_NE(map->Allocation(), nullptr) << map->Reason();
    const int64_t device = SuperValue(img, "total_bytes");
    ASSERT_EQ(device, FileSizeOf(img));
    EXPECT_EQ(map->Kind(), fkBtrfs);
    EXPECT_EQ(map->FsVersion(), v.Csum);
    EXPECT_EQ(map->ClusterSize(), v.Sector);
    EXPECT_EQ(map->Start(), 0);
    EXPECT_EQ(map->Length(), device);
    EXPECT_EQ(map->ClusterCount(), device / v.Sector);
    EXPECT_TRUE(map->Discardables().empty());
    const int64_t nodeSize = SuperValue(img, "nodesize");
    const TBitVector fromExtents = UsedFromExtentTree(img, v.Sector, device, nodeSize);
    EXPECT_EQ(FirstDifference(*map->Allocation(), fromExtents), -1);
    if (v.FreeSpaceTree) {
      EXPECT_EQ(FirstDifference(*map->Allocation(), UsedFromFreeSpaceTree(img, v.Sector, device)), -1);
    }
  }
}

namespace {

// The data extents (logical address, length) of every regular file, by name, from the fs tree.
std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> FileExtents(const std::string& img) {
  std::map<int64_t, std::vector<std::pair<int64_t, int64_t>>> byInode;
  std::map<std::string, int64_t> inodes;
  std::istringstream lines(Dump(img, "5"));
  const std::regex location("location key \\((\\d+) INODE_ITEM 0\\) type FILE");
  const std::regex name("^\\s+name: (\\S+)$");
  const std::regex data("key \\((\\d+) EXTENT_DATA \\d+\\)");
  const std::regex disk("extent data disk byte (\\d+) nr (\\d+)");
  int64_t pendingInode = -1, dataInode = -1;
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, location)) {
      pendingInode = std::stoll(m[1]);
    } else if (pendingInode >= 0 && std::regex_search(line, m, name)) {
      inodes[m[1]] = pendingInode;
      pendingInode = -1;
    } else if (std::regex_search(line, m, data)) {
      dataInode = std::stoll(m[1]);
    } else if (dataInode >= 0 && std::regex_search(line, m, disk) && std::stoll(m[1]) != 0) {
      byInode[dataInode].push_back({std::stoll(m[1]), std::stoll(m[2])});
    }
  }
  std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> out;
  for (const auto& [n, ino] : inodes) out[n] = byInode[ino];
  return out;
}

// Mounts the image on a loop device without discard (freed extents keep their bytes), runs the
// shell commands inside the mount point and unmounts; false when this machine cannot mount.
bool InMount(const TTempDir& tmp, const std::string& img, const std::string& options, const std::string& commands) {
  const std::string dir = tmp / "mnt";
  RunOk("mkdir -p " + dir);
  if (Run("mount -o loop,nodiscard" + options + " " + img + " " + dir).ExitCode != 0) return false;
  const auto r = Run("cd " + dir + " && " + commands + " && sync");
  RunOk("umount " + dir);
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  return true;
}

// The same under Debian 12's own kernel (6.1) in a small virtual machine, whatever kernel this
// machine runs (tests/support/old-kernel.sh): the folder is at /payload there. A machine that
// cannot be made (no qemu, no kernel package) fails the test with the script's words.
bool UnderOldKernel(const std::string& img, const std::string& options, const std::string& commands,
                    const std::string& folder) {
  const auto r =
      Run("bash " + Quote(std::string(PNX_SOURCE_DIR) + "/tests/support/old-kernel.sh") + " run " + Quote(img) +
          " btrfs " + Quote("nodiscard" + options) + " " + Quote(commands) + " " + Quote(folder));
  EXPECT_EQ(r.ExitCode, 0) << "the volume could not be changed under Debian 12's kernel:\n" << r.Output;
  return r.ExitCode == 0;
}

int64_t CompatRoFlags(const std::string& img) {
  const std::string dump = RunOk("btrfs inspect-internal dump-super " + img + " 2>/dev/null");
  std::smatch m;
  if (!std::regex_search(dump, m, std::regex("\ncompat_ro_flags\\s+0x([0-9a-f]+)"))) {
    ADD_FAILURE() << "dump-super shows no compat_ro_flags";
    return -1;
  }
  return std::stoll(m[1], nullptr, 16);
}

// The v1 space cache as the root tree holds it: one FREE_SPACE item a cached block group, naming
// the inode whose data extents keep that group's free space.
struct TSpaceCache {
  int64_t Items = 0;
  std::map<int64_t, std::vector<std::pair<int64_t, int64_t>>> Extents;  // by inode: logical, length
};

TSpaceCache SpaceCacheOf(const std::string& img) {
  TSpaceCache cache;
  std::set<int64_t> inodes;
  std::map<int64_t, std::vector<std::pair<int64_t, int64_t>>> byInode;
  std::istringstream lines(Dump(img, "root"));
  const std::regex item("key \\(FREE_SPACE UNTYPED \\d+\\)");
  const std::regex location("location key \\((\\d+) INODE_ITEM 0\\)");
  const std::regex data("key \\((\\d+) EXTENT_DATA \\d+\\)");
  const std::regex disk("extent data disk byte (\\d+) nr (\\d+)");
  bool pending = false;
  int64_t dataInode = -1;
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, item)) {
      ++cache.Items;
      pending = true;
      dataInode = -1;
    } else if (pending && std::regex_search(line, m, location)) {
      inodes.insert(std::stoll(m[1]));
      pending = false;
    } else if (std::regex_search(line, m, data)) {
      dataInode = std::stoll(m[1]);
    } else if (line.find(" key (") != std::string::npos) {
      dataInode = -1;
    } else if (dataInode >= 0 && std::regex_search(line, m, disk) && std::stoll(m[1]) != 0) {
      byInode[dataInode].push_back({std::stoll(m[1]), std::stoll(m[2])});
    }
  }
  for (int64_t ino : inodes) cache.Extents[ino] = byInode[ino];
  return cache;
}

constexpr int64_t kCompatRoFreeSpaceTree = 0x1;

}  // namespace

TEST(BtrfsVolume, DeletedFilesLeaveStaleDataInFreeSectors) {
  PNX_REQUIRE_TOOL("mkfs.btrfs");
  PNX_REQUIRE_TOOL("btrfs");
  TTempDir tmp;
  const std::string src = tmp / "src";
  RunOk("mkdir -p " + src);
  for (int i = 0; i < 60; ++i) {
    WriteRandomFile(src + "/f" + std::to_string(i), 20000 + 1000 * i, 200 + i);
  }
  // Where a volume keeps its free space: the free space tree, the v1 cache files in the root tree
  // (whose data extents the extent tree lists, owned by the root tree), or nowhere at all.
  enum ESpace { esTree, esCacheV1, esNone };
  struct TVariant {
    const char* Mkfs;
    int64_t MiB;
    bool OldKernel;     // changed under Debian 12's kernel rather than this machine's
    const char* Mount;  // options after nodiscard
    const char* Fill;   // commands after the copy
    ESpace Space;
  };
  // Linux 6.1 writes v1 cache files only for block groups of 100 MiB and more: the filler spills
  // over mkfs's 8 MiB data group into one that large. Newer kernels write no cache files at all;
  // nospace_cache leaves none under any kernel, which is what those kernels leave.
  const TVariant variants[] = {
      {"", 256, false, "", "true", esTree},
      {"-R ^free-space-tree -m single", 1536, true, ",space_cache=v1", "dd if=/dev/zero of=filler bs=1M count=12",
       esCacheV1},
      {"-R ^free-space-tree -m single", 256, false, ",nospace_cache", "true", esNone},
  };
  for (const TVariant& v : variants) {
    SCOPED_TRACE(std::string(v.Mkfs) + v.Mount);
    const std::string img = MakeBtrfs(tmp, "stale", v.Mkfs, v.MiB);
    const auto change = [&](const std::string& commands) {
      if (v.OldKernel) return UnderOldKernel(img, v.Mount, commands, src);
      return InMount(tmp, img, v.Mount, commands);
    };
    if (!change(std::string("cp ") + (v.OldKernel ? "/payload" : src) + "/* . && " + v.Fill)) {
      if (v.OldKernel) continue;  // UnderOldKernel failed the test with its reason
      GTEST_SKIP() << "loop mounts of btrfs are refused here";
    }
    auto files = FileExtents(img);
    files.erase("filler");
    ASSERT_EQ(files.size(), 60u);
    // Every other file goes: the data block group's free space breaks into many pieces, which
    // the free space tree keeps as bitmaps.
    ASSERT_TRUE(change("rm f*[02468]"));
    EXPECT_NE(RunOk("btrfs check --readonly " + img + " 2>&1").find("no error found"), std::string::npos);
    const TSpaceCache cache = SpaceCacheOf(img);
    if (v.Space == esTree) {
      ASSERT_NE(Dump(img, "10").find("FREE_SPACE_BITMAP"), std::string::npos);
    } else {
      ASSERT_EQ(CompatRoFlags(img) & kCompatRoFreeSpaceTree, 0);
      ASSERT_EQ(Dump(img, "10").find("FREE_SPACE_"), std::string::npos);
    }
    if (v.Space == esCacheV1) {
      const int64_t generation = SuperValue(img, "cache_generation");
      ASSERT_TRUE(generation != 0 && generation != -1) << generation;
      ASSERT_GT(cache.Items, 0);
      ASSERT_EQ(cache.Extents.size(), static_cast<size_t>(cache.Items));
      for (const auto& [ino, extents] : cache.Extents) ASSERT_FALSE(extents.empty()) << "cache inode " << ino;
    } else if (v.Space == esNone) {
      ASSERT_EQ(SuperValue(img, "cache_generation"), 0);
      ASSERT_EQ(cache.Items, 0);
    }

    const auto map = MapImage(img);
    ASSERT_NE(map->Allocation(), nullptr) << map->Reason();
    const int64_t sector = map->ClusterSize();
    const int64_t device = SuperValue(img, "total_bytes");
    EXPECT_EQ(FirstDifference(*map->Allocation(), UsedFromExtentTree(img, sector, device, SuperValue(img, "nodesize"))),
              -1);
    const auto chunks = ChunksOf(img);
    // Every byte of a cache file is in use: a trim that let it go would hand the guest's next
    // mount a cache of zeros or of stale bytes.
    for (const auto& [ino, extents] : cache.Extents) {
      for (const auto& [logical, length] : extents) {
        for (int64_t physical : PhysicalOf(chunks, logical)) {
          int64_t free = 0;
          for (int64_t at = physical; at < physical + length; at += sector)
            free += !map->Allocation()->GetBit(at / sector);
          EXPECT_EQ(free * sector, 0) << "of cache inode " << ino << "'s extent " << physical << "+" << length;
        }
      }
    }
    auto disk = OpenRaw(img);
    TBytes data(static_cast<size_t>(sector));
    int64_t staleSectors = 0;
    for (const auto& [name, extents] : files) {
      ASSERT_FALSE(extents.empty()) << name;
      const bool deleted = (name.back() - '0') % 2 == 0;
      for (const auto& [logical, length] : extents) {
        for (int64_t physical : PhysicalOf(chunks, logical)) {
          for (int64_t at = physical; at < physical + length; at += sector) {
            EXPECT_EQ(map->Allocation()->GetBit(at / sector), !deleted) << name << " at " << at;
            if (!deleted) continue;
            disk->Read(at, data.data(), static_cast<int32_t>(sector));
            EXPECT_FALSE(IsAllZero(data.data(), sector)) << name << " at " << at << " holds no stale data";
            ++staleSectors;
          }
        }
      }
    }
    EXPECT_GT(staleSectors, 100);
  }
}

namespace {

constexpr int64_t kPrimary = 65536;
constexpr int64_t kSysArray = 811;

TBytes ReadRange(const std::string& path, int64_t offset, int64_t count) {
  auto file = TImageFile::Open(path);
  TBytes bytes(static_cast<size_t>(count));
  file->Read(offset, bytes.data(), static_cast<int32_t>(count));
  return bytes;
}

// A copy of a tool-made image with the means to change it: superblock copies and tree blocks
// (every copy of a DUP block), with their checksums put right unless asked not to.
class TBtrfsImage {
 public:
  TBtrfsImage(std::string img, std::vector<TChunkDump> chunks) : img_(std::move(img)), chunks_(std::move(chunks)) {
    const TBytes sb = ReadRange(img_, kPrimary, 4096);
    csum_ = GetU16LE(sb, 196);
    nodeSize_ = GetU32LE(sb, 148);
  }
  const std::string& Path() const { return img_; }

  void Super(const std::function<void(TBytes&)>& change, bool fix = true, int64_t at = kPrimary) {
    TBytes sb = ReadRange(img_, at, 4096);
    change(sb);
    if (fix) ComputeBlockChecksum(csum_, sb.data(), 4096);
    PatchFile(img_, at, sb);
  }

  // Changes the block at a logical address, read from its first copy.
  void Block(int64_t logical, const std::function<void(TBytes&)>& change, bool fix = true, bool allCopies = true) {
    const auto copies = PhysicalOf(chunks_, logical);
    TBytes block = ReadRange(img_, copies[0], nodeSize_);
    change(block);
    if (fix) ComputeBlockChecksum(csum_, block.data(), nodeSize_);
    for (size_t i = 0; i < (allCopies ? copies.size() : 1); ++i) PatchFile(img_, copies[i], block);
  }

  // Changes the data of the first leaf item of the tree's root leaf with this type (and object id).
  void Item(int64_t leaf, uint8_t type, int64_t objectId, const std::function<void(TBytes&, int64_t data)>& change) {
    Block(leaf, [&](TBytes& b) {
      const int64_t h = ItemHeader(b, type, objectId);
      change(b, 101 + GetU32LE(b, h + 17));
    });
  }

  static int64_t ItemHeader(const TBytes& leaf, uint8_t type, int64_t objectId = -1) {
    const uint32_t items = GetU32LE(leaf, 96);
    for (uint32_t i = 0; i < items; ++i) {
      const int64_t h = 101 + 25 * i;
      if (leaf[h + 8] == type && (objectId < 0 || static_cast<int64_t>(GetU64LE(leaf, h)) == objectId)) return h;
    }
    throw std::runtime_error("leaf has no item of type " + std::to_string(type));
  }

  int64_t Physical(int64_t logical) const { return PhysicalOf(chunks_, logical)[0]; }

 private:
  std::string img_;
  std::vector<TChunkDump> chunks_;
  uint16_t csum_ = 0;
  int64_t nodeSize_ = 0;
};

// The address of a tree's root leaf as dump-tree shows it.
int64_t RootLeaf(const std::string& img, const std::string& tree) {
  std::smatch m;
  const std::string dump = Dump(img, tree);
  if (!std::regex_search(dump, m, std::regex("\nleaf (\\d+) items"))) throw std::runtime_error("no leaf in " + tree);
  return std::stoll(m[1]);
}

void AddU64(TBytes& b, int64_t at, int64_t delta) { PutU64LE(b, at, GetU64LE(b, at) + delta); }
void OrU64(TBytes& b, int64_t at, uint64_t bits) { PutU64LE(b, at, GetU64LE(b, at) | bits); }

using TBtrfsMutate = std::function<void(TBtrfsImage&)>;

struct TBtrfsRefusal {
  const char* What;
  TBtrfsMutate Mutate;
  bool Declined;
  TReasonKind Kind;
  std::string Message;  // empty: the volume is still mapped
};

struct TBtrfsRefusals {
  std::vector<TChunkDump> Chunks;  // of the volume the cases start from
  std::vector<TBtrfsRefusal> Cases;
};

// The declines and refusals of the reader, each a change to a copy of base: a mkfs.btrfs volume
// with single leaves everywhere, DUP metadata and system chunks and a superblock copy at 64 MiB.
// No cases when the volume is not of that shape.
TBtrfsRefusals BtrfsRefusals(const std::string& base) {
  const int64_t gen = SuperValue(base, "generation");
  const int64_t nodeSize = SuperValue(base, "nodesize");
  const int64_t size = FileSizeOf(base);
  const int64_t rootTree = SuperValue(base, "root");
  const int64_t chunkTree = SuperValue(base, "chunk_root");
  const int64_t extentTree = RootLeaf(base, "extent");
  const int64_t devTree = RootLeaf(base, "dev");
  const int64_t fst = RootLeaf(base, "10");
  const auto chunks = ChunksOf(base);
  if (chunks.size() != 3 || chunks[1].Stripes.size() != 2) return {chunks, {}};
  const TChunkDump& data = chunks[0];
  const TChunkDump& sys = chunks[1];
  const TChunkDump& meta = chunks[2];
  const std::string check = "; run btrfs check in the guest and unmount it cleanly";
  const auto s = [](int64_t v) { return std::to_string(v); };
  int64_t metaUsed = 0;  // the metadata chunk's tree blocks
  const std::string extents = Dump(base, "extent");
  const std::regex metadataItem("key \\((\\d+) METADATA_ITEM");
  for (std::sregex_iterator it(extents.begin(), extents.end(), metadataItem), end; it != end; ++it) {
    if (std::stoll((*it)[1]) >= meta.Logical) metaUsed += nodeSize;
  }

  const auto super = [](std::function<void(TBytes&)> change) { return [=](TBtrfsImage& i) { i.Super(change); }; };
  const auto setU64 = [&](int64_t at, uint64_t v) { return super([=](TBytes& b) { PutU64LE(b, at, v); }); };
  const auto setU32 = [&](int64_t at, uint32_t v) { return super([=](TBytes& b) { PutU32LE(b, at, v); }); };
  const auto orU64 = [&](int64_t at, uint64_t v) { return super([=](TBytes& b) { OrU64(b, at, v); }); };
  const auto item = [](int64_t leaf, uint8_t type, int64_t objectId, std::function<void(TBytes&, int64_t)> change) {
    return [=](TBtrfsImage& i) { i.Item(leaf, type, objectId, change); };
  };
  const auto both = [](TBtrfsMutate a, TBtrfsMutate b) {
    return [=](TBtrfsImage& i) {
      a(i);
      b(i);
    };
  };
  const auto header = [](int64_t leaf, std::function<void(TBytes&)> change) {
    return [=](TBtrfsImage& i) { i.Block(leaf, change); };
  };

  TBtrfsRefusals r{
      chunks,
      {
          // Made by the tools.
          {"one device of two",
           [](TBtrfsImage& i) {
             RunOk("truncate -s 128M " + i.Path() + ".2 && mkfs.btrfs -f -q -K -d single -m single " + i.Path() + " " +
                   i.Path() + ".2 >/dev/null");
           },
           true, rkIncomplete, "btrfs pool spans 2 devices and this image holds one of them"},
          {"seeding device", [](TBtrfsImage& i) { RunOk("btrfstune -S 1 " + i.Path()); }, true, rkUnsupported,
           "btrfs seeding device is the parent of another file system and is not trimmed"},
          // Superblock copies.
          {"flipped primary, good copy at 64 MiB",
           [](TBtrfsImage& i) { i.Super([](TBytes& b) { b[500] ^= 1; }, false); }, false, rkOther, ""},
          {"every copy flipped",
           [](TBtrfsImage& i) {
             i.Super([](TBytes& b) { b[500] ^= 1; }, false);
             i.Super([](TBytes& b) { b[500] ^= 1; }, false, 67108864);
           },
           true, rkDamaged,
           "btrfs superblock fails its checksum in every copy; run btrfs scrub in the guest and unmount it cleanly"},
          {"checksum type 7", [](TBtrfsImage& i) { i.Super([](TBytes& b) { PutU16LE(b, 196, 7); }, false); }, false,
           rkUnsupported, "btrfs checksum type 7 is not supported"},
          {"newer copy at 64 MiB wins",
           [](TBtrfsImage& i) { i.Super([](TBytes& b) { AddU64(b, 72, 1); }, true, 67108864); }, false, rkDamaged,
           "btrfs root tree: tree block " + s(rootTree) + " has generation " + s(gen) + ", its parent expects " +
               s(gen + 1)},
          // Features and flags.
          {"read-only feature 0x10", orU64(180, 0x10), false, rkUnsupported,
           "btrfs read-only feature 0x10 is not supported"},
          {"zoned", orU64(188, 0x1000), false, rkUnsupported, "btrfs incompatible feature zoned is not supported"},
          {"unknown incompat bit", orU64(188, 0x40000 | 0x80000), false, rkUnsupported,
           "btrfs incompatible feature bit 0x40000 is not supported"},
          {"no mixed back references", super([](TBytes& b) { PutU64LE(b, 188, GetU64LE(b, 188) & ~1ULL); }), false,
           rkUnsupported, "btrfs without mixed back references is not supported"},
          {"block group tree without a valid free space tree", setU64(180, 0x9), false, rkUnsupported,
           "btrfs block group tree without a valid free space tree and no-holes"},
          {"block group tree flag over block group items", orU64(180, 0x8), false, rkDamaged,
           "btrfs extent tree holds a block group item although the block group tree is in use"},
          {"unknown flag", orU64(56, 0x8), false, rkUnsupported, "btrfs superblock flag 0x8 is not supported"},
          {"metadump", orU64(56, 0x400000000), false, rkUnsupported, "btrfs metadump image holds no file data"},
          {"error flag", orU64(56, 0x4), true, rkUnclean,
           "btrfs file system is flagged as having errors; run btrfs check in the guest and unmount it cleanly"},
          {"checksum change under way", orU64(56, 0x8000000000), true, rkBusy,
           "btrfs conversion is in progress; run btrfs check in the guest and unmount it cleanly"},
          // Superblock fields.
          {"sector size 1024", setU32(144, 1024), false, rkDamaged, "btrfs sector size 1024 is invalid"},
          {"node size apart from leaf size", setU32(148, 8192), false, rkDamaged, "btrfs node size 8192 is invalid"},
          {"mixed groups with 16 KiB nodes", orU64(188, 0x4), false, rkDamaged,
           "btrfs mixed block groups need the node size to equal the sector size"},
          {"stripe size 3000", setU32(156, 3000), false, rkDamaged, "btrfs stripe size is invalid"},
          {"chunk root from the future", setU64(164, gen + 1), false, rkDamaged,
           "btrfs generation lies before the chunk root generation"},
          {"root level 8", super([](TBytes& b) { b[198] = 8; }), false, rkDamaged,
           "btrfs tree level exceeds the maximum"},
          {"unaligned root", setU64(80, rootTree + 512), false, rkDamaged, "btrfs tree root is not sector aligned"},
          {"tree log", setU64(96, rootTree), true, rkUnclean,
           "btrfs tree log has not been replayed; mount and unmount the file system in the guest to replay the tree log"},
          {"bytes used 4096", setU64(120, 4096), false, rkDamaged, "btrfs bytes_used 4096 is too small"},
          {"no device", setU64(136, 0), false, rkDamaged, "btrfs superblock names no device"},
          {"three devices", setU64(136, 3), true, rkIncomplete,
           "btrfs pool spans 3 devices and this image holds one of them"},
          {"system chunk array of 96 bytes", setU32(160, 96), false, rkDamaged,
           "btrfs system chunk array size 96 is invalid"},
          {"device id 0", setU64(201, 0), true, rkBusy,
           "btrfs device replace is in progress; run btrfs check in the guest and unmount it cleanly"},
          {"device larger than the file system", super([](TBytes& b) { AddU64(b, 209, 4096); }), false, rkDamaged,
           "btrfs device size " + s(size + 4096) + " disagrees with the file system size " + s(size)},
          {"device beyond the partition", super([](TBytes& b) {
             AddU64(b, 112, 1048576);
             AddU64(b, 209, 1048576);
           }),
           false, rkDamaged,
           "btrfs device of " + s(size + 1048576) + " bytes does not fit the " + s(size) + "-byte partition"},
          {"device bytes used beyond it", setU64(217, size + 4096), false, rkDamaged,
           "btrfs device item bytes_used exceeds the device"},
          {"device item of another file system", super([](TBytes& b) { b[283] ^= 1; }), false, rkDamaged,
           "btrfs device item belongs to another file system"},
          // The system chunk array.
          {"array entry that is not a chunk", super([](TBytes& b) { b[kSysArray + 8] = 229; }), false, rkDamaged,
           "btrfs system chunk array holds an item that is not a chunk"},
          {"array chunk on RAID1", setU64(kSysArray + 17 + 24, 0x12), false, rkUnsupported,
           "btrfs system chunk array: chunk " + s(sys.Logical) + " uses the RAID1 profile, which is not supported"},
          {"array chunk below 1 MiB", setU64(kSysArray + 17 + 48 + 8, 524288), false, rkDamaged,
           "btrfs system chunk array: chunk " + s(sys.Logical) + " stripe 0 at 524288 lies outside the device"},
          {"array chunk with 32 KiB stripes", setU64(kSysArray + 17 + 16, 32768), false, rkDamaged,
           "btrfs system chunk array: chunk " + s(sys.Logical) + " has stripe length 32768"},
          {"array stripe on another device", super([](TBytes& b) { b[kSysArray + 17 + 80 + 16] ^= 1; }), false,
           rkDamaged, "btrfs system chunk array: chunk " + s(sys.Logical) + " stripe 1 names another device"},
          {"DUP copies on each other", setU64(kSysArray + 17 + 80 + 8, sys.Stripes[0] + 65536), false, rkDamaged,
           "A block or table overlaps another structure"},
          {"array copy elsewhere than the chunk tree's", setU64(kSysArray + 17 + 80 + 8, size - 8 * kMiB), false,
           rkDamaged, "btrfs system chunk " + s(sys.Logical) + " is not in the chunk tree as the superblock has it"},
          // Tree blocks.
          {"first copy of the chunk tree flipped",
           [=](TBtrfsImage& i) {
             i.Block(
                 chunkTree, [](TBytes& b) { b[200] ^= 1; }, false, false);
           },
           false, rkOther, ""},
          {"both copies of the chunk tree flipped",
           [=](TBtrfsImage& i) {
             i.Block(
                 chunkTree, [](TBytes& b) { b[200] ^= 1; }, false);
           },
           true, rkDamaged,
           "btrfs chunk tree: tree block " + s(chunkTree) +
               " fails its checksum; run btrfs scrub in the guest and unmount it cleanly"},
          {"misplaced item",
           header(chunkTree, [](TBytes& b) { PutU32LE(b, 101 + 25 + 17, GetU32LE(b, 101 + 25 + 17) - 1); }), false,
           rkDamaged, "btrfs chunk tree: leaf " + s(chunkTree) + " item 1 is misplaced"},
          {"keys out of order", header(chunkTree, [](TBytes& b) { PutU64LE(b, 101 + 50 + 9, 4096); }), false, rkDamaged,
           "btrfs chunk tree: leaf " + s(chunkTree) + " has its keys out of order"},
          {"block of another tree", header(chunkTree, [](TBytes& b) { PutU64LE(b, 88, 2); }), false, rkDamaged,
           "btrfs chunk tree: tree block " + s(chunkTree) + " belongs to tree 2"},
          {"device item bytes used", item(chunkTree, 216, 1, [](TBytes& b, int64_t d) { AddU64(b, d + 16, 4096); }),
           true, rkDamaged, "btrfs chunk tree: device item disagrees with the superblock's" + check},
          {"data chunk on RAID1", item(chunkTree, 228, 256, [](TBytes& b, int64_t d) { PutU64LE(b, d + 24, 0x11); }),
           false, rkUnsupported,
           "btrfs chunk tree: chunk " + s(data.Logical) + " uses the RAID1 profile, which is not supported"},
          {"two roots on one block",
           item(rootTree, 132, 2, [=](TBytes& b, int64_t d) { PutU64LE(b, d + 176, static_cast<uint64_t>(devTree)); }),
           false, rkDamaged,
           Fmt("btrfs extent tree block at 0x%x (%d bytes) overlaps another structure", PhysicalOf(chunks, devTree)[0],
               nodeSize)},
          {"root item generation", item(rootTree, 132, 2, [](TBytes& b, int64_t d) { AddU64(b, d + 160, 1); }), false,
           rkDamaged,
           "btrfs extent tree: tree block " + s(extentTree) + " has generation " + s(gen) + ", its parent expects " +
               s(gen + 1)},
          {"no device tree",
           item(rootTree, 132, 4, [](TBytes& b, int64_t d) { b[TBtrfsImage::ItemHeader(b, 132, 4) + 8] = 131; }), false,
           rkDamaged, "btrfs device tree has no root item"},
          {"device extent of no chunk", item(devTree, 204, 1, [](TBytes& b, int64_t d) { AddU64(b, d + 16, 4096); }),
           true, rkDamaged,
           "btrfs device tree: extent at " + s(data.Stripes[0]) + " names chunk " + s(data.Logical + 4096) + "+" +
               s(data.Length) + ", which the chunk tree does not hold" + check},
          {"device extent missing", header(devTree, [](TBytes& b) { b[101 + 8] = 203; }), true, rkDamaged,
           "btrfs device tree has no extent for chunk " + s(data.Logical) + " stripe 0" + check},
          {"device bytes used disagree",
           both(super([](TBytes& b) { AddU64(b, 217, 4096); }),
                item(chunkTree, 216, 1, [](TBytes& b, int64_t d) { AddU64(b, d + 16, 4096); })),
           true, rkDamaged,
           "btrfs device item says " + s(SuperValue(base, "dev_item.bytes_used") + 4096) +
               " bytes in use, its extents " + s(SuperValue(base, "dev_item.bytes_used")) + check},
          // The extent tree and block groups.
          {"block group used", item(extentTree, 192, meta.Logical, [](TBytes& b, int64_t d) { AddU64(b, d, 16384); }),
           true, rkDamaged,
           "btrfs block group " + s(meta.Logical) + " says " + s(metaUsed + 16384) + " bytes used, its extents " +
               s(metaUsed) + check},
          {"superblock bytes used", super([](TBytes& b) { AddU64(b, 120, 4096); }), true, rkDamaged,
           "btrfs superblock says " + s(SuperValue(base, "bytes_used") + 4096) + " bytes used, the block groups " +
               s(SuperValue(base, "bytes_used")) + check},
          {"extent from the next generation",
           item(extentTree, 168, data.Logical,
                [=](TBytes& b, int64_t d) { PutU64LE(b, d + 8, static_cast<uint64_t>(gen + 1)); }),
           false, rkOther, ""},
          {"extent from two generations on",
           item(extentTree, 168, data.Logical,
                [=](TBytes& b, int64_t d) { PutU64LE(b, d + 8, static_cast<uint64_t>(gen + 2)); }),
           false, rkDamaged, "btrfs extent tree: extent " + s(data.Logical) + " comes from generation " + s(gen + 2)},
          {"extent without references",
           item(extentTree, 168, data.Logical, [](TBytes& b, int64_t d) { PutU64LE(b, d, 0); }), false, rkDamaged,
           "btrfs extent tree: extent " + s(data.Logical) + " has no references"},
          {"metadata item at level 8",
           item(extentTree, 169, -1, [](TBytes& b, int64_t) { PutU64LE(b, TBtrfsImage::ItemHeader(b, 169) + 9, 8); }),
           false, rkDamaged, "btrfs extent tree: metadata item " + s(chunkTree) + " is invalid"},
          {"tree block outside the extent tree",
           both(super([](TBytes& b) { PutU64LE(b, 180, GetU64LE(b, 180) & ~2ULL); }),
                header(extentTree,
                       [=](TBytes& b) {
                         const int64_t h = TBtrfsImage::ItemHeader(b, 169, rootTree);
                         ASSERT_EQ(h, 101 + 25 * (GetU32LE(b, 96) - 1))
                             << "the root tree's block is not the last extent";
                         PutU64LE(b, h, static_cast<uint64_t>(rootTree + 2 * nodeSize));
                       })),
           true, rkDamaged,
           "btrfs tree block at " + s(PhysicalOf(chunks, rootTree)[0]) + " is not allocated by the extent tree" +
               check},
          // The free space tree.
          {"free extent count",
           item(fst, 198, data.Logical, [](TBytes& b, int64_t d) { PutU32LE(b, d, GetU32LE(b, d) + 1); }), true,
           rkDamaged,
           "btrfs free space tree says block group " + s(data.Logical) + " has 2 free extents, it lists 1" + check},
          {"free space tree not valid: not read",
           both(item(fst, 198, data.Logical, [](TBytes& b, int64_t d) { PutU32LE(b, d, GetU32LE(b, d) + 1); }),
                super([](TBytes& b) { PutU64LE(b, 180, GetU64LE(b, 180) & ~2ULL); })),
           false, rkOther, ""},
          {"free space over the data",
           item(fst, 198, data.Logical,
                [=](TBytes& b, int64_t) {
                  const int64_t h = TBtrfsImage::ItemHeader(b, 198, data.Logical) + 25;  // its first free extent
                  PutU64LE(b, h, static_cast<uint64_t>(data.Logical));
                  PutU64LE(b, h + 9, static_cast<uint64_t>(data.Length));
                }),
           true, rkDamaged,
           "btrfs free space tree calls " + s(data.Logical) + "+" + s(data.Length) +
               " free but the extent tree allocates it" + check},
      }};
  return r;
}

// The names of the cases of BtrfsRefusals, in order.
const char* const kBtrfsRefusals[] = {
    "one device of two",
    "seeding device",
    "flipped primary, good copy at 64 MiB",
    "every copy flipped",
    "checksum type 7",
    "newer copy at 64 MiB wins",
    "read-only feature 0x10",
    "zoned",
    "unknown incompat bit",
    "no mixed back references",
    "block group tree without a valid free space tree",
    "block group tree flag over block group items",
    "unknown flag",
    "metadump",
    "error flag",
    "checksum change under way",
    "sector size 1024",
    "node size apart from leaf size",
    "mixed groups with 16 KiB nodes",
    "stripe size 3000",
    "chunk root from the future",
    "root level 8",
    "unaligned root",
    "tree log",
    "bytes used 4096",
    "no device",
    "three devices",
    "system chunk array of 96 bytes",
    "device id 0",
    "device larger than the file system",
    "device beyond the partition",
    "device bytes used beyond it",
    "device item of another file system",
    "array entry that is not a chunk",
    "array chunk on RAID1",
    "array chunk below 1 MiB",
    "array chunk with 32 KiB stripes",
    "array stripe on another device",
    "DUP copies on each other",
    "array copy elsewhere than the chunk tree's",
    "first copy of the chunk tree flipped",
    "both copies of the chunk tree flipped",
    "misplaced item",
    "keys out of order",
    "block of another tree",
    "device item bytes used",
    "data chunk on RAID1",
    "two roots on one block",
    "root item generation",
    "no device tree",
    "device extent of no chunk",
    "device extent missing",
    "device bytes used disagree",
    "block group used",
    "superblock bytes used",
    "extent from the next generation",
    "extent from two generations on",
    "extent without references",
    "metadata item at level 8",
    "tree block outside the extent tree",
    "free extent count",
    "free space tree not valid: not read",
    "free space over the data",
};

}  // namespace

// The volume the refusal cases start from, made once, and the table built from it.
class BtrfsRefusal : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    if (!HaveTool("mkfs.btrfs") || !HaveTool("btrfs")) return;
    tmp_ = std::make_unique<TTempDir>();
    const std::string content = *tmp_ / "content";
    RunOk("mkdir -p " + content);
    WriteRandomFile(content + "/a.bin", 300000, 1);
    base_ = MakeBtrfs(*tmp_, "base", "", 128, content);
    table_ = BtrfsRefusals(base_);
  }
  static void TearDownTestSuite() {
    table_ = {};
    tmp_.reset();
  }
  void SetUp() override {
    PNX_REQUIRE_TOOL("mkfs.btrfs");
    PNX_REQUIRE_TOOL("btrfs");
  }

  inline static std::unique_ptr<TTempDir> tmp_;
  inline static std::string base_;
  inline static TBtrfsRefusals table_;
};

TEST_F(BtrfsRefusal, VolumeHasTheShapeTheCasesNeed) {
  ASSERT_EQ(table_.Chunks.size(), 3u);
  EXPECT_EQ(table_.Chunks[1].Stripes.size(), 2u);
  ExpectNamesMatch(table_.Cases, kBtrfsRefusals);
}

TEST_P(BtrfsRefusal, DeclinesAndRefusals) {
  const TBtrfsRefusal* c = FindCase(table_.Cases, GetParam());
  ASSERT_NE(c, nullptr) << "the volume has not the shape the cases need";
  TTempDir tmp;
  const std::string img = tmp / "case.img";
  RunOk("cp --sparse=always " + base_ + " " + img);
  TBtrfsImage image(img, table_.Chunks);
  c->Mutate(image);
  const TOutcome o = Outcome(img);
  EXPECT_EQ(o.Message, c->Message);
  EXPECT_EQ(o.Declined, c->Declined);
  EXPECT_EQ(o.Kind, c->Message.empty() ? rkOther : c->Kind);
}

INSTANTIATE_TEST_SUITE_P(BtrfsVolume, BtrfsRefusal, ::testing::ValuesIn(kBtrfsRefusals), TWhatNamer());

// What the reader says when it is asked directly: the probe has looked at the primary copy's
// magic already, so these refusals never come through the dispatch.
TEST(BtrfsVolume, ReaderRefusesWhatTheProbeWouldNotPass) {
  PNX_REQUIRE_TOOL("mkfs.btrfs");
  TTempDir tmp;
  const std::string img = MakeBtrfs(tmp, "plain", "", 128);
  const auto refusal = [&](int64_t length) {
    auto disk = OpenRaw(img);
    try {
      BtrfsReaderClass.Read(*disk, 0, length);
    } catch (const EParseError& e) {
      return e.Message();
    }
    return std::string("mapped");
  };
  EXPECT_EQ(refusal(69632), "btrfs superblock is missing");
  EXPECT_EQ(refusal(FileSizeOf(img)), "mapped");
  PatchFile(img, kPrimary + 64, {'X'});
  EXPECT_EQ(refusal(FileSizeOf(img)), "btrfs superblock magic is missing");  // though the copy at 64 MiB is good
}

// The extent tree of a file system with 4 KiB nodes and many files has a level above its leaves.
TEST(BtrfsVolume, NodeEntriesAreChecked) {
  PNX_REQUIRE_TOOL("mkfs.btrfs");
  PNX_REQUIRE_TOOL("btrfs");
  TTempDir tmp;
  const std::string base = MakeBtrfs(tmp, "nodes", "-n 4096 -m single", 128, PopulatedDir(tmp));
  std::smatch m;
  const std::string dump = Dump(base, "extent");
  ASSERT_TRUE(
      std::regex_search(dump, m, std::regex("\nnode (\\d+) level 1 items \\d+ free space \\d+ generation (\\d+)")));
  const int64_t node = std::stoll(m[1]);
  const int64_t gen = std::stoll(m[2]);
  const auto chunks = ChunksOf(base);
  TBtrfsImage image(base, chunks);
  const TBytes original = ReadRange(base, image.Physical(node), 4096);
  const int64_t firstChild = static_cast<int64_t>(GetU64LE(original, 101 + 17));
  const int64_t secondChild = static_cast<int64_t>(GetU64LE(original, 101 + 33 + 17));
  const std::string at = "btrfs extent tree: ";

  struct TCase {
    const char* What;
    std::function<void(TBytes&)> Change;
    std::string Message;
  };
  const TCase cases[] = {
      {"unchanged", [](TBytes&) {}, ""},
      {"child pointer off its sector", [](TBytes& b) { PutU64LE(b, 101 + 33 + 17, GetU64LE(b, 101 + 33 + 17) + 512); },
       at + "node " + std::to_string(node) + " points at " + std::to_string(secondChild + 512)},
      {"keys out of order", [](TBytes& b) { std::copy_n(b.begin() + 101, 17, b.begin() + 101 + 33); },
       at + "node " + std::to_string(node) + " has its keys out of order"},
      {"key the child does not start with", [](TBytes& b) { PutU64LE(b, 101 + 33 + 9, GetU64LE(b, 101 + 33 + 9) + 1); },
       at + "tree block " + std::to_string(secondChild) + " does not start with the key its parent names"},
      {"child generation", [](TBytes& b) { PutU64LE(b, 101 + 25, GetU64LE(b, 101 + 25) + 1); },
       at + "tree block " + std::to_string(firstChild) + " has generation " + std::to_string(gen) +
           ", its parent expects " + std::to_string(gen + 1)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string img = tmp / "case.img";
    RunOk("cp --sparse=always " + base + " " + img);
    TBtrfsImage(img, chunks).Block(node, c.Change);
    const TOutcome o = Outcome(img);
    EXPECT_EQ(o.Message, c.Message);
    EXPECT_FALSE(o.Declined);
  }
}

// A partition inside a disk: every structure is read at the partition's offset, and a partition
// longer than the file system maps only the device's sectors.
TEST(BtrfsVolume, PartitionIsReadAtItsOffset) {
  PNX_REQUIRE_TOOL("mkfs.btrfs");
  TTempDir tmp;
  const std::string content = tmp / "content";
  RunOk("mkdir -p " + content);
  WriteRandomFile(content + "/a.bin", 500000, 5);
  const std::string img = MakeBtrfs(tmp, "part", "", 128, content);
  const std::string disk = tmp / "disk.img";
  RunOk("truncate -s 134M " + disk + " && dd if=" + img + " of=" + disk +
        " bs=1M seek=3 conv=notrunc,sparse status=none");
  const auto bare = MapImage(img);
  ASSERT_NE(bare->Allocation(), nullptr) << bare->Reason();
  RegisterVolumeReaders();
  auto container = OpenRaw(disk);
  const auto map = DispatchVolume(*container, 3 * kMiB, 129 * kMiB);
  ASSERT_NE(map->Allocation(), nullptr) << map->Reason();
  EXPECT_EQ(map->Start(), 3 * kMiB);
  EXPECT_EQ(map->Length(), 129 * kMiB);
  EXPECT_EQ(map->ClusterCount(), 128 * kMiB / 4096);
  EXPECT_EQ(FirstDifference(*map->Allocation(), *bare->Allocation()), -1);
}
