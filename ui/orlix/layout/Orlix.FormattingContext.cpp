#include "ui/orlix/layout/Orlix.FormattingContext.h"

#include <algorithm>
#include <queue>
#include <set>
#include <utility>

#include "ui/orlix/layout/Orlix.RenderItem.h"

namespace {

// A float covers Y when its top is at or above Y and its bottom below it.
bool Covers(const TOrlixFloatedBox& f, float y) { return f.Box.Y <= y && y < f.Box.Y + f.Box.Height; }

float RightOf(const TOrlixFloatedBox& f) { return f.Box.X + f.Box.Width; }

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
}

void TOrlixFormattingContext::AddFloat(const TOrlixFloatedBox& box) {
  TOrlixFloatedBox f = box;
  f.Box.X += OffsetX;
  f.Box.Y += OffsetY;
  if (f.Float == efLeft) {
    // Decreasing right edge: the first covering float reaches furthest right.
    auto it = std::find_if(LeftFloats.begin(), LeftFloats.end(),
                           [&](const TOrlixFloatedBox& o) { return RightOf(o) < RightOf(f); });
    LeftFloats.insert(it, f);
    LeftEdgeCache.Invalidate();
    IndexFloat(f);
  } else if (f.Float == efRight) {
    auto it = std::find_if(RightFloats.begin(), RightFloats.end(),
                           [&](const TOrlixFloatedBox& o) { return o.Box.X > f.Box.X; });
    RightFloats.insert(it, f);
    RightEdgeCache.Invalidate();
    IndexFloat(f);
  }
}

void TOrlixFormattingContext::IndexFloat(const TOrlixFloatedBox& f) {
  if (IndexDirty) return;
  const TSpan span{f.Box.Y, f.Box.Y + f.Box.Height, f.Float == efLeft ? RightOf(f) : f.Box.X, f.Float == efLeft};
  auto at = std::upper_bound(SpansByTop.begin(), SpansByTop.end(), span.Top,
                             [](float top, const TSpan& s) { return top < s.Top; });
  SpansByTop.insert(at, span);
  Bottoms.insert(std::upper_bound(Bottoms.begin(), Bottoms.end(), span.Bottom), span.Bottom);
}

void TOrlixFormattingContext::RebuildIndex() {
  SpansByTop.clear();
  Bottoms.clear();
  IndexDirty = false;
  for (const auto& f : LeftFloats) IndexFloat(f);
  for (const auto& f : RightFloats) IndexFloat(f);
}

void TOrlixFormattingContext::AddFloatsAt(const std::vector<TOrlixFloatedBox>& floats, float dx, float dy) {
  if (floats.empty()) return;
  const float x = OffsetX, y = OffsetY;
  Shift(dx, dy);
  for (const TOrlixFloatedBox& f : floats) AddFloat(f);
  RestoreOffsets(x, y);
}

void TOrlixFormattingContext::RemoveFloatsFromIndex(int32_t index) {
  IndexDirty = true;
  for (size_t i = LeftFloats.size(); i-- > 0;) {
    if (LeftFloats[i].Index >= index) {
      LeftFloats.erase(LeftFloats.begin() + static_cast<std::ptrdiff_t>(i));
      LeftEdgeCache.Invalidate();
    }
  }
  for (size_t i = RightFloats.size(); i-- > 0;) {
    if (RightFloats[i].Index >= index) {
      RightFloats.erase(RightFloats.begin() + static_cast<std::ptrdiff_t>(i));
      RightEdgeCache.Invalidate();
    }
  }
}

void TOrlixFormattingContext::RemoveFloatsOf(const TOrlixRenderItem* item) {
  IndexDirty = true;
  for (size_t i = LeftFloats.size(); i-- > 0;) {
    if (IsRenderDescendant(LeftFloats[i].Item, item)) {
      LeftFloats.erase(LeftFloats.begin() + static_cast<std::ptrdiff_t>(i));
      LeftEdgeCache.Invalidate();
    }
  }
  for (size_t i = RightFloats.size(); i-- > 0;) {
    if (IsRenderDescendant(RightFloats[i].Item, item)) {
      RightFloats.erase(RightFloats.begin() + static_cast<std::ptrdiff_t>(i));
      RightEdgeCache.Invalidate();
    }
  }
}

void TOrlixFormattingContext::MoveFloatsOf(const TOrlixRenderItem* item, float dy) {
  IndexDirty = true;
  bool moved = false;
  for (auto& f : LeftFloats) {
    if (IsRenderDescendant(f.Item, item)) {
      f.Box.Y += dy;
      moved = true;
    }
  }
  if (moved) LeftEdgeCache.Invalidate();
  moved = false;
  for (auto& f : RightFloats) {
    if (IsRenderDescendant(f.Item, item)) {
      f.Box.Y += dy;
      moved = true;
    }
  }
  if (moved) RightEdgeCache.Invalidate();
}

// Where no float covers the height, a line starts at 0 and ends at the width given, exactly: the
// offsets of the box being laid out must not reach the answer (through the rounding of the sum
// and difference, or as an edge left of a box shifted left by a negative margin), or the same box
// would lay out differently in another context or on another path to it.
float TOrlixFormattingContext::GetLeftEdge(float y) {
  const float yy = y + OffsetY;
  if (!(LeftEdgeCache.Valid && LeftEdgeCache.Y == yy)) {
    bool covered = false;
    float edge = 0;
    for (const auto& f : LeftFloats) {
      if (Covers(f, yy)) {
        edge = RightOf(f);
        covered = true;
        break;
      }
    }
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
  RightEdgeCache.UsesDefault = true;
  float edge = r;
  for (const auto& f : RightFloats) {
    if (Covers(f, yy)) {
      edge = f.Box.X;
      RightEdgeCache.UsesDefault = false;
      break;
    }
  }
  const bool usesDefault = RightEdgeCache.UsesDefault;
  RightEdgeCache.Store(yy, edge);
  RightEdgeCache.UsesDefault = usesDefault;
  if (usesDefault) return width;
  return std::max(0.0f, std::min(r, edge) - OffsetX);
}

float TOrlixFormattingContext::FindFitY(float y, float neededWidth, float availableWidth) {
  const float yy = y + OffsetY;
  if (IndexDirty) RebuildIndex();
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
  size_t next = 0;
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
  if (IndexDirty) RebuildIndex();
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
  if (IndexDirty) RebuildIndex();
  auto b = std::upper_bound(Bottoms.begin(), Bottoms.end(), y + OffsetY);
  return b == Bottoms.end() ? y : *b - OffsetY;
}

float TOrlixFormattingContext::GetFloatLimit(TOrlixElementFloat side) const {
  float v = OffsetY;
  auto walk = [&](const std::vector<TOrlixFloatedBox>& list) {
    for (const auto& f : list) {
      if (side == efNone) {
        v = std::max(v, f.Box.Y + f.Box.Height);
      } else {
        const bool clears = f.Clear == ecBoth || (side == efLeft ? f.Clear == ecLeft : f.Clear == ecRight);
        if (clears) v = std::max(v, f.Box.Y);
      }
    }
  };
  walk(LeftFloats);
  walk(RightFloats);
  return v - OffsetY;
}

float TOrlixFormattingContext::GetLeftFloatsBottom() const {
  float v = 0;
  for (const auto& f : LeftFloats) v = std::max(v, f.Box.Y + f.Box.Height);
  return v - OffsetY;
}

float TOrlixFormattingContext::GetRightFloatsBottom() const {
  float v = 0;
  for (const auto& f : RightFloats) v = std::max(v, f.Box.Y + f.Box.Height);
  return v - OffsetY;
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
  float top = -3e38f;
  for (const auto& f : LeftFloats) top = std::max(top, f.Box.Y);
  for (const auto& f : RightFloats) top = std::max(top, f.Box.Y);
  return top - OffsetY;
}

float TOrlixFormattingContext::GetLeftFloatsWidth(int32_t index, float y) const {
  const float yy = y + OffsetY;
  double w = 0;
  for (const auto& f : LeftFloats) {
    if (f.Index == index && Covers(f, yy)) w += f.Width;
  }
  return std::max(0.0f, static_cast<float>(w));
}

float TOrlixFormattingContext::GetRightFloatsEdge(int32_t index, float y, float width) const {
  const float yy = y + OffsetY;
  double w = width;
  for (const auto& f : RightFloats) {
    if (f.Index == index && Covers(f, yy)) w -= f.Width;
  }
  return std::max(0.0f, static_cast<float>(w));
}
