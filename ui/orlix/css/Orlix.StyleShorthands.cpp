#include "ui/orlix/css/Orlix.StyleShorthands.h"

#include <vector>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.Style.h"
#include "ui/orlix/css/Orlix.StyleComposite.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/css/Orlix.StyleValues.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

using TValue = TOrlixPropertyValue;

constexpr std::string_view kBoxKeywords = "border-box;padding-box;content-box";
constexpr std::string_view kGradientNames =
    "linear-gradient;repeating-linear-gradient;radial-gradient;repeating-radial-gradient;conic-gradient;"
    "repeating-conic-gradient";
constexpr std::string_view kListStyleTypes =
    "none;circle;disc;square;armenian;cjk-ideographic;decimal;decimal-leading-zero;georgian;hebrew;hiragana;"
    "hiragana-iroha;katakana;katakana-iroha;lower-alpha;lower-greek;lower-latin;lower-roman;upper-alpha;upper-latin;"
    "upper-roman";
constexpr std::string_view kFontSizeKeywords = "xx-small;x-small;small;medium;large;x-large;xx-large;smaller;larger";
constexpr std::string_view kFlexBasisKeywords = "auto;content;fit-content;min-content;max-content";

// Box rule: the index of the value for each side (top, right, bottom, left) of n values.
size_t BoxIndex(size_t n, int side) {
  switch (side) {
    case 0:
      return 0;
    case 1:
      return n >= 2 ? 1 : 0;
    case 2:
      return (n / 3) * 2;
    default:
      return n / 2 + n / 4;
  }
}

void StoreBoxLengths(TOrlixStyle& style, const int32_t (&ids)[4], const TOrlixCssLength* values, size_t n,
                     bool important) {
  for (int side = 0; side < 4; ++side)
    style.StoreProperty(ids[side], TValue::SetLength(values[BoxIndex(n, side)], important));
}

bool IsBackgroundImageToken(const TOrlixCssToken* t) {
  if (TokenIdentText(t) == "none") return true;
  std::string url;
  if (ParseCssUrl(t, url)) return true;
  return t != nullptr && t->Kind == ctkFunctionBlock && ListContains(AsciiLowerCase(t->Value), kGradientNames, ';');
}

std::string QuoteWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \"") == std::string::npos) return word;
  std::string out = "\"";
  for (char c : word) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool IsNonNegativeNumber(const TOrlixCssToken* t) { return t != nullptr && t->Kind == ctkNumber && t->Number >= 0; }

bool ParseFlexBasis(const TOrlixCssToken* t, TOrlixCssLength& basis) {
  return ParseLength(t, basis, 19, kFlexBasisKeywords);
}

}  // namespace

void ParseBackground(TOrlixStyle& style, TOrlixCssTokenSpan tokens, const std::string& baseUrl, bool important) {
  std::vector<TOrlixCssLength> xs, ys;
  std::vector<TOrlixCssSize> sizes;
  std::vector<int32_t> repeats, attachments, origins, clips;
  std::vector<TOrlixCssToken> images;  // views into tokens until stored
  TOrlixWebColor color = TOrlixWebColor::Transparent;
  const auto layers = SplitTokensByComma(tokens);
  // one allocation per list: every layer adds one entry to each
  for (auto* list : {&xs, &ys}) list->reserve(layers.size());
  for (auto* list : {&repeats, &attachments, &origins, &clips}) list->reserve(layers.size());
  sizes.reserve(layers.size());
  for (size_t i = 0; i < layers.size(); ++i) {
    TOrlixCssTokenSpan layer = layers[i];
    const bool isLast = i + 1 == layers.size();
    TOrlixCssLength x = TOrlixCssLength::Make(0, cssUnitsPercentage), y = x;
    TOrlixCssSize size = TOrlixCssSize::Make(TOrlixCssLength::MakePredefined(0), TOrlixCssLength::MakePredefined(0));
    int32_t repeat = 0, attachment = 0, origin = 1, clip = 0;
    bool hasColor = false, hasImage = false, hasPosition = false, hasRepeat = false, hasAttachment = false,
         hasOrigin = false, hasClip = false;
    int32_t j = 0;
    while (static_cast<size_t>(j) < layer.size()) {
      const TOrlixCssToken* t = layer[static_cast<size_t>(j)].get();
      int32_t k = 0;
      if (isLast && !hasColor && ParseColor(t, color)) {
        hasColor = true;
      } else if (!hasImage && IsBackgroundImageToken(t)) {
        images.push_back(*t);
        hasImage = true;
      } else if (!hasPosition && ParsePositionAndSize(layer, j, x, y, size)) {
        hasPosition = true;
        continue;
      } else if (!hasRepeat && ParseKeyword(t, k, "repeat;repeat-x;repeat-y;no-repeat", 0)) {
        repeat = k;
        hasRepeat = true;
      } else if (!hasAttachment && ParseKeyword(t, k, "scroll;fixed", 0)) {
        attachment = k;
        hasAttachment = true;
      } else if (!hasOrigin && ParseKeyword(t, k, kBoxKeywords, 0)) {
        origin = clip = k;
        hasOrigin = true;
      } else if (!hasClip && ParseKeyword(t, k, kBoxKeywords, 0)) {
        clip = k;
        hasClip = true;
      } else {
        return;
      }
      ++j;
    }
    if (!hasImage) {
      TOrlixCssToken none(ctkIdent, "none");
      none.SetText("none");
      images.push_back(none);
    }
    xs.push_back(x);
    ys.push_back(y);
    sizes.push_back(size);
    repeats.push_back(repeat);
    attachments.push_back(attachment);
    origins.push_back(origin);
    clips.push_back(clip);
  }
  style.StoreProperty(osid_background_color, TValue::SetColor(color, important));
  style.StoreProperty(osid_background_image,
                      TValue::SetTokens(TOrlixCssTokenSpan(images.data(), images.size()), important, false));
  style.StoreProperty(osid_background_image_baseurl, TValue::SetString(baseUrl, important));
  style.StoreProperty(osid_background_position_x, TValue::SetLengthList(std::move(xs), important));
  style.StoreProperty(osid_background_position_y, TValue::SetLengthList(std::move(ys), important));
  style.StoreProperty(osid_background_size, TValue::SetSizeList(std::move(sizes), important));
  style.StoreProperty(osid_background_repeat, TValue::SetIntList(std::move(repeats), important));
  style.StoreProperty(osid_background_attachment, TValue::SetIntList(std::move(attachments), important));
  style.StoreProperty(osid_background_origin, TValue::SetIntList(std::move(origins), important));
  style.StoreProperty(osid_background_clip, TValue::SetIntList(std::move(clips), important));
}

void ParseBackgroundImage(TOrlixStyle& style, TOrlixCssTokenSpan tokens, const std::string& baseUrl, bool important) {
  std::vector<TOrlixCssToken> images;
  for (TOrlixCssTokenSpan layer : SplitTokensByComma(tokens)) {
    if (layer.size() != 1) return;
    images.push_back(*layer[0]);
  }
  style.StoreProperty(osid_background_image,
                      TValue::SetTokens(TOrlixCssTokenSpan(images.data(), images.size()), important, false));
  style.StoreProperty(osid_background_image_baseurl, TValue::SetString(baseUrl, important));
}

void ParseBackgroundKeywords(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, bool important) {
  const std::string& list = GetKeywordList(id);
  if (list.empty()) return;
  std::vector<int32_t> values;
  for (TOrlixCssTokenSpan layer : SplitTokensByComma(tokens)) {
    int32_t k = 0;
    if (layer.size() != 1 || !ParseKeyword(layer[0].get(), k, list, 0)) return;
    values.push_back(k);
  }
  style.StoreProperty(id, TValue::SetIntList(std::move(values), important));
}

void ParseBackgroundPosition(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  std::vector<TOrlixCssLength> xs, ys;
  for (TOrlixCssTokenSpan layer : SplitTokensByComma(tokens)) {
    int32_t j = 0;
    TOrlixCssLength x, y;
    if (!ParsePosition(layer, j, x, y, true) || static_cast<size_t>(j) != layer.size()) return;
    xs.push_back(x);
    ys.push_back(y);
  }
  style.StoreProperty(osid_background_position_x, TValue::SetLengthList(std::move(xs), important));
  style.StoreProperty(osid_background_position_y, TValue::SetLengthList(std::move(ys), important));
}

void ParseBackgroundSizes(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  std::vector<TOrlixCssSize> sizes;
  for (TOrlixCssTokenSpan layer : SplitTokensByComma(tokens)) {
    int32_t j = 0;
    TOrlixCssSize size;
    if (!ParseBackgroundSize(layer, j, size) || static_cast<size_t>(j) != layer.size()) return;
    sizes.push_back(size);
  }
  style.StoreProperty(osid_background_size, TValue::SetSizeList(std::move(sizes), important));
}

void ParseBorder(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  TOrlixCssLength width;
  int32_t borderStyle = 0;
  TOrlixWebColor color;
  if (!ParseBorderShorthand(tokens, width, borderStyle, color)) return;
  for (int32_t id :
       {osid_border_left_width, osid_border_right_width, osid_border_top_width, osid_border_bottom_width}) {
    style.StoreProperty(id, TValue::SetLength(width, important));
  }
  for (int32_t id :
       {osid_border_left_style, osid_border_right_style, osid_border_top_style, osid_border_bottom_style}) {
    style.StoreProperty(id, TValue::SetKeyword(borderStyle, important));
  }
  for (int32_t id :
       {osid_border_left_color, osid_border_right_color, osid_border_top_color, osid_border_bottom_color}) {
    style.StoreProperty(id, TValue::SetColor(color, important));
  }
}

void ParseOutline(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  TOrlixCssLength width;
  int32_t borderStyle = 0;
  TOrlixWebColor color;
  if (!ParseBorderShorthand(tokens, width, borderStyle, color)) return;
  style.StoreProperty(osid_outline_width, TValue::SetLength(width, important));
  style.StoreProperty(osid_outline_style, TValue::SetKeyword(borderStyle, important));
  style.StoreProperty(osid_outline_color, TValue::SetColor(color, important));
}

void ParseBorderSide(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, bool important) {
  TOrlixCssLength width;
  int32_t borderStyle = 0;
  TOrlixWebColor color;
  if (!ParseBorderShorthand(tokens, width, borderStyle, color)) return;
  // width, style and colour of the side, without building their names
  static const int32_t kSides[4][4] = {
      {osid_border_top, osid_border_top_width, osid_border_top_style, osid_border_top_color},
      {osid_border_right, osid_border_right_width, osid_border_right_style, osid_border_right_color},
      {osid_border_bottom, osid_border_bottom_width, osid_border_bottom_style, osid_border_bottom_color},
      {osid_border_left, osid_border_left_width, osid_border_left_style, osid_border_left_color}};
  for (const auto& side : kSides) {
    if (side[0] != id) continue;
    style.StoreProperty(side[1], TValue::SetLength(width, important));
    style.StoreProperty(side[2], TValue::SetKeyword(borderStyle, important));
    style.StoreProperty(side[3], TValue::SetColor(color, important));
  }
}

void ParseBorderRadius(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  static const int32_t kX[4] = {osid_border_top_left_radius_x, osid_border_top_right_radius_x,
                                osid_border_bottom_right_radius_x, osid_border_bottom_left_radius_x};
  static const int32_t kY[4] = {osid_border_top_left_radius_y, osid_border_top_right_radius_y,
                                osid_border_bottom_right_radius_y, osid_border_bottom_left_radius_y};
  size_t slash = tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (TokenDelimiter(tokens[i].get()) == '/') {
      slash = i;
      break;
    }
  }
  TOrlixCssLength xs[4], ys[4];
  if (slash == tokens.size()) {
    const int32_t n = ParseLengthList(tokens, xs, 19, "");
    if (n < 1) return;
    StoreBoxLengths(style, kX, xs, static_cast<size_t>(n), important);
    StoreBoxLengths(style, kY, xs, static_cast<size_t>(n), important);
    return;
  }
  const int32_t nx = ParseLengthList(tokens.first(slash), xs, 19, "");
  const int32_t ny = ParseLengthList(tokens.subspan(slash + 1), ys, 19, "");
  if (nx < 1 || ny < 1) return;
  StoreBoxLengths(style, kX, xs, static_cast<size_t>(nx), important);
  StoreBoxLengths(style, kY, ys, static_cast<size_t>(ny), important);
}

void ParseListStyle(TOrlixStyle& style, TOrlixCssTokenSpan tokens, const std::string& baseUrl, bool important) {
  int32_t type = 2, position = 1;
  std::string image;
  int32_t noneCount = 0;
  bool hasType = false, hasPosition = false, hasImage = false;
  for (const auto& t : tokens) {
    int32_t k = 0;
    if (TokenIdentText(t.get()) == "none") {
      ++noneCount;
    } else if (!hasType && ParseKeyword(t.get(), k, kListStyleTypes, 0)) {
      type = k;
      hasType = true;
    } else if (!hasPosition && ParseKeyword(t.get(), k, "inside;outside", 0)) {
      position = k;
      hasPosition = true;
    } else if (!hasImage && ParseImageUrl(t.get(), image)) {
      hasImage = true;
    } else {
      return;
    }
  }
  if (noneCount == 1) {
    if (hasType && hasImage) return;
    if (!hasType) type = 0;
  } else if (noneCount == 2) {
    if (hasType || hasImage) return;
    type = 0;
  } else if (noneCount > 2) {
    return;
  }
  style.StoreProperty(osid_list_style_type, TValue::SetKeyword(type, important));
  style.StoreProperty(osid_list_style_position, TValue::SetKeyword(position, important));
  style.StoreProperty(osid_list_style_image, TValue::SetString(image, important));
  style.StoreProperty(osid_list_style_image_baseurl, TValue::SetString(baseUrl, important));
}

void ParseFont(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  int32_t fontStyle = 0, variant = 0;
  TOrlixCssLength weight = TOrlixCssLength::MakePredefined(0);
  TOrlixCssLength size = TOrlixCssLength::MakePredefined(3);
  TOrlixCssLength lineHeight = TOrlixCssLength::MakePredefined(0);
  std::string family;
  const TOrlixCssToken* single = tokens.size() == 1 ? tokens[0].get() : nullptr;
  if (single != nullptr && (single->Kind == ctkString || single->Kind == ctkIdent) &&
      ListContains(single->Value, "caption;icon;menu;message-box;small-caption;status-bar", ';')) {
    family = single->Value;
  } else {
    int32_t index = 0;
    ParseFontPrefix(tokens, index, fontStyle, variant, weight);
    if (!ParseLength(ValueTokenAt(tokens, index), size, 19, kFontSizeKeywords)) return;
    ++index;
    if (TokenDelimiter(ValueTokenAt(tokens, index)) == '/') {
      ++index;
      if (!ParseLength(ValueTokenAt(tokens, index), lineHeight, 7, "normal")) return;
      ++index;
    }
    if (!ParseFontFamilyList(tokens, index, family)) return;
  }
  style.StoreProperty(osid_font_style, TValue::SetKeyword(fontStyle, important));
  style.StoreProperty(osid_font_variant, TValue::SetKeyword(variant, important));
  style.StoreProperty(osid_font_weight, TValue::SetLength(weight, important));
  style.StoreProperty(osid_font_size, TValue::SetLength(size, important));
  style.StoreProperty(osid_line_height, TValue::SetLength(lineHeight, important));
  style.StoreProperty(osid_font_family, TValue::SetString(family, important));
}

void ParseTextDecoration(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  style.StoreProperty(osid_text_decoration_line, TValue::SetKeyword(0, important));
  bool lineGiven = false, colorGiven = false, thicknessGiven = false, styleGiven = false;
  std::vector<TOrlixCssToken> lineTokens;
  for (const auto& t : tokens) {
    TOrlixWebColor color;
    TOrlixCssLength thickness;
    const std::string ident = TokenIdentText(t.get());
    int32_t k = -1;
    if (ParseColorOrAuto(t.get(), color)) {
      style.StoreProperty(osid_text_decoration_color, TValue::SetColor(color, important));
      colorGiven = true;
    } else if (ParseLength(t.get(), thickness, 19, "auto;from-font")) {
      style.StoreProperty(osid_text_decoration_thickness, TValue::SetLength(thickness, important));
      thicknessGiven = true;
    } else if (!ident.empty() && (k = ListIndexOf(ident, "solid;double;dotted;dashed;wavy", -1, ';')) >= 0) {
      style.StoreProperty(osid_text_decoration_style, TValue::SetKeyword(k, important));
      styleGiven = true;
    } else {
      if (!ident.empty() && ListIndexOf(ident, "none;underline;overline;line-through", -1, ';') > 0) lineGiven = true;
      lineTokens.push_back(*t);
    }
  }
  if (!lineTokens.empty())
    style.ParseProperty(osid_text_decoration_line, TOrlixCssTokenSpan(lineTokens.data(), lineTokens.size()),
                        std::string(), important);
  if (!colorGiven) {
    if (lineGiven)
      style.StoreProperty(osid_text_decoration_color, TValue::SetColor(TOrlixWebColor::CurrentColor, important));
    else
      style.StoreInherit(osid_text_decoration_color, important);
  }
  if (!thicknessGiven) {
    if (lineGiven)
      style.StoreProperty(osid_text_decoration_thickness,
                          TValue::SetLength(TOrlixCssLength::MakePredefined(0), important));
    else
      style.StoreInherit(osid_text_decoration_thickness, important);
  }
  if (!styleGiven) {
    if (lineGiven)
      style.StoreProperty(osid_text_decoration_style, TValue::SetKeyword(0, important));
    else
      style.StoreInherit(osid_text_decoration_style, important);
  }
}

void ParseTextEmphasis(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  std::vector<std::string> words;
  for (const auto& t : tokens) {
    TOrlixWebColor color;
    if (ParseColorOrAuto(t.get(), color)) {
      style.StoreProperty(osid_text_emphasis_color, TValue::SetColor(color, important));
    } else if (t->Kind != ctkWhitespace) {
      words.push_back(t->Value);
    }
  }
  if (words.empty()) return;
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + QuoteWord(w);
  style.StoreProperty(osid_text_emphasis_style, TValue::SetString(text, important));
}

void ParseFlex(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  float grow = 1, shrink = 1;
  TOrlixCssLength basis = TOrlixCssLength::Make(0, cssUnitsPercentage);
  const TOrlixCssLength autoBasis = TOrlixCssLength::MakePredefined(0);
  const TOrlixCssToken* t0 = ValueTokenAt(tokens, 0);
  const TOrlixCssToken* t1 = ValueTokenAt(tokens, 1);
  const TOrlixCssToken* t2 = ValueTokenAt(tokens, 2);
  TOrlixCssLength b;
  switch (tokens.size()) {
    case 1: {
      const std::string ident = TokenIdentText(t0);
      if (ident == "initial") {
        grow = 0;
        basis = autoBasis;
      } else if (ident == "auto") {
        basis = autoBasis;
      } else if (ident == "none") {
        grow = shrink = 0;
        basis = autoBasis;
      } else if (IsNonNegativeNumber(t0)) {
        grow = t0->Number;
      } else if (ParseFlexBasis(t0, b)) {
        basis = b;
      } else {
        return;
      }
      break;
    }
    case 2:
      if (IsNonNegativeNumber(t0) && IsNonNegativeNumber(t1)) {
        grow = t0->Number;
        shrink = t1->Number;
      } else if (IsNonNegativeNumber(t0) && ParseFlexBasis(t1, b)) {
        grow = t0->Number;
        basis = b;
      } else if (ParseFlexBasis(t0, b) && IsNonNegativeNumber(t1)) {
        basis = b;
        grow = t1->Number;
      } else {
        return;
      }
      break;
    case 3:
      if (IsNonNegativeNumber(t0) && IsNonNegativeNumber(t1) &&
          ((t2->Kind == ctkNumber && t2->Number == 0) || ParseFlexBasis(t2, b))) {
        grow = t0->Number;
        shrink = t1->Number;
        basis = t2->Kind == ctkNumber ? TOrlixCssLength::Make(0, cssUnitsPx) : b;
      } else if (ParseFlexBasis(t0, b) && IsNonNegativeNumber(t1) && IsNonNegativeNumber(t2)) {
        basis = b;
        grow = t1->Number;
        shrink = t2->Number;
      } else {
        return;
      }
      break;
    default:
      return;
  }
  style.StoreProperty(osid_flex_grow, TValue::SetNumber(grow, important));
  style.StoreProperty(osid_flex_shrink, TValue::SetNumber(shrink, important));
  style.StoreProperty(osid_flex_basis, TValue::SetLength(basis, important));
}

void ParseFlexFlow(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  int32_t direction = 0, wrap = 0;
  bool hasDirection = false, hasWrap = false;
  for (const auto& t : tokens) {
    int32_t k = 0;
    if (!hasDirection && ParseKeyword(t.get(), k, "row;row-reverse;column;column-reverse", 0)) {
      direction = k;
      hasDirection = true;
    } else if (!hasWrap && ParseKeyword(t.get(), k, "nowrap;wrap;wrap-reverse", 0)) {
      wrap = k;
      hasWrap = true;
    } else {
      return;
    }
  }
  style.StoreProperty(osid_flex_direction, TValue::SetKeyword(direction, important));
  style.StoreProperty(osid_flex_wrap, TValue::SetKeyword(wrap, important));
}

bool ParseShorthandProperty(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, const std::string& baseUrl,
                            bool important) {
  switch (id) {
    case osid_background:
      ParseBackground(style, tokens, baseUrl, important);
      return true;
    case osid_background_image:
      ParseBackgroundImage(style, tokens, baseUrl, important);
      return true;
    case osid_background_position:
      ParseBackgroundPosition(style, tokens, important);
      return true;
    case osid_background_size:
      ParseBackgroundSizes(style, tokens, important);
      return true;
    case osid_background_repeat:
    case osid_background_attachment:
    case osid_background_origin:
    case osid_background_clip:
      ParseBackgroundKeywords(style, id, tokens, important);
      return true;
    case osid_border:
      ParseBorder(style, tokens, important);
      return true;
    case osid_border_top:
    case osid_border_right:
    case osid_border_bottom:
    case osid_border_left:
      ParseBorderSide(style, id, tokens, important);
      return true;
    case osid_border_radius:
      ParseBorderRadius(style, tokens, important);
      return true;
    case osid_outline:
      ParseOutline(style, tokens, important);
      return true;
    case osid_list_style:
      ParseListStyle(style, tokens, baseUrl, important);
      return true;
    case osid_font:
      ParseFont(style, tokens, important);
      return true;
    case osid_text_decoration:
      ParseTextDecoration(style, tokens, important);
      return true;
    case osid_text_emphasis:
      ParseTextEmphasis(style, tokens, important);
      return true;
    case osid_flex:
      ParseFlex(style, tokens, important);
      return true;
    case osid_flex_flow:
      ParseFlexFlow(style, tokens, important);
      return true;
    default:
      return false;
  }
}
