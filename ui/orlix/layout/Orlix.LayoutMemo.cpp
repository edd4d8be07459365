#include "ui/orlix/layout/Orlix.LayoutMemo.h"

#include <cstring>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

namespace {

thread_local TOrlixLayoutMemo* CurrentMemo = nullptr;

// A box's layouts remembered at most; nested containers ask for a handful of sizes each.
constexpr size_t kEntriesPerBox = 32;

// Inputs compare bit for bit: -0 and 0 may lay out differently, and a NaN must not miss forever.
bool SameBits(float a, float b) {
  uint32_t x = 0, y = 0;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

bool SameSpec(const TOrlixSizeSpec& a, const TOrlixSizeSpec& b) {
  return a.Kind == b.Kind && SameBits(a.Value, b.Value);
}

bool SameEdges(const TOrlixMargins& a, const TOrlixMargins& b) {
  return SameBits(a.Left, b.Left) && SameBits(a.Right, b.Right) && SameBits(a.Top, b.Top) &&
         SameBits(a.Bottom, b.Bottom);
}

bool SameBlock(const TOrlixContainingBlock& a, const TOrlixContainingBlock& b) {
  return a.Mode == b.Mode && a.Index == b.Index && SameSpec(a.Width, b.Width) && SameSpec(a.Width2, b.Width2) &&
         SameSpec(a.MinWidth, b.MinWidth) && SameSpec(a.MaxWidth, b.MaxWidth) && SameSpec(a.Height, b.Height) &&
         SameSpec(a.MinHeight, b.MinHeight) && SameSpec(a.MaxHeight, b.MaxHeight);
}

bool IsOutOfFlowBox(const TOrlixRenderItem& box) {
  const uint8_t p = box.GetCss().Position;
  return box.GetElement() && (p == cssPositionAbsolute || p == cssPositionFixed);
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
  for (auto& [box, entry] : Marked) box->FromMemo = false;
  CurrentMemo = Previous;
}

TOrlixLayoutMemo* TOrlixLayoutMemo::Current() { return CurrentMemo; }

void TOrlixLayoutMemo::NoteMoved() {
  if (CurrentMemo) CurrentMemo->LastBox = nullptr;
}

TOrlixLayoutMemo::TKey TOrlixLayoutMemo::MakeKey(const TOrlixRenderItem& box, const TOrlixContainingBlock& cb,
                                                 bool flag, float x, float y) {
  TKey k;
  k.Cb = cb;
  // A limit that is none has a value no layout reads (only copies): the width it was made from.
  for (TOrlixSizeSpec* limit : {&k.Cb.MinWidth, &k.Cb.MaxWidth, &k.Cb.MinHeight, &k.Cb.MaxHeight}) {
    if (limit->Kind == kSizeNone) limit->Value = 0;
  }
  k.Margins = box.Margins;
  k.Paddings = box.Paddings;
  k.Borders = box.Borders;
  k.X = x;
  k.Y = y;
  k.Flag = flag;
  return k;
}

bool TOrlixLayoutMemo::SameKey(const TKey& a, const TKey& b) {
  return a.Flag == b.Flag && SameBits(a.X, b.X) && SameBits(a.Y, b.Y) && SameEdges(a.Margins, b.Margins) &&
         SameEdges(a.Paddings, b.Paddings) && SameEdges(a.Borders, b.Borders) && SameBlock(a.Cb, b.Cb);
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

// A box laid out without a formatting context makes its own.
bool TOrlixLayoutMemo::Independent(const TOrlixRenderItem& box, const TOrlixFormattingContext* fc) {
  return box.GetElement() && (!fc || KeepsToItself(box));
}

bool TOrlixLayoutMemo::HoldsOutOfFlow(const TOrlixRenderItem& box) {
  if (auto it = OutOfFlowInside.find(&box); it != OutOfFlowInside.end()) return it->second;
  bool holds = IsOutOfFlowBox(box);
  for (const auto& c : box.Children) {
    if (holds) break;
    holds = c && HoldsOutOfFlow(*c);
  }
  OutOfFlowInside.emplace(&box, holds);
  return holds;
}

const TOrlixLayoutMemo::TEntry* TOrlixLayoutMemo::Find(const TOrlixRenderItem& box, const TKey& key) const {
  auto it = Entries.find(&box);
  if (it == Entries.end()) return nullptr;
  for (const TEntry& e : it->second) {
    if (SameKey(e.Key, key)) return &e;
  }
  return nullptr;
}

void TOrlixLayoutMemo::Store(const TOrlixRenderItem& box, const TEntry& entry) {
  std::vector<TEntry>& list = Entries[&box];
  if (list.size() >= kEntriesPerBox) list.erase(list.begin());
  list.push_back(entry);
}

void TOrlixLayoutMemo::Mark(TOrlixRenderItem& box, const TEntry& entry) {
  box.FromMemo = true;
  Marked.insert_or_assign(&box, entry);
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
  if (!Independent(box, fc)) return Compute(box, own, fc, flag, x, y, trialCall, nullptr);
  const TKey key = MakeKey(box, own, flag, x, y);
  if (LastBox == &box && LastCalls == Calls && SameKey(Last.Key, key)) {
    ++Calls;
    Restore(box, Last.Outcome);
    return Last.Outcome.Value;
  }
  if (TrialDepth > 0 || trialCall) {
    if (const TEntry* hit = Find(box, key); hit && !HoldsOutOfFlow(box)) {
      ++Calls;
      ++Hits;
      const TEntry entry = *hit;
      Restore(box, entry.Outcome);
      Mark(box, entry);
      return entry.Outcome.Value;
    }
  }
  return Compute(box, own, fc, flag, x, y, trialCall, &key);
}

float TOrlixLayoutMemo::Compute(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc,
                                bool flag, float x, float y, bool trial, const TKey* key) {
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
  TEntry entry{*key, OwnFields(box, value)};
  if (insideTrial) {
    entry.Outcome.ContentWidth = box.GetContentWidth();
    entry.Outcome.FirstBaseline = box.GetFirstBaseline();
    entry.Outcome.LastBaseline = box.GetLastBaseline();
    Store(box, entry);
  }
  // Outside a trial every box below was laid out for good; inside one, when none was answered.
  if (!insideTrial || Hits == hitsBefore) {
    LastBox = &box;
    Last = entry;
    LastCalls = Calls;
  }
  return value;
}

void TOrlixLayoutMemo::Refresh(TOrlixRenderItem& box) {
  auto it = Marked.find(&box);
  if (it == Marked.end()) return;
  const TKey key = it->second.Key;
  const TOutcome now = OwnFields(box, 0);
  box.Margins = key.Margins;
  box.Paddings = key.Paddings;
  box.Borders = key.Borders;
  // Without a formatting context the box makes its own, as it did (see Independent).
  Compute(box, key.Cb, nullptr, key.Flag, key.X, key.Y, false, nullptr);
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
    for (const auto& [box, entry] : Marked) {
      bool inside = false;
      for (const TOrlixRenderItem* p = box->Parent; p && !inside; p = p->Parent) inside = p->FromMemo;
      if (!inside) outermost.push_back(box);
    }
    for (TOrlixRenderItem* box : outermost) {
      if (box->FromMemo) Refresh(*box);
    }
  }
}
