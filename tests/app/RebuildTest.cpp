// The rebuild: kept blocks with data reach the output byte for byte, everything else reads as
// zero, the last block may be short, free clusters can be zeroed, and a stop leaves nothing.
#include <gtest/gtest.h>

#include "engine/app/App.Plan.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "platform/Platform.Folder.h"
#include "tests/app/AppFakes.h"

using namespace apptest;
using namespace pnxtest;

namespace {

TRebuildOptions RawOptions(bool zeroFree = false) {
  TRebuildOptions o;
  o.Format = cfRaw;
  o.ZeroFree = zeroFree;
  return o;
}

}  // namespace

TEST(Rebuild, WritesKeptBlocksAndLeavesTheRestZero) {
  RegisterContainerFormats();
  TTempDir dir;
  // 5 blocks of 64 KiB and a short sixth of 512 bytes; the volume covers blocks 1..3 and uses a
  // cluster in block 2 only; block 4 is outside the volume but absent in the source.
  const int64_t size = 5 * 65536 + 512;
  TStateDisk disk(size, 65536, {bsPresent, bsPresent, bsPresent, bsPresent, bsAbsent, bsPresent});
  TVolumeMapArray maps;
  maps.push_back(MakeMap(65536, 4096, 48, {17}));
  TTrimPlan plan(disk, maps, TDiscardChoice{}, 0);
  TProgressSink sink;
  std::vector<int64_t> reports;
  sink.OnProgress = [&](uint32_t phase, int64_t done, int64_t total) {
    EXPECT_EQ(phase, ppWriting);
    reports.push_back(done);
  };
  TRebuildResult r = Rebuild(disk, plan, dir / "out.img", RawOptions(), &sink);
  EXPECT_EQ(r.BlocksWritten, 3);  // blocks 0, 2 and the short block 5
  EXPECT_EQ(r.BlocksZero, 0);
  EXPECT_EQ(r.BlocksLeftOut, 3);  // 1 and 3 (free), 4 (kept, never stored)
  EXPECT_EQ(r.OutputFiles, std::vector<std::string>{dir / "out.img"});
  EXPECT_EQ(reports, (std::vector<int64_t>{0, 4 * 65536}));
  const std::vector<uint8_t> out = ReadFileBytes(dir / "out.img");
  ASSERT_EQ(static_cast<int64_t>(out.size()), size);
  for (int64_t i = 0; i < size; ++i) {
    const int64_t b = i / 65536;
    const uint8_t expect = (b == 0 || b == 2 || b == 5) ? PatternByte(i) : 0;
    ASSERT_EQ(out[static_cast<size_t>(i)], expect) << "offset " << i;
  }
}

TEST(Rebuild, ZeroFreeClearsFreeClustersOfKeptBlocks) {
  RegisterContainerFormats();
  TTempDir dir;
  TStateDisk disk(131072, 65536, {});
  TVolumeMapArray maps;
  maps.push_back(MakeMap(0, 4096, 32, {3}));
  TTrimPlan plan(disk, maps, TDiscardChoice{}, 0);
  TRebuildResult r = Rebuild(disk, plan, dir / "out.img", RawOptions(true), nullptr);
  EXPECT_EQ(r.BytesZeroed, 65536 - 4096);
  const std::vector<uint8_t> out = ReadFileBytes(dir / "out.img");
  for (int64_t i = 0; i < 131072; ++i) {
    ASSERT_EQ(out[static_cast<size_t>(i)], (i >= 3 * 4096 && i < 4 * 4096) ? PatternByte(i) : 0) << i;
  }
}

// The checksum of a written block looks only at the 4 KiB pieces the given ranges meet, and does
// not depend on which ranges are given (the source's, or what the output keeps allocated) as long
// as every byte outside them is zero; any changed byte changes it.
TEST(Rebuild, BlockSumDependsOnTheBytesNotOnTheStoredRanges) {
  TStateDisk disk(262144, 262144, {});
  TVolumeMapArray none;
  TTrimPlan plan(disk, none, TDiscardChoice{}, 0);
  std::vector<uint8_t> block(262144, 0);
  for (size_t i = 5000; i < 9000; ++i) block[i] = PatternByte(static_cast<int64_t>(i));  // pieces 1 and 2
  block[200000] = 7;                                                                     // piece 48
  const auto sum = [&](const TExtentArray& stored) {
    std::vector<uint8_t> b = block;
    return WrittenBlockSum(plan, 0, b.data(), false, stored);
  };
  const uint64_t whole = sum({{0, 262144}});
  EXPECT_EQ(sum({{4096, 8192}, {196608, 8192}}), whole) << "the pieces that hold data";
  EXPECT_EQ(sum({{5000, 4000}, {200000, 1}}), whole) << "ranges inside pieces";
  EXPECT_EQ(sum({{0, 131072}, {131072, 131072}}), whole) << "ranges over zero pieces";
  block[8999] ^= 1;
  EXPECT_NE(sum({{0, 262144}}), whole);
  block[8999] ^= 1;
  block[100000] = 1;  // in a piece that was zero
  EXPECT_NE(sum({{0, 262144}}), whole);
  block[100000] = 0;
  block.back() = 1;  // the last byte
  EXPECT_NE(sum({{0, 262144}}), whole);
}

// Read for its checksum into a buffer of stale bytes, a part gives the sum it gives read over
// zeros: of the bytes outside the stored ranges, those of the 4 KiB pieces the ranges meet are
// cleared (ranges starting and ending inside pieces, two in one piece), no other is touched.
TEST(Rebuild, ReadForTheSumClearsOnlyWhatTheSumLooksAt) {
  TStateDisk disk(262144, 262144, {});
  TVolumeMapArray none;
  TTrimPlan plan(disk, none, TDiscardChoice{}, 0);
  const TExtentArray stored = {{5000, 4000}, {9100, 50}, {65536, 4096}, {200000, 1}};
  std::vector<uint8_t> zeroed(262144, 0), stale(262144, 0xA5);
  ReadStored(disk, 0, 262144, zeroed.data(), stored);
  ReadStoredForSum(disk, 0, 262144, stale.data(), stored);
  for (const int64_t untouched : {4095, 12288, 65535, 69632, 196607, 200704}) {
    EXPECT_EQ(stale[static_cast<size_t>(untouched)], 0xA5) << untouched;
  }
  EXPECT_EQ(WrittenBlockSum(plan, 0, stale.data(), false, stored),
            WrittenBlockSum(plan, 0, zeroed.data(), false, stored));
}

// A block larger than the part the rebuild holds at a time: it is handed over from its first
// part with data (the zero part before it as zeros), reaches the output byte for byte, and its
// checksum is the one taken over the whole block at once. Several formats place its data.
TEST(Rebuild, BlocksLargerThanAPartGoThroughInParts) {
  RegisterContainerFormats();
  TTempDir dir;
  const int64_t part = kBlockPart, block = 4 * kBlockPart;
  // Stored: parts 1 and 3 of block 0; block 1 stores nothing and is left out.
  TStateDisk disk(2 * block, part, {bsAbsent, bsPresent, bsAbsent, bsPresent, bsAbsent, bsAbsent, bsAbsent, bsAbsent});
  TVolumeMapArray none;
  TTrimPlan plan(disk, none, TDiscardChoice{}, block);
  std::vector<uint8_t> whole(static_cast<size_t>(block), 0);
  ReadStored(disk, 0, block, whole.data(), disk.StoredRanges(0, block));
  const uint64_t sum = WrittenBlockSum(plan, 0, whole.data(), false, disk.StoredRanges(0, block));
  ReadStored(disk, 0, block, whole.data(), disk.StoredRanges(0, block));
  for (TContainerFormat format : {cfRaw, cfVhdx}) {
    SCOPED_TRACE(ContainerFormatName(format));
    const std::string out = dir / ("out." + std::to_string(format));
    TRebuildOptions options = RawOptions();
    options.Format = format;
    TRebuildResult r = Rebuild(disk, plan, out, options, nullptr);
    ASSERT_EQ(r.Written.size(), 1u);
    EXPECT_EQ(r.Written[0].Sum, sum);
    EXPECT_EQ(r.BlocksWritten, 1);
    auto output = OpenImage(out, format);
    std::vector<uint8_t> back(static_cast<size_t>(block));
    output->Read(0, back.data(), static_cast<int32_t>(block));
    EXPECT_TRUE(back == whole);
    EXPECT_FALSE(output->AnyBlockPresent(block, block));
  }
}

TEST(Rebuild, StopLeavesNoOutput) {
  RegisterContainerFormats();
  TTempDir dir;
  TStateDisk disk(16 * 1048576, 1048576, {});
  TVolumeMapArray none;
  TTrimPlan plan(disk, none, TDiscardChoice{}, 0);
  TProgressSink sink;
  sink.OnProgress = [&](uint32_t, int64_t done, int64_t) {
    if (done >= 8 * 1048576) sink.Stop();
  };
  ExpectError<ECancelled>([&] { Rebuild(disk, plan, dir / "out.img", RawOptions(), &sink); }, "Stopped", rkOther);
  EXPECT_FALSE(PathExists(dir / "out.img"));
}
