/*
 * Recognises a swap area by the signature at the end of its first page and describes it as a
 * volume map. FindSwapSignature serves both Probe and Read, and the place where the signature lies
 * gives the page size. Read then checks the header, marks every page allocated and offers all but
 * the header and bad pages as one discardable.
 */
#include "engine/fs/Fs.Swap.h"

#include <array>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Extents.h"

const TSwapReader SwapReaderClass;

namespace {

constexpr std::array<int32_t, 3> kPageSizes = {4096, 16384, 65536};
// As large as the biggest page size, so one read covers every place a signature can be.
constexpr int64_t kSwapHeaderReadBytes = 65536;
constexpr int64_t kVersionAt = 1024;
constexpr int64_t kLastPageAt = 1028;
constexpr int64_t kBadCountAt = 1032;
constexpr int64_t kLabelAt = 1052;
constexpr int64_t kLabelBytes = 16;
constexpr int64_t kBadListAt = 1536;
constexpr int64_t kSignatureBytes = 10;

struct TSignature {
  const char* Text;
  bool Active;
};
constexpr std::array<TSignature, 6> kSignatures = {{
    {"SWAPSPACE2", false},
    {"SWAP-SPACE", false},
    {"S1SUSPEND", true},
    {"S2SUSPEND", true},
    {"ULSUSPEND", true},
    {"LINHIB0001", true},
}};

}  // namespace

// Trailing zero bytes are dropped before the exact comparison, so a nine-letter signature matches
// with or without its padding. active is true only for the suspend and hibernation signatures.
bool ClassifySwapSignature(const std::string& signature, bool& active) {
  active = false;
  std::string s = signature;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  for (const auto& sig : kSignatures) {
    if (s == sig.Text) {
      active = sig.Active;
      return true;
    }
  }
  return false;
}

// Tries the last 10 bytes of each page size, smallest first: offset 4086 for 4096-byte pages.
// Sizes larger than the buffer are skipped, and 0 means no match.
int32_t FindSwapSignature(const TParseBuffer& buffer, bool& active) {
  active = false;
  for (int32_t page : kPageSizes) {
    if (buffer.Size() < page) continue;
    // Up to the first zero byte: a nine-letter signature needs a zero tenth byte.
    if (ClassifySwapSignature(buffer.ReadAnsi(page - kSignatureBytes, kSignatureBytes), active)) return page;
  }
  active = false;
  return 0;
}

bool TSwapReader::Probe(const TParseBuffer& boot) const {
  bool active = false;
  return FindSwapSignature(boot, active) != 0;
}

std::unique_ptr<TVolumeMap> TSwapReader::Read(TContainer& container, int64_t start, int64_t length) const {
  const auto header =
      container.ReadStructure("swap header", start, static_cast<int32_t>(std::min(length, kSwapHeaderReadBytes)));
  bool active = false;
  const int32_t page = FindSwapSignature(*header, active);
  if (page == 0) throw EParseError(rkDamaged, "No swap signature");
  // Probe accepts this signature too, so such an area is reported here as unsupported rather than
  // going unrecognised.
  if (header->ReadAnsi(page - kSignatureBytes, kSignatureBytes) == "SWAP-SPACE") {
    throw EParseError(rkUnsupported, "Version 0 swap areas are not supported");
  }
  const uint32_t version = header->ReadU32(kVersionAt);
  if (version != 1) throw EParseError(rkUnsupported, "Swap header version %d is unknown", version);

  // The header stores the number of the last page, hence the + 1. Widening first keeps 0xFFFFFFFF
  // from wrapping to 0.
  const int64_t pages = static_cast<int64_t>(header->ReadU32(kLastPageAt)) + 1;
  if (pages < 2 || pages > length / page) {
    throw EParseError(rkDamaged, "Swap area of %d pages does not fit the %d-byte partition", pages, length);
  }
  const uint32_t badCount = header->ReadU32(kBadCountAt);
  if (badCount > static_cast<uint32_t>((page - kBadListAt) / 4)) {
    throw EParseError(rkDamaged, "Swap header lists %d bad pages", badCount);
  }

  auto map = std::make_unique<TVolumeMap>();
  map->SetKind(fkSwap);
  map->SetStart(start);
  map->SetLength(length);
  map->SetClusterSize(page);
  map->SetClusterCount(pages);
  map->SetLabel(header->ReadAnsi(kLabelAt, kLabelBytes));
  auto all = std::make_unique<TBitVector>(pages);
  all->SetRange(0, pages, true);
  map->SetAllocation(std::move(all));

  // What stays: the header page and every bad page.
  TBitVector kept(pages);
  kept.SetBit(0);
  for (uint32_t i = 0; i < badCount; ++i) {
    const uint32_t bad = header->ReadU32(kBadListAt + 4 * static_cast<int64_t>(i));
    // Page 0 is the header itself, and a number past the end would have no bit in kept. A page
    // listed twice just sets its bit again.
    if (bad == 0 || bad >= pages) throw EParseError(rkDamaged, "Swap header names bad page %d outside the area", bad);
    kept.SetBit(bad);
  }

  TExtentList free;
  int64_t from = 0;
  // Collects each stretch of clear bits. With 10 pages and page 4 bad, kept holds 0 and 4, giving
  // extents 1+3 and 5+5.
  while (true) {
    const int64_t first = kept.FindNext(from, false);
    if (first < 0) break;
    int64_t end = kept.FindNext(first, true);
    if (end < 0) end = pages;
    free.Add(first, end - first);
    from = end;
  }

  TDiscardable swap;
  swap.Kind = dkSwap;
  swap.Name = "swap area";
  // Counts the whole area, including the header and bad pages that Extents leaves out.
  swap.Size = CheckedMul(page, pages);
  swap.Active = active;
  swap.Extents = free.ToArray();
  AddDiscardable(map->Discardables(), swap);
  return map;
}
