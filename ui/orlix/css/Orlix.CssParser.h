// Folds flat CSS tokens into component values (blocks and functions with children) and splits
// style sheets into raw rules and declaration blocks into raw declarations, following CSS Syntax
// Level 3 with a nesting limit. Nothing is interpreted here: the style sheet reads the rules, the
// declaration block reads the declarations. Rules and declarations are views of the component
// values they were read from.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.CssTokenizer.h"
#include "ui/orlix/dom/Orlix.Utils.h"

constexpr uint32_t cpfBuildBlocks = 1;
constexpr uint32_t cpfRemoveWhitespace = 2;

struct TOrlixCssRawRule {
  bool IsAtRule = false;
  TOrlixCssStr Name;  // at-rule name without the at sign, as written
  TOrlixCssTokenSpan Prelude;
  const TOrlixCssToken* Block = nullptr;  // a brace block, or none
};
using TOrlixCssRawRuleList = std::vector<TOrlixCssRawRule>;

struct TOrlixCssRawDeclaration {
  TOrlixCssRawDeclaration() = default;
  TOrlixCssRawDeclaration(const TOrlixCssRawDeclaration& other) { *this = other; }
  TOrlixCssRawDeclaration& operator=(const TOrlixCssRawDeclaration& other);

  // Lower-cased unless a custom property ("--..."): a view of the name token, which nearly always
  // is written so, or of a lower-cased copy held by the declaration itself.
  TOrlixCssStr Name;
  TOrlixCssTokenSpan Value;
  bool Important = false;
  bool IsValid() const { return !Name.empty(); }
  // Name becomes text, lower-cased unless it is a custom property's.
  void SetName(std::string_view text) {
    if (HasCapital(text) && !(text.size() >= 2 && text[0] == '-' && text[1] == '-')) {
      SetFoldedName(text);
    } else {
      Name = text;
    }
  }

 private:
  // Some byte of text is an ASCII capital. Names are short: a few loads, no loop for most.
  static bool HasCapital(std::string_view text) {
    const char* p = text.data();
    const size_t n = text.size();
    uint64_t w = 0;  // zero bytes are no capitals
    if (n >= 8) {
      for (size_t i = 0; i + 8 < n; i += 8) {
        std::memcpy(&w, p + i, 8);
        if (AsciiCapitalBits(w) != 0) return true;
      }
      std::memcpy(&w, p + n - 8, 8);  // the last eight bytes, overlapping the loop's
    } else if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      w = a | uint64_t{b} << 32;
    } else {
      for (size_t i = 0; i < n; ++i) w = w << 8 | static_cast<uint8_t>(p[i]);
    }
    return AsciiCapitalBits(w) != 0;
  }
  void SetFoldedName(std::string_view text);

  std::string FoldedName;
};
using TOrlixCssRawDeclarationList = std::vector<TOrlixCssRawDeclaration>;

// Asked whether the whitespace token between prev and next (either may be none) stays. A plain
// function: whitespace removal runs once per declaration value and must not build a callable.
using TOrlixKeepWhitespaceFunc = bool (*)(const TOrlixCssToken* prev, const TOrlixCssToken* next);

// Reads rules and declarations from component values (blocks already built).
class TOrlixCssParser {
 public:
  // whitespaceFree: the tokens hold no whitespace at any depth (a style sheet's rule body read
  // so), and ConsumeNextCompactDeclaration reads them as they are.
  explicit TOrlixCssParser(TOrlixCssTokenSpan tokens, bool whitespaceFree = false)
      : Tokens(tokens), Compacted(whitespaceFree) {}

  const TOrlixCssToken* Next() {
    if (Index < 0 || static_cast<size_t>(Index) >= Tokens.size()) return nullptr;
    return Tokens.data() + Index++;
  }
  const TOrlixCssToken* Peek() const {
    if (Index < 0 || static_cast<size_t>(Index) >= Tokens.size()) return nullptr;
    return Tokens.data() + Index;
  }
  void Back() {
    if (Index > 0) --Index;
  }

  void ConsumeRuleList(bool topLevel, TOrlixCssRawRuleList& rules);
  // The next rule of a rule list into rule (false at the end); rules that end unfinished (a
  // qualified rule without a block) are passed over.
  bool ConsumeNextRule(bool topLevel, TOrlixCssRawRule& rule);
  bool ConsumeAtRule(TOrlixCssRawRule& rule);
  bool ConsumeQualifiedRule(TOrlixCssRawRule& rule);
  void ConsumeDeclarationList(TOrlixCssRawDeclarationList& decls, TOrlixCssRawRuleList& nestedRules);
  // The next declaration of a declaration list into decl (false at the end); nested rules on the
  // way go to nestedRules, or nowhere when it is null.
  bool ConsumeNextDeclaration(TOrlixCssRawDeclaration& decl, TOrlixCssRawRuleList* nestedRules);
  // The same with the value as RemoveCssWhitespace gives it: without whitespace at any depth
  // (valid until scratch is next written); nested rules are passed over. The first call removes
  // the whitespace of all the tokens into scratch, so a parser read this way is read only so.
  bool ConsumeNextCompactDeclaration(TOrlixCssRawDeclaration& decl, std::vector<TOrlixCssToken>& scratch);
  void ConsumeDeclaration(TOrlixCssRawDeclaration& decl);

  TOrlixCssTokenSpan Tokens;
  int32_t Index = 0;

 private:
  // Past the rule (a nested rule, read only to be passed over) that starts at i.
  size_t SkipNestedRule(size_t i);

  bool Compacted = false;  // Tokens hold no whitespace (given so, or the copy ConsumeNextCompactDeclaration made)
};

TOrlixCssRawRuleList ParseCssRuleList(TOrlixCssTokenSpan tokens, bool topLevel);
void ParseCssDeclarationList(TOrlixCssTokenSpan tokens, TOrlixCssRawDeclarationList& declarations,
                             TOrlixCssRawRuleList& nestedRules);
// Tokens of text in a list of their own, with blocks built and whitespace removed as flags ask.
TOrlixCssTokenList ParseCssTokens(const std::string& text, uint32_t flags, TOrlixKeepWhitespaceFunc keep = nullptr);
// The same over tokens (flat or already built) that stay where they are.
[[nodiscard]] TOrlixCssTokenList ProcessCssTokens(TOrlixCssTokenSpan list, uint32_t flags,
                                                  TOrlixKeepWhitespaceFunc keep = nullptr);
// The same without a copy: the result points into buffer (and into list where nothing changed).
[[nodiscard]] TOrlixCssTokenSpan ProcessCssTokens(TOrlixCssTokenSpan list, uint32_t flags, TOrlixCssTokenBuffer& buffer,
                                                  TOrlixKeepWhitespaceFunc keep = nullptr);
// The list without its whitespace tokens (those keep refuses), at every depth. When something is
// removed the result is written to out (its earlier content is dropped); a list without any
// whitespace comes back as it is, pointing where it did.
[[nodiscard]] TOrlixCssTokenSpan RemoveCssWhitespace(TOrlixCssTokenSpan list, std::vector<TOrlixCssToken>& out,
                                                     TOrlixKeepWhitespaceFunc keep = nullptr);

const TOrlixCssToken* CssTokenAt(TOrlixCssTokenSpan list, int32_t index);
// The span without whitespace at either end.
[[nodiscard]] TOrlixCssTokenSpan TrimCssWhitespace(TOrlixCssTokenSpan list);
bool SkipCssWhitespace(TOrlixCssTokenSpan list, int32_t& index);
// A short list of token runs kept inline (most comma-separated lists have a few parts).
class TOrlixCssTokenParts {
 public:
  void push_back(TOrlixCssTokenSpan part) {
    if (Count < kInline) {
      Inline[Count++] = part;
    } else {
      PushMore(part);
    }
  }
  size_t size() const { return Count; }
  bool empty() const { return Count == 0; }
  const TOrlixCssTokenSpan* begin() const { return Count <= kInline ? Inline : More.data(); }
  const TOrlixCssTokenSpan* end() const { return begin() + Count; }
  const TOrlixCssTokenSpan& operator[](size_t i) const { return begin()[i]; }
  const TOrlixCssTokenSpan& front() const { return begin()[0]; }
  const TOrlixCssTokenSpan& back() const { return begin()[Count - 1]; }

 private:
  // Past the inline parts: every part moves to More.
  void PushMore(TOrlixCssTokenSpan part);

  static constexpr size_t kInline = 8;
  TOrlixCssTokenSpan Inline[kInline];
  std::vector<TOrlixCssTokenSpan> More;
  size_t Count = 0;
};

// Parts of the list between "," tokens (commas left out); always at least one part.
TOrlixCssTokenParts SplitTokensByComma(TOrlixCssTokenSpan tokens);
inline TOrlixCssTokenList CopyCssTokens(TOrlixCssTokenSpan source) { return TOrlixCssTokenList(source); }
inline int32_t CssKindOf(const TOrlixCssToken* token) { return token ? token->Kind : ctkEof; }
inline std::string CssValueOf(const TOrlixCssToken* token) { return token ? token->Value.str() : std::string(); }
bool CssTokensBalanced(TOrlixCssTokenSpan list);
bool IsValidCssValue(TOrlixCssTokenSpan list, int32_t start);
