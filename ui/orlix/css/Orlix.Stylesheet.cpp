#include "ui/orlix/css/Orlix.Stylesheet.h"

#include <algorithm>
#include <cstdio>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

bool EvalSupportsInParens(const TOrlixCssToken& token, int32_t depth) {
  if (token.Children.empty() || depth > kCssMaxNesting) return false;
  if (token.Kind == ctkFunctionBlock) {
    if (!SameTextLower(token.Value, "selector")) return false;
    return !ParseSelectorList(token.Children, 0, 0).empty();
  }
  if (token.Kind != ctkParenBlock) return false;
  int32_t i = 0;
  SkipCssWhitespace(token.Children, i);
  const TOrlixCssToken* first = CssTokenAt(token.Children, i);
  if (first != nullptr && first->Kind == ctkIdent) {
    int32_t j = i + 1;
    SkipCssWhitespace(token.Children, j);
    const TOrlixCssToken* colon = CssTokenAt(token.Children, j);
    if (colon != nullptr && colon->Kind == ':') {
      if (!IsPropertyName(first->Value)) return false;
      TOrlixStyle probe;
      probe.AddDeclarationTokens(token.Children, std::string());
      return !probe.Properties().empty();
    }
  }
  return EvalSupportsCondition(token.Children, depth + 1);
}

bool IsIdentWord(const TOrlixCssToken* t, std::string_view lower) {
  return t != nullptr && t->Kind == ctkIdent && SameTextLower(t->Value, lower);
}

}  // namespace

bool EvalSupportsCondition(TOrlixCssTokenSpan tokens, int32_t depth) {
  std::vector<const TOrlixCssToken*> t;
  for (const auto& token : tokens) {
    if (token->Kind != ctkWhitespace) t.push_back(token.get());
  }
  if (t.empty()) return false;
  if (IsIdentWord(t[0], "not")) {
    if (t.size() != 2 || (t[1]->Kind != ctkParenBlock && t[1]->Kind != ctkFunctionBlock)) return false;
    return !EvalSupportsInParens(*t[1], depth);
  }
  if (t.size() % 2 == 0) return false;
  bool result = EvalSupportsInParens(*t[0], depth);
  std::string op;
  for (size_t i = 1; i + 1 < t.size(); i += 2) {
    std::string word = t[i]->Kind == ctkIdent ? AsciiLowerCase(t[i]->Value) : std::string();
    if (word != "and" && word != "or") return false;
    if (!op.empty() && word != op) return false;
    op = word;
    const bool operand = EvalSupportsInParens(*t[i + 1], depth);
    result = op == "and" ? (result && operand) : (result || operand);
  }
  return result;
}

TOrlixStylesheet::~TOrlixStylesheet() {
  ClearIndexes();
  // The blocks live in Arena, which goes after this body: their own memory is freed here.
  for (TOrlixStyle* style : Styles) style->~TOrlixStyle();
}

void TOrlixStylesheet::Parse(const std::string& text, const std::string& baseUrl, int32_t quirks,
                             std::unique_ptr<TOrlixMediaQueryListList> media, bool topLevel) {
  TOrlixMediaQueryListList* adopted = Adopt(std::move(media));
  // The tokens live in a buffer reused by the next stretch of rules; everything kept is copied
  // out of it. A stretch is read while its tokens are still in the cache.
  TOrlixCssTokenBuffer::THandle buffer;
  buffer->BeginSheet(text, topLevel);
  // The style rule blocks of a sheet read hold no whitespace, so their declarations are read as
  // they are; rules added any other way (AddRules) still lose their whitespace first.
  struct TWhitespaceFree {
    bool& Flag;
    explicit TWhitespaceFree(bool& flag) : Flag(flag) { Flag = true; }
    ~TWhitespaceFree() { Flag = false; }
  } whitespaceFree(BodiesWhitespaceFree);
  bool bodyGoesOn = false;
  for (TOrlixCssTokenSpan rules; buffer->NextRules(rules);) {
    // A long rule body comes in pieces: this stretch starts with more of the last rule's body.
    if (bodyGoesOn) {
      if (LastStyle != nullptr) LastStyle->AddDeclarationTokens(rules[0]->Children, baseUrl, &Arena, true);
      rules = rules.subspan(1);
    }
    // A long prelude comes in pieces too: this stretch ends with one, read before the rule's
    // block comes (the stretch's first rule, or a later stretch's).
    size_t preludeFrom = 0;
    if (buffer->PreludeGoesOn(preludeFrom) && preludeFrom <= rules.size()) {
      AddRules(rules.first(preludeFrom), baseUrl, quirks, adopted, topLevel);
      AddPreludePiece(rules.subspan(preludeFrom), quirks);
      bodyGoesOn = false;
      continue;
    }
    AddRules(rules, baseUrl, quirks, adopted, topLevel);
    bodyGoesOn = buffer->BodyGoesOn();
  }
  DropPendingPrelude();  // a prelude the sheet's end cut off: its rule has no block
  LastStyle = nullptr;
}

void TOrlixStylesheet::AddPreludePiece(TOrlixCssTokenSpan piece, int32_t quirks) {
  if (PendingFirst == SIZE_MAX) {
    PendingFirst = Selectors.size();
    PendingRefused = false;
  }
  if (PendingRefused) return;
  // The piece ends with the "," it was cut after; what stands before it is a list of its own.
  if (piece.empty() || AppendSelectorList(piece.first(piece.size() - 1), 0, quirks, Selectors) == 0) {
    PendingRefused = true;
    Selectors.Pointers().resize(PendingFirst);
  }
}

void TOrlixStylesheet::DropPendingPrelude() {
  if (PendingFirst == SIZE_MAX) return;
  Selectors.Pointers().resize(PendingFirst);
  PendingFirst = SIZE_MAX;
  PendingRefused = false;
}

TOrlixMediaQueryListList* TOrlixStylesheet::Adopt(std::unique_ptr<TOrlixMediaQueryListList> media) {
  if (!media) return nullptr;
  // Owned first, listed then: a list is never listed without an owner.
  for (auto& list : media->ReleaseOwnedLists()) {
    AdoptedLists.push_back(std::move(list));
    MediaLists.push_back(AdoptedLists.back().get());
  }
  AdoptedListLists.push_back(std::move(media));
  MediaListLists.push_back(AdoptedListLists.back().get());
  return MediaListLists.back();
}

void TOrlixStylesheet::AddRules(TOrlixCssTokenSpan tokens, const std::string& baseUrl, int32_t quirks,
                                TOrlixMediaQueryListList* media, bool topLevel) {
  // Rules are read and added one at a time: nothing of a rule is needed once it is added.
  TOrlixCssParser parser(tokens);
  TOrlixCssRawRule rule;
  while (parser.ConsumeNextRule(topLevel, rule)) {
    // Only the first rule after a prelude's pieces may be theirs (AddStyleRule takes them).
    if (rule.IsAtRule) DropPendingPrelude();
    if (!rule.IsAtRule) {
      AddStyleRule(rule, baseUrl, quirks, media);
      continue;
    }
    const std::string_view name = rule.Name;
    if (SameTextLower(name, "media")) {
      AddMediaRule(rule, baseUrl, quirks, media);
    } else if (SameTextLower(name, "layer")) {
      if (rule.Block) AddRules(rule.Block->Children, baseUrl, quirks, media, false);
    } else if (SameTextLower(name, "supports")) {
      if (rule.Block && EvalSupportsCondition(rule.Prelude, 0))
        AddRules(rule.Block->Children, baseUrl, quirks, media, false);
    } else if (SameTextLower(name, "font-face")) {
      if (rule.Block && FontFaces != nullptr) {
        if (auto entry = ParseFontFaceRule(rule.Block->Children, baseUrl)) FontFaces->push_back(std::move(entry));
      }
    } else {
      // charset, import and every other at-rule are skipped: a sheet never loads other sheets.
      // The name is still interned, as every at-rule name always was, so that the ids of names
      // met later stay the same.
      NameToStringId(AsciiLowerCase(name));
    }
  }
}

void TOrlixStylesheet::AddStyleRule(const TOrlixCssRawRule& rule, const std::string& baseUrl, int32_t quirks,
                                    TOrlixMediaQueryListList* media) {
  // The prelude already holds component values; the selectors go straight into the sheet's arena,
  // with their specificity.
  // The selectors of the pieces of a long prelude come first: the rule's own prelude is its last
  // piece, and one invalid selector in any piece refuses the whole rule.
  const size_t first = PendingFirst != SIZE_MAX ? PendingFirst : Selectors.size();
  const bool refused = PendingFirst != SIZE_MAX && PendingRefused;
  PendingFirst = SIZE_MAX;
  LastStyle = nullptr;
  if (refused || AppendSelectorList(rule.Prelude, 0, quirks, Selectors) == 0) {
    Selectors.Pointers().resize(first);
    return;
  }
  // Room first, so that a block once built is always listed (and destroyed with the sheet).
  if (Styles.size() == Styles.capacity()) Styles.reserve(Styles.size() * 2 + 16);
  TOrlixStyle* style = Arena.New<TOrlixStyle>();
  Styles.push_back(style);
  LastStyle = style;
  if (rule.Block) style->AddDeclarationTokens(rule.Block->Children, baseUrl, &Arena, BodiesWhitespaceFree);
  for (size_t i = first; i < Selectors.size(); ++i) {
    TOrlixCssSelector* selector = Selectors[i];
    if (selector->Style == style) continue;  // listed again: one selector, where it first stood
    selector->Style = style;
    selector->MediaList = media;
    selector->Order = NextOrder++;
  }
}

void TOrlixStylesheet::AddMediaRule(const TOrlixCssRawRule& rule, const std::string& baseUrl, int32_t quirks,
                                    TOrlixMediaQueryListList* media) {
  if (!rule.Block) return;
  // The list, its arrays and the context live in the arena, which destroys them with the sheet.
  TOrlixMediaQueryList* list = Arena.NewOwned<TOrlixMediaQueryList>();
  ParseMediaQueryListTokens(rule.Prelude, *list, &Arena);
  MediaLists.push_back(list);
  TOrlixMediaQueryListList* listList = Arena.NewOwned<TOrlixMediaQueryListList>();
  if (media != nullptr) {
    listList->Lists.reserve(media->Lists.size() + 1);
    for (TOrlixMediaQueryList* outer : media->Lists) listList->AddShared(outer);
  }
  listList->AddShared(list);
  MediaListLists.push_back(listList);
  AddRules(rule.Block->Children, baseUrl, quirks, listList, false);
}

void TOrlixStylesheet::SortSelectors() {
  SortCssSelectors(Selectors);
  BuildIndexes();
}

void TOrlixSelectorIndex::Clear() {
  Items.clear();
  Runs.clear();
  Slots.clear();
  Mask = 0;
  KeyBits = 0;
}

size_t TOrlixSelectorIndex::SlotOf(int32_t key) const {
  // Names get consecutive ids: multiplying and folding the high half in spreads them.
  uint32_t h = static_cast<uint32_t>(key) * 2654435769u;
  h ^= h >> 16;
  size_t slot = h & Mask;
  while (Slots[slot].Run >= 0 && Slots[slot].Key != key) slot = (slot + 1) & Mask;
  return slot;
}

void TOrlixSelectorIndex::Build(TEntries& entries) {
  Clear();
  if (entries.empty()) return;
  // At most half full: a probe ends after a slot or two.
  size_t slots = 16;
  while (slots < entries.size() * 2) slots *= 2;
  Mask = static_cast<uint32_t>(slots - 1);
  Slots.assign(slots, TSlot{0, -1});
  // Each entry's key becomes its run's number while the runs are counted; then every run gets
  // its place in Items and the selectors are laid out in their order. The counts are kept per
  // thread, so that a build reuses the room of the last one.
  thread_local std::vector<uint32_t> next;
  next.clear();
  for (auto& entry : entries) {
    KeyBits |= KeyBit(entry.first);
    TSlot& slot = Slots[SlotOf(entry.first)];
    if (slot.Run < 0) {
      slot = TSlot{entry.first, static_cast<int32_t>(next.size())};
      next.push_back(0);
    }
    entry.first = slot.Run;
    ++next[static_cast<size_t>(slot.Run)];
  }
  Runs.reserve(next.size());
  uint32_t offset = 0;
  Items.resize(entries.size());
  for (uint32_t& place : next) {
    Runs.emplace_back(Items.data() + offset, place);
    const uint32_t count = place;
    place = offset;
    offset += count;
  }
  for (const auto& [run, selector] : entries) Items[next[static_cast<size_t>(run)]++] = selector;
  if (next.capacity() > 65536) std::vector<uint32_t>().swap(next);
}

const TOrlixSelectorRun* TOrlixSelectorIndex::Probe(int32_t key) const {
  if (Slots.empty()) return nullptr;
  const int32_t run = Slots[SlotOf(key)].Run;
  return run < 0 ? nullptr : &Runs[static_cast<size_t>(run)];
}

void TOrlixStylesheet::ClearIndexes() {
  TagIndex.Clear();
  ClassIndex.Clear();
  IdIndex.Clear();
  UniversalRules.clear();
  UniversalRun = TOrlixSelectorRun();
  IsIndexed = false;
}

void TOrlixStylesheet::BuildIndexes() {
  ClearIndexes();
  // Each selector goes to one index: by its first id, else its first class, else its tag. The
  // entries are gathered in lists kept per thread, so that a sheet reuses the room of the last.
  thread_local TOrlixSelectorIndex::TEntries tags, classes, ids;
  tags.clear();
  classes.clear();
  ids.clear();
  for (size_t i = 0; i < Selectors.size(); ++i) {
    TOrlixCssSelector* selector = Selectors[i];
    // A selector its list names again is one selector: sorted, its places stand together, and
    // matching it once is all it does.
    if (i > 0 && selector == Selectors[i - 1]) continue;
    const TOrlixCompoundSelector& c = selector->Compound;
    const TOrlixAttrSelector* firstId = nullptr;
    const TOrlixAttrSelector* firstClass = nullptr;
    for (const auto& item : c.Items) {
      if (item.Kind == askId) {
        firstId = &item;
        break;
      }
      if (item.Kind == askClass && firstClass == nullptr) firstClass = &item;
    }
    if (firstId != nullptr) {
      ids.emplace_back(firstId->NameId, selector);
    } else if (firstClass != nullptr) {
      classes.emplace_back(firstClass->NameId, selector);
    } else if (c.TagId != StarNameId) {
      tags.emplace_back(c.TagId, selector);
    } else {
      UniversalRules.push_back(selector);
    }
  }
  TagIndex.Build(tags);
  ClassIndex.Build(classes);
  IdIndex.Build(ids);
  for (TOrlixSelectorIndex::TEntries* entries : {&tags, &classes, &ids}) {
    if (entries->capacity() > 65536) TOrlixSelectorIndex::TEntries().swap(*entries);
  }
  UniversalRun = TOrlixSelectorRun(UniversalRules.data(), UniversalRules.size());
  IsIndexed = true;
}

void TOrlixStylesheet::UpdateMediaLists(const TOrlixMediaFeatures& features) {
  for (TOrlixMediaQueryListList* listList : MediaListLists) listList->Update(features);
}

bool TOrlixStylesheet::MediaChanged(const TOrlixMediaFeatures& oldFeatures,
                                    const TOrlixMediaFeatures& newFeatures) const {
  for (const TOrlixMediaQueryListList* listList : MediaListLists) {
    if (listList->EvaluateAll(oldFeatures) != listList->EvaluateAll(newFeatures)) return true;
  }
  return false;
}

std::string StylesheetToText(const TOrlixStylesheet& sheet) {
  std::string out;
  size_t i = 0;
  while (i < sheet.Selectors.size()) {
    const TOrlixStyle* style = sheet.Selectors[i]->Style;
    for (; i < sheet.Selectors.size() && sheet.Selectors[i]->Style == style; ++i) {
      const TOrlixCssSelector& s = *sheet.Selectors[i];
      char specificity[64];
      std::snprintf(specificity, sizeof specificity, "  (%d,%d,%d,%d)", s.Specificity.A, s.Specificity.B,
                    s.Specificity.C, s.Specificity.D);
      out += SelectorToText(s) + specificity;
      if (s.MediaList != nullptr) {
        out += "  @media";
        for (const TOrlixMediaQueryList* list : s.MediaList->Lists) out += " [" + MediaQueryListToText(*list) + "]";
      }
      out += "\n";
    }
    std::vector<std::pair<int32_t, int32_t>> byOrder;
    for (const auto& [id, value] : style->Properties()) byOrder.emplace_back(value.Order, id);
    std::sort(byOrder.begin(), byOrder.end());
    for (const auto& [order, id] : byOrder) {
      const TOrlixPropertyValue& value = style->GetProperty(id);
      out += "    " + StringIdToName(id) + ": " + PropertyValueToText(id, value) +
             (value.Important ? " !important" : "") + "\n";
    }
  }
  return out;
}
