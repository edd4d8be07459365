#include "ui/orlix/css/Orlix.CssSelector.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/dom/Orlix.SlabPool.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

// Attribute values the HTML standard compares without regard to ASCII case.
constexpr std::string_view kCaseInsensitiveAttributes =
    "accept;accept-charset;align;alink;axis;bgcolor;charset;checked;clear;codetype;color;compact;declare;"
    "defer;dir;direction;disabled;enctype;face;frame;hreflang;http-equiv;lang;language;link;media;method;"
    "multiple;nohref;noresize;noshade;nowrap;readonly;rel;rev;rules;scope;scrolling;selected;shape;target;"
    "text;type;valign;valuetype;vlink";

// The pseudo-classes without arguments, each with the name it is stored under.
struct TPseudoClassName {
  std::string_view Name, StoredAs;
};
constexpr TPseudoClassName kPseudoClasses[] = {{"any-link", "link"},
                                               {"link", "link"},
                                               {"visited", "visited"},
                                               {"hover", "hover"},
                                               {"active", "active"},
                                               {"focus", "focus"},
                                               {"focus-visible", "focus"},
                                               {"focus-within", "focus-within"},
                                               {"target", "target"},
                                               {"target-within", "target-within"},
                                               {"scope", "scope"},
                                               {"local-link", "local-link"},
                                               {"checked", "checked"},
                                               {"disabled", "disabled"},
                                               {"enabled", "enabled"},
                                               {"root", "root"},
                                               {"empty", "empty"},
                                               {"first-child", "first-child"},
                                               {"last-child", "last-child"},
                                               {"only-child", "only-child"},
                                               {"first-of-type", "first-of-type"},
                                               {"last-of-type", "last-of-type"},
                                               {"only-of-type", "only-of-type"}};

// w with its ASCII capitals lower-cased (a capital's high bit, moved down two places, is 0x20).
inline uint64_t SelectorLowerWord(uint64_t w) { return w | AsciiCapitalBits(w) >> 2; }

// text equals lower (already lower case) in any ASCII case; the length is compared first. Eight
// bytes per step, the last 1-8 in one word that may overlap the one before.
inline bool EqualsLower(std::string_view text, std::string_view lower) {
  const size_t n = text.size();
  if (n != lower.size()) return false;
  if (n < 8) return n == 0 || SelectorLowerWord(LoadShort(text.data(), n)) == LoadShort(lower.data(), n);
  uint64_t a, b;
  for (size_t at = 0;; at += 8) {
    if (at + 8 > n) at = n - 8;
    std::memcpy(&a, text.data() + at, 8);
    std::memcpy(&b, lower.data() + at, 8);
    if (SelectorLowerWord(a) != b) return false;
    if (at + 8 == n) return true;
  }
}

// Names grouped by length: a lookup compares only the names as long as the one it looks for.
// Table holds the indexes of the names, shortest first; the names of length n are
// Table[First[n]] .. Table[First[n + 1] - 1]. Built at compile time.
template <size_t N, size_t MaxLength>
struct TLengthIndex {
  uint8_t First[MaxLength + 2] = {};
  uint8_t Table[N] = {};

  template <typename TGetName>
  constexpr explicit TLengthIndex(TGetName name) {
    size_t count[MaxLength + 1] = {};
    for (size_t i = 0; i < N; ++i) ++count[name(i).size()];
    for (size_t n = 0; n <= MaxLength; ++n) First[n + 1] = static_cast<uint8_t>(First[n] + count[n]);
    uint8_t next[MaxLength + 1] = {};
    for (size_t n = 0; n <= MaxLength; ++n) next[n] = First[n];
    for (size_t i = 0; i < N; ++i) Table[next[name(i).size()]++] = static_cast<uint8_t>(i);
  }
};

constexpr size_t kLongestPseudoClass = 13;
constexpr TLengthIndex<std::size(kPseudoClasses), kLongestPseudoClass> kPseudoClassesByLength([](size_t i) {
  return kPseudoClasses[i].Name;
});

// The string id of a pseudo-class name in any ASCII case, or -1. A name is interned the first time
// it is met, as parsing it always did, so run-time ids keep their order.
int32_t PseudoClassId(std::string_view name) {
  static int32_t ids[std::size(kPseudoClasses)] = {};
  if (name.size() > kLongestPseudoClass) return -1;
  const auto& index = kPseudoClassesByLength;
  for (size_t k = index.First[name.size()]; k < index.First[name.size() + 1]; ++k) {
    const size_t i = index.Table[k];
    if (!EqualsLower(name, kPseudoClasses[i].Name)) continue;
    if (ids[i] == 0) ids[i] = NameToStringId(kPseudoClasses[i].StoredAs);
    return ids[i];
  }
  return -1;
}

// The names of kCaseInsensitiveAttributes one by one, and grouped by length.
constexpr size_t kCaseInsensitiveCount = [] {
  size_t n = 1;
  for (const char c : kCaseInsensitiveAttributes) n += c == ';';
  return n;
}();
constexpr std::string_view CaseInsensitiveAttribute(size_t i) {
  size_t at = 0;
  for (; i > 0; --i) at = kCaseInsensitiveAttributes.find(';', at) + 1;
  const size_t end = kCaseInsensitiveAttributes.find(';', at);
  return kCaseInsensitiveAttributes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}
constexpr auto kCaseInsensitiveNames = [] {
  std::array<std::string_view, kCaseInsensitiveCount> names{};
  for (size_t i = 0; i < names.size(); ++i) names[i] = CaseInsensitiveAttribute(i);
  return names;
}();
constexpr size_t kLongestCaseInsensitive = 14;
constexpr TLengthIndex<kCaseInsensitiveCount, kLongestCaseInsensitive> kCaseInsensitiveByLength(
    CaseInsensitiveAttribute);

// name (already lower case) is one of kCaseInsensitiveAttributes.
bool IsCaseInsensitiveAttribute(std::string_view name) {
  if (name.size() > kLongestCaseInsensitive) return false;
  const auto& index = kCaseInsensitiveByLength;
  for (size_t k = index.First[name.size()]; k < index.First[name.size() + 1]; ++k)
    if (kCaseInsensitiveNames[index.Table[k]] == name) return true;
  return false;
}

constexpr TOrlixCssToken kEofToken(ctkEof);

// What a simple-selector parser found: an item, nothing at this position, or an invalid selector.
enum class TStep { Item, None, Invalid };

// Items of the compounds being read and selectors of the nested lists being read, as stacks: a
// nested list is read in the middle of its compound and gives back what it pushed before its
// compound goes on, so one pair of vectors serves every depth, and each finished compound or
// nested list is copied into the arena in one piece.
struct TSelectorScratch {
  std::vector<TOrlixAttrSelector> Items;
  std::vector<TOrlixCssSelector*> Selectors;
};

TSelectorScratch& Scratch() {
  thread_local TSelectorScratch scratch;
  return scratch;
}

bool HasPseudoElement(const TOrlixCssSelector& selector);
void SumSpecificity(TOrlixCssSelector& selector);

// x above y, counter by counter.
inline bool Higher(const TOrlixSpecificity& x, const TOrlixSpecificity& y) {
  if (x.A != y.A) return x.A > y.A;
  if (x.B != y.B) return x.B > y.B;
  if (x.C != y.C) return x.C > y.C;
  return x.D > y.D;
}

// Pseudo-classes whose answer does not change with the element's state (hover, focus...).
constexpr bool IsStaticPseudo(int32_t id) { return (id >= osid_root && id <= osid_lang) || id == osid_empty; }

bool RunText(TOrlixCssTokenSpan tokens, std::string_view& text);

// The selectors of one list read last, by their source text: a list that names the same selector
// again ("a,a,a...", or a few selectors over and over) lists the one already read instead of a
// copy, so that a selector repeated a million times costs a pointer each, not a chain. The same
// text read the same way gives the same selector, and the rule's selectors share its block and
// its place in the cascade anyway. A few places, found by the text's hash, keep memory flat.
class TRecentSelectors {
 public:
  TOrlixCssSelector* Find(std::string_view text) const {
    const TPlace& p = places_[Home(text)];
    return p.Selector != nullptr && p.Text == text ? p.Selector : nullptr;
  }
  void Keep(std::string_view text, TOrlixCssSelector* selector) { places_[Home(text)] = {text, selector}; }

 private:
  struct TPlace {
    std::string_view Text;  // in the tokens' source, which outlives the list's reading
    TOrlixCssSelector* Selector = nullptr;
  };
  static size_t Home(std::string_view text) { return std::hash<std::string_view>{}(text) % kPlaces; }
  static constexpr size_t kPlaces = 64;
  TPlace places_[kPlaces];
};

// One reader serves a whole selector list: a complex selector ends at the end of the tokens or at
// a top-level comma (nothing it reads ever steps over one), and a nested list is read by the same
// reader over the function's arguments.
class TSelectorReader {
 public:
  TSelectorReader(TOrlixCssTokenSpan tokens, int32_t quirks, TOrlixSelectorArena& arena)
      : Pos(tokens.data()), End(tokens.data() + tokens.size()), Quirks(quirks), Arena(arena), Items(Scratch().Items) {}

  // Appends the valid selectors of the comma-separated list to out; false when a list that is not
  // forgiving holds an invalid one (out may then hold some of its selectors).
  bool ParseList(uint32_t flags, std::vector<TOrlixCssSelector*>& out);
  // One complex selector up to the end or the next comma, with its specificity; null when invalid.
  TOrlixCssSelector* ParseComplex();
  bool AtTokensEnd() const { return Pos == End; }

 private:
  // The token at the reading position, or k tokens after it; the end-of-input token past the end.
  const TOrlixCssToken* Peek() const { return Pos != End ? Pos : &kEofToken; }
  const TOrlixCssToken* Peek(size_t k) const { return static_cast<size_t>(End - Pos) > k ? Pos + k : &kEofToken; }
  // The end of the complex selector being read.
  bool AtEnd() const { return Pos == End || Pos->Kind == ','; }
  bool SkipWs() {
    const TOrlixCssToken* start = Pos;
    while (Pos != End && Pos->Kind == ctkWhitespace) ++Pos;
    return Pos != start;
  }
  // text lower-cased: the text itself when it has no upper-case letter, else a copy in the arena.
  std::string_view Lower(std::string_view text);
  int32_t ParseCombinator();
  bool ParseCompound(TOrlixCompoundSelector& compound);
  bool ParseCompoundItems(TOrlixCompoundSelector& compound, size_t base);
  void ParseTypeSelector(TOrlixCompoundSelector& compound);
  TStep ParseSimple();  // an attribute, id or class selector
  TStep ParseAttributeSelector(const TOrlixCssToken& block);
  TStep ParsePseudoClass();
  TStep ParseFunctionalPseudo(const TOrlixCssToken& fn);
  TStep ParseNthPseudo(int32_t nameId, TOrlixCssTokenSpan args, bool allowOf);
  TStep ReadNthPseudo(int32_t nameId, TOrlixCssTokenSpan args, bool allowOf);
  TStep ParsePseudoElement();
  const TOrlixCssSelectorSpan* ParseNestedList(TOrlixCssTokenSpan tokens, uint32_t flags);
  const TOrlixCssSelectorSpan* ReadNestedList(TOrlixCssTokenSpan tokens, uint32_t flags);

  // A nested list counts with its highest selector (none for :where) and makes the item dynamic
  // when one of its selectors is.
  void CountNestedList(TOrlixCssSelectorSpan list, bool where);

  // The tokens not read yet (of the list, or of the nested list being read).
  const TOrlixCssToken* Pos;
  const TOrlixCssToken* End;
  int32_t Quirks;
  TOrlixSelectorArena& Arena;
  std::vector<TOrlixAttrSelector>& Items;
  // The compound being read: the specificity of its items so far and whether one of them depends
  // on the element's state. Each item adds its share as it is pushed.
  TOrlixSpecificity Own;
  bool OwnDynamic = false;
};

std::string_view TSelectorReader::Lower(std::string_view text) {
  if (!HasUpperAscii(text)) return text;
  auto* to = static_cast<char*>(Arena.Allocate(text.size(), 1));
  for (size_t i = 0; i < text.size(); ++i) to[i] = static_cast<char>(AsciiLowerChar(static_cast<uint8_t>(text[i])));
  return {to, text.size()};
}

bool TSelectorReader::ParseList(uint32_t flags, std::vector<TOrlixCssSelector*>& out) {
  TRecentSelectors recent;
  for (;;) {
    SkipWs();
    const TOrlixCssToken* start = Pos;
    const TOrlixCssToken* comma = Pos;
    while (comma != End && comma->Kind != ',') ++comma;
    const TOrlixCssToken* last = comma;  // white space before the comma is no part of the selector
    while (last != start && last[-1].Kind == ctkWhitespace) --last;
    std::string_view text;
    const bool keyed = RunText(TOrlixCssTokenSpan(start, size_t(last - start)), text) && !text.empty();
    TOrlixCssSelector* selector = keyed ? recent.Find(text) : nullptr;
    if (selector != nullptr) {
      Pos = comma;
    } else {
      selector = ParseComplex();
      const bool valid = selector != nullptr && !((flags & splNoPseudoElements) && HasPseudoElement(*selector));
      if (!valid) selector = nullptr;
      if (selector != nullptr && keyed) recent.Keep(text, selector);
    }
    if (selector != nullptr) {
      out.push_back(selector);
    } else if (!(flags & splForgiving)) {
      return false;
    }
    while (Pos != End && Pos->Kind != ',') ++Pos;
    if (Pos == End) return true;
    ++Pos;
  }
}

// Each link of the chain is its compound plus its Left (the link before the combinator). One place
// reads a compound, so that it can sit inline here.
TOrlixCssSelector* TSelectorReader::ParseComplex() {
  SkipWs();
  TOrlixCssSelector* result = nullptr;
  int32_t combinator = kCombinatorDescendant;
  for (;;) {
    TOrlixCssSelector* link = Arena.New<TOrlixCssSelector>();
    if (!ParseCompound(link->Compound)) return nullptr;
    link->Names = OrlixCompoundNames(link->Compound);
    link->Combinator = static_cast<int8_t>(combinator);
    link->Specificity = Own;
    link->IsDynamic = OwnDynamic;
    if (result != nullptr) {
      link->Left = result;
      if (combinator == kCombinatorDescendant || combinator == kCombinatorChild)
        link->AncestorNames = result->Names | result->AncestorNames;
      AddSpecificity(link->Specificity, result->Specificity);
      link->IsDynamic = link->IsDynamic || result->IsDynamic;
    }
    result = link;
    combinator = ParseCombinator();
    if (AtEnd()) return combinator == kCombinatorDescendant || combinator == 0 ? result : nullptr;
    if (combinator == 0) return nullptr;
  }
}

int32_t TSelectorReader::ParseCombinator() {
  const bool skipped = SkipWs();
  const int32_t k = Peek()->Kind;
  if (k == '>' || k == '+' || k == '~') {
    ++Pos;
    SkipWs();
    return k;
  }
  return skipped ? kCombinatorDescendant : 0;
}

void TSelectorReader::ParseTypeSelector(TOrlixCompoundSelector& compound) {
  const TOrlixCssToken* start = Pos;
  const TOrlixCssToken* t = Peek();
  const bool named = t->Kind == ctkIdent || t->Kind == '*';
  if (named && Peek(1)->Kind != '|') {  // a type name without a namespace, the usual case
    compound.TagId = t->Kind == '*' ? StarNameId : NameToStringId(t->Value);
    ++Pos;
    return;
  }
  if (!named && t->Kind != '|') return;  // no type selector
  int32_t ns = EmptyNameId;
  if (t->Kind == '|') {
    ++Pos;
  } else if ((t->Kind == ctkIdent || t->Kind == '*') && Peek(1)->Kind == '|' &&
             (Peek(2)->Kind == ctkIdent || Peek(2)->Kind == '*')) {
    ns = t->Kind == '*' ? StarNameId : NameToStringId(t->Value);
    Pos += 2;
  }
  t = Peek();
  if (t->Kind == ctkIdent || t->Kind == '*') {
    compound.NamespaceId = ns;
    compound.TagId = t->Kind == '*' ? StarNameId : NameToStringId(t->Value);
    ++Pos;
    return;
  }
  Pos = start;
}

// The items go to the scratch stack and, when the compound is valid, into the arena in one piece;
// an invalid compound is dropped whole, items and all.
bool TSelectorReader::ParseCompound(TOrlixCompoundSelector& compound) {
  const size_t base = Items.size();
  Own = TOrlixSpecificity();
  OwnDynamic = false;
  const bool valid = ParseCompoundItems(compound, base);
  if (compound.TagId != StarNameId) Own.D += 1;
  if (valid) compound.Items = Arena.Copy(Items.data() + base, Items.size() - base);
  Items.erase(Items.begin() + static_cast<ptrdiff_t>(base), Items.end());
  return valid;
}

// After the type selector, simple selectors of every kind up to the first pseudo-element; after
// one, only pseudo-classes and more pseudo-elements. A ':' that starts no known pseudo-class may
// start a pseudo-element; anything else ends the compound.
bool TSelectorReader::ParseCompoundItems(TOrlixCompoundSelector& compound, size_t base) {
  ParseTypeSelector(compound);
  bool afterElement = false;
  for (;;) {
    TStep step = TStep::None;
    if (Peek()->Kind == ':') {
      step = ParsePseudoClass();
      if (step == TStep::None) {
        step = ParsePseudoElement();
        if (step == TStep::Item) afterElement = true;
      }
    } else if (!afterElement) {
      step = ParseSimple();
    }
    if (step == TStep::Invalid) return false;
    if (step == TStep::None) break;
  }
  if (compound.TagId == EmptyNameId) {
    if (Items.size() == base) return false;
    compound.TagId = StarNameId;
  }
  return true;
}

TStep TSelectorReader::ParseAttributeSelector(const TOrlixCssToken& block) {
  const TOrlixCssTokenSpan c = block.Children;
  int32_t i = 0;
  // The token at k, or the end-of-input token past the end (k is never negative here).
  auto at = [&](int32_t k) { return static_cast<size_t>(k) < c.size() ? c.data() + k : &kEofToken; };
  auto skipWs = [&] {
    while (at(i)->Kind == ctkWhitespace) ++i;
  };
  skipWs();
  int32_t ns = EmptyNameId;
  std::string_view name;
  if (at(i)->Kind == '|' && at(i + 1)->Kind == ctkIdent) {
    name = at(i + 1)->Value;
    i += 2;
  } else if ((at(i)->Kind == ctkIdent || at(i)->Kind == '*') && at(i + 1)->Kind == '|' && at(i + 2)->Kind == ctkIdent) {
    ns = at(i)->Kind == '*' ? StarNameId : NameToStringId(Lower(at(i)->Value));
    name = at(i + 2)->Value;
    i += 3;
  } else if (at(i)->Kind == ctkIdent) {
    name = at(i)->Value;
    i += 1;
  } else {
    return TStep::Invalid;
  }
  name = Lower(name);
  TOrlixAttrSelector item(askAttribute, name);
  item.NamespaceId = ns;
  item.CaseInsensitive = IsCaseInsensitiveAttribute(name);
  skipWs();
  if (static_cast<size_t>(i) < c.size()) {
    const int32_t k = at(i)->Kind;
    if (k == '=') {
      item.Operator = '=';
      i += 1;
    } else if ((k == '~' || k == '|' || k == '^' || k == '$' || k == '*') && at(i + 1)->Kind == '=') {
      item.Operator = k;
      i += 2;
    } else {
      return TStep::Invalid;
    }
    skipWs();
    if (at(i)->Kind != ctkString && at(i)->Kind != ctkIdent) return TStep::Invalid;
    const std::string_view value = at(i)->Value;
    ++i;
    skipWs();
    if (at(i)->Kind == ctkIdent) {
      if (SameTextLower(at(i)->Value, "i")) {
        item.CaseInsensitive = true;
      } else if (SameTextLower(at(i)->Value, "s")) {
        item.CaseInsensitive = false;
      } else {
        return TStep::Invalid;
      }
      ++i;
      skipWs();
    }
    if (static_cast<size_t>(i) < c.size()) return TStep::Invalid;
    item.Value = item.CaseInsensitive ? Lower(value) : value;
    // Lower gives the token's own text when nothing changes; the token does not outlive the parse.
    if (item.Value.data() == value.data()) item.Value = Arena.CopyText(value);
  }
  Items.push_back(item);
  Own.C += 1;
  return TStep::Item;
}

TStep TSelectorReader::ParseSimple() {
  const TOrlixCssToken* t = Peek();
  if (t->Kind == ctkBracketBlock) {
    const TStep step = ParseAttributeSelector(*t);
    if (step == TStep::Item) ++Pos;
    return step;
  }
  if (t->Kind == ctkHash) {
    if (!t->IsIdHash) return TStep::Invalid;
    std::string_view name = t->Value;
    if (Quirks == 1) name = Lower(name);
    // The name table keeps the text for good; the token's text does not outlive the parse.
    TOrlixAttrSelector& item = Items.emplace_back(askId, InternName(name));
    item.Value = StringIdText(item.NameId);
    Own.B += 1;
    ++Pos;
    return TStep::Item;
  }
  if (t->Kind == '.') {
    const TOrlixCssToken* u = Peek(1);
    if (u->Kind != ctkIdent) return TStep::Invalid;
    // Class names keep their case even in quirks mode: there the element lower-cases its own
    // classes, so .foo matches class=Foo while .Foo matches no element at all.
    TOrlixAttrSelector& item = Items.emplace_back(askClass, InternName(u->Value));
    item.Value = StringIdText(item.NameId);
    Own.C += 1;
    Pos += 2;
    return TStep::Item;
  }
  return TStep::None;
}

TStep TSelectorReader::ParsePseudoClass() {
  if (Peek()->Kind != ':') return TStep::None;
  const TOrlixCssToken* u = Peek(1);
  if (u->Kind == ctkIdent) {
    const int32_t id = PseudoClassId(u->Value);
    if (id < 0) return TStep::None;
    Items.emplace_back(askPseudoClass, id);
    Own.C += 1;
    if (!IsStaticPseudo(id)) OwnDynamic = true;
    Pos += 2;
    return TStep::Item;
  }
  if (u->Kind == ctkFunctionBlock) {
    const TStep step = ParseFunctionalPseudo(*u);
    if (step == TStep::Item) Pos += 2;
    return step;
  }
  return TStep::None;
}

int32_t FindOfKeyword(TOrlixCssTokenSpan args) {
  const TOrlixCssToken* t = args.data();
  for (size_t i = 0; i < args.size(); ++i) {
    if (t[i].Kind == ctkIdent && EqualsLower(t[i].Value, "of")) return static_cast<int32_t>(i);
  }
  return -1;
}

// The source text of tokens read from one run of it, with no blocks (a block keeps no text); false
// for anything else. Such text gives the same tokens wherever it stands between '(' and ')'.
bool RunText(TOrlixCssTokenSpan tokens, std::string_view& text) {
  const TOrlixCssToken* t = tokens.data();
  const char* end = tokens.empty() ? nullptr : t[0].TextData;
  for (size_t i = 0; i < tokens.size() && end != nullptr; ++i) {
    if (t[i].IsBlock() || t[i].TextData != end)
      end = nullptr;
    else
      end += t[i].TextLength;
  }
  if (end == nullptr) return false;
  text = {t[0].TextData, static_cast<size_t>(end - t[0].TextData)};
  return true;
}

// A nested list whose tokens are one run of the source is looked up by its flags, the quirks value
// and that text first: the same text read the same way gives the same selectors, and every name
// in them was interned when it was first read, so sharing changes no id.
const TOrlixCssSelectorSpan* TSelectorReader::ParseNestedList(TOrlixCssTokenSpan tokens, uint32_t flags) {
  std::string_view text;
  if (!RunText(tokens, text) || text.empty()) return ReadNestedList(tokens, flags);
  if (const TOrlixCssSelectorSpan* known = Arena.FindNested(flags, Quirks, text)) return known;
  const TOrlixCssSelectorSpan* list = ReadNestedList(tokens, flags);
  Arena.KeepNested(flags, Quirks, Arena.CopyText(text), list);
  return list;
}

// The reader turns to the nested tokens and comes back to where it was.
const TOrlixCssSelectorSpan* TSelectorReader::ReadNestedList(TOrlixCssTokenSpan tokens, uint32_t flags) {
  std::vector<TOrlixCssSelector*>& stack = Scratch().Selectors;
  const size_t base = stack.size();
  const TOrlixCssToken* outerPos = Pos;
  const TOrlixCssToken* outerEnd = End;
  const TOrlixSpecificity outerOwn = Own;
  const bool outerDynamic = OwnDynamic;
  Pos = tokens.data();
  End = tokens.data() + tokens.size();
  const bool valid = ParseList(flags, stack);
  Pos = outerPos;
  End = outerEnd;
  Own = outerOwn;
  OwnDynamic = outerDynamic;
  TOrlixCssSelectorSpan list;
  if (valid) list = Arena.Copy(stack.data() + base, stack.size() - base);
  stack.resize(base);
  return Arena.New<TOrlixCssSelectorSpan>(list);
}

void TSelectorReader::CountNestedList(TOrlixCssSelectorSpan list, bool where) {
  TOrlixSpecificity best;
  for (const TOrlixCssSelector* s : list) {
    if (Higher(s->Specificity, best)) best = s->Specificity;
    if (s->IsDynamic) OwnDynamic = true;
  }
  if (!where) AddSpecificity(Own, best);
}

// The text of the formula tokens as CssTokensToString writes it: tokens without blocks read from
// one run of the source are that slice of it, with no copy; anything else is written to storage.
std::string_view FormulaText(TOrlixCssTokenSpan formula, std::string& storage) {
  std::string_view text;
  if (RunText(formula, text)) return text;
  storage = CssTokensToString(formula, 0, -1, false);
  return storage;
}

// A nested list is read before the item is pushed: reading it pushes to the same item stack.
// An :nth-* whose arguments are one run of the source is looked up by its name, the quirks value
// and that text first, as nested lists are: the same text gives the same item.
TStep TSelectorReader::ParseNthPseudo(int32_t nameId, TOrlixCssTokenSpan args, bool allowOf) {
  std::string_view text;
  if (!RunText(args, text) || text.empty()) return ReadNthPseudo(nameId, args, allowOf);
  const TOrlixAttrSelector* known = Arena.FindNth(nameId, Quirks, text);
  if (known == nullptr) {
    const TStep step = ReadNthPseudo(nameId, args, allowOf);
    if (step == TStep::Item)
      Arena.KeepNth(nameId, Quirks, Arena.CopyText(text), Arena.New<TOrlixAttrSelector>(Items.back()));
    return step;
  }
  Items.push_back(*known);
  Own.C += 1;
  if (known->Selectors != nullptr) CountNestedList(*known->Selectors, false);
  return TStep::Item;
}

TStep TSelectorReader::ReadNthPseudo(int32_t nameId, TOrlixCssTokenSpan args, bool allowOf) {
  const int32_t of = allowOf ? FindOfKeyword(args) : -1;
  TOrlixCssTokenSpan formula = args;
  const TOrlixCssSelectorSpan* list = nullptr;
  if (of >= 0) {
    list = ParseNestedList(args.subspan(static_cast<size_t>(of) + 1), splForgiving | splNoPseudoElements);
    formula = args.first(static_cast<size_t>(of));
  }
  std::string storage;
  const TOrlixAnPlusB ab = ParseAnPlusB(FormulaText(formula, storage));
  if (!ab.Valid) return TStep::Invalid;
  TOrlixAttrSelector& item = Items.emplace_back(askPseudoClass, nameId);
  item.Selectors = list;
  static_assert(IsStaticPseudo(osid_nth_child) && IsStaticPseudo(osid_nth_last_of_type));
  Own.C += 1;
  if (list != nullptr) CountNestedList(*list, false);
  item.NthA = ab.A;
  item.NthB = ab.B;
  return TStep::Item;
}

TStep TSelectorReader::ParseFunctionalPseudo(const TOrlixCssToken& fn) {
  const std::string_view name = fn.Value;
  TOrlixCssTokenSpan args = fn.Children;
  if (EqualsLower(name, "nth-child")) return ParseNthPseudo(osid_nth_child, args, true);
  if (EqualsLower(name, "nth-last-child")) return ParseNthPseudo(osid_nth_last_child, args, true);
  if (EqualsLower(name, "nth-of-type")) return ParseNthPseudo(osid_nth_of_type, args, false);
  if (EqualsLower(name, "nth-last-of-type")) return ParseNthPseudo(osid_nth_last_of_type, args, false);
  const bool where = EqualsLower(name, "where");
  if (where || EqualsLower(name, "is")) {
    const TOrlixCssSelectorSpan* list = ParseNestedList(args, splForgiving | splNoPseudoElements);
    TOrlixAttrSelector& item = Items.emplace_back(askPseudoClass, osid_is);
    item.IsWhere = where;
    item.Selectors = list;
    static_assert(IsStaticPseudo(osid_is) && IsStaticPseudo(osid_not) && IsStaticPseudo(osid_lang));
    CountNestedList(*list, where);
    return TStep::Item;
  }
  if (EqualsLower(name, "not")) {
    const TOrlixCssSelectorSpan* list = ParseNestedList(args, splNoPseudoElements);
    if (list->empty()) return TStep::Invalid;
    Items.emplace_back(askPseudoClass, osid_not).Selectors = list;
    CountNestedList(*list, false);
    return TStep::Item;
  }
  if (EqualsLower(name, "lang")) {
    Items.emplace_back(askPseudoClass, osid_lang).Value = Arena.CopyText(CssTokensToString(args, 0, -1, false));
    Own.C += 1;
    return TStep::Item;
  }
  return TStep::Invalid;
}

TStep TSelectorReader::ParsePseudoElement() {
  if (Peek()->Kind != ':') return TStep::None;
  size_t i = 1;
  if (Peek(1)->Kind == ':') i = 2;
  const TOrlixCssToken* t = Peek(i);
  if (t->Kind != ctkIdent) return TStep::None;
  const bool before = EqualsLower(t->Value, "before");
  if (!before && !EqualsLower(t->Value, "after")) return TStep::None;
  Items.emplace_back(askPseudoElement, before ? osid_before : osid_after);
  Own.D += 1;
  Pos += i + 1;
  return TStep::Item;
}

bool HasPseudoElement(const TOrlixCssSelector& selector) {
  for (const TOrlixCssSelector* s = &selector; s != nullptr; s = s->Left)
    for (const TOrlixAttrSelector& item : s->Compound.Items)
      if (item.Kind == askPseudoElement) return true;
  return false;
}

// digits with an optional sign before them ('+', '-' or 0 for none), within 32 bits.
inline bool ParseInt32(char sign, std::string_view digits, int32_t& out) {
  if (digits.empty()) return false;
  int64_t v = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) return false;
  }
  if (sign == '-') v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool ParseInt32(std::string_view s, int32_t& out) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) return ParseInt32(s[0], s.substr(1), out);
  return ParseInt32(0, s, out);
}

// One of CssWhiteSpace.
constexpr bool IsCssSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }

inline std::string_view TrimCssSpace(std::string_view text) {
  size_t first = 0, end = text.size();
  while (first < end && IsCssSpace(text[first])) ++first;
  while (end > first && IsCssSpace(text[end - 1])) --end;
  return text.substr(first, end - first);
}

// The specificity and dynamic flag of one link of a chain: its own compound plus what Left and the
// nested lists of its items already hold (the reader sets them as it goes, left to right). A nested
// list counts with its highest selector.
void SumSpecificity(TOrlixCssSelector& selector) {
  TOrlixSpecificity sum;
  bool dynamic = false;
  if (selector.Compound.TagId != StarNameId) sum.D = 1;
  for (const TOrlixAttrSelector& item : selector.Compound.Items) {
    switch (item.Kind) {
      case askId:
        sum.B += 1;
        break;
      case askPseudoElement:
        sum.D += 1;
        break;
      case askClass:
      case askAttribute:
        sum.C += 1;
        break;
      case askPseudoClass:
        if (!IsStaticPseudo(item.NameId)) dynamic = true;
        if (item.Selectors == nullptr || (item.NameId != osid_is && item.NameId != osid_not)) sum.C += 1;
        if (item.Selectors == nullptr) break;
        TOrlixSpecificity best;
        for (const TOrlixCssSelector* s : *item.Selectors) {
          if (Higher(s->Specificity, best)) best = s->Specificity;
          if (s->IsDynamic) dynamic = true;
        }
        if (!item.IsWhere) AddSpecificity(sum, best);
        break;
    }
  }
  if (selector.Left) {
    AddSpecificity(sum, selector.Left->Specificity);
    if (selector.Left->IsDynamic) dynamic = true;
  }
  selector.Specificity = sum;
  selector.IsDynamic = dynamic;
}

bool SelectorLess(const TOrlixCssSelector* a, const TOrlixCssSelector* b) {
  const int32_t c = CompareSpecificity(a->Specificity, b->Specificity);
  return c < 0 || (c == 0 && a->Order < b->Order);
}

// A list already in source order (every sheet before its first sort) has few distinct
// specificities: the stable sort becomes a counting sort over those, the same order in linear time.
// Any other list, more than 64 distinct specificities or counters outside 0..65535 take the general
// stable sort. The side arrays are kept from sort to sort.
bool SortBySpecificityBuckets(std::vector<TOrlixCssSelector*>& list) {
  constexpr size_t kMaxDistinct = 64;
  if (list.size() < 64) return false;  // short lists: the side arrays would cost more than they save
  thread_local std::vector<uint8_t> bucket;
  thread_local std::vector<TOrlixCssSelector*> source;
  bucket.resize(list.size());
  uint64_t distinct[kMaxDistinct];
  size_t count = 0, last = 0, size[kMaxDistinct] = {};
  uint64_t lastKey = 0;
  bool sorted = true;  // no key below the one before: the list stays as it is
  // Where each key met so far sits in distinct, plus one (0: free), found by the key's hash; with
  // at most 64 keys in 128 places a free place always ends the search.
  uint8_t place[2 * kMaxDistinct] = {};
  for (size_t i = 0; i < list.size(); ++i) {
    const TOrlixCssSelector* s = list[i];
    if (i > 0 && s->Order < list[i - 1]->Order) return false;
    const TOrlixSpecificity& p = s->Specificity;
    // A negative counter turns into a value far above 0xFFFF.
    if ((uint32_t(p.A) | uint32_t(p.B) | uint32_t(p.C) | uint32_t(p.D)) > 0xFFFF) return false;
    const uint64_t key = uint64_t(uint32_t(p.A)) << 48 | uint64_t(uint32_t(p.B)) << 32 | uint64_t(uint32_t(p.C)) << 16 |
                         uint64_t(uint32_t(p.D));
    if (count == 0 || key != lastKey) {
      sorted = sorted && (count == 0 || key > lastKey);
      size_t h = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 57);
      while (place[h] != 0 && distinct[place[h] - 1] != key) h = (h + 1) % std::size(place);
      if (place[h] == 0) {
        if (count == kMaxDistinct) return false;
        distinct[count++] = key;
        place[h] = static_cast<uint8_t>(count);
      }
      last = place[h] - 1;
      lastKey = key;
    }
    bucket[i] = static_cast<uint8_t>(last);
    ++size[last];
  }
  // A huge list of one rule (one key) is sorted already: no copy of it is made.
  if (sorted) return true;
  // start[b]: where the selectors of bucket b begin, after every bucket with a lower key.
  size_t start[kMaxDistinct];
  for (size_t b = 0; b < count; ++b) {
    start[b] = 0;
    for (size_t o = 0; o < count; ++o)
      if (distinct[o] < distinct[b]) start[b] += size[o];
  }
  source.assign(list.begin(), list.end());
  for (size_t i = 0; i < source.size(); ++i) list[start[bucket[i]]++] = source[i];
  return true;
}

std::string NthText(int32_t a, int32_t b) {
  if (a == 0) return std::to_string(b);
  std::string s = std::to_string(a) + "n";
  if (b > 0) s += "+" + std::to_string(b);
  if (b < 0) s += std::to_string(b);
  return s;
}

std::string ListText(TOrlixCssSelectorSpan list) {
  std::string s;
  for (const TOrlixCssSelector* sel : list) {
    if (!s.empty()) s += ", ";
    s += SelectorToText(*sel);
  }
  return s;
}

std::string CompoundText(const TOrlixCompoundSelector& c) {
  std::string s = c.TagId == StarNameId ? "*" : StringIdToName(c.TagId);
  for (const auto& item : c.Items) {
    const std::string name = StringIdToName(item.NameId);
    switch (item.Kind) {
      case askClass:
        s += '.';
        s += item.Value;
        break;
      case askId:
        s += '#';
        s += item.Value;
        break;
      case askAttribute:
        s += "[" + name;
        if (item.Operator != 0) {
          if (item.Operator != '=') s += static_cast<char>(item.Operator);
          s += "=\"";
          s += item.Value;
          s += '"';
          if (item.CaseInsensitive) s += " i";
        }
        s += "]";
        break;
      case askPseudoElement:
        s += "::" + name;
        break;
      case askPseudoClass:
        if (item.NameId == osid_is) {
          s += std::string(item.IsWhere ? ":where(" : ":is(") + ListText(*item.Selectors) + ")";
        } else if (item.NameId == osid_not) {
          s += ":not(" + ListText(*item.Selectors) + ")";
        } else if (item.NameId == osid_lang) {
          s += ":lang(";
          s += item.Value;
          s += ')';
        } else if (item.NameId >= osid_nth_child && item.NameId <= osid_nth_last_of_type) {
          s += ":" + name + "(" + NthText(item.NthA, item.NthB);
          if (item.Selectors) s += " of " + ListText(*item.Selectors);
          s += ")";
        } else {
          s += ":" + name;
        }
        break;
    }
  }
  return s;
}

}  // namespace

TOrlixSelectorArena& TOrlixSelectorArena::operator=(TOrlixSelectorArena&& other) noexcept {
  if (this != &other) {
    Release();
    Swap(other);
  }
  return *this;
}

void TOrlixSelectorArena::Swap(TOrlixSelectorArena& other) noexcept {
  Nested.swap(other.Nested);
  std::swap(NestedCount, other.NestedCount);
  std::swap(Last, other.Last);
  std::swap(Next, other.Next);
  std::swap(End, other.End);
  std::swap(NextBlockBytes, other.NextBlockBytes);
}

void* TOrlixSelectorArena::AllocateInNewBlock(size_t bytes, size_t align) {
  // Blocks double up to 64 KiB: a lone selector costs one small block, a sheet a few dozen.
  constexpr size_t kMaxBlockBytes = size_t{64} << 10;
  const size_t header = (sizeof(TBlock) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  if (bytes > SIZE_MAX / 2 - header - align) throw std::bad_alloc();
  const size_t size = std::max(NextBlockBytes, header + bytes + align);
  auto* block = static_cast<TBlock*>(std::malloc(size));
  if (block == nullptr) throw std::bad_alloc();
  block->Previous = Last;
  Last = block;
  Next = reinterpret_cast<char*>(block) + header;
  End = reinterpret_cast<char*>(block) + size;
  NextBlockBytes = std::min(NextBlockBytes * 2, kMaxBlockBytes);
  return Allocate(bytes, align);
}

namespace {

constexpr size_t kNestedInlineBytes = 16;

}  // namespace

TOrlixSelectorArena::TNested TOrlixSelectorArena::NestedKey(uint32_t flags, int32_t quirks, int32_t nameId,
                                                            std::string_view text) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  TNested key;
  key.Length = static_cast<uint32_t>(text.size());
  key.Flags = flags;
  key.Quirks = quirks;
  key.NameId = nameId;
  const char* p = text.data();
  size_t n = text.size();
  if (n > kNestedInlineBytes) {
    // A hash of every byte, eight per step.
    uint64_t h = (n + 1) * kMul;
    for (; n >= 8; n -= 8, p += 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    }
    if (n > 0) h = (h ^ LoadShort(p, n)) * kMul;
    key.W0 = h ^ (h >> 32);
  } else if (n >= 8) {
    // The first and the last eight bytes: with the length they tell the text exactly.
    std::memcpy(&key.W0, p, 8);
    if (n > 8) std::memcpy(&key.W1, p + n - 8, 8);
  } else if (n > 0) {
    key.W0 = LoadShort(p, n);
  }
  return key;
}

size_t TOrlixSelectorArena::NestedHome(const TNested& key) {
  const uint64_t h = (key.W0 + key.Length) * 0x9E3779B97F4A7C15ull + key.W1 * 0xC2B2AE3D27D4EB4Full +
                     (uint64_t{key.Flags} << 32 | static_cast<uint32_t>(key.Quirks)) * 0xD6E8FEB86659FD93ull +
                     static_cast<uint32_t>(key.NameId);
  return static_cast<size_t>(h ^ (h >> 32));
}

const TOrlixSelectorArena::TNested* TOrlixSelectorArena::FindShared(const TNested& key, std::string_view text) const {
  if (Nested.empty()) return nullptr;
  const size_t mask = Nested.size() - 1;
  for (size_t i = NestedHome(key) & mask;; i = (i + 1) & mask) {
    const TNested& e = Nested[i];
    if (e.List == nullptr && e.Item == nullptr) return nullptr;
    if (e.W0 == key.W0 && e.W1 == key.W1 && e.Length == key.Length && e.Flags == key.Flags && e.Quirks == key.Quirks &&
        e.NameId == key.NameId && (e.Length <= kNestedInlineBytes || std::memcmp(e.Text, text.data(), e.Length) == 0))
      return &e;
  }
}

void TOrlixSelectorArena::KeepShared(TNested entry) {
  if ((NestedCount + 1) * 2 > Nested.size()) GrowNested();
  const size_t mask = Nested.size() - 1;
  size_t i = NestedHome(entry) & mask;
  while (Nested[i].List != nullptr || Nested[i].Item != nullptr) i = (i + 1) & mask;
  Nested[i] = entry;
  ++NestedCount;
}

const TOrlixCssSelectorSpan* TOrlixSelectorArena::FindNested(uint32_t flags, int32_t quirks,
                                                             std::string_view text) const {
  const TNested* e = FindShared(NestedKey(flags, quirks, 0, text), text);
  return e != nullptr ? e->List : nullptr;
}

void TOrlixSelectorArena::KeepNested(uint32_t flags, int32_t quirks, std::string_view text,
                                     const TOrlixCssSelectorSpan* list) {
  TNested entry = NestedKey(flags, quirks, 0, text);
  entry.Text = text.data();
  entry.List = list;
  KeepShared(entry);
}

const TOrlixAttrSelector* TOrlixSelectorArena::FindNth(int32_t nameId, int32_t quirks, std::string_view text) const {
  const TNested* e = FindShared(NestedKey(0, quirks, nameId, text), text);
  return e != nullptr ? e->Item : nullptr;
}

void TOrlixSelectorArena::KeepNth(int32_t nameId, int32_t quirks, std::string_view text,
                                  const TOrlixAttrSelector* item) {
  TNested entry = NestedKey(0, quirks, nameId, text);
  entry.Text = text.data();
  entry.Item = item;
  KeepShared(entry);
}

void TOrlixSelectorArena::GrowNested() {
  std::vector<TNested> old(std::max<size_t>(16, Nested.size() * 2));
  old.swap(Nested);
  const size_t mask = Nested.size() - 1;
  for (const TNested& e : old) {
    if (e.List == nullptr && e.Item == nullptr) continue;
    size_t i = NestedHome(e) & mask;
    while (Nested[i].List != nullptr || Nested[i].Item != nullptr) i = (i + 1) & mask;
    Nested[i] = e;
  }
}

void TOrlixSelectorArena::Release() {
  Nested.clear();
  NestedCount = 0;
  while (Last != nullptr) {
    TBlock* previous = Last->Previous;
    std::free(Last);
    Last = previous;
  }
  Next = End = nullptr;
}

std::string_view TOrlixSelectorArena::CopyText(std::string_view text) {
  if (text.empty()) return {};
  auto* to = static_cast<char*>(Allocate(text.size(), 1));
  std::memcpy(to, text.data(), text.size());
  return {to, text.size()};
}

TOrlixSpecificity MakeSpecificity(int32_t a, int32_t b, int32_t c, int32_t d) { return {a, b, c, d}; }

void AddSpecificity(TOrlixSpecificity& into, const TOrlixSpecificity& add) {
  into.A += add.A;
  into.B += add.B;
  into.C += add.C;
  into.D += add.D;
}

int32_t CompareSpecificity(const TOrlixSpecificity& x, const TOrlixSpecificity& y) {
  if (x.A != y.A) return x.A - y.A;
  if (x.B != y.B) return x.B - y.B;
  if (x.C != y.C) return x.C - y.C;
  return x.D - y.D;
}

TOrlixAttrSelector::TOrlixAttrSelector(TOrlixAttrSelectorKind kind, std::string_view name)
    : Kind(kind),
      NamespaceId(EmptyNameId),
      NameId(kind == askClass || kind == askId ? InternName(name) : NameToStringId(name)) {}

uint64_t OrlixCompoundNames(const TOrlixCompoundSelector& compound) {
  uint64_t bits = compound.TagId != UniversalNameId ? OrlixIdBit(-1, compound.TagId) : 0;
  for (const TOrlixAttrSelector& c : compound.Items) {
    if (c.Kind == askClass || c.Kind == askId)
      bits |= OrlixIdBit(c.Kind, c.NameId);
    else if (c.Kind == askAttribute)
      bits |= OrlixAttributeBit(StringIdText(c.NameId));
  }
  return bits;
}

void TOrlixCssSelector::CalcSpecificity() {
  for (const TOrlixAttrSelector& item : Compound.Items) {
    if (item.Selectors == nullptr) continue;
    for (TOrlixCssSelector* nested : *item.Selectors) nested->CalcSpecificity();
  }
  if (Left) Left->CalcSpecificity();
  SumSpecificity(*this);
}

const TOrlixCssToken* SelectorTokenAt(TOrlixCssTokenSpan tokens, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= tokens.size()) return &kEofToken;
  return tokens[static_cast<size_t>(index)].get();
}

TOrlixCssSelector* ParseComplexSelector(TOrlixCssTokenSpan tokens, int32_t quirks, TOrlixSelectorArena& arena) {
  TSelectorReader reader(tokens, quirks, arena);
  TOrlixCssSelector* selector = reader.ParseComplex();
  return reader.AtTokensEnd() ? selector : nullptr;  // a comma ends the selector too early
}

size_t AppendSelectorList(TOrlixCssTokenSpan tokens, uint32_t flags, int32_t quirks, TOrlixCssSelectorList& into) {
  std::vector<TOrlixCssSelector*>& out = into.Pointers();
  const size_t before = out.size();
  // A huge list gets its room at once: doubling would hold the old array and one twice its size
  // while the list's tokens are still held too.
  if (tokens.size() > 4096) {
    size_t commas = 0;
    for (const TOrlixCssToken *t = tokens.data(), *end = t + tokens.size(); t != end; ++t) commas += t->Kind == ',';
    if (out.capacity() - before < commas + 1) out.reserve(before + commas + 1 + before / 2);
  }
  TSelectorReader reader(tokens, quirks, into.Arena());
  if (!reader.ParseList(flags, out)) out.resize(before);
  return out.size() - before;
}

TOrlixCssSelectorList ParseSelectorList(TOrlixCssTokenSpan tokens, uint32_t flags, int32_t quirks) {
  TOrlixCssSelectorList list;
  AppendSelectorList(tokens, flags, quirks, list);
  return list;
}

TOrlixAnPlusB ParseAnPlusB(std::string_view text) {
  TOrlixAnPlusB r;
  std::string folded;
  std::string_view s = TrimCssSpace(text);
  // Formulas are a few bytes: plain loops and compares, no library calls.
  if (HasUpperAscii(s)) {
    folded = AsciiLowerCase(s);
    s = folded;
  }
  if (EqualsLower(s, "even")) return {2, 0, true};
  if (EqualsLower(s, "odd")) return {2, 1, true};
  size_t n = 0;
  while (n < s.size() && s[n] != 'n') ++n;
  if (n == s.size()) {
    if (!ParseInt32(s, r.B)) return r;
    r.Valid = true;
    return r;
  }
  const std::string_view before = s.substr(0, n);
  if (before.empty() || (before.size() == 1 && before[0] == '+')) {
    r.A = 1;
  } else if (before.size() == 1 && before[0] == '-') {
    r.A = -1;
  } else if (!ParseInt32(before, r.A)) {
    return r;
  }
  const std::string_view after = TrimCssSpace(s.substr(n + 1));
  if (!after.empty()) {
    const bool hasSign = after[0] == '+' || after[0] == '-';
    if (!(hasSign ? ParseInt32(after[0], TrimCssSpace(after.substr(1)), r.B) : ParseInt32(0, after, r.B))) return r;
  }
  r.Valid = true;
  return r;
}

void SortCssSelectors(std::vector<TOrlixCssSelector*>& list) {
  if (list.size() < 2) return;
  // The candidates of one element are mostly a few rules: an insertion sort (stable, as only a
  // later selector that is strictly less moves before one) takes no buffer, where the stable sort
  // takes one for every element of a page.
  constexpr size_t kShortList = 16;
  if (list.size() <= kShortList) {
    for (size_t i = 1; i < list.size(); ++i) {
      TOrlixCssSelector* s = list[i];
      size_t j = i;
      for (; j > 0 && SelectorLess(s, list[j - 1]); --j) list[j] = list[j - 1];
      list[j] = s;
    }
    return;
  }
  if (SortBySpecificityBuckets(list)) return;
  std::stable_sort(list.begin(), list.end(), SelectorLess);
}

void SortCssSelectors(TOrlixCssSelectorList& list) { SortCssSelectors(list.Pointers()); }

bool SelectorHasItemKind(const TOrlixCssSelector& selector, TOrlixAttrSelectorKind kind, const std::string& name) {
  for (const TOrlixCssSelector* s = &selector; s != nullptr; s = s->Left) {
    for (const auto& item : s->Compound.Items) {
      if (item.Kind != kind) continue;
      if (name.empty() || SameTextAscii(StringIdToName(item.NameId), name)) return true;
    }
  }
  return false;
}

std::string SelectorToText(const TOrlixCssSelector& selector) {
  std::string s;
  if (selector.Left) {
    s = SelectorToText(*selector.Left);
    s += selector.Combinator == kCombinatorDescendant
             ? std::string(" ")
             : " " + std::string(1, static_cast<char>(selector.Combinator)) + " ";
  }
  return s + CompoundText(selector.Compound);
}

// The blocks come from the pools by size: every element of a page makes one, mostly of one or
// two rules.
void TOrlixUsedSelectorList::push_back(const TOrlixUsedSelector& used) {
  const uint32_t size = Block ? Block->Size : 0, capacity = Block ? Block->Capacity : 0;
  if (size == capacity) {
    if (capacity > UINT32_MAX / 4) throw std::bad_alloc();
    const uint32_t grown = capacity == 0 ? 2 : capacity * 2;
    auto* fresh = static_cast<THeader*>(OrlixSizedPools::New(BlockBytes(grown)));
    if (Block) {
      std::memcpy(static_cast<void*>(fresh + 1), static_cast<const void*>(Items()), size * sizeof(TOrlixUsedSelector));
      OrlixSizedPools::Delete(Block, BlockBytes(capacity));
    }
    Block = fresh;
    Block->Size = size;
    Block->Capacity = grown;
  }
  new (Items() + size) TOrlixUsedSelector(used);
  ++Block->Size;
}

void TOrlixUsedSelectorList::clear() noexcept {
  if (Block) OrlixSizedPools::Delete(Block, BlockBytes(Block->Capacity));
  Block = nullptr;
}
