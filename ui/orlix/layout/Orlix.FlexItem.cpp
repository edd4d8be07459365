#include "ui/orlix/layout/Orlix.FlexItem.h"

#include <cmath>
#include <limits>

int32_t FlexFactorThousandths(float factor, int32_t negativeFallback) {
  if (std::isnan(factor)) return negativeFallback;
  const double scaled = std::nearbyint(static_cast<double>(factor) * 1000.0);
  if (scaled < 0) return negativeFallback;
  // A factor this large already takes all the free space; the cap keeps the sums in range.
  constexpr double kMax = 1e9;
  return static_cast<int32_t>(scaled > kMax ? kMax : scaled);
}

void TOrlixFlexItem::SetFactors(float grow, float shrink, float mainEdges) {
  Grow = FlexFactorThousandths(grow, 0);
  Shrink = FlexFactorThousandths(shrink, 1000);
  ScaledShrink = (BaseSize - mainEdges) * static_cast<float>(Shrink);
}

void TOrlixFlexItem::SetHypotheticalSize() {
  if (MinSize <= BaseSize) {
    MainSize = (MaxSize.IsNone() || BaseSize <= MaxSize.GetValue()) ? BaseSize : MaxSize.GetValue();
  } else {
    MainSize = MinSize;
  }
  Frozen = false;
}

bool FlexItemBefore(const std::unique_ptr<TOrlixFlexItem>& a, const std::unique_ptr<TOrlixFlexItem>& b) {
  if (a->Order != b->Order) return a->Order < b->Order;
  return a->Index < b->Index;
}

float TOrlixFlexLine::GapTotal() const {
  if (Gap <= 0 || Items.size() < 2) return 0;
  return Gap * static_cast<float>(Items.size() - 1);
}

float TOrlixFlexLine::FreeSpace(float available) const {
  float used = 0;
  for (const auto& it : Items) used += it->Frozen ? it->MainSize : it->BaseSize;
  return available - used;
}

void TOrlixFlexLine::ResolveFlexibleLengths(float available) {
  float hypothetical = 0;
  for (const auto& it : Items) hypothetical += it->MainSize;
  if (available <= hypothetical) {
    ResolveShrink(available);
  } else {
    ResolveGrow(available);
  }
}

void TOrlixFlexLine::ResolveGrow(float available) {
  bool allFrozen = true;
  for (auto& it : Items) {
    it->Frozen = it->Grow == 0 || it->MainSize < it->BaseSize;
    it->Violation = it->Frozen ? 1 : 0;
    allFrozen = allFrozen && it->Frozen;
  }
  if (allFrozen) return;
  const float initialFree = FreeSpace(available);
  // Every round freezes at least one item, so the loop ends after as many rounds as items.
  for (size_t round = 0; round <= Items.size(); ++round) {
    int64_t sumGrow = 0;
    for (const auto& it : Items) sumGrow += it->Frozen ? 0 : it->Grow;
    float remaining = FreeSpace(available);
    const float partial = initialFree * static_cast<float>(sumGrow) / 1000.0f;
    if (sumGrow < 1000 && partial < remaining) remaining = partial;
    if (remaining != 0 && sumGrow > 0) {
      for (auto& it : Items) {
        if (!it->Frozen) it->MainSize = it->BaseSize + remaining * static_cast<float>(it->Grow) / static_cast<float>(sumGrow);
      }
    }
    if (FixViolations()) return;
  }
}

void TOrlixFlexLine::ResolveShrink(float available) {
  bool allFrozen = true;
  for (auto& it : Items) {
    it->Frozen = it->Shrink == 0 || it->BaseSize < it->MainSize;
    it->Violation = it->Frozen ? 1 : 0;
    allFrozen = allFrozen && it->Frozen;
  }
  if (allFrozen) return;
  const float initialFree = FreeSpace(available);
  for (size_t round = 0; round <= Items.size(); ++round) {
    int64_t sumShrink = 0;
    float sumScaled = 0;
    for (const auto& it : Items) {
      if (it->Frozen) continue;
      sumShrink += it->Shrink;
      sumScaled += it->ScaledShrink;
    }
    float remaining = FreeSpace(available);
    const float partial = initialFree * static_cast<float>(sumShrink) / 1000.0f;
    if (sumShrink < 1000 && remaining < partial) remaining = partial;
    if (remaining != 0 && sumScaled != 0) {
      for (auto& it : Items) {
        if (!it->Frozen) it->MainSize = it->BaseSize + remaining * it->ScaledShrink / sumScaled;
      }
    }
    if (FixViolations()) return;
  }
}

bool TOrlixFlexLine::FixViolations() {
  float total = 0;
  for (auto& it : Items) {
    if (it->Frozen) continue;
    const float old = it->MainSize;
    if (it->MainSize < it->MinSize) {
      it->MainSize = it->MinSize;
      it->Violation = 2;
    } else if (!it->MaxSize.IsNone() && it->MainSize > it->MaxSize.GetValue()) {
      it->MainSize = it->MaxSize.GetValue();
      it->Violation = 3;
    }
    total += it->MainSize - old;
  }
  if (total == 0) {
    for (auto& it : Items) it->Frozen = true;
    return true;
  }
  const uint8_t kind = total > 0 ? 2 : 3;
  bool leftOver = false;
  for (auto& it : Items) {
    if (it->Frozen) continue;
    if (it->Violation == kind) {
      it->Frozen = true;
    } else {
      it->Violation = 0;
      leftOver = true;
    }
  }
  return !leftOver;
}

TOrlixJustifySpacing FlexJustifySpacing(int32_t justify, int32_t items, float free, bool reverse, bool isRow) {
  if (justify == cssJustifyContentSpaceBetween && (items <= 1 || free < 0)) justify = cssJustifyContentFlexStart;
  if ((justify == cssJustifyContentSpaceAround || justify == cssJustifyContentSpaceEvenly) && (items <= 1 || free < 0)) {
    justify = cssJustifyContentCenter;
  }
  if (!isRow && (justify == cssJustifyContentLeft || justify == cssJustifyContentRight)) justify = cssJustifyContentStart;
  TOrlixJustifySpacing s;
  const auto n = static_cast<float>(items);
  switch (justify) {
    case cssJustifyContentFlexEnd:
      s.Start = reverse ? 0 : free;
      break;
    case cssJustifyContentCenter:
      s.Start = free * 0.5f;
      break;
    case cssJustifyContentSpaceBetween:
      s.Between = free / (n - 1);
      s.Remainder = free - s.Between * (n - 1);
      break;
    case cssJustifyContentSpaceAround:
      s.Before = free / (2 * n);
      s.Between = s.Before;
      s.Remainder = free - s.Before * n * 2;
      break;
    case cssJustifyContentSpaceEvenly:
      s.Before = free / (n + 1);
      s.Remainder = free - s.Before * (n + 1);
      break;
    case cssJustifyContentStart:
    case cssJustifyContentLeft:
      break;
    case cssJustifyContentEnd:
    case cssJustifyContentRight:
      s.Start = free;
      break;
    default:  // normal, flex-start, stretch
      s.Start = reverse ? free : 0;
      break;
  }
  return s;
}

std::vector<float> TOrlixFlexLine::PlaceMain(int32_t justify, bool isRow, float m) {
  MainSum = 0;
  AutoMarginStartCount = AutoMarginEndCount = 0;
  for (const auto& it : Items) {
    MainSum += it->MainSize;
    if (!it->AutoMarginStart.IsNone()) ++AutoMarginStartCount;
    if (!it->AutoMarginEnd.IsNone()) ++AutoMarginEndCount;
  }
  float free = m - MainSum - GapTotal();
  const int32_t autoMargins = AutoMarginStartCount + AutoMarginEndCount;
  if (free > 0 && autoMargins > 0) {
    const float share = free / static_cast<float>(autoMargins);
    for (auto& it : Items) {
      if (!it->AutoMarginStart.IsNone()) {
        it->AutoMarginStart.SetValue(share);
        it->MainSize += share;
      }
      if (!it->AutoMarginEnd.IsNone()) {
        it->AutoMarginEnd.SetValue(share);
        it->MainSize += share;
      }
    }
    MainSum += free;
    free = m - MainSum - GapTotal();
  }
  TOrlixJustifySpacing s = FlexJustifySpacing(justify, static_cast<int32_t>(Items.size()), free, Reverse, isRow);
  std::vector<float> positions;
  positions.reserve(Items.size());
  float p = s.Start;
  for (size_t k = 0; k < Items.size(); ++k) {
    p += s.Before;
    if (k > 0 && Gap > 0) p += Gap;
    if (s.Before > 0 && s.Remainder > 0) {
      p += 1;
      s.Remainder -= 1;
    }
    positions.push_back(p);
    p += Items[k]->MainSize + s.Between;
    if (s.Between > 0 && s.Remainder > 0) {
      p += 1;
      s.Remainder -= 1;
    }
  }
  return positions;
}
