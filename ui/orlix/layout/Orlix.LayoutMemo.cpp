#include "ui/orlix/layout/Orlix.LayoutMemo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.FormattingContext.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

namespace {

thread_local TOrlixLayoutMemo* CurrentMemo = nullptr;

// Layouts a box remembers by their exact keys. Nested containers ask for a handful of sizes each
// (wrapped text inside width-clamped blocks a few hundred); a box asked for more lies below nested
// blocks whose percentages of their widths rounding made in another order on each path through
// the trial layouts above, so that its inputs differ in their last bits and their number grows
// with the square of its depth. Its trial layouts are then answered by near keys too (NearKey):
// the exact layout of inputs a millionth away, which the final layout of the boxes does not read
// on the pages measured. It remembers at most kNearEntries of those: more than the widths the
// deepest nesting the parser builds offers a box (a few for each level above it).
constexpr size_t kExactEntries = 256;
constexpr size_t kNearEntries = 4096;
// The low bits of a float's mantissa that a near key drops: inputs within 16 units in their last
// place, less than a millionth of themselves, meet.
constexpr uint32_t kNearBits = 0xF;

uint32_t Bits(float f) {
  uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Inputs compare bit for bit: -0 and 0 may lay out differently, and a NaN must not miss forever.
bool SameBits(float a, float b) { return Bits(a) == Bits(b); }

float Coarse(float f) {
  const uint32_t u = Bits(f) & ~kNearBits;
  float c = 0;
  std::memcpy(&c, &u, sizeof c);
  return c;
}

void Coarsen(TOrlixMargins& e) {
  for (float* f : {&e.Left, &e.Right, &e.Top, &e.Bottom}) *f = Coarse(*f);
}

bool SameEdges(const TOrlixMargins& a, const TOrlixMargins& b) {
  return SameBits(a.Left, b.Left) && SameBits(a.Right, b.Right) && SameBits(a.Top, b.Top) &&
         SameBits(a.Bottom, b.Bottom);
}

bool IsOutOfFlowBox(const TOrlixRenderItem& box) {
  const uint8_t p = box.GetCss().Position;
  return box.GetElement() && (p == cssPositionAbsolute || p == cssPositionFixed);
}

bool IsFloatBox(const TOrlixRenderItem& box) { return box.GetElement() && box.GetCss().Float != efNone; }

// A height the content decides (kSizeAuto) still carries a number, what is left of the viewport's
// height below the edges above it, read only through a box's own height, minimum or maximum
// height, a percentage top, bottom or flex basis, and by positioned boxes.
bool ReadsOpenHeight(const TOrlixRenderItem& box) {
  if (!box.GetElement()) return false;
  const TOrlixCssProperties& css = box.GetCss();
  return !css.Height.IsPredefined() || !css.MinHeight.IsPredefined() || !css.MaxHeight.IsPredefined() ||
         css.Offsets.Top.HasPercent() || css.Offsets.Bottom.HasPercent() || css.FlexBasis.HasPercent() ||
         IsOutOfFlowBox(box);
}

// Counts the layouts running inside a trial layout while it runs.
struct TTrialScope {
  int32_t& Depth;
  bool On;
  TTrialScope(int32_t& depth, bool on) : Depth(depth), On(on) {
    if (On) ++Depth;
  }
  ~TTrialScope() {
    if (On) --Depth;
  }
  TTrialScope(const TTrialScope&) = delete;
  TTrialScope& operator=(const TTrialScope&) = delete;
};

}  // namespace

TOrlixLayoutMemo::TOrlixLayoutMemo() : Previous(CurrentMemo) { CurrentMemo = this; }

TOrlixLayoutMemo::~TOrlixLayoutMemo() {
  // A layout cut short by an exception leaves no box reading a memo that is gone.
  for (auto& [box, marked] : Marked) box->FromMemo = false;
  CurrentMemo = Previous;
}

TOrlixLayoutMemo* TOrlixLayoutMemo::Current() { return CurrentMemo; }

void TOrlixLayoutMemo::NoteMoved() {
  if (CurrentMemo) CurrentMemo->LastBox = nullptr;
}

TOrlixLayoutMemo::TInputs TOrlixLayoutMemo::InputsOf(const TOrlixRenderItem& box, const TOrlixContainingBlock& cb,
                                                     bool flag, float x, float y) {
  TInputs in;
  in.Cb = cb;
  in.Margins = box.Margins;
  in.Paddings = box.Paddings;
  in.Borders = box.Borders;
  in.X = x;
  in.Y = y;
  in.Flag = flag;
  return in;
}

TOrlixLayoutMemo::TKey TOrlixLayoutMemo::KeyOf(const TOrlixRenderItem& box, const TBox& known, const TInputs& in) {
  TKey k;
  k.Mode = in.Cb.Mode;
  k.Index = in.Cb.Index;
  k.Width = in.Cb.Width.Value;
  k.HeightKind = in.Cb.Height.Kind;
  // A final height is read whatever its kind: it becomes the box's own.
  const bool open = k.HeightKind == kSizeAuto && !(k.Mode & kCbFinalHeight);
  k.Height = open && !known.ReadsOpenHeight ? 0 : in.Cb.Height.Value;
  if (box.ResolvesEdges(k.Mode)) {
    k.Borders.Top = in.Borders.Top;
    k.Borders.Bottom = in.Borders.Bottom;
  } else {
    k.Margins = in.Margins;
    k.Paddings = in.Paddings;
    k.Borders = in.Borders;
  }
  k.X = in.X;
  k.Y = in.Y;
  k.Flag = in.Flag;
  return k;
}

TOrlixLayoutMemo::TKey TOrlixLayoutMemo::NearKey(TKey key) {
  for (float* f : {&key.Width, &key.Height, &key.X, &key.Y}) *f = Coarse(*f);
  Coarsen(key.Margins);
  Coarsen(key.Paddings);
  Coarsen(key.Borders);
  return key;
}

size_t TOrlixLayoutMemo::TKeyHash::operator()(const TKey& k) const {
  uint64_t h = 14695981039346656037ull;
  const auto mix = [&h](uint32_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(k.Mode);
  mix(static_cast<uint32_t>(k.Index));
  mix(static_cast<uint32_t>(k.HeightKind));
  for (float f : {k.Width, k.Height, k.X, k.Y}) mix(Bits(f));
  for (const TOrlixMargins* e : {&k.Margins, &k.Paddings, &k.Borders}) {
    for (float f : {e->Left, e->Right, e->Top, e->Bottom}) mix(Bits(f));
  }
  mix(k.Flag ? 1 : 0);
  return static_cast<size_t>(h ^ (h >> 29));
}

bool TOrlixLayoutMemo::TKeyEqual::operator()(const TKey& a, const TKey& b) const {
  return a.Mode == b.Mode && a.Index == b.Index && a.HeightKind == b.HeightKind && a.Flag == b.Flag &&
         SameBits(a.Width, b.Width) && SameBits(a.Height, b.Height) && SameBits(a.X, b.X) && SameBits(a.Y, b.Y) &&
         SameEdges(a.Margins, b.Margins) && SameEdges(a.Paddings, b.Paddings) && SameEdges(a.Borders, b.Borders);
}

TOrlixLayoutMemo::TOutcome TOrlixLayoutMemo::OwnFields(const TOrlixRenderItem& box, float value) {
  TOutcome o;
  o.Value = value;
  o.Pos = box.Pos;
  o.Margins = box.Margins;
  o.Paddings = box.Paddings;
  o.Borders = box.Borders;
  o.RelativeApplied = box.RelativeApplied;
  return o;
}

// The fields a box's baselines and content width are made from.
bool TOrlixLayoutMemo::SameOwnFields(const TOutcome& a, const TOutcome& b) {
  return SameBits(a.Pos.Width, b.Pos.Width) && SameBits(a.Pos.Height, b.Pos.Height) &&
         SameEdges(a.Margins, b.Margins) && SameEdges(a.Paddings, b.Paddings) && SameEdges(a.Borders, b.Borders);
}

void TOrlixLayoutMemo::Restore(TOrlixRenderItem& box, const TOutcome& outcome) {
  box.Pos = outcome.Pos;
  box.Margins = outcome.Margins;
  box.Paddings = outcome.Paddings;
  box.Borders = outcome.Borders;
  box.RelativeApplied = outcome.RelativeApplied;
}

bool TOrlixLayoutMemo::KeepsToItself(const TOrlixRenderItem& box) {
  const TOrlixElement* e = box.GetElement();
  if (!e) return false;
  if (e->EstablishesBlockContext()) return true;
  const uint8_t d = box.GetCss().Display;
  return d == cssDisplayTable || d == cssDisplayInlineTable;
}

// A box laid out without a formatting context makes its own; one that shares a context without
// floats and adds none neither reads nor changes it.
bool TOrlixLayoutMemo::Independent(const TOrlixRenderItem& box, const TBox& known, const TOrlixFormattingContext* fc) {
  if (!box.GetElement()) return false;
  if (!fc || KeepsToItself(box)) return true;
  return !fc->HasFloats() && !known.Floats;
}

TOrlixLayoutMemo::TBox& TOrlixLayoutMemo::BoxOf(const TOrlixRenderItem& box) {
  if (auto it = Boxes.find(&box); it != Boxes.end()) return it->second;
  TBox known;
  known.Floats = IsFloatBox(box);
  known.OutOfFlow = IsOutOfFlowBox(box);
  known.ReadsOpenHeight = ReadsOpenHeight(box);
  for (const auto& c : box.Children) {
    if (!c) continue;
    const TBox& inner = BoxOf(*c);
    known.Floats = known.Floats || inner.Floats;
    known.OutOfFlow = known.OutOfFlow || inner.OutOfFlow;
    known.ReadsOpenHeight = known.ReadsOpenHeight || inner.ReadsOpenHeight;
  }
  return Boxes.emplace(&box, std::move(known)).first->second;
}

TOrlixLayoutMemo::TTrialPass::TTrialPass(bool on) : Memo(on ? Current() : nullptr) {
  if (Memo) ++Memo->TrialDepth;
}

TOrlixLayoutMemo::TTrialPass::~TTrialPass() {
  if (Memo) --Memo->TrialDepth;
}

// A box whose entries are all taken keeps them: it is asked again for those it has. A near key
// keeps the first layout that met it.
void TOrlixLayoutMemo::Store(TBox& known, const TKey& key, const TOutcome& outcome) {
  if (known.Entries.size() < kExactEntries) known.Entries.insert_or_assign(key, outcome);
  if (known.Near.size() < kNearEntries) known.Near.emplace(NearKey(key), outcome);
}

const TOrlixLayoutMemo::TOutcome* TOrlixLayoutMemo::Find(const TBox& known, const TKey& key) {
  if (auto hit = known.Entries.find(key); hit != known.Entries.end()) return &hit->second;
  if (known.Entries.size() < kExactEntries) return nullptr;
  auto near = known.Near.find(NearKey(key));
  return near == known.Near.end() ? nullptr : &near->second;
}

void TOrlixLayoutMemo::Mark(TOrlixRenderItem& box, const TMarked& marked) {
  box.FromMemo = true;
  Marked.insert_or_assign(&box, marked);
}

void TOrlixLayoutMemo::Unmark(TOrlixRenderItem& box) {
  if (!box.FromMemo) return;
  box.FromMemo = false;
  Marked.erase(&box);
}

float TOrlixLayoutMemo::Layout(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc,
                               bool flag, float x, float y) {
  const bool trialCall = (cb.Mode & (kCbTrial | kCbMeasuring)) != 0;
  TOrlixContainingBlock own = cb;
  own.Mode &= ~kCbTrial;
  TBox& known = BoxOf(box);
  if (!Independent(box, known, fc)) return Compute(box, own, fc, flag, x, y, trialCall, nullptr, nullptr);
  const TInputs inputs = InputsOf(box, own, flag, x, y);
  const TKey key = KeyOf(box, known, inputs);
  if (LastBox == &box && LastCalls == Calls && TKeyEqual()(LastKey, key)) {
    ++Calls;
    Restore(box, LastOutcome);
    return LastOutcome.Value;
  }
  if ((TrialDepth > 0 || trialCall) && !known.OutOfFlow) {
    if (const TOutcome* hit = Find(known, key)) {
      ++Calls;
      ++Hits;
      const TMarked marked{inputs, *hit};
      Restore(box, marked.Outcome);
      Mark(box, marked);
      return marked.Outcome.Value;
    }
  }
  return Compute(box, own, fc, flag, x, y, trialCall, &known, &key);
}

float TOrlixLayoutMemo::Compute(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc,
                                bool flag, float x, float y, bool trial, TBox* known, const TKey* key) {
  ++Calls;
  Unmark(box);
  const uint64_t hitsBefore = Hits;
  const bool insideTrial = TrialDepth > 0 || trial;
  float value = 0;
  {
    const TTrialScope scope(TrialDepth, trial);
    value = box.LayoutFresh(cb, fc, flag, x, y);
  }
  LastBox = nullptr;
  if (!key) return value;
  TOutcome outcome = OwnFields(box, value);
  if (insideTrial) {
    outcome.ContentWidth = box.GetContentWidth();
    outcome.FirstBaseline = box.GetFirstBaseline();
    outcome.LastBaseline = box.GetLastBaseline();
    Store(*known, *key, outcome);
  }
  // Outside a trial every box below was laid out for good; inside one, when none was answered.
  if (!insideTrial || Hits == hitsBefore) {
    LastBox = &box;
    LastKey = *key;
    LastOutcome = outcome;
    LastCalls = Calls;
  }
  return value;
}

void TOrlixLayoutMemo::Refresh(TOrlixRenderItem& box) {
  auto it = Marked.find(&box);
  if (it == Marked.end()) return;
  const TInputs in = it->second.Inputs;
  const TOutcome now = OwnFields(box, 0);
  box.Margins = in.Margins;
  box.Paddings = in.Paddings;
  box.Borders = in.Borders;
  // Without a formatting context the box makes its own, as it did (see Independent).
  Compute(box, in.Cb, nullptr, in.Flag, in.X, in.Y, false, nullptr, nullptr);
  Restore(box, now);
  // A table cell's content was moved by its vertical alignment after its layout.
  if (box.GetCss().Display == cssDisplayTableCell) box.ApplyVerticalAlign();
}

float TOrlixLayoutMemo::ContentWidth(const TOrlixRenderItem& box) {
  auto it = Marked.find(const_cast<TOrlixRenderItem*>(&box));
  if (it != Marked.end() && SameOwnFields(it->second.Outcome, OwnFields(box, 0)))
    return it->second.Outcome.ContentWidth;
  Refresh(const_cast<TOrlixRenderItem&>(box));
  return box.CalcContentWidth();
}

float TOrlixLayoutMemo::Baseline(const TOrlixRenderItem& box, bool last) {
  auto it = Marked.find(const_cast<TOrlixRenderItem*>(&box));
  if (it != Marked.end() && SameOwnFields(it->second.Outcome, OwnFields(box, 0))) {
    return last ? it->second.Outcome.LastBaseline : it->second.Outcome.FirstBaseline;
  }
  Refresh(const_cast<TOrlixRenderItem&>(box));
  return last ? box.CalcLastBaseline() : box.CalcFirstBaseline();
}

void TOrlixLayoutMemo::Finish() {
  while (!Marked.empty()) {
    // The outermost marked boxes first: laying one out again brings the marked boxes below it in
    // step too.
    std::vector<TOrlixRenderItem*> outermost;
    for (const auto& [box, marked] : Marked) {
      bool inside = false;
      for (const TOrlixRenderItem* p = box->Parent; p && !inside; p = p->Parent) inside = p->FromMemo;
      if (!inside) outermost.push_back(box);
    }
    for (TOrlixRenderItem* box : outermost) {
      if (box->FromMemo) Refresh(*box);
    }
  }
}
