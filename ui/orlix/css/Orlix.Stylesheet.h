// One style sheet: the selectors of its style rules in cascade order, one declaration block per
// rule, the media contexts the rules stand under, and the indexes by which an element finds the
// selectors that can match it. Media, supports and layer blocks add their rules as if written at
// top level under the conditions that apply; font-face rules go to the document's registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/orlix/css/Orlix.CssArena.h"
#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.CssSelector.h"
#include "ui/orlix/css/Orlix.CssTokenizer.h"
#include "ui/orlix/css/Orlix.FontFace.h"
#include "ui/orlix/css/Orlix.MediaQuery.h"
#include "ui/orlix/css/Orlix.Style.h"

// The selectors an index holds for one key, in cascade order: a view into the index.
class TOrlixSelectorRun {
 public:
  TOrlixSelectorRun() = default;
  TOrlixSelectorRun(TOrlixCssSelector* const* data, size_t size) : Data(data), Size(size) {}
  TOrlixCssSelector* const* begin() const { return Data; }
  TOrlixCssSelector* const* end() const { return Data + Size; }
  size_t size() const { return Size; }
  bool empty() const { return Size == 0; }
  TOrlixCssSelector* operator[](size_t i) const { return Data[i]; }

 private:
  TOrlixCssSelector* const* Data = nullptr;
  size_t Size = 0;
};

// Selectors grouped by a key (a tag, class or id name), built at once from a list in cascade
// order: one array for all the selectors and an open-addressing table from key to run, so that
// a sheet of thousands of distinct classes costs a few allocations, not two per class.
class TOrlixSelectorIndex {
 public:
  // (key, selector) pairs in cascade order; the keys are overwritten (the list is scratch).
  using TEntries = std::vector<std::pair<int32_t, TOrlixCssSelector*>>;
  void Build(TEntries& entries);
  void Clear();
  // Most keys asked for have no run (the tags and classes of a page most sheets never name): a
  // filter of one bit per key held answers them without a probe.
  const TOrlixSelectorRun* Find(int32_t key) const { return (KeyBits & KeyBit(key)) != 0 ? Probe(key) : nullptr; }

 private:
  static uint64_t KeyBit(int32_t key) { return uint64_t{1} << ((static_cast<uint32_t>(key) * 2654435769u) >> 26); }
  const TOrlixSelectorRun* Probe(int32_t key) const;
  size_t SlotOf(int32_t key) const;

  std::vector<TOrlixCssSelector*> Items;
  std::vector<TOrlixSelectorRun> Runs;
  struct TSlot {
    int32_t Key;
    int32_t Run;  // index into Runs, -1 for a free slot
  };
  std::vector<TSlot> Slots;
  uint32_t Mask = 0;
  uint64_t KeyBits = 0;
};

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
  // The selectors whose rightmost compound names the tag (and no id or class), the class (and no
  // id), the id, or none of them; none before SortSelectors.
  const TOrlixSelectorRun* GetRulesByTag(int32_t tagId) const { return Lookup(TagIndex, tagId); }
  const TOrlixSelectorRun* GetRulesByClass(int32_t classId) const { return Lookup(ClassIndex, classId); }
  const TOrlixSelectorRun* GetRulesById(int32_t id) const { return Lookup(IdIndex, id); }
  const TOrlixSelectorRun* GetUniversalRules() const { return IsIndexed ? &UniversalRun : nullptr; }
  void UpdateMediaLists(const TOrlixMediaFeatures& features);
  bool MediaChanged(const TOrlixMediaFeatures& oldFeatures, const TOrlixMediaFeatures& newFeatures) const;

  TOrlixCssSelectorList Selectors;
  // One declaration block per style rule, built in Arena; the sheet destroys them with itself, so
  // a block never outlives its sheet (only the sheet's selectors point at them).
  std::vector<TOrlixStyle*> Styles;
  // Every media context and list of the sheet: those of @media rules live in Arena, those of
  // media attributes in the Adopted vectors.
  std::vector<TOrlixMediaQueryListList*> MediaListLists;
  std::vector<TOrlixMediaQueryList*> MediaLists;
  int32_t NextOrder = 0;
  bool IsIndexed = false;
  // Where font-face rules go; set by the document only while author sheets are parsed.
  std::vector<std::unique_ptr<TOrlixFontFaceEntry>>* FontFaces = nullptr;

 private:
  const TOrlixSelectorRun* Lookup(const TOrlixSelectorIndex& index, int32_t key) const {
    return IsIndexed ? index.Find(key) : nullptr;
  }
  TOrlixMediaQueryListList* Adopt(std::unique_ptr<TOrlixMediaQueryListList> media);
  void AddStyleRule(const TOrlixCssRawRule& rule, const std::string& baseUrl, int32_t quirks,
                    TOrlixMediaQueryListList* media);
  void AddMediaRule(const TOrlixCssRawRule& rule, const std::string& baseUrl, int32_t quirks,
                    TOrlixMediaQueryListList* media);
  void BuildIndexes();
  void ClearIndexes();
  // A piece of a long prelude read by Parse (its last token the "," it was cut after): its
  // selectors are kept for the rule whose block comes later, or the whole rule is refused.
  void AddPreludePiece(TOrlixCssTokenSpan piece, int32_t quirks);
  void DropPendingPrelude();

  std::vector<std::unique_ptr<TOrlixMediaQueryListList>> AdoptedListLists;
  std::vector<std::unique_ptr<TOrlixMediaQueryList>> AdoptedLists;
  TOrlixCssArena Arena;
  // The rules being added come from a sheet read so that style rule bodies hold no whitespace.
  bool BodiesWhitespaceFree = false;
  // The block of the style rule added last (none when its selectors were refused), which the
  // next piece of a long rule body read by Parse goes to.
  TOrlixStyle* LastStyle = nullptr;
  // The selectors of the pieces of a long prelude read so far start here (none: SIZE_MAX); the
  // next style rule added is that prelude's rule. PendingRefused: a piece held an invalid selector.
  size_t PendingFirst = SIZE_MAX;
  bool PendingRefused = false;
  TOrlixSelectorIndex TagIndex, ClassIndex, IdIndex;
  std::vector<TOrlixCssSelector*> UniversalRules;
  TOrlixSelectorRun UniversalRun;
};

// A supports condition (the prelude of @supports, or the children of a group) without whitespace
// significance; nesting beyond the limit is false.
bool EvalSupportsCondition(TOrlixCssTokenSpan tokens, int32_t depth);

// What the engine understood of a style sheet, for people: each rule's selectors with their
// specificity (and media context), then one line per stored declaration (property, value as
// re-serialised text, importance) in source order.
std::string StylesheetToText(const TOrlixStylesheet& sheet);
