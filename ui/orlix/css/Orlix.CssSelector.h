// Selector lists parsed into right-to-left chains of compound selectors, with their specificity,
// the flag for selectors that depend on element state, and the stable cascade sort. Matching a
// chain against an element belongs to the element; the fields below say what each item means.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/orlix/css/Orlix.CssTokenizer.h"

class TOrlixStyle;
class TOrlixMediaQueryListList;

// Four counters compared in order: always 0 here, ids, classes/attributes/pseudo-classes, types and
// pseudo-elements.
struct TOrlixSpecificity {
  int32_t A = 0, B = 0, C = 0, D = 0;
  bool operator==(const TOrlixSpecificity&) const = default;
};
TOrlixSpecificity MakeSpecificity(int32_t a, int32_t b, int32_t c, int32_t d);
void AddSpecificity(TOrlixSpecificity& into, const TOrlixSpecificity& add);
// The difference of the first differing counter; 0 when equal.
int32_t CompareSpecificity(const TOrlixSpecificity& x, const TOrlixSpecificity& y);

enum TOrlixAttrSelectorKind : uint8_t { askClass, askId, askAttribute, askPseudoClass, askPseudoElement };

// ParseSelectorList flags.
constexpr uint32_t splForgiving = 1;
constexpr uint32_t splNoPseudoElements = 2;

// Combinators: how Left relates to Compound.
constexpr int32_t kCombinatorDescendant = 32;
constexpr int32_t kCombinatorChild = 62;
constexpr int32_t kCombinatorNextSibling = 43;
constexpr int32_t kCombinatorSubsequentSibling = 126;

class TOrlixCssSelector;
using TOrlixCssSelectorList = std::vector<std::unique_ptr<TOrlixCssSelector>>;

// One simple selector, held by value in its compound.
class TOrlixAttrSelector {
 public:
  // Class and id names are interned exactly; every other name lower-cased.
  TOrlixAttrSelector(TOrlixAttrSelectorKind kind, std::string_view name);
  // A name already interned (a pseudo-class from the fixed list).
  TOrlixAttrSelector(TOrlixAttrSelectorKind kind, int32_t nameId);

  TOrlixAttrSelectorKind Kind;
  int32_t NamespaceId;
  int32_t NameId;
  std::string Value;     // class or id name; attribute value; the argument text of :lang()
  int32_t Operator = 0;  // 0 presence, '=' '~' '|' '^' '$' '*' for the attribute matchers
  bool CaseInsensitive = false;
  std::unique_ptr<TOrlixCssSelectorList> Selectors;  // :is/:where/:not and the "of" list of :nth-*
  int32_t NthA = 0, NthB = 0;
  bool IsWhere = false;  // written as :where(), stored under "is"
};

class TOrlixCompoundSelector {
 public:
  TOrlixCompoundSelector();

  int32_t NamespaceId;
  int32_t TagId;  // StarNameId for "*" or when no type selector was written
  std::vector<TOrlixAttrSelector> Items;
};

// One complex selector, stored right to left: Compound is the rightmost compound, Left everything
// before the last combinator.
class TOrlixCssSelector {
 public:
  TOrlixCssSelector() = default;

  void CalcSpecificity();

  TOrlixSpecificity Specificity;
  int32_t Order = 0;
  std::unique_ptr<TOrlixCssSelector> Left;
  TOrlixCompoundSelector Compound;
  int32_t Combinator = kCombinatorDescendant;
  TOrlixStyle* Style = nullptr;                   // not owned
  TOrlixMediaQueryListList* MediaList = nullptr;  // not owned; none means always
  bool IsDynamic = false;
};

struct TOrlixUsedSelector {
  TOrlixCssSelector* Selector = nullptr;
  bool Used = false;
};

struct TOrlixAnPlusB {
  int32_t A = 0, B = 0;
  bool Valid = false;
};

// Tokens are component values with their whitespace (it is significant). quirks is the document's
// quirks value (1: id names are lower-cased; class names never are).
TOrlixCssSelectorList ParseSelectorList(TOrlixCssTokenSpan tokens, uint32_t flags, int32_t quirks);
std::unique_ptr<TOrlixCssSelector> ParseComplexSelector(TOrlixCssTokenSpan tokens, int32_t quirks);
TOrlixAnPlusB ParseAnPlusB(const std::string& text);
// The token at index, or one shared end-of-input token outside the list.
const TOrlixCssToken* SelectorTokenAt(TOrlixCssTokenSpan tokens, int32_t index);

// Stable: by specificity, then by source order.
void SortCssSelectors(TOrlixCssSelectorList& list);
void SortCssSelectors(std::vector<TOrlixCssSelector*>& list);
// Some compound of the chain has an item of that kind (and, when name is not empty, that name in
// any ASCII case).
bool SelectorHasItemKind(const TOrlixCssSelector& selector, TOrlixAttrSelectorKind kind, const std::string& name = "");
// Readable text of a parsed selector (for tools and tests), e.g. "div.a > *:nth-child(2n+1)".
std::string SelectorToText(const TOrlixCssSelector& selector);
