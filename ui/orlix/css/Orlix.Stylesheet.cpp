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

TOrlixStylesheet::~TOrlixStylesheet() { ClearIndexes(); }

void TOrlixStylesheet::Parse(const std::string& text, const std::string& baseUrl, int32_t quirks,
                             std::unique_ptr<TOrlixMediaQueryListList> media, bool topLevel) {
  TOrlixMediaQueryListList* adopted = Adopt(std::move(media));
  // The tokens live in a buffer reused by the next parse; everything kept is copied out of it.
  TOrlixCssTokenBuffer::THandle buffer;
  AddRules(buffer->TokenizeBlocks(text, true), baseUrl, quirks, adopted, topLevel);
}

TOrlixMediaQueryListList* TOrlixStylesheet::Adopt(std::unique_ptr<TOrlixMediaQueryListList> media) {
  if (!media) return nullptr;
  for (auto& list : media->ReleaseOwnedLists()) MediaLists.push_back(std::move(list));
  MediaListLists.push_back(std::move(media));
  return MediaListLists.back().get();
}

void TOrlixStylesheet::AddRules(TOrlixCssTokenSpan tokens, const std::string& baseUrl, int32_t quirks,
                                TOrlixMediaQueryListList* media, bool topLevel) {
  const TOrlixCssRawRuleList rules = ParseCssRuleList(tokens, topLevel);
  for (const TOrlixCssRawRule& rule : rules) {
    if (!rule.IsAtRule) {
      AddStyleRule(rule, baseUrl, quirks, media);
      continue;
    }
    const int32_t id = NameToStringId(AsciiLowerCase(rule.Name));
    if (id == osid_media) {
      AddMediaRule(rule, baseUrl, quirks, media);
    } else if (id == osid_layer) {
      if (rule.Block) AddRules(rule.Block->Children, baseUrl, quirks, media, false);
    } else if (id == osid_supports) {
      if (rule.Block && EvalSupportsCondition(rule.Prelude, 0))
        AddRules(rule.Block->Children, baseUrl, quirks, media, false);
    } else if (id == osid_font_face) {
      if (rule.Block && FontFaces != nullptr) {
        if (auto entry = ParseFontFaceRule(rule.Block->Children, baseUrl)) FontFaces->push_back(std::move(entry));
      }
    }
    // charset, import and every other at-rule are skipped: a sheet never loads other sheets.
  }
}

void TOrlixStylesheet::AddStyleRule(const TOrlixCssRawRule& rule, const std::string& baseUrl, int32_t quirks,
                                    TOrlixMediaQueryListList* media) {
  // The prelude already holds component values.
  TOrlixCssSelectorList selectors = ParseSelectorList(rule.Prelude, 0, quirks);
  if (selectors.empty()) return;
  Styles.push_back(std::make_unique<TOrlixStyle>());
  TOrlixStyle* style = Styles.back().get();
  if (rule.Block) style->AddDeclarationTokens(rule.Block->Children, baseUrl);
  for (auto& selector : selectors) {
    selector->Style = style;
    selector->MediaList = media;
    selector->CalcSpecificity();
    selector->Order = NextOrder++;
    Selectors.push_back(std::move(selector));
  }
}

void TOrlixStylesheet::AddMediaRule(const TOrlixCssRawRule& rule, const std::string& baseUrl, int32_t quirks,
                                    TOrlixMediaQueryListList* media) {
  if (!rule.Block) return;
  MediaLists.push_back(ParseMediaQueryListTokens(rule.Prelude));
  auto listList = std::make_unique<TOrlixMediaQueryListList>();
  if (media != nullptr) {
    for (TOrlixMediaQueryList* list : media->Lists) listList->AddShared(list);
  }
  listList->AddShared(MediaLists.back().get());
  MediaListLists.push_back(std::move(listList));
  AddRules(rule.Block->Children, baseUrl, quirks, MediaListLists.back().get(), false);
}

void TOrlixStylesheet::SortSelectors() {
  SortCssSelectors(Selectors);
  BuildIndexes();
}

void TOrlixStylesheet::ClearIndexes() {
  TagIndex.clear();
  ClassIndex.clear();
  IdIndex.clear();
  UniversalRules.clear();
  IsIndexed = false;
}

void TOrlixStylesheet::BuildIndexes() {
  ClearIndexes();
  for (const auto& selector : Selectors) {
    const TOrlixCompoundSelector& c = selector->Compound;
    const TOrlixAttrSelector* firstId = nullptr;
    const TOrlixAttrSelector* firstClass = nullptr;
    for (const auto& item : c.Items) {
      if (item.Kind == askId && firstId == nullptr) firstId = &item;
      if (item.Kind == askClass && firstClass == nullptr) firstClass = &item;
    }
    if (firstId != nullptr) {
      IdIndex[firstId->NameId].push_back(selector.get());
    } else if (firstClass != nullptr) {
      ClassIndex[firstClass->NameId].push_back(selector.get());
    } else if (c.TagId != StarNameId) {
      TagIndex[c.TagId].push_back(selector.get());
    } else {
      UniversalRules.push_back(selector.get());
    }
  }
  IsIndexed = true;
}

const std::vector<TOrlixCssSelector*>* TOrlixStylesheet::Lookup(const TIndex& index, int32_t key) const {
  if (!IsIndexed) return nullptr;
  auto it = index.find(key);
  return it == index.end() ? nullptr : &it->second;
}

void TOrlixStylesheet::UpdateMediaLists(const TOrlixMediaFeatures& features) {
  for (auto& listList : MediaListLists) listList->Update(features);
}

bool TOrlixStylesheet::MediaChanged(const TOrlixMediaFeatures& oldFeatures,
                                    const TOrlixMediaFeatures& newFeatures) const {
  for (const auto& listList : MediaListLists) {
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
