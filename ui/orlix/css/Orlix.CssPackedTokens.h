// A token list packed into one run of bytes, for values that are kept long and read seldom: a
// custom property's value lives in every declaration block that declares or inherits it through
// the cascade, but its tokens are wanted only where a var() call inserts them. Unpacked, a token
// costs 48 bytes and its texts besides; packed, a few bytes and its source text, so that a huge
// value stays about the size of its text. Unpacking gives back the very tokens that were packed
// (kinds, values, numbers, flags, source texts and children).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/orlix/css/Orlix.CssTokenizer.h"

class TOrlixCssPackedTokens {
 public:
  explicit TOrlixCssPackedTokens(TOrlixCssTokenSpan tokens);

  // What CountTokensDeep (tokens, 0, maxDepth) answered when they were packed, and the deepest
  // level it visited (maxDepth).
  int32_t DeepCount() const { return FDeepCount; }
  int32_t Depth() const { return FDepth; }
  // What TokensContainUrl answered.
  bool ContainsUrl() const { return FContainsUrl; }
  bool empty() const { return FTopCount == 0; }

  // The tokens as they were packed, in a list of their own.
  TOrlixCssTokenList Unpack() const;
  // What CssTokensToString (the tokens, 0, -1, spaced) gives, without unpacking them.
  std::string ToString(bool spaced) const;

 private:
  std::string FBytes;
  size_t FTopCount = 0;
  size_t FTotalCount = 0;  // tokens at every depth
  int32_t FDeepCount = 0;
  int32_t FDepth = 0;
  bool FContainsUrl = false;
};
