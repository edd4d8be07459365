#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "engine/core/Core.Bits.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "engine/image/Image.Raw.h"
#include "tests/image/ImageFakes.h"
#include "tests/support/TestSupport.h"

using pnxtest::Quote;
using pnxtest::RunOk;
using pnxtest::TTempDir;

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t kRawMiB = 1048576;

// The file's data ranges as the file system reports them, asked directly.
TExtentArray DataRanges(const std::string& path) {
  TExtentArray out;
  const int fd = ::open(path.c_str(), O_RDONLY);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  off_t pos = 0;
  while (pos < size) {
    const off_t data = ::lseek(fd, pos, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    out.push_back({data, hole - data});
    pos = hole;
  }
  ::close(fd);
  return out;
}

void MakeSparse(const std::string& path, int64_t size) {
  RunOk("truncate -s " + std::to_string(size) + " " + Quote(path));
}

// The 4 KiB pieces of bytes that hold anything but zeros, merged.
TExtentArray NonZeroPieces(const std::vector<uint8_t>& bytes) {
  TExtentList list;
  for (size_t d = 0; d < bytes.size(); d += 4096) {
    const size_t n = std::min<size_t>(4096, bytes.size() - d);
    if (!IsAllZero(bytes.data() + d, static_cast<int64_t>(n)))
      list.Add(static_cast<int64_t>(d), static_cast<int64_t>(n));
  }
  return list.ToArray();
}

// Checks a raw container's block states, present bytes and contents against its file.
void ExpectAgreesWithFile(TContainer& c, const std::string& path) {
  const TExtentArray ranges = DataRanges(path);
  TExtentList allocated;
  for (const TExtent& r : ranges) allocated.Add(r.Start, r.Length);
  allocated.Normalize();
  int64_t present = 0;
  for (int64_t b = 0; b < c.BlockCount(); ++b) {
    const int64_t start = b * c.BlockSize();
    const int64_t len = std::min(c.BlockSize(), c.VirtualSize() - start);
    const bool holds = allocated.OverlapLength(start, len) > 0;
    EXPECT_EQ(c.BlockState(b), holds ? bsPresent : bsAbsent) << "block " << b;
    EXPECT_EQ(c.PresentBytes(start, len), allocated.OverlapLength(start, len)) << "block " << b;
    TExtentArray stored;  // the allocated bytes inside the block
    for (const TExtent& r : ranges) {
      const int64_t lo = std::max(r.Start, start), hi = std::min(r.End(), start + len);
      if (lo < hi) stored.push_back({lo, hi - lo});
    }
    EXPECT_EQ(c.StoredRanges(start, len), stored) << "block " << b;
    present += holds ? 1 : 0;
  }
  EXPECT_EQ(c.CountBlocks()[bsPresent], present);
  EXPECT_EQ(c.CountBlocks()[bsAbsent], c.BlockCount() - present);
  EXPECT_EQ(c.PresentBytes(0, c.VirtualSize()), allocated.TotalLength());
  std::vector<uint8_t> all(static_cast<size_t>(c.VirtualSize()));
  c.Read(0, all.data(), static_cast<int32_t>(all.size()));
  EXPECT_TRUE(all == pnxtest::ReadFileBytes(path));
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 31 + seed) % 255 + 1);
  return b;
}

}  // namespace

TEST(Raw, BlockStatesFollowAllocatedRanges) {
  RegisterContainerFormats();
  TTempDir dir;
  // A file with every byte written: all blocks present, nothing saved on disk.
  pnxtest::WriteFileBytes(dir / "full.img", Pattern(3 * kRawMiB + 512, 1));
  // A sparse 64 MiB file whose only data is 4 KiB at 3 MiB + 64 KiB.
  MakeSparse(dir / "one.img", 64 * kRawMiB);
  pnxtest::PatchFile(dir / "one.img", 3 * kRawMiB + 64 * KiB, Pattern(4096, 2));
  // A sparse file with no data at all.
  MakeSparse(dir / "none.img", 8 * kRawMiB);

  auto full = OpenImage(dir / "full.img", cfAuto);
  EXPECT_EQ(full->BlockCount(), 4);
  EXPECT_EQ(full->CountBlocks()[bsPresent], 4);
  EXPECT_EQ(full->SizeOnDisk(), pnxtest::DuBytesOf({dir / "full.img"}));
  EXPECT_GE(full->SizeOnDisk(), 3 * kRawMiB + 512);
  EXPECT_EQ(full->BlockFileOffset(3), 3 * kRawMiB);
  ExpectAgreesWithFile(*full, dir / "full.img");

  auto one = OpenImage(dir / "one.img", cfAuto);
  EXPECT_EQ(one->CountBlocks()[bsPresent], 1);
  EXPECT_EQ(one->BlockState(3), bsPresent);
  EXPECT_EQ(one->BlockFileOffset(3), 3 * kRawMiB);
  EXPECT_EQ(one->BlockFileOffset(4), -1);
  EXPECT_EQ(one->PresentBytes(0, 64 * kRawMiB), 4096);
  EXPECT_EQ(one->PresentBytes(3 * kRawMiB, kRawMiB), 4096);
  EXPECT_EQ(one->PresentBytes(3 * kRawMiB + 64 * KiB + 4000, 200), 96);
  EXPECT_LT(one->SizeOnDisk(), 64 * KiB);
  ExpectAgreesWithFile(*one, dir / "one.img");

  auto none = OpenImage(dir / "none.img", cfAuto);
  EXPECT_EQ(none->CountBlocks()[bsAbsent], 8);
  EXPECT_FALSE(none->AnyBlockPresent(0, 8 * kRawMiB));
  ExpectAgreesWithFile(*none, dir / "none.img");
}

TEST(Raw, CopyOfToolMadeImageIsIdenticalAndSparse) {
  PNX_REQUIRE_TOOL("mkfs.ext4");
  RegisterContainerFormats();
  TTempDir dir;
  RunOk("mkdir -p " + Quote(dir / "root/docs") + " && head -c 300000 /dev/urandom > " + Quote(dir / "root/a.bin") +
        " && head -c 2500000 /dev/urandom > " + Quote(dir / "root/docs/b.bin") + " && echo hello > " +
        Quote(dir / "root/docs/c.txt"));
  const std::string src = dir / "src.img";
  MakeSparse(src, 40 * kRawMiB);
  RunOk("PATH=$PATH:/sbin mkfs.ext4 -q -F -d " + Quote(dir / "root") + " " + Quote(src));

  auto source = OpenImage(src, cfAuto);
  ASSERT_EQ(source->Format(), cfRaw);
  ASSERT_GT(source->CountBlocks()[bsAbsent], 0) << "mkfs.ext4 made no sparse file";
  ExpectAgreesWithFile(*source, src);

  // Copied the way a trim does: every stored block, all-zero ones left out.
  const std::string out = dir / "out.img";
  auto writer = RawWriterClass().Create(out, *source, RawWriterClass().DefaultBlockSize());
  ASSERT_FALSE(writer->SupportsZeroBlocks());
  std::vector<uint8_t> buf(static_cast<size_t>(writer->BlockSize()));
  for (int64_t b = 0; b < writer->BlockCount(); ++b) {
    if (!source->AnyBlockPresent(b * writer->BlockSize(), writer->BlockSize())) continue;
    source->Read(b * writer->BlockSize(), buf.data(), static_cast<int32_t>(buf.size()));
    if (!IsAllZero(buf.data(), static_cast<int64_t>(buf.size()))) {
      writer->WriteBlock(b, buf.data(), static_cast<int32_t>(buf.size()));
    }
  }
  writer->Finish();
  EXPECT_EQ(writer->FileSize(), 40 * kRawMiB);
  EXPECT_LT(writer->SizeOnDisk(), writer->FileSize());
  writer.reset();

  RunOk("cmp " + Quote(src) + " " + Quote(out));
  EXPECT_EQ(DataRanges(out), NonZeroPieces(pnxtest::ReadFileBytes(src)));
}

TEST(RawWriter, WritesOnlyTheNonZeroPieces) {
  struct TPiece {
    int64_t start, length;
  };
  struct {
    const char* what;
    int64_t block;
    std::vector<TPiece> data;        // within the block
    std::vector<TExtent> allocated;  // in the output file
  } cases[] = {
      {"all zero", 0, {}, {}},
      {"one piece after two zero ones", 1, {{8192, 4096}}, {{kRawMiB + 8192, 4096}}},
      {"two runs around a zero piece", 0, {{0, 4096}, {8192, 8192}}, {{0, 4096}, {8192, 8192}}},
      {"one byte makes its piece", 1, {{5000, 1}}, {{kRawMiB + 4096, 4096}}},
      {"a whole block", 0, {{0, kRawMiB}}, {{0, kRawMiB}}},
      {"the short last block", 2, {{0, 512}}, {{2 * kRawMiB, 512}}},
  };
  TMemContainer source(2 * kRawMiB + 512, kRawMiB, std::vector<TBlockState>(3, bsPresent));
  TTempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    const std::string out = dir / ("out" + std::to_string(n++));
    auto w = RawWriterClass().Create(out, source, kRawMiB);
    const int64_t size = std::min(kRawMiB, source.VirtualSize() - c.block * kRawMiB);
    std::vector<uint8_t> block(static_cast<size_t>(size));
    for (const TPiece& p : c.data) {
      const auto bytes = Pattern(static_cast<size_t>(p.length), 3);
      std::copy(bytes.begin(), bytes.end(), block.begin() + p.start);
    }
    w->WriteBlock(c.block, block.data(), static_cast<int32_t>(size));
    w->Finish();
    w.reset();
    EXPECT_EQ(DataRanges(out), c.allocated) << c.what;
    const auto file = pnxtest::ReadFileBytes(out);
    ASSERT_EQ(static_cast<int64_t>(file.size()), source.VirtualSize()) << c.what;
    EXPECT_TRUE(std::equal(block.begin(), block.end(), file.begin() + c.block * kRawMiB)) << c.what;
  }
}

TEST(RawWriter, LifecycleAndRefusals) {
  TTempDir dir;
  TMemContainer source(2 * kRawMiB, kRawMiB, {bsPresent, bsPresent});
  std::vector<uint8_t> block = Pattern(kRawMiB, 4);
  {
    auto w = RawWriterClass().Create(dir / "abandoned.img", source, kRawMiB);
    w->WriteBlock(0, block.data(), kRawMiB);
  }
  EXPECT_EQ(pnxtest::FileSizeOf(dir / "abandoned.img"), -1) << "an unfinished output survived its writer";

  auto w = RawWriterClass().Create(dir / "done.img", source, kRawMiB);
  w->Finish();
  ExpectError<EPnxError>([&] { w->WriteBlock(1, block.data(), kRawMiB); }, dir / "done.img" + " is already finished",
                         rkOther);
  w.reset();
  EXPECT_EQ(pnxtest::FileSizeOf(dir / "done.img"), 2 * kRawMiB);

  TMemContainer wide(2 * kRawMiB, kRawMiB, {bsPresent, bsPresent}, 4096);
  ExpectError<EDeclined>([&] { RawWriterClass().Create(dir / "wide.img", wide, kRawMiB); },
                         "The disk has 4096-byte sectors, which a raw image cannot say; choose another format",
                         rkCannotSave);
  EXPECT_EQ(pnxtest::FileSizeOf(dir / "wide.img"), -1);

  // A volume that keeps no holes: refused, and the empty output is gone.
  SetVolumeSpaceQuery([](const std::string&, TVolumeSpace& space) {
    space.VolumePath = "/mnt/stick/";
    space.Sparse = 2;
    space.MaxFileSize = 4294967296;
    return true;
  });
  ExpectError<EDeclined>([&] { RawWriterClass().Create(dir / "fat.img", source, kRawMiB); },
                         "A raw image cannot shrink on /mnt/stick/ (no sparse files); save a copy as VHDX, or use "
                         "another volume",
                         rkCannotSave);
  SetVolumeSpaceQuery(nullptr);
  EXPECT_EQ(pnxtest::FileSizeOf(dir / "fat.img"), -1);
}

TEST(RawWriter, Estimates) {
  const auto& cls = RawWriterClass();
  EXPECT_TRUE(cls.NeedsSparse());
  EXPECT_EQ(cls.DefaultBlockSize(), kRawMiB);
  EXPECT_EQ(cls.EstimateSize(10240, 100, kRawMiB, 1, 50 * kRawMiB), 100 * 8192 + 50 * kRawMiB);
  EXPECT_EQ(cls.EstimateSize(10240, 100, kRawMiB, 1, -1), 100 * kRawMiB);
  EXPECT_EQ(cls.EstimateSize(10240, 100, kRawMiB, 1, 100 * kRawMiB - 8192),
            100 * kRawMiB);  // no saving: the full blocks
  TContainerFacts facts;
  facts.VirtualSize = 10240 * kRawMiB;
  EXPECT_EQ(cls.EstimateSizeFor(10240, 100, kRawMiB, facts), 10240 * kRawMiB);
}
