// The reader registry, the dispatch that probes volumes, and what volume maps say.
#include <gtest/gtest.h>

#include "engine/fs/Fs.Volume.h"
#include "tests/support/MemoryDisk.h"

using pnxtest::TMemoryDisk;

namespace {

// A reader that accepts volumes starting with its tag and records what it was shown.
class TFakeReader : public TVolumeReader {
 public:
  TFakeReader(const char* tag, int32_t priority, TFsKind kind = fkExt4) : tag_(tag), priority_(priority), kind_(kind) {}
  const char* ClassName() const override { return tag_; }
  int32_t Priority() const override { return priority_; }
  // Probe is const in the interface, so the records it leaves are mutable members. The size test
  // comes before HasSignature, so a volume shorter than the tag is turned away without a look at
  // its bytes.
  bool Probe(const TParseBuffer& boot) const override {
    ++probes;
    probedSize = boot.Size();
    probedBase = boot.BaseOffset();
    const auto n = static_cast<int64_t>(std::string(tag_).size());
    return boot.Size() >= n && boot.HasSignature(0, tag_);
  }
  // failWith selects the outcome: 1 throws a refusal, 2 a decline, and 0 returns a map that has a
  // kind and a place but no allocation.
  std::unique_ptr<TVolumeMap> Read(TContainer& container, int64_t start, int64_t length) const override {
    if (failWith == 1) throw EParseError(rkUnsupported, "%s version %d is unknown", tag_, 9);
    if (failWith == 2) throw EDeclined(rkUnclean, "dirty; run fsck in the guest");
    auto map = std::make_unique<TVolumeMap>();
    map->SetKind(kind_);
    map->SetStart(start);
    map->SetLength(length);
    return map;
  }
  mutable int probes = 0;
  // The value -1 tells a reader that was never probed from one that was shown an empty volume.
  mutable int64_t probedSize = -1;
  mutable int64_t probedBase = -1;
  int failWith = 0;

 private:
  const char* tag_;
  int32_t priority_;
  TFsKind kind_;
};

// Installs a registry for one test and puts the real one back afterwards.
class TRegistryScope {
 public:
  // SwapVolumeReaders installs the new registry and hands back the old one, which saved_ holds for
  // the destructor. Registrations made inside the scope therefore end with it. Without an argument
  // the test starts from an empty registry.
  explicit TRegistryScope(TVolumeReaderClasses readers = {}) : saved_(SwapVolumeReaders(std::move(readers))) {}
  ~TRegistryScope() { SwapVolumeReaders(std::move(saved_)); }

 private:
  TVolumeReaderClasses saved_;
};

// The tag must fit: at plus its length may not exceed size, since std::copy does not check the end
// of the vector.
TBytes DiskWith(int64_t size, int64_t at, const std::string& tag) {
  TBytes b(static_cast<size_t>(size), 0);
  std::copy(tag.begin(), tag.end(), b.begin() + at);
  return b;
}

std::vector<std::string> Names(const TVolumeReaderClasses& list) {
  std::vector<std::string> out;
  for (auto* r : list) out.push_back(r->ClassName());
  return out;
}

}  // namespace

TEST(VolumeRegistry, SortsByPriorityAndKeepsRegistrationOrderWithinOne) {
  TRegistryScope scope;
  TFakeReader fat("FAT", 2), ntfs("NTFS", 0), enc("ENC", 1), ext("EXT", 0), hfs("HFS", 0);
  for (TVolumeReaderClass r : {static_cast<TVolumeReaderClass>(&fat), static_cast<TVolumeReaderClass>(&ntfs),
                               static_cast<TVolumeReaderClass>(&enc), static_cast<TVolumeReaderClass>(&ext),
                               static_cast<TVolumeReaderClass>(&hfs)}) {
    RegisterVolumeReader(r);
  }
  // The readers were registered with priorities 2, 0, 1, 0 and 0. The three of priority 0 come
  // first, in the order of their registration, then ENC with 1 and FAT with 2.
  EXPECT_EQ(Names(ListVolumeReaders()), (std::vector<std::string>{"NTFS", "EXT", "HFS", "ENC", "FAT"}));
}

TEST(VolumeDispatch, FirstMatchingProbeReadsAndLaterReadersAreNotAsked) {
  TFakeReader a("AAAA", 0, fkNtfs), b("BBBB", 0, fkXfs), b2("BBBB", 1, fkBtrfs);
  TRegistryScope scope({&a, &b, &b2});
  // The tag lies at 4096 and the start of the disk is zero, so a match proves that the probe looks
  // at the start of the volume and not of the disk.
  TMemoryDisk disk(DiskWith(1 << 20, 4096, "BBBB"));
  auto map = MapVolume(disk, 4096, 8192);
  EXPECT_EQ(map->Kind(), fkXfs);
  EXPECT_EQ(map->Start(), 4096);
  EXPECT_EQ(b2.probes, 0);
  // The probe saw exactly the volume's bytes (shorter than the probe window), based at its offset.
  EXPECT_EQ(b.probedSize, 8192);
  EXPECT_EQ(b.probedBase, 4096);
  // A long volume is probed on the first 69,632 bytes only.
  MapVolume(disk, 4096, 500000);
  EXPECT_EQ(b.probedSize, kVolumeProbeBytes);
}

TEST(VolumeDispatch, UnrecognisedAndEmptyVolumesAreKeptWhole) {
  TFakeReader a("AAAA", 0);
  TRegistryScope scope({&a});
  TMemoryDisk disk(TBytes(1 << 16, 0));
  // The second volume is empty and begins exactly at the end of the disk, which still counts as
  // inside it.
  for (auto [start, length] : {std::pair<int64_t, int64_t>{512, 4096}, {1 << 16, 0}}) {
    auto map = MapVolume(disk, start, length);
    EXPECT_EQ(map->Kind(), fkUnknown);
    EXPECT_EQ(map->Allocation(), nullptr);
    EXPECT_EQ(map->Reason(), "no recognised file system");
    EXPECT_EQ(map->ReasonKind(), rkUnrecognised);
    EXPECT_EQ(map->Start(), start);
    EXPECT_EQ(map->Length(), length);
  }
}

TEST(VolumeDispatch, ParseErrorsKeepTheVolumeOtherFailuresEndTheDisk) {
  TFakeReader a("AAAA", 0);
  TRegistryScope scope({&a});
  TMemoryDisk disk(DiskWith(1 << 16, 0, "AAAA"));

  a.failWith = 1;
  auto kept = MapVolume(disk, 0, 1 << 16);
  EXPECT_EQ(kept->Reason(), "AAAA version 9 is unknown");
  EXPECT_EQ(kept->ReasonKind(), rkUnsupported);
  EXPECT_EQ(kept->Allocation(), nullptr);
  // DispatchVolume lets the refusal through; MapVolume is the one that turns it into a kept map.
  EXPECT_THROW(DispatchVolume(disk, 0, 1 << 16), EParseError);

  a.failWith = 2;
  EXPECT_THROW(MapVolume(disk, 0, 1 << 16), EDeclined);

  struct TCase {
    int64_t Start, Length;
  };
  // The disk has 65,536 bytes. The third volume begins at 65,537, past the end even though it is
  // empty; the fourth, 512 + 65,025, ends one byte too far. With INT64_MAX twice, start + length
  // overflows, so the range check cannot rely on that sum.
  for (TCase c : {TCase{-1, 10}, TCase{0, -1}, TCase{(1 << 16) + 1, 0}, TCase{512, (1 << 16) - 511},
                  TCase{INT64_MAX, INT64_MAX}}) {
    try {
      MapVolume(disk, c.Start, c.Length);
      ADD_FAILURE() << c.Start << "+" << c.Length << " was accepted";
    } catch (const EParseError&) {
      ADD_FAILURE() << "a volume off the disk must not become a kept map";
    } catch (const EPnxError& e) {
      EXPECT_EQ(e.Message(), Fmt("Volume %d+%d lies outside the disk", c.Start, c.Length));
      EXPECT_EQ(e.Kind(), rkOther);
    }
  }
}

namespace {

// A mapped volume: clusters of 4096 bytes from byte 1000 of the view, bits 0..9 with 1,2,5 set,
// and two discardables.
std::unique_ptr<TVolumeMap> SampleMap() {
  auto m = std::make_unique<TVolumeMap>();
  m->SetKind(fkNtfs);
  m->SetStart(1000);
  m->SetLength(10 * 4096);
  m->SetClusterSize(4096);
  m->SetClusterCount(10);
  m->SetLabel("DATA");
  auto bits = std::make_unique<TBitVector>(10);
  for (int i : {1, 2, 5}) bits->SetBit(i);
  m->SetAllocation(std::move(bits));
  // The two discardables cover clusters 0, 1, 6, 7, 8 and 9. Of these just cluster 1 is set in the
  // bits above, so the used and the discardable counts differ and cannot be mistaken for each
  // other.
  AddDiscardable(m->Discardables(), TDiscardable{dkPageFile, "pagefile.sys", 8192, {{0, 2}, {6, 3}}, false});
  AddDiscardable(m->Discardables(), TDiscardable{dkHibernation, "hiberfil.sys", 4096, {{9, 1}}, true});
  return m;
}

}  // namespace

TEST(VolumeMap, MeasuresCountClustersAndKeptMapsMeasureNothing) {
  auto m = SampleMap();
  EXPECT_EQ(m->MappedBytes(), 40960);
  EXPECT_EQ(m->UsedClusters(), 3);
  EXPECT_EQ(m->FreeClusters(), 7);
  EXPECT_EQ(m->DiscardableClusters(), 6);

  auto kept = TVolumeMap::CreateKept(0, 1 << 20, "why", rkDamaged);
  AddDiscardable(kept->Discardables(), TDiscardable{dkSwap, "swap area", 1, {{0, 4}, {0, 4}}, false});
  // Without an allocation there is nothing to measure, so the next three values are 0, yet
  // DiscardableClusters still adds up the extents.
  EXPECT_EQ(kept->MappedBytes(), 0);
  EXPECT_EQ(kept->UsedClusters(), 0);
  EXPECT_EQ(kept->FreeClusters(), 0);
  EXPECT_EQ(kept->DiscardableClusters(), 8);  // a shared extent counts twice
}

TEST(VolumeMap, PiecesKeepOnlyTheWholeClustersInside) {
  auto m = SampleMap();
  struct TCase {
    int64_t PieceStart, PieceLength, DiskStart;
    int64_t Start, Length, ClusterCount;
    std::string Bits;  // allocation of the piece
    std::vector<TExtentArray> Discardables;
  };
  // Clusters begin at byte 1000 of the view. The first piece ends at 17,484, before cluster 4 ends
  // at 21,480; its map begins at 70000 + 1000. The second piece begins at 17,385, so cluster 5 at
  // 21,480 is 4095 bytes in. Clusters 5 to 9 become 0 to 4 and the extents move along: {6, 3} to
  // {1, 3} and {9, 1} to {4, 1}. Length runs to the end of the piece, past the last whole cluster.
  const TCase cases[] = {
      // The piece holds the map's start: clusters 0..3 (cluster 4 ends past the piece).
      {0, 1000 + 4 * 4096 + 100, 70000, 71000, 4 * 4096 + 100, 4, "0110", {{{0, 2}}}},
      // Starts in the middle of cluster 4: skips to cluster 5; runs to the end.
      {1000 + 4 * 4096 + 1, 6 * 4096, 0, 4095, 6 * 4096 - 4095, 5, "10000", {{{1, 3}}, {{4, 1}}}},
  };
  for (const TCase& c : cases) {
    auto p = m->MapPiece(c.PieceStart, c.PieceLength, c.DiskStart);
    ASSERT_NE(p->Allocation(), nullptr);
    EXPECT_EQ(p->Kind(), fkNtfs);
    EXPECT_EQ(p->Label(), "DATA");
    EXPECT_FALSE(p->Virtual());
    EXPECT_EQ(p->Start(), c.Start);
    EXPECT_EQ(p->Length(), c.Length);
    EXPECT_EQ(p->ClusterCount(), c.ClusterCount);
    std::string bits;
    for (int64_t i = 0; i < p->ClusterCount(); ++i) bits += p->Allocation()->GetBit(i) ? '1' : '0';
    EXPECT_EQ(bits, c.Bits);
    // A discardable with no cluster in the piece is dropped rather than kept with empty extents:
    // the first piece keeps the page file and loses the hibernation file.
    ASSERT_EQ(p->Discardables().size(), c.Discardables.size());
    for (size_t i = 0; i < c.Discardables.size(); ++i) EXPECT_EQ(p->Discardables()[i].Extents, c.Discardables[i]);
  }
  // Narrower than a cluster: nothing whole inside.
  auto narrow = m->MapPiece(1000 + 4096 + 10, 4000, 5000);
  EXPECT_EQ(narrow->Allocation(), nullptr);
  EXPECT_EQ(narrow->Reason(), "no whole cluster of the volume lies in this piece");
  EXPECT_EQ(narrow->ReasonKind(), rkKeptAsIs);
  EXPECT_EQ(narrow->Start(), 5000);
  EXPECT_EQ(narrow->Length(), 4000);
  // A kept map stays kept, moved to the disk start.
  auto kept = TVolumeMap::CreateKept(0, 100000, "damaged", rkDamaged)->MapPiece(4096, 8192, 123);
  EXPECT_EQ(kept->Reason(), "damaged");
  EXPECT_EQ(kept->Start(), 123);
  EXPECT_EQ(kept->Length(), 8192);
}

TEST(VolumeMap, DiscardRuleAndHibernationSignature) {
  const TDiscardChoice none{false, false, false}, all{true, true, true};
  // A page file goes by its choice alone, while an active hibernation file or swap area stays even
  // with its choice switched on.
  for (bool active : {false, true}) {
    EXPECT_TRUE(ShouldDiscard(TDiscardable{dkPageFile, "p", 0, {}, active}, TDiscardChoice{true, false, false}));
    EXPECT_FALSE(ShouldDiscard(TDiscardable{dkPageFile, "p", 0, {}, active}, none));
    EXPECT_EQ(ShouldDiscard(TDiscardable{dkHibernation, "h", 0, {}, active}, all), !active);
    EXPECT_EQ(ShouldDiscard(TDiscardable{dkSwap, "s", 0, {}, active}, all), !active);
    EXPECT_FALSE(ShouldDiscard(TDiscardable{dkSwap, "s", 0, {}, active}, TDiscardChoice{true, true, false}));
  }
  // The count matters as well as the text: the right letters with a count of 3 are no signature.
  // hibr is accepted in lower and in upper case, RSTR in upper case but not in lower.
  for (auto [text, count, expected] : {std::tuple<const char*, int, bool>{"hibr", 4, true},
                                       {"HIBR", 4, true},
                                       {"RSTR", 4, true},
                                       {"Hibr", 4, false},
                                       {"rstr", 4, false},
                                       {"wake", 4, false},
                                       {"hibr", 3, false}}) {
    EXPECT_EQ(IsHibernationSignature(text, count), expected) << text << " " << count;
  }
  // The name tables are indexed by the enum values, so their order must follow the enums.
  EXPECT_STREQ(FsKindNames[fkLuks], "LUKS");
  EXPECT_STREQ(FsKindNames[fkThinPool], "LVM thin pool");
  EXPECT_STREQ(DiscardKindNames[dkHibernation], "hibernation");
}
