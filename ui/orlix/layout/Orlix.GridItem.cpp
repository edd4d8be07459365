/*
 * Turns a grid container's line values and track template into placed items, track sizes and
 * positions. ResolveLine and BuildTracks translate computed styles. PlaceGridItems then settles
 * each item's lines in the item itself, growing the track lists and marking cells in the occupancy
 * map as it goes. SizeTracks reads those lines to push content sizes into the tracks, so it must
 * run after placement, once per axis. LinePosition, SpanSize and AlignColumns work from the
 * positions it writes and mean nothing before it.
 */
#include "ui/orlix/layout/Orlix.GridItem.h"

#include <algorithm>
#include <cmath>

namespace {

// A track whose GrowthLimit is still this large takes part in the fr division. SizeFlexibleTracks
// freezes one by lowering the limit to its base size.
constexpr float kUnfrozenFlex = 1e9f;

int32_t RoundHalfEven(float v) { return static_cast<int32_t>(std::nearbyint(v)); }

bool IsFr(const TOrlixCssLength& l) { return !l.IsPredefined() && l.GetUnits() == cssUnitsFr; }

// The placement's share of cell probes: a step that would overdraw it is not taken.
class TProbeBudget {
 public:
  // The 64-bit parameters keep the product from overflowing. A refusal deducts nothing, so a
  // smaller probe may still succeed afterwards.
  bool Take(int64_t rows, int64_t cols) {
    const int64_t cost = rows * cols;
    if (cost > Left) return false;
    Left -= cost;
    return true;
  }

 private:
  int64_t Left = kGridProbeBudget;
};

int32_t SpanOf(int32_t start, int32_t end) {
  if (start >= 0) return end - start;
  if (start <= -2) return -start;
  return end < 0 ? -end : 1;
}

// Commits an item whose four lines are final. The tracks grow before either limit is tested, so
// even an item whose cells are left unmarked has tracks for SizeTracks to size.
void Occupy(TOrlixGridLines& l, TOrlixGridTrackList& columns, TOrlixGridTrackList& rows, TOrlixGridOccupancy& occ,
            TProbeBudget& budget) {
  EnsureTracks(columns, l.ColEnd);
  EnsureTracks(rows, l.RowEnd);
  // The size the map would have after this item, not the item's own area: one cell at row 50000 in
  // a 300-column grid already asks for 15 million cells and is not marked.
  const int64_t cells = static_cast<int64_t>(std::max(l.RowEnd, occ.RowCount)) * std::max(l.ColEnd, occ.ColCount);
  if (cells > kGridMaxCells) return;
  if (budget.Take(l.RowEnd - l.RowStart, l.ColEnd - l.ColStart)) occ.Mark(l.RowStart, l.ColStart, l.RowEnd, l.ColEnd);
}

// Row given, column auto: the first free column of the row range, from the left.
void PlaceInRow(TOrlixGridLines& l, int32_t& colLimit, TOrlixGridTrackList& columns, TOrlixGridTrackList& rows,
                TOrlixGridOccupancy& occ, TProbeBudget& budget) {
  // The row range is known, and only the column span is still encoded in the negative values.
  const int32_t w = SpanOf(l.ColStart, l.ColEnd);
  // Cells beyond the map count as free, so a span may stick out past colLimit and add implicit
  // columns. With columns 0 and 1 taken, a limit of 3 and a span of 2, the item lands on 2 to 4
  // and the limit becomes 4. The search also ends where the budget does.
  int32_t c = 0;
  while (c < colLimit && budget.Take(l.RowEnd - l.RowStart, w) && occ.IsOccupied(l.RowStart, c, l.RowEnd, c + w)) ++c;
  // Keeps the end line within kGridMaxTracks. The span is at most 1000, so the start cannot turn
  // negative.
  c = std::min(c, kGridMaxTracks - w);
  l.ColStart = c;
  l.ColEnd = c + w;
  Occupy(l, columns, rows, occ, budget);
  colLimit = std::max(colLimit, static_cast<int32_t>(columns.size()));
}

// The first cell of the last auto-placed item. The next search starts on that cell and moves on
// because it is taken.
struct TCursor {
  int32_t Row = 0, Col = 0;
};

// Row auto: from the cursor onward, row by row; earlier holes are never filled.
void PlaceAuto(TOrlixGridLines& l, int32_t& colLimit, TCursor& cursor, TOrlixGridTrackList& columns,
               TOrlixGridTrackList& rows, TOrlixGridOccupancy& occ, TProbeBudget& budget) {
  const int32_t w = SpanOf(l.ColStart, l.ColEnd);
  const int32_t h = SpanOf(l.RowStart, l.RowEnd);
  // A span wider than the grid would fit in no row, so the search width is raised to the span.
  const int32_t limit = std::max(colLimit, w);
  // Wide grids get fewer rows to search: 400 columns allow 25000 rows, while 40 columns would
  // allow 250000 and are cut to 100000.
  const int32_t maxRows = static_cast<int32_t>(std::clamp<int64_t>(kGridProbeBudget / limit, 1000, 100000));
  int32_t r = cursor.Row;
  int32_t c = 0;
  // With both axes auto, the scan runs along the row from the cursor and wraps to column 0 of the
  // next one. An exhausted budget also leaves the inner loop, and the item then takes the position
  // reached.
  if (l.ColStart < 0) {
    c = cursor.Col;
    bool found = false;
    while (r + h < maxRows) {
      while (c + w <= limit && budget.Take(h, w) && occ.IsOccupied(r, c, r + h, c + w)) ++c;
      if (c + w <= limit) {
        found = true;
        break;
      }
      c = 0;
      ++r;
    }
    // No row had room, so the item goes to the first column of the last rows allowed.
    if (!found) c = 0;
  } else {
    c = l.ColStart;
    // A fixed column left of the cursor would step backwards within the cursor's row, so the
    // search begins one row lower. From cursor (2, 3), column 1 starts at row 3 and column 4 at
    // row 2.
    if (c < cursor.Col) r = cursor.Row + 1;
    while (r + h < maxRows && budget.Take(h, w) && occ.IsOccupied(r, c, r + h, c + w)) ++r;
  }
  // The span is at most 1000 and maxRows at least 1000, so the row stays at 0 or above.
  if (r + h > maxRows) r = maxRows - h;
  l.RowStart = r;
  l.RowEnd = r + h;
  l.ColStart = c;
  l.ColEnd = c + w;
  Occupy(l, columns, rows, occ, budget);
  // Includes the widened limit, so the following auto items search the same width.
  colLimit = std::max(static_cast<int32_t>(columns.size()), limit);
  cursor.Row = r;
  cursor.Col = c;
}

// A length that sizes a track without looking at content: not a keyword, not fr, and a
// percentage only against a definite size.
bool IsFixed(const TOrlixCssLength& l, bool definite) {
  return !l.IsPredefined() && l.GetUnits() != cssUnitsFr && (definite || !l.HasPercent());
}

// A negative result counts as 0, so a track never starts below zero.
float ResolveFixed(const TOrlixCssLength& l, float available) { return std::max(0.0f, l.ToPx(available)); }

void InitTrack(TOrlixGridTrack& t, bool definite, float available) {
  // A plain track uses its one size as both minimum and maximum. A plain 1fr therefore has an fr
  // minimum, which is not fixed, and so its base size grows from content.
  const TOrlixCssLength& minFn = t.IsMinMax ? t.Min : t.Size;
  const TOrlixCssLength& maxFn = t.IsMinMax ? t.Max : t.Size;
  // An fr of zero or less does not make the track flexible. Not being a fixed length either, it
  // becomes a content-sized maximum.
  t.Flex = IsFr(maxFn) && maxFn.GetValue() > 0 ? maxFn.GetValue() : 0;
  t.IntrinsicMin = !IsFixed(minFn, definite);
  // A percentage maximum in an indefinite axis also lands here and is sized by content like auto.
  t.IntrinsicMax = t.Flex == 0 && !IsFixed(maxFn, definite);
  t.MinKeyword = minFn.IsPredefined() ? minFn.GetPredef() : 0;
  t.MaxKeyword = maxFn.IsPredefined() ? maxFn.GetPredef() : 0;
  t.BaseSize = IsFixed(minFn, definite) ? ResolveFixed(minFn, available) : 0;
  if (t.Flex > 0) {
    t.GrowthLimit = kUnfrozenFlex;
  } else if (t.IntrinsicMax) {
    t.GrowthLimit = t.BaseSize;
  } else {
    // The minimum wins over a smaller maximum: minmax(200px, 100px) gets a limit of 200.
    t.GrowthLimit = std::max(t.BaseSize, ResolveFixed(maxFn, available));
  }
}

// What an item asks of the tracks it spans: its sizes for an auto minimum (Min) and for a maximum
// (Max), and its min-content and max-content sizes for the keyword sizing functions.
struct TContribution {
  float Min = 0, Max = 0, MinContent = 0, MaxContent = 0;
};

// The size an item asks a track's minimum and maximum sizing functions for.
float MinTarget(const TOrlixGridTrack& t, const TContribution& c) {
  if (t.MinKeyword == kGridMinContent) return c.MinContent;
  return t.MinKeyword == kGridMaxContent ? c.MaxContent : c.Min;
}
float MaxTarget(const TOrlixGridTrack& t, const TContribution& c) {
  return t.MaxKeyword == kGridMinContent ? c.MinContent : c.Max;
}

// Raises the tracks an item spans to its content size, in equal shares (across a span, to the
// largest size its tracks' sizing functions ask for).
void FitItem(TOrlixGridTrackList& tracks, int32_t s, int32_t e, const TContribution& c, float gap, bool secondPass) {
  // The gaps inside the span already hold part of the item, so the tracks need to supply only the
  // rest.
  float sumBase = gap * static_cast<float>(e - s - 1);
  float sumLimit = sumBase;
  float cMin = 0, cMax = 0;
  int32_t nMin = 0, nMax = 0, nMinFlex = 0;
  bool anyFlex = false;
  for (int32_t i = s; i < e; ++i) {
    const TOrlixGridTrack& t = tracks[static_cast<size_t>(i)];
    if (t.IntrinsicMin) cMin = std::max(cMin, MinTarget(t, c));
    if (t.IntrinsicMax) cMax = std::max(cMax, MaxTarget(t, c));
    sumBase += t.BaseSize;
    sumLimit += t.GrowthLimit;
    nMin += t.IntrinsicMin ? 1 : 0;
    nMax += t.IntrinsicMax ? 1 : 0;
    nMinFlex += t.IntrinsicMin && t.Flex > 0 ? 1 : 0;
    anyFlex = anyFlex || t.Flex > 0;
  }
  // A spanning item that crosses a flexible track grows only the flexible ones with a content
  // minimum. Its fixed and auto neighbours keep their sizes, and no growth limit is raised.
  const bool flexSpan = secondPass && anyFlex;
  if (flexSpan) nMin = nMinFlex;
  for (int32_t i = s; i < e; ++i) {
    TOrlixGridTrack& t = tracks[static_cast<size_t>(i)];
    // The sums were taken before any track was raised, so the shares are equal. Bases of 30 and 50
    // with a gap of 10 and an item of 120 lack 30, which gives 45 and 65.
    if (t.IntrinsicMin && sumBase < cMin && (t.Flex > 0 || !flexSpan) && nMin > 0) {
      t.BaseSize += (cMin - sumBase) / static_cast<float>(nMin);
    }
    if (t.IntrinsicMax && sumLimit < cMax && !flexSpan && nMax > 0)
      t.GrowthLimit += (cMax - sumLimit) / static_cast<float>(nMax);
    // Keeps the limit at or above the base, on which GrowToLimits relies for its differences.
    t.GrowthLimit = std::max(t.GrowthLimit, t.BaseSize);
  }
}

float SumBase(const TOrlixGridTrackList& tracks) {
  float s = 0;
  for (const auto& t : tracks) s += t.BaseSize;
  return s;
}

void GrowToLimits(TOrlixGridTrackList& tracks, bool definite, float available, float gaps) {
  // With no size to divide, nothing holds the tracks back, and each non-flexible one goes straight
  // to its limit.
  if (!definite) {
    for (auto& t : tracks) {
      if (t.Flex == 0) t.BaseSize = t.GrowthLimit;
    }
    return;
  }
  float free = available - gaps - SumBase(tracks);
  // What a track cannot use goes back to the rest in the next round. With 90 free and room for 10,
  // 50 and 50, the first round gives 10, 30 and 30, and the second adds 10 to each of the last
  // two.
  for (size_t round = 0; round <= tracks.size(); ++round) {
    int32_t n = 0;
    for (const auto& t : tracks) n += t.Flex == 0 && t.BaseSize < t.GrowthLimit ? 1 : 0;
    // The small threshold stops rounding residue from being handed out again.
    if (n == 0 || free <= 0.01f) return;
    const float share = free / static_cast<float>(n);
    for (auto& t : tracks) {
      if (t.Flex != 0 || t.BaseSize >= t.GrowthLimit) continue;
      const float grow = std::min(t.GrowthLimit - t.BaseSize, share);
      t.BaseSize += grow;
      free -= grow;
    }
  }
}

// The size of an fr that lets the flexible tracks among tracks [s, e) fill space with the others
// at their base sizes; a flexible track whose base size is more than its share keeps its base size
// (each round leaves one more out or stops, so it ends within as many rounds as tracks).
float FrSizeToFill(const TOrlixGridTrackList& tracks, int32_t s, int32_t e, float space, float gap) {
  // Kept apart from GrowthLimit, because this runs once per item on shared tracks and must leave
  // them unchanged.
  std::vector<bool> fixed(static_cast<size_t>(e - s), false);
  float frSize = 0;
  for (int32_t round = s; round <= e; ++round) {
    float used = gap * static_cast<float>(e - s - 1), flexSum = 0;
    for (int32_t i = s; i < e; ++i) {
      const TOrlixGridTrack& t = tracks[static_cast<size_t>(i)];
      if (t.Flex > 0 && !fixed[static_cast<size_t>(i - s)])
        flexSum += t.Flex;
      else
        used += t.BaseSize;
    }
    if (flexSum == 0) return frSize;
    // Factors that add up to less than 1 leave space unfilled: a lone 0.5fr in 200 gets 100. With
    // two 1fr tracks in 300, one with a base of 200, the first share of 150 fixes that track and
    // the next round gives the other 100.
    frSize = std::max(space - used, 0.0f) / std::max(flexSum, 1.0f);
    bool more = false;
    for (int32_t i = s; i < e; ++i) {
      const TOrlixGridTrack& t = tracks[static_cast<size_t>(i)];
      if (t.Flex > 0 && !fixed[static_cast<size_t>(i - s)] && frSize * t.Flex < t.BaseSize) {
        fixed[static_cast<size_t>(i - s)] = more = true;
      }
    }
    if (!more) break;
  }
  return frSize;
}

// Without a definite size to fill, the size of an fr is the largest any flexible track's base size
// or any item that crosses a flexible track asks for (leastFr, from the items' max-content
// contributions).
void SizeFlexibleTracks(TOrlixGridTrackList& tracks, bool definite, bool stretch, float available, float gaps,
                        float leastFr) {
  bool hasFlex = false;
  for (const auto& t : tracks) hasFlex = hasFlex || t.Flex > 0;
  if (hasFlex && definite) {
    float frSize = 0;
    // Every round either freezes a track or stops, so it ends within as many rounds as tracks.
    for (size_t round = 0; round <= tracks.size(); ++round) {
      float used = gaps, flexSum = 0;
      for (const auto& t : tracks) {
        // Inflexible and frozen tracks both fall under the marker and use up space at their base
        // size.
        if (t.GrowthLimit < kUnfrozenFlex) {
          used += t.BaseSize;
        } else {
          flexSum += t.Flex;
        }
      }
      if (flexSum == 0) break;
      frSize = std::max(available - used, 0.0f) / std::max(flexSum, 1.0f);
      bool frozen = false;
      for (auto& t : tracks) {
        if (t.GrowthLimit >= kUnfrozenFlex && frSize * t.Flex < t.BaseSize) {
          t.GrowthLimit = t.BaseSize;
          frozen = true;
        }
      }
      if (!frozen) break;
    }
    for (auto& t : tracks) {
      // Frozen tracks keep the base size that froze them.
      if (t.GrowthLimit >= kUnfrozenFlex) t.BaseSize = frSize * t.Flex;
    }
  } else if (hasFlex) {
    float frSize = leastFr;
    for (const auto& t : tracks) {
      // The divisor is at least 1, so a 0.5fr track with a base of 100 asks for an fr of 100, not
      // 200.
      if (t.Flex > 0) frSize = std::max(frSize, t.BaseSize / std::max(t.Flex, 1.0f));
    }
    for (auto& t : tracks) {
      if (t.Flex > 0) t.BaseSize = std::max(frSize * t.Flex, t.BaseSize);
    }
  } else if (definite && stretch) {
    // Reached only without flexible tracks, which would have claimed the free space themselves.
    const float free = available - gaps - SumBase(tracks);
    int32_t n = 0;
    // Only tracks whose maximum is auto stretch (not min-content or max-content ones).
    for (const auto& t : tracks) n += t.IntrinsicMax && t.MaxKeyword == 0 ? 1 : 0;
    if (free <= 0 || n == 0) return;
    for (auto& t : tracks) {
      if (t.IntrinsicMax && t.MaxKeyword == 0) t.BaseSize += free / static_cast<float>(n);
    }
  }
}

}  // namespace

// ---- occupancy ----

void TOrlixGridOccupancy::Clear() {
  Cells.clear();
  // Asks for the memory back as well. The capacities drop to 0 along with the cells because they
  // are the stride by which cells are addressed.
  Cells.shrink_to_fit();
  RowCount = ColCount = RowCapacity = ColCapacity = 0;
}

void TOrlixGridOccupancy::EnsureSize(int32_t rows, int32_t cols) {
  RowCount = std::max(RowCount, rows);
  ColCount = std::max(ColCount, cols);
  if (RowCapacity >= RowCount && ColCapacity >= ColCount) return;
  // Doubling the axis that is short keeps repeated growth by one row or column from copying the
  // map each time.
  const int32_t newRows = RowCapacity < RowCount ? std::max(2 * RowCapacity, RowCount) : RowCapacity;
  const int32_t newCols = ColCapacity < ColCount ? std::max(2 * ColCapacity, ColCount) : ColCapacity;
  std::vector<uint8_t> cells(static_cast<size_t>(newRows) * static_cast<size_t>(newCols), 0);
  for (int32_t r = 0; r < RowCapacity; ++r) {
    // The stride changes with the column capacity, so rows move one by one: going from 4 to 8
    // columns, row 1 moves from offset 4 to 8. The old capacities must stay in place until this is
    // done.
    std::copy_n(Cells.begin() + static_cast<ptrdiff_t>(r) * ColCapacity, ColCapacity,
                cells.begin() + static_cast<ptrdiff_t>(r) * newCols);
  }
  Cells.swap(cells);
  RowCapacity = newRows;
  ColCapacity = newCols;
}

void TOrlixGridOccupancy::Mark(int32_t rowStart, int32_t colStart, int32_t rowEnd, int32_t colEnd) {
  EnsureSize(rowEnd, colEnd);
  for (int32_t r = std::max(rowStart, 0); r < rowEnd; ++r) {
    for (int32_t c = std::max(colStart, 0); c < colEnd; ++c) Cells[static_cast<size_t>(r) * ColCapacity + c] = 1;
  }
}

bool TOrlixGridOccupancy::IsOccupied(int32_t rowStart, int32_t colStart, int32_t rowEnd, int32_t colEnd) const {
  // Anything outside the used area is free, so a probe never enlarges the map. An empty range is
  // free too.
  const int32_t re = std::min(rowEnd, RowCount), ce = std::min(colEnd, ColCount);
  for (int32_t r = std::max(rowStart, 0); r < re; ++r) {
    for (int32_t c = std::max(colStart, 0); c < ce; ++c) {
      if (Cells[static_cast<size_t>(r) * ColCapacity + c]) return true;
    }
  }
  return false;
}

// ---- lines and placement ----

int32_t ResolveLine(const TOrlixCssLength& line) {
  // The unit tells two kinds of negative number apart: -3 in fr is the third line from the end and
  // becomes -100003, in another unit it is a span of 3 and stays -3. A positive 3 becomes index 2.
  // Values are clamped while still floats, so the conversion to an integer stays in range.
  if (line.IsPredefined()) return -1;
  const float v = line.GetValue();
  if (line.GetUnits() != cssUnitsFr) {
    if (v >= 1) return RoundHalfEven(std::min(v, 1001.0f)) - 1;
    if (v <= -1) return RoundHalfEven(std::max(v, -1000.0f));
    return -1;
  }
  if (v <= -1) return RoundHalfEven(std::max(v, -1001.0f)) - 100000;
  return -1;
}

void ResolveLines(int32_t& start, int32_t& end, int32_t trackCount) {
  if (start < -99999) start = std::max(0, start + trackCount + 100001);
  if (end < -99999) end = std::max(0, end + trackCount + 100001);
  // Only the end is known, so the start lies a span before it, or at 0 if there is no room: end 3
  // with a span of 2 starts at 1.
  if (start < 0 && end >= 0) {
    const int32_t span = -start;
    start = end < span ? 0 : end - span;
  } else if (start >= 0 && end >= 0 && end < start) {
    std::swap(start, end);
  } else if (start >= 0 && end < 0) {
    end = start + -end;
  }
  // Two negative values pass through untouched and tell PlaceGridItems that the axis is auto.
  // Known lines are capped, and equal ones are widened to one track, so 2 and 2 become 2 to 3.
  if (start >= 0) {
    start = std::min(start, kGridMaxTracks - 1);
    end = std::min(end, kGridMaxTracks);
    if (start >= end) end = start + 1;
  }
}

void BuildTracks(const std::vector<TOrlixCssLength>& tmpl, TOrlixGridTrackList& tracks) {
  tracks.clear();
  // The index advances in the body because a minmax() takes three entries for one track: marker,
  // 100px, 1fr, auto make two tracks.
  for (size_t i = 0; i < tmpl.size() && tracks.size() < static_cast<size_t>(kGridMaxTracks);) {
    TOrlixGridTrack t;
    const TOrlixCssLength& e = tmpl[i];
    if (e.IsPredefined() && e.GetPredef() == kGridMinMaxMarker && i + 2 < tmpl.size()) {
      t.Min = tmpl[i + 1];
      t.Max = tmpl[i + 2];
      t.Size = tmpl[i + 2];
      t.IsMinMax = true;
      i += 3;
    } else {
      t.Size = e;
      ++i;
    }
    tracks.push_back(t);
  }
}

void EnsureTracks(TOrlixGridTrackList& tracks, int32_t count) {
  // Only ever grows the list. The added tracks have the default size, keyword 0, which is auto.
  if (count > static_cast<int32_t>(tracks.size())) tracks.resize(static_cast<size_t>(count));
}

void PlaceGridItems(TOrlixGridItemList& items, TOrlixGridTrackList& columns, TOrlixGridTrackList& rows,
                    TOrlixGridOccupancy& occupancy) {
  occupancy.Clear();
  TProbeBudget budget;
  // Taken before any item adds implicit tracks, since lines counted from the end refer to the
  // explicit grid.
  const auto explicitCols = static_cast<int32_t>(columns.size());
  const auto explicitRows = static_cast<int32_t>(rows.size());
  for (auto& g : items) {
    ResolveLines(g->Lines.ColStart, g->Lines.ColEnd, explicitCols);
    ResolveLines(g->Lines.RowStart, g->Lines.RowEnd, explicitRows);
  }
  // The three passes run from most to least constrained, so auto items flow around those with
  // given lines. Each pass leaves non-negative starts behind, which keeps a later pass from
  // placing an item twice.
  for (auto& g : items) {
    if (g->Lines.RowStart >= 0 && g->Lines.ColStart >= 0) Occupy(g->Lines, columns, rows, occupancy, budget);
  }
  // A grid without columns still needs one to search.
  int32_t colLimit = std::max(1, static_cast<int32_t>(columns.size()));
  for (auto& g : items) {
    if (g->Lines.RowStart >= 0 && g->Lines.ColStart < 0)
      PlaceInRow(g->Lines, colLimit, columns, rows, occupancy, budget);
  }
  TCursor cursor;
  for (auto& g : items) {
    if (g->Lines.RowStart < 0) PlaceAuto(g->Lines, colLimit, cursor, columns, rows, occupancy, budget);
  }
}

// ---- sizing ----

float LinePosition(const TOrlixGridTrackList& tracks, int32_t line) {
  // A line index gives the start of the track after it, past the gap. The closing line has no such
  // track and gives the end of the last one.
  if (line >= 0 && static_cast<size_t>(line) < tracks.size()) return tracks[static_cast<size_t>(line)].Position;
  if (tracks.empty()) return 0;
  return tracks.back().Position + tracks.back().BaseSize;
}

float SpanSize(const TOrlixGridTrackList& tracks, int32_t first, int32_t last) {
  first = std::max(first, 0);
  last = std::min(last, static_cast<int32_t>(tracks.size()));
  if (first >= last) return 0;
  const TOrlixGridTrack& end = tracks[static_cast<size_t>(last - 1)];
  // Measured between positions, so inner gaps and any space added by AlignColumns count: tracks of
  // 100 and 50 with a gap of 10 give 160.
  return end.Position + end.BaseSize - tracks[static_cast<size_t>(first)].Position;
}

// Returns the bare number in the length's own unit, without conversion, and 0 for keywords.
float NonNegativeLength(const TOrlixCssLength& length) {
  if (length.IsPredefined() || length.GetValue() < 0) return 0;
  return length.GetValue();
}

void SizeTracks(TOrlixGridTrackList& tracks, const TOrlixGridItemList& items, bool isColumns, bool definite,
                bool stretch, float available, float gap) {
  const auto count = static_cast<int32_t>(tracks.size());
  const float gaps = count > 1 ? gap * static_cast<float>(count - 1) : 0;
  for (auto& t : tracks) InitTrack(t, definite, available);
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& g : items) {
      const int32_t s = isColumns ? g->Lines.ColStart : g->Lines.RowStart;
      const int32_t e = isColumns ? g->Lines.ColEnd : g->Lines.RowEnd;
      if (s < 0 || e > count || e <= s) continue;
      // Single-track items go first, so a spanning item spreads only what they have not already
      // covered.
      if ((e - s == 1) != (pass == 0)) continue;
      TContribution c;
      c.Min = isColumns ? g->MinContentWidth : g->Height;
      c.Max = isColumns ? g->MaxContentWidth : g->Height;
      const bool measured = isColumns && g->Measured;
      // Rows and unmeasured items have no separate content measures and fall back on the general
      // pair.
      c.MinContent = measured ? g->MeasuredMin : c.Min;
      c.MaxContent = measured ? g->MeasuredMax : c.Max;
      FitItem(tracks, s, e, c, gap, pass == 1);
    }
  }
  // Must precede the flexible step, which divides only what the other tracks leave.
  GrowToLimits(tracks, definite, available, gaps);
  float leastFr = 0;
  if (!definite) {
    for (const auto& g : items) {
      const int32_t s = isColumns ? g->Lines.ColStart : g->Lines.RowStart;
      const int32_t e = isColumns ? g->Lines.ColEnd : g->Lines.RowEnd;
      if (s < 0 || e > count || e <= s) continue;
      bool crossesFlex = false;
      for (int32_t i = s; i < e; ++i) crossesFlex = crossesFlex || tracks[static_cast<size_t>(i)].Flex > 0;
      if (!crossesFlex) continue;
      const float maxContent = isColumns ? (g->Measured ? g->MeasuredMax : g->MaxContentWidth) : g->Height;
      // The fr this item needs to fit its largest content: 300 across a 100 track and a 1fr,
      // without a gap, needs 200. The most demanding item decides.
      leastFr = std::max(leastFr, FrSizeToFill(tracks, s, e, maxContent, gap));
    }
  }
  SizeFlexibleTracks(tracks, definite, stretch, available, gaps, leastFr);
  float p = 0;
  for (auto& t : tracks) {
    // Overwrites earlier positions, including shifts from AlignColumns, which has to be applied
    // again after each sizing.
    t.Position = p;
    p += t.BaseSize + gap;
  }
}

void AlignColumns(TOrlixGridTrackList& columns, int32_t justify, float available) {
  const auto n = static_cast<int32_t>(columns.size());
  if (n == 0) return;
  const float free = available - SpanSize(columns, 0, n);
  // Columns that overflow stay at the start. Positions are shifted in place, so a second call
  // without a new SizeTracks would centre already centred columns again.
  if (free <= 0) return;
  float offset = 0, step = 0;
  switch (justify) {
    case 2:  // flex-end
    case 7:  // end
    case 9:  // right
      offset = free;
      break;
    case 3:  // center
      offset = free * 0.5f;
      break;
    case 4:  // space-between
      // A single column has no space between and stays at the start.
      if (n >= 2) step = free / static_cast<float>(n - 1);
      break;
    case 5:  // space-around
      step = free / static_cast<float>(n);
      offset = step * 0.5f;
      break;
    case 10:  // space-evenly
      step = free / static_cast<float>(n + 1);
      offset = step;
      break;
    default:  // normal, flex-start, start, left, stretch
      break;
  }
  // With 60 free and three columns, space-between shifts them by 0, 30 and 60, space-around by 10,
  // 30 and 50, and space-evenly by 15, 30 and 45.
  for (int32_t i = 0; i < n; ++i) columns[static_cast<size_t>(i)].Position += offset + step * static_cast<float>(i);
}
