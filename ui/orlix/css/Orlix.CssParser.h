// Folds flat CSS tokens into component values (blocks and functions with children) and splits
// style sheets into raw rules and declaration blocks into raw declarations, following CSS Syntax
// Level 3 with a nesting limit. Nothing is interpreted here: the style sheet reads the rules, the
// declaration block reads the declarations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.CssTokenizer.h"

constexpr int32_t kCssMaxNesting = 256;

constexpr uint32_t cpfBuildBlocks = 1;
constexpr uint32_t cpfRemoveWhitespace = 2;

struct TOrlixCssRawRule {
  bool IsAtRule = false;
  std::string Name;  // at-rule name without the at sign, as written
  TOrlixCssTokenList Prelude;
  std::unique_ptr<TOrlixCssToken> Block;  // a brace block, or none
};
using TOrlixCssRawRuleList = std::vector<std::unique_ptr<TOrlixCssRawRule>>;

struct TOrlixCssRawDeclaration {
  std::string Name;  // lower-cased unless a custom property ("--...")
  TOrlixCssTokenList Value;
  bool Important = false;
  bool IsValid() const { return !Name.empty(); }
};
using TOrlixCssRawDeclarationList = std::vector<TOrlixCssRawDeclaration>;

// Asked whether the whitespace token between prev and next (either may be none) stays.
using TOrlixKeepWhitespaceFunc = std::function<bool(const TOrlixCssToken* prev, const TOrlixCssToken* next)>;

class TOrlixCssParser {
 public:
  explicit TOrlixCssParser(TOrlixCssTokenSpan tokens) : Tokens(tokens) {}
  // A parser that may take the tokens out of the list instead of copying them; the list is left
  // holding empty entries.
  TOrlixCssParser(TOrlixCssTokenList& consumable, bool) : Tokens(consumable), Consumable(&consumable) {}

  const TOrlixCssToken* Next();
  const TOrlixCssToken* Peek() const;
  void Back() {
    if (Index > 0) --Index;
  }

  std::unique_ptr<TOrlixCssToken> ConsumeComponentValue();
  std::unique_ptr<TOrlixCssToken> ConsumeSimpleBlock(char open);
  std::unique_ptr<TOrlixCssToken> ConsumeFunction(const std::string& name);
  void SkipBlock(int32_t openKind);
  TOrlixCssRawRuleList ConsumeRuleList(bool topLevel);
  std::unique_ptr<TOrlixCssRawRule> ConsumeAtRule();
  std::unique_ptr<TOrlixCssRawRule> ConsumeQualifiedRule();
  void ConsumeDeclarationList(TOrlixCssRawDeclarationList& decls, TOrlixCssRawRuleList& nestedRules);
  void ConsumeDeclaration(TOrlixCssRawDeclaration& decl);

  TOrlixCssTokenSpan Tokens;
  int32_t Index = 0;
  int32_t Depth = 0;

 private:
  bool TakeBlock(TOrlixCssRawRule& rule, const TOrlixCssToken* t);
  // The token just read by Next, moved out of a consumable list or copied.
  std::unique_ptr<TOrlixCssToken> TakeLast();

  TOrlixCssTokenList* Consumable = nullptr;
};

TOrlixCssRawRuleList ParseCssRuleList(TOrlixCssTokenSpan tokens, bool topLevel);
// The same over a list the caller gives up: tokens are moved into the rules, not copied.
TOrlixCssRawRuleList ParseCssRuleListConsuming(TOrlixCssTokenList& tokens, bool topLevel);
void ParseCssDeclarationList(TOrlixCssTokenSpan tokens, TOrlixCssRawDeclarationList& declarations,
                             TOrlixCssRawRuleList& nestedRules);
void ParseCssDeclarationListConsuming(TOrlixCssTokenList& tokens, TOrlixCssRawDeclarationList& declarations,
                                      TOrlixCssRawRuleList& nestedRules);
TOrlixCssTokenList ParseCssTokens(const std::string& text, uint32_t flags,
                                  const TOrlixKeepWhitespaceFunc& keep = nullptr);
TOrlixCssTokenList& ProcessCssTokens(TOrlixCssTokenList& list, uint32_t flags,
                                     const TOrlixKeepWhitespaceFunc& keep = nullptr);
void BuildComponentValues(TOrlixCssTokenList& list);
void RemoveCssWhitespace(TOrlixCssTokenList& list, const TOrlixKeepWhitespaceFunc& keep = nullptr);

const TOrlixCssToken* CssTokenAt(TOrlixCssTokenSpan list, int32_t index);
void DeleteCssTokens(TOrlixCssTokenList& list, int32_t start, int32_t count);
void TrimCssWhitespace(TOrlixCssTokenList& list);
bool SkipCssWhitespace(TOrlixCssTokenSpan list, int32_t& index);
// Parts of the list between "," tokens (commas left out); always at least one part.
std::vector<TOrlixCssTokenSpan> SplitTokensByComma(TOrlixCssTokenSpan tokens);
std::unique_ptr<TOrlixCssToken> CopyCssToken(const TOrlixCssToken* token);
void CopyCssTokens(TOrlixCssTokenSpan source, TOrlixCssTokenList& dest);
TOrlixCssTokenList CopyCssTokens(TOrlixCssTokenSpan source);
inline int32_t CssKindOf(const TOrlixCssToken* token) { return token ? token->Kind : ctkEof; }
inline std::string CssValueOf(const TOrlixCssToken* token) { return token ? token->Value : std::string(); }
bool CssTokensBalanced(TOrlixCssTokenSpan list);
bool IsValidCssValue(TOrlixCssTokenSpan list, int32_t start);
