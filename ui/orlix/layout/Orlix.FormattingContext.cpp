#include "ui/orlix/layout/Orlix.FormattingContext.h"

#include <algorithm>
#include <queue>
#include <set>
#include <utility>

#include "ui/orlix/layout/Orlix.RenderItem.h"

namespace {

float RightOf(const TOrlixFloatedBox& f) { return f.Box.X + f.Box.Width; }

// The extremes of a context without floats: below every height.
constexpr float kNoFloat = -3e38f;

}  // namespace

bool IsRenderDescendant(const TOrlixRenderItem* item, const TOrlixRenderItem* ancestor) {
  if (!item || !ancestor) return false;
  for (const TOrlixRenderItem* p = item->Parent; p; p = p->Parent) {
    if (p == ancestor) return true;
  }
  return false;
}

TOrlixFormattingContext::TOrlixFormattingContext() {
  LeftEdgeCache.Init();
  RightEdgeCache.Init();
  // The index of no floats, as RebuildIndex leaves it, set in place: a context is made for nearly
  // every box a layout lays out, and most never hold a float.
  Extremes = TExtremes{kNoFloat, kNoFloat, kNoFloat, kNoFloat, kNoFloat};
}

// Floats are kept in the order they came: the edge at a height is the furthest of the floats that
// cover it, which the index finds without walking the others.
void TOrlixFormattingContext::AddFloat(const TOrlixFloatedBox& box) {
  TOrlixFloatedBox f = box;
  f.Box.X += OffsetX;
  f.Box.Y += OffsetY;
  if (f.Float == efLeft) {
    LeftFloats.push_back(f);
    LeftEdgeCache.Invalidate();
    IndexFloat(f);
  } else if (f.Float == efRight) {
    RightFloats.push_back(f);
    RightEdgeCache.Invalidate();
    IndexFloat(f);
  }
}

void TOrlixFormattingContext::IndexFloat(const TOrlixFloatedBox& f) const {
  if (IndexDirty) return;
  const bool left = f.Float == efLeft;
  const TSpan span{f.Box.Y, f.Box.Y + f.Box.Height, left ? RightOf(f) : f.Box.X, f.Width, f.Index, left};
  TExtremes& e = Extremes;
  (left ? e.LeftBottom : e.RightBottom) = std::max(left ? e.LeftBottom : e.RightBottom, span.Bottom);
  e.Top = std::max(e.Top, span.Top);
  if (f.Clear == ecLeft || f.Clear == ecBoth) e.ClearLeftTop = std::max(e.ClearLeftTop, span.Top);
  if (f.Clear == ecRight || f.Clear == ecBoth) e.ClearRightTop = std::max(e.ClearRightTop, span.Top);
  Bottoms.insert(std::upper_bound(Bottoms.begin(), Bottoms.end(), span.Bottom), span.Bottom);
  auto at = std::upper_bound(SpansByTop.begin(), SpansByTop.end(), span.Top,
                             [](float top, const TSpan& s) { return top < s.Top; });
  if (at != SpansByTop.end()) {
    // Placed above a float placed before it (in another context's coordinates): rebuilt whole.
    SpansByTop.insert(at, span);
    RebuildRuns();
    return;
  }
  const size_t i = SpansByTop.size();
  SpansByTop.push_back(span);
  if (i % kRun == 0) RunBottoms.push_back(span.Bottom);
  RunBottoms.back() = std::max(RunBottoms.back(), span.Bottom);
  if (i % (kRun * kRun) == 0) GroupBottoms.push_back(span.Bottom);
  GroupBottoms.back() = std::max(GroupBottoms.back(), span.Bottom);
}

void TOrlixFormattingContext::RebuildIndex() const {
  Extremes = TExtremes{kNoFloat, kNoFloat, kNoFloat, kNoFloat, kNoFloat};
  IndexDirty = false;
  SpansByTop.clear();
  Bottoms.clear();
  for (const auto* list : {&LeftFloats, &RightFloats}) {
    for (const auto& f : *list) {
      const bool left = f.Float == efLeft;
      SpansByTop.push_back({f.Box.Y, f.Box.Y + f.Box.Height, left ? RightOf(f) : f.Box.X, f.Width, f.Index, left});
      TExtremes& e = Extremes;
      const float bottom = SpansByTop.back().Bottom;
      (left ? e.LeftBottom : e.RightBottom) = std::max(left ? e.LeftBottom : e.RightBottom, bottom);
      e.Top = std::max(e.Top, f.Box.Y);
      if (f.Clear == ecLeft || f.Clear == ecBoth) e.ClearLeftTop = std::max(e.ClearLeftTop, f.Box.Y);
      if (f.Clear == ecRight || f.Clear == ecBoth) e.ClearRightTop = std::max(e.ClearRightTop, f.Box.Y);
    }
  }
  std::stable_sort(SpansByTop.begin(), SpansByTop.end(), [](const TSpan& a, const TSpan& b) { return a.Top < b.Top; });
  for (const TSpan& span : SpansByTop) Bottoms.push_back(span.Bottom);
  std::sort(Bottoms.begin(), Bottoms.end());
  RebuildRuns();
}

void TOrlixFormattingContext::RebuildRuns() const {
  RunBottoms.clear();
  GroupBottoms.clear();
  for (size_t i = 0; i < SpansByTop.size(); ++i) {
    const float bottom = SpansByTop[i].Bottom;
    if (i % kRun == 0) RunBottoms.push_back(bottom);
    RunBottoms.back() = std::max(RunBottoms.back(), bottom);
    if (i % (kRun * kRun) == 0) GroupBottoms.push_back(bottom);
    GroupBottoms.back() = std::max(GroupBottoms.back(), bottom);
  }
}

size_t TOrlixFormattingContext::SpansFrom(float yy) const {
  return static_cast<size_t>(
      std::upper_bound(SpansByTop.begin(), SpansByTop.end(), yy, [](float v, const TSpan& s) { return v < s.Top; }) -
      SpansByTop.begin());
}

template <class TVisit>
void TOrlixFormattingContext::ForEachReaching(size_t end, float yy, TVisit&& visit) const {
  const size_t group = kRun * kRun;
  for (size_t g = (end + group - 1) / group; g-- > 0;) {
    ++Visits;
    if (!(GroupBottoms[g] > yy)) continue;
    const size_t firstRun = g * kRun;
    for (size_t r = std::min((end + kRun - 1) / kRun, firstRun + kRun); r-- > firstRun;) {
      ++Visits;
      if (!(RunBottoms[r] > yy)) continue;
      for (size_t i = std::min(end, (r + 1) * kRun); i-- > r * kRun;) {
        ++Visits;
        if (SpansByTop[i].Bottom > yy) visit(SpansByTop[i]);
      }
    }
  }
}

void TOrlixFormattingContext::AddFloatsAt(const std::vector<TOrlixFloatedBox>& floats, float dx, float dy) {
  if (floats.empty()) return;
  const float x = OffsetX, y = OffsetY;
  Shift(dx, dy);
  for (const TOrlixFloatedBox& f : floats) AddFloat(f);
  RestoreOffsets(x, y);
}

void TOrlixFormattingContext::RemoveFloatsFromIndex(int32_t index) {
  for (size_t i = LeftFloats.size(); i-- > 0;) {
    if (LeftFloats[i].Index >= index) {
      LeftFloats.erase(LeftFloats.begin() + static_cast<std::ptrdiff_t>(i));
      LeftEdgeCache.Invalidate();
      IndexDirty = true;
    }
  }
  for (size_t i = RightFloats.size(); i-- > 0;) {
    if (RightFloats[i].Index >= index) {
      RightFloats.erase(RightFloats.begin() + static_cast<std::ptrdiff_t>(i));
      RightEdgeCache.Invalidate();
      IndexDirty = true;
    }
  }
}

void TOrlixFormattingContext::RemoveFloatsOf(const TOrlixRenderItem* item) {
  for (size_t i = LeftFloats.size(); i-- > 0;) {
    if (IsRenderDescendant(LeftFloats[i].Item, item)) {
      LeftFloats.erase(LeftFloats.begin() + static_cast<std::ptrdiff_t>(i));
      LeftEdgeCache.Invalidate();
      IndexDirty = true;
    }
  }
  for (size_t i = RightFloats.size(); i-- > 0;) {
    if (IsRenderDescendant(RightFloats[i].Item, item)) {
      RightFloats.erase(RightFloats.begin() + static_cast<std::ptrdiff_t>(i));
      RightEdgeCache.Invalidate();
      IndexDirty = true;
    }
  }
}

void TOrlixFormattingContext::MoveFloatsOf(const TOrlixRenderItem* item, float dy) {
  bool moved = false;
  for (auto& f : LeftFloats) {
    if (IsRenderDescendant(f.Item, item)) {
      f.Box.Y += dy;
      moved = true;
    }
  }
  if (moved) LeftEdgeCache.Invalidate();
  const bool movedLeft = moved;
  moved = false;
  for (auto& f : RightFloats) {
    if (IsRenderDescendant(f.Item, item)) {
      f.Box.Y += dy;
      moved = true;
    }
  }
  if (moved) RightEdgeCache.Invalidate();
  if (moved || movedLeft) IndexDirty = true;
}

// Where no float covers the height, a line starts at 0 and ends at the width given, exactly: the
// offsets of the box being laid out must not reach the answer (through the rounding of the sum
// and difference, or as an edge left of a box shifted left by a negative margin), or the same box
// would lay out differently in another context or on another path to it.
float TOrlixFormattingContext::GetLeftEdge(float y) {
  const float yy = y + OffsetY;
  if (!(LeftEdgeCache.Valid && LeftEdgeCache.Y == yy)) {
    Refresh();
    bool covered = false;
    float edge = 0;
    ForEachReaching(SpansFrom(yy), yy, [&](const TSpan& s) {
      if (!s.Left) return;
      edge = covered ? std::max(edge, s.Edge) : s.Edge;
      covered = true;
    });
    LeftEdgeCache.Store(yy, edge);
    LeftEdgeCache.UsesDefault = !covered;
  }
  if (LeftEdgeCache.UsesDefault) return 0;
  return std::max(0.0f, LeftEdgeCache.Edge - OffsetX);
}

float TOrlixFormattingContext::GetRightEdge(float y, float width) {
  const float yy = y + OffsetY;
  const float r = width + OffsetX;
  if (RightEdgeCache.Valid && RightEdgeCache.Y == yy) {
    if (RightEdgeCache.UsesDefault) return width;
    return std::max(0.0f, std::min(r, RightEdgeCache.Edge) - OffsetX);
  }
  Refresh();
  bool covered = false;
  float edge = r;
  ForEachReaching(SpansFrom(yy), yy, [&](const TSpan& s) {
    if (s.Left) return;
    edge = covered ? std::min(edge, s.Edge) : s.Edge;
    covered = true;
  });
  const bool usesDefault = !covered;
  RightEdgeCache.Store(yy, edge);
  RightEdgeCache.UsesDefault = usesDefault;
  if (usesDefault) return width;
  return std::max(0.0f, std::min(r, edge) - OffsetX);
}

float TOrlixFormattingContext::FindFitY(float y, float neededWidth, float availableWidth) {
  const float yy = y + OffsetY;
  Refresh();
  // Candidate heights: the tops and the bottoms at or below Y, ascending, each once.
  auto topIt =
      std::lower_bound(SpansByTop.begin(), SpansByTop.end(), yy, [](const TSpan& s, float v) { return s.Top < v; });
  auto bottomIt = std::lower_bound(Bottoms.begin(), Bottoms.end(), yy);
  if (topIt == SpansByTop.end() && bottomIt == Bottoms.end()) return y;
  const float lowest =
      std::max(topIt == SpansByTop.end() ? yy : SpansByTop.back().Top, bottomIt == Bottoms.end() ? yy : Bottoms.back());
  // The free width at any height is at most the available width: a wider box never fits, and the
  // answer is the lowest float edge.
  if (neededWidth > availableWidth) return lowest - OffsetY;
  // One sweep down the candidates with the floats that cover each height, instead of a search of
  // both lists per candidate: the line edges at a height are the largest right edge of the
  // covering left floats and the smallest left edge of the covering right floats.
  std::multiset<float> leftEdges, rightEdges;
  using TEnd = std::pair<float, const TSpan*>;
  std::priority_queue<TEnd, std::vector<TEnd>, std::greater<TEnd>> ends;
  // The floats that start above Y and reach below it cover the first candidates; those that start
  // at or below Y join as the sweep reaches their tops.
  size_t next = static_cast<size_t>(topIt - SpansByTop.begin());
  ForEachReaching(next, yy, [&](const TSpan& s) {
    (s.Left ? leftEdges : rightEdges).insert(s.Edge);
    ends.push({s.Bottom, &s});
  });
  const float rightLimit = availableWidth + OffsetX;
  bool first = true;
  float previous = 0;
  while (topIt != SpansByTop.end() || bottomIt != Bottoms.end()) {
    float c;
    if (bottomIt == Bottoms.end() || (topIt != SpansByTop.end() && topIt->Top <= *bottomIt))
      c = (topIt++)->Top;
    else
      c = *bottomIt++;
    if (!first && c == previous) continue;
    first = false;
    previous = c;
    for (; next < SpansByTop.size() && SpansByTop[next].Top <= c; ++next) {
      const TSpan& s = SpansByTop[next];
      if (s.Bottom <= c) continue;
      (s.Left ? leftEdges : rightEdges).insert(s.Edge);
      ends.push({s.Bottom, &s});
    }
    while (!ends.empty() && ends.top().first <= c) {
      const TSpan& s = *ends.top().second;
      auto& edges = s.Left ? leftEdges : rightEdges;
      if (auto it = edges.find(s.Edge); it != edges.end()) edges.erase(it);
      ends.pop();
    }
    const float leftEdge = leftEdges.empty() ? 0 : *leftEdges.rbegin();
    const float rightEdge = rightEdges.empty() ? rightLimit : *rightEdges.begin();
    const float l = std::max(0.0f, leftEdge - OffsetX);
    const float r = std::max(0.0f, std::min(rightLimit, rightEdge) - OffsetX);
    if (r - l >= neededWidth) return c - OffsetY;
  }
  return lowest - OffsetY;
}

void TOrlixFormattingContext::GetBandEdges(float& left, float& right, float y, float height, float width) {
  GetLineEdges(left, right, y, width);
  if (!(height > 0)) return;
  Refresh();
  const float yy = y + OffsetY;
  auto it =
      std::upper_bound(SpansByTop.begin(), SpansByTop.end(), yy, [](float v, const TSpan& s) { return v < s.Top; });
  for (; it != SpansByTop.end() && it->Top < yy + height; ++it) {
    left = std::max(left, GetLeftEdge(it->Top - OffsetY));
    right = std::min(right, GetRightEdge(it->Top - OffsetY, width));
  }
}

float TOrlixFormattingContext::FindBandFitY(float y, float height, float neededWidth, float availableWidth) {
  // Only a float's end widens the room: the candidates below y are the bottoms, ascending.
  float at = y;
  float yy = y + OffsetY;
  for (;;) {
    float l = 0, r = 0;
    GetBandEdges(l, r, at, height, availableWidth);
    if (r - l >= neededWidth) return at;
    auto b = std::upper_bound(Bottoms.begin(), Bottoms.end(), yy);
    if (b == Bottoms.end()) return at;
    yy = *b;
    at = yy - OffsetY;
  }
}

float TOrlixFormattingContext::NextFloatBottom(float y) {
  Refresh();
  auto b = std::upper_bound(Bottoms.begin(), Bottoms.end(), y + OffsetY);
  return b == Bottoms.end() ? y : *b - OffsetY;
}

// The extremes over all floats stand in for a walk of both lists: a maximum does not depend on
// the order it is taken in.
float TOrlixFormattingContext::GetFloatLimit(TOrlixElementFloat side) const {
  Refresh();
  float v = OffsetY;
  if (side == efNone)
    v = std::max({v, Extremes.LeftBottom, Extremes.RightBottom});
  else
    v = std::max(v, side == efLeft ? Extremes.ClearLeftTop : Extremes.ClearRightTop);
  return v - OffsetY;
}

float TOrlixFormattingContext::GetLeftFloatsBottom() const {
  Refresh();
  return std::max(0.0f, Extremes.LeftBottom) - OffsetY;
}

float TOrlixFormattingContext::GetRightFloatsBottom() const {
  Refresh();
  return std::max(0.0f, Extremes.RightBottom) - OffsetY;
}

float TOrlixFormattingContext::ClearY(TOrlixElementClear clear, TOrlixElementFloat side, float y) const {
  float v = 0;
  switch (clear) {
    case ecLeft:
      v = GetLeftFloatsBottom();
      break;
    case ecRight:
      v = GetRightFloatsBottom();
      break;
    case ecBoth:
      v = GetFloatLimit(efNone);
      break;
    default:
      if (side == efNone) return y;
      v = GetFloatLimit(side);
      break;
  }
  return (v != 0 && v > y) ? v : y;
}

float TOrlixFormattingContext::GetLastFloatTop() const {
  if (!HasFloats()) return 0;
  Refresh();
  return std::max(-3e38f, Extremes.Top) - OffsetY;
}

// The floats that cover Y (their top at or above it, their bottom below it) and carry the index;
// summed in double, where the few widths of a line add up alike in any order.
float TOrlixFormattingContext::GetLeftFloatsWidth(int32_t index, float y) const {
  const float yy = y + OffsetY;
  Refresh();
  double w = 0;
  ForEachReaching(SpansFrom(yy), yy, [&](const TSpan& s) {
    if (s.Left && s.Index == index) w += s.Width;
  });
  return std::max(0.0f, static_cast<float>(w));
}

float TOrlixFormattingContext::GetRightFloatsEdge(int32_t index, float y, float width) const {
  const float yy = y + OffsetY;
  Refresh();
  double w = width;
  ForEachReaching(SpansFrom(yy), yy, [&](const TSpan& s) {
    if (!s.Left && s.Index == index) w -= s.Width;
  });
  return std::max(0.0f, static_cast<float>(w));
}
