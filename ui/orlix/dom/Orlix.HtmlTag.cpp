#include "ui/orlix/dom/Orlix.HtmlTag.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "ui/orlix/css/Orlix.DeclarationCache.h"
#include "ui/orlix/css/Orlix.MediaQuery.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/css/Orlix.StyleShare.h"
#include "ui/orlix/css/Orlix.Stylesheet.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.ElMisc.h"
#include "ui/orlix/dom/Orlix.ElSvg.h"
#include "ui/orlix/dom/Orlix.ElTable.h"
#include "ui/orlix/dom/Orlix.ElText.h"
#include "ui/orlix/dom/Orlix.ScratchList.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

bool IsTextRun(const TOrlixElement* e) { return e->GetCss().Display == cssDisplayInlineText; }

bool IsGeneratedElement(const TOrlixElement* e) {
  return e->GetTagId() == osid__tag_before || e->GetTagId() == osid__tag_after;
}

// Sibling combinators and structural pseudo-classes see element siblings only: text runs,
// comments and generated ::before/::after boxes share the child list but are no siblings.
bool IsSiblingElement(const TOrlixElement* e) { return !IsTextRun(e) && !e->IsComment() && !IsGeneratedElement(e); }

// A dimension or percentage given to the property parser as if it had been written in CSS.
void DeclareTokens(TOrlixStyle& style, int32_t id, const std::string& cssText) {
  style.AddProperty(id, cssText, "", false);
}

}  // namespace

TOrlixHtmlTag::TOrlixHtmlTag(TOrlixDocument* document) : TOrlixElement(document) {}

TOrlixHtmlTag::~TOrlixHtmlTag() = default;

TOrlixHtmlTag* TOrlixHtmlTag::CreateAnonymous(TOrlixElement* parent, const std::string& declarations) {
  auto* tag = new TOrlixHtmlTag(parent->GetDocument());
  tag->Anonymous = true;
  if (parent->GetDocument()) parent->GetDocument()->AddElement(tag);
  TOrlixStyle style;
  if (TOrlixDocument* doc = parent->GetDocument())
    doc->GetDeclarationCache().AddTo(style, declarations);
  else
    style.AddDeclarations(declarations, "");
  tag->AddStyle(style);
  tag->SetParent(parent);
  tag->ComputeStyles(true);
  return tag;
}

void TOrlixHtmlTag::SelectAll(const TOrlixCssSelector& selector, std::vector<TOrlixElement*>& result) {
  if (Select(selector, true) & kSelectMatch) result.push_back(this);
  for (TOrlixElement* child : Children) child->SelectAll(selector, result);
}

bool TOrlixHtmlTag::AppendChild(TOrlixElement* element) {
  if (!element) return false;
  element->SetParent(this);
  Children.push_back(element);
  ++ChildListVersion;
  return true;
}

bool TOrlixHtmlTag::InsertChildBefore(TOrlixElement* element, TOrlixElement* existing) {
  if (!element) return false;
  if (!existing) return AppendChild(element);
  auto it = std::find(Children.begin(), Children.end(), existing);
  if (it == Children.end()) return false;
  element->SetParent(this);
  Children.insert(it, element);
  ++ChildListVersion;
  return true;
}

bool TOrlixHtmlTag::RemoveChild(TOrlixElement* element) {
  if (!element || element->GetParent() != this) return false;
  auto it = std::find(Children.begin(), Children.end(), element);
  if (it == Children.end()) return false;
  element->SetParent(nullptr);
  Children.erase(it);
  ++ChildListVersion;
  return true;
}

void TOrlixHtmlTag::ClearChildren() {
  TOrlixPointerList<TOrlixElement> list;
  list.swap(Children);
  ++ChildListVersion;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    (*it)->SetParent(nullptr);
    if (Document) Document->DeleteElementTree(*it);
  }
  ChildIndexCache = 0;
}

std::string TOrlixHtmlTag::GetTagName() const { return TagId < 0 ? std::string() : StringIdToName(TagId); }

void TOrlixHtmlTag::SetTagName(const std::string& name) { TagId = NameToStringId(AsciiLowerCase(name)); }

void TOrlixHtmlTag::SetAttr(const std::string& name, const std::string& value) {
  Attributes.insert_or_assign(name, value);
  NoteAttr(name, value);
}

void TOrlixHtmlTag::TakeAttr(std::string name, std::string value) {
  const TOrlixHtmlAttribute& a = Attributes.insert_or_assign(std::move(name), std::move(value));
  NoteAttr(a.Name, a.Value);
}

void TOrlixHtmlTag::TakeAttrList(std::vector<TOrlixHtmlAttribute>& list) {
  if (Attributes.TakeAll(list)) {
    for (const TOrlixHtmlAttribute& a : Attributes) NoteAttr(a.Name, a.Value);
    return;
  }
  for (TOrlixHtmlAttribute& a : list) TakeAttr(std::move(a.Name), std::move(a.Value));
  list.clear();
}

void TOrlixHtmlTag::NoteAttr(const std::string& name, const std::string& value) {
  // Compared without a lowered copy: every attribute of a page passes here, few are these two.
  const bool quirks = Document && Document->QuirksMode() == qmQuirks;
  if (SameTextLower(name, "class")) {
    const std::string v = quirks ? AsciiLowerCase(value) : value;
    ClassNames.clear();
    ClassIds.clear();
    SplitTokens(v, ClassNames, CssWhiteSpace, "", "\"");
    for (const auto& n : ClassNames) ClassIds.push_back(InternName(n));
    std::sort(ClassIds.begin(), ClassIds.end());
  } else if (SameTextLower(name, "id")) {
    IdAttrId = InternName(quirks ? AsciiLowerCase(value) : value);
  }
}

std::string TOrlixHtmlTag::GetAttr(const std::string& name, const std::string& defaultValue) const {
  auto it = Attributes.find(name);
  return it == Attributes.end() ? defaultValue : it->Value;
}

std::string TOrlixHtmlTag::GetDebugName() const { return Anonymous ? "anon [html_tag]" : GetTagName() + " [html_tag]"; }

TOrlixContainer* TOrlixHtmlTag::GetContainer() const { return Document ? Document->GetContainer() : nullptr; }

namespace {

// Inline where it is asked of every element of a page.
inline bool IsFormControlTag(int32_t tag) {
  switch (tag) {
    case osid_button:
    case osid_fieldset:
    case osid_input:
    case osid_optgroup:
    case osid_option:
    case osid_select:
    case osid_textarea:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool TOrlixHtmlTag::IsFormControl() const { return IsFormControlTag(TagId); }

bool TOrlixHtmlTag::IsDisabled() const {
  if (!IsFormControl()) return false;
  if (HasAttr("disabled")) return true;
  const TOrlixElement* below = this;
  for (const TOrlixElement* p = Parent; p; below = p, p = p->GetParent()) {
    const auto* tag = dynamic_cast<const TOrlixHtmlTag*>(p);
    if (!tag || tag->TagId != osid_fieldset || !tag->HasAttr("disabled")) continue;
    const TOrlixElement* legend = nullptr;
    for (const TOrlixElement* c : tag->Children) {
      if (c->GetTagId() == osid_legend) {
        legend = c;
        break;
      }
    }
    if (!legend || below != legend) return true;
  }
  return false;
}

bool TOrlixHtmlTag::LangMatches(const std::string& language) const { return Document && Document->MatchLang(language); }

// ---- selector matching ----

int32_t TOrlixHtmlTag::SelectList(TOrlixCssSelectorSpan list, bool apply) {
  for (const TOrlixCssSelector* sel : list) {
    if (const int32_t r = Select(*sel, apply)) return r;
  }
  return 0;
}

namespace {

// Whether the names an element and its ancestors have (own: those of the element and its
// ancestors, above: those of its ancestors alone) leave the selector a chance: its rightmost
// compound asks for names of the element, and each compound reached through child and
// descendant combinators for names of an ancestor. Past a sibling combinator nothing is asked.
bool NamesMayMatch(const TOrlixCssSelector& selector, uint64_t own, uint64_t above) {
  return (selector.Names & ~own) == 0 && (selector.AncestorNames & ~above) == 0;
}

}  // namespace

int32_t TOrlixHtmlTag::Select(const TOrlixCssSelector& selector, bool apply) {
  int32_t r = SelectCompound(selector.Compound, apply);
  if (r == 0 || !selector.Left) return r;
  if (!Parent) return 0;
  bool depends = false;
  switch (selector.Combinator) {
    case kCombinatorDescendant:
      if (Document && Document->MakesDeclaredStylesLate()) {
        const TOrlixHtmlTag* parent = Parent->AsHtmlTag();
        if (parent && (selector.Left->Names & ~parent->AncestorNames) != 0) return 0;
      }
      if (!FindAncestor(*selector.Left, apply, depends)) return 0;
      if (depends) r |= kSelectStructural;
      return r;
    case kCombinatorChild: {
      const int32_t p = Parent->Select(*selector.Left, apply);
      if (p == 0) return 0;
      return r | p;
    }
    case kCombinatorNextSibling:
      if (!Parent->FindAdjacentSibling(this, *selector.Left, apply, depends)) return 0;
      if (depends) r |= kSelectStructural;
      return r;
    case kCombinatorSubsequentSibling:
      if (!Parent->FindPrecedingSibling(this, *selector.Left, apply, depends)) return 0;
      if (depends) r |= kSelectStructural;
      return r;
    default:
      return 0;
  }
}

int32_t TOrlixHtmlTag::SelectCompound(const TOrlixCompoundSelector& compound, bool apply) {
  if (compound.TagId != UniversalNameId && compound.TagId != TagId) return 0;
  int32_t flags = kSelectMatch;
  for (const TOrlixAttrSelector& c : compound.Items) {
    switch (c.Kind) {
      case askClass:
        if (!std::binary_search(ClassIds.begin(), ClassIds.end(), c.NameId)) return 0;
        break;
      case askId:
        if (c.NameId != IdAttrId) return 0;
        break;
      case askPseudoElement: {
        const bool alone = compound.Items.size() == 1 && compound.TagId == UniversalNameId;
        if (c.NameId == osid_after) {
          if (alone && TagId != osid__tag_after) return 0;
          if (!alone) flags |= kSelectAfter;
        } else if (c.NameId == osid_before) {
          if (alone && TagId != osid__tag_before) return 0;
          if (!alone) flags |= kSelectBefore;
        } else {
          return 0;
        }
        break;
      }
      case askPseudoClass:
        if (!apply)
          flags |= kSelectStructural;
        else if (!MatchPseudoClass(c))
          return 0;
        break;
      case askAttribute:
        if (!MatchAttribute(c)) return 0;
        break;
    }
  }
  return flags;
}

bool TOrlixHtmlTag::MatchAttribute(const TOrlixAttrSelector& c) const {
  // Most elements have no attribute at all: no name to look up.
  if (Attributes.empty()) return false;
  auto it = Attributes.find(StringIdToName(c.NameId));
  if (it == Attributes.end()) return false;
  const std::string lowered = c.CaseInsensitive ? AsciiLowerCase(it->Value) : std::string();
  const std::string& value = c.CaseInsensitive ? lowered : it->Value;
  const std::string_view want = c.Value;
  switch (c.Operator) {
    case 0:
      return true;
    case '=':
      return value == want;
    case '~': {
      if (want.empty()) return false;
      std::vector<std::string> tokens;
      SplitTokens(value, tokens, CssWhiteSpace, "", "\"");
      return std::find(tokens.begin(), tokens.end(), want) != tokens.end();
    }
    case '|':
      return value == want ||
             (value.size() > want.size() && value.compare(0, want.size(), want) == 0 && value[want.size()] == '-');
    case '^':
      return !want.empty() && value.compare(0, want.size(), want) == 0;
    case '$':
      return !want.empty() && value.size() >= want.size() &&
             value.compare(value.size() - want.size(), want.size(), want) == 0;
    case '*':
      return !want.empty() && value.find(want) != std::string::npos;
    default:
      return false;
  }
}

bool TOrlixHtmlTag::MatchPseudoClass(const TOrlixAttrSelector& c) {
  const int32_t a = c.NthA, b = c.NthB;
  const TOrlixCssSelectorSpan* list = c.Selectors;
  switch (c.NameId) {
    case osid_only_child:
      return Parent && Parent->IsOnlyChild(this, false);
    case osid_only_of_type:
      return Parent && Parent->IsOnlyChild(this, true);
    case osid_first_child:
      return Parent && Parent->IsNthChild(this, 0, 1, false, nullptr);
    case osid_first_of_type:
      return Parent && Parent->IsNthChild(this, 0, 1, true, nullptr);
    case osid_last_child:
      return Parent && Parent->IsNthLastChild(this, 0, 1, false, nullptr);
    case osid_last_of_type:
      return Parent && Parent->IsNthLastChild(this, 0, 1, true, nullptr);
    case osid_nth_child:
      return Parent && (a != 0 || b != 0) && Parent->IsNthChild(this, a, b, false, list);
    case osid_nth_of_type:
      return Parent && (a != 0 || b != 0) && Parent->IsNthChild(this, a, b, true, nullptr);
    case osid_nth_last_child:
      return Parent && (a != 0 || b != 0) && Parent->IsNthLastChild(this, a, b, false, list);
    case osid_nth_last_of_type:
      return Parent && (a != 0 || b != 0) && Parent->IsNthLastChild(this, a, b, true, nullptr);
    case osid_is:
      return list && SelectList(*list, true) != 0;
    case osid_not:
      return !(list && SelectList(*list, true) != 0);
    case osid_lang:
      return LangMatches(std::string(c.Value));
    case osid_disabled:
      return IsDisabled();
    case osid_enabled:
      return IsFormControl() && !IsDisabled();
    case osid_empty:
      for (const TOrlixElement* child : Children) {
        if (child->IsComment() || IsGeneratedElement(child)) continue;
        if (IsTextRun(child) && child->GetText().empty()) continue;
        return false;
      }
      return true;
    default:
      return HasPseudoClass(c.NameId);
  }
}

TOrlixElement* TOrlixHtmlTag::FindAncestor(const TOrlixCssSelector& selector, bool apply, bool& dependsOnPseudo) {
  dependsOnPseudo = false;
  for (TOrlixElement* p = Parent; p; p = p->GetParent()) {
    const int32_t r = p->Select(selector, apply);
    if (r) {
      dependsOnPseudo = (r & kSelectStructural) != 0;
      return p;
    }
  }
  return nullptr;
}

int32_t TOrlixHtmlTag::ChildIndex(const TOrlixElement* child) {
  const int32_t n = static_cast<int32_t>(Children.size());
  if (ChildIndexCache + 1 < n && Children[ChildIndexCache + 1] == child) return ++ChildIndexCache;
  if (ChildIndexCache < n && Children[ChildIndexCache] == child) return ChildIndexCache;
  auto it = std::find(Children.begin(), Children.end(), child);
  if (it == Children.end()) return -1;
  ChildIndexCache = static_cast<int32_t>(it - Children.begin());
  return ChildIndexCache;
}

TOrlixElement* TOrlixHtmlTag::FindAdjacentSibling(TOrlixElement* child, const TOrlixCssSelector& selector, bool apply,
                                                  bool& flag) {
  flag = false;
  if (IsTextRun(child)) return nullptr;
  const int32_t index = ChildIndex(child);
  for (int32_t i = index - 1; i >= 0; --i) {
    TOrlixElement* s = Children[i];
    if (!IsSiblingElement(s)) continue;
    const int32_t r = s->Select(selector, apply);
    if (!r) return nullptr;
    flag = (r & kSelectStructural) != 0;
    return s;
  }
  return nullptr;
}

TOrlixElement* TOrlixHtmlTag::FindPrecedingSibling(TOrlixElement* child, const TOrlixCssSelector& selector, bool apply,
                                                   bool& flag) {
  flag = false;
  if (IsTextRun(child)) return nullptr;
  const int32_t index = ChildIndex(child);
  for (int32_t i = 0; i < index; ++i) {
    TOrlixElement* s = Children[i];
    if (!IsSiblingElement(s)) continue;
    if (const int32_t r = s->Select(selector, apply)) {
      flag = (r & kSelectStructural) != 0;
      return s;
    }
  }
  return nullptr;
}

namespace {

bool CountsForNth(TOrlixElement* sibling, const TOrlixElement* child, bool ofType, const TOrlixCssSelectorSpan* list) {
  if (list && !list->empty()) return sibling->SelectList(*list, true) != 0;
  if (ofType) return sibling->GetTagId() == child->GetTagId();
  return true;
}

bool NthHolds(int32_t a, int32_t b, int32_t position) {
  const int64_t d = static_cast<int64_t>(position) - b;
  if (a == 0) return d == 0;
  return static_cast<int64_t>(a) * d >= 0 && d % a == 0;
}

}  // namespace

bool TOrlixHtmlTag::IsNthChild(const TOrlixElement* child, int32_t a, int32_t b, bool ofType,
                               const TOrlixCssSelectorSpan* list) {
  int32_t position = 1;
  for (TOrlixElement* s : Children) {
    if (!IsSiblingElement(s)) continue;
    const bool counts = CountsForNth(s, child, ofType, list);
    if (s == child) return counts && NthHolds(a, b, position);
    if (counts) {
      ++position;
      if (a == 0 && position > b) return false;
    }
  }
  return false;
}

bool TOrlixHtmlTag::IsNthLastChild(const TOrlixElement* child, int32_t a, int32_t b, bool ofType,
                                   const TOrlixCssSelectorSpan* list) {
  int32_t position = 1;
  for (auto it = Children.rbegin(); it != Children.rend(); ++it) {
    TOrlixElement* s = *it;
    if (!IsSiblingElement(s)) continue;
    const bool counts = CountsForNth(s, child, ofType, list);
    if (s == child) return counts && NthHolds(a, b, position);
    if (counts) ++position;
  }
  return false;
}

bool TOrlixHtmlTag::IsOnlyChild(const TOrlixElement* child, bool ofType) const {
  int32_t count = 0;
  for (const TOrlixElement* s : Children) {
    if (!IsSiblingElement(s)) continue;
    if (!ofType || s->GetTagId() == child->GetTagId()) ++count;
  }
  return count < 2;
}

// ---- dynamic state ----

bool TOrlixHtmlTag::HasPseudoClass(int32_t id) const {
  return std::find(PseudoClasses.begin(), PseudoClasses.end(), id) != PseudoClasses.end();
}

bool TOrlixHtmlTag::SetPseudoClass(int32_t id, bool on) {
  auto it = std::find(PseudoClasses.begin(), PseudoClasses.end(), id);
  bool changed = false;
  if (on && it == PseudoClasses.end()) {
    PseudoClasses.push_back(id);
    changed = true;
  } else if (!on && it != PseudoClasses.end()) {
    PseudoClasses.erase(it);
    changed = true;
  }
  if (changed && id == osid_focus) {
    for (TOrlixElement* e = this; e; e = e->GetParent()) e->SetPseudoClass(osid_focus_within, on);
  }
  return changed;
}

bool TOrlixHtmlTag::OnMouseOver() {
  bool changed = false;
  for (TOrlixElement* e = this; e; e = e->GetParent()) changed |= e->SetPseudoClass(osid_hover, true);
  return changed;
}

bool TOrlixHtmlTag::OnMouseLeave() {
  bool changed = false;
  for (TOrlixElement* e = this; e; e = e->GetParent()) {
    changed |= e->SetPseudoClass(osid_hover, false);
    changed |= e->SetPseudoClass(osid_active, false);
  }
  return changed;
}

bool TOrlixHtmlTag::OnLButtonDown() {
  bool changed = false;
  for (TOrlixElement* e = this; e; e = e->GetParent()) changed |= e->SetPseudoClass(osid_active, true);
  return changed;
}

bool TOrlixHtmlTag::OnLButtonUp(bool isClick) {
  bool changed = false;
  for (TOrlixElement* e = this; e; e = e->GetParent()) changed |= e->SetPseudoClass(osid_active, false);
  if (isClick) OnClick();
  return changed;
}

void TOrlixHtmlTag::OnClick() {
  if (!Parent) return;
  TOrlixContainer* container = GetContainer();
  if (container && container->OnElementClick(this)) return;
  Parent->OnClick();
}

// ---- text ----

void TOrlixHtmlTag::AppendTextContent(std::string& text) const {
  for (const TOrlixElement* child : Children) child->AppendTextContent(text);
}

void TOrlixHtmlTag::SetText(const std::string& text) {
  ClearChildren();
  if (text.empty() || !Document) return;
  auto* run = new TOrlixElText(Document, text);
  Document->AddElement(run);
  AppendChild(run);
}

// ---- style sheets and declared style ----

void TOrlixHtmlTag::ParseAttributes() {
  // The default sheet's rules are applied before the attributes, the page's after them.
  MasterRuleCount = static_cast<uint32_t>(UsedSelectors.size());
  // A released declared style maps them when it is built again.
  if (!DeclaredReleased) MapAttributes();
  for (TOrlixElement* child : Children) child->ParseAttributes();
}

void TOrlixHtmlTag::MapAttributes() { MapSvgPresentationAttributes(*this); }

void TOrlixHtmlTag::AddStyle(const TOrlixStyle& style) {
  OwnStyle.Combine(style);
  ApplyCounterProperties(style);
}

void TOrlixHtmlTag::ClearStyle() {
  OwnStyle.Clear();
  DeclaredReleased = false;
  MasterRuleCount = 0;
  CounterIncrements.reset();
  CounterResets.reset();
  PreviousResets.reset();
  CountersSuspended = false;
}

void TOrlixHtmlTag::ApplyStylesheet(const TOrlixStylesheet& sheet) {
  const TOrlixHtmlTag* parent = Parent ? Parent->AsHtmlTag() : nullptr;
  InSvgTree = parent && (parent->InSvgTree || parent->TagId == osid_svg);
  // An ancestor that is no HTML tag element may have any name: the filter then holds every bit.
  AncestorNames = ~uint64_t{0};
  if (Document && Document->MakesDeclaredStylesLate() && (parent || !Parent)) {
    uint64_t names = (parent ? parent->AncestorNames : 0) | OrlixIdBit(-1, TagId);
    for (int32_t id : ClassIds) names |= OrlixIdBit(askClass, id);
    if (IdAttrId >= 0) names |= OrlixIdBit(askId, IdAttrId);
    for (const auto& attribute : Attributes) names |= OrlixAttributeBit(attribute.Name);
    AncestorNames = names;
  }
  if (!DeclaredReleased && OwnStyle.Properties().empty() && Document && Document->MakesDeclaredStylesLate() &&
      MakesDeclaredStyleLate())
    DeclaredReleased = true;
  ApplyCandidates(sheet);
  // By index, read afresh at every step: a ::before or ::after element created above is already
  // among the children, and nothing a child does reaches this list.
  for (size_t i = 0; i < Children.size(); ++i) {
    TOrlixElement* child = Children[i];
    if (!IsTextRun(child)) child->ApplyStylesheet(sheet);
  }
}

void TOrlixHtmlTag::ApplyCandidates(const TOrlixStylesheet& sheet) {
  // Most elements have no class and no id: when the sheet has rules for their tag or universal
  // ones, not both, that one run is all the candidates, in cascade order as the sheet keeps it;
  // most often there is none at all.
  const TOrlixSelectorRun* alone = nullptr;
  const bool plain = sheet.IsIndexed && ClassIds.empty() && IdAttrId < 0;
  if (plain) {
    const TOrlixSelectorRun* byTag = sheet.GetRulesByTag(TagId);
    const TOrlixSelectorRun* universal = sheet.GetUniversalRules();
    const bool noTag = !byTag || byTag->empty();
    if (noTag || !universal || universal->empty()) {
      alone = noTag ? universal : byTag;
      if (!alone || alone->empty()) return;
    }
  }
  // A rule whose names the element or its ancestors lack is passed over before it is matched:
  // most rules of a tag ask for an attribute or an ancestor few elements have. Without the
  // filters of this walk every rule is matched.
  uint64_t own = ~uint64_t{0}, above = ~uint64_t{0};
  if (Document && Document->MakesDeclaredStylesLate()) {
    own = AncestorNames;
    if (const TOrlixHtmlTag* parent = Parent ? Parent->AsHtmlTag() : nullptr) above = parent->AncestorNames;
  }
  const auto apply = [&](TOrlixCssSelector* sel) {
    if (NamesMayMatch(*sel, own, above)) ApplySelector(*sel);
  };
  if (alone) {
    for (TOrlixCssSelector* sel : *alone) apply(sel);
    return;
  }
  // The candidate list of the walk's previous element lends its memory, and gets it back before
  // the children's walk, so that the thousands of elements of a page take no allocation each.
  TOrlixScratchList<TOrlixCssSelector*> scratch;
  std::vector<TOrlixCssSelector*>& candidates = *scratch;
  if (sheet.IsIndexed) {
    auto add = [&](const TOrlixSelectorRun* list) {
      if (list) candidates.insert(candidates.end(), list->begin(), list->end());
    };
    add(sheet.GetRulesByTag(TagId));
    for (int32_t id : ClassIds) add(sheet.GetRulesByClass(id));
    if (IdAttrId >= 0) add(sheet.GetRulesById(IdAttrId));
    add(sheet.GetUniversalRules());
    SortCssSelectors(candidates);
  } else {
    for (TOrlixCssSelector* sel : sheet.Selectors) {
      if (!candidates.empty() && candidates.back() == sel) continue;  // a list naming it again
      const TOrlixCompoundSelector& c = sel->Compound;
      if (c.TagId != UniversalNameId && c.TagId != TagId) continue;
      if (!c.Items.empty() && c.Items[0].Kind == askClass &&
          !std::binary_search(ClassIds.begin(), ClassIds.end(), c.Items[0].NameId))
        continue;
      candidates.push_back(sel);
    }
  }
  for (TOrlixCssSelector* sel : candidates) apply(sel);
}

TOrlixElement* TOrlixHtmlTag::GeneratedChild(bool after) const {
  if (Children.empty()) return nullptr;
  if (after) return Children.back()->GetTagId() == osid__tag_after ? Children.back() : nullptr;
  return Children.front()->GetTagId() == osid__tag_before ? Children.front() : nullptr;
}

void TOrlixHtmlTag::ApplySelector(TOrlixCssSelector& selector) {
  const int32_t r = Select(selector, false);
  if (r == 0) return;
  // Kept by index: nothing below adds to this element's list, but the list is not ours to pin.
  const size_t index = UsedSelectors.size();
  UsedSelectors.push_back(TOrlixUsedSelector{&selector, false, false});
  if (selector.MediaList && !selector.MediaList->GetIsUsed()) return;
  const bool structural = (r & kSelectStructural) != 0;
  if (structural && Select(selector, true) == 0) return;
  if (!selector.Style) return;
  if (r & (kSelectBefore | kSelectAfter)) {
    const TOrlixPropertyValue& content = selector.Style->GetProperty(osid_content);
    const bool none = content.Kind == pvkString && content.Text() == "none";
    const TOrlixCompoundSelector& compound = selector.Compound;
    const bool mayCreate = !none && (compound.Items.size() > 1 || compound.TagId != UniversalNameId);
    const bool after = (r & kSelectAfter) != 0;
    TOrlixElement* generated = GeneratedChild(after);
    if (!generated && mayCreate) generated = after ? CreateAfterElement() : CreateBeforeElement();
    if (generated) {
      if (none)
        RemoveChild(generated);
      else
        generated->AddStyle(*selector.Style);
    }
    UsedSelectors[index].Used = true;
    UsedSelectors[index].Generated = true;
    return;
  }
  // A released declared style takes the rule when it is built again; the counters follow now.
  if (DeclaredReleased)
    ApplyCounterProperties(*selector.Style);
  else
    AddStyle(*selector.Style);
  UsedSelectors[index].Used = true;
}

void TOrlixHtmlTag::RestoreRule(TOrlixUsedSelector& used, bool reselect) {
  TOrlixCssSelector& sel = *used.Selector;
  if (!reselect) {
    if (used.Used && !used.Generated && sel.Style) OwnStyle.Combine(*sel.Style);
    return;
  }
  used.Used = false;
  if (sel.MediaList && !sel.MediaList->GetIsUsed()) return;
  const int32_t r = Select(sel, false);
  if (r == 0) return;
  if ((r & kSelectStructural) && Select(sel, true) == 0) return;
  if (!sel.Style) return;
  if (r & (kSelectBefore | kSelectAfter)) {
    used.Generated = true;
    if (TOrlixElement* g = GeneratedChild((r & kSelectAfter) != 0)) g->AddStyle(*sel.Style);
    return;
  }
  AddStyle(*sel.Style);
  used.Used = true;
}

void TOrlixHtmlTag::RebuildDeclaredStyle(bool reselect) {
  OwnStyle.Clear();
  DeclaredReleased = false;
  const size_t count = UsedSelectors.size();
  const size_t master = std::min<size_t>(MasterRuleCount, count);
  for (size_t i = 0; i < master; ++i) RestoreRule(UsedSelectors[i], reselect);
  MapAttributes();
  for (size_t i = master; i < count; ++i) RestoreRule(UsedSelectors[i], reselect);
}

void TOrlixHtmlTag::RefreshStyles() {
  for (TOrlixElement* child : Children) {
    if (!IsTextRun(child)) child->RefreshStyles();
  }
  SuspendCounters();
  RebuildDeclaredStyle(true);
  for (bool after : {false, true}) {
    if (auto* g = dynamic_cast<TOrlixHtmlTag*>(GeneratedChild(after))) g->ResumeCounters();
  }
  if (!IsGeneratedElement(this)) ResumeCounters();
}

bool TOrlixHtmlTag::MayReleaseDeclaredStyle() const {
  if (Anonymous || DeclaredReleased || IsGeneratedElement(this) || IsFormControlTag(TagId)) return false;
  // Custom properties are read from the declared styles of ancestors when a descendant computes.
  for (const TOrlixPropertyEntry& entry : OwnStyle.Properties()) {
    if (entry.first < OrlixFirstPropertyId || entry.first > OrlixLastPropertyId) return false;
  }
  return true;
}

void TOrlixHtmlTag::ReleaseDeclaredStyle() {
  if (!MayReleaseDeclaredStyle()) return;
  OwnStyle = TOrlixStyle();
  DeclaredReleased = true;
}

bool TOrlixHtmlTag::MakesDeclaredStyleLate() const {
  // Exactly these kinds: another one may read more than its attributes, or keep what it declares.
  // Compared by address, which is cheap and at worst tells one kind apart from itself; the kinds
  // of which pages hold most come first.
  const std::type_info* kind = &typeid(*this);
  const bool plain = kind == &typeid(TOrlixElDiv) || kind == &typeid(TOrlixElTd) || kind == &typeid(TOrlixElTr) ||
                     kind == &typeid(TOrlixElPara) || kind == &typeid(TOrlixElTable) || kind == &typeid(TOrlixHtmlTag);
  return plain && !Anonymous && !InSvgTree && TagId != osid_svg && !IsFormControlTag(TagId);
}

namespace {

// The element as its exact kind, told by the address of its type first: a dynamic_cast walks the
// class tree, for each of thousands of cells.
template <class T>
const T* AsKind(const TOrlixElement* e) {
  return &typeid(*e) == &typeid(T) ? static_cast<const T*>(e) : dynamic_cast<const T*>(e);
}

// The sinks of VisitDeclaredSources: the key's length, the key written into place, and the key
// compared with one made before. Done tells the walk that nothing it gives can change the answer.
class TSourcesLength {
 public:
  void Bytes(const void*, size_t size) { length_ += size; }
  bool Done() const { return false; }
  size_t Length() const { return length_; }

 private:
  size_t length_ = 0;
};

class TSourcesWriter {
 public:
  explicit TSourcesWriter(char* out) : out_(out) {}
  void Bytes(const void* data, size_t size) {
    std::memcpy(out_, data, size);
    out_ += size;
  }
  bool Done() const { return false; }

 private:
  char* out_;
};

class TSourcesComparer {
 public:
  explicit TSourcesComparer(std::string_view key) : key_(key) {}
  void Bytes(const void* data, size_t size) {
    if (!same_) return;
    if (size > key_.size() - at_ || std::memcmp(key_.data() + at_, data, size) != 0) {
      same_ = false;
      return;
    }
    at_ += size;
  }
  // The first difference decides.
  bool Done() const { return !same_; }
  // Every byte of the key met, and no more.
  bool Same() const { return same_ && at_ == key_.size(); }

 private:
  std::string_view key_;
  size_t at_ = 0;
  bool same_ = true;
};

}  // namespace

TOrlixHtmlTag::TCellSources TOrlixHtmlTag::FindCellSources() const {
  TCellSources cell;
  if (TagId != osid_td && TagId != osid_th) return cell;
  const TOrlixElement* parent = GetParent();
  if (parent && parent->GetTagId() == osid_tr) {
    if (const TOrlixElTr* row = AsKind<TOrlixElTr>(parent)) {
      const auto it = row->GetAttributes().find("align");
      if (it != row->GetAttributes().end()) cell.Align = &it->Value;
    }
  }
  for (const TOrlixElement* a = parent; a && !cell.Table; a = a->GetParent()) {
    if (a->GetTagId() == osid_table) cell.Table = AsKind<TOrlixElTable>(a);
  }
  return cell;
}

namespace {

// The fixed fields of an element's sources in one piece (no padding: every byte is a field's),
// so that a comparison takes a few loads instead of one step per field.
struct TSourcesHead {
  const std::type_info* Kind;
  int32_t TagId;
  uint32_t MasterRuleCount;
  uint64_t Rules;
  uint64_t Attributes;
};
static_assert(std::has_unique_object_representations_v<TSourcesHead>, "no padding in a key");

// A cell's sizes of its row's align and its table's cellpadding, border and rules, or kAbsent;
// the texts follow, the empty ones taking no step.
struct TCellSourcesHead {
  uint64_t Align, Padding, Border, Rules;
};
static_assert(std::has_unique_object_representations_v<TCellSourcesHead>, "no padding in a key");
constexpr uint64_t kAbsent = ~uint64_t{0};

}  // namespace

template <class TSink>
void TOrlixHtmlTag::VisitDeclaredSources(TSink& sink, const TCellSources* cell) const {
  auto data = [&sink](const std::string& value) {
    if (!value.empty()) sink.Bytes(value.data(), value.size());
  };
  const TSourcesHead head{&typeid(*this), TagId, MasterRuleCount, UsedSelectors.size(), Attributes.size()};
  sink.Bytes(&head, sizeof head);
  // A rule by its address with its state in the low bits, which the alignment leaves free.
  static_assert(alignof(TOrlixCssSelector) >= 4, "room for the state");
  for (const TOrlixUsedSelector& used : UsedSelectors) {
    const uintptr_t rule = reinterpret_cast<uintptr_t>(used.Selector) | (used.Used ? 1 : 0) | (used.Generated ? 2 : 0);
    sink.Bytes(&rule, sizeof rule);
  }
  if (sink.Done()) return;
  for (const auto& [name, value] : Attributes) {
    const uint64_t sizes[2] = {name.size(), value.size()};
    sink.Bytes(sizes, sizeof sizes);
    data(name);
    data(value);
  }
  if (sink.Done() || (TagId != osid_td && TagId != osid_th)) return;
  // What a cell's presentational attributes read from its row and its table.
  const TCellSources found = cell ? TCellSources() : FindCellSources();
  if (!cell) cell = &found;
  const TOrlixElTable* table = cell->Table;
  const TCellSourcesHead sizes{cell->Align ? cell->Align->size() : kAbsent, table ? table->CellPadding.size() : kAbsent,
                               table ? table->Border.size() : kAbsent, table ? table->Rules.size() : kAbsent};
  sink.Bytes(&sizes, sizeof sizes);
  if (cell->Align) data(*cell->Align);
  if (!table) return;
  data(table->CellPadding);
  data(table->Border);
  data(table->Rules);
}

void TOrlixHtmlTag::AppendDeclaredSources(std::string& key) const {
  // Every element of a page that finds no equal one just before it makes this key: its length is
  // known first, and the fields are then copied into place instead of growing the text field by
  // field. A cell finds its row and table once for both walks.
  const TCellSources cell = FindCellSources();
  TSourcesLength length;
  VisitDeclaredSources(length, &cell);
  const size_t start = key.size();
  key.resize(start + length.Length());
  TSourcesWriter writer(key.data() + start);
  VisitDeclaredSources(writer, &cell);
}

bool TOrlixHtmlTag::HasDeclaredSources(std::string_view key) const {
  TSourcesComparer comparer(key);
  VisitDeclaredSources(comparer, nullptr);
  return comparer.Same();
}

void TOrlixHtmlTag::ComputeStyles(bool recursive) {
  TextRunStyleStale = true;
  const uint8_t oldDisplay = Css->Display;
  ComputeOwnStyle();
  if (Css->Display != oldDisplay && Document) Document->RequestRebuild();
  if (!recursive) return;
  for (TOrlixElement* child : Children) child->ComputeStyles(true);
}

void TOrlixHtmlTag::ComputeOwnStyle() {
  // The sources of a declared style that waits to be built, when an earlier element's record
  // may stand for it: first compared in place with those of the latest elements of this kind
  // under the same parent record (the siblings and cousins of a page repeat each other), else
  // made into a key and looked up. The key's text borrows the memory of the previous element's,
  // given back before the children's styles are computed.
  const bool late = DeclaredReleased && Document && MakesDeclaredStyleLate();
  if (late && Parent) {
    const auto same = [this](std::string_view key) { return HasDeclaredSources(key); };
    if (auto made =
            Document->GetStyleShare().ReuseRecentMade(Parent->GetCssSlot(), static_cast<uint32_t>(TagId), same)) {
      Css = std::move(made);
      return;
    }
  }
  TOrlixScratchText scratch;
  std::string& sources = *scratch;
  if (late) {
    AppendDeclaredSources(sources);
    if (Parent) {
      if (auto made =
              Document->GetStyleShare().ReuseMade(Parent->GetCssSlot(), sources, static_cast<uint32_t>(TagId))) {
        Css = std::move(made);
        return;
      }
    }
  }
  if (DeclaredReleased) RebuildDeclaredStyle(false);
  if (!Attributes.empty()) {
    const auto styleAttr = Attributes.find("style");
    if (styleAttr != Attributes.end() && !styleAttr->Value.empty()) {
      if (Document)
        Document->GetDeclarationCache().AddTo(OwnStyle, styleAttr->Value);
      else
        OwnStyle.AddDeclarations(styleAttr->Value, "");
    }
  }
  OwnStyle.SubstituteVariables(this);
  if (Document) {
    // Taken over from an element of equal inputs earlier in a whole-document cascade, else
    // computed afresh into a blank record and shared with the elements that computed the same.
    TOrlixStyleShare& share = Document->GetStyleShare();
    static const TOrlixCssRef kNoParent;
    const TOrlixCssRef& parent = Parent ? Parent->GetCssSlot() : kNoParent;
    const bool replaced = IsReplaced();
    if (auto reused = share.Reuse(parent, replaced, OwnStyle)) {
      Css = std::move(reused);
    } else {
      TOrlixCssMutableRef css = share.Take();
      css->Compute(*this, Document);
      Css = share.Share(std::move(css));
      share.Remember(parent, replaced, OwnStyle, Css);
    }
    // Only a declared style that is freed after computing: its custom properties stay for the
    // descendants to read, and the elements that take this record would have none.
    if (late && MayReleaseDeclaredStyle())
      share.RememberMade(parent, sources, static_cast<uint32_t>(TagId), OwnStyle, Css);
  } else {
    auto css = MakeCounted<TOrlixCssProperties>();
    css->Compute(*this, Document);
    Css = std::move(css);
  }
}

const TOrlixCssRef& TOrlixHtmlTag::GetTextRunStyle() {
  if (TextRunStyle && !TextRunStyleStale) return TextRunStyle;
  if (Document) {
    TextRunStyle = Document->GetStyleShare().Derive(Css, MakeTextRunStyle);
  } else {
    auto css = MakeCounted<TOrlixCssProperties>(*Css);
    MakeTextRunStyle(*css);
    TextRunStyle = std::move(css);
  }
  TextRunStyleStale = false;
  return TextRunStyle;
}

const TOrlixBackground* TOrlixHtmlTag::GetBackground(bool forRoot) const {
  const TOrlixBackground* own = Css->Background.get();
  const bool empty = own->IsEmpty();
  if (forRoot) return empty ? nullptr : own;
  if (empty) {
    if (Parent) return nullptr;
    for (const TOrlixElement* child : Children) {
      if (child->IsBody()) {
        const auto* body = dynamic_cast<const TOrlixHtmlTag*>(child);
        return body ? body->GetBackground(true) : nullptr;
      }
    }
    return nullptr;
  }
  if (IsBody() && Parent) {
    const auto* root = dynamic_cast<const TOrlixHtmlTag*>(Parent);
    if (root && !root->GetBackground(true)) return nullptr;  // the root paints it
  }
  return own;
}

const TOrlixHtmlTag* TOrlixHtmlTag::ParentTag() const { return dynamic_cast<const TOrlixHtmlTag*>(Parent); }

const TOrlixCustomPropertySource* TOrlixHtmlTag::GetCustomPropertyParent() const { return ParentTag(); }

// ---- cascade getters ----

std::vector<TOrlixCssLength> TOrlixHtmlTag::GetLengthListProperty(
    int32_t id, const std::vector<TOrlixCssLength>& defaultValue) const {
  const TOrlixPropertyValue& v = OwnStyle.GetProperty(id);
  if (v.Kind != pvkLengthList) return defaultValue;
  const auto list = v.LengthList();
  return std::vector<TOrlixCssLength>(list.begin(), list.end());
}

// ---- counters ----

void TOrlixHtmlTag::ApplyCounterProperties(const TOrlixStyle& style) {
  // The counter properties have the highest property ids and a style keeps its values in id
  // order: a style whose last value is below them sets no counter, as most styles do.
  static_assert(osid_counter_reset + 1 == OrlixLastPropertyId && osid_counter_increment == OrlixLastPropertyId);
  const TOrlixPropertyMap& values = style.Properties();
  if (values.empty() || std::prev(values.end())->first < osid_counter_reset) return;
  auto walk = [&](int32_t propertyId, int32_t defaultValue, bool reset) {
    const TOrlixPropertyValue& v = style.GetProperty(propertyId);
    if (v.Kind != pvkStringList) return;
    std::vector<std::string> list;
    for (const auto& item : v.StringList()) {
      const std::string t = TrimChars(item, CssWhiteSpace);
      if (!t.empty()) list.push_back(t);
    }
    if (list.size() == 1 && list[0] == "none") return;
    for (size_t i = 0; i < list.size(); ++i) {
      const int32_t id = NameToStringId(list[i]);
      int32_t value = defaultValue;
      if (i + 1 < list.size()) {
        int32_t n = 0;
        const std::string& next = list[i + 1];
        const bool negative = !next.empty() && next[0] == '-';
        const std::string digits = negative ? next.substr(1) : next;
        if (!digits.empty() && DigitPrefix(digits) == digits && ParseHtmlInteger(digits, n)) {
          value = negative ? -n : n;
          ++i;
        }
      }
      auto& map = reset ? CounterResets : CounterIncrements;
      if (!map) map = std::make_unique<std::map<int32_t, int32_t>>();
      if (reset) {
        (*map)[id] = value;
        if (!CountersSuspended) ResetCounter(id, value);
      } else {
        (*map)[id] += value;
        IncrementCounter(id, value);
      }
    }
  };
  walk(osid_counter_reset, 0, true);
  walk(osid_counter_increment, 1, false);
}

void TOrlixHtmlTag::SuspendCounters() {
  if (CounterIncrements) {
    for (const auto& [id, sum] : *CounterIncrements) IncrementCounter(id, -sum);
    CounterIncrements.reset();
  }
  if (CountersSuspended) return;
  CountersSuspended = true;
  PreviousResets = std::move(CounterResets);
}

void TOrlixHtmlTag::ResumeCounters() {
  if (!CountersSuspended) return;
  CountersSuspended = false;
  if (CounterResets) {
    for (const auto& [id, value] : *CounterResets) {
      const bool had = PreviousResets && PreviousResets->count(id) && Counters && Counters->count(id);
      if (had && PreviousResets->at(id) != value) {
        (*Counters)[id] = (*Counters)[id] + value - PreviousResets->at(id);
        continue;
      }
      if (had) continue;
      const int32_t own = CounterIncrements && CounterIncrements->count(id) ? CounterIncrements->at(id) : 0;
      if (own) IncrementCounter(id, -own);
      ResetCounter(id, value);
      if (own) IncrementCounter(id, own);
    }
  }
  if (PreviousResets && Counters) {
    for (const auto& [id, value] : *PreviousResets) {
      if ((!CounterResets || !CounterResets->count(id)) && Counters->erase(id) != 0) CounterNamesChanged();
    }
  }
  PreviousResets.reset();
}

// ---- presentational attributes ----

bool ParseHtmlInteger(const std::string& text, int32_t& value) {
  const std::string digits = DigitPrefix(TrimChars(text, CssWhiteSpace));
  if (digits.empty() || digits.size() > 9) {
    // Ten or more digits overflow a 32-bit integer; only all-zero prefixes survive.
    if (digits.empty() || digits.find_first_not_of('0') != std::string::npos) return false;
  }
  int64_t v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

bool ParseHtmlLength(const std::string& text, float& value, bool& percent) {
  std::string t = TrimChars(text, CssWhiteSpace);
  percent = !t.empty() && t.back() == '%';
  if (percent) t.pop_back();
  const std::string number = NumericPrefix(t);
  if (number.empty()) return false;
  char* end = nullptr;
  const double d = std::strtod(number.c_str(), &end);
  if (end == number.c_str() || !(d >= 0) || d > 1e7) return false;
  value = static_cast<float>(d);
  return true;
}

bool ParseHtmlNonZeroLength(const std::string& text, float& value, bool& percent) {
  return ParseHtmlLength(text, value, percent) && value != 0;
}

bool SetPixelProperty(TOrlixStyle& style, int32_t id, const std::string& text) {
  int32_t n = 0;
  if (!ParseHtmlInteger(text, n)) return false;
  DeclareTokens(style, id, std::to_string(n) + "px");
  return true;
}

void SetPixelPropertyOrDefault(TOrlixStyle& style, int32_t id, const std::string& text, int32_t defaultValue) {
  int32_t n = 0;
  if (!ParseHtmlInteger(text, n)) n = defaultValue;
  DeclareTokens(style, id, std::to_string(n) + "px");
}

bool SetLengthProperty(TOrlixStyle& style, int32_t id, const std::string& text) {
  float v = 0;
  bool percent = false;
  if (!ParseHtmlLength(text, v, percent)) return false;
  DeclareTokens(style, id, FloatText(v) + (percent ? "%" : "px"));
  return true;
}

bool SetNonZeroLengthProperty(TOrlixStyle& style, int32_t id, const std::string& text) {
  float v = 0;
  bool percent = false;
  if (!ParseHtmlNonZeroLength(text, v, percent)) return false;
  DeclareTokens(style, id, FloatText(v) + (percent ? "%" : "px"));
  return true;
}

void SetAlignProperty(TOrlixStyle& style, const std::string& value) {
  std::string v = value;
  const std::string lower = AsciiLowerCase(value);
  if (lower == "center" || lower == "left" || lower == "right") v = "-webkit-" + lower;
  style.AddProperty(osid_text_align, v, "", false);
}
