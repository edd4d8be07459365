/*
 * Checks the arithmetic on extents (a start and a length), the search for overlaps among claimed
 * ranges, and the sink that turns a stop request into an exception. An extent ends just before
 * start + length, so ranges that only touch do not overlap, though a list merges them into one.
 */
#include <gtest/gtest.h>

#include "engine/core/Core.Extents.h"
#include "engine/core/Core.Progress.h"

TEST(ExtentList, NormalizesMergesAndLooksUp) {
  TExtentList l;
  l.Add(0, 10);
  l.Add(10, 5);
  l.Add(30, 2);
  l.Add(5, 0);
  EXPECT_EQ(l.ToArray(), (TExtentArray{{0, 15}, {30, 2}}));
  EXPECT_EQ(l.TotalLength(), 17);
  EXPECT_FALSE(l.Overlaps(15, 15));
  EXPECT_TRUE(l.Overlaps(14, 1));
  EXPECT_FALSE(l.Overlaps(14, 0));
  // The range 10 to 35 shares 5 bytes with {0, 15} and both bytes of {30, 2}.
  EXPECT_EQ(l.OverlapLength(10, 25), 7);
  EXPECT_EQ(l.OverlapLength(INT64_MAX - 1, 10), 0) << "a range past the largest number is cut, not wrapped";
  EXPECT_FALSE(l.Overlaps(INT64_MAX - 1, 10));
  // The result is the first extent that ends beyond the position: 14 is still inside extent 0, 15
  // is past it, and 32 is past both, which gives the count.
  EXPECT_EQ(l.IndexAfter(14), 0);
  EXPECT_EQ(l.IndexAfter(15), 1);
  EXPECT_EQ(l.IndexAfter(32), 2);

  TExtentList u;
  u.Add(20, 5);
  u.Add(0, 5);
  EXPECT_FALSE(u.Normalized());
  u.Add(3, 10);
  u.Add(1, 1);
  // {0, 5} and {3, 10} overlap and become {0, 13}, which already holds {1, 1}.
  EXPECT_EQ(u.ToArray(), (TExtentArray{{0, 13}, {20, 5}}));
  EXPECT_TRUE(u.Normalized());
}

TEST(ExtentList, RefusesInvalidExtents) {
  TExtentList l;
  // The last pair has valid numbers, but its end would overflow int64_t.
  for (auto [s, n] : {std::pair<int64_t, int64_t>{-1, 4}, {0, -1}, {INT64_MAX, 1}}) {
    try {
      l.Add(s, n);
      ADD_FAILURE() << s << "+" << n;
    } catch (const EPnxError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid extent " + std::to_string(s) + "+" + std::to_string(n));
      EXPECT_EQ(e.Kind(), rkOther);
    }
  }
  EXPECT_EQ(l.Count(), 0);
}

TEST(ExtentList, Intersection) {
  EXPECT_EQ(IntersectExtents({{0, 100}}, {{50, 10}, {90, 20}}), (TExtentArray{{50, 10}, {90, 10}}));
  EXPECT_EQ(IntersectExtents({{0, 10}, {20, 10}}, {{10, 10}}), TExtentArray{});
  EXPECT_EQ(IntersectExtents({}, {{0, 5}}), TExtentArray{});
}

TEST(ClaimedRanges, OneByteOfOverlapIsDamage) {
  TClaimedRanges touching;
  touching.Add(0, 512);
  touching.Add(512, 512);
  EXPECT_NO_THROW(touching.CheckNoOverlap());
  TClaimedRanges overlapping;
  overlapping.Add(0, 512);
  overlapping.Add(511, 512);
  try {
    overlapping.CheckNoOverlap();
    ADD_FAILURE();
  } catch (const EParseError& e) {
    EXPECT_STREQ(e.what(), "A block or table overlaps another structure");
    EXPECT_EQ(e.Kind(), rkDamaged);
  }
  // Two series of tables claimed in turns, and more series than are extended at once: touching
  // is fine, one byte shared inside or between them is not.
  const auto claim = [](int64_t series, int64_t extra, int64_t length) {
    TClaimedRanges r;
    for (int64_t t = 0; t < 100; ++t) {
      for (int64_t s = 0; s < series; ++s) r.Add(s * 1000000 + t * 512, 512);
    }
    if (length > 0) r.Add(extra, length);
    r.CheckNoOverlap();
  };
  for (int64_t series : {2, 7}) {
    // Series 0 covers 0 to 51200 (100 tables of 512), so a claim at 51200 only touches it, while
    // one at 51199 shares its last byte. 1000700 falls inside the second table of series 1.
    EXPECT_NO_THROW(claim(series, 51200, 512)) << series;
    EXPECT_THROW(claim(series, 1000000 + 700, 10), EParseError) << series;
    EXPECT_THROW(claim(series, 51199, 2), EParseError) << series;
  }
}

TEST(ProgressSink, StopMakesTheNextReportRaise) {
  TProgressSink sink;
  sink.Report(0, 1, 2);  // no callback: no effect
  std::vector<int64_t> seen;
  sink.OnProgress = [&](uint32_t phase, int64_t done, int64_t total) { seen.push_back(phase * 100 + done); };
  sink.Report(1, 5, 10);
  EXPECT_EQ(seen, std::vector<int64_t>{105});
  sink.Stop();
  sink.Stop();
  // The stop is lasting: the second report raises just as the first does.
  for (int i = 0; i < 2; ++i) {
    try {
      sink.Report(0, 10, 10);
      ADD_FAILURE();
    } catch (const ECancelled& e) {
      EXPECT_STREQ(e.what(), "Stopped");
      EXPECT_EQ(ReasonOf(e), rkOther);
    }
  }
  EXPECT_EQ(seen.size(), 1u) << "a stopped sink calls nobody";
}
