/*
 * Tests the rules that image formats share: format names, the registry of containers and writers,
 * geometry limits, reads that cross blocks, and the claiming of output blocks. The read tests use
 * an in-memory container whose stored bytes are non-zero, so a zero in a result shows that the
 * byte came from a block without data. The writer tests derive a recording writer, which notes
 * what the base class passes on after its own checks. Formats must be registered before a lookup.
 * Expected errors are compared by full message and reason kind, so rewording a message in the
 * engine breaks a test here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Container.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Raw.h"
#include "tests/image/ImageFakes.h"
#include "tests/support/TestSupport.h"

using pnxtest::TTempDir;

namespace {
constexpr int64_t MiB = 1048576;
}

TEST(Container, FormatNamesAndBlockSizes) {
  struct {
    const char* text;
    bool ok;
    TContainerFormat format;
  } names[] = {{"qcow2", true, cfQcow2}, {"Vmdk", true, cfVmdk},  {"auto", true, cfAuto}, {"VHDX", true, cfVhdx},
               {"raw", true, cfRaw},     {"qcow", false, cfAuto}, {"", false, cfAuto},    {"vhdx ", false, cfAuto}};
  for (const auto& n : names) {
    // Starting from cfVdi, which no case expects, proves that a failed parse overwrites the output
    // with cfAuto instead of leaving it alone. "auto" gives the same value with a true result, so
    // a caller has to look at the result to tell the two apart.
    TContainerFormat f = cfVdi;
    EXPECT_EQ(TryParseFormatName(n.text, f), n.ok) << n.text;
    EXPECT_EQ(f, n.format) << n.text;
  }
  for (int64_t size : {int64_t{512}, int64_t{4096}, MiB, int64_t{268435456}})
    EXPECT_TRUE(IsValidBlockSize(size)) << size;
  // 536870912 is a power of two, but twice the upper bound. INT64_MIN has a single bit set, so a
  // test for one set bit is not enough without the range check.
  for (int64_t size : std::vector<int64_t>{0, -512, 256, 768, 268435457, 536870912, INT64_MIN}) {
    EXPECT_FALSE(IsValidBlockSize(size)) << size;
  }
  EXPECT_EQ(ContainerFormatName(cfQcow2), "QCOW2");
  EXPECT_EQ(ContainerFormatName(static_cast<TContainerFormat>(9)), "format 9");
}

TEST(Container, RegistryFindsWritersAndResolvesLayouts) {
  RegisterContainerFormats();
  RegisterContainerFormats();  // a second call must not register anything twice
  ASSERT_FALSE(ListContainers().empty());
  EXPECT_EQ(ListContainers()[0], &RawContainerClass());
  EXPECT_EQ(std::count(ListContainers().begin(), ListContainers().end(), &RawContainerClass()), 1);
  EXPECT_EQ(std::count(ListWriters().begin(), ListWriters().end(), &RawWriterClass()), 1);

  EXPECT_EQ(GetWriterClass(cfRaw, clSingle), &RawWriterClass());
  EXPECT_EQ(FindWriterClass(cfRaw, clSplit), nullptr);
  ExpectError<EDeclined>([] { GetWriterClass(cfAuto, clSingle); }, "Writing Auto images is not supported",
                         rkCannotSave);
  ExpectError<EDeclined>([] { GetWriterClass(cfRaw, clSplit); }, "Raw images cannot be written split into pieces",
                         rkCannotSave);

  // An explicit choice wins even where no writer exists for it: olSplit with raw still gives
  // clSplit, and it is GetWriterClass that declines the pair. olKeep follows the source's layout,
  // but falls back to clSingle when the format has no split writer.
  EXPECT_EQ(ResolveLayout(olSingle, cfVmdk, clSplit), clSingle);
  EXPECT_EQ(ResolveLayout(olSplit, cfRaw, clSingle), clSplit);
  EXPECT_EQ(ResolveLayout(olKeep, cfRaw, clSplit), clSingle);  // no split raw writer
  EXPECT_EQ(ResolveLayout(olKeep, cfVhdx, clSplit), clSingle);
  EXPECT_EQ(ResolveLayout(olKeep, cfVmdk, clSingle), clSingle);
}

TEST(Container, GeometryLimits) {
  struct {
    int64_t size;
    int32_t sector;
    int64_t block;
    const char* message;  // empty: accepted
  } cases[] = {
      {281474976710656LL, 512, MiB, ""},
      {0, 4096, 512, ""},
      {281474976710657LL, 512, MiB, "container: virtual size 281474976710657 is outside 0..281474976710656"},
      {-1, 512, MiB, "container: virtual size -1 is outside 0..281474976710656"},
      {MiB, 520, MiB, "container: sector size 520 is neither 512 nor 4096"},
      {MiB, 512, 3 * MiB, "container: block size 3145728 is not a power of two in 512..268435456"},
      {MiB, 512, 256, "container: block size 256 is not a power of two in 512..268435456"},
  };
  // One container takes the geometries in turn, so SetGeometry has to work again after an earlier
  // call, including one that threw.
  TMemContainer c(MiB, MiB, {bsPresent});
  for (const auto& k : cases) {
    if (*k.message == 0) {
      c.SetGeometry(cfRaw, k.size, k.sector, k.block);
      // The largest accepted size, 2^48 bytes, gives 268435456 blocks of 1 MiB; the empty disk
      // gives 0 blocks and is still valid.
      EXPECT_EQ(c.BlockCount(), CeilDiv(k.size, k.block));
    } else {
      ExpectError<EParseError>([&] { c.SetGeometry(cfRaw, k.size, k.sector, k.block); }, k.message, rkDamaged);
    }
  }
  ExpectError<EPnxError>([&] { c.SetGeometry(cfAuto, MiB, 512, MiB); }, "A container must report a concrete format",
                         rkOther);
  // The 512 bytes past 10 MiB need a block of their own, so the count rounds up to 11.
  c.SetGeometry(cfVhd, 10 * MiB + 512, 512, MiB);
  EXPECT_EQ(c.BlockCount(), 11);
  EXPECT_EQ(c.Format(), cfVhd);
}

TEST(Container, ReadsWalkTheBlocks) {
  // Four 4 KiB blocks, the last one short: present, absent, zero, present.
  const int64_t size = 3 * 4096 + 1024;
  TMemContainer c(size, 4096, {bsPresent, bsAbsent, bsZero, bsPresent});
  std::vector<uint8_t> all(size);
  c.Read(0, all.data(), static_cast<int32_t>(size));
  for (int64_t i = 0; i < size; ++i) {
    const bool stored = i < 4096 || i >= 3 * 4096;
    ASSERT_EQ(all[static_cast<size_t>(i)], stored ? TMemContainer::ByteAt(i) : 0) << i;
  }
  // A read that starts inside one block and ends inside another.
  std::vector<uint8_t> part(3 * 4096);
  // The 12288 bytes from 100 end at 12388, which is 100 bytes into block 3, so this one call
  // covers a partial present block, an absent one, a zero one and the start of another present
  // one.
  c.Read(100, part.data(), static_cast<int32_t>(part.size()));
  EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + 100));

  // Zero bytes at the very end of the disk is a valid read, and the null buffer shows that nothing
  // is written. One byte at the same place is already an error.
  c.Read(size, nullptr, 0);
  ExpectError<EParseError>([&] { c.Read(size, all.data(), 1); },
                           "Read of 1 bytes at 13312 exceeds the 13312-byte virtual disk", rkDamaged);
  ExpectError<EParseError>([&] { c.Read(-1, all.data(), 1); },
                           "Read of 1 bytes at -1 exceeds the 13312-byte virtual disk", rkDamaged);
  // The structure starts inside the disk, at 13312 - 256 = 13056 = 0x3300, but its 512 bytes run
  // 256 past the end. Checking the start alone would miss it.
  ExpectError<EParseError>([&] { c.ReadStructure("GPT header", size - 256, 512); },
                           "GPT header at 0x3300 (512 bytes) lies beyond the 13312-byte virtual disk", rkDamaged);
  auto tail = c.ReadStructure("tail", size - 512, 512);
  EXPECT_EQ(tail->Name(), "tail");
  EXPECT_EQ(tail->BaseOffset(), size - 512);
  EXPECT_EQ(tail->ReadU8(0), TMemContainer::ByteAt(size - 512));

  const TBlockCounts counts = c.CountBlocks();
  EXPECT_EQ(counts[bsPresent], 2);
  EXPECT_EQ(counts[bsAbsent], 1);
  EXPECT_EQ(counts[bsZero], 1);
  // Block 3 counts with the 1024 bytes that lie on the disk, not with its nominal 4096.
  EXPECT_EQ(c.PresentBytes(0, size), 4096 + 1024);
  EXPECT_EQ(c.PresentBytes(4000, 8300), 96 + 12);  // ends 12 bytes into block 3
  EXPECT_EQ(c.PresentBytes(4096, 8192), 0);
  EXPECT_EQ(c.PresentBytes(0, 0), 0);
  // The range takes the last byte of block 0 and the first of block 1; one byte in a present block
  // is enough.
  EXPECT_TRUE(c.AnyBlockPresent(4095, 2));
  EXPECT_FALSE(c.AnyBlockPresent(4096, 8192));
  EXPECT_FALSE(c.AnyBlockPresent(0, 0));
  ExpectError<EPnxError>([&] { c.BlockState(4); }, "Block 4 is outside the 4-block image", rkOther);
  ExpectError<EPnxError>([&] { c.BlockState(-1); }, "Block -1 is outside the 4-block image", rkOther);

  const TContainerFacts facts = c.GetFacts();
  EXPECT_EQ(facts.VirtualSize, size);
  EXPECT_EQ(facts.Format, cfVhdx);
  EXPECT_EQ(facts.FileCount, 0);  // no file behind this container
  EXPECT_EQ(c.GetName(), "container");
}

namespace {

// Records what the base hands to a format.
class TRecordingWriter : public TContainerWriter {
 public:
  TRecordingWriter(const std::string& fileName, TContainer& source, int64_t blockSize)
      : TContainerWriter(fileName, source, blockSize) {}
  std::vector<std::pair<int64_t, int32_t>> Writes;
  std::vector<int64_t> Skips;
  int Finishes = 0;

 protected:
  // Writes is filled here, after the base has checked the block and its size, so a refused write
  // leaves no entry. The place returned puts block b at b * BlockSize(), like a raw file.
  TBlockPlace DoPlaceBlock(int64_t block, int32_t size) override {
    Writes.emplace_back(block, size);
    return {file_.get(), block * BlockSize(), true};
  }
  void DoSkipBlock(int64_t block) override { Skips.push_back(block); }
  void DoFinish() override { ++Finishes; }
};

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

TEST(ContainerWriter, ClaimsEveryBlockOnce) {
  TTempDir dir;
  TMemContainer source(10 * MiB + 512, MiB, std::vector<TBlockState>(11, bsPresent));
  const std::string out = dir / "out.bin";
  TRecordingWriter w(out, source, MiB);
  EXPECT_EQ(w.BlockCount(), 11);
  EXPECT_EQ(w.FinalName(), out);
  std::vector<uint8_t> buf(MiB);

  // The claim comes before the size check: block 10 holds the last 512 bytes of the disk, and
  // after the wrong size even the right one is refused. WrittenCount stays at 1 below because the
  // failed write is claimed but not counted.
  ExpectError<EPnxError>([&] { w.WriteBlock(10, buf.data(), MiB); }, "Block 10 needs 512 bytes, got 1048576", rkOther);
  // The failed write still claimed its block.
  ExpectError<EPnxError>([&] { w.WriteBlock(10, buf.data(), 512); }, "Block 10 was already written", rkOther);
  w.WriteBlock(3, buf.data(), MiB);
  ExpectError<EPnxError>([&] { w.WriteBlock(3, buf.data(), MiB); }, "Block 3 was already written", rkOther);
  ExpectError<EPnxError>([&] { w.SkipBlock(3); }, "Block 3 was already written", rkOther);
  ExpectError<EPnxError>([&] { w.SkipBlock(11); }, "Block 11 is outside the 11-block image", rkOther);
  w.SkipBlock(4);
  ExpectError<EPnxError>([&] { w.WriteBlock(4, buf.data(), MiB); }, "Block 4 was already written", rkOther);
  EXPECT_EQ(w.WrittenCount(), 1);
  EXPECT_EQ(w.SkippedCount(), 1);
  EXPECT_EQ(w.Writes, (std::vector<std::pair<int64_t, int32_t>>{{3, MiB}}));
  EXPECT_EQ(w.Skips, std::vector<int64_t>{4});

  EXPECT_TRUE(w.Finish());
  // A second Finish reports success again without running DoFinish twice; writes and skips after
  // it are refused.
  EXPECT_TRUE(w.Finish());
  EXPECT_EQ(w.Finishes, 1);
  ExpectError<EPnxError>([&] { w.WriteBlock(0, buf.data(), MiB); }, out + " is already finished", rkOther);
  ExpectError<EPnxError>([&] { w.SkipBlock(0); }, out + " is already finished", rkOther);
  EXPECT_EQ(w.FileNames(), std::vector<std::string>{out});
}

TEST(ContainerWriter, OnlyAFinishedOutputSurvives) {
  TTempDir dir;
  TMemContainer source(4 * MiB, MiB, std::vector<TBlockState>(4, bsPresent));
  {
    // The output file exists from construction on, and the destructor removes it unless Finish has
    // run. The inner scope is what triggers that destructor before the check.
    TRecordingWriter w(dir / "unfinished", source, MiB);
    w.SkipBlock(0);
    EXPECT_TRUE(Exists(dir / "unfinished"));
  }
  EXPECT_FALSE(Exists(dir / "unfinished"));
  {
    TRecordingWriter w(dir / "finished", source, MiB);
    w.Finish();
  }
  EXPECT_TRUE(Exists(dir / "finished"));

  // A file in the way is neither overwritten nor deleted by the failed writer.
  pnxtest::WriteFileBytes(dir / "taken", {1, 2, 3});
  ExpectError<EIOError>([&] { TRecordingWriter w(dir / "taken", source, MiB); }, dir / "taken" + " already exists",
                        rkInTheWay);
  EXPECT_EQ(pnxtest::ReadFileBytes(dir / "taken"), (std::vector<uint8_t>{1, 2, 3}));

  // A bad block size must leave no file behind, or a retry with a valid size would fail because
  // the name is taken.
  ExpectError<EPnxError>([&] { TRecordingWriter w(dir / "bad", source, 1000); },
                         "Block size 1000 is not a power of two in 512..268435456", rkOther);
  EXPECT_FALSE(Exists(dir / "bad"));
}
