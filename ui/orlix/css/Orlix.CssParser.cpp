#include "ui/orlix/css/Orlix.CssParser.h"

#include <algorithm>

#include "ui/orlix/css/Orlix.CssText.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {
bool IsOpenKind(int32_t kind) { return kind == '(' || kind == '[' || kind == '{' || kind == ctkFunction; }

bool IsCustomName(const std::string& s) { return s.size() >= 2 && s[0] == '-' && s[1] == '-'; }

// The block kind of a flat opener: a function becomes a function block.
int32_t BlockKindOf(int32_t openKind) { return openKind == ctkFunction ? ctkFunctionBlock : -(100 + openKind); }

// Drops the trailing "!important" (setting Important) and the whitespace around the value.
void TrimImportant(TOrlixCssRawDeclaration& decl) {
  TrimCssWhitespace(decl.Value);
  if (decl.Value.size() > 1 && decl.Value.back()->Kind == ctkIdent &&
      SameTextLower(decl.Value.back()->Value, "important")) {
    int32_t i = static_cast<int32_t>(decl.Value.size()) - 2;
    while (i >= 0 && decl.Value[static_cast<size_t>(i)]->Kind == ctkWhitespace) --i;
    if (i >= 0 && decl.Value[static_cast<size_t>(i)]->Kind == '!') {
      decl.Value.erase(decl.Value.begin() + i, decl.Value.end());
      decl.Important = true;
    }
  }
  TrimCssWhitespace(decl.Value);
}

// decl.Value holds the component values after the name: whitespace, the colon, whitespace and
// the value. False (and a cleared declaration) when the colon is missing.
bool FinishDeclaration(TOrlixCssRawDeclaration& decl) {
  size_t i = 0;
  while (i < decl.Value.size() && decl.Value[i]->Kind == ctkWhitespace) ++i;
  if (i == decl.Value.size() || decl.Value[i]->Kind != ':') {
    decl.Name.clear();
    decl.Value.clear();
    return false;
  }
  for (++i; i < decl.Value.size() && decl.Value[i]->Kind == ctkWhitespace;) ++i;
  decl.Value.erase(decl.Value.begin(), decl.Value.begin() + static_cast<ptrdiff_t>(i));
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

std::unique_ptr<TOrlixCssToken> TOrlixCssParser::TakeLast() {
  const size_t i = static_cast<size_t>(Index - 1);
  if (Consumable != nullptr) return std::move((*Consumable)[i]);
  return CopyCssToken(Tokens[i].get());
}

std::unique_ptr<TOrlixCssToken> TOrlixCssParser::ConsumeComponentValue() {
  const TOrlixCssToken* t = Next();
  if (t == nullptr) return nullptr;
  if (!IsOpenKind(t->Kind)) return TakeLast();
  if (Depth >= kCssMaxNesting) {
    SkipBlock(t->Kind);
    return std::make_unique<TOrlixCssToken>(BlockKindOf(t->Kind), t->Kind == ctkFunction ? t->Value : std::string());
  }
  ++Depth;
  auto block = t->Kind == ctkFunction ? ConsumeFunction(t->Value) : ConsumeSimpleBlock(static_cast<char>(t->Kind));
  --Depth;
  return block;
}

std::unique_ptr<TOrlixCssToken> TOrlixCssParser::ConsumeSimpleBlock(char open) {
  auto block = std::make_unique<TOrlixCssToken>(-(100 + open));
  const int32_t closer = MirrorBracket(open);
  for (;;) {
    const TOrlixCssToken* t = Next();
    if (t == nullptr || t->Kind == closer) return block;
    Back();
    auto child = ConsumeComponentValue();
    if (child) block->Children.push_back(std::move(child));
  }
}

std::unique_ptr<TOrlixCssToken> TOrlixCssParser::ConsumeFunction(const std::string& name) {
  auto block = std::make_unique<TOrlixCssToken>(ctkFunctionBlock, name);
  for (;;) {
    const TOrlixCssToken* t = Next();
    if (t == nullptr || t->Kind == ')') return block;
    Back();
    auto child = ConsumeComponentValue();
    if (child) block->Children.push_back(std::move(child));
  }
}

void TOrlixCssParser::SkipBlock(int32_t openKind) {
  std::vector<int32_t> closers;
  closers.reserve(16);
  closers.push_back(openKind == ctkFunction ? ')' : MirrorBracket(static_cast<char>(openKind)));
  while (!closers.empty()) {
    const TOrlixCssToken* t = Next();
    if (t == nullptr) return;
    if (IsOpenKind(t->Kind)) {
      closers.push_back(t->Kind == ctkFunction ? ')' : MirrorBracket(static_cast<char>(t->Kind)));
    } else if ((t->Kind == ')' || t->Kind == ']' || t->Kind == '}') && t->Kind == closers.back()) {
      closers.pop_back();
    }
  }
}

TOrlixCssRawRuleList TOrlixCssParser::ConsumeRuleList(bool topLevel) {
  TOrlixCssRawRuleList rules;
  for (;;) {
    const TOrlixCssToken* t = Next();
    if (t == nullptr) return rules;
    if (t->Kind == ctkWhitespace) continue;
    if (topLevel && (t->Kind == ctkCdo || t->Kind == ctkCdc)) continue;
    Back();
    auto rule = t->Kind == ctkAtKeyword ? ConsumeAtRule() : ConsumeQualifiedRule();
    if (rule) rules.push_back(std::move(rule));
  }
}

bool TOrlixCssParser::TakeBlock(TOrlixCssRawRule& rule, const TOrlixCssToken* t) {
  if (t->Kind == '{') {
    rule.Block = ConsumeSimpleBlock('{');
    return true;
  }
  if (t->Kind == ctkBraceBlock) {
    rule.Block = TakeLast();
    return true;
  }
  return false;
}

std::unique_ptr<TOrlixCssRawRule> TOrlixCssParser::ConsumeAtRule() {
  auto rule = std::make_unique<TOrlixCssRawRule>();
  rule->IsAtRule = true;
  const TOrlixCssToken* at = Next();
  if (at != nullptr) rule->Name = at->Value;
  for (;;) {
    const TOrlixCssToken* t = Next();
    if (t == nullptr || t->Kind == ';') return rule;
    if (TakeBlock(*rule, t)) return rule;
    Back();
    auto value = ConsumeComponentValue();
    if (value) rule->Prelude.push_back(std::move(value));
  }
}

std::unique_ptr<TOrlixCssRawRule> TOrlixCssParser::ConsumeQualifiedRule() {
  auto rule = std::make_unique<TOrlixCssRawRule>();
  for (;;) {
    const TOrlixCssToken* t = Next();
    if (t == nullptr) return nullptr;
    if (TakeBlock(*rule, t)) return rule;
    Back();
    auto value = ConsumeComponentValue();
    if (value) rule->Prelude.push_back(std::move(value));
  }
}

void TOrlixCssParser::ConsumeDeclarationList(TOrlixCssRawDeclarationList& decls, TOrlixCssRawRuleList& nestedRules) {
  for (;;) {
    const TOrlixCssToken* t = Next();
    if (t == nullptr) return;
    if (t->Kind == ctkWhitespace || t->Kind == ';') continue;
    if (t->Kind == '&' || t->Kind == ctkAtKeyword) {
      Back();
      auto rule = t->Kind == '&' ? ConsumeQualifiedRule() : ConsumeAtRule();
      if (rule) nestedRules.push_back(std::move(rule));
      continue;
    }
    if (t->Kind == ctkIdent) {
      // The declaration's component values are gathered straight into its value list; the name
      // and the colon are then taken off its front (what ConsumeDeclaration does over a copy).
      TOrlixCssRawDeclaration decl;
      decl.Name = t->Value;
      if (!IsCustomName(decl.Name)) AsciiLowerCaseInPlace(decl.Name);
      decl.Value.reserve(16);  // most declarations are short: one allocation instead of a series
      while (Peek() != nullptr && Peek()->Kind != ';') {
        auto value = ConsumeComponentValue();
        if (value) decl.Value.push_back(std::move(value));
      }
      if (FinishDeclaration(decl)) decls.push_back(std::move(decl));
      continue;
    }
    Back();
    while (Peek() != nullptr && Peek()->Kind != ';') ConsumeComponentValue();
  }
}

void TOrlixCssParser::ConsumeDeclaration(TOrlixCssRawDeclaration& decl) {
  const TOrlixCssToken* first = Next();
  decl.Name = first == nullptr ? std::string() : first->Value;
  if (!IsCustomName(decl.Name)) AsciiLowerCaseInPlace(decl.Name);
  decl.Value.clear();
  decl.Important = false;
  while (Peek() != nullptr && Peek()->Kind == ctkWhitespace) ++Index;
  if (CssKindOf(Peek()) != ':') {
    decl.Name.clear();
    return;
  }
  ++Index;
  while (Peek() != nullptr && Peek()->Kind == ctkWhitespace) ++Index;
  decl.Value.reserve(Tokens.size() - static_cast<size_t>(Index));
  while (Peek() != nullptr) {
    auto value = ConsumeComponentValue();
    if (value) decl.Value.push_back(std::move(value));
  }
  TrimImportant(decl);
}

TOrlixCssRawRuleList ParseCssRuleList(TOrlixCssTokenSpan tokens, bool topLevel) {
  TOrlixCssParser parser(tokens);
  return parser.ConsumeRuleList(topLevel);
}

TOrlixCssRawRuleList ParseCssRuleListConsuming(TOrlixCssTokenList& tokens, bool topLevel) {
  TOrlixCssParser parser(tokens, true);
  return parser.ConsumeRuleList(topLevel);
}

void ParseCssDeclarationListConsuming(TOrlixCssTokenList& tokens, TOrlixCssRawDeclarationList& declarations,
                                      TOrlixCssRawRuleList& nestedRules) {
  declarations.clear();
  nestedRules.clear();
  TOrlixCssParser parser(tokens, true);
  parser.ConsumeDeclarationList(declarations, nestedRules);
}

void ParseCssDeclarationList(TOrlixCssTokenSpan tokens, TOrlixCssRawDeclarationList& declarations,
                             TOrlixCssRawRuleList& nestedRules) {
  declarations.clear();
  nestedRules.clear();
  TOrlixCssParser parser(tokens);
  parser.ConsumeDeclarationList(declarations, nestedRules);
}

TOrlixCssTokenList ParseCssTokens(const std::string& text, uint32_t flags, const TOrlixKeepWhitespaceFunc& keep) {
  TOrlixCssTokenList list = CssTokenize(text);
  ProcessCssTokens(list, flags, keep);
  return list;
}

TOrlixCssTokenList& ProcessCssTokens(TOrlixCssTokenList& list, uint32_t flags, const TOrlixKeepWhitespaceFunc& keep) {
  if (flags & cpfBuildBlocks) BuildComponentValues(list);
  if (flags & cpfRemoveWhitespace) RemoveCssWhitespace(list, keep);
  return list;
}

void BuildComponentValues(TOrlixCssTokenList& list) {
  TOrlixCssTokenList built;
  {
    TOrlixCssParser parser(list, true);
    while (auto value = parser.ConsumeComponentValue()) built.push_back(std::move(value));
  }
  list = std::move(built);
}

void RemoveCssWhitespace(TOrlixCssTokenList& list, const TOrlixKeepWhitespaceFunc& keep) {
  if (list.size() <= 50) {
    for (size_t i = 0; i < list.size();) {
      if (list[i]->Kind != ctkWhitespace) {
        if (list[i]->IsBlock()) RemoveCssWhitespace(list[i]->Children, keep);
        ++i;
        continue;
      }
      const TOrlixCssToken* prev = i > 0 ? list[i - 1].get() : nullptr;
      const TOrlixCssToken* next = i + 1 < list.size() ? list[i + 1].get() : nullptr;
      if (keep && keep(prev, next)) {
        ++i;
      } else {
        list.erase(list.begin() + static_cast<ptrdiff_t>(i));
      }
    }
    return;
  }
  // Long lists are rebuilt in one pass; the neighbours asked about are the original ones.
  std::vector<bool> keepFlags(list.size(), true);
  bool anyDropped = false;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->Kind != ctkWhitespace) continue;
    const TOrlixCssToken* prev = i > 0 ? list[i - 1].get() : nullptr;
    const TOrlixCssToken* next = i + 1 < list.size() ? list[i + 1].get() : nullptr;
    if (!(keep && keep(prev, next))) {
      keepFlags[i] = false;
      anyDropped = true;
    }
  }
  if (anyDropped) {
    TOrlixCssTokenList kept;
    kept.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      if (keepFlags[i]) kept.push_back(std::move(list[i]));
    }
    list = std::move(kept);
  }
  for (auto& t : list) {
    if (t->IsBlock()) RemoveCssWhitespace(t->Children, keep);
  }
}

const TOrlixCssToken* CssTokenAt(TOrlixCssTokenSpan list, int32_t index) {
  const int64_t i = index < 0 ? static_cast<int64_t>(list.size()) + index : index;
  if (i < 0 || i >= static_cast<int64_t>(list.size())) return nullptr;
  return list[static_cast<size_t>(i)].get();
}

void DeleteCssTokens(TOrlixCssTokenList& list, int32_t start, int32_t count) {
  const int64_t size = static_cast<int64_t>(list.size());
  const int64_t s = start < 0 ? size + start : start;
  if (s < 0 || s >= size || count <= 0) return;
  const int64_t e = std::min<int64_t>(size, s + count);
  list.erase(list.begin() + s, list.begin() + e);
}

void TrimCssWhitespace(TOrlixCssTokenList& list) {
  while (!list.empty() && list.back()->Kind == ctkWhitespace) list.pop_back();
  size_t n = 0;
  while (n < list.size() && list[n]->Kind == ctkWhitespace) ++n;
  if (n > 0) list.erase(list.begin(), list.begin() + static_cast<ptrdiff_t>(n));
}

bool SkipCssWhitespace(TOrlixCssTokenSpan list, int32_t& index) {
  const int32_t start = index;
  while (index >= 0 && static_cast<size_t>(index) < list.size() &&
         list[static_cast<size_t>(index)]->Kind == ctkWhitespace) {
    ++index;
  }
  return index != start;
}

std::vector<TOrlixCssTokenSpan> SplitTokensByComma(TOrlixCssTokenSpan tokens) {
  std::vector<TOrlixCssTokenSpan> parts;
  size_t start = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i]->Kind != ',') continue;
    parts.push_back(tokens.subspan(start, i - start));
    start = i + 1;
  }
  parts.push_back(tokens.subspan(start));
  return parts;
}

std::unique_ptr<TOrlixCssToken> CopyCssToken(const TOrlixCssToken* token) {
  if (token == nullptr) return nullptr;
  auto copy = std::make_unique<TOrlixCssToken>(token->Kind, token->Number, token->IsNumberType, token->Value);
  copy->IsIdHash = token->IsIdHash;
  copy->Text = token->Text;
  CopyCssTokens(token->Children, copy->Children);
  return copy;
}

void CopyCssTokens(TOrlixCssTokenSpan source, TOrlixCssTokenList& dest) {
  dest.reserve(dest.size() + source.size());
  for (const auto& t : source) dest.push_back(CopyCssToken(t.get()));
}

TOrlixCssTokenList CopyCssTokens(TOrlixCssTokenSpan source) {
  TOrlixCssTokenList list;
  CopyCssTokens(source, list);
  return list;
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
