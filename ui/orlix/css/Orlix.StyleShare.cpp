#include "ui/orlix/css/Orlix.StyleShare.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <span>

namespace {

bool SameFloat(float a, float b);
bool SameLength(const TOrlixCssLength& a, const TOrlixCssLength& b);

bool SameStop(const TOrlixGradientColorStop& a, const TOrlixGradientColorStop& b) {
  return a.IsHint == b.IsHint && a.Color == b.Color && a.Color.IsCurrentColor == b.Color.IsCurrentColor &&
         SameLength(a.Position, b.Position) && a.HasPosition == b.HasPosition && SameFloat(a.Angle, b.Angle) &&
         a.HasAngle == b.HasAngle;
}

// Gradients of equal values draw alike: the elements of a page that repeats one gradient share it.
bool SameGradient(const TOrlixGradient& a, const TOrlixGradient& b) {
  return a.Kind == b.Kind && a.Flags == b.Flags && SameFloat(a.Angle, b.Angle) &&
         std::equal(a.Stops.begin(), a.Stops.end(), b.Stops.begin(), b.Stops.end(), SameStop) &&
         SameLength(a.PositionX, b.PositionX) && SameLength(a.PositionY, b.PositionY) && a.Shape == b.Shape &&
         a.Extent == b.Extent && SameLength(a.SizeX, b.SizeX) && SameLength(a.SizeY, b.SizeY) &&
         SameFloat(a.FromAngle, b.FromAngle) && a.ColorSpace == b.ColorSpace && a.HueMethod == b.HueMethod;
}

bool SameImage(const TOrlixImage* a, const TOrlixImage* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  if (a->Kind != b->Kind || a->Url != b->Url || !a->Gradient != !b->Gradient) return false;
  return !a->Gradient || SameGradient(*a->Gradient, *b->Gradient);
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
  Mix(h, FloatBits(l.Value + 0.0f));  // -0 and 0 compare equal in a record
  Mix(h, static_cast<size_t>(l.Units) | (size_t{l.IsPredef} << 8));
}

void MixText(size_t& h, const std::string& text) {
  if (!text.empty()) Mix(h, std::hash<std::string>()(text));
}

// Equal images hash equal: a url by its text, a gradient by its kind, direction and stops.
void MixImage(size_t& h, const TOrlixImage* image) {
  if (!image) return;
  Mix(h, image->Kind);
  MixText(h, image->Url);
  if (const TOrlixGradient* g = image->Gradient.get()) {
    Mix(h, static_cast<size_t>(static_cast<uint32_t>(g->Kind)) | (size_t{static_cast<uint32_t>(g->Flags)} << 32));
    Mix(h, FloatBits(g->Angle + 0.0f));
    for (const TOrlixGradientColorStop& stop : g->Stops) {
      MixColour(h, stop.Color);
      if (stop.HasPosition) MixLength(h, stop.Position);
    }
    MixLength(h, g->PositionX);
    MixLength(h, g->PositionY);
  }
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
  for (const auto& image : css.Background->Images) MixImage(h, image.get());
  Mix(h, FloatBits(css.FontSize));
  Mix(h, FloatBits(css.FontWeight));
  Mix(h, FloatBits(css.LineHeightPx));
  Mix(h, std::hash<const void*>()(css.Font));
  for (const TOrlixCssLength* l :
       {&css.Width,        &css.Height,          &css.MinWidth,           &css.MinHeight,
        &css.MaxWidth,     &css.MaxHeight,       &css.Margins.Left,       &css.Margins.Right,
        &css.Margins.Top,  &css.Margins.Bottom,  &css.Paddings.Left,      &css.Paddings.Right,
        &css.Paddings.Top, &css.Paddings.Bottom, &css.Borders.Left.Width, &css.Borders.Top.Width,
        &css.Offsets.Left, &css.Offsets.Top,     &css.Offsets.Right,      &css.Offsets.Bottom,
        &css.ZIndex,       &css.FlexBasis})
    MixLength(h, *l);
  Mix(h, css.TextDecorationLine);
  Mix(h, FloatBits(css.Opacity + 0.0f));
  // Values that pages set element by element (a transform, a generated text) keep such elements
  // apart, so that each is compared with its equals only.
  for (const TOrlixTransformOp& op : css.TransformOps) {
    Mix(h, op.Kind);
    MixLength(h, op.X);
    MixLength(h, op.Y);
    for (float v : op.Values) Mix(h, FloatBits(v + 0.0f));
  }
  MixText(h, css.Content);
  return h;
}

bool SameFloat(float a, float b) { return FloatBits(a) == FloatBits(b); }

// Equal to the bit, so that -0 and 0, which computing may tell apart, never match.
bool SameLength(const TOrlixCssLength& a, const TOrlixCssLength& b) {
  return SameFloat(a.Value, b.Value) && SameFloat(a.CalcPercent, b.CalcPercent) && a.Predef == b.Predef &&
         a.Units == b.Units && a.IsPredef == b.IsPredef && a.MathKind == b.MathKind && a.ArgCount == b.ArgCount &&
         SameFloat(a.ArgPx[0], b.ArgPx[0]) && SameFloat(a.ArgPx[1], b.ArgPx[1]) &&
         SameFloat(a.ArgPercent[0], b.ArgPercent[0]) && SameFloat(a.ArgPercent[1], b.ArgPercent[1]);
}

template <class T, class Same>
bool SameSpan(std::span<const T> a, std::span<const T> b, Same same) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

// Equal declared values as computing reads them: importance and source order no longer count
// once the cascade has picked the value.
bool SameDeclaredValue(const TOrlixPropertyValue& a, const TOrlixPropertyValue& b) {
  if (a.Kind != b.Kind) return false;
  switch (a.Kind) {
    case pvkNone:
    case pvkInherit:
    case pvkInitial:
    case pvkUnset:
      return true;
    case pvkInteger:
      return a.IntValue() == b.IntValue();
    case pvkNumber:
      return SameFloat(a.NumValue(), b.NumValue());
    case pvkLength:
      return SameLength(a.Length(), b.Length());
    case pvkColor:
      return a.Color() == b.Color() && a.Color().IsCurrentColor == b.Color().IsCurrentColor;
    case pvkString:
      return a.Text() == b.Text();
    case pvkStringList:
      return a.StringList() == b.StringList();
    case pvkIntegerList:
      return SameSpan(a.IntList(), b.IntList(), std::equal_to<int32_t>());
    case pvkLengthList:
      return SameSpan(a.LengthList(), b.LengthList(), SameLength);
    case pvkSizeList:
      return SameSpan(a.SizeList(), b.SizeList(), [](const TOrlixCssSize& x, const TOrlixCssSize& y) {
        return SameLength(x.Width, y.Width) && SameLength(x.Height, y.Height);
      });
    default:
      return false;  // tokens are parsed again by whoever reads them: never taken as equal
  }
}

bool SameDeclared(const TOrlixPropertyMap& a, const TOrlixPropertyMap& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const TOrlixPropertyEntry& x, const TOrlixPropertyEntry& y) {
                      return x.first == y.first && SameDeclaredValue(x.second, y.second);
                    });
}

size_t InputHash(const TOrlixCssProperties* parent, bool replaced, const TOrlixPropertyMap& declared) {
  size_t h = std::hash<const void*>()(parent);
  Mix(h, replaced ? 1 : 0);
  for (const TOrlixPropertyEntry& e : declared) {
    Mix(h, (static_cast<size_t>(static_cast<uint32_t>(e.first)) << 8) | e.second.Kind);
    // The values too, as SameDeclaredValue compares them (to the bit): elements that differ only
    // in a length (each its own left and top) must not all land in one bucket.
    switch (e.second.Kind) {
      case pvkInteger:
        Mix(h, static_cast<uint32_t>(e.second.IntValue()));
        break;
      case pvkNumber:
        Mix(h, FloatBits(e.second.NumValue()));
        break;
      case pvkLength:
        Mix(h, FloatBits(e.second.Length().Value));
        Mix(h, static_cast<size_t>(e.second.Length().Units) | (size_t{e.second.Length().IsPredef} << 8));
        break;
      case pvkColor:
        MixColour(h, e.second.Color());
        break;
      case pvkString:
        MixText(h, e.second.Text());
        break;
      default:
        break;
    }
  }
  return h;
}

// Declared values that computing takes as they stand: no var() or relative math (resolved in the
// declared style itself), no tokens, and no font size in container units (which looks past the
// parent for a width).
bool TakenAsDeclared(const TOrlixStyle& declared) {
  if (declared.HasVarRefs() || declared.HasDeferred()) return false;
  for (const TOrlixPropertyEntry& e : declared.Properties()) {
    if (e.second.Kind == pvkTokens) return false;
  }
  const TOrlixPropertyValue& size = declared.GetProperty(osid_font_size);
  if (size.Kind != pvkLength || size.Length().IsPredefined()) return true;
  const TOrlixCssUnits u = size.Length().GetUnits();
  return u < cssUnitsCqw || u > cssUnitsCqmax;
}

// Remembered inputs of one pass at most: a page of thousands of differently styled elements stops
// paying for the copies.
constexpr size_t kMaxRemembered = 4096;

}  // namespace

bool SameComputedStyle(const TOrlixCssProperties& a, const TOrlixCssProperties& b) {
  if (&a == &b) return true;
  return static_cast<const TOrlixCssValues&>(a) == static_cast<const TOrlixCssValues&>(b) && SameColourFlags(a, b) &&
         SameBackground(*a.Background, *b.Background);
}

TOrlixCssMutableRef TOrlixStyleShare::Take() {
  TOrlixCssMutableRef css = std::move(spare_);
  if (!css) return MakeCounted<TOrlixCssProperties>();
  static const TOrlixCssProperties initial;
  *css = initial;  // every value back to its initial one and a new empty background
  return css;
}

TOrlixStyleShare::TRecord TOrlixStyleShare::Share(TOrlixCssMutableRef css) {
  std::vector<TRecord>& bucket = records_[StyleHash(*css)];
  for (const TRecord& held : bucket) {
    ++comparisons_;
    if (SameComputedStyle(*held, *css)) {
      if (css.use_count() == 1) spare_ = std::move(css);  // nobody else saw it: the next Take reuses it
      return held;
    }
  }
  bucket.push_back(css);
  ++count_;
  if (count_ >= sweepAt_) Sweep();
  return css;
}

TOrlixStyleShare::TRecord TOrlixStyleShare::Derive(const TRecord& source, TMake make) {
  std::pair<TRecord, TRecord>& entry = derived_[{source.get(), make}];
  if (!entry.second) {
    auto css = MakeCounted<TOrlixCssProperties>(*source);  // a copy starts with an empty background
    make(*css);
    entry = {source, Share(std::move(css))};
  }
  return entry.second;
}

namespace {

bool shortcuts = true;

// Whether a remembered result may stand for equal inputs (see Remember).
bool MayTakeOver(const TOrlixStyle& declared, const TOrlixCssProperties& result) {
  return TakenAsDeclared(declared) && result.Background->Images.empty() && result.ListStyleImage.empty();
}

size_t MadeHash(const TOrlixCssProperties* parent, std::string_view key) {
  size_t h = std::hash<std::string_view>()(key);
  Mix(h, reinterpret_cast<uintptr_t>(parent));
  return h;
}

}  // namespace

void TOrlixStyleShare::SetShortcuts(bool on) { shortcuts = on; }

bool TOrlixStyleShare::ShortcutsOn() { return shortcuts; }

TOrlixStyleShare::TRecord TOrlixStyleShare::ReuseMade(const TRecord& parent, std::string_view key,
                                                      uint32_t hint) const {
  if (!passOpen_ || !parent || made_.empty()) return nullptr;
  const auto it = made_.find(MadeHash(parent.get(), key));
  if (it == made_.end()) return nullptr;
  for (const TMadeFrom* from : it->second) {
    ++comparisons_;
    if (from->Parent == parent && from->Key == key) {
      ++madeReused_;
      NoteRecent(from, hint);
      return from->Result;
    }
  }
  return nullptr;
}

void TOrlixStyleShare::RememberMade(const TRecord& parent, std::string_view key, uint32_t hint,
                                    const TOrlixStyle& declared, const TRecord& result) {
  if (!passOpen_ || !parent || !result || rememberedCount_ >= kMaxRemembered || !MayTakeOver(declared, *result)) return;
  const TMadeFrom& from = madeEntries_.emplace_back(TMadeFrom{parent, std::string(key), result});
  made_[MadeHash(parent.get(), key)].push_back(&from);
  NoteRecent(&from, hint);
  ++rememberedCount_;
}

void TOrlixStyleShare::NoteRecent(const TMadeFrom* from, uint32_t hint) const {
  TRecent& recent = recent_[hint % kRecentSlots];
  // To the front: from its own place when it is there, else in the place of the last.
  auto at = std::find(recent.begin(), recent.end(), from);
  if (at == recent.end()) --at;
  std::rotate(recent.begin(), at, at + 1);
  recent[0] = from;
}

void TOrlixStyleShare::ClearPass(bool open) {
  made_.clear();
  madeEntries_.clear();
  recent_.fill(TRecent{});
  computed_.clear();
  rememberedCount_ = 0;
  passOpen_ = open;
}

void TOrlixStyleShare::BeginPass() { ClearPass(true); }

void TOrlixStyleShare::EndPass() { ClearPass(false); }

TOrlixStyleShare::TRecord TOrlixStyleShare::Reuse(const TRecord& parent, bool replaced,
                                                  const TOrlixStyle& declared) const {
  if (!passOpen_ || !parent || computed_.empty() || !TakenAsDeclared(declared)) return nullptr;
  const auto it = computed_.find(InputHash(parent.get(), replaced, declared.Properties()));
  if (it == computed_.end()) return nullptr;
  for (const TComputedFrom& from : it->second) {
    ++comparisons_;
    if (from.Parent == parent && from.Replaced == replaced && SameDeclared(from.Declared, declared.Properties()))
      return from.Result;
  }
  return nullptr;
}

void TOrlixStyleShare::Remember(const TRecord& parent, bool replaced, const TOrlixStyle& declared,
                                const TRecord& result) {
  if (!passOpen_ || !parent || !result || rememberedCount_ >= kMaxRemembered || !MayTakeOver(declared, *result)) return;
  std::vector<TComputedFrom>& bucket = computed_[InputHash(parent.get(), replaced, declared.Properties())];
  bucket.push_back(TComputedFrom{parent, replaced, declared.Properties(), result});
  ++rememberedCount_;
}

// Records only the share still holds were left by elements that restyled (hover, focus): dropped,
// with what was derived from them, once the share has grown to twice its size after the last sweep.
void TOrlixStyleShare::Sweep() {
  for (auto it = derived_.begin(); it != derived_.end();) {
    // A source no element uses any more is held only here and by the records.
    it = it->second.first.use_count() <= 2 ? derived_.erase(it) : std::next(it);
  }
  count_ = 0;
  for (auto it = records_.begin(); it != records_.end();) {
    std::vector<TRecord>& bucket = it->second;
    std::erase_if(bucket, [](const TRecord& r) { return r.use_count() == 1; });
    count_ += bucket.size();
    it = bucket.empty() ? records_.erase(it) : std::next(it);
  }
  sweepAt_ = std::max<size_t>(4096, count_ * 2);
}
