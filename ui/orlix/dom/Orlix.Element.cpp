/*
 * Holds the behaviour common to the nodes of the document tree: style records, box building,
 * display classification, generated content, counters and restyling. A style record may be held by
 * several elements, so edits go through GetCssForUpdate, and ShareCss hands a finished record back
 * to the document's share. Counter lookups climb from an element through its preceding siblings
 * and ancestors; they lean on a small per-thread memory of sibling searches, which a process-wide
 * epoch and the parent's child list version keep honest. UpdateDynamicStyles walks the tree from
 * the top down, recomputing elements whose selector matches have changed.
 */
#include "ui/orlix/dom/Orlix.Element.h"

#include <algorithm>
#include <atomic>

#include "ui/orlix/css/Orlix.MediaQuery.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/css/Orlix.StyleShare.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.ListMarker.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/layout/Orlix.RenderTree.h"

// While this is null, CreateBeforeElement and CreateAfterElement return null and add nothing.
TOrlixGeneratedElementFactory GeneratedElementFactory = nullptr;

namespace {

// A name's position here is the number given to ListMarkerText, so the order must stay in step
// with the numbering used there.
constexpr const char* kElementListStyleTypes =
    "none;circle;disc;square;armenian;cjk-ideographic;decimal;decimal-leading-zero;georgian;hebrew;hiragana;"
    "hiragana-iroha;katakana;katakana-iroha;lower-alpha;lower-greek;lower-latin;lower-roman;upper-alpha;upper-latin;"
    "upper-roman";

bool IsGenerated(const TOrlixElement* e) {
  return e->GetTagId() == osid__tag_before || e->GetTagId() == osid__tag_after;
}

// Strips every leading and trailing quote of either kind without pairing them: '. ' in quotes
// keeps its inner space, and text made only of quotes becomes empty.
std::string StripQuotes(std::string s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.erase(0, 1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.pop_back();
  return s;
}

}  // namespace

// An empty or unknown style name falls back to plain decimal digits, so a counter still yields
// text.
std::string FormatCounter(int32_t value, const std::string& styleName) {
  if (styleName.empty()) return std::to_string(value);
  const int32_t index = ListIndexOf(styleName, kElementListStyleTypes, -1, ';');
  if (index < 0) return std::to_string(value);
  return ListMarkerText(value, index);
}

namespace {

// The style of an element not yet computed: read only and shared by all of them, so that a page
// being parsed holds no style per element.
const TOrlixCssRef& InitialCss() {
  // The static keeps a reference of its own, so an element starting on this record sees a use
  // count above 1 and GetCssForUpdate clones it instead of writing into the common one.
  static const TOrlixCssRef css = MakeCounted<TOrlixCssProperties>();
  return css;
}

}  // namespace

TOrlixElement::TOrlixElement(TOrlixDocument* document) : Document(document), Css(InitialCss()) {}

TOrlixElement::TOrlixElement(TOrlixDocument* document, TOrlixCssRef css) : Document(document), Css(std::move(css)) {}

// Copy on write. The reference is good only until Css is replaced, so fetch it again after
// ShareCss rather than keeping it.
TOrlixCssProperties& TOrlixElement::GetCssForUpdate() {
  // A record only this element holds is neither shared nor held by the share: changed in place.
  if (Css.use_count() != 1) Css = Css->CloneForUpdate();
  // The cast is allowed because this element is the sole holder by now; no other element's style
  // can change through it.
  return const_cast<TOrlixCssProperties&>(*Css);
}

// Call once the edits are finished. A count other than 1 means the record already has other
// holders, so there is nothing to hand over.
void TOrlixElement::ShareCss() {
  if (!Document || Css.use_count() != 1) return;
  Css = Document->GetStyleShare().Share(ConstCountedCast(Css));
}

// A remembered sibling search may name this element.
TOrlixElement::~TOrlixElement() { CounterNamesChanged(); }

// Defaults for an element that takes no children: the false results tell the caller that nothing
// was linked.
void TOrlixElement::SelectAll(const TOrlixCssSelector&, std::vector<TOrlixElement*>&) {}
bool TOrlixElement::AppendChild(TOrlixElement*) { return false; }
bool TOrlixElement::InsertChildBefore(TOrlixElement*, TOrlixElement*) { return false; }
bool TOrlixElement::RemoveChild(TOrlixElement*) { return false; }
void TOrlixElement::ClearChildren() {}

// The flag is cleared even though nothing is found, so callers can read it without setting it
// first.
TOrlixElement* TOrlixElement::FindAncestor(const TOrlixCssSelector&, bool, bool& dependsOnPseudo) {
  dependsOnPseudo = false;
  return nullptr;
}

TOrlixElement* TOrlixElement::FindAdjacentSibling(TOrlixElement*, const TOrlixCssSelector&, bool, bool& flag) {
  flag = false;
  return nullptr;
}

TOrlixElement* TOrlixElement::FindPrecedingSibling(TOrlixElement*, const TOrlixCssSelector&, bool, bool& flag) {
  flag = false;
  return nullptr;
}

// The walk starts at the parent, so an element is not its own descendant; null gives false.
bool TOrlixElement::IsDescendantOf(const TOrlixElement* element) const {
  if (!element) return false;
  for (const TOrlixElement* p = Parent; p; p = p->Parent) {
    if (p == element) return true;
  }
  return false;
}

std::string TOrlixElement::GetCursor(float, float) const { return Css->Cursor; }

std::string TOrlixElement::GetTextContent() const {
  std::string text;
  AppendTextContent(text);
  return text;
}

bool TOrlixElement::IsLineBreak() const { return GetTagId() == osid_br; }

// Builds the box subtree for this element and passes its ownership to the caller. With display
// none the result is null and the children are not visited, so the whole branch has no boxes.
TOrlixRenderItem* TOrlixElement::CreateRenderItem(TOrlixRenderItem* parent) {
  const uint8_t display = Css->Display;
  if (display == cssDisplayNone) return nullptr;
  std::unique_ptr<TOrlixRenderItem> item(NewRenderItemFor(this));
  // The range test relies on the table displays being numbered without a break from
  // cssDisplayTable to cssDisplayTableRowGroup; a new display value put between them would count
  // as tabular.
  const bool tabular =
      display == cssDisplayInlineTable || (display >= cssDisplayTable && display <= cssDisplayTableRowGroup);
  if (tabular && Document) Document->AddTabular(item.get());
  // Set before the children are built, so that their creation can already look up through this
  // box.
  item->Parent = parent;
  // At most one box a child here: one allocation instead of a growing list.
  item->Children.reserve(Children.size());
  for (TOrlixElement* child : Children) {
    if (TOrlixRenderItem* c = child->CreateRenderItem(item.get())) item->AddChild(c);
  }
  return item.release();
}

// Floats still count as in flow here; callers that treat them apart must also ask IsFloated.
bool TOrlixElement::IsInFlow() const {
  return Css->Display != cssDisplayNone && Css->Position != cssPositionAbsolute && Css->Position != cssPositionFixed;
}

bool TOrlixElement::IsInlineLevel() const {
  switch (Css->Display) {
    case cssDisplayInline:
    case cssDisplayInlineBlock:
    case cssDisplayInlineTable:
    case cssDisplayInlineText:
    case cssDisplayInlineFlex:
    case cssDisplayInlineGrid:
      return true;
    default:
      return false;
  }
}

// The inline-level displays without plain inline and text runs, which can break across lines.
bool TOrlixElement::IsAtomicInline() const {
  const uint8_t d = Css->Display;
  return d == cssDisplayInlineBlock || d == cssDisplayInlineTable || d == cssDisplayInlineFlex ||
         d == cssDisplayInlineGrid;
}

// Table cells and captions are neither here nor in IsInlineLevel, so "not inline level" does not
// mean block level.
bool TOrlixElement::IsBlockLevel() const {
  const uint8_t d = Css->Display;
  return d == cssDisplayBlock || d == cssDisplayListItem || d == cssDisplayTable || d == cssDisplayFlex ||
         d == cssDisplayGrid || d == cssDisplayFlowRoot;
}

bool TOrlixElement::IsPositioned() const { return Css->Position != cssPositionStatic; }
bool TOrlixElement::IsFloated() const { return Css->Float != efNone; }

// Looks at the display value alone. Table and inline-table are not listed, so they become contexts
// only through the other tests in EstablishesBlockContext.
bool TOrlixElement::DisplayMakesOwnContext(uint8_t display) {
  switch (display) {
    case cssDisplayInlineBlock:
    case cssDisplayTableCaption:
    case cssDisplayTableCell:
    case cssDisplayFlex:
    case cssDisplayInlineFlex:
    case cssDisplayGrid:
    case cssDisplayInlineGrid:
    case cssDisplayFlowRoot:
      return true;
    default:
      return false;
  }
}

bool TOrlixElement::EstablishesBlockContext() const {
  const uint8_t d = Css->Display;
  // A text run's style is its parent's, overflow included: a run is never a context.
  if (d == cssDisplayInlineText) return false;
  // A block directly inside a flex or grid container is an item of it and keeps its floats and
  // margins to itself, whatever its own overflow or position.
  if (d == cssDisplayBlock && Parent) {
    const uint8_t p = Parent->Css->Display;
    if (p == cssDisplayFlex || p == cssDisplayInlineFlex || p == cssDisplayGrid || p == cssDisplayInlineGrid)
      return true;
  }
  if (DisplayMakesOwnContext(d)) return true;
  // Overflow other than visible on either axis: one axis clipped makes the other scroll where needed.
  return IsRoot() || IsFloated() || Css->Position == cssPositionAbsolute || Css->Position == cssPositionFixed ||
         Css->Overflow != cssOverflowVisible || Css->OverflowX != cssOverflowVisible;
}

bool TOrlixElement::IsIgnorable() const { return IsSpace() || IsComment() || Css->Display == cssDisplayNone; }

// Puts the new element ahead of all present children; null when there is no factory or it makes
// nothing.
TOrlixElement* TOrlixElement::CreateBeforeElement() {
  if (!GeneratedElementFactory) return nullptr;
  TOrlixElement* e = GeneratedElementFactory(Document, true);
  if (!e) return nullptr;
  if (Children.empty())
    AppendChild(e);
  else
    InsertChildBefore(e, Children.front());
  return e;
}

// The element is appended, so it ends up last only if the real children are already in place.
TOrlixElement* TOrlixElement::CreateAfterElement() {
  if (!GeneratedElementFactory) return nullptr;
  TOrlixElement* e = GeneratedElementFactory(Document, false);
  if (e) AppendChild(e);
  return e;
}

// A linear search on each call; null for a first child, for an element without a parent and for
// one missing from its parent's list.
TOrlixElement* TOrlixElement::PreviousSibling() const {
  if (!Parent) return nullptr;
  const auto& list = Parent->Children;
  auto it = std::find(list.begin(), list.end(), this);
  if (it == list.end() || it == list.begin()) return nullptr;
  return *(it - 1);
}

namespace {

// Counts the changes that make a remembered sibling search stale beyond its parent's child list:
// counters gaining or losing a name, and elements destroyed (a remembered holder may be one).
std::atomic<uint64_t> CounterEpoch{0};

// The last searches of preceding siblings for a counter, so that siblings styled in turn (a
// thousand paragraphs each counting) each look only at the siblings since the last search, not at
// all of them: the nearest sibling before From holding the counter was Found (null: none).
struct TSiblingSearch {
  // Used as a key and compared by address only, so an entry may outlive its parent.
  const TOrlixElement* Parent = nullptr;
  uint32_t Version = 0;
  uint64_t Epoch = 0;
  int32_t Id = 0;
  size_t From = 0;
  const TOrlixElement* At = nullptr;  // the sibling at From when the search was made
  // Not owned. It may be followed only while Epoch is current, since destroying any element
  // advances the epoch.
  TOrlixElement* Found = nullptr;
};

// A few searches, for the levels of one element's ancestors that a counter lookup walks.
constexpr size_t kSiblingSearches = 4;
// One set per thread, so the entries need no lock; only the epoch is shared between threads.
thread_local TSiblingSearch SiblingSearches[kSiblingSearches];
thread_local size_t NextSiblingSearch = 0;
constexpr size_t kShortSearch = 8;

// Matches parent and counter only. The entry may be stale: the caller checks it, and can overwrite
// it in place.
TSiblingSearch* FindSiblingSearch(const TOrlixElement* parent, int32_t id) {
  for (TSiblingSearch& s : SiblingSearches) {
    if (s.Parent == parent && s.Id == id) return &s;
  }
  return nullptr;
}

}  // namespace

// Needed when a name appears or vanishes, not when a value changes, because searches remember the
// holder and not its value. Relaxed order is enough as no other data is published through the
// epoch.
void TOrlixElement::CounterNamesChanged() { CounterEpoch.fetch_add(1, std::memory_order_relaxed); }

// Finds the nearest earlier sibling holding the counter, or null with value 0. The element itself
// is not looked at.
TOrlixElement* TOrlixElement::FindCounterInPrecedingSiblings(int32_t id, int32_t& value) {
  value = 0;
  if (!Parent) return nullptr;
  const TOrlixPointerList<TOrlixElement>& list = Parent->Children;
  const uint32_t version = Parent->GetChildListVersion();
  const uint64_t epoch = CounterEpoch.load(std::memory_order_relaxed);
  TSiblingSearch* last = FindSiblingSearch(Parent, id);
  // The size test must come before the indexing, as a stale entry's From may lie past the end of
  // the list.
  const bool valid = last && last->Version == version && last->Epoch == epoch && last->From < list.size() &&
                     list[last->From] == last->At;
  // Siblings are asked in turn: this one is usually at or just after the last search's start.
  size_t index = 0;
  // Testing these two places first spares the linear std::find when siblings are styled in order.
  if (valid && list[last->From] == this) {
    index = last->From;
  } else if (valid && last->From + 1 < list.size() && list[last->From + 1] == this) {
    index = last->From + 1;
  } else {
    auto it = std::find(list.begin(), list.end(), this);
    if (it == list.end()) return nullptr;
    index = static_cast<size_t>(it - list.begin());
  }
  // A search made from a later sibling is no help: its holder may stand after this element.
  const bool useLast = valid && last->From <= index;
  const size_t stop = useLast ? last->From : 0;
  TOrlixElement* found = useLast ? last->Found : nullptr;
  // With a last search from index 10 that found sibling 4, asking for sibling 11 tests only
  // sibling 10; if that lacks the counter, sibling 4 remains the answer.
  for (size_t i = index; i > stop; --i) {
    if (list[i - 1]->HasCounter(id)) {
      found = list[i - 1];
      break;
    }
  }
  // A short search is not worth a place: the ::before of each paragraph would push out the search
  // among the paragraphs.
  if (!last && index - stop > kShortSearch) {
    // Slots are reused in turn. Without an entry stop is 0, so only elements at index 9 or beyond
    // get here.
    last = &SiblingSearches[NextSiblingSearch];
    NextSiblingSearch = (NextSiblingSearch + 1) % kSiblingSearches;
  }
  if (last) *last = TSiblingSearch{Parent, version, epoch, id, index, this, found};
  // Read from the holder now, so increments made since the search are seen.
  if (found) value = found->FindCounters()->at(id);
  return found;
}

// At each level the element's own counters come first, then its preceding siblings from the
// nearest back, then the parent's level. The owner is returned so that the caller can change the
// counter where it lives.
bool TOrlixElement::FindCounter(int32_t id, TOrlixElement*& owner, int32_t& value) {
  for (TOrlixElement* e = this; e; e = e->Parent) {
    if (const std::map<int32_t, int32_t>* counters = e->FindCounters()) {
      auto it = counters->find(id);
      if (it != counters->end()) {
        owner = e;
        value = it->second;
        return true;
      }
    }
    if (TOrlixElement* s = e->FindCounterInPrecedingSiblings(id, value)) {
      owner = s;
      return true;
    }
  }
  owner = nullptr;
  value = 0;
  return false;
}

void TOrlixElement::ResetCounter(int32_t id, int32_t value) {
  std::map<int32_t, int32_t>* counters = MakeCounters();
  if (!counters) return;
  // The insertion flag is true only for a new name; overwriting a value leaves remembered searches
  // valid.
  if (counters->insert_or_assign(id, value).second) CounterNamesChanged();
}

void TOrlixElement::IncrementCounter(int32_t id, int32_t delta) {
  TOrlixElement* owner = nullptr;
  int32_t value = 0;
  if (FindCounter(id, owner, value)) {
    int64_t sum = static_cast<int64_t>(value) + delta;
    sum = std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX);  // counters saturate instead of wrapping
    (*owner->FindCounters())[id] = static_cast<int32_t>(sum);
    return;
  }
  // With no counter in reach, one is created on the parent so that later siblings find it. A
  // generated element first steps up to its own element: li::before adding 1 creates the counter
  // on the list with value 1, and the next li::before raises it to 2.
  TOrlixElement* start = this;
  if (IsGenerated(this)) {
    if (!Parent) return;
    start = Parent;
  }
  TOrlixElement* target = start->Parent ? start->Parent : start;
  target->ResetCounter(id, delta);
}

std::string TOrlixElement::GetCounterText(const std::string& name, const std::string& styleName) {
  TOrlixElement* owner = nullptr;
  int32_t value = 0;
  // The result can be ignored: a missing counter leaves value at 0, which is then formatted like
  // any other.
  FindCounter(NameToStringId(name), owner, value);
  return FormatCounter(value, styleName);
}

// Takes the counter name, a quoted separator and an optional style; fewer than two arguments give
// empty text.
std::string TOrlixElement::GetCountersText(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return {};
  const int32_t id = NameToStringId(arguments[0]);
  const std::string separator = StripQuotes(arguments[1]);
  const std::string style = arguments.size() > 2 ? TrimChars(arguments[2], CssWhiteSpace) : std::string();
  std::vector<std::string> found;
  // Each level adds at most one value, innermost first. An inner 2 and an outer 1 are collected as
  // 2, 1, and the reversed loop below joins them with "." as "1.2".
  for (TOrlixElement* e = this; e; e = e->Parent) {
    int32_t value = 0;
    if (e->HasCounter(id)) {
      found.push_back(FormatCounter(e->FindCounters()->at(id), style));
    } else if (e->FindCounterInPrecedingSiblings(id, value)) {
      found.push_back(FormatCounter(value, style));
    }
  }
  if (found.empty()) return FormatCounter(0, style);
  std::string text;
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    if (!text.empty()) text += separator;
    text += *it;
  }
  return text;
}

// Matches the remembered selectors again and compares with their Used marks, without altering the
// marks; stops at the first difference.
bool TOrlixElement::HasSelectorStateChanged() {
  const TOrlixUsedSelectorList* list = GetUsedSelectors();
  if (!list) return false;
  for (const TOrlixUsedSelector& used : *list) {
    const TOrlixCssSelector* sel = used.Selector;
    if (sel->MediaList && !sel->MediaList->GetIsUsed()) continue;
    const int32_t r = Select(*sel, true);
    // Only the results 0 and 1 are compared; any other result of Select does not count as a
    // change.
    if ((r == 0 && used.Used) || (r == 1 && !used.Used)) return true;
  }
  return false;
}

// Returns true if this element or any descendant was restyled.
bool TOrlixElement::UpdateDynamicStyles() {
  if (Css->Display == cssDisplayInlineText) return false;
  bool changed = false;
  if (HasSelectorStateChanged()) {
    // Must precede the computation, which works from the refreshed styles.
    RefreshStyles();
    if (Parent && Parent->IsChildHidden(this)) {
      // A child its parent hides gets display none directly instead of a full computation; the
      // record is then offered to the share again.
      GetCssForUpdate().Display = cssDisplayNone;
      ShareCss();
    } else
      ComputeStyles(true);
    changed = true;
  }
  // Children are visited even when this element is unchanged, as their own selectors may have
  // changed. The call stands inside the test so that an earlier change does not cut the walk
  // short.
  for (TOrlixElement* child : Children) {
    if (child->UpdateDynamicStyles()) changed = true;
  }
  return changed;
}
