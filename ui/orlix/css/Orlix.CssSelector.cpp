#include "ui/orlix/css/Orlix.CssSelector.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "ui/orlix/css/Orlix.CssParser.h"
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

// The string id of a pseudo-class name in any ASCII case, or -1. A name is interned the first time
// it is met, as parsing it always did, so run-time ids keep their order.
int32_t PseudoClassId(std::string_view name) {
  static int32_t ids[std::size(kPseudoClasses)] = {};
  for (size_t i = 0; i < std::size(kPseudoClasses); ++i) {
    if (!SameTextLower(name, kPseudoClasses[i].Name)) continue;
    if (ids[i] == 0) ids[i] = NameToStringId(kPseudoClasses[i].StoredAs);
    return ids[i];
  }
  return -1;
}

// kCaseInsensitiveAttributes as a sorted array, for a binary search per attribute selector.
bool IsCaseInsensitiveAttribute(std::string_view name) {
  static const std::vector<std::string_view> sorted = [] {
    std::vector<std::string_view> names;
    for (size_t at = 0; at <= kCaseInsensitiveAttributes.size();) {
      size_t end = kCaseInsensitiveAttributes.find(';', at);
      if (end == std::string_view::npos) end = kCaseInsensitiveAttributes.size();
      names.push_back(kCaseInsensitiveAttributes.substr(at, end - at));
      at = end + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
  }();
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

const TOrlixCssToken& SharedEofToken() {
  static const TOrlixCssToken eof(ctkEof);
  return eof;
}

// What a simple-selector parser found: an item, nothing at this position, or an invalid selector.
enum class TStep { Item, None, Invalid };

class TSelectorReader {
 public:
  TSelectorReader(TOrlixCssTokenSpan tokens, int32_t quirks) : Tokens(tokens), Quirks(quirks) {}

  std::unique_ptr<TOrlixCssSelector> ParseComplex();

 private:
  const TOrlixCssToken* At(int32_t i) const { return SelectorTokenAt(Tokens, i); }
  bool AtEnd() const { return static_cast<size_t>(Index) >= Tokens.size(); }
  bool SkipWs() { return SkipCssWhitespace(Tokens, Index); }
  int32_t ParseCombinator();
  bool ParseCompound(TOrlixCompoundSelector& compound);
  void ParseTypeSelector(TOrlixCompoundSelector& compound);
  TStep ParseSimple(std::vector<TOrlixAttrSelector>& items);
  TStep ParsePseudoClass(std::vector<TOrlixAttrSelector>& items);
  TStep ParseFunctionalPseudo(const TOrlixCssToken& fn, std::vector<TOrlixAttrSelector>& items);
  TStep ParsePseudoElement(std::vector<TOrlixAttrSelector>& items);

  TOrlixCssTokenSpan Tokens;
  int32_t Quirks;
  int32_t Index = 0;
};

std::unique_ptr<TOrlixCssSelector> TSelectorReader::ParseComplex() {
  SkipWs();
  auto result = std::make_unique<TOrlixCssSelector>();
  if (!ParseCompound(result->Compound)) return nullptr;
  for (;;) {
    const int32_t combinator = ParseCombinator();
    if (AtEnd()) {
      if (combinator == kCombinatorDescendant || combinator == 0) return result;
      return nullptr;
    }
    if (combinator == 0) return nullptr;
    auto chained = std::make_unique<TOrlixCssSelector>();
    if (!ParseCompound(chained->Compound)) return nullptr;
    chained->Left = std::move(result);
    chained->Combinator = combinator;
    result = std::move(chained);
  }
}

int32_t TSelectorReader::ParseCombinator() {
  const bool skipped = SkipWs();
  const int32_t k = At(Index)->Kind;
  if (k == '>' || k == '+' || k == '~') {
    ++Index;
    SkipWs();
    return k;
  }
  return skipped ? kCombinatorDescendant : 0;
}

void TSelectorReader::ParseTypeSelector(TOrlixCompoundSelector& compound) {
  const int32_t start = Index;
  const TOrlixCssToken* t = At(Index);
  int32_t ns = EmptyNameId;
  if (t->Kind == '|') {
    ++Index;
  } else if ((t->Kind == ctkIdent || t->Kind == '*') && At(Index + 1)->Kind == '|' &&
             (At(Index + 2)->Kind == ctkIdent || At(Index + 2)->Kind == '*')) {
    ns = NameToStringId(t->Kind == '*' ? std::string("*") : t->Value);
    Index += 2;
  }
  t = At(Index);
  if (t->Kind == ctkIdent || t->Kind == '*') {
    compound.NamespaceId = ns;
    compound.TagId = t->Kind == '*' ? StarNameId : NameToStringId(t->Value);
    ++Index;
    return;
  }
  Index = start;
}

// Each simple-selector parser appends its item to compound.Items; an invalid compound is dropped
// whole, items and all.
bool TSelectorReader::ParseCompound(TOrlixCompoundSelector& compound) {
  ParseTypeSelector(compound);
  // Room for the usual few items at once instead of growing one by one.
  const int32_t next = At(Index)->Kind;
  if (next == ctkBracketBlock || next == ctkHash || next == '.' || next == ':') compound.Items.reserve(3);
  for (;;) {
    const TStep step = ParseSimple(compound.Items);
    if (step == TStep::Invalid) return false;
    if (step == TStep::None) break;
  }
  for (;;) {
    const TStep step = ParsePseudoElement(compound.Items);
    if (step == TStep::Invalid) return false;
    if (step == TStep::None) break;
    for (;;) {
      const TStep pc = ParsePseudoClass(compound.Items);
      if (pc == TStep::Invalid) return false;
      if (pc == TStep::None) break;
    }
  }
  if (compound.TagId == EmptyNameId) {
    if (compound.Items.empty()) return false;
    compound.TagId = StarNameId;
  }
  return true;
}

TStep ParseAttributeSelector(const TOrlixCssToken& block, std::vector<TOrlixAttrSelector>& items) {
  TOrlixCssTokenSpan c = block.Children;
  int32_t i = 0;
  SkipCssWhitespace(c, i);
  auto at = [&](int32_t k) { return SelectorTokenAt(c, k); };
  int32_t ns = EmptyNameId;
  std::string name;
  if (at(i)->Kind == '|' && at(i + 1)->Kind == ctkIdent) {
    name = at(i + 1)->Value;
    i += 2;
  } else if ((at(i)->Kind == ctkIdent || at(i)->Kind == '*') && at(i + 1)->Kind == '|' && at(i + 2)->Kind == ctkIdent) {
    ns = NameToStringId(at(i)->Kind == '*' ? std::string("*") : AsciiLowerCase(at(i)->Value));
    name = at(i + 2)->Value;
    i += 3;
  } else if (at(i)->Kind == ctkIdent) {
    name = at(i)->Value;
    i += 1;
  } else {
    return TStep::Invalid;
  }
  name = AsciiLowerCase(name);
  TOrlixAttrSelector& item = items.emplace_back(askAttribute, name);
  item.NamespaceId = ns;
  item.CaseInsensitive = IsCaseInsensitiveAttribute(name);
  SkipCssWhitespace(c, i);
  if (static_cast<size_t>(i) >= c.size()) return TStep::Item;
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
  SkipCssWhitespace(c, i);
  if (at(i)->Kind != ctkString && at(i)->Kind != ctkIdent) return TStep::Invalid;
  item.Value = at(i)->Value;
  ++i;
  SkipCssWhitespace(c, i);
  if (at(i)->Kind == ctkIdent) {
    const std::string flag = AsciiLowerCase(at(i)->Value);
    if (flag == "i") {
      item.CaseInsensitive = true;
    } else if (flag == "s") {
      item.CaseInsensitive = false;
    } else {
      return TStep::Invalid;
    }
    ++i;
    SkipCssWhitespace(c, i);
  }
  if (static_cast<size_t>(i) < c.size()) return TStep::Invalid;
  if (item.CaseInsensitive) item.Value = AsciiLowerCase(item.Value);
  return TStep::Item;
}

TStep TSelectorReader::ParseSimple(std::vector<TOrlixAttrSelector>& items) {
  const TOrlixCssToken* t = At(Index);
  if (t->Kind == ctkBracketBlock) {
    const TStep step = ParseAttributeSelector(*t, items);
    if (step == TStep::Item) ++Index;
    return step;
  }
  if (t->Kind == ctkHash) {
    if (!t->IsIdHash) return TStep::Invalid;
    TOrlixAttrSelector& item =
        Quirks == 1 ? items.emplace_back(askId, AsciiLowerCase(t->Value)) : items.emplace_back(askId, t->Value);
    item.Value = StringIdToName(item.NameId);
    ++Index;
    return TStep::Item;
  }
  if (t->Kind == '.') {
    const TOrlixCssToken* u = At(Index + 1);
    if (u->Kind != ctkIdent) return TStep::Invalid;
    // Class names keep their case even in quirks mode: there the element lower-cases its own
    // classes, so .foo matches class=Foo while .Foo matches no element at all.
    TOrlixAttrSelector& item = items.emplace_back(askClass, u->Value);
    item.Value = u->Value;
    Index += 2;
    return TStep::Item;
  }
  return ParsePseudoClass(items);
}

TStep TSelectorReader::ParsePseudoClass(std::vector<TOrlixAttrSelector>& items) {
  if (At(Index)->Kind != ':') return TStep::None;
  const TOrlixCssToken* u = At(Index + 1);
  if (u->Kind == ctkIdent) {
    const int32_t id = PseudoClassId(u->Value);
    if (id < 0) return TStep::None;
    items.emplace_back(askPseudoClass, id);
    Index += 2;
    return TStep::Item;
  }
  if (u->Kind == ctkFunctionBlock) {
    const TStep step = ParseFunctionalPseudo(*u, items);
    if (step == TStep::Item) Index += 2;
    return step;
  }
  return TStep::None;
}

int32_t FindOfKeyword(TOrlixCssTokenSpan args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i]->Kind == ctkIdent && SameTextAscii(args[i]->Value, "of")) return static_cast<int32_t>(i);
  }
  return -1;
}

TStep ParseNthPseudo(const std::string& name, TOrlixCssTokenSpan args, bool allowOf, int32_t quirks,
                     std::vector<TOrlixAttrSelector>& items) {
  TOrlixAttrSelector& item = items.emplace_back(askPseudoClass, name);
  const int32_t of = allowOf ? FindOfKeyword(args) : -1;
  TOrlixCssTokenSpan formula = args;
  if (of >= 0) {
    item.Selectors = std::make_unique<TOrlixCssSelectorList>(
        ParseSelectorList(args.subspan(static_cast<size_t>(of) + 1), splForgiving | splNoPseudoElements, quirks));
    formula = args.first(static_cast<size_t>(of));
  }
  const TOrlixAnPlusB ab = ParseAnPlusB(CssTokensToString(formula, 0, -1, false));
  if (!ab.Valid) return TStep::Invalid;
  item.NthA = ab.A;
  item.NthB = ab.B;
  return TStep::Item;
}

TStep TSelectorReader::ParseFunctionalPseudo(const TOrlixCssToken& fn, std::vector<TOrlixAttrSelector>& items) {
  const std::string name = AsciiLowerCase(fn.Value);
  TOrlixCssTokenSpan args = fn.Children;
  if (name == "nth-child" || name == "nth-last-child") return ParseNthPseudo(name, args, true, Quirks, items);
  if (name == "nth-of-type" || name == "nth-last-of-type") return ParseNthPseudo(name, args, false, Quirks, items);
  if (name == "is" || name == "where") {
    TOrlixAttrSelector& item = items.emplace_back(askPseudoClass, osid_is);
    item.IsWhere = name == "where";
    item.Selectors =
        std::make_unique<TOrlixCssSelectorList>(ParseSelectorList(args, splForgiving | splNoPseudoElements, Quirks));
    return TStep::Item;
  }
  if (name == "not") {
    TOrlixAttrSelector& item = items.emplace_back(askPseudoClass, osid_not);
    item.Selectors = std::make_unique<TOrlixCssSelectorList>(ParseSelectorList(args, splNoPseudoElements, Quirks));
    return item.Selectors->empty() ? TStep::Invalid : TStep::Item;
  }
  if (name == "lang") {
    TOrlixAttrSelector& item = items.emplace_back(askPseudoClass, osid_lang);
    item.Value = CssTokensToString(args, 0, -1, false);
    return TStep::Item;
  }
  return TStep::Invalid;
}

TStep TSelectorReader::ParsePseudoElement(std::vector<TOrlixAttrSelector>& items) {
  if (At(Index)->Kind != ':') return TStep::None;
  int32_t i = Index + 1;
  if (At(i)->Kind == ':') ++i;
  const TOrlixCssToken* t = At(i);
  if (t->Kind != ctkIdent) return TStep::None;
  const bool before = SameTextLower(t->Value, "before");
  if (!before && !SameTextLower(t->Value, "after")) return TStep::None;
  items.emplace_back(askPseudoElement, before ? osid_before : osid_after);
  Index = i + 1;
  return TStep::Item;
}

bool ParseInt32(const std::string& s, int32_t& out) {
  if (s.empty()) return false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') i = 1;
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (s[0] == '-') v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool IsStaticPseudo(int32_t id) { return (id >= osid_root && id <= osid_lang) || id == osid_empty; }

TOrlixSpecificity ListSpecificity(TOrlixCssSelectorList& list, bool& dynamic) {
  TOrlixSpecificity best;
  for (auto& s : list) {
    s->CalcSpecificity();
    if (CompareSpecificity(s->Specificity, best) > 0) best = s->Specificity;
    if (s->IsDynamic) dynamic = true;
  }
  return best;
}

bool SelectorLess(const TOrlixCssSelector* a, const TOrlixCssSelector* b) {
  const int32_t c = CompareSpecificity(a->Specificity, b->Specificity);
  return c < 0 || (c == 0 && a->Order < b->Order);
}

// A list already in source order (every sheet before its first sort) has few distinct
// specificities: the stable sort becomes a counting sort over those, the same order in linear time.
// Any other list, more than 64 distinct specificities or counters outside 0..65535 take the general
// stable sort.
template <typename TList, typename TGet>
bool SortBySpecificityBuckets(TList& list, TGet get) {
  constexpr size_t kMaxDistinct = 64;
  if (list.size() < 64) return false;  // short lists: the side arrays would cost more than they save
  std::vector<uint8_t> bucket(list.size());
  uint64_t distinct[kMaxDistinct];
  size_t count = 0, last = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const TOrlixCssSelector* s = get(list[i]);
    if (i > 0 && s->Order < get(list[i - 1])->Order) return false;
    const TOrlixSpecificity& p = s->Specificity;
    for (const int32_t v : {p.A, p.B, p.C, p.D})
      if (v < 0 || v > 0xFFFF) return false;
    const uint64_t key = uint64_t(uint32_t(p.A)) << 48 | uint64_t(uint32_t(p.B)) << 32 | uint64_t(uint32_t(p.C)) << 16 |
                         uint64_t(uint32_t(p.D));
    if (count == 0 || distinct[last] != key) {
      last = 0;
      while (last < count && distinct[last] != key) ++last;
      if (last == count) {
        if (count == kMaxDistinct) return false;
        distinct[count++] = key;
      }
    }
    bucket[i] = static_cast<uint8_t>(last);
  }
  // rank[b]: the place of bucket b among the sorted keys; start[r]: where rank r begins.
  uint8_t rank[kMaxDistinct];
  for (size_t b = 0; b < count; ++b) {
    size_t r = 0;
    for (size_t o = 0; o < count; ++o) r += distinct[o] < distinct[b];
    rank[b] = static_cast<uint8_t>(r);
  }
  size_t start[kMaxDistinct + 1] = {};
  for (size_t i = 0; i < list.size(); ++i) ++start[rank[bucket[i]] + 1];
  for (size_t r = 1; r <= count; ++r) start[r] += start[r - 1];
  TList sorted(list.size());
  for (size_t i = 0; i < list.size(); ++i) sorted[start[rank[bucket[i]]]++] = std::move(list[i]);
  list = std::move(sorted);
  return true;
}

std::string NthText(int32_t a, int32_t b) {
  if (a == 0) return std::to_string(b);
  std::string s = std::to_string(a) + "n";
  if (b > 0) s += "+" + std::to_string(b);
  if (b < 0) s += std::to_string(b);
  return s;
}

std::string ListText(const TOrlixCssSelectorList& list) {
  std::string s;
  for (const auto& sel : list) {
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
        s += "." + item.Value;
        break;
      case askId:
        s += "#" + item.Value;
        break;
      case askAttribute:
        s += "[" + name;
        if (item.Operator != 0) {
          if (item.Operator != '=') s += static_cast<char>(item.Operator);
          s += "=\"" + item.Value + "\"";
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
          s += ":lang(" + item.Value + ")";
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

TOrlixAttrSelector::TOrlixAttrSelector(TOrlixAttrSelectorKind kind, int32_t nameId)
    : Kind(kind), NamespaceId(EmptyNameId), NameId(nameId) {}

TOrlixCompoundSelector::TOrlixCompoundSelector() : NamespaceId(EmptyNameId), TagId(EmptyNameId) {}

void TOrlixCssSelector::CalcSpecificity() {
  Specificity = TOrlixSpecificity();
  IsDynamic = false;
  if (Compound.TagId != StarNameId) Specificity.D = 1;
  for (auto& item : Compound.Items) {
    if (item.Kind == askPseudoClass && !IsStaticPseudo(item.NameId)) IsDynamic = true;
    if (item.Kind == askId) {
      Specificity.B += 1;
    } else if (item.Kind == askPseudoElement) {
      Specificity.D += 1;
    } else if (item.Kind == askPseudoClass && item.Selectors) {
      if (item.NameId != osid_is && item.NameId != osid_not) Specificity.C += 1;
      bool dynamic = false;
      const TOrlixSpecificity best = ListSpecificity(*item.Selectors, dynamic);
      if (!item.IsWhere) AddSpecificity(Specificity, best);
      if (dynamic) IsDynamic = true;
    } else {
      Specificity.C += 1;
    }
  }
  if (Left) {
    Left->CalcSpecificity();
    AddSpecificity(Specificity, Left->Specificity);
    if (Left->IsDynamic) IsDynamic = true;
  }
}

const TOrlixCssToken* SelectorTokenAt(TOrlixCssTokenSpan tokens, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= tokens.size()) return &SharedEofToken();
  return tokens[static_cast<size_t>(index)].get();
}

std::unique_ptr<TOrlixCssSelector> ParseComplexSelector(TOrlixCssTokenSpan tokens, int32_t quirks) {
  TSelectorReader reader(tokens, quirks);
  return reader.ParseComplex();
}

TOrlixCssSelectorList ParseSelectorList(TOrlixCssTokenSpan tokens, uint32_t flags, int32_t quirks) {
  TOrlixCssSelectorList list;
  const TOrlixCssTokenParts parts = SplitTokensByComma(tokens);
  list.reserve(parts.size());
  for (TOrlixCssTokenSpan part : parts) {
    auto selector = ParseComplexSelector(part, quirks);
    const bool valid = selector && !((flags & splNoPseudoElements) && SelectorHasItemKind(*selector, askPseudoElement));
    if (valid) {
      list.push_back(std::move(selector));
    } else if (!(flags & splForgiving)) {
      list.clear();
      return list;
    }
  }
  return list;
}

TOrlixAnPlusB ParseAnPlusB(const std::string& text) {
  TOrlixAnPlusB r;
  const std::string s = AsciiLowerCase(TrimChars(text, CssWhiteSpace));
  if (s == "even") return {2, 0, true};
  if (s == "odd") return {2, 1, true};
  const size_t n = s.find('n');
  if (n == std::string::npos) {
    if (!ParseInt32(s, r.B)) return r;
    r.Valid = true;
    return r;
  }
  const std::string before = s.substr(0, n);
  if (before.empty() || before == "+") {
    r.A = 1;
  } else if (before == "-") {
    r.A = -1;
  } else if (!ParseInt32(before, r.A)) {
    return r;
  }
  std::string after = TrimChars(s.substr(n + 1), CssWhiteSpace);
  if (!after.empty()) {
    if (after[0] == '+' || after[0] == '-') after = after.substr(0, 1) + TrimChars(after.substr(1), CssWhiteSpace);
    if (!ParseInt32(after, r.B)) return r;
  }
  r.Valid = true;
  return r;
}

void SortCssSelectors(std::vector<TOrlixCssSelector*>& list) {
  if (list.size() < 2) return;
  if (SortBySpecificityBuckets(list, [](const TOrlixCssSelector* s) { return s; })) return;
  std::stable_sort(list.begin(), list.end(), SelectorLess);
}

void SortCssSelectors(TOrlixCssSelectorList& list) {
  if (list.size() < 2) return;
  if (SortBySpecificityBuckets(list, [](const std::unique_ptr<TOrlixCssSelector>& s) { return s.get(); })) return;
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return SelectorLess(a.get(), b.get()); });
}

bool SelectorHasItemKind(const TOrlixCssSelector& selector, TOrlixAttrSelectorKind kind, const std::string& name) {
  for (const TOrlixCssSelector* s = &selector; s != nullptr; s = s->Left.get()) {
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
