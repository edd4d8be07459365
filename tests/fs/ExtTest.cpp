// ext2/3/4 volumes made by mke2fs and changed with debugfs: the used map against dumpe2fs, stale
// data of deleted files, swap files in the root directory, and every decline and refusal.
#include <gtest/gtest.h>

// std::regex trips a false maybe-uninitialized warning of g++ 12.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"
#include "engine/core/Core.ImageFile.h"
#include "engine/fs/Fs.Ext.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Raw.h"
#include "tests/fs/FsTestSupport.h"
#include "tests/support/CaseTables.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;
using namespace pnxfs;

namespace {

// Builds the tree that `mke2fs -d` copies into an image and returns its path inside tmp. Sizes run
// from 3 bytes to 1.2 MB, so files of less than one block and files of many blocks both occur. The
// loop adds f0 to f39, growing from 5000 to 32300 bytes (5000 + 700 * 39), and each file gets its
// own last argument, so no two share one.
std::string ExtPopulatedDir(const TTempDir& tmp) {
  const std::string dir = tmp / "content";
  RunOk("mkdir -p " + dir + "/sub/deeper");
  WriteRandomFile(dir + "/a.bin", 300000, 1);
  WriteRandomFile(dir + "/small", 3, 2);
  WriteRandomFile(dir + "/sub/b.bin", 70000, 3);
  WriteRandomFile(dir + "/sub/deeper/c.bin", 1200000, 4);
  for (int i = 0; i < 40; ++i) WriteRandomFile(dir + "/sub/f" + std::to_string(i), 5000 + 700 * i, 10 + i);
  return dir;
}

// Deletes an older image of the same name first, so a loop may reuse one name for several option
// sets, as the stale-data and swap-file tests do. mke2fs creates the image file itself from the
// size argument, and -F makes it accept a regular file in place of a block device.
std::string MakeExt(const TTempDir& tmp, const std::string& name, const std::string& options, int64_t mib,
                    const std::string& content = "") {
  const std::string img = tmp / (name + ".img");
  RunOk("rm -f " + img + " && mke2fs -q -F " + options + (content.empty() ? "" : " -d " + content) + " " + img + " " +
        std::to_string(mib) + "M");
  return img;
}

// The -w switch opens the image for writing; without it debugfs would reject the requests that
// change something. The request is quoted because -R takes it as a single argument. One process
// runs per request, so a change has reached the image before the next tool reads it.
void Debugfs(const std::string& img, const std::string& request) {
  RunOk("debugfs -w -R " + Quote(request) + " " + img);
}

// The key must follow a newline, so a key on the very first line of the dump is not found. It goes
// into the pattern unescaped and has to be plain text. A missing line yields the fallback, which
// is how volumes without a "Cluster size" line are handled.
int64_t HeaderValue(const std::string& dump, const std::string& key, int64_t fallback) {
  std::smatch m;
  if (std::regex_search(dump, m, std::regex("\n" + key + ":\\s+(\\d+)"))) return std::stoll(m[1]);
  return fallback;
}

// The used clusters dumpe2fs reports: the complement of its per-group "Free blocks:" ranges.
TBitVector UsedFromDumpe2fs(const std::string& img, int64_t clusterCount) {
  const std::string dump = RunOk("dumpe2fs " + img + " 2>/dev/null");
  const int64_t firstBlock = HeaderValue(dump, "First block", 0);
  const int64_t blockSize = HeaderValue(dump, "Block size", 0);
  // Blocks per cluster: 16384 / 1024 = 16 on the bigalloc-1k volume. Where dumpe2fs prints no
  // cluster size, the fallback is the block size and the result is 1.
  const int64_t perCluster = HeaderValue(dump, "Cluster size", blockSize) / blockSize;
  TBitVector used(clusterCount);
  // Starts with all clusters used and clears the free ranges, so a cluster that no group lists as
  // free stays used.
  used.SetRange(0, clusterCount, true);
  std::istringstream lines(dump);
  std::string line;
  // The two leading spaces matter: they select the per-group lists and pass over the header's own
  // "Free blocks:" total, which starts in the first column.
  const std::regex freeLine("^  Free blocks: (.*)$");
  // A lone free block is printed without a dash, so the second number is optional and the range
  // then ends where it starts.
  const std::regex range("(\\d+)(-(\\d+))?");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, freeLine)) continue;
    const std::string list = m[1];
    for (std::sregex_iterator it(list.begin(), list.end(), range), end; it != end; ++it) {
      const int64_t a = std::stoll((*it)[1]);
      const int64_t b = (*it)[3].matched ? std::stoll((*it)[3]) : a;
      // dumpe2fs counts blocks from the start of the volume, while bit 0 of the map is the first
      // data block. With 1 KiB blocks and first block 1, the range 100-199 clears bits 99 to 198;
      // with 16 blocks per cluster and first block 0, the range 160-191 clears clusters 10 and 11.
      const int64_t first = (a - firstBlock) / perCluster;
      // Keeps the end inside the map. A range that begins past the map ends up with first above
      // last, and the next check skips it.
      const int64_t last = std::min((b - firstBlock) / perCluster, clusterCount - 1);
      if (first <= last) used.SetRange(first, last - first + 1, false);
    }
  }
  return used;
}

// Returns the index of the first differing bit, or -1 when none differs, so a failed expectation
// shows which cluster is wrong. The loop is bounded by a alone, so b must have at least as many
// bits.
int64_t ExtFirstDifference(const TBitVector& a, const TBitVector& b) {
  for (int64_t i = 0; i < a.Count(); ++i) {
    if (a.GetBit(i) != b.GetBit(i)) return i;
  }
  return -1;
}

// Data blocks of a file as debugfs lists them.
std::vector<int64_t> FileBlocks(const std::string& img, const std::string& path) {
  std::istringstream words(RunOk("debugfs -R " + Quote("blocks " + path) + " " + img + " 2>/dev/null"));
  std::vector<int64_t> blocks;
  // Reading ends at the first word that is not a number. A file without blocks, or output of
  // another form, gives an empty list, so callers check for that or use at().
  for (int64_t b; words >> b;) blocks.push_back(b);
  return blocks;
}

// (logical, physical, length) of every data run of a file: the leaves of `debugfs ex`, or the
// BLOCKS line of `debugfs stat` on a file without extents.
struct TFileRun {
  // Logical counts blocks from the start of the file, Physical from the start of the volume. All
  // three are in blocks even on bigalloc volumes; callers convert to clusters.
  int64_t Logical, Physical, Length;
};
// The caller says whether the file uses extents, since the two debugfs requests print different
// formats. Lines that do not fit the pattern are skipped, so a file without data runs gives an
// empty list.
std::vector<TFileRun> FileRuns(const std::string& img, const std::string& path, bool extents) {
  std::vector<TFileRun> runs;
  if (extents) {
    std::istringstream lines(RunOk("debugfs -R " + Quote("ex " + path) + " " + img + " 2>/dev/null"));
    // Captures level, tree depth, first logical block, first physical block and length. A line
    // reading "0/ 0 1/ 1 0 - 15 1000 - 1015 16" becomes {0, 1000, 16}. The trailing wildcard lets
    // a leaf marked Uninit match too, which the preallocated swap file relies on.
    const std::regex leaf(
        "^\\s*(\\d+)/\\s*(\\d+)\\s+\\d+/\\s*\\d+\\s+(\\d+) -\\s*\\d+\\s+(\\d+) -\\s*\\d+\\s+(\\d+).*");
    std::string line;
    while (std::getline(lines, line)) {
      std::smatch m;
      // Only nodes at the bottom level map data. In a deeper tree the index nodes have a level
      // below the depth, and adding them would count the same blocks twice.
      if (std::regex_match(line, m, leaf) && m[1] == m[2]) {
        runs.push_back({std::stoll(m[3]), std::stoll(m[4]), std::stoll(m[5])});
      }
    }
  } else {
    const std::string stat = RunOk("debugfs -R " + Quote("stat " + path) + " " + img + " 2>/dev/null");
    // "(0-11):1000-1011" gives {0, 1000, 12} and "(12):1013" gives a run of one block. Entries for
    // indirect blocks carry letters such as IND in the brackets, so they do not match and only
    // data blocks are returned.
    const std::regex entry("\\((\\d+)(-(\\d+))?\\):(\\d+)");
    for (std::sregex_iterator it(stat.begin(), stat.end(), entry), end; it != end; ++it) {
      const int64_t a = std::stoll((*it)[1]);
      const int64_t b = (*it)[3].matched ? std::stoll((*it)[3]) : a;
      runs.push_back({a, std::stoll((*it)[4]), b - a + 1});
    }
  }
  return runs;
}

}  // namespace

// Formats one volume per layout with the same content and compares the reader's map bit by bit
// with the one rebuilt from dumpe2fs, so the expected values come from an independent tool.
TEST(ExtVolume, UsedMapMatchesDumpe2fsForEveryVariant) {
  PNX_REQUIRE_TOOL("mke2fs");
  PNX_REQUIRE_TOOL("dumpe2fs");
  struct TVariant {
    const char* Name;
    const char* Options;
    int64_t MiB;
    TFsKind Kind;
    int32_t ClusterSize;
    int64_t Start;         // of the map: the first data block
    const char* MustShow;  // a dumpe2fs word proving the fixture has the layout it is meant to test
  };
  // Start is 1024 on the volumes with 1 KiB blocks and no bigalloc, because block 0 lies before
  // their first data block. It is 0 with larger blocks and on both bigalloc volumes, the one with
  // 1 KiB blocks included.
  const TVariant variants[] = {
      {"ext2-1k", "-t ext2 -b 1024", 24, fkExt2, 1024, 1024, "Reserved GDT"},
      {"ext2-rev0", "-t ext2 -r 0 -b 1024", 24, fkExt2, 1024, 1024, "Filesystem revision #:    0"},
      {"ext3", "-t ext3 -b 2048", 48, fkExt3, 2048, 0, "has_journal"},
      {"ext4", "-t ext4 -b 4096 -g 4096", 64, fkExt4, 4096, 0, "BLOCK_UNINIT"},
      {"ext4-crc16", "-t ext4 -O ^metadata_csum,uninit_bg -b 4096 -g 4096", 64, fkExt4, 4096, 0, "BLOCK_UNINIT"},
      {"64bit-noflex", "-t ext4 -O 64bit,^flex_bg -b 1024 -g 1024", 24, fkExt4, 1024, 1024, "BLOCK_UNINIT"},
      {"bigalloc-1k", "-t ext4 -O bigalloc -b 1024 -C 16384", 64, fkExt4, 16384, 0, "bigalloc"},
      {"bigalloc-64k", "-t ext4 -O bigalloc -b 4096 -C 65536", 64, fkExt4, 65536, 0, "bigalloc"},
      {"meta_bg", "-t ext4 -b 1024 -g 256 -O meta_bg,^resize_inode", 48, fkExt4, 1024, 1024, "meta_bg"},
      {"meta_bg-ext2", "-t ext2 -b 1024 -g 512 -O meta_bg,^resize_inode", 48, fkExt2, 1024, 1024, "meta_bg"},
      {"sparse_super2", "-t ext4 -b 1024 -O sparse_super2", 64, fkExt4, 1024, 1024, "sparse_super2"},
  };
  TTempDir tmp;
  const std::string content = ExtPopulatedDir(tmp);
  for (const auto& v : variants) {
    SCOPED_TRACE(v.Name);
    const std::string img = MakeExt(tmp, v.Name, v.Options, v.MiB, content);
    EXPECT_NE(RunOk("dumpe2fs " + img + " 2>/dev/null").find(v.MustShow), std::string::npos);
    const auto map = MapImage(img);
    ASSERT_NE(map->Allocation(), nullptr) << map->Reason();
    EXPECT_EQ(map->Kind(), v.Kind);
    EXPECT_EQ(map->ClusterSize(), v.ClusterSize);
    EXPECT_EQ(map->Start(), v.Start);
    // The bytes before the first data block are not part of the map: 24 MiB with 1 KiB blocks
    // leaves 25164800 bytes, or 24575 clusters.
    EXPECT_EQ(map->Length(), v.MiB * 1048576 - v.Start);
    EXPECT_EQ(map->ClusterCount(), (v.MiB * 1048576 - v.Start) / v.ClusterSize);
    // The content holds no swap file, so nothing may be offered for leaving out.
    EXPECT_TRUE(map->Discardables().empty());
    const TBitVector expected = UsedFromDumpe2fs(img, map->ClusterCount());
    EXPECT_EQ(ExtFirstDifference(*map->Allocation(), expected), -1);
    EXPECT_EQ(map->UsedClusters(), const_cast<TBitVector&>(expected).CountSet());
  }
}

// The used map of an empty 1 TiB ext4 costs what its metadata needs, not its size: each flex
// group's bitmaps and inode tables are one run at the group's start, kept as a run list instead
// of a 4 KiB bitmap (2.2 MiB a TiB when every such page was a bitmap).
TEST(ExtVolume, UsedMapOfAnEmptyTebibyteKeepsRunsNotBitmaps) {
  PNX_REQUIRE_TOOL("mke2fs");
  PNX_REQUIRE_TOOL("dumpe2fs");
  TTempDir tmp;
  const std::string img = tmp / "big.img";
  // The image is a sparse file, and the two lazy options keep mke2fs from zeroing the inode tables
  // and the journal, so a 1 TiB volume needs little disk space and time.
  RunOk("truncate -s 1T " + img + " && mke2fs -q -F -t ext4 -E lazy_itable_init=1,lazy_journal_init=1 " + img);
  const auto map = MapImage(img);
  ASSERT_NE(map->Allocation(), nullptr) << map->Reason();
  const TBitVector& used = *map->Allocation();
  EXPECT_TRUE(used.Bytes() == UsedFromDumpe2fs(img, map->ClusterCount()).Bytes());
  // All pages must be kept as runs; a single page that fell back to a bitmap fails here.
  EXPECT_EQ(used.BitmapPages(), 0);
  EXPECT_GE(used.StoredPages(), 512) << "a page at least for each of the 512 flex groups";
  // For scale, a flat bitmap of 1 TiB in 4 KiB clusters has 2^28 bits, which is 32 MiB.
  EXPECT_LT(used.MemoryBytes(), 128 * 1024) << used.StoredPages() << " pages stored";
}

// Writes four files and removes two. Deleting frees the blocks but does not wipe them, so the map
// must call them free while the image still holds their bytes. The two option sets cover extents
// and block pointers.
TEST(ExtVolume, DeletedFilesLeaveStaleDataInFreeClusters) {
  PNX_REQUIRE_TOOL("debugfs");
  TTempDir tmp;
  for (const char* options : {"-t ext4 -b 4096", "-t ext2 -b 1024"}) {
    SCOPED_TRACE(options);
    const std::string img = MakeExt(tmp, "stale", options, 32);
    for (int i = 0; i < 4; ++i) {
      const std::string file = tmp / ("f" + std::to_string(i));
      WriteRandomFile(file, 150000 + 40000 * i, 100 + i);
      Debugfs(img, "write " + file + " f" + std::to_string(i));
    }
    // The block lists have to be taken before the rm requests, because afterwards the paths no
    // longer lead to an inode.
    const auto deleted1 = FileBlocks(img, "/f1");
    const auto deleted3 = FileBlocks(img, "/f3");
    Debugfs(img, "rm /f1");
    Debugfs(img, "rm /f3");
    ASSERT_FALSE(deleted1.empty());

    const auto map = MapImage(img);
    ASSERT_NE(map->Allocation(), nullptr) << map->Reason();
    const int64_t blockSize = map->ClusterSize();
    // Turns volume block numbers into map bits: on the 1 KiB ext2 volume it is 1, so block 500 is
    // bit 499. Reads from the disk below use the unshifted number, since they count from the start
    // of the image.
    const int64_t firstBlock = map->Start() / blockSize;
    auto disk = OpenRaw(img);
    TBytes data(static_cast<size_t>(blockSize));
    for (const auto* list : {&deleted1, &deleted3}) {
      for (int64_t b : *list) {
        EXPECT_FALSE(map->Allocation()->GetBit(b - firstBlock)) << "deleted block " << b;
        disk->Read(b * blockSize, data.data(), static_cast<int32_t>(blockSize));
        // The files were filled with random data, so an all-zero block would mean the old content
        // is gone and the volume does not show what the test needs.
        EXPECT_FALSE(IsAllZero(data.data(), blockSize)) << "block " << b << " holds no stale data";
      }
    }
    // The files that stayed are checked as well; without them a map that called everything free
    // would pass.
    for (const char* live : {"/f0", "/f2"}) {
      const auto blocks = FileBlocks(img, live);
      ASSERT_FALSE(blocks.empty());
      for (int64_t b : blocks) EXPECT_TRUE(map->Allocation()->GetBit(b - firstBlock)) << live << " block " << b;
    }
  }
}

// Places real swap files beside near misses in the root directory, then checks which ones the
// reader offers for discarding and that their extents agree with what debugfs reports.
TEST(ExtVolume, SwapFilesOfTheRootDirectory) {
  PNX_REQUIRE_TOOL("mkswap");
  PNX_REQUIRE_TOOL("debugfs");
  struct TVariant {
    const char* Options;
    bool Extents;
    // Cluster size over block size, 65536 / 4096 = 16 for the bigalloc volume. It is used to
    // recover the block size from the map, which knows only clusters.
    int64_t BlocksPerCluster;
  };
  const TVariant variants[] = {
      {"-t ext4 -b 4096", true, 1},
      {"-t ext2 -b 1024", false, 1},  // block pointers; the 4 KiB header page is four blocks
      {"-t ext4 -O bigalloc -b 4096 -C 65536", true, 16},
  };
  TTempDir tmp;
  // Swap files with random pages, so that debugfs writes every block.
  const std::string plain = tmp / "plain.swap";
  WriteRandomFile(plain, 1048576 + 8192, 7);
  // The page size is fixed so that the header has the same layout on hosts whose own page size is
  // not 4 KiB.
  RunOk("mkswap -p 4096 " + plain + " 2>&1");
  const std::string suspended = tmp / "suspended.swap";
  WriteRandomFile(suspended, 300000, 8);
  RunOk("mkswap -p 4096 " + suspended + " 2>&1");
  // Replaces the signature in the last ten bytes of the first page (4086 to 4095) with the one a
  // suspended system leaves. The reader must then report the file as active.
  PatchFile(suspended, 4086, {'S', '1', 'S', 'U', 'S', 'P', 'E', 'N', 'D', 0});
  const std::string noise = tmp / "noise";
  WriteRandomFile(noise, 20000, 9);
  const std::string header = tmp / "header.swap";
  WriteRandomFile(header, 40960, 12);
  // mkswap refuses areas smaller than ten pages, so the header is made on a 40 KiB file that is
  // then cut to two pages. The rest of the file is preallocated inside the volume further down.
  RunOk("mkswap -p 4096 " + header + " 2>&1 && truncate -s 8192 " + header);
  const std::string tiny = tmp / "tiny";
  WriteRandomFile(tiny, 100, 10);

  for (const auto& v : variants) {
    SCOPED_TRACE(v.Options);
    const std::string img = MakeExt(tmp, "swapfs", v.Options, 64);
    Debugfs(img, "write " + noise + " filler");
    Debugfs(img, "write " + plain + " swapfile");
    Debugfs(img, "write " + suspended + " Hibernate.SWAP");
    Debugfs(img, "write " + noise + " my.swap");  // named like one, but no signature
    Debugfs(img, "write " + tiny + " swap");      // shorter than a page
    Debugfs(img, "write " + plain + " notes");    // a signature, but not named like a swap file
    Debugfs(img, "mkdir swapdir");                // not a regular file

    const auto map = MapImage(img);
    ASSERT_NE(map->Allocation(), nullptr) << map->Reason();
    // Of the files written above only swapfile and Hibernate.SWAP qualify: a swap name, in either
    // letter case, and a signature are both needed. They are expected in the order in which they
    // were written.
    ASSERT_EQ(map->Discardables().size(), 2u);
    const TDiscardable& swap = map->Discardables()[0];
    EXPECT_EQ(swap.Name, "swapfile");
    EXPECT_EQ(swap.Kind, dkSwap);
    EXPECT_EQ(swap.Size, 1048576 + 8192);
    EXPECT_FALSE(swap.Active);
    EXPECT_EQ(map->Discardables()[1].Name, "Hibernate.SWAP");
    EXPECT_TRUE(map->Discardables()[1].Active);

    // What debugfs says the file holds, less the header page rounded up to whole clusters.
    const int64_t blockSize = map->ClusterSize() / v.BlocksPerCluster;
    const int64_t firstBlock = map->Start() / blockSize;
    // The header page must stay, and only whole clusters can be dropped. That keeps 1 block on the
    // 4 KiB volume, 4 blocks on the 1 KiB volume and 16 blocks, one full 64 KiB cluster, on the
    // bigalloc volume.
    const int64_t headerBlocks = v.BlocksPerCluster * CeilDiv(4096, map->ClusterSize());
    const auto expectedExtents = [&](const std::string& path) {
      TExtentList expected;
      for (const TFileRun& r : FileRuns(img, path, v.Extents)) {
        // The part of the run that lies in the header. With one header block, the run {0, 1000,
        // 258} loses its first block and continues from 1001 with 257; a run wholly inside the
        // header is dropped by the next line.
        const int64_t skip = std::max<int64_t>(0, headerBlocks - r.Logical);
        if (skip >= r.Length) continue;
        const int64_t s = r.Physical + skip - firstBlock;
        const int64_t e = r.Physical + r.Length - firstBlock;
        // Rounds the start down and the end up, so a partly filled last cluster counts. With 16
        // blocks per cluster, 258 blocks at physical 160 leave blocks 176 to 418 (end excluded)
        // after the header, which is cluster 11 with a length of 27 - 11 = 16.
        expected.Add(s / v.BlocksPerCluster, CeilDiv(e, v.BlocksPerCluster) - s / v.BlocksPerCluster);
      }
      return expected.ToArray();
    };
    const TExtentArray want = expectedExtents("/swapfile");
    // Guards the comparison below: if the debugfs output were not understood, an empty list could
    // equal an empty result.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(swap.Extents, want);

    // Preallocation needs extents, so the volume with block pointers ends here.
    if (!v.Extents) continue;
    // A swap file whose pages after the header are preallocated: uninitialised extents count
    // as allocated, with their length less the flag.
    Debugfs(img, "write " + header + " prealloc.swap");
    // Blocks 2 to 299 follow the two written ones, 300 in all. The size is then set by hand to
    // match, 300 * 4096 = 1228800.
    Debugfs(img, "fallocate /prealloc.swap 2 299");
    Debugfs(img, "sif /prealloc.swap size 1228800");
    // Proves that the file really has uninitialised extents; otherwise the comparison below would
    // pass without testing them.
    ASSERT_NE(RunOk("debugfs -R " + Quote("ex /prealloc.swap") + " " + img + " 2>/dev/null").find("Uninit"),
              std::string::npos);
    const auto again = MapImage(img);
    ASSERT_EQ(again->Discardables().size(), 3u) << again->Reason();
    EXPECT_EQ(again->Discardables()[2].Name, "prealloc.swap");
    EXPECT_EQ(again->Discardables()[2].Extents, expectedExtents("/prealloc.swap"));
  }
}

// A swap file whose blocks contradict the bitmap makes the reader give up the whole volume as
// damaged, unlike one that shares blocks with other data, which is merely kept.
TEST(ExtVolume, SwapFileBlocksTheBitmapCallsFreeAreRefused) {
  PNX_REQUIRE_TOOL("debugfs");
  TTempDir tmp;
  const std::string img = MakeExt(tmp, "freed", "-t ext4 -O ^metadata_csum -b 4096", 32);
  const std::string swap = tmp / "s";
  WriteRandomFile(swap, 65536, 11);
  RunOk("mkswap -p 4096 " + swap + " 2>&1");
  Debugfs(img, "write " + swap + " swapfile");
  const auto blocks = FileBlocks(img, "/swapfile");
  // 65536 bytes in 4 KiB blocks. The indexes used below, 1 and 2, depend on it.
  ASSERT_EQ(blocks.size(), 16u);
  // Free the third block in the bitmap and in the group's count, so only the file disagrees.
  std::smatch m;
  const std::string dump = RunOk("dumpe2fs " + img + " 2>/dev/null");
  // Starts at the heading of group 0 and skips as few whole lines as possible, so the number
  // captured is that group's free count and not a later one's.
  ASSERT_TRUE(std::regex_search(dump, m, std::regex("Group 0:[^\\n]*\\n(?:[^\\n]*\\n)*?\\s+(\\d+) free blocks")));
  Debugfs(img, "freeb " + std::to_string(blocks[2]));
  Debugfs(img, "set_bg 0 free_blocks_count " + std::to_string(std::stoll(m[1]) + 1));
  RegisterVolumeReaders();
  auto disk = OpenRaw(img);
  const auto map = MapVolume(*disk, 0, disk->VirtualSize());
  EXPECT_EQ(map->Allocation(), nullptr);
  // The extent from the second block on (the first holds the header page) is the one at fault.
  EXPECT_EQ(map->Reason(), "swapfile: a block from " + std::to_string(blocks[1]) + " on is marked free");
  EXPECT_EQ(map->ReasonKind(), rkDamaged);
}

namespace {

// Changes the primary superblock and, when metadata checksums are on, puts its checksum right.
void PatchSuperblock(const std::string& img, const std::function<void(TBytes&)>& change) {
  TBytes all = ReadFileBytes(img);
  // The primary superblock takes bytes 1024 to 2047 of the image, so the offsets passed to a
  // change count from 1024.
  TBytes sb(all.begin() + 1024, all.begin() + 2048);
  change(sb);
  // The flag is read after the change, so the decision follows the new feature bits. The checksum
  // covers the first 1020 bytes and sits in the last four; left stale, it would be reported in
  // place of the fault a case wants to show.
  if (GetU32LE(sb, 100) & 0x400) PutU32LE(sb, 1020, UpdateCrc32C(0xFFFFFFFF, sb.data(), 1020));
  PatchFile(img, 1024, sb);
}

// Returns the first capture group of the first match in the dump, so the pattern must have a
// numeric one. When nothing matches, the test is marked failed but goes on with 0, because a
// function that returns a value cannot use the fatal assertions.
int64_t DumpValue(const std::string& img, const std::string& pattern) {
  std::smatch m;
  const std::string dump = RunOk("dumpe2fs " + img + " 2>/dev/null");
  if (!std::regex_search(dump, m, std::regex(pattern))) {
    ADD_FAILURE() << "dumpe2fs shows no " << pattern;
    return 0;
  }
  return std::stoll(m[1]);
}

}  // namespace

// A swap file is left out only when its blocks are its own: one whose block pointer was turned
// onto another file's block, the journal's or an inode table's is kept whole, and the volume's
// note says why. (ext3 with 1 KiB blocks: block pointers that debugfs can set one by one.)
TEST(ExtVolume, SwapFilesSharingBlocksAreKept) {
  PNX_REQUIRE_TOOL("mkswap");
  PNX_REQUIRE_TOOL("debugfs");
  TTempDir tmp;
  // Built once and copied for each target, so every case changes a single pointer of an untouched
  // swap file.
  const std::string base = MakeExt(tmp, "shared", "-t ext3 -b 1024", 16);
  const std::string swap = tmp / "s", live = tmp / "live";
  WriteRandomFile(swap, 65536, 21);
  RunOk("mkswap -p 4096 " + swap + " 2>&1");
  WriteRandomFile(live, 20000, 22);
  Debugfs(base, "mkdir sub");
  Debugfs(base, "write " + live + " live.bin");
  Debugfs(base, "write " + swap + " swapfile");
  struct TTarget {
    const char* What;
    int64_t Block;  // 0: the swap file as written
  };
  // The block numbers are read from the base image and stay valid in its copies. live.bin fills 20
  // blocks of 1 KiB, so index 3 exists, and <8> names the journal by its inode number; at() throws
  // if a list is shorter than expected.
  const TTarget targets[] = {
      {"its own blocks", 0},
      {"a block of another file", FileBlocks(base, "/live.bin").at(3)},
      {"a journal block", FileBlocks(base, "<8>").at(10)},
      {"an inode table block", DumpValue(base, "Inode table at (\\d+)")},
  };
  for (const TTarget& t : targets) {
    SCOPED_TRACE(t.What);
    const std::string img = tmp / "case.img";
    RunOk("cp --sparse=always " + base + " " + img);
    // Pointer 6 maps the seventh 1 KiB block of the file, past the four blocks of the header page,
    // so the foreign block falls in the part that would be left out.
    if (t.Block != 0) Debugfs(img, "sif /swapfile block[6] " + std::to_string(t.Block));
    const auto map = MapImage(img);
    ASSERT_NE(map->Allocation(), nullptr) << map->Reason();
    if (t.Block == 0) {
      // The control case: with its own blocks the file is offered and no note appears, so the
      // results of the other targets come from the changed pointer.
      EXPECT_EQ(map->Discardables().size(), 1u);
      EXPECT_EQ(map->Note(), "");
    } else {
      EXPECT_TRUE(map->Discardables().empty());
      EXPECT_EQ(map->Note(), "swapfile shares clusters with other files or metadata, so it is kept");
      // Confirms that debugfs really stored the foreign block in the file.
      const auto blocks = FileBlocks(img, "/swapfile");
      EXPECT_NE(std::find(blocks.begin(), blocks.end(), t.Block), blocks.end());
    }
  }
}

namespace {

// The volumes the refusal cases start from: mke2fs options by name.
const std::map<std::string, std::string>& ExtRefusalFixtures() {
  static const std::map<std::string, std::string> fixtures = {
      {"csum", "-t ext4 -b 1024"},
      {"plain", "-t ext4 -O ^metadata_csum -b 1024"},
      {"mmp", "-t ext4 -O mmp,^metadata_csum -b 1024"},
  };
  return fixtures;
}

// The names of the cases of ExtRefusal.DeclinesAndRefusals, in order.
const char* const kExtRefusals[] = {
    "not clean",
    "errors",
    "orphan recovery",
    "orphans",
    "needs recovery",
    "compression",
    "snapshots",
    "journal device",
    "checksum type",
    "superblock checksum",
    "truncated",
    "4 GiB clusters",
    "tiny groups",
    "groups without room",
    "descriptor checksum",
    "free count",
    "free count above the group",
    "stale uninit flag",
    "bitmap checksum",
    "mmp in use",
    "mmp magic",
};

}  // namespace

// The parameter is only the name of a case. gtest needs the list when tests are registered, before
// any body runs, while the cases themselves are built inside the test.
class ExtRefusal : public ::testing::TestWithParam<const char*> {};

// Looks up its case by name, makes the fixture, damages a copy of it and compares the full
// outcome: declined or not, the kind of reason and the exact message.
TEST_P(ExtRefusal, DeclinesAndRefusals) {
  PNX_REQUIRE_TOOL("debugfs");
  const std::string remedy = "; run e2fsck in the guest and unmount it cleanly";
  // These helpers return closures that run later, after the helper has returned, so offset and
  // value are captured by copy.
  const auto setU16 = [](int64_t at, uint16_t v) { return [=](TBytes& sb) { PutU16LE(sb, at, v); }; };
  const auto setU32 = [](int64_t at, uint32_t v) { return [=](TBytes& sb) { PutU32LE(sb, at, v); }; };
  const auto orU32 = [](int64_t at, uint32_t v) { return [=](TBytes& sb) { PutU32LE(sb, at, GetU32LE(sb, at) | v); }; };
  // Turns a change of superblock bytes into a change of an image file, with the checksum put right
  // where the volume has one. Cases that need a wrong checksum patch the file directly instead.
  const auto super = [&](std::function<void(TBytes&)> change) {
    return [=](const std::string& img) { PatchSuperblock(img, change); };
  };
  const auto groupZeroFree = [](const std::string& img) {
    return DumpValue(img, "Group 0:[^\\n]*\\n(?:[^\\n]*\\n)*?\\s+(\\d+) free blocks");
  };

  struct TCase {
    const char* What;
    const char* Fixture;  // "csum", "plain" (no metadata checksums) or "mmp"
    std::function<void(const std::string&)> Mutate;
    // In the table it is true exactly where the message ends with the e2fsck remedy. Kind alone
    // does not tell the two apart, since rkDamaged occurs with both values.
    bool Declined;
    TReasonKind Kind;
    // Empty means that the volume must be read without complaint. %FREE% and %FREE-5% stand for
    // counts known only once the fixture exists.
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"not clean", "csum", super(setU16(58, 0)), true, rkUnclean,
       "ext file system was not cleanly unmounted" + remedy},
      {"errors", "plain", super(setU16(58, 3)), true, rkUnclean, "ext file system has recorded errors" + remedy},
      {"orphan recovery", "csum", super(setU16(58, 5)), true, rkUnclean, "ext orphan recovery is in progress" + remedy},
      {"orphans", "csum", super(setU32(232, 12)), true, rkUnclean, "ext orphan inodes are pending" + remedy},
      {"needs recovery", "csum", super([&](TBytes& sb) {
         orU32(96, 0x4)(sb);
         setU16(58, 0)(sb);
       }),
       true, rkUnclean, "ext journal needs recovery" + remedy},
      {"compression", "csum", super(orU32(96, 0x1)), false, rkUnsupported,
       "ext incompatible feature 0x1 is not supported"},
      {"snapshots", "plain", super(orU32(100, 0x80)), false, rkUnsupported,
       "ext read-only feature 0x80 is not supported"},
      {"journal device", "csum", super(orU32(96, 0x8)), false, rkUnsupported, "ext journal device, not a file system"},
      {"checksum type", "csum", super([](TBytes& sb) { sb[373] = 2; }), false, rkUnsupported,
       "ext checksum type 2 is unknown"},
      {"superblock checksum", "csum", [](const std::string& img) { PatchFile(img, 1024 + 120, {'x'}); }, false,
       rkDamaged, "ext superblock fails its checksum"},
      {"truncated", "plain", [](const std::string& img) { RunOk("truncate -s 8M " + img); }, false, rkDamaged,
       "ext 16384 blocks of 1024 bytes do not fit the 8388608-byte partition"},
      {"4 GiB clusters", "plain", super([&](TBytes& sb) {
         // Blocks become 1024 << 6 = 64 KiB, and 200 of them take 13107200 bytes, which still fits
         // the 16 MiB image. The size check therefore passes and the cluster size, 1024 << 22 = 4
         // GiB, is what gets rejected.
         setU32(24, 6)(sb);
         setU32(4, 200)(sb);
         orU32(100, 0x200)(sb);
         setU32(28, 22)(sb);
       }),
       false, rkDamaged, "ext cluster size log 22 is invalid"},
      {"tiny groups", "plain", super(setU32(32, 8)), false, rkDamaged, "ext 8 blocks per group are too few"},
      {"groups without room", "plain", super(setU32(32, 256)), false, rkDamaged,
       "ext 64 groups cannot hold their metadata in 16383 blocks"},
      {"descriptor checksum", "csum", [](const std::string& img) { PatchFile(img, 2048 + 18, {0x40}); }, true,
       rkDamaged, "ext group 0 descriptor fails its checksum" + remedy},
      {"free count", "csum",
       [&](const std::string& img) {
         // The count is lowered by five and the descriptor checksum recalculated afterwards. In
         // the other order the checksum would be stale and hide the mismatch with the bitmap.
         Debugfs(img, "set_bg 0 free_blocks_count " + std::to_string(groupZeroFree(img) - 5));
         Debugfs(img, "set_bg 0 checksum calc");
       },
       true, rkDamaged, "ext group 0 descriptor says %FREE-5% free clusters, its bitmap %FREE%" + remedy},
      {"free count above the group", "plain",
       [&](const std::string& img) { Debugfs(img, "set_bg 0 free_blocks_count 9000"); }, false, rkDamaged,
       "ext group 0 claims 9000 free clusters of 8192"},
      // Without descriptor checksums the flag means nothing (the kernel reads the bitmap): a
      // stale flag on the group that holds the root directory is no reason to refuse.
      {"stale uninit flag", "plain", [](const std::string& img) { Debugfs(img, "set_bg 0 flags 2"); }, false, rkOther,
       ""},
      {"bitmap checksum", "csum",
       [](const std::string& img) {
         // dumpe2fs gives a block number, and the fixtures have 1 KiB blocks, hence the factor
         // 1024 to reach the byte offset in the image.
         const int64_t bitmap = DumpValue(img, "Block bitmap at (\\d+)");
         PatchFile(img, bitmap * 1024 + 1000, {0x01});
       },
       true, rkDamaged, "ext group 0 block bitmap fails its checksum" + remedy},
      {"mmp in use", "mmp",
       [](const std::string& img) {
         // Only bytes 4 to 7 of the MMP block change and the magic in front of them stays whole;
         // the next case breaks the magic instead.
         PatchFile(img, DumpValue(img, "MMP block number:\\s+(\\d+)") * 1024 + 4, {1, 0, 0, 0});
       },
       true, rkInUse,
       "ext multi-mount protection says the file system is in use or was not cleanly unmounted" + remedy},
      {"mmp magic", "mmp",
       [](const std::string& img) { PatchFile(img, DumpValue(img, "MMP block number:\\s+(\\d+)") * 1024, {0}); }, false,
       rkDamaged, "ext MMP block has no magic"},
  };
  // Ties the table to the list of names above: a new case has to be entered in both, in the same
  // order.
  ExpectNamesMatch(cases, kExtRefusals);
  const TCase* found = FindCase(cases, GetParam());
  ASSERT_NE(found, nullptr);
  const TCase& c = *found;

  TTempDir tmp;
  const std::string fixture = MakeExt(tmp, c.Fixture, ExtRefusalFixtures().at(c.Fixture), 16);
  const std::string img = tmp / "case.img";
  RunOk("cp --sparse=always " + fixture + " " + img);
  std::string want = c.Message;
  // The count is read before the mutation, which changes what dumpe2fs reports. With 7000 free
  // clusters the expected text says 6995 in the descriptor and 7000 in the bitmap.
  if (want.find("%FREE") != std::string::npos) {
    const int64_t free = groupZeroFree(img);
    want = std::regex_replace(want, std::regex("%FREE-5%"), std::to_string(free - 5));
    want = std::regex_replace(want, std::regex("%FREE%"), std::to_string(free));
  }
  c.Mutate(img);
  const TOutcome o = Outcome(img);
  EXPECT_EQ(o.Declined, c.Declined);
  EXPECT_EQ(o.Kind, c.Kind);
  EXPECT_EQ(o.Message, want);
}

// The case names contain spaces, which gtest does not allow in test names, so a namer supplies the
// suffixes.
INSTANTIATE_TEST_SUITE_P(ExtVolume, ExtRefusal, ::testing::ValuesIn(kExtRefusals), TWhatNamer());

// The counterpart of the refusal cases: the unchanged fixtures must give no message, so a refusal
// there is due to the mutation and not to the mke2fs options.
TEST(ExtVolume, RefusalFixturesReadCleanly) {
  PNX_REQUIRE_TOOL("debugfs");
  TTempDir tmp;
  for (const auto& [name, options] : ExtRefusalFixtures()) {
    const TOutcome clean = Outcome(MakeExt(tmp, name, options, 16));
    EXPECT_EQ(clean.Message, "") << name;
  }
}
