// Multi-token values read by the property parser and the shorthands: URLs, positions, background
// sizes, border widths and the border shorthand, one-to-four value lists, font weight, the opening
// words of the font shorthand and font-family lists. Token lists hold no whitespace tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/orlix/css/Orlix.CssTokenizer.h"
#include "ui/orlix/dom/Orlix.CssLength.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

constexpr std::string_view kPositionKeywords = "left;right;top;bottom;center";
constexpr std::string_view kBorderStyleKeywords = "none;hidden;dotted;dashed;solid;double;groove;ridge;inset;outset";
constexpr std::string_view kFontWeightKeywords = "normal;bold;bolder;lighter";

bool ParseCssUrl(const TOrlixCssToken* token, std::string& url);
bool ParseImageUrl(const TOrlixCssToken* token, std::string& url);
bool ParsePosition(TOrlixCssTokenSpan list, int32_t& index, TOrlixCssLength& x, TOrlixCssLength& y,
                   bool convertKeywords);
// The same with the position's first value already read from list[index] (as ParsePosition reads
// it), so that a caller that looked the token up need not read it twice.
bool ParsePositionFrom(TOrlixCssTokenSpan list, int32_t& index, const TOrlixCssLength& first, TOrlixCssLength& x,
                       TOrlixCssLength& y, bool convertKeywords);
bool ParseBorderWidth(const TOrlixCssToken* token, TOrlixCssLength& width);
bool ParseBorderShorthand(TOrlixCssTokenSpan list, TOrlixCssLength& width, int32_t& style, TOrlixWebColor& color);
bool ParseLengthPair(TOrlixCssTokenSpan list, TOrlixCssLength& a, TOrlixCssLength& b, uint32_t options);
int32_t ParseLengthList(TOrlixCssTokenSpan list, TOrlixCssLength (&lengths)[4], uint32_t options,
                        std::string_view keywords);
int32_t ParseKeywordList(TOrlixCssTokenSpan list, int32_t (&values)[4], std::string_view keywords);
int32_t ParseBorderWidthList(TOrlixCssTokenSpan list, TOrlixCssLength (&widths)[4]);
bool ParseFontWeight(const TOrlixCssToken* token, TOrlixCssLength& weight);
bool ParseFontPrefix(TOrlixCssTokenSpan list, int32_t& index, int32_t& style, int32_t& variant,
                     TOrlixCssLength& weight);
bool IsFamilyIdent(const TOrlixCssToken* token);
// The names of a font-family list that are read: a page never names more fonts for one text than
// a handful, and a hostile list of millions would hold memory for each. Those after it are not
// read, nor checked.
constexpr size_t kOrlixMaxFontFamilies = 100;
// The comma-separated family names from startIndex on (at most kOrlixMaxFontFamilies), each quoted
// where it must be; false when one of them is not a name.
bool ParseFontFamilyList(TOrlixCssTokenSpan list, int32_t startIndex, std::string& families);
bool ParseBackgroundSize(TOrlixCssTokenSpan list, int32_t& index, TOrlixCssSize& size);
// A background layer's position (its first value already read, as for ParsePositionFrom), then
// "/" and a size if one follows.
bool ParsePositionAndSize(TOrlixCssTokenSpan list, int32_t& index, const TOrlixCssLength& first, TOrlixCssLength& x,
                          TOrlixCssLength& y, TOrlixCssSize& size);
bool IsKeywordOneOf(const TOrlixCssLength& len, int32_t a, int32_t b);
