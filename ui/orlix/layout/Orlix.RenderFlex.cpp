#include "ui/orlix/layout/Orlix.RenderFlex.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.RenderTree.h"

namespace {

// align-content indexes in "flex-start;start;flex-end;end;center;space-between;space-around;
// stretch;space-evenly".
enum : int32_t {
  kAcFlexStart = 0,
  kAcStart = 1,
  kAcFlexEnd = 2,
  kAcEnd = 3,
  kAcCenter = 4,
  kAcSpaceBetween = 5,
  kAcSpaceAround = 6,
  kAcStretch = 7,
  kAcSpaceEvenly = 8
};

// A gap's numeric value; keywords and negative values count as 0, percentages are not resolved.
float GapOf(const TOrlixCssLength& l) { return l.IsPredefined() ? 0 : std::max(0.0f, l.GetValue()); }

float ClampHeight(const TOrlixContainingBlock& cb, float h) {
  if (cb.MaxHeight.Kind != kSizeNone) h = std::min(h, cb.MaxHeight.Value);
  if (cb.MinHeight.Kind != kSizeNone) h = std::max(h, cb.MinHeight.Value);
  return h;
}

}  // namespace

// The records of a layout of a container; the items in their order (order, then document order;
// each line reversed where the direction is), each line's items a run of that order.
struct TOrlixFlexRecords {
  std::vector<TOrlixFlexItemRow> RowItems;
  std::vector<TOrlixFlexItemColumn> ColumnItems;
  std::vector<TOrlixFlexItem*> Order;
  std::vector<TOrlixFlexLine> Lines;
};

namespace {

// The records of the layouts in progress, one set for each depth of flex layouts nested in one
// another: a layout takes the set of its depth and leaves it to the next layout at that depth, so
// that after the first few layouts no layout allocates records (the records of a container's last
// layout are not kept; its baselines read what it keeps of its first line).
thread_local std::vector<std::unique_ptr<TOrlixFlexRecords>> RecordsByDepth;
thread_local size_t RecordsDepth = 0;

class TRecordsInUse {
 public:
  TRecordsInUse() {
    if (RecordsDepth == RecordsByDepth.size()) RecordsByDepth.push_back(std::make_unique<TOrlixFlexRecords>());
    Records = RecordsByDepth[RecordsDepth++].get();
  }
  ~TRecordsInUse() { --RecordsDepth; }
  TRecordsInUse(const TRecordsInUse&) = delete;
  TRecordsInUse& operator=(const TRecordsInUse&) = delete;
  TOrlixFlexRecords& Get() const { return *Records; }

 private:
  TOrlixFlexRecords* Records;
};

}  // namespace

bool IsOutOfFlowItem(const TOrlixRenderItem& b) {
  const uint8_t p = b.GetCss().Position;
  return b.GetElement() && (p == cssPositionAbsolute || p == cssPositionFixed);
}

void NoteOutOfFlowItems(TOrlixRenderBlock& box, const TOrlixContainingBlock& cb) {
  for (auto& c : box.Children) {
    if (IsOutOfFlowItem(*c)) TOrlixLayoutMemo::NoteStaticPosition(*c, cb, 0, 0);
  }
}

// ---- building ----

TOrlixRenderItem* TOrlixRenderFlex::BuildChildren() { return BuildItemChildren(*this); }

namespace {

// Whether every child is an item as it stands: no text run nor inline box that an anonymous block
// would wrap (a box without element, a block-level or an absolutely positioned one).
bool ChildrenAreItems(const TOrlixRenderBlock& box) {
  for (const auto& c : box.Children) {
    const TOrlixElement* e = c->GetElement();
    if (e && (e->GetCss().Display == cssDisplayInlineText || !(e->IsBlockLevel() || IsOutOfFlowItem(*c)))) return false;
  }
  return true;
}

}  // namespace

TOrlixRenderItem* BuildItemChildren(TOrlixRenderBlock& box) {
  TOrlixRenderBlock* self = &box;
  TOrlixElement* element = box.GetElement();
  // The commonest container: its children are built where they are, without a new list.
  if (ChildrenAreItems(box)) {
    for (auto& c : box.Children) {
      c->Parent = self;
      TOrlixRenderItem* raw = c.get();
      TOrlixRenderItem* r = raw->BuildChildren();
      if (r != raw) c.reset(r);
      c->Parent = self;
    }
    if (element) element->AddRenderItem(self);
    return self;
  }
  std::vector<std::unique_ptr<TOrlixRenderItem>> built, run;
  auto wrap = [&](TOrlixElement* parentElement, std::vector<std::unique_ptr<TOrlixRenderItem>>& boxes) {
    TOrlixHtmlTag* anon = TOrlixHtmlTag::CreateAnonymous(parentElement, "display: block");
    std::unique_ptr<TOrlixRenderItem> block = std::make_unique<TOrlixRenderBlock>(anon);
    for (auto& b : boxes) {
      TOrlixRenderItem* raw = b.get();
      TOrlixRenderItem* r = raw->BuildChildren();
      if (r != raw) b.reset(r);
      block->AddChild(std::move(b));
    }
    block->Parent = self;
    TOrlixRenderItem* r = block->BuildChildren();
    if (r != block.get()) block.reset(r);
    block->Parent = self;
    built.push_back(std::move(block));
  };
  auto flush = [&] {
    while (!run.empty() && run.back()->GetElement() && run.back()->GetElement()->IsSpace()) run.pop_back();
    if (!run.empty() && element) wrap(element, run);
    run.clear();
  };
  for (auto& c : box.Children) {
    TOrlixElement* e = c->GetElement();
    if (e && e->GetCss().Display == cssDisplayInlineText) {
      if (run.empty() && e->IsCollapsibleSpace()) continue;
      run.push_back(std::move(c));
      continue;
    }
    flush();
    if (!e || e->IsBlockLevel() || IsOutOfFlowItem(*c)) {
      c->Parent = self;
      TOrlixRenderItem* raw = c.get();
      TOrlixRenderItem* r = raw->BuildChildren();
      if (r != raw) c.reset(r);
      c->Parent = self;
      built.push_back(std::move(c));
      continue;
    }
    std::vector<std::unique_ptr<TOrlixRenderItem>> one;
    one.push_back(std::move(c));
    wrap(e, one);
  }
  flush();
  box.Children.clear();
  for (auto& b : built) box.AddChild(std::move(b));
  if (element) element->AddRenderItem(self);
  return self;
}

bool SizedAsGiven(const TOrlixRenderItem& b) {
  const TOrlixCssProperties& css = b.GetCss();
  if (!b.GetElement() || !b.AsBlock() || css.AspectRatio > 0) return false;
  return !(css.Display == cssDisplayListItem && !css.ListStyleImage.empty());
}

TOrlixContainingBlock ItemBlockWithOpenHeight(const TOrlixRenderItem& item, const TOrlixContainingBlock& cb) {
  if (cb.Height.Kind == kSizeAuto || !item.AsBlock()) return cb;
  const TOrlixCssProperties& css = item.GetCss();
  if (css.Display == cssDisplayTableCell || css.Height.HasPercent() || css.MinHeight.HasPercent() ||
      css.MaxHeight.HasPercent())
    return cb;
  TOrlixContainingBlock open = cb;
  open.Height.Kind = kSizeAuto;
  return open;
}

std::unique_ptr<TOrlixRenderItem> TOrlixRenderFlex::CloneEmpty() const {
  return std::make_unique<TOrlixRenderFlex>(Element);
}

// ---- layout ----

template <class Item>
void TOrlixRenderFlex::InitItems(TOrlixFlexRecords& r, std::vector<Item>& items, const TOrlixContainingBlock& cb,
                                 TOrlixFormattingContext* fc) {
  // Room for every child up front: the records stay where they are while the order points at them.
  std::vector<TOrlixFlexItem*>& order = r.Order;
  items.clear();
  items.reserve(Children.size());
  order.clear();
  order.reserve(Children.size());
  const TOrlixCssProperties& css = GetCss();
  for (auto& c : Children) {
    if (IsOutOfFlowItem(*c)) continue;
    Item& item = items.emplace_back(c.get());
    item.Init(cb, fc, css.AlignItems);
    item.Index = static_cast<int32_t>(order.size());
    order.push_back(&item);
  }
}

void TOrlixRenderFlex::CreateLines(TOrlixFlexRecords& r, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc,
                                   bool isRow, bool noWrap, float m) {
  const TOrlixCssProperties& css = GetCss();
  const float gap = GapOf(isRow ? css.ColumnGap : css.RowGap);
  const bool reverse = css.FlexDirection == 1 || css.FlexDirection == 3;
  const bool wrapReverse = css.FlexWrap == 2;
  std::vector<TOrlixFlexLine>& lines = r.Lines;
  std::vector<TOrlixFlexItem*>& order = r.Order;
  // The last layout's lines point into the records that are made again now.
  lines.clear();
  if (isRow)
    InitItems(r, r.RowItems, cb, fc);
  else
    InitItems(r, r.ColumnItems, cb, fc);
  const bool ordersDiffer = std::any_of(
      order.begin(), order.end(), [&](const TOrlixFlexItem* item) { return item->Order != order.front()->Order; });
  // (Order, Index) leaves no two items equal, so a sort that is not stable gives the same order.
  if (ordersDiffer) std::sort(order.begin(), order.end(), FlexItemBefore);
  // Every line but the last holds an item, and an empty last one follows a line break: there are
  // never more lines than items (one where there is none).
  lines.reserve(std::max<size_t>(order.size(), 1));
  auto newLine = [&] {
    lines.emplace_back(reverse, wrapReverse);
    lines.back().Gap = gap;
  };
  newLine();
  size_t first = 0;  // where the last line's run starts in order
  for (size_t k = 0; k < order.size(); ++k) {
    const TOrlixFlexItem& item = *order[k];
    const TOrlixElement* e = item.Item->GetElement();
    if (e && e->IsLineBreak()) {
      if (!lines.back().Items.empty()) newLine();
      continue;
    }
    if (!lines.back().Items.empty() && !noWrap && m + 0.01f < lines.back().MainSum + gap + item.MainSize) newLine();
    TOrlixFlexLine& line = lines.back();
    if (line.Items.empty()) {
      first = k;
    } else {
      line.BaseSum += gap;
      line.MainSum += gap;
    }
    line.BaseSum += item.BaseSize;
    line.MainSum += item.MainSize;
    if (!item.AutoMarginStart.IsNone()) ++line.AutoMarginStartCount;
    if (!item.AutoMarginEnd.IsNone()) ++line.AutoMarginEndCount;
    line.Items = TOrlixFlexItemRun(order.data() + first, k + 1 - first);
  }
  if (lines.back().Items.empty()) lines.pop_back();
}

float TOrlixRenderFlex::LayoutContent(bool, const TOrlixContainingBlock& given, TOrlixFormattingContext* fc, float x,
                                      float y) {
  // The items' percentages resolve against the content box, also where a border-box width holds
  // padding and borders (as a block hands its children the room of its content box).
  TOrlixContainingBlock cb = given;
  cb.Width.Value = given.Width2.Value;
  const TOrlixCssProperties& css = GetCss();
  const bool isRow = css.FlexDirection <= 1;
  const bool reverse = css.FlexDirection == 1 || css.FlexDirection == 3;
  bool noWrap = css.FlexWrap == 0;
  const bool borderBox = css.BoxSizing == cssBoxSizingBorderBox;
  const float vpb = borderBox ? VertPaddingBorder() : 0;
  float m = 0;
  bool autoMain = false;
  if (isRow) {
    m = cb.Width2.Value;
  } else if (cb.Height.Kind != kSizeAuto) {
    m = ClampHeight(cb, cb.Height.Value - vpb);
  } else {
    autoMain = true;
    if (noWrap || cb.MaxHeight.Kind == kSizeNone)
      noWrap = true;
    else
      m = ClampHeight(cb, cb.MaxHeight.Value);
  }
  const TRecordsInUse records;
  std::vector<TOrlixFlexLine>& lines = records.Get().Lines;
  CreateLines(records.Get(), cb, fc, isRow, noWrap, m);
  const TOrlixFlexLine* defining = nullptr;
  if (autoMain) {
    float most = 0;
    for (const auto& l : lines) {
      if (!defining || l.MainSum > most) {
        most = l.MainSum;
        defining = &l;
      }
    }
    m = ClampHeight(cb, most);
  }
  // The only line of a row that may not wrap, in a definite height with no padding or border that
  // a border-box height holds, is that height (clamped by the limits) whatever its items' heights.
  // The only line of a wrapping row stretched to the room is its items' height where they are
  // taller: with a height of its own the row lays its stretched items out at their content's
  // height first. One given its height from outside (stretched itself) takes the line at that
  // height unless the items that its stretched items' layouts cannot change are taller: laid out
  // at their content's height first, the stretched items would lay the boxes below out at one more
  // height on every level of nested wrapping rows with a percentage minimum.
  const bool crossKnown = isRow &&
                          (css.FlexWrap == 0 || (css.AlignContent == kAcStretch && css.Height.IsPredefined())) &&
                          lines.size() == 1 && cb.Height.Kind != kSizeAuto && vpb == 0;
  ContentWidth = 0;
  float result = 0, cross = 0, mostMain = 0, longestLine = 0;
  for (auto& l : lines) {
    if (isRow) {
      result += l.BaseSum;
      longestLine = std::max(longestLine, l.MainSum);
      float sum = 0, largest = 0;
      for (const auto& it : l.Items) {
        sum += it->MinSize;
        largest = std::max(largest, it->MinSize);
      }
      ContentWidth = std::max(ContentWidth, noWrap ? sum + l.GapTotal() : largest);
    }
    l.CrossSizeKnown = crossKnown;
    l.MultiLine = css.FlexWrap != 0;
    l.CrossFromItems = !isRow && (lines.size() > 1 || (css.FlexWrap != 0 && css.AlignContent != kAcStretch));
    l.LayoutItems(&l == defining && l.MainSum == m, isRow, cb, fc, m);
    cross += l.CrossSize;
    mostMain = std::max(mostMain, l.MainSum);
    if (reverse) std::reverse(l.Items.begin(), l.Items.end());
  }
  if (m == 0) m = mostMain;
  // A measure of the content's min-content or max-content width: its longest line of hypothetical
  // sizes (the items side by side where the room is unbounded, each on a line of its own, or all on
  // one that may not wrap, where there is none).
  if (isRow && (cb.Mode & kCbMeasuring) && (cb.Mode & kCbIntrinsic)) result = longestLine;
  const float crossGap = GapOf(isRow ? css.RowGap : css.ColumnGap);
  if (lines.size() > 1) cross += crossGap * static_cast<float>(lines.size() - 1);
  float freeCross = 0;
  if (!isRow) {
    freeCross = cb.Width2.Value - cross;
    result = cross;
    // A measure of a column whose lines do not fit side by side in the room (its min-content
    // width, measured in none) is its widest line's: it breaks no item, only the lines overflow.
    if ((cb.Mode & kCbMeasuring) && (cb.Mode & kCbIntrinsic) && lines.size() > 1 && freeCross < 0) {
      result = 0;
      for (const auto& l : lines) result = std::max(result, l.CrossSize);
    }
  } else if (cb.Height.Kind == kSizeAuto) {
    if (cb.MinHeight.Kind != kSizeNone && cross < cb.MinHeight.Value) freeCross = cb.MinHeight.Value - cross;
  } else {
    freeCross = ClampHeight(cb, cb.Height.Value - vpb) - cross;
  }
  PlaceLines(lines, cb, freeCross, crossGap, css.FlexWrap == 0 && lines.size() == 1);
  // To the bit: the sum of the items' height and the room left could differ from it in the last bit.
  if (crossKnown) {
    const float known = ClampHeight(cb, cb.Height.Value);
    if (css.FlexWrap == 0 || cross <= known) lines.front().CrossSize = known;
  }
  int32_t justify = css.JustifyContent;
  if (!isRow && (justify == cssJustifyContentLeft || justify == cssJustifyContentRight)) {
    justify = cssJustifyContentStart;
  }
  Pos.Height = 0;
  for (auto& l : lines) Pos.Height = std::max(Pos.Height, l.PlaceItems(justify, isRow, cb, fc, m));
  FirstLine = TFirstLine{};
  if (!lines.empty()) {
    const TOrlixFlexLine& l = lines.front();
    FirstLine.Baseline = l.FirstBaseline;
    FirstLine.CrossStart = l.CrossStart;
    FirstLine.CrossSize = l.CrossSize;
    FirstLine.FirstItem = l.Items.empty() ? nullptr : l.Items.front()->Item;
    FirstLine.Exists = true;
  }
  NoteOutOfFlowItems(*this, cb);
  Pos.X = x + LeftEdges();
  Pos.Y = y + TopEdges();
  return result;
}

void TOrlixRenderFlex::PlaceLines(std::vector<TOrlixFlexLine>& lines, const TOrlixContainingBlock& cb, float freeCross,
                                  float crossGap, bool singleNoWrap) {
  const TOrlixCssProperties& css = GetCss();
  const auto n = static_cast<float>(lines.size());
  int32_t a = singleNoWrap ? static_cast<int32_t>(kAcStretch) : static_cast<int32_t>(css.AlignContent);
  if (a == kAcSpaceBetween && (lines.size() == 1 || freeCross < 0)) a = kAcFlexStart;
  // Spaces around the lines fall back to their centre, but safely: lines that overflow the
  // container stand at its start edge (the top, whichever way the lines wrap).
  if ((a == kAcSpaceAround || a == kAcSpaceEvenly) && (lines.size() == 1 || freeCross < 0))
    a = freeCross < 0 ? kAcStart : kAcCenter;
  if (a == kAcStretch && freeCross > 0 && !lines.empty()) {
    for (auto& l : lines) l.CrossSize += freeCross / n;
    // A column's only line takes the container's width as it is (the sum could differ from it in
    // the last bit), so that its stretched items get the width they had as they came.
    if (lines.size() == 1 && css.FlexDirection > 1) lines.front().CrossSize = cb.Width2.Value;
    freeCross = 0;
  } else if (freeCross < 0 && css.FlexDirection > 1 && !(cb.Mode & kCbMeasuring) && !lines.empty()) {
    // A column's lines are no wider than the column (as with a width set) even when an item's
    // content is wider, and its only line that may not wrap is as wide: its stretched items get
    // the width they had as they came, not their content's, which would lay everything below out
    // at one more width on every level of a nest whose room has fallen below its content.
    float cross = lines.size() > 1 ? crossGap * (n - 1) : 0;
    for (auto& l : lines) {
      l.CrossSize = std::min(l.CrossSize, cb.Width2.Value);
      cross += l.CrossSize;
    }
    if (singleNoWrap) lines.front().CrossSize = cross = cb.Width2.Value;
    freeCross = cb.Width2.Value - cross;
  }
  const bool wrapReverse = css.FlexWrap == 2;
  if (wrapReverse) std::reverse(lines.begin(), lines.end());
  float p = 0, before = 0, between = 0;
  switch (a) {
    case kAcFlexEnd:
      p = wrapReverse ? 0 : freeCross;
      break;
    case kAcStart:
      p = 0;
      break;
    case kAcEnd:
      p = freeCross;
      break;
    case kAcCenter:
      p = freeCross / 2;
      break;
    case kAcSpaceBetween:
      if (lines.size() >= 2) between = freeCross / (n - 1);
      break;
    case kAcSpaceAround:
      before = freeCross / (2 * n);
      between = before;
      break;
    case kAcSpaceEvenly:
      before = freeCross / (n + 1);
      break;
    default:  // flex-start, stretch
      p = wrapReverse ? freeCross : 0;
      break;
  }
  for (size_t k = 0; k < lines.size(); ++k) {
    p += before;
    if (k > 0 && crossGap > 0) p += crossGap;
    lines[k].CrossStart = p;
    p += lines[k].CrossSize + between;
  }
}

float TOrlixRenderFlex::Baseline(bool last) const {
  const float top = TopEdges();
  const TFirstLine& l = FirstLine;
  if (l.Exists && GetCss().FlexDirection <= 1 && l.Baseline.Kind != 0)
    return top + l.CrossStart + l.Baseline.OffsetFromTop(l.CrossSize);
  if (!l.FirstItem) return Pos.Height + TopEdges() + BottomEdges();
  const TOrlixRenderItem* first = l.FirstItem;
  return top + (last ? first->GetLastBaseline() : first->GetFirstBaseline());
}

float TOrlixRenderFlex::CalcFirstBaseline() const { return Baseline(false); }
float TOrlixRenderFlex::CalcLastBaseline() const { return Baseline(true); }

void RegisterRenderFlex() {
  FlexClass = [](TOrlixElement* e) -> TOrlixRenderBlock* { return new TOrlixRenderFlex(e); };
}
