// Shorthand declarations expanded into their longhands, and the comma-separated background layer
// longhands. A shorthand is never stored under its own id; the longhands it leaves out receive
// their initial values (text-decoration and text-emphasis excepted).
#pragma once

#include <cstdint>
#include <string>

#include "ui/orlix/css/Orlix.CssTokenizer.h"

class TOrlixStyle;

// True when id is one of the shorthands or background layer longhands handled here (whether or
// not its value was accepted).
bool ParseShorthandProperty(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, const std::string& baseUrl,
                            bool important);

void ParseBackground(TOrlixStyle& style, TOrlixCssTokenSpan tokens, const std::string& baseUrl, bool important);
void ParseBackgroundImage(TOrlixStyle& style, TOrlixCssTokenSpan tokens, const std::string& baseUrl, bool important);
void ParseBackgroundKeywords(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, bool important);
void ParseBackgroundPosition(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important);
void ParseBackgroundSizes(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important);
void ParseBorder(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important);
void ParseOutline(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important);
void ParseBorderSide(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, bool important);
void ParseBorderRadius(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important);
void ParseListStyle(TOrlixStyle& style, TOrlixCssTokenSpan tokens, const std::string& baseUrl, bool important);
void ParseFont(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important);
void ParseTextDecoration(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important);
void ParseTextEmphasis(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important);
void ParseFlex(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important);
void ParseFlexFlow(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important);
