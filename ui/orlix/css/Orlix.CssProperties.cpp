#include "ui/orlix/css/Orlix.CssProperties.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/orlix/dom/Orlix.Utils.h"

#include "ui/orlix/css/Orlix.FontDescription.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/paint/Orlix.Container.h"

namespace {

using P = TOrlixCssProperties;

// Font sizes of the keywords xx-small .. xx-large for default sizes 9 .. 16 px.
constexpr float kFontSizeTable[8][7] = {
    {9, 9, 9, 9, 11, 14, 18},   {9, 9, 9, 10, 12, 15, 20},  {9, 9, 9, 11, 13, 17, 22},
    {9, 9, 10, 12, 14, 18, 24}, {9, 9, 10, 13, 16, 20, 26}, {9, 9, 11, 14, 17, 21, 28},
    {9, 10, 12, 15, 17, 23, 30}, {9, 10, 13, 16, 18, 24, 32},
};

TOrlixCssLength Keyword(int32_t index) { return TOrlixCssLength::MakePredefined(index); }

uint8_t Blockify(uint8_t display) {
  if (display == cssDisplayInlineTable) return cssDisplayTable;
  if (display == cssDisplayInline || display == cssDisplayInlineBlock ||
      (display >= cssDisplayTableCaption && display <= cssDisplayTableRowGroup))
    return cssDisplayBlock;
  return display;
}

float KeywordFontSize(int32_t k, float base, float parent) {
  const int32_t row = static_cast<int32_t>(std::nearbyint(base - 9));
  if (row >= 0 && row <= 7) {
    if (k >= 0 && k <= 6) return kFontSizeTable[row][k];
    if (k == 7) return parent / 1.2f;
    if (k == 8) return parent * 1.2f;
    return parent;
  }
  switch (k) {
    case 0: return base * 3 / 5;
    case 1: return base * 3 * 0.25f;
    case 2: return base * 8 / 9;
    case 3: return base;
    case 4: return base * 6 / 5;
    case 5: return base * 3 * 0.5f;
    case 6: return base * 2;
    case 7: return parent / 1.2f;
    case 8: return parent * 1.2f;
    default: return parent;
  }
}

bool IsContainerUnit(TOrlixCssUnits u) { return u >= cssUnitsCqw && u <= cssUnitsCqmax; }

}  // namespace

TOrlixCssProperties::TOrlixCssProperties() {
  Width = Height = MinWidth = MinHeight = MaxWidth = MaxHeight = Keyword(0);
  Left = Right = Top = Bottom = ZIndex = Keyword(0);
  LineHeight = Keyword(0);
  BorderLeftWidth = BorderRightWidth = BorderTopWidth = BorderBottomWidth = TOrlixCssLength::Make(3, cssUnitsPx);
}

void InitLengthContext(const TOrlixHtmlTag& element, TOrlixLengthContext& context) {
  context = TOrlixLengthContext{};
  context.Container = element.GetContainer();
  if (context.Container) {
    context.Container->GetMediaFeatures(context.Media);
    context.RootFontSize = context.Container->GetDefaultFontSize();
  }
  const TOrlixElement* top = &element;
  while (top->GetParent()) top = top->GetParent();
  if (top != &element && top->GetCss().GetFontSize() > 0) context.RootFontSize = top->GetCss().GetFontSize();
}

float ResolveLength(const TOrlixCssLength& length, const TOrlixFontMetrics& metrics, const TOrlixLengthContext& context) {
  if (length.IsPredefined()) return 0;
  const float v = length.GetValue();
  const float w = context.Media.Width, h = context.Media.Height;
  float px = v;
  switch (length.GetUnits()) {
    case cssUnitsIn:
    case cssUnitsCm:
    case cssUnitsMm:
    case cssUnitsPt:
    case cssUnitsPc: AbsoluteLengthToPx(length.GetUnits(), v, px); break;
    case cssUnitsEm: px = v * metrics.FontSize; break;
    case cssUnitsEx: px = v * metrics.XHeight; break;
    case cssUnitsCh: px = v * metrics.ChWidth; break;
    case cssUnitsRem: px = v * context.RootFontSize; break;
    case cssUnitsVw:
    case cssUnitsCqw:
    case cssUnitsCqi: px = w * v / 100; break;
    case cssUnitsVh:
    case cssUnitsCqh:
    case cssUnitsCqb: px = h * v / 100; break;
    case cssUnitsVmin:
    case cssUnitsCqmin: px = std::min(w, h) * v / 100; break;
    case cssUnitsVmax:
    case cssUnitsCqmax: px = std::max(w, h) * v / 100; break;
    default: break;
  }
  return ClampCssFloat(px);
}

void ResolveLengthInPlace(TOrlixCssLength& length, const TOrlixFontMetrics& metrics, const TOrlixLengthContext& context) {
  if (length.IsPredefined()) return;
  switch (length.GetUnits()) {
    case cssUnitsPx:
      length.SetValue(ClampCssFloat(length.GetValue()), cssUnitsPx);
      return;
    case cssUnitsNone:
    case cssUnitsPercentage:
    case cssUnitsFr:
    case cssUnitsCalc: return;
    default: length.SetValue(ResolveLength(length, metrics, context), cssUnitsPx);
  }
}

void TOrlixCssProperties::Compute(TOrlixHtmlTag& e, TOrlixDocument* document) {
  TOrlixLengthContext context;
  InitLengthContext(e, context);
  LengthContext = &context;
  Color = e.GetColorProperty(osid_color, true, TOrlixWebColor::Black, &P::Color);
  if (Color.IsCurrentColor) Color = e.GetParent() ? e.GetParent()->GetCss().Color : TOrlixWebColor::Black;

  Position = static_cast<uint8_t>(e.GetIntProperty(osid_position, false, 0, &P::Position));
  Display = static_cast<uint8_t>(e.GetIntProperty(osid_display, false, cssDisplayInline, &P::Display));
  Visibility = static_cast<uint8_t>(e.GetIntProperty(osid_visibility, true, 0, &P::Visibility));
  UserSelect = static_cast<uint8_t>(e.GetIntProperty(osid_user_select, true, 0, &P::UserSelect));
  Float = static_cast<uint8_t>(e.GetIntProperty(osid_float, false, efNone, &P::Float));
  Clear = static_cast<uint8_t>(e.GetIntProperty(osid_clear, false, ecNone, &P::Clear));
  Appearance = static_cast<uint8_t>(e.GetIntProperty(osid_appearance, false, 0, &P::Appearance));
  BoxSizing = static_cast<uint8_t>(e.GetIntProperty(osid_box_sizing, false, 0, &P::BoxSizing));
  Overflow = static_cast<uint8_t>(e.GetIntProperty(osid_overflow, false, 0, &P::Overflow));
  OverflowX = static_cast<uint8_t>(e.GetIntProperty(osid_overflow_x, false, Overflow, &P::OverflowX));
  TextAlign = static_cast<uint8_t>(e.GetIntProperty(osid_text_align, true, 0, &P::TextAlign));
  VerticalAlign = static_cast<uint8_t>(e.GetIntProperty(osid_vertical_align, false, 0, &P::VerticalAlign));
  TextTransform = static_cast<uint8_t>(e.GetIntProperty(osid_text_transform, true, 0, &P::TextTransform));
  WhiteSpace = static_cast<uint8_t>(e.GetIntProperty(osid_white_space, true, 0, &P::WhiteSpace));
  OverflowWrap = static_cast<uint8_t>(e.GetIntProperty(osid_overflow_wrap, true, 0, &P::OverflowWrap));
  CaptionSide = static_cast<uint8_t>(e.GetIntProperty(osid_caption_side, true, 0, &P::CaptionSide));

  if (Display == cssDisplayNone) {
    Float = efNone;
  } else if (Position == cssPositionAbsolute || Position == cssPositionFixed) {
    Float = efNone;
    Display = Blockify(Display);
  } else if (Float != efNone) {
    Display = Blockify(Display);
  } else if (!e.GetParent()) {
    Display = Blockify(Display);
    if (Display == cssDisplayListItem) Display = cssDisplayBlock;
  } else if (e.IsReplaced() && Display == cssDisplayInline) {
    Display = cssDisplayInlineBlock;
  }

  ComputeFont(e, document);

  TOrlixCalcContext calc;
  calc.EmSize = FontMetrics.FontSize;
  calc.RemSize = context.RootFontSize;
  calc.ExSize = FontMetrics.XHeight;
  calc.ChSize = FontMetrics.ChWidth;
  calc.ViewportWidth = context.Media.Width;
  calc.ViewportHeight = context.Media.Height;
  e.GetOwnStyleForUpdate().ResolveDeferred(calc);

  auto length = [&](int32_t id, bool inherited, const TOrlixCssLength& def, TOrlixCssLength P::*field) {
    TOrlixCssLength l = e.GetLengthProperty(id, inherited, def, field);
    ResolveLengthInPlace(l, FontMetrics, context);
    return l;
  };
  const TOrlixCssLength zero;
  Width = length(osid_width, false, Keyword(0), &P::Width);
  Height = length(osid_height, false, Keyword(0), &P::Height);
  MinWidth = length(osid_min_width, false, Keyword(0), &P::MinWidth);
  MinHeight = length(osid_min_height, false, Keyword(0), &P::MinHeight);
  MaxWidth = length(osid_max_width, false, Keyword(0), &P::MaxWidth);
  MaxHeight = length(osid_max_height, false, Keyword(0), &P::MaxHeight);
  MarginLeft = length(osid_margin_left, false, zero, &P::MarginLeft);
  MarginRight = length(osid_margin_right, false, zero, &P::MarginRight);
  MarginTop = length(osid_margin_top, false, zero, &P::MarginTop);
  MarginBottom = length(osid_margin_bottom, false, zero, &P::MarginBottom);
  PaddingLeft = length(osid_padding_left, false, zero, &P::PaddingLeft);
  PaddingRight = length(osid_padding_right, false, zero, &P::PaddingRight);
  PaddingTop = length(osid_padding_top, false, zero, &P::PaddingTop);
  PaddingBottom = length(osid_padding_bottom, false, zero, &P::PaddingBottom);

  auto borderColor = [&](int32_t id, TOrlixWebColor P::*field) {
    TOrlixWebColor c = e.GetColorProperty(id, false, Color, field);
    return c.IsCurrentColor ? Color : c;
  };
  BorderLeftColor = borderColor(osid_border_left_color, &P::BorderLeftColor);
  BorderRightColor = borderColor(osid_border_right_color, &P::BorderRightColor);
  BorderTopColor = borderColor(osid_border_top_color, &P::BorderTopColor);
  BorderBottomColor = borderColor(osid_border_bottom_color, &P::BorderBottomColor);
  BorderLeftStyle = static_cast<uint8_t>(e.GetIntProperty(osid_border_left_style, false, 0, &P::BorderLeftStyle));
  BorderRightStyle = static_cast<uint8_t>(e.GetIntProperty(osid_border_right_style, false, 0, &P::BorderRightStyle));
  BorderTopStyle = static_cast<uint8_t>(e.GetIntProperty(osid_border_top_style, false, 0, &P::BorderTopStyle));
  BorderBottomStyle = static_cast<uint8_t>(e.GetIntProperty(osid_border_bottom_style, false, 0, &P::BorderBottomStyle));
  const TOrlixCssLength medium = TOrlixCssLength::Make(3, cssUnitsPx);
  auto borderWidth = [&](int32_t id, uint8_t style, TOrlixCssLength P::*field) {
    // Styles none (0) and hidden (1) draw nothing and take no room.
    if (style <= 1) return TOrlixCssLength::Make(0, cssUnitsPx);
    TOrlixCssLength w = e.GetLengthProperty(id, false, medium, field);
    if (w.IsPredefined() || w.GetUnits() == cssUnitsPercentage) return w;
    float px = ResolveLength(w, FontMetrics, context);
    px = (px > 0 && px < 1) ? 1 : std::floor(px);
    return TOrlixCssLength::Make(px, cssUnitsPx);
  };
  BorderLeftWidth = borderWidth(osid_border_left_width, BorderLeftStyle, &P::BorderLeftWidth);
  BorderRightWidth = borderWidth(osid_border_right_width, BorderRightStyle, &P::BorderRightWidth);
  BorderTopWidth = borderWidth(osid_border_top_width, BorderTopStyle, &P::BorderTopWidth);
  BorderBottomWidth = borderWidth(osid_border_bottom_width, BorderBottomStyle, &P::BorderBottomWidth);

  BorderCollapse = static_cast<uint8_t>(e.GetIntProperty(osid_border_collapse, true, 1, &P::BorderCollapse));
  Left = length(osid_left, false, Keyword(0), &P::Left);
  Right = length(osid_right, false, Keyword(0), &P::Right);
  Top = length(osid_top, false, Keyword(0), &P::Top);
  Bottom = length(osid_bottom, false, Keyword(0), &P::Bottom);
  ZIndex = e.GetLengthProperty(osid_z_index, false, Keyword(0), &P::ZIndex);
  Content = e.GetStringProperty(osid_content, false, "", &P::Content);
  Cursor = e.GetStringProperty(osid_cursor, true, "auto", &P::Cursor);
  TextIndent = length(osid_text_indent, true, zero, &P::TextIndent);

  LineHeight = e.GetLengthProperty(osid_line_height, true, Keyword(0), &P::LineHeight);
  if (LineHeight.IsPredefined()) {
    LineHeightPx = FontMetrics.Height;
  } else if (LineHeight.GetUnits() == cssUnitsNone) {
    LineHeightPx = ClampCssFloat(LineHeight.GetValue() * FontSize);
  } else {
    LineHeightPx = LineHeight.GetUnits() == cssUnitsPercentage ? ClampCssFloat(LineHeight.GetValue() / 100 * FontSize)
                                                               : ResolveLength(LineHeight, FontMetrics, context);
    LineHeight = TOrlixCssLength::Make(LineHeightPx, cssUnitsPx);
  }

  ListStyleType = static_cast<uint8_t>(e.GetIntProperty(osid_list_style_type, true, cssListStyleTypeDisc, &P::ListStyleType));
  ListStylePosition = static_cast<uint8_t>(e.GetIntProperty(osid_list_style_position, true, 1, &P::ListStylePosition));
  ListStyleImage = e.GetStringProperty(osid_list_style_image, true, "", &P::ListStyleImage);
  Opacity = e.GetNumberProperty(osid_opacity, false, 1.0f, &P::Opacity);
  BackgroundColor = e.GetColorProperty(osid_background_color, false, TOrlixWebColor::Transparent, &P::BackgroundColor);
  if (BackgroundColor.IsCurrentColor) BackgroundColor = Color;
  LengthContext = nullptr;
}

void TOrlixCssProperties::ComputeFont(TOrlixHtmlTag& e, TOrlixDocument* document) {
  TOrlixLengthContext own;
  const TOrlixLengthContext* context = LengthContext;
  if (!context) {
    InitLengthContext(e, own);
    context = &own;
  }
  TOrlixContainer* container = context->Container;
  const std::string defaultFamily = container ? container->GetDefaultFontName() : "serif";
  FontFamily = e.GetStringProperty(osid_font_family, true, defaultFamily, &P::FontFamily);
  const float d = container ? container->GetDefaultFontSize() : 16.0f;
  const TOrlixElement* parent = e.GetParent();
  const float p = parent ? parent->GetCss().GetFontSize() : d;

  TOrlixCalcContext calc;
  calc.EmSize = p;
  calc.RemSize = context->RootFontSize;
  calc.ViewportWidth = context->Media.Width;
  calc.ViewportHeight = context->Media.Height;
  e.GetOwnStyleForUpdate().ReparseDeferred(osid_font_size, calc);

  // Font size is not a field of the record as a length, so the parent's value is read directly.
  const TOrlixPropertyValue& declared = e.GetOwnStyle().GetProperty(osid_font_size);
  const bool ownLength = declared.Kind == pvkLength;
  TOrlixCssLength s = ownLength ? declared.Length : TOrlixCssLength::MakePredefined(3);
  const bool inheritedSize = !ownLength && parent;
  const bool monospace = IsMonospaceFamily(FontFamily);
  float f;
  if (inheritedSize) {
    f = p;
  } else if (s.IsPredefined()) {
    f = KeywordFontSize(s.GetPredef(), monospace ? 13.0f : d, p);
  } else if (s.GetUnits() == cssUnitsPercentage) {
    f = s.ToPx(p);
  } else if (IsContainerUnit(s.GetUnits())) {
    float w = 0;
    bool found = false;
    for (const TOrlixElement* a = parent; a && !found; a = a->GetParent()) {
      const TOrlixCssProperties& css = a->GetCss();
      if (!css.Width.IsPredefined() && css.Width.GetUnits() == cssUnitsPx) {
        w = css.Width.GetValue();
        found = true;
      } else if (!css.MaxWidth.IsPredefined() && css.MaxWidth.GetUnits() == cssUnitsPx && css.MaxWidth.GetValue() > 0) {
        w = css.MaxWidth.GetValue();
        found = true;
      }
    }
    if (!found || w <= 0) w = context->Media.Width;
    const float h = context->Media.Height, v = s.GetValue();
    switch (s.GetUnits()) {
      case cssUnitsCqw:
      case cssUnitsCqi: f = w * v / 100; break;
      case cssUnitsCqh:
      case cssUnitsCqb: f = h * v / 100; break;
      case cssUnitsCqmin: f = std::min(w, h) * v / 100; break;
      default: f = std::max(w, h) * v / 100; break;
    }
  } else {
    TOrlixFontMetrics m;
    m.FontSize = m.XHeight = p;
    f = ResolveLength(s, m, *context);
  }
  if (inheritedSize) {
    const bool parentMono = IsMonospaceFamily(parent->GetCss().FontFamily);
    if (monospace && !parentMono) f = f * 13 * 0.0625f;
    else if (!monospace && parentMono) f = f * 16 / 13;
  }
  if (std::isnan(f) || f < 0) f = 0;
  if (f > 10000) f = 10000;
  FontSize = f;

  const TOrlixPropertyValue& weight = e.GetOwnStyle().GetProperty(osid_font_weight);
  const float pw = parent ? parent->GetCss().FontWeight : 400;
  if (weight.Kind == pvkLength && !weight.Length.IsPredefined()) {
    FontWeight = weight.Length.GetValue();
  } else if (weight.Kind == pvkLength) {
    const long pr = std::lround(pw);
    switch (weight.Length.GetPredef()) {
      case 1: FontWeight = 700; break;
      case 2: FontWeight = pr < 400 ? 400.0f : (pr > 599 ? 900.0f : 700.0f); break;
      case 3: FontWeight = pr < 600 ? 100.0f : (pr > 799 ? 700.0f : 400.0f); break;
      default: FontWeight = 400; break;
    }
  } else {
    FontWeight = parent ? pw : 400;
  }
  FontStyle = static_cast<uint8_t>(e.GetIntProperty(osid_font_style, true, 0, &P::FontStyle));
  FontVariant = static_cast<uint8_t>(e.GetIntProperty(osid_font_variant, true, 0, &P::FontVariant));

  const bool propagate = !(Display == cssDisplayInlineBlock || Display == cssDisplayInlineTable ||
                           Display == cssDisplayInlineFlex || Float != efNone || Position == cssPositionAbsolute ||
                           Position == cssPositionFixed);
  const TOrlixPropertyValue& deco = e.GetOwnStyle().GetProperty(osid_text_decoration_line);
  TextDecorationLine = deco.Kind == pvkInteger ? deco.IntValue : 0;
  if (propagate && parent) TextDecorationLine |= parent->GetCss().TextDecorationLine;

  TOrlixFontDescription desc;
  TOrlixFontDescription::Init(desc);
  desc.Family = FontFamily;
  desc.Size = std::nearbyint(f);
  desc.Style = FontStyle;
  desc.Variant = FontVariant;
  desc.Weight = static_cast<int32_t>(std::lround(FontWeight));
  desc.DecorationLine = TextDecorationLine;
  if (document) {
    Font = document->GetFont(desc, FontMetrics);
  } else {
    Font = nullptr;
    FontMetrics = TOrlixFontMetrics{};
    FontMetrics.FontSize = FontMetrics.Height = f;
    FontMetrics.XHeight = FontMetrics.ChWidth = f * 0.5f;
  }
}

namespace {

std::string PxText(float v) {
  char b[48];
  std::snprintf(b, sizeof b, "%gpx", static_cast<double>(v));
  return b;
}

std::string LengthText(const TOrlixCssLength& l, int32_t propertyId) {
  if (l.IsPredefined()) {
    const std::string& list = GetKeywordList(propertyId);
    std::vector<std::string> words;
    SplitTokens(list, words, ";", "", "");
    const int32_t k = l.GetPredef();
    return k >= 0 && static_cast<size_t>(k) < words.size() ? words[k] : "auto";
  }
  char b[48];
  switch (l.GetUnits()) {
    case cssUnitsPx: return PxText(l.GetValue());
    case cssUnitsPercentage: std::snprintf(b, sizeof b, "%g%%", static_cast<double>(l.GetValue())); return b;
    default: std::snprintf(b, sizeof b, "%g", static_cast<double>(l.GetValue())); return b;
  }
}

std::string ColorText(const TOrlixWebColor& c) {
  char b[64];
  if (c.A == 255) std::snprintf(b, sizeof b, "rgb(%d, %d, %d)", c.R, c.G, c.B);
  else std::snprintf(b, sizeof b, "rgba(%d, %d, %d, %g)", c.R, c.G, c.B, c.A / 255.0);
  return b;
}

std::string KeywordText(int32_t propertyId, int32_t index) {
  std::vector<std::string> words;
  SplitTokens(GetKeywordList(propertyId), words, ";", "", "");
  return index >= 0 && static_cast<size_t>(index) < words.size() ? words[index] : std::to_string(index);
}

}  // namespace

std::string ComputedValueText(const TOrlixCssProperties& css, const std::string& name) {
  const int32_t id = NameToStringId(name);
  switch (id) {
    case osid_color: return ColorText(css.Color);
    case osid_background_color: return ColorText(css.BackgroundColor);
    case osid_font_size: return PxText(css.FontSize);
    case osid_font_weight: return std::to_string(std::lround(css.FontWeight));
    case osid_font_family: return css.FontFamily;
    case osid_line_height: return css.LineHeight.IsPredefined() ? "normal" : PxText(css.LineHeightPx);
    case osid_cursor: return css.Cursor;
    case osid_content: return css.Content.empty() ? "normal" : css.Content;
    case osid_opacity: return std::to_string(css.Opacity);
    case osid_display: return KeywordText(id, css.Display);
    case osid_position: return KeywordText(id, css.Position);
    case osid_float: return KeywordText(id, css.Float);
    case osid_clear: return KeywordText(id, css.Clear);
    case osid_visibility: return KeywordText(id, css.Visibility);
    case osid_overflow: return KeywordText(id, css.Overflow);
    case osid_white_space: return KeywordText(id, css.WhiteSpace);
    case osid_text_align: return KeywordText(id, css.TextAlign);
    case osid_vertical_align: return KeywordText(id, css.VerticalAlign);
    case osid_list_style_type: return KeywordText(id, css.ListStyleType);
    case osid_font_style: return KeywordText(id, css.FontStyle);
    case osid_box_sizing: return KeywordText(id, css.BoxSizing);
    case osid_border_top_style: return KeywordText(id, css.BorderTopStyle);
    case osid_border_top_color: return ColorText(css.BorderTopColor);
    case osid_width: return LengthText(css.Width, id);
    case osid_height: return LengthText(css.Height, id);
    case osid_margin_top: return LengthText(css.MarginTop, id);
    case osid_margin_right: return LengthText(css.MarginRight, id);
    case osid_margin_bottom: return LengthText(css.MarginBottom, id);
    case osid_margin_left: return LengthText(css.MarginLeft, id);
    case osid_padding_top: return LengthText(css.PaddingTop, id);
    case osid_padding_right: return LengthText(css.PaddingRight, id);
    case osid_padding_bottom: return LengthText(css.PaddingBottom, id);
    case osid_padding_left: return LengthText(css.PaddingLeft, id);
    case osid_border_top_width: return LengthText(css.BorderTopWidth, id);
    case osid_border_right_width: return LengthText(css.BorderRightWidth, id);
    case osid_border_bottom_width: return LengthText(css.BorderBottomWidth, id);
    case osid_border_left_width: return LengthText(css.BorderLeftWidth, id);
    case osid_text_indent: return LengthText(css.TextIndent, id);
    default: return "?";
  }
}
