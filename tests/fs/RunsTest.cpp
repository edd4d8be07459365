// Run lists, reads through runs, run-to-extent conversion and FAT-style chain walks.
#include <gtest/gtest.h>

#include "engine/fs/Fs.Runs.h"
#include "tests/support/MemoryDisk.h"

using pnxtest::TMemoryDisk;

namespace {

std::string RunsMessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EPnxError& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace

TEST(RunList, MergesNeighboursAndRefusesEmptyRuns) {
  TRunList list;
  list.AddRun(10, 5);
  list.AddRun(15, 3);  // continues the last run
  list.AddRun(20, 1);  // a gap on the volume: new run
  list.AddHole(2);
  list.AddHole(1);                    // a hole after a hole grows it
  EXPECT_EQ(list.AddRun(21, 1), 13);  // after a hole: new run even though 20+1 = 21
  EXPECT_EQ(list.ToArray(), (TRunArray{{0, 10, 8}, {8, 20, 1}, {9, -1, 3}, {12, 21, 1}}));
  EXPECT_EQ(TotalRunLength(list.ToArray()), 13);

  EXPECT_EQ(RunsMessageOf([&] { list.AddRun(-1, 4); }), "Invalid run -1+4");
  EXPECT_EQ(RunsMessageOf([&] { list.AddRun(4, 0); }), "Invalid run 4+0");
  EXPECT_EQ(RunsMessageOf([&] { list.AddHole(0); }), "Invalid hole of 0 clusters");
  EXPECT_EQ(list.Total(), 13);
}

TEST(RunList, ContiguityAndExtents) {
  const TRunArray runs{{0, 100, 4}, {4, -1, 2}, {6, 50, 3}};
  EXPECT_NO_THROW(CheckRunsContiguous(runs, 9 * 512, 512, "f"));
  EXPECT_EQ(RunsMessageOf([&] { CheckRunsContiguous(runs, 9 * 512 + 1, 512, "f"); }),
            "f: data runs cover 9 clusters, less than the 4609-byte size");
  EXPECT_EQ(RunsMessageOf([&] {
              CheckRunsContiguous({{0, 1, 2}, {3, 5, 1}}, 0, 512, "g");
            }),
            "g: data runs are not contiguous at VCN 2");
  EXPECT_EQ(RunsMessageOf([&] {
              CheckRunsContiguous({{1, 1, 2}}, 0, 512, "g");
            }),
            "g: data runs are not contiguous at VCN 0");

  EXPECT_EQ(RunsToExtents(runs), (TExtentArray{{50, 3}, {100, 4}}));
  EXPECT_EQ(RunsToExtents(runs, 2), (TExtentArray{{50, 3}, {102, 2}}));  // from the middle of a run
  EXPECT_EQ(RunsToExtents(runs, 7), (TExtentArray{{51, 2}}));
  EXPECT_EQ(RunsToExtents({{0, 10, 2}, {2, 12, 3}}), (TExtentArray{{10, 5}}));  // touching ones merge
}

TEST(RunList, ReadsThroughRunsHolesAndValidSize) {
  // Volume of 8 clusters of 16 bytes from byte 32; cluster c holds the byte 'A' + c.
  TBytes bytes(32 + 8 * 16, 0);
  for (int c = 0; c < 8; ++c) std::fill_n(bytes.begin() + 32 + c * 16, 16, static_cast<uint8_t>('A' + c));
  TMemoryDisk disk(bytes);
  const TRunGeometry g = MakeRunGeometry(disk, 32, 16, 8);
  const TRunArray runs{{0, 5, 1}, {1, -1, 1}, {2, 2, 2}};  // F, zeros, C C

  auto read = [&](int64_t valid, int64_t at, int32_t n) {
    std::string out(static_cast<size_t>(n), '?');
    ReadThroughRuns(g, runs, valid, at, out.data(), n, "file");
    for (char& ch : out)
      if (ch == 0) ch = '.';
    return out;
  };
  EXPECT_EQ(read(64, 14, 4), "FF..");
  EXPECT_EQ(read(64, 30, 6), "..CCCC");
  EXPECT_EQ(read(40, 36, 8), "CCCC....");  // crosses the valid size: zeros after it
  EXPECT_EQ(read(40, 100, 4), "....");     // past the valid size: no run is looked for
  EXPECT_EQ(RunsMessageOf([&] { read(1000, 62, 4); }), "file at offset 64 has no run");
  const TRunArray outside{{0, 7, 2}};
  EXPECT_EQ(RunsMessageOf([&] {
              char b[4];
              ReadThroughRuns(g, outside, 100, 0, b, 4, "file");
            }),
            "file: run at cluster 7 (2 clusters) lies outside the volume");
}

namespace {

// A 16-bit FAT for tests: entry c at byte 2c.
class TTestChain : public TClusterChain {
 public:
  using TClusterChain::TClusterChain;
  uint32_t NextCluster(int64_t cluster) override {
    LoadTable(2 * cluster, 2);
    return static_cast<uint32_t>(WindowByte(2 * cluster) | (WindowByte(2 * cluster + 1) << 8));
  }
};

}  // namespace

TEST(ClusterChain, WalksChainsAndStopsLoopsAndBadLinks) {
  constexpr int64_t kClusters = 40000;  // a table of 80,004 bytes: more than one window
  TBytes table(static_cast<size_t>(2 * (kClusters + 2)), 0);
  auto set = [&](int64_t c, uint16_t v) { PutU16LE(table, 2 * c, v); };
  set(2, 0xFFFF);                                   // one cluster
  set(3, 4), set(4, 5), set(5, 9), set(9, 0xFFF8);  // 3,4,5 then 9
  set(10, 11), set(11, 10);                         // a loop
  set(13, 0xFFF7);                                  // a bad cluster's value
  set(16, 50000);                                   // past the volume
  set(32767, 32768), set(32768, 0xFFFF);            // entries at bytes 65534..65537, across the 64 KiB mark
  TMemoryDisk disk(table);
  TTestChain chain(disk, 0, static_cast<int64_t>(table.size()), kClusters, 0xFFF8, 0xFFF7);

  EXPECT_EQ(chain.WalkChain(2, 10, "one"), (TRunArray{{0, 0, 1}}));
  EXPECT_EQ(chain.WalkChain(3, 10, "f"), (TRunArray{{0, 1, 3}, {3, 7, 1}}));
  EXPECT_EQ(chain.WalkChain(32767, 10, "edge"), (TRunArray{{0, 32765, 2}}));

  struct TCase {
    int64_t First, Most;
    const char* Message;
  };
  for (TCase c : {TCase{10, 1000, "x: chain runs past 1000 clusters"}, TCase{3, 3, "x: chain runs past 3 clusters"},
                  TCase{13, 10, "x: chain runs into a bad cluster after 13"},
                  TCase{14, 10, "x: chain ends in a free cluster after 14"},
                  TCase{16, 10, "x: chain reaches cluster 50000, outside the volume"},
                  TCase{1, 10, "x: chain reaches cluster 1, outside the volume"},
                  TCase{kClusters + 2, 10, "x: chain reaches cluster 40002, outside the volume"}}) {
    try {
      chain.WalkChain(c.First, c.Most, "x");
      ADD_FAILURE() << c.Message;
    } catch (const EParseError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  EXPECT_EQ(RunsMessageOf([&] { chain.LoadTable(80000, 8); }),
            "Table entry at 80000 lies outside the 80004-byte table");
}

TEST(ClusterChain, EntryStraddlingTheWindowEdgeComesFromTheFirstWindow) {
  TBytes table(200000, 0);
  for (size_t i = 65534; i < 65538; ++i) table[i] = static_cast<uint8_t>(i & 0xFF);
  TMemoryDisk disk(table);
  TTestChain chain(disk, 0, 200000, 1000, 0xFFF8, 0xFFF7);
  chain.LoadTable(65534, 4);
  EXPECT_EQ(chain.WindowStart(), 0);
  EXPECT_EQ(chain.Window().size(), 65540u);
  EXPECT_EQ(chain.WindowByte(65537), 65537 & 0xFF);
  chain.LoadTable(199990, 10);  // the last window is cut at the table's end
  EXPECT_EQ(chain.WindowStart(), 196608);
  EXPECT_EQ(chain.Window().size(), 200000u - 196608u);
}
