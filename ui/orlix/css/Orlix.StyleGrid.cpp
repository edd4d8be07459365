#include "ui/orlix/css/Orlix.StyleGrid.h"

#include "ui/orlix/css/Orlix.Style.h"
#include "ui/orlix/css/Orlix.StyleValues.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

constexpr std::string_view kTrackKeywords = "auto;min-content;max-content";

bool ParseTrackSize(const TOrlixCssToken* token, TOrlixCssLength& size) {
  return ParseLength(token, size, 19, kTrackKeywords);
}

bool IsFunctionNamed(const TOrlixCssToken* t, std::string_view lower) {
  return t != nullptr && t->Kind == ctkFunctionBlock && SameTextLower(t->Value, lower) && !t->Children.empty();
}

int32_t FindComma(TOrlixCssTokenSpan children) {
  for (size_t i = 0; i < children.size(); ++i) {
    if (TokenDelimiter(children[i].get()) == ',') return static_cast<int32_t>(i);
  }
  return -1;
}

bool IsPlainInteger(const TOrlixCssToken* t) { return t != nullptr && t->Kind == ctkNumber && !t->IsNumberType; }

}  // namespace

bool ParseGridTrack(const TOrlixCssToken* token, std::vector<TOrlixCssLength>& tracks) {
  if (IsFunctionNamed(token, "minmax")) {
    TOrlixCssTokenSpan c = token->Children;
    const int32_t comma = FindComma(c);
    if (comma <= 0 || comma >= static_cast<int32_t>(c.size()) - 1) return false;
    TOrlixCssLength min, max;
    if (!ParseTrackSize(c[0].get(), min) || !ParseTrackSize(c[static_cast<size_t>(comma) + 1].get(), max)) return false;
    tracks.push_back(TOrlixCssLength::MakePredefined(GridMinMaxMarker));
    tracks.push_back(min);
    tracks.push_back(max);
    return true;
  }
  TOrlixCssLength size;
  if (!ParseTrackSize(token, size)) return false;
  tracks.push_back(size);
  return true;
}

void ParseGridTemplate(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, bool important) {
  if (tokens.size() == 1 && TokenIdentText(tokens[0].get()) == "none") {
    style.StoreProperty(id, TOrlixPropertyValue::SetLength(TOrlixCssLength::MakePredefined(0), important));
    return;
  }
  std::vector<TOrlixCssLength> tracks;
  for (const auto& t : tokens) {
    if (!IsFunctionNamed(t.get(), "repeat")) {
      if (!ParseGridTrack(t.get(), tracks)) return;
      continue;
    }
    TOrlixCssTokenSpan c = t->Children;
    const int32_t comma = FindComma(c);
    if (comma < 1 || comma >= static_cast<int32_t>(c.size()) - 1) return;
    if (!IsPlainInteger(c[0].get()) || c[0]->Number < 1) return;
    const int64_t count = c[0]->Number > 1000 ? 1000 : static_cast<int64_t>(c[0]->Number);
    const size_t start = tracks.size();
    for (size_t i = static_cast<size_t>(comma) + 1; i < c.size(); ++i) {
      if (!ParseGridTrack(c[i].get(), tracks)) return;
    }
    const size_t end = tracks.size();
    for (int64_t k = 1; k < count && tracks.size() + (end - start) <= kGridMaxTrackItems; ++k) {
      for (size_t i = start; i < end; ++i) tracks.push_back(tracks[i]);
    }
  }
  if (tracks.empty()) return;
  style.StoreProperty(id, TOrlixPropertyValue::SetLengthList(std::move(tracks), important));
}

bool ParseGridLine(TOrlixCssTokenSpan tokens, TOrlixCssLength& line) {
  const TOrlixCssToken* single = tokens.size() == 1 ? tokens[0].get() : nullptr;
  if (TokenIdentText(single) == "auto") {
    line = TOrlixCssLength::MakePredefined(0);
    return true;
  }
  if (IsPlainInteger(single) && single->Number > 0) {
    line = TOrlixCssLength::Make(single->Number, cssUnitsNone);
    return true;
  }
  if (IsPlainInteger(single) && single->Number < 0) {
    line = TOrlixCssLength::Make(single->Number, cssUnitsFr);
    return true;
  }
  if (tokens.size() == 2 && TokenIdentText(tokens[0].get()) == "span" && IsPlainInteger(tokens[1].get()) &&
      tokens[1]->Number > 0) {
    line = TOrlixCssLength::Make(-tokens[1]->Number, cssUnitsNone);
    return true;
  }
  return false;
}

void ParseGridLineShorthand(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, bool important) {
  const int32_t startId = id == osid_grid_column ? osid_grid_column_start : osid_grid_row_start;
  const int32_t endId = id == osid_grid_column ? osid_grid_column_end : osid_grid_row_end;
  size_t slash = tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (TokenDelimiter(tokens[i].get()) == '/') {
      slash = i;
      break;
    }
  }
  if (slash == tokens.size()) {
    if (tokens.empty()) return;
    style.ParseProperty(startId, tokens, std::string(), important);
    style.StoreProperty(endId, TOrlixPropertyValue::SetLength(TOrlixCssLength::MakePredefined(0), important));
    return;
  }
  TOrlixCssTokenSpan first = tokens.first(slash), second = tokens.subspan(slash + 1);
  if (first.empty() || second.empty()) return;
  style.ParseProperty(startId, first, std::string(), important);
  style.ParseProperty(endId, second, std::string(), important);
}

bool ParseGridProperty(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, bool important) {
  switch (id) {
    case osid_grid_template_columns:
    case osid_grid_template_rows:
      ParseGridTemplate(style, id, tokens, important);
      return true;
    case osid_grid_column_start:
    case osid_grid_column_end:
    case osid_grid_row_start:
    case osid_grid_row_end: {
      TOrlixCssLength line;
      if (ParseGridLine(tokens, line)) style.StoreProperty(id, TOrlixPropertyValue::SetLength(line, important));
      return true;
    }
    case osid_grid_column:
    case osid_grid_row:
      ParseGridLineShorthand(style, id, tokens, important);
      return true;
    default:
      return false;
  }
}
