#include "ui/orlix/layout/Orlix.FormattingContext.h"

#include <algorithm>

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
  } else if (f.Float == efRight) {
    auto it = std::find_if(RightFloats.begin(), RightFloats.end(),
                           [&](const TOrlixFloatedBox& o) { return o.Box.X > f.Box.X; });
    RightFloats.insert(it, f);
    RightEdgeCache.Invalidate();
  }
}

void TOrlixFormattingContext::RemoveFloatsFromIndex(int32_t index) {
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

float TOrlixFormattingContext::GetLeftEdge(float y) {
  const float yy = y + OffsetY;
  if (!(LeftEdgeCache.Valid && LeftEdgeCache.Y == yy)) {
    float edge = 0;
    for (const auto& f : LeftFloats) {
      if (Covers(f, yy)) {
        edge = RightOf(f);
        break;
      }
    }
    LeftEdgeCache.Store(yy, edge);
  }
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
  return std::max(0.0f, std::min(r, edge) - OffsetX);
}

float TOrlixFormattingContext::FindFitY(float y, float neededWidth, float availableWidth) {
  const float yy = y + OffsetY;
  std::vector<float> candidates;
  auto collect = [&](const std::vector<TOrlixFloatedBox>& list) {
    for (const auto& f : list) {
      if (f.Box.Y >= yy) candidates.push_back(f.Box.Y);
      if (f.Box.Y + f.Box.Height >= yy) candidates.push_back(f.Box.Y + f.Box.Height);
    }
  };
  collect(LeftFloats);
  collect(RightFloats);
  if (candidates.empty()) return y;
  std::sort(candidates.begin(), candidates.end());
  float answer = candidates.back();
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0 && candidates[i] == candidates[i - 1]) continue;
    float l = 0, r = 0;
    GetLineEdges(l, r, candidates[i] - OffsetY, availableWidth);
    if (r - l >= neededWidth) {
      answer = candidates[i];
      break;
    }
  }
  return answer - OffsetY;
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
    case ecLeft: v = GetLeftFloatsBottom(); break;
    case ecRight: v = GetRightFloatsBottom(); break;
    case ecBoth: v = GetFloatLimit(efNone); break;
    default:
      if (side == efNone) return y;
      v = GetFloatLimit(side);
      break;
  }
  return (v != 0 && v > y) ? v : y;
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
