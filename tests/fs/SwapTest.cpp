// Linux swap areas made by mkswap: the map, the discardable, and every refusal of a damaged or
// unsupported header.
#include <gtest/gtest.h>

#include "engine/core/Core.ImageFile.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/fs/Fs.Swap.h"
#include "engine/image/Image.Raw.h"
#include "tests/fs/FsTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;
using namespace pnxfs;

namespace {

// The file name depends on the page size alone, so a second call with the same page size in one
// directory replaces the first image. Removing the file before truncate makes it start as zeros,
// so nothing of an earlier area survives where mkswap does not write.
std::string MakeSwap(const TTempDir& tmp, int64_t page, int64_t bytes, const std::string& extra = "") {
  const std::string img = tmp / ("swap" + std::to_string(page) + ".img");
  RunOk("rm -f " + img + " && truncate -s " + std::to_string(bytes) + " " + img + " && mkswap -p " +
        std::to_string(page) + " " + extra + " " + img);
  return img;
}

std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

TEST(SwapArea, MkswapAreasAtEveryPageSize) {
  PNX_REQUIRE_TOOL("mkswap");
  TTempDir tmp;
  for (int64_t page : {4096, 16384, 65536}) {
    SCOPED_TRACE(page);
    // The area lies 1 MiB into the disk, in a partition a little longer than the area: the map
    // still stops at the last page.
    const int64_t pages = 40;
    const int64_t start = 1048576;
    // The 3072 extra bytes are less than the smallest page, so they cannot count as one: with
    // 4096-byte pages the partition has 166,912 bytes and still 40 pages.
    const int64_t length = pages * page + 3072;
    const std::string area = MakeSwap(tmp, page, pages * page, "-L swaplabel");
    const std::string img = tmp / "disk.img";
    // dd places the area at block 256 of 4096 bytes, which is byte 1,048,576, the value of start.
    // Without conv=notrunc it would cut the disk off at the end of the area.
    RunOk("rm -f " + img + " && truncate -s " + std::to_string(start + length + 4096) + " " + img +
          " && dd if=" + area + " of=" + img + " bs=4096 seek=256 conv=notrunc status=none");
    const auto map = MapImage(img, start, length);
    EXPECT_EQ(map->Kind(), fkSwap);
    EXPECT_EQ(map->ClusterSize(), page);
    EXPECT_EQ(map->ClusterCount(), pages);
    EXPECT_EQ(map->Start(), start);
    EXPECT_EQ(map->Length(), length);
    EXPECT_EQ(map->Label(), "swaplabel");
    EXPECT_EQ(map->UsedClusters(), pages);
    ASSERT_EQ(map->Discardables().size(), 1u);
    const TDiscardable& d = map->Discardables()[0];
    EXPECT_EQ(d.Kind, dkSwap);
    EXPECT_EQ(d.Name, "swap area");
    EXPECT_EQ(d.Size, pages * page);
    EXPECT_FALSE(d.Active);
    // Page 0 holds the swap header and must survive, so the extent begins at page 1 and covers 39
    // of the 40 pages, although Size above counts the whole area.
    EXPECT_EQ(d.Extents, (TExtentArray{{1, pages - 1}}));
  }
}

TEST(SwapArea, BadPagesAndSuspendImages) {
  PNX_REQUIRE_TOOL("mkswap");
  TTempDir tmp;
  const std::string img = MakeSwap(tmp, 4096, 1000 * 4096);
  // The header keeps its bad page count at byte 1032 and the list of 32-bit page numbers from byte
  // 1536. The entries are written as 6, then 5, so the reader must cope with an unsorted list: the
  // discardable pages split into 1 to 4 and 7 to 999, which gives {1, 4} and {7, 993}.
  PatchFile(img, 1032, Le32(2));
  PatchFile(img, 1536, Le32(6));
  PatchFile(img, 1540, Le32(5));
  auto map = MapImage(img);
  ASSERT_EQ(map->Discardables().size(), 1u);
  EXPECT_EQ(map->Discardables()[0].Extents, (TExtentArray{{1, 4}, {7, 993}}));
  EXPECT_EQ(map->UsedClusters(), 1000);  // bad pages stay in use as well

  // A suspend image in the area: same map, but never discarded.
  for (const std::string sig : {"S1SUSPEND", "S2SUSPEND", "ULSUSPEND", "LINHIB0001"}) {
    SCOPED_TRACE(sig);
    // Ten zero bytes first, so that a nine-letter signature ends in the zero byte its
    // classification requires. The patch touches just the last ten bytes of page 0, so the bad
    // pages written above still shape the extents.
    TBytes field(10, 0);
    std::copy(sig.begin(), sig.end(), field.begin());
    PatchFile(img, 4096 - 10, field);
    map = MapImage(img);
    ASSERT_EQ(map->Discardables().size(), 1u);
    EXPECT_TRUE(map->Discardables()[0].Active);
    EXPECT_FALSE(ShouldDiscard(map->Discardables()[0], {true, true, true}));
    EXPECT_EQ(map->Discardables()[0].Extents, (TExtentArray{{1, 4}, {7, 993}}));
  }
}

TEST(SwapArea, SignatureClassification) {
  struct TCase {
    std::string Field;
    bool Known;
    bool Active;
  };
  // The explicit length 10 keeps the zero byte in the string; built from the literal alone, it
  // would end after nine letters.
  const TCase cases[] = {
      {"SWAPSPACE2", true, false},  {"SWAP-SPACE", true, false}, {std::string("S1SUSPEND\0", 10), true, true},
      {"S1SUSPENDX", false, false},  // a nine-letter signature needs a zero tenth byte
      {"swapspace2", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Field);
    // Starts as true, so the cases that expect false prove that the classifier writes the flag
    // even for a signature it does not know.
    bool active = true;
    EXPECT_EQ(ClassifySwapSignature(c.Field, active), c.Known);
    EXPECT_EQ(active, c.Active);
    // The same field at the end of a 4 KiB page.
    TBytes page(4096, 0);
    std::copy(c.Field.begin(), c.Field.end(), page.begin() + 4086);
    EXPECT_EQ(FindSwapSignature(TParseBuffer("p", page, 0), active), c.Known ? 4096 : 0);
    EXPECT_EQ(SwapReaderClass.Probe(TParseBuffer("p", page, 0)), c.Known);
  }
  // A 64 KiB page is found only when the buffer holds the whole page.
  TBytes big(65536, 0);
  const std::string sig = "SWAPSPACE2";
  std::copy(sig.begin(), sig.end(), big.begin() + 65526);
  bool active = false;
  EXPECT_EQ(FindSwapSignature(TParseBuffer("p", big, 0), active), 65536);
  // One byte less leaves 65,535 bytes, and the last byte of the signature is gone.
  big.pop_back();
  EXPECT_EQ(FindSwapSignature(TParseBuffer("p", big, 0), active), 0);
}

TEST(SwapArea, DamagedAndUnsupportedHeaders) {
  PNX_REQUIRE_TOOL("mkswap");
  struct TCase {
    const char* What;
    int64_t Offset;
    std::vector<uint8_t> Bytes;
    TReasonKind Kind;
    std::string Message;
  };
  const int64_t pages = 64;
  // Byte 1028 holds the number of the last page, not a count, so 0 means one page and 64 means 65
  // pages, one more than the 262,144-byte image holds. A 4 KiB page has room for (4086 - 1536) / 4
  // = 637 bad pages before the signature, so 641 cannot fit. A count of 1 over a list left at zero
  // names page 0, the header itself.
  const TCase cases[] = {
      {"no signature", 4086, Text("NOTASWAP!!"), rkUnrecognised, "no recognised file system"},
      {"version 0", 4086, Text("SWAP-SPACE"), rkUnsupported, "Version 0 swap areas are not supported"},
      {"version 2", 1024, Le32(2), rkUnsupported, "Swap header version 2 is unknown"},
      {"one page", 1028, Le32(0), rkDamaged, "Swap area of 1 pages does not fit the 262144-byte partition"},
      {"too many pages", 1028, Le32(64), rkDamaged, "Swap area of 65 pages does not fit the 262144-byte partition"},
      {"bad page count", 1032, Le32(641), rkDamaged, "Swap header lists 641 bad pages"},
      {"bad page zero", 1032, Le32(1), rkDamaged, "Swap header names bad page 0 outside the area"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TTempDir tmp;
    const std::string img = MakeSwap(tmp, 4096, pages * 4096);
    PatchFile(img, c.Offset, c.Bytes);
    // MapVolume picks a reader from the registry, so the readers must be in it before the call.
    RegisterVolumeReaders();
    auto disk = RawContainerClass().Create(TImageFile::Open(img));
    const auto map = MapVolume(*disk, 0, disk->VirtualSize());
    EXPECT_EQ(map->Allocation(), nullptr);
    EXPECT_EQ(map->Reason(), c.Message);
    EXPECT_EQ(map->ReasonKind(), c.Kind);
  }
}
