#include "ui/orlix/css/Orlix.CssParser.h"

#include <algorithm>

#include "ui/orlix/css/Orlix.CssText.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {
bool IsCustomName(const std::string& s) { return s.size() >= 2 && s[0] == '-' && s[1] == '-'; }

// Drops the trailing "!important" (setting Important) and the whitespace around the value.
void TrimImportant(TOrlixCssRawDeclaration& decl) {
  decl.Value = TrimCssWhitespace(decl.Value);
  if (decl.Value.size() > 1 && decl.Value.back()->Kind == ctkIdent &&
      SameTextLower(decl.Value.back()->Value, "important")) {
    int32_t i = static_cast<int32_t>(decl.Value.size()) - 2;
    while (i >= 0 && decl.Value[static_cast<size_t>(i)]->Kind == ctkWhitespace) --i;
    if (i >= 0 && decl.Value[static_cast<size_t>(i)]->Kind == '!') {
      decl.Value = decl.Value.first(static_cast<size_t>(i));
      decl.Important = true;
    }
  }
  decl.Value = TrimCssWhitespace(decl.Value);
}

// decl.Value holds the component values after the name: whitespace, the colon, whitespace and
// the value. False (and a cleared declaration) when the colon is missing.
bool FinishDeclaration(TOrlixCssRawDeclaration& decl) {
  size_t i = 0;
  while (i < decl.Value.size() && decl.Value[i]->Kind == ctkWhitespace) ++i;
  if (i == decl.Value.size() || decl.Value[i]->Kind != ':') {
    decl.Name.clear();
    decl.Value = TOrlixCssTokenSpan();
    return false;
  }
  for (++i; i < decl.Value.size() && decl.Value[i]->Kind == ctkWhitespace;) ++i;
  decl.Value = decl.Value.subspan(i);
  TrimImportant(decl);
  return decl.IsValid();
}
}  // namespace

const TOrlixCssToken* TOrlixCssParser::Next() {
  if (Index < 0 || static_cast<size_t>(Index) >= Tokens.size()) return nullptr;
  return Tokens[static_cast<size_t>(Index++)].get();
}

const TOrlixCssToken* TOrlixCssParser::Peek() const {
  if (Index < 0 || static_cast<size_t>(Index) >= Tokens.size()) return nullptr;
  return Tokens[static_cast<size_t>(Index)].get();
}

void TOrlixCssParser::ConsumeRuleList(bool topLevel, TOrlixCssRawRuleList& rules) {
  for (;;) {
    const TOrlixCssToken* t = Next();
    if (t == nullptr) return;
    if (t->Kind == ctkWhitespace) continue;
    if (topLevel && (t->Kind == ctkCdo || t->Kind == ctkCdc)) continue;
    Back();
    TOrlixCssRawRule rule;
    if (t->Kind == ctkAtKeyword ? ConsumeAtRule(rule) : ConsumeQualifiedRule(rule)) rules.push_back(rule);
  }
}

bool TOrlixCssParser::ConsumeAtRule(TOrlixCssRawRule& rule) {
  rule.IsAtRule = true;
  const TOrlixCssToken* at = Next();
  if (at != nullptr) rule.Name = at->Value;
  const size_t start = static_cast<size_t>(Index);
  for (;;) {
    const TOrlixCssToken* t = Next();
    if (t == nullptr || t->Kind == ';' || t->Kind == ctkBraceBlock) {
      const size_t end = static_cast<size_t>(Index) - (t == nullptr ? 0 : 1);
      rule.Prelude = Tokens.subspan(start, end - start);
      if (t != nullptr && t->Kind == ctkBraceBlock) rule.Block = t;
      return true;
    }
  }
}

bool TOrlixCssParser::ConsumeQualifiedRule(TOrlixCssRawRule& rule) {
  const size_t start = static_cast<size_t>(Index);
  for (;;) {
    const TOrlixCssToken* t = Next();
    if (t == nullptr) return false;
    if (t->Kind == ctkBraceBlock) {
      rule.Prelude = Tokens.subspan(start, static_cast<size_t>(Index) - 1 - start);
      rule.Block = t;
      return true;
    }
  }
}

void TOrlixCssParser::ConsumeDeclarationList(TOrlixCssRawDeclarationList& decls, TOrlixCssRawRuleList& nestedRules) {
  TOrlixCssRawDeclaration decl;
  while (ConsumeNextDeclaration(decl, &nestedRules)) decls.push_back(decl);
}

bool TOrlixCssParser::ConsumeNextDeclaration(TOrlixCssRawDeclaration& decl, TOrlixCssRawRuleList* nestedRules) {
  for (;;) {
    const TOrlixCssToken* t = Next();
    if (t == nullptr) return false;
    if (t->Kind == ctkWhitespace || t->Kind == ';') continue;
    if (t->Kind == '&' || t->Kind == ctkAtKeyword) {
      Back();
      TOrlixCssRawRule rule;
      if ((t->Kind == '&' ? ConsumeQualifiedRule(rule) : ConsumeAtRule(rule)) && nestedRules != nullptr)
        nestedRules->push_back(rule);
      continue;
    }
    if (t->Kind == ctkIdent) {
      // The declaration's value is the run up to the next ";"; the name and the colon are then
      // taken off its front.
      decl.Name.assign(t->Value.data(), t->Value.size());
      if (!IsCustomName(decl.Name)) AsciiLowerCaseInPlace(decl.Name);
      decl.Important = false;
      const size_t start = static_cast<size_t>(Index);
      while (Peek() != nullptr && Peek()->Kind != ';') ++Index;
      decl.Value = Tokens.subspan(start, static_cast<size_t>(Index) - start);
      if (FinishDeclaration(decl)) return true;
      continue;
    }
    Back();
    while (Peek() != nullptr && Peek()->Kind != ';') ++Index;
  }
}

void TOrlixCssParser::ConsumeDeclaration(TOrlixCssRawDeclaration& decl) {
  const TOrlixCssToken* first = Next();
  decl.Name = first == nullptr ? std::string() : first->Value.str();
  if (!IsCustomName(decl.Name)) AsciiLowerCaseInPlace(decl.Name);
  decl.Value = TOrlixCssTokenSpan();
  decl.Important = false;
  while (Peek() != nullptr && Peek()->Kind == ctkWhitespace) ++Index;
  if (CssKindOf(Peek()) != ':') {
    decl.Name.clear();
    return;
  }
  ++Index;
  while (Peek() != nullptr && Peek()->Kind == ctkWhitespace) ++Index;
  decl.Value = Tokens.subspan(static_cast<size_t>(Index));
  Index = static_cast<int32_t>(Tokens.size());
  TrimImportant(decl);
}

TOrlixCssRawRuleList ParseCssRuleList(TOrlixCssTokenSpan tokens, bool topLevel) {
  TOrlixCssParser parser(tokens);
  TOrlixCssRawRuleList rules;
  parser.ConsumeRuleList(topLevel, rules);
  return rules;
}

void ParseCssDeclarationList(TOrlixCssTokenSpan tokens, TOrlixCssRawDeclarationList& declarations,
                             TOrlixCssRawRuleList& nestedRules) {
  declarations.clear();
  nestedRules.clear();
  TOrlixCssParser parser(tokens);
  parser.ConsumeDeclarationList(declarations, nestedRules);
}

TOrlixCssTokenList ParseCssTokens(const std::string& text, uint32_t flags, const TOrlixKeepWhitespaceFunc& keep) {
  TOrlixCssTokenBuffer::THandle buffer;
  TOrlixCssTokenSpan tokens = (flags & cpfBuildBlocks) ? buffer->TokenizeBlocks(text, false) : buffer->Tokenize(text);
  if (flags & cpfRemoveWhitespace) tokens = RemoveCssWhitespace(tokens, buffer->Scratch, keep);
  return TOrlixCssTokenList(tokens);
}

TOrlixCssTokenList ProcessCssTokens(TOrlixCssTokenSpan list, uint32_t flags, const TOrlixKeepWhitespaceFunc& keep) {
  TOrlixCssTokenBuffer::THandle buffer;
  return TOrlixCssTokenList(ProcessCssTokens(list, flags, *buffer, keep));
}

TOrlixCssTokenSpan ProcessCssTokens(TOrlixCssTokenSpan list, uint32_t flags, TOrlixCssTokenBuffer& buffer,
                                    const TOrlixKeepWhitespaceFunc& keep) {
  TOrlixCssTokenSpan tokens = list;
  const auto isOpener = [](TOrlixCssTokenSpan::TRef t) {
    return t->Kind == '(' || t->Kind == '[' || t->Kind == '{' || t->Kind == ctkFunction;
  };
  // Blocks already built stay as they are; flat openers are folded.
  if ((flags & cpfBuildBlocks) && std::any_of(list.begin(), list.end(), isOpener)) {
    tokens = buffer.BuildFrom(list);
  }
  if (flags & cpfRemoveWhitespace) tokens = RemoveCssWhitespace(tokens, buffer.Scratch, keep);
  return tokens;
}

namespace {
size_t CountDeep(TOrlixCssTokenSpan list) {
  size_t n = list.size();
  for (const auto& t : list) {
    if (t->IsBlock() && !t->Children.empty()) n += CountDeep(t->Children);
  }
  return n;
}

struct TCompactor {
  const TOrlixKeepWhitespaceFunc& Keep;
  TOrlixCssToken* Out;
  size_t Cursor = 0;

  TOrlixCssTokenSpan Place(TOrlixCssTokenSpan src) {
    TOrlixCssToken* region = Out + Cursor;
    Cursor += src.size();
    size_t k = 0;
    const size_t n = src.size();
    // A short list is cleaned in place in reading order (the token before a whitespace is the
    // one still there); a long one asks about the original neighbours.
    const bool inPlace = n <= 50;
    for (size_t i = 0; i < n; ++i) {
      const TOrlixCssToken& t = *src[i];
      if (t.Kind == ctkWhitespace) {
        if (!Keep) continue;
        const TOrlixCssToken* prev =
            inPlace ? (k > 0 ? &region[k - 1] : nullptr) : (i > 0 ? src[i - 1].get() : nullptr);
        const TOrlixCssToken* next = i + 1 < n ? src[i + 1].get() : nullptr;
        if (!Keep(prev, next)) continue;
      }
      region[k++] = t;
    }
    for (size_t j = 0; j < k; ++j) {
      if (region[j].IsBlock() && !region[j].Children.empty()) region[j].Children = Place(region[j].Children);
    }
    return TOrlixCssTokenSpan(region, k);
  }
};
}  // namespace

TOrlixCssTokenSpan RemoveCssWhitespace(TOrlixCssTokenSpan list, std::vector<TOrlixCssToken>& out,
                                       const TOrlixKeepWhitespaceFunc& keep) {
  const size_t total = CountDeep(list);
  if (total == 0) return TOrlixCssTokenSpan();
  if (out.size() < total) out.resize(total);
  TCompactor compactor{keep, out.data()};
  return compactor.Place(list);
}

const TOrlixCssToken* CssTokenAt(TOrlixCssTokenSpan list, int32_t index) {
  const int64_t i = index < 0 ? static_cast<int64_t>(list.size()) + index : index;
  if (i < 0 || i >= static_cast<int64_t>(list.size())) return nullptr;
  return list[static_cast<size_t>(i)].get();
}

TOrlixCssTokenSpan TrimCssWhitespace(TOrlixCssTokenSpan list) {
  size_t end = list.size();
  while (end > 0 && list[end - 1]->Kind == ctkWhitespace) --end;
  size_t n = 0;
  while (n < end && list[n]->Kind == ctkWhitespace) ++n;
  return list.subspan(n, end - n);
}

bool SkipCssWhitespace(TOrlixCssTokenSpan list, int32_t& index) {
  const int32_t start = index;
  while (index >= 0 && static_cast<size_t>(index) < list.size() &&
         list[static_cast<size_t>(index)]->Kind == ctkWhitespace) {
    ++index;
  }
  return index != start;
}

TOrlixCssTokenParts SplitTokensByComma(TOrlixCssTokenSpan tokens) {
  TOrlixCssTokenParts parts;
  size_t start = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i]->Kind != ',') continue;
    parts.push_back(tokens.subspan(start, i - start));
    start = i + 1;
  }
  parts.push_back(tokens.subspan(start));
  return parts;
}

bool CssTokensBalanced(TOrlixCssTokenSpan list) {
  if (list.empty()) return false;
  for (const auto& t : list) {
    const int32_t k = t->Kind;
    if (k == ')' || k == ']' || k == '}' || k == ctkBadString || k == ctkBadUrl) return false;
    if (t->IsBlock() && !CssTokensBalanced(t->Children)) return false;
  }
  return true;
}

bool IsValidCssValue(TOrlixCssTokenSpan list, int32_t start) {
  if (start < 0 || static_cast<size_t>(start) >= list.size()) return false;
  for (size_t i = static_cast<size_t>(start); i < list.size(); ++i) {
    const TOrlixCssToken& t = *list[i];
    const int32_t k = t.Kind;
    if (k == '!' || k == ')' || k == ';' || k == ']' || k == '}' || k == ctkBadString || k == ctkBadUrl) return false;
    if (t.IsBlock() && !CssTokensBalanced(t.Children)) return false;
  }
  return true;
}
