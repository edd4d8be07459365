/*
 * Turns the tokens of CSS grid declarations into lengths and length lists and stores them on a
 * TOrlixStyle. Properties with an id enter through ParseGridProperty, the two known by name
 * through ParseGridNamedShorthand. Templates and single lines are built in locals and stored once
 * they have parsed, while grid-column and grid-row pass each side back to the style under its
 * longhand id. A track list is flat: repeat() is expanded in place and minmax() takes three items,
 * so whoever walks the list must step by three at a marker.
 */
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

// The name must be given in lower case. A function without arguments does not match, so callers
// may read Children[0] unchecked.
bool IsGridFunctionNamed(const TOrlixCssToken* t, std::string_view lower) {
  return t != nullptr && t->Kind == ctkFunctionBlock && SameTextLower(t->Value, lower) && !t->Children.empty();
}

// Looks at the direct children and gives the first comma, or -1; commas inside a nested function
// sit in that function's own Children.
int32_t FindComma(TOrlixCssTokenSpan children) {
  for (size_t i = 0; i < children.size(); ++i) {
    if (TokenDelimiter(children[i].get()) == ',') return static_cast<int32_t>(i);
  }
  return -1;
}

bool IsPlainInteger(const TOrlixCssToken* t) { return t != nullptr && t->Kind == ctkNumber && !t->IsNumberType; }

}  // namespace

// Appends one item for a plain size and three for minmax(). Both forms parse fully before the
// first push, so a refused token leaves tracks as it was.
bool ParseGridTrack(const TOrlixCssToken* token, std::vector<TOrlixCssLength>& tracks) {
  if (IsGridFunctionNamed(token, "minmax")) {
    TOrlixCssTokenSpan c = token->Children;
    const int32_t comma = FindComma(c);
    // Refuses a missing comma (-1), an empty minimum (0) and an empty maximum (comma last).
    // "minmax(100px, 1fr)" has three children with the comma at 1, which passes.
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

namespace {

// The track list of one template value; false when any part of it is not understood.
bool ParseTrackList(TOrlixCssTokenSpan tokens, std::vector<TOrlixCssLength>& tracks) {
  for (const auto& t : tokens) {
    if (!IsGridFunctionNamed(t.get(), "repeat")) {
      // A failure here can leave earlier tracks in the vector; TemplateValue throws its local list
      // away in that case.
      if (!ParseGridTrack(t.get(), tracks)) return false;
      continue;
    }
    TOrlixCssTokenSpan c = t->Children;
    const int32_t comma = FindComma(c);
    if (comma < 1 || comma >= static_cast<int32_t>(c.size()) - 1) return false;
    // The count must be a plain number of at least 1, so a keyword such as auto-fill drops the
    // whole value.
    if (!IsPlainInteger(c[0].get()) || c[0]->Number < 1) return false;
    // The cap comes before the conversion, so a huge count never reaches the cast: repeat(5000,
    // 1px) counts as 1000.
    const int64_t count = c[0]->Number > 1000 ? 1000 : static_cast<int64_t>(c[0]->Number);
    const size_t start = tracks.size();
    for (size_t i = static_cast<size_t>(comma) + 1; i < c.size(); ++i) {
      if (!ParseGridTrack(c[i].get(), tracks)) return false;
    }
    const size_t end = tracks.size();
    // The first copy is already in the list, hence k starts at 1. Copies are added whole or not at
    // all, so a minmax() triple is never cut: with 4 items a copy and an empty list before it,
    // repeat(1000, ...) stops after 750 copies, at 3000 items.
    for (int64_t k = 1; k < count && tracks.size() + (end - start) <= kGridMaxTrackItems; ++k) {
      // Reads by index because push_back may move the storage; start and end stay on the first
      // copy, so growth is linear.
      for (size_t i = start; i < end; ++i) tracks.push_back(tracks[i]);
    }
  }
  return !tracks.empty();
}

bool IsNone(TOrlixCssTokenSpan tokens) { return tokens.size() == 1 && TokenIdentText(tokens[0].get()) == "none"; }

// The value of one template property: "none" (a single keyword-valued length) or a track list.
bool TemplateValue(TOrlixCssTokenSpan tokens, bool important, TOrlixPropertyValue& value) {
  if (IsNone(tokens)) {
    value = TOrlixPropertyValue::SetLength(TOrlixCssLength::MakePredefined(0), important);
    return true;
  }
  std::vector<TOrlixCssLength> tracks;
  if (!ParseTrackList(tokens, tracks)) return false;
  value = TOrlixPropertyValue::SetLengthList(std::move(tracks), important);
  return true;
}

// The parts of a value between its '/' delimiters.
std::vector<TOrlixCssTokenSpan> SplitAtSlashes(TOrlixCssTokenSpan tokens) {
  std::vector<TOrlixCssTokenSpan> parts;
  size_t from = 0;
  // Runs one step past the last token to close the final part. Empty parts are kept: "1 /" gives
  // two parts, the second empty, which the line and track parsers then refuse. The parts are views
  // into the caller's tokens.
  for (size_t i = 0; i <= tokens.size(); ++i) {
    if (i < tokens.size() && TokenDelimiter(tokens[i].get()) != '/') continue;
    parts.push_back(tokens.subspan(from, i - from));
    from = i + 1;
  }
  return parts;
}

}  // namespace

void ParseGridTemplate(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, bool important) {
  TOrlixPropertyValue value;
  if (TemplateValue(tokens, important, value)) style.StoreProperty(id, std::move(value));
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

// An id other than osid_grid_column is taken as the row shorthand, so callers must pass one of the
// two.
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
  // With a slash both sides must be present, otherwise neither longhand is touched.
  if (first.empty() || second.empty()) return;
  style.ParseProperty(startId, first, std::string(), important);
  style.ParseProperty(endId, second, std::string(), important);
}

bool ParseGridNamedShorthand(TOrlixStyle& style, std::string_view name, TOrlixCssTokenSpan tokens, bool important) {
  if (SameTextLower(name, "grid-template")) {
    // "none", or "rows / columns"; the forms that name areas are not understood and drop the value.
    TOrlixPropertyValue rows, columns;
    if (IsNone(tokens)) {
      // Parsed twice because each result is moved into its own property below.
      if (!TemplateValue(tokens, important, rows) || !TemplateValue(tokens, important, columns)) return true;
    } else {
      const std::vector<TOrlixCssTokenSpan> parts = SplitAtSlashes(tokens);
      if (parts.size() != 2 || !TemplateValue(parts[0], important, rows) ||
          !TemplateValue(parts[1], important, columns)) {
        return true;
      }
    }
    style.StoreProperty(osid_grid_template_rows, std::move(rows));
    style.StoreProperty(osid_grid_template_columns, std::move(columns));
    return true;
  }
  if (SameTextLower(name, "grid-area")) {
    // row-start / column-start / row-end / column-end; a missing line is auto.
    const std::vector<TOrlixCssTokenSpan> parts = SplitAtSlashes(tokens);
    if (parts.empty() || parts.size() > 4) return true;
    TOrlixCssLength lines[4] = {TOrlixCssLength::MakePredefined(0), TOrlixCssLength::MakePredefined(0),
                                TOrlixCssLength::MakePredefined(0), TOrlixCssLength::MakePredefined(0)};
    for (size_t i = 0; i < parts.size(); ++i) {
      // One bad or empty line drops the whole declaration, since nothing is stored until the loop
      // is done.
      if (!ParseGridLine(parts[i], lines[i])) return true;
    }
    // The order matches the parts: "1 / 2 / 3" gives row start 1, column start 2, row end 3, and
    // column end stays auto.
    const int32_t ids[4] = {osid_grid_row_start, osid_grid_column_start, osid_grid_row_end, osid_grid_column_end};
    for (size_t i = 0; i < 4; ++i) style.StoreProperty(ids[i], TOrlixPropertyValue::SetLength(lines[i], important));
    return true;
  }
  return false;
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
