// One style sheet: the selectors of its style rules in cascade order, one declaration block per
// rule, the media contexts the rules stand under, and the indexes by which an element finds the
// selectors that can match it. Media, supports and layer blocks add their rules as if written at
// top level under the conditions that apply; font-face rules go to the document's registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.CssSelector.h"
#include "ui/orlix/css/Orlix.CssTokenizer.h"
#include "ui/orlix/css/Orlix.FontFace.h"
#include "ui/orlix/css/Orlix.MediaQuery.h"
#include "ui/orlix/css/Orlix.Style.h"

class TOrlixStylesheet {
 public:
  TOrlixStylesheet() = default;
  ~TOrlixStylesheet();
  TOrlixStylesheet(const TOrlixStylesheet&) = delete;
  TOrlixStylesheet& operator=(const TOrlixStylesheet&) = delete;

  // media: the list-list of a media attribute for the whole text, or none; the sheet adopts it.
  void Parse(const std::string& text, const std::string& baseUrl, int32_t quirks,
             std::unique_ptr<TOrlixMediaQueryListList> media = nullptr, bool topLevel = true);
  // Rules from component values (blocks built); nothing of the tokens is kept.
  void AddRules(TOrlixCssTokenSpan tokens, const std::string& baseUrl, int32_t quirks, TOrlixMediaQueryListList* media,
                bool topLevel);
  void SortSelectors();
  const std::vector<TOrlixCssSelector*>* GetRulesByTag(int32_t tagId) const { return Lookup(TagIndex, tagId); }
  const std::vector<TOrlixCssSelector*>* GetRulesByClass(int32_t classId) const { return Lookup(ClassIndex, classId); }
  const std::vector<TOrlixCssSelector*>* GetRulesById(int32_t id) const { return Lookup(IdIndex, id); }
  const std::vector<TOrlixCssSelector*>* GetUniversalRules() const { return IsIndexed ? &UniversalRules : nullptr; }
  void UpdateMediaLists(const TOrlixMediaFeatures& features);
  bool MediaChanged(const TOrlixMediaFeatures& oldFeatures, const TOrlixMediaFeatures& newFeatures) const;

  TOrlixCssSelectorList Selectors;
  std::vector<std::unique_ptr<TOrlixStyle>> Styles;
  std::vector<std::unique_ptr<TOrlixMediaQueryListList>> MediaListLists;
  std::vector<std::unique_ptr<TOrlixMediaQueryList>> MediaLists;
  int32_t NextOrder = 0;
  bool IsIndexed = false;
  // Where font-face rules go; set by the document only while author sheets are parsed.
  std::vector<std::unique_ptr<TOrlixFontFaceEntry>>* FontFaces = nullptr;

 private:
  using TIndex = std::unordered_map<int32_t, std::vector<TOrlixCssSelector*>>;
  const std::vector<TOrlixCssSelector*>* Lookup(const TIndex& index, int32_t key) const;
  TOrlixMediaQueryListList* Adopt(std::unique_ptr<TOrlixMediaQueryListList> media);
  void AddStyleRule(const TOrlixCssRawRule& rule, const std::string& baseUrl, int32_t quirks,
                    TOrlixMediaQueryListList* media);
  void AddMediaRule(const TOrlixCssRawRule& rule, const std::string& baseUrl, int32_t quirks,
                    TOrlixMediaQueryListList* media);
  void BuildIndexes();
  void ClearIndexes();

  TIndex TagIndex, ClassIndex, IdIndex;
  std::vector<TOrlixCssSelector*> UniversalRules;
};

// A supports condition (the prelude of @supports, or the children of a group) without whitespace
// significance; nesting beyond the limit is false.
bool EvalSupportsCondition(TOrlixCssTokenSpan tokens, int32_t depth);

// What the engine understood of a style sheet, for people: each rule's selectors with their
// specificity (and media context), then one line per stored declaration (property, value as
// re-serialised text, importance) in source order.
std::string StylesheetToText(const TOrlixStylesheet& sheet);
