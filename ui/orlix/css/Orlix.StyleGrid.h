// Grid values: explicit track lists (fixed sizes, fr, auto/min-content/max-content, minmax() and
// repeat() with a count) and line placements (a line from the start or the end, or a span).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/orlix/css/Orlix.CssTokenizer.h"
#include "ui/orlix/dom/Orlix.CssLength.h"

class TOrlixStyle;

// The keyword index that marks a minmax() track: the marker, then the minimum, then the maximum.
constexpr int32_t GridMinMaxMarker = 32766;
// A track list holds at most this many items; repeat() stops copying there, so a declaration can
// never ask for more memory than this however large its counts.
constexpr size_t kGridMaxTrackItems = 3000;

bool ParseGridTrack(const TOrlixCssToken* token, std::vector<TOrlixCssLength>& tracks);
void ParseGridTemplate(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, bool important);
bool ParseGridLine(TOrlixCssTokenSpan tokens, TOrlixCssLength& line);
void ParseGridLineShorthand(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, bool important);
// "grid-template" (rows / columns) and "grid-area" (up to four lines), which have no fixed name id:
// true when name is one of them (whether or not its value was accepted).
bool ParseGridNamedShorthand(TOrlixStyle& style, std::string_view name, TOrlixCssTokenSpan tokens, bool important);
// True when id is a grid property handled here (whether or not its value was accepted).
bool ParseGridProperty(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, bool important);
