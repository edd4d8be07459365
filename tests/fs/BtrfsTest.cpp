// Btrfs volumes made by mkfs.btrfs (and changed through loop mounts): the used map against what
// btrfs-progs dumps of the chunk, extent and free space trees, stale data of deleted files, and
// every decline and refusal from mutated tool-made images.
#include <gtest/gtest.h>

// std::regex trips a false maybe-uninitialized warning of g++ 12.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "engine/core/Core.ImageFile.h"
#include "engine/fs/Fs.Btrfs.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Raw.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kSuperCopies[3] = {65536, 67108864, 274877906944};

std::unique_ptr<TContainer> OpenRaw(const std::string& path) {
  return RawContainerClass().Create(TImageFile::Open(path));
}

std::unique_ptr<TVolumeMap> MapImage(const std::string& path) {
  RegisterVolumeReaders();
  auto disk = OpenRaw(path);
  return DispatchVolume(*disk, 0, disk->VirtualSize());
}

struct TOutcome {
  bool Declined = false;
  TReasonKind Kind = rkOther;
  std::string Message;
};

// What MapVolume makes of the image: a kept map's reason, or the decline that ends the disk.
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

// Files of pseudo-random bytes, so that no sector of them reads as zeros.
void WriteRandomFile(const std::string& path, size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  TBytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen() | 1);
  WriteFileBytes(path, bytes);
}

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
  RunOk("rm -f " + img + " && truncate -s " + std::to_string(mib) + "M " + img + " && mkfs.btrfs -f -q -K " +
        options + (content.empty() ? "" : " --rootdir " + content) + " " + img + " >/dev/null");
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
  return std::stoll(m[1]);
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
    const char* MustShow;  // a dump-super word proving the fixture has the layout it is meant to test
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
  struct TVariant {
    const char* Mkfs;
    const char* Mount;
    bool FreeSpaceTree;
  };
  // The second keeps its free space in the old cache files, whose data the extent tree lists.
  for (const TVariant& v : {TVariant{"", "", true}, TVariant{"-R ^free-space-tree -m single", ",space_cache=v1", false}}) {
    SCOPED_TRACE(v.Mkfs);
    const std::string img = MakeBtrfs(tmp, "stale", v.Mkfs, 256);
    if (!InMount(tmp, img, v.Mount, "cp " + src + "/* .")) GTEST_SKIP() << "loop mounts of btrfs are refused here";
    const auto files = FileExtents(img);
    ASSERT_EQ(files.size(), 60u);
    // Every other file goes: the data block group's free space breaks into many pieces, which
    // the free space tree keeps as bitmaps.
    ASSERT_TRUE(InMount(tmp, img, v.Mount, "rm f*[02468]"));
    EXPECT_NE(RunOk("btrfs check --readonly " + img + " 2>&1").find("no error found"), std::string::npos);
    if (v.FreeSpaceTree) {
      ASSERT_NE(Dump(img, "10").find("FREE_SPACE_BITMAP"), std::string::npos);
    } else {
      ASSERT_NE(SuperValue(img, "cache_generation"), 0);
    }

    const auto map = MapImage(img);
    ASSERT_NE(map->Allocation(), nullptr) << map->Reason();
    const int64_t sector = map->ClusterSize();
    const int64_t device = SuperValue(img, "total_bytes");
    EXPECT_EQ(FirstDifference(*map->Allocation(), UsedFromExtentTree(img, sector, device, SuperValue(img, "nodesize"))),
              -1);
    const auto chunks = ChunksOf(img);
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
