#include "ui/orlix/css/Orlix.StyleShare.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>

namespace {

bool SameImage(const TOrlixImage* a, const TOrlixImage* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->Kind == b->Kind && a->Url == b->Url && !a->Gradient && !b->Gradient;
}

bool SameBackground(const TOrlixBackground& a, const TOrlixBackground& b) {
  if (&a == &b) return true;
  if (a.Images.size() != b.Images.size()) return false;
  for (size_t i = 0; i < a.Images.size(); ++i) {
    if (!SameImage(a.Images[i].get(), b.Images[i].get())) return false;
  }
  return a.BaseUrl == b.BaseUrl && a.Color == b.Color && a.Color.IsCurrentColor == b.Color.IsCurrentColor &&
         a.Attachments == b.Attachments && a.PositionsX == b.PositionsX && a.PositionsY == b.PositionsY &&
         a.Sizes == b.Sizes && a.Repeats == b.Repeats && a.Clips == b.Clips && a.Origins == b.Origins;
}

// The colours' comparison ignores currentColor, which a computed value may still hold (a text
// decoration colour follows the text's colour when it is drawn).
bool SameColourFlags(const TOrlixCssValues& a, const TOrlixCssValues& b) {
  auto same = [](const TOrlixWebColor& x, const TOrlixWebColor& y) { return x.IsCurrentColor == y.IsCurrentColor; };
  return same(a.Color, b.Color) && same(a.OutlineColor, b.OutlineColor) &&
         same(a.TextDecorationColor, b.TextDecorationColor) && same(a.TextEmphasisColor, b.TextEmphasisColor) &&
         same(a.Borders.Left.Color, b.Borders.Left.Color) && same(a.Borders.Top.Color, b.Borders.Top.Color) &&
         same(a.Borders.Right.Color, b.Borders.Right.Color) && same(a.Borders.Bottom.Color, b.Borders.Bottom.Color);
}

void Mix(size_t& h, size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

size_t FloatBits(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

void MixColour(size_t& h, const TOrlixWebColor& c) {
  Mix(h, (size_t{c.R} << 24) | (size_t{c.G} << 16) | (size_t{c.B} << 8) | c.A);
}

void MixLength(size_t& h, const TOrlixCssLength& l) {
  Mix(h, FloatBits(l.Value));
  Mix(h, static_cast<size_t>(l.Units) | (size_t{l.IsPredef} << 8));
}

// A hash of the values that tell styles apart most often; equal records always hash equal, and
// the few that differ only elsewhere are told apart by SameComputedStyle.
size_t StyleHash(const TOrlixCssProperties& css) {
  size_t h = 0;
  Mix(h, (size_t{css.Display} << 24) | (size_t{css.Position} << 16) | (size_t{css.Float} << 8) | css.WhiteSpace);
  Mix(h, (size_t{css.TextAlign} << 16) | (size_t{css.Overflow} << 8) | css.FontStyle);
  MixColour(h, css.Color);
  MixColour(h, css.Background->Color);
  Mix(h, css.Background->Images.size());
  Mix(h, FloatBits(css.FontSize));
  Mix(h, FloatBits(css.FontWeight));
  Mix(h, FloatBits(css.LineHeightPx));
  Mix(h, std::hash<const void*>()(css.Font));
  for (const TOrlixCssLength* l : {&css.Width, &css.Height, &css.Margins.Left, &css.Margins.Right, &css.Margins.Top,
                                   &css.Margins.Bottom, &css.Paddings.Left, &css.Paddings.Right, &css.Paddings.Top,
                                   &css.Paddings.Bottom, &css.Borders.Left.Width, &css.Borders.Top.Width})
    MixLength(h, *l);
  Mix(h, css.TextDecorationLine);
  return h;
}

}  // namespace

bool SameComputedStyle(const TOrlixCssProperties& a, const TOrlixCssProperties& b) {
  if (&a == &b) return true;
  return static_cast<const TOrlixCssValues&>(a) == static_cast<const TOrlixCssValues&>(b) && SameColourFlags(a, b) &&
         SameBackground(*a.Background, *b.Background);
}

std::shared_ptr<TOrlixCssProperties> TOrlixStyleShare::Take() {
  std::shared_ptr<TOrlixCssProperties> css = std::move(Spare);
  if (!css) return std::make_shared<TOrlixCssProperties>();
  static const TOrlixCssProperties initial;
  *css = initial;  // every value back to its initial one and a new empty background
  return css;
}

TOrlixStyleShare::TRecord TOrlixStyleShare::Share(std::shared_ptr<TOrlixCssProperties> css) {
  std::vector<TRecord>& bucket = Records[StyleHash(*css)];
  for (const TRecord& held : bucket) {
    if (SameComputedStyle(*held, *css)) {
      if (css.use_count() == 1) Spare = std::move(css);  // nobody else saw it: the next Take reuses it
      return held;
    }
  }
  bucket.push_back(css);
  ++Count;
  if (Count >= SweepAt) Sweep();
  return css;
}

TOrlixStyleShare::TRecord TOrlixStyleShare::Derive(const TRecord& source, TMake make) {
  std::pair<TRecord, TRecord>& entry = Derived[{source.get(), make}];
  if (!entry.second) {
    auto css = std::make_shared<TOrlixCssProperties>(*source);  // a copy starts with an empty background
    make(*css);
    entry = {source, Share(std::move(css))};
  }
  return entry.second;
}

// Records only the share still holds were left by elements that restyled (hover, focus): dropped,
// with what was derived from them, once the share has grown to twice its size after the last sweep.
void TOrlixStyleShare::Sweep() {
  for (auto it = Derived.begin(); it != Derived.end();) {
    // A source no element uses any more is held only here and by the records.
    it = it->second.first.use_count() <= 2 ? Derived.erase(it) : std::next(it);
  }
  Count = 0;
  for (auto it = Records.begin(); it != Records.end();) {
    std::vector<TRecord>& bucket = it->second;
    std::erase_if(bucket, [](const TRecord& r) { return r.use_count() == 1; });
    Count += bucket.size();
    it = bucket.empty() ? Records.erase(it) : std::next(it);
  }
  SweepAt = std::max<size_t>(4096, Count * 2);
}
