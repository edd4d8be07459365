/*
 * Computes the style record of an element from its declared properties and prints computed values
 * as CSS text. Compute drives the work: it settles colour and display, lets ComputeFont fix the
 * font size and metrics, turns lengths into pixels with those metrics, and then hands over to the
 * border, background, flex and grid steps. An ancestor's record has to be computed before its
 * descendants', because inherited values, em sizes and the flex or grid role of an item are read
 * from the parent's record. The steps share one length context through the LengthContext pointer,
 * which is set only while Compute runs. Percentages, fr tracks and calc values stay unresolved in
 * the record, since they depend on box sizes. ComputedValueText works from the finished record and
 * looks keyword indexes up in the keyword lists of the properties.
 */
#include "ui/orlix/css/Orlix.CssProperties.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/orlix/css/Orlix.Background.h"
#include "ui/orlix/css/Orlix.FontDescription.h"
#include "ui/orlix/css/Orlix.StyleGrid.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

using P = TOrlixCssProperties;

// Font sizes of the keywords xx-small .. xx-large for default sizes 9 .. 16 px.
constexpr float kFontSizeTable[8][7] = {
    {9, 9, 9, 9, 11, 14, 18},   {9, 9, 9, 10, 12, 15, 20},  {9, 9, 9, 11, 13, 17, 22},   {9, 9, 10, 12, 14, 18, 24},
    {9, 9, 10, 13, 16, 20, 26}, {9, 9, 11, 14, 17, 21, 28}, {9, 10, 12, 15, 17, 23, 30}, {9, 10, 13, 16, 18, 24, 32},
};

// A length that holds a keyword index instead of a number. The index has meaning only together
// with a property, because LengthText looks it up in that property's own keyword list.
TOrlixCssLength Keyword(int32_t index) { return TOrlixCssLength::MakePredefined(index); }

// Gives the block-level counterpart of a display value, for boxes that are positioned, floated or
// at the root. The range test leans on the order of the display constants: whatever lies from
// cssDisplayTableCaption through cssDisplayTableRowGroup becomes a block, so moving a constant
// into or out of that run changes the result.
uint8_t Blockify(uint8_t display) {
  if (display == cssDisplayInlineTable) return cssDisplayTable;
  if (display == cssDisplayInline || display == cssDisplayInlineBlock ||
      (display >= cssDisplayTableCaption && display <= cssDisplayTableRowGroup))
    return cssDisplayBlock;
  return display;
}

// Indexes 0 to 6 are the absolute keywords xx-small to xx-large and depend on base; 7 and 8 divide
// or multiply the parent's size by 1.2; another index keeps the parent's size. With base 16 and
// index 4 the row is 7 and the result 18.
float KeywordFontSize(int32_t k, float base, float parent) {
  // The table has rows for bases 9 to 16, so the rounded difference is the row: 16.4 gives row 7,
  // while 17 gives 8 and falls through to the ratios below.
  const int32_t row = static_cast<int32_t>(std::nearbyint(base - 9));
  if (row >= 0 && row <= 7) {
    if (k >= 0 && k <= 6) return kFontSizeTable[row][k];
    if (k == 7) return parent / 1.2f;
    if (k == 8) return parent * 1.2f;
    return parent;
  }
  // Outside the table the sizes are fixed ratios of base, with index 3 (medium) equal to base
  // itself. A base of 20 gives 12 for index 0, 24 for index 4 and 40 for index 6.
  switch (k) {
    case 0:
      return base * 3 / 5;
    case 1:
      return base * 3 * 0.25f;
    case 2:
      return base * 8 / 9;
    case 3:
      return base;
    case 4:
      return base * 6 / 5;
    case 5:
      return base * 3 * 0.5f;
    case 6:
      return base * 2;
    case 7:
      return parent / 1.2f;
    case 8:
      return parent * 1.2f;
    default:
      return parent;
  }
}

// Flex and grid items are blockified; inline-grid stays inline-grid inside a flex container.
uint8_t BlockifyItem(uint8_t display, bool grid) {
  // Unlike Blockify, this leaves table parts such as captions and row groups with the display they
  // have.
  switch (display) {
    case cssDisplayInline:
    case cssDisplayInlineBlock:
      return cssDisplayBlock;
    case cssDisplayInlineTable:
      return cssDisplayTable;
    case cssDisplayInlineFlex:
      return cssDisplayFlex;
    case cssDisplayInlineGrid:
      return grid ? static_cast<uint8_t>(cssDisplayGrid) : display;
    default:
      return display;
  }
}

// Replaces the currentColor marker by a real colour, so that the border and outline colours kept
// in the record can be used without knowing the element's text colour.
TOrlixWebColor ColorOrCurrent(const TOrlixWebColor& c, const TOrlixWebColor& current) {
  return c.IsCurrentColor ? current : c;
}

// Relies on the container units being declared in one unbroken run from cssUnitsCqw to
// cssUnitsCqmax.
bool IsContainerUnit(TOrlixCssUnits u) { return u >= cssUnitsCqw && u <= cssUnitsCqmax; }

}  // namespace

// These starting values matter beyond the first Compute: the flex item and grid item fields are
// written only when the parent is such a container, so for other elements the keywords set here
// are what stays in the record. The transform origin starts at the centre of the box, 50% on both
// axes.
TOrlixCssProperties::TOrlixCssProperties() : Background(std::make_shared<TOrlixBackground>()) {
  Width = Height = MinWidth = MinHeight = MaxWidth = MaxHeight = Keyword(0);
  Offsets.Left = Offsets.Top = Offsets.Right = Offsets.Bottom = ZIndex = Keyword(0);
  TextDecorationThickness = FlexBasis = Keyword(0);
  GridColumnStart = GridColumnEnd = GridRowStart = GridRowEnd = Keyword(0);
  LineHeight = Keyword(0);
  TransformOriginX = TransformOriginY = TOrlixCssLength::Make(50, cssUnitsPercentage);
}

TOrlixCssProperties::~TOrlixCssProperties() = default;

// The copy constructor gives the clone a fresh background, and the next line replaces it by the
// one of this record. Both records then point to the same background object, so a change made
// through one pointer shows in the other until one of them gets a new object.
TOrlixCssMutableRef TOrlixCssProperties::CloneForUpdate() const {
  auto clone = MakeCounted<TOrlixCssProperties>(*this);
  clone->Background = Background;
  return clone;
}

// Copies the plain values but neither the reference count nor the background. The count belongs to
// the object and not to its contents, so it starts anew, and the copy gets a background object of
// its own in its default state.
TOrlixCssProperties::TOrlixCssProperties(const TOrlixCssProperties& other)
    : TOrlixCssValues(other), TOrlixRefCounted(), Background(std::make_shared<TOrlixBackground>()) {}

// Like the copy constructor, this takes over the values and starts with a new background. The
// reference count base is not assigned, because the holders of this record remain the same.
TOrlixCssProperties& TOrlixCssProperties::operator=(const TOrlixCssProperties& other) {
  // Without this test, assigning a record to itself would throw away its background.
  if (this == &other) return *this;
  TOrlixCssValues::operator=(other);
  Background = std::make_shared<TOrlixBackground>();
  return *this;
}

// Rounds z-index to a whole number, with a keyword such as auto counting as 0. NaN and the limits
// are dealt with before the cast, because converting a floating-point value outside the int32
// range is undefined. A value of 1e10 gives 2147483647, and the lower limit is -2147483647, so the
// result can be negated without overflow.
int32_t TOrlixCssProperties::GetZIndex() const {
  if (ZIndex.IsPredefined()) return 0;
  const double v = std::nearbyint(static_cast<double>(ZIndex.GetValue()));
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483647.0) return -2147483647;
  return static_cast<int32_t>(v);
}

// A line is at least as high as its font: with LineHeightPx 10 and a font height of 18 the result
// is 18. LineHeightPx itself keeps the smaller value, and that is the one ComputedValueText
// prints.
float TOrlixCssProperties::GetLineHeight() const {
  return LineHeightPx > FontMetrics.Height ? LineHeightPx : FontMetrics.Height;
}

bool TOrlixCssProperties::IsFlexContainer() const {
  return Display == cssDisplayFlex || Display == cssDisplayInlineFlex;
}

bool TOrlixCssProperties::IsGridContainer() const {
  return Display == cssDisplayGrid || Display == cssDisplayInlineGrid;
}

// Horizontal radii take their percentages from the width and vertical ones from the height, so 50%
// on a 200 by 100 box gives 100 and 50. FitToBox comes last because it works on the pixel values
// of the eight radii together.
TOrlixCornerRadii TOrlixCssCornerRadii::ToPixels(float width, float height) const {
  TOrlixCornerRadii r;
  r.TopLeftX = TopLeftX.ToPx(width);
  r.TopLeftY = TopLeftY.ToPx(height);
  r.TopRightX = TopRightX.ToPx(width);
  r.TopRightY = TopRightY.ToPx(height);
  r.BottomRightX = BottomRightX.ToPx(width);
  r.BottomRightY = BottomRightY.ToPx(height);
  r.BottomLeftX = BottomLeftX.ToPx(width);
  r.BottomLeftY = BottomLeftY.ToPx(height);
  r.FitToBox(width, height);
  return r;
}

namespace {
// The number of a length without regard to its unit; a keyword counts as 0. It does no conversion,
// so it suits widths that are in pixels already.
float BareValue(const TOrlixCssLength& l) { return l.IsPredefined() ? 0 : l.GetValue(); }
}  // namespace

bool TOrlixCssBoxBorders::HasWidth() const {
  return BareValue(Left.Width) != 0 || BareValue(Top.Width) != 0 || BareValue(Right.Width) != 0 ||
         BareValue(Bottom.Width) != 0;
}

// Copies one side into the form with plain float widths. The unit is dropped here, so css should
// come from a computed record: an unresolved 2em would arrive as a width of 2.
void AssignCssBorderSide(TOrlixBorderSide& side, const TOrlixCssBorderSide& css) {
  side.Width = BareValue(css.Width);
  side.Style = css.Style;
  side.Color = css.Color;
}

void AssignCssBorders(TOrlixBoxBorders& borders, const TOrlixCssBoxBorders& css) {
  AssignCssBorderSide(borders.Left, css.Left);
  AssignCssBorderSide(borders.Top, css.Top);
  AssignCssBorderSide(borders.Right, css.Right);
  AssignCssBorderSide(borders.Bottom, css.Bottom);
}

// Collects what relative units need: the media size and the root font size. An element without a
// container keeps the default media values, and its root font size then comes from the topmost
// ancestor if that has one.
void InitLengthContext(const TOrlixHtmlTag& element, TOrlixLengthContext& context) {
  context = TOrlixLengthContext{};
  context.Container = element.GetContainer();
  if (context.Container) {
    context.Container->GetMediaFeatures(context.Media);
    context.RootFontSize = context.Container->GetDefaultFontSize();
  }
  const TOrlixElement* top = &element;
  while (top->GetParent()) top = top->GetParent();
  // The topmost element supplies the rem base for its descendants. The root itself is left out,
  // because its own font size is still to be computed from this context; a rem on the root
  // therefore counts from the container's default size.
  if (top != &element && top->GetCss().GetFontSize() > 0) context.RootFontSize = top->GetCss().GetFontSize();
}

// Converts a length to pixels, for example 50vw in an 800 px wide view to 400. A keyword gives 0.
// Units without a case of their own, such as percentages, fr and bare numbers, return their number
// unchanged, so callers have to sort those out first. Container units are measured against the
// view here; only ComputeFont looks for an ancestor's width.
float ResolveLength(const TOrlixCssLength& length, const TOrlixFontMetrics& metrics,
                    const TOrlixLengthContext& context) {
  if (length.IsPredefined()) return 0;
  const float v = length.GetValue();
  const float w = context.Media.Width, h = context.Media.Height;
  float px = v;
  switch (length.GetUnits()) {
    case cssUnitsIn:
    case cssUnitsCm:
    case cssUnitsMm:
    case cssUnitsPt:
    case cssUnitsPc:
      AbsoluteLengthToPx(length.GetUnits(), v, px);
      break;
    case cssUnitsEm:
      px = v * metrics.FontSize;
      break;
    case cssUnitsEx:
      px = v * metrics.XHeight;
      break;
    case cssUnitsCh:
      px = v * metrics.ChWidth;
      break;
    case cssUnitsRem:
      px = v * context.RootFontSize;
      break;
    case cssUnitsVw:
    case cssUnitsCqw:
    case cssUnitsCqi:
      px = w * v / 100;
      break;
    case cssUnitsVh:
    case cssUnitsCqh:
    case cssUnitsCqb:
      px = h * v / 100;
      break;
    case cssUnitsVmin:
    case cssUnitsCqmin:
      px = std::min(w, h) * v / 100;
      break;
    case cssUnitsVmax:
    case cssUnitsCqmax:
      px = std::max(w, h) * v / 100;
      break;
    default:
      break;
  }
  return ClampCssFloat(px);
}

// Replaces a relative or absolute length by its pixel value, so 2em at a font size of 16 becomes
// 32px. Keywords stay keywords, which lets callers pass in whatever the property read returned.
void ResolveLengthInPlace(TOrlixCssLength& length, const TOrlixFontMetrics& metrics,
                          const TOrlixLengthContext& context) {
  if (length.IsPredefined()) return;
  switch (length.GetUnits()) {
    case cssUnitsPx:
      length.SetValue(ClampCssFloat(length.GetValue()), cssUnitsPx);
      return;
    // These cannot become pixels yet: a percentage, also one inside calc, needs the size of a box,
    // fr needs the space shared out among grid tracks, and a bare number has no unit to convert.
    case cssUnitsNone:
    case cssUnitsPercentage:
    case cssUnitsFr:
    case cssUnitsCalc:
      return;
    default:
      length.SetValue(ResolveLength(length, metrics, context), cssUnitsPx);
  }
}

void ResolveBorderWidth(TOrlixCssLength& width, const TOrlixFontMetrics& metrics, const TOrlixLengthContext& context) {
  if (width.IsPredefined() || width.GetUnits() == cssUnitsPercentage) return;
  float px = ResolveLength(width, metrics, context);
  // Border widths are whole pixels, rounded down, but a thin visible line must not vanish: 0.4
  // becomes 1, 2.7 becomes 2, and 0 stays 0.
  px = (px > 0 && px < 1) ? 1 : std::floor(px);
  width = TOrlixCssLength::Make(px, cssUnitsPx);
}

// Fills the record from the declared style of e. Each property read passes the property id,
// whether it inherits, its default, and an accessor for the same field in another record. The
// order of the steps is part of the contract: colour and display first, then the font, then the
// lengths that need its metrics.
void TOrlixCssProperties::Compute(TOrlixHtmlTag& e, TOrlixDocument* document) {
  TOrlixLengthContext context;
  InitLengthContext(e, context);
  // Shares the context with ComputeFont, ComputeFlex and ComputeGrid, which build one of their own
  // when this pointer is null, so they also work when called outside Compute.
  LengthContext = &context;
  Color = e.GetColorProperty(osid_color, true, TOrlixWebColor::Black, &P::Color);
  // On the color property itself currentColor means the parent's colour, or black at the root.
  // This has to be settled first, since borders, outline and text decoration fall back on Color
  // below.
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
  // overflow-x takes the value of overflow as its default, so Overflow has to be read before it.
  OverflowX = static_cast<uint8_t>(e.GetIntProperty(osid_overflow_x, false, Overflow, &P::OverflowX));
  TextAlign = static_cast<uint8_t>(e.GetIntProperty(osid_text_align, true, 0, &P::TextAlign));
  VerticalAlign = static_cast<uint8_t>(e.GetIntProperty(osid_vertical_align, false, 0, &P::VerticalAlign));
  TextTransform = static_cast<uint8_t>(e.GetIntProperty(osid_text_transform, true, 0, &P::TextTransform));
  WhiteSpace = static_cast<uint8_t>(e.GetIntProperty(osid_white_space, true, 0, &P::WhiteSpace));
  OverflowWrap = static_cast<uint8_t>(e.GetIntProperty(osid_overflow_wrap, true, 0, &P::OverflowWrap));
  CaptionSide = static_cast<uint8_t>(e.GetIntProperty(osid_caption_side, true, 0, &P::CaptionSide));

  // The branches go from the strongest rule to the weakest, and the first match wins. A box with
  // position absolute, float left and display inline ends up as a block with no float. This has to
  // precede ComputeFont, which looks at Display, Float and Position to decide whether text
  // decoration passes through the box.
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

  // Sets FontSize and FontMetrics, on which the em, ex and ch lengths and the line height below
  // depend.
  ComputeFont(e, document);

  TOrlixCalcContext calc;
  calc.EmSize = FontMetrics.FontSize;
  calc.RemSize = context.RootFontSize;
  calc.ExSize = FontMetrics.XHeight;
  calc.ChSize = FontMetrics.ChWidth;
  calc.ViewportWidth = context.Media.Width;
  calc.ViewportHeight = context.Media.Height;
  // Values of the element's own style that had to wait for font and view sizes are worked out now,
  // before the property reads below. They see em as this element's font size; font-size itself was
  // handled in ComputeFont, where em means the parent's size.
  e.GetOwnStyleForUpdate().ResolveDeferred(calc);

  // Reads a length property and resolves it at once. The fields filled through it hold pixels, a
  // keyword, or one of the units that ResolveLengthInPlace leaves alone.
  auto length = [&](int32_t id, bool inherited, const TOrlixCssLength& def, auto field) {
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
  Margins.Left = length(osid_margin_left, false, zero, [](const P& p) { return p.Margins.Left; });
  Margins.Right = length(osid_margin_right, false, zero, [](const P& p) { return p.Margins.Right; });
  Margins.Top = length(osid_margin_top, false, zero, [](const P& p) { return p.Margins.Top; });
  Margins.Bottom = length(osid_margin_bottom, false, zero, [](const P& p) { return p.Margins.Bottom; });
  Paddings.Left = length(osid_padding_left, false, zero, [](const P& p) { return p.Paddings.Left; });
  Paddings.Right = length(osid_padding_right, false, zero, [](const P& p) { return p.Paddings.Right; });
  Paddings.Top = length(osid_padding_top, false, zero, [](const P& p) { return p.Paddings.Top; });
  Paddings.Bottom = length(osid_padding_bottom, false, zero, [](const P& p) { return p.Paddings.Bottom; });

  ComputeBorders(e, context);

  OutlineStyle = static_cast<uint8_t>(e.GetIntProperty(osid_outline_style, false, 0, &P::OutlineStyle));
  // The outline width is stored as plain pixels and stays 0 for the styles none and hidden,
  // whatever width is declared.
  OutlineWidth = 0;
  if (OutlineStyle > cssBorderStyleHidden) {
    const TOrlixPropertyValue& declared = e.GetOwnStyle().GetProperty(osid_outline_width);
    // An explicit inherit takes the parent's finished pixel value directly, which may be 0 when
    // the parent has no visible outline.
    if (declared.Kind == pvkInherit && e.GetParent()) {
      OutlineWidth = e.GetParent()->GetCss().OutlineWidth;
    } else {
      const TOrlixCssLength w =
          e.GetLengthProperty(osid_outline_width, false, TOrlixCssLength::Make(3, cssUnitsPx),
                              [](const P& p) { return TOrlixCssLength::Make(p.OutlineWidth, cssUnitsPx); });
      OutlineWidth = w.IsPredefined() ? 0 : ResolveLength(w, FontMetrics, context);
    }
  }
  OutlineColor = ColorOrCurrent(e.GetColorProperty(osid_outline_color, false, Color, &P::OutlineColor), Color);

  BorderCollapse = static_cast<uint8_t>(e.GetIntProperty(osid_border_collapse, true, 1, &P::BorderCollapse));
  TableLayout = static_cast<uint8_t>(e.GetIntProperty(osid_table_layout, false, 0, &P::TableLayout));
  BorderSpacingX = length(osid__orlix_border_spacing_x, true, zero, &P::BorderSpacingX);
  BorderSpacingY = length(osid__orlix_border_spacing_y, true, zero, &P::BorderSpacingY);

  Offsets.Left = length(osid_left, false, Keyword(0), [](const P& p) { return p.Offsets.Left; });
  Offsets.Right = length(osid_right, false, Keyword(0), [](const P& p) { return p.Offsets.Right; });
  Offsets.Top = length(osid_top, false, Keyword(0), [](const P& p) { return p.Offsets.Top; });
  Offsets.Bottom = length(osid_bottom, false, Keyword(0), [](const P& p) { return p.Offsets.Bottom; });
  // Not passed through the length helper, as z-index is a number and not a distance; GetZIndex
  // rounds and limits it when it is asked for.
  ZIndex = e.GetLengthProperty(osid_z_index, false, Keyword(0), &P::ZIndex);

  Content = e.GetStringProperty(osid_content, false, "", &P::Content);
  Cursor = e.GetStringProperty(osid_cursor, true, "auto", &P::Cursor);
  Transform = e.GetStringProperty(osid_transform, false, "", &P::Transform);
  TransformOps = ParseTransformList(Transform);
  TransformOrigin = e.GetStringProperty(osid_transform_origin, false, "", &P::TransformOrigin);
  ParseTransformOrigin(TransformOrigin, TransformOriginX, TransformOriginY);
  // Origins given in font or view units become pixels here. Percentages, like the initial 50%,
  // stay until the size of the box is known.
  ResolveLengthInPlace(TransformOriginX, FontMetrics, context);
  ResolveLengthInPlace(TransformOriginY, FontMetrics, context);

  TextIndent = length(osid_text_indent, true, zero, &P::TextIndent);

  // A bare number is kept in LineHeight as a factor, so a child inherits the factor and not the
  // result: 1.5 gives 30 px at a font size of 20, and a child at 10 px gets 15. Percentages and
  // lengths are turned into pixels and written back, so for 150% the same child inherits 30 px.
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

  ListStyleType =
      static_cast<uint8_t>(e.GetIntProperty(osid_list_style_type, true, cssListStyleTypeDisc, &P::ListStyleType));
  ListStylePosition = static_cast<uint8_t>(e.GetIntProperty(osid_list_style_position, true, 1, &P::ListStylePosition));
  ListStyleImage = e.GetStringProperty(osid_list_style_image, true, "", &P::ListStyleImage);
  ListStyleImageBaseUrl.clear();
  // The base URL is read only when there is an image, and is empty otherwise. The container, if
  // there is one, is asked to load the image each time the style is computed.
  if (!ListStyleImage.empty()) {
    ListStyleImageBaseUrl = e.GetStringProperty(osid_list_style_image_baseurl, true, "", &P::ListStyleImageBaseUrl);
    if (context.Container) context.Container->LoadImage(ListStyleImage, ListStyleImageBaseUrl, true);
  }
  Order = e.GetIntProperty(osid_order, false, 0, &P::Order);
  Opacity = e.GetNumberProperty(osid_opacity, false, 1.0f, &P::Opacity);
  AspectRatio = e.GetNumberProperty(osid_aspect_ratio, false, 0.0f, &P::AspectRatio);
  // The negated test also catches NaN, which a plain comparison with zero would let through. 0
  // stands for no ratio and is printed as auto; real ratios are held between 0.001 and 1000, so
  // 5000 becomes 1000.
  if (!(AspectRatio > 0))
    AspectRatio = 0;
  else
    AspectRatio = std::clamp(AspectRatio, 0.001f, 1000.0f);

  ComputeBackground(e, document);
  // Flex and grid come after the display adjustments because they test Display here and in the
  // parent, and both may rewrite the Display of an item.
  ComputeFlex(e, document);
  ComputeGrid(e, document);
  // The context is a local variable, so the pointer must not outlive this call: a later separate
  // call of ComputeFont, ComputeFlex or ComputeGrid would otherwise read a dead object instead of
  // building its own.
  LengthContext = nullptr;
}

// Works in passes over the four sides: colours, then styles, then widths, because a width counts
// only if the style of its side is visible. Color and FontMetrics must be final when this runs.
void TOrlixCssProperties::ComputeBorders(TOrlixHtmlTag& e, const TOrlixLengthContext& context) {
  struct TSide {
    int32_t ColorId, StyleId, WidthId;
  };
  static constexpr TSide kSides[4] = {
      {osid_border_left_color, osid_border_left_style, osid_border_left_width},
      {osid_border_right_color, osid_border_right_style, osid_border_right_width},
      {osid_border_top_color, osid_border_top_style, osid_border_top_width},
      {osid_border_bottom_color, osid_border_bottom_style, osid_border_bottom_width},
  };
  // The order left, right, top, bottom has to match the rows of kSides, since one index picks both
  // the property ids and the field.
  TOrlixCssBorderSide TOrlixCssBoxBorders::*const members[4] = {
      &TOrlixCssBoxBorders::Left, &TOrlixCssBoxBorders::Right, &TOrlixCssBoxBorders::Top, &TOrlixCssBoxBorders::Bottom};
  for (int32_t i = 0; i < 4; ++i) {
    const auto member = members[i];
    auto read = [member](const P& p) -> const TOrlixCssBorderSide& { return p.Borders.*member; };
    (Borders.*member).Color = ColorOrCurrent(
        e.GetColorProperty(kSides[i].ColorId, false, Color, [&](const P& p) { return read(p).Color; }), Color);
  }
  for (int32_t i = 0; i < 4; ++i) {
    const auto member = members[i];
    auto read = [member](const P& p) -> const TOrlixCssBorderSide& { return p.Borders.*member; };
    (Borders.*member).Style =
        static_cast<uint8_t>(e.GetIntProperty(kSides[i].StyleId, false, 0, [&](const P& p) { return read(p).Style; }));
  }
  // The width of a side that has a visible style but no declared width.
  const TOrlixCssLength medium = TOrlixCssLength::Make(3, cssUnitsPx);
  for (int32_t i = 0; i < 4; ++i) {
    const auto member = members[i];
    TOrlixCssBorderSide& side = Borders.*member;
    // Styles none and hidden draw nothing and take no room.
    if (side.Style <= cssBorderStyleHidden) {
      side.Width = TOrlixCssLength::Make(0, cssUnitsPx);
      continue;
    }
    side.Width = e.GetLengthProperty(kSides[i].WidthId, false, medium,
                                     [member](const P& p) { return (p.Borders.*member).Width; });
    ResolveBorderWidth(side.Width, FontMetrics, context);
  }
  struct TCorner {
    int32_t Id;
    TOrlixCssLength TOrlixCssCornerRadii::*Field;
  };
  // Each corner has a horizontal and a vertical radius, and each row ties a property id to the
  // field it fills. A wrong pairing would compile and silently swap corners.
  static constexpr TCorner kCorners[8] = {
      {osid_border_top_left_radius_x, &TOrlixCssCornerRadii::TopLeftX},
      {osid_border_top_left_radius_y, &TOrlixCssCornerRadii::TopLeftY},
      {osid_border_top_right_radius_x, &TOrlixCssCornerRadii::TopRightX},
      {osid_border_top_right_radius_y, &TOrlixCssCornerRadii::TopRightY},
      {osid_border_bottom_left_radius_x, &TOrlixCssCornerRadii::BottomLeftX},
      {osid_border_bottom_left_radius_y, &TOrlixCssCornerRadii::BottomLeftY},
      {osid_border_bottom_right_radius_x, &TOrlixCssCornerRadii::BottomRightX},
      {osid_border_bottom_right_radius_y, &TOrlixCssCornerRadii::BottomRightY},
  };
  for (const TCorner& c : kCorners) {
    const auto field = c.Field;
    TOrlixCssLength& r = Borders.Radius.*field;
    r = e.GetLengthProperty(c.Id, false, TOrlixCssLength{}, [field](const P& p) { return p.Borders.Radius.*field; });
    // Percentage radii remain percentages here, because they refer to the box; ToPixels converts
    // them once width and height are known.
    ResolveLengthInPlace(r, FontMetrics, context);
  }
}

// An element can play two roles, and each has its part: container properties are read if this
// element is a flex container, item properties if its parent is one. Fields of a role the element
// does not have are left as they were.
void TOrlixCssProperties::ComputeFlex(TOrlixHtmlTag& e, TOrlixDocument*) {
  TOrlixLengthContext own;
  const TOrlixLengthContext* context = LengthContext;
  if (!context) {
    InitLengthContext(e, own);
    context = &own;
  }
  auto gap = [&](int32_t id, TOrlixCssLength P::*field) {
    TOrlixCssLength l = e.GetLengthProperty(id, false, TOrlixCssLength{}, field);
    ResolveLengthInPlace(l, FontMetrics, *context);
    return l;
  };
  if (IsFlexContainer()) {
    FlexDirection = static_cast<uint8_t>(e.GetIntProperty(osid_flex_direction, false, 0, &P::FlexDirection));
    FlexWrap = static_cast<uint8_t>(e.GetIntProperty(osid_flex_wrap, false, 0, &P::FlexWrap));
    JustifyContent = static_cast<uint8_t>(e.GetIntProperty(osid_justify_content, false, 1, &P::JustifyContent));
    AlignItems = static_cast<uint8_t>(e.GetIntProperty(osid_align_items, false, 1, &P::AlignItems));
    AlignContent = static_cast<uint8_t>(e.GetIntProperty(osid_align_content, false, 7, &P::AlignContent));
    RowGap = gap(osid_row_gap, &P::RowGap);
    ColumnGap = gap(osid_column_gap, &P::ColumnGap);
  }
  // Read before the test of the parent, so align-self is set for elements outside flex containers
  // too.
  AlignSelf = static_cast<uint8_t>(e.GetIntProperty(osid_align_self, false, 0, &P::AlignSelf));
  const TOrlixElement* parent = e.GetParent();
  if (!parent || !parent->GetCss().IsFlexContainer()) return;
  FlexGrow = e.GetNumberProperty(osid_flex_grow, false, 0.0f, &P::FlexGrow);
  FlexShrink = e.GetNumberProperty(osid_flex_shrink, false, 1.0f, &P::FlexShrink);
  FlexBasis = e.GetLengthProperty(osid_flex_basis, false, Keyword(0), &P::FlexBasis);
  // A bare number other than 0 is no valid length, so a basis of 5 without a unit falls back to
  // keyword 0. A plain 0 is allowed and passes.
  if (!FlexBasis.IsPredefined() && FlexBasis.GetUnits() == cssUnitsNone && FlexBasis.GetValue() != 0)
    FlexBasis = Keyword(0);
  ResolveLengthInPlace(FlexBasis, FontMetrics, *context);
  Display = BlockifyItem(Display, false);
}

// Has the same two parts as ComputeFlex: container properties for a grid container, then item
// properties when the parent is a grid container.
void TOrlixCssProperties::ComputeGrid(TOrlixHtmlTag& e, TOrlixDocument*) {
  TOrlixLengthContext own;
  const TOrlixLengthContext* context = LengthContext;
  if (!context) {
    InitLengthContext(e, own);
    context = &own;
  }
  if (IsGridContainer()) {
    auto tracks = [&](int32_t id, std::vector<TOrlixCssLength>& list) {
      const TOrlixPropertyValue& v = e.GetOwnStyle().GetProperty(id);
      // Track lists come from the element's own style and do not inherit. If the declared value is
      // no list of lengths, the field is left untouched.
      if (v.Kind != pvkLengthList) return;
      list.assign(v.LengthList().begin(), v.LengthList().end());
      // The marker that opens a minmax group is a keyword and passes through unchanged, as do fr
      // and percentage tracks. The list thus keeps the layout TrackListText expects: the marker,
      // then the minimum, then the maximum.
      for (TOrlixCssLength& l : list) ResolveLengthInPlace(l, FontMetrics, *context);
    };
    tracks(osid_grid_template_columns, GridTemplateColumns);
    tracks(osid_grid_template_rows, GridTemplateRows);
    JustifyItems = static_cast<uint8_t>(e.GetIntProperty(osid_justify_items, false, 1, &P::JustifyItems));
    AlignItems = static_cast<uint8_t>(e.GetIntProperty(osid_align_items, false, 1, &P::AlignItems));
    AlignContent = static_cast<uint8_t>(e.GetIntProperty(osid_align_content, false, 7, &P::AlignContent));
    JustifyContent = static_cast<uint8_t>(e.GetIntProperty(osid_justify_content, false, 1, &P::JustifyContent));
    for (auto [id, field] : {std::pair{osid_row_gap, &P::RowGap}, std::pair{osid_column_gap, &P::ColumnGap}}) {
      TOrlixCssLength l = e.GetLengthProperty(id, false, TOrlixCssLength{}, field);
      ResolveLengthInPlace(l, FontMetrics, *context);
      this->*field = l;
    }
  }
  const TOrlixElement* parent = e.GetParent();
  if (!parent || !parent->GetCss().IsGridContainer()) return;
  // The line positions are stored as read, without resolving, since they name places in the grid
  // and not distances.
  GridColumnStart = e.GetLengthProperty(osid_grid_column_start, false, Keyword(0), &P::GridColumnStart);
  GridColumnEnd = e.GetLengthProperty(osid_grid_column_end, false, Keyword(0), &P::GridColumnEnd);
  GridRowStart = e.GetLengthProperty(osid_grid_row_start, false, Keyword(0), &P::GridRowStart);
  GridRowEnd = e.GetLengthProperty(osid_grid_row_end, false, Keyword(0), &P::GridRowEnd);
  AlignSelf = static_cast<uint8_t>(e.GetIntProperty(osid_align_self, false, 0, &P::AlignSelf));
  JustifySelf = static_cast<uint8_t>(e.GetIntProperty(osid_justify_self, false, 0, &P::JustifySelf));
  Display = BlockifyItem(Display, true);
}

// Settles family, size, weight, decoration and emphasis, in that order, and then asks the document
// for a matching font, which also fills FontMetrics. The size is worked out against the parent's
// font size p, because this element's own size is the result being looked for.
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
  // Has to come before the declared value is read below, because it works out a font-size that
  // waited for its context. Em is the parent's size here, which is why font-size cannot wait for
  // ResolveDeferred in Compute.
  e.GetOwnStyleForUpdate().ReparseDeferred(osid_font_size, calc);

  // Font size is not a field of the record as a length, so the parent's value is read directly.
  const TOrlixPropertyValue& declared = e.GetOwnStyle().GetProperty(osid_font_size);
  const bool ownLength = declared.Kind == pvkLength;
  // Keyword 3 is medium in KeywordFontSize. It serves both for initial and for a root element that
  // declares no size.
  TOrlixCssLength s = ownLength ? declared.Length() : TOrlixCssLength::MakePredefined(3);
  // initial is the keyword medium; anything else not a length (unset, inherit, nothing) inherits.
  const bool inheritedSize = !ownLength && declared.Kind != pvkInitial && parent;
  const bool monospace = IsMonospaceFamily(FontFamily);
  float f;
  if (inheritedSize) {
    f = p;
  } else if (s.IsPredefined()) {
    // A monospace family counts its keywords from 13 instead of the container's default: medium
    // gives 13 and xx-large 26, where a default of 16 gives 16 and 32. Keywords 7 and 8 scale the
    // parent's size in either case.
    f = KeywordFontSize(s.GetPredef(), monospace ? 13.0f : d, p);
  } else if (s.GetUnits() == cssUnitsPercentage) {
    f = s.ToPx(p);
  } else if (IsContainerUnit(s.GetUnits())) {
    // Container units measure against the nearest ancestor that has a pixel width or, failing
    // that, a positive pixel maximum width. Within an ancestor 300 px wide, 10cqw gives 30. The
    // ancestors' widths can be used because their records are computed earlier.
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
    // With no such ancestor, or one of zero width, the view width steps in. The height is taken
    // from the view in each case.
    if (!found || w <= 0) w = context->Media.Width;
    const float h = context->Media.Height, v = s.GetValue();
    switch (s.GetUnits()) {
      case cssUnitsCqw:
      case cssUnitsCqi:
        f = w * v / 100;
        break;
      case cssUnitsCqh:
      case cssUnitsCqb:
        f = h * v / 100;
        break;
      case cssUnitsCqmin:
        f = std::min(w, h) * v / 100;
        break;
      default:
        f = std::max(w, h) * v / 100;
        break;
    }
  } else {
    TOrlixFontMetrics m;
    m.FontSize = m.XHeight = p;
    f = ResolveLength(s, m, *context);
  }
  // An inherited size is shifted when the family changes between monospace and proportional, to
  // match their different medium sizes: 16 becomes 13 on the way into monospace, and 13 becomes 16
  // again on the way out. A size declared on the element itself is not touched.
  if (inheritedSize) {
    const bool parentMono = IsMonospaceFamily(parent->GetCss().FontFamily);
    if (monospace && !parentMono)
      f = f * 13 * 0.0625f;
    else if (!monospace && parentMono)
      f = f * 16 / 13;
  }
  // NaN and negative sizes become 0 and the upper bound is 10000, so the rounding and metrics
  // below work with a finite number.
  if (std::isnan(f) || f < 0) f = 0;
  if (f > 10000) f = 10000;
  FontSize = f;

  const TOrlixPropertyValue& weight = e.GetOwnStyle().GetProperty(osid_font_weight);
  const float pw = parent ? parent->GetCss().FontWeight : 400;
  // A numeric weight is taken as it is. Without a length value the parent's weight is inherited,
  // or 400 is used for initial and at the root.
  if (weight.Kind == pvkLength && !weight.Length().IsPredefined()) {
    FontWeight = weight.Length().GetValue();
  } else if (weight.Kind == pvkLength) {
    // Keywords 2 and 3 step up or down from the parent's weight, rounded first so that the bounds
    // are whole numbers. From a parent at 700, keyword 2 gives 900 and keyword 3 gives 400; from
    // 400 they give 700 and 100.
    const long pr = std::lround(pw);
    switch (weight.Length().GetPredef()) {
      case 1:
        FontWeight = 700;
        break;
      case 2:
        FontWeight = pr < 400 ? 400.0f : (pr > 599 ? 900.0f : 700.0f);
        break;
      case 3:
        FontWeight = pr < 600 ? 100.0f : (pr > 799 ? 700.0f : 400.0f);
        break;
      default:
        FontWeight = 400;
        break;
    }
  } else {
    FontWeight = parent && weight.Kind != pvkInitial ? pw : 400;
  }
  FontStyle = static_cast<uint8_t>(e.GetIntProperty(osid_font_style, true, 0, &P::FontStyle));
  FontVariant = static_cast<uint8_t>(e.GetIntProperty(osid_font_variant, true, 0, &P::FontVariant));

  // Uses the final Display, Float and Position, so Compute adjusts those before it calls this
  // method.
  const bool propagate =
      !(Display == cssDisplayInlineBlock || Display == cssDisplayInlineTable || Display == cssDisplayInlineFlex ||
        Float != efNone || Position == cssPositionAbsolute || Position == cssPositionFixed);
  // Decoration lines reach inline descendants; boxes that lay out on their own stop them.
  TextDecorationLine =
      static_cast<uint32_t>(e.GetIntProperty(osid_text_decoration_line, propagate, 0, &P::TextDecorationLine));
  // Lines add up as bits: an underline from the parent and a line-through declared here give both.
  // An element that declares no line of its own therefore cannot switch off one that reaches it
  // from the parent.
  if (propagate && parent) TextDecorationLine |= parent->GetCss().TextDecorationLine;
  if (TextDecorationLine != 0) {
    TextDecorationThickness =
        e.GetLengthProperty(osid_text_decoration_thickness, propagate, Keyword(0), &P::TextDecorationThickness);
    TextDecorationStyle =
        static_cast<uint8_t>(e.GetIntProperty(osid_text_decoration_style, propagate, 0, &P::TextDecorationStyle));
    TextDecorationColor = e.GetColorProperty(osid_text_decoration_color, propagate, TOrlixWebColor::CurrentColor,
                                             &P::TextDecorationColor);
    // The marker is replaced by a real colour here, so a child that inherits the decoration keeps
    // the colour of the box it came from and does not redraw the line in its own text colour.
    if (TextDecorationColor.IsCurrentColor) TextDecorationColor = Color;
  } else {
    // Without lines, thickness and colour go back to neutral values, so nothing left from an
    // earlier computation enters the font description.
    TextDecorationThickness = Keyword(0);
    TextDecorationColor = TOrlixWebColor::CurrentColor;
  }

  TextEmphasisStyle = e.GetStringProperty(osid_text_emphasis_style, true, "", &P::TextEmphasisStyle);
  TextEmphasisPosition =
      static_cast<uint32_t>(e.GetIntProperty(osid_text_emphasis_position, true, 0, &P::TextEmphasisPosition));
  TextEmphasisColor =
      e.GetColorProperty(osid_text_emphasis_color, true, TOrlixWebColor::CurrentColor, &P::TextEmphasisColor);
  if (parent) {
    const TOrlixCssProperties& pc = parent->GetCss();
    if (TextEmphasisStyle.empty() || TextEmphasisStyle == "initial" || TextEmphasisStyle == "unset")
      TextEmphasisStyle = pc.TextEmphasisStyle;
    const TOrlixWebColor& c = TextEmphasisColor;
    if (c.R == 0 && c.G == 0 && c.B == 0 && c.A == 255) TextEmphasisColor = pc.TextEmphasisColor;
    TextEmphasisPosition |= pc.TextEmphasisPosition;
  }

  TOrlixFontDescription desc;
  TOrlixFontDescription::Init(desc);
  desc.Family = FontFamily;
  // The font is asked for in whole pixels, while FontSize keeps the fraction for descendants: 13.6
  // asks for a 14 px font, yet a child at 2em gets 27.2.
  desc.Size = std::nearbyint(f);
  desc.Style = FontStyle;
  desc.Variant = FontVariant;
  desc.Weight = static_cast<int32_t>(std::lround(FontWeight));
  desc.DecorationLine = static_cast<int32_t>(TextDecorationLine);
  desc.DecorationThickness = TextDecorationThickness;
  desc.DecorationStyle = TextDecorationStyle;
  desc.DecorationColor = TextDecorationColor;
  desc.EmphasisStyle = TextEmphasisStyle;
  desc.EmphasisColor = TextEmphasisColor;
  desc.EmphasisPosition = static_cast<int32_t>(TextEmphasisPosition);
  if (document) {
    Font = document->GetFont(desc, FontMetrics);
  } else {
    // Without a document there is no font, but lengths still have to resolve, so the metrics are
    // estimated from the size: 16 gives a height of 16 and an x-height and digit width of 8.
    Font = nullptr;
    FontMetrics = TOrlixFontMetrics{};
    FontMetrics.FontSize = FontMetrics.Height = f;
    FontMetrics.XHeight = FontMetrics.ChWidth = f * 0.5f;
  }
}

namespace {

std::string PxText(float v) { return FloatText(v) + "px"; }

// A px part and a percent part as CSS writes them inside calc(): "50% - 10px", "20px", "30%".
std::string SumText(float px, float percent) {
  // A sum without a percent part is written as pixels alone, so a value that is zero in both parts
  // gives 0px.
  if (percent == 0) return PxText(px);
  std::string text = FloatText(percent) + "%";
  // The sign becomes the operator and the number loses it, which avoids text such as "50% +
  // -10px".
  if (px != 0) text += (px < 0 ? " - " : " + ") + PxText(std::fabs(px));
  return text;
}

// Writes back a calc, min, max or clamp value. The first argument lives in the length's own value
// and percent, the further ones in ArgPx and ArgPercent shifted by one, so argument i is found at
// i - 1. For clamp(10px, 50%, 300px) the value is 10, ArgPercent[0] is 50 and ArgPx[1] is 300. At
// most three arguments are written.
std::string MathText(const TOrlixCssLength& l) {
  if (l.IsCalc()) return "calc(" + SumText(l.GetValue(), l.GetCalcPercent()) + ")";
  std::string text = l.MathKind == mkMin ? "min(" : l.MathKind == mkMax ? "max(" : "clamp(";
  text += SumText(l.GetValue(), l.GetCalcPercent());
  for (int32_t i = 1; i < l.ArgCount && i < 3; ++i) text += ", " + SumText(l.ArgPx[i - 1], l.ArgPercent[i - 1]);
  return text + ")";
}

// The property id chooses the keyword list in which a keyword index is looked up; an index outside
// the list gives auto. Units without a case here print as a bare number, so relative lengths
// should be resolved before this is called.
std::string LengthText(const TOrlixCssLength& l, int32_t propertyId) {
  if (l.IsPredefined()) {
    const std::string& list = GetKeywordList(propertyId);
    std::vector<std::string> words;
    SplitTokens(list, words, ";", "", "");
    const int32_t k = l.GetPredef();
    return k >= 0 && static_cast<size_t>(k) < words.size() ? words[k] : "auto";
  }
  switch (l.GetUnits()) {
    case cssUnitsNone:  // the plain 0 of an unset edge
    case cssUnitsPx:
      return PxText(l.GetValue());
    case cssUnitsPercentage:
      return FloatText(l.GetValue()) + "%";
    case cssUnitsFr:
      return FloatText(l.GetValue()) + "fr";
    case cssUnitsCalc:
      return MathText(l);
    default:
      return FloatText(l.GetValue());
  }
}

// Grid tracks as written after lengths are resolved: "100px 1fr minmax(auto, 2fr)", or "none".
std::string TrackListText(const std::vector<TOrlixCssLength>& tracks) {
  // Track keywords have their own short list, indexed directly, and are not looked up by property.
  // LengthText can therefore be given id 0 below: it is reached only for tracks that are no
  // keywords.
  static const char* const kTrackKeywords[] = {"auto", "min-content", "max-content"};
  auto track = [](const TOrlixCssLength& l) -> std::string {
    if (!l.IsPredefined()) return LengthText(l, 0);
    const int32_t k = l.GetPredef();
    return k >= 0 && k < 3 ? kTrackKeywords[k] : "auto";
  };
  std::string text;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (!text.empty()) text += ' ';
    // A marker uses up the two entries after it. For 100px, 1fr, marker, auto, 2fr the marker is
    // at index 2, and since 2 + 2 is less than 5 the entries 3 and 4 are written as minmax(auto,
    // 2fr). The bound keeps a marker too close to the end from reading past the list.
    if (tracks[i].IsPredefined() && tracks[i].GetPredef() == GridMinMaxMarker && i + 2 < tracks.size()) {
      text += "minmax(" + track(tracks[i + 1]) + ", " + track(tracks[i + 2]) + ")";
      i += 2;
    } else {
      text += track(tracks[i]);
    }
  }
  return text.empty() ? "none" : text;
}

// Alpha is kept in the range 0 to 255 and written as a fraction only when the colour is not
// opaque: 128 prints as 0.501961, while 255 selects the shorter rgb form.
std::string ColorText(const TOrlixWebColor& c) {
  char b[64];
  if (c.A == 255)
    std::snprintf(b, sizeof b, "rgb(%d, %d, %d)", c.R, c.G, c.B);
  else
    std::snprintf(b, sizeof b, "rgba(%d, %d, %d, %g)", c.R, c.G, c.B, c.A / 255.0);
  return b;
}

// An index without a word in the property's list comes out as its number, so an unexpected value
// remains visible in the result.
std::string KeywordText(int32_t propertyId, int32_t index) {
  std::vector<std::string> words;
  SplitTokens(GetKeywordList(propertyId), words, ";", "", "");
  return index >= 0 && static_cast<size_t>(index) < words.size() ? words[index] : std::to_string(index);
}

}  // namespace

// Looks the property up by name and prints its value from the record, which should have been
// filled by Compute. These are computed values and not measured ones: a width of auto prints its
// keyword, and a percentage stays a percentage. Background is dereferenced without a test, so it
// must not be null.
std::string ComputedValueText(const TOrlixCssProperties& css, const std::string& name) {
  const int32_t id = NameToStringId(name);
  switch (id) {
    case osid_color:
      return ColorText(css.Color);
    case osid_background_color:
      return ColorText(css.Background->Color);
    case osid_font_size:
      return PxText(css.FontSize);
    case osid_font_weight:
      return std::to_string(std::lround(css.FontWeight));
    case osid_font_family:
      return css.FontFamily;
    case osid_line_height:
      // A bare factor is printed as its result in pixels: 1.5 at a font size of 20 gives 30px.
      return css.LineHeight.IsPredefined() ? "normal" : PxText(css.LineHeightPx);
    case osid_cursor:
      return css.Cursor;
    case osid_content:
      return css.Content.empty() ? "normal" : css.Content;
    case osid_opacity:
      return std::to_string(css.Opacity);
    case osid_display:
      return KeywordText(id, css.Display);
    case osid_position:
      return KeywordText(id, css.Position);
    case osid_float:
      return KeywordText(id, css.Float);
    case osid_clear:
      return KeywordText(id, css.Clear);
    case osid_visibility:
      return KeywordText(id, css.Visibility);
    case osid_overflow:
      return KeywordText(id, css.Overflow);
    case osid_white_space:
      return KeywordText(id, css.WhiteSpace);
    case osid_text_align:
      return KeywordText(id, css.TextAlign);
    case osid_vertical_align:
      return KeywordText(id, css.VerticalAlign);
    case osid_list_style_type:
      return KeywordText(id, css.ListStyleType);
    case osid_font_style:
      return KeywordText(id, css.FontStyle);
    case osid_box_sizing:
      return KeywordText(id, css.BoxSizing);
    case osid_border_top_style:
      return KeywordText(id, css.Borders.Top.Style);
    case osid_border_right_style:
      // The four border sides and the outline share one set of style words, so the list of the top
      // side serves for them.
      return KeywordText(osid_border_top_style, css.Borders.Right.Style);
    case osid_border_bottom_style:
      return KeywordText(osid_border_top_style, css.Borders.Bottom.Style);
    case osid_border_left_style:
      return KeywordText(osid_border_top_style, css.Borders.Left.Style);
    case osid_border_top_color:
      return ColorText(css.Borders.Top.Color);
    case osid_border_right_color:
      return ColorText(css.Borders.Right.Color);
    case osid_border_bottom_color:
      return ColorText(css.Borders.Bottom.Color);
    case osid_border_left_color:
      return ColorText(css.Borders.Left.Color);
    case osid_border_spacing:
      return LengthText(css.BorderSpacingX, id) + " " + LengthText(css.BorderSpacingY, id);
    case osid_width:
      return LengthText(css.Width, id);
    case osid_height:
      return LengthText(css.Height, id);
    case osid_margin_top:
      return LengthText(css.Margins.Top, id);
    case osid_margin_right:
      return LengthText(css.Margins.Right, id);
    case osid_margin_bottom:
      return LengthText(css.Margins.Bottom, id);
    case osid_margin_left:
      return LengthText(css.Margins.Left, id);
    case osid_padding_top:
      return LengthText(css.Paddings.Top, id);
    case osid_padding_right:
      return LengthText(css.Paddings.Right, id);
    case osid_padding_bottom:
      return LengthText(css.Paddings.Bottom, id);
    case osid_padding_left:
      return LengthText(css.Paddings.Left, id);
    case osid_border_top_width:
      return LengthText(css.Borders.Top.Width, id);
    case osid_border_right_width:
      return LengthText(css.Borders.Right.Width, id);
    case osid_border_bottom_width:
      return LengthText(css.Borders.Bottom.Width, id);
    case osid_border_left_width:
      return LengthText(css.Borders.Left.Width, id);
    case osid_text_indent:
      return LengthText(css.TextIndent, id);
    case osid_left:
      return LengthText(css.Offsets.Left, id);
    case osid_top:
      return LengthText(css.Offsets.Top, id);
    case osid_right:
      return LengthText(css.Offsets.Right, id);
    case osid_bottom:
      return LengthText(css.Offsets.Bottom, id);
    case osid_min_width:
      return LengthText(css.MinWidth, id);
    case osid_max_width:
      return LengthText(css.MaxWidth, id);
    case osid_min_height:
      return LengthText(css.MinHeight, id);
    case osid_max_height:
      return LengthText(css.MaxHeight, id);
    case osid_flex_basis:
      return LengthText(css.FlexBasis, id);
    case osid_row_gap:
      return LengthText(css.RowGap, id);
    case osid_column_gap:
      return LengthText(css.ColumnGap, id);
    case osid_border_top_left_radius:
      return LengthText(css.Borders.Radius.TopLeftX, id);
    case osid_z_index:
      // GetZIndex returns 0 for auto as well, so the keyword has to be told apart before the
      // number is printed.
      return css.ZIndex.IsPredefined() ? "auto" : std::to_string(css.GetZIndex());
    case osid_order:
      return std::to_string(css.Order);
    case osid_flex_grow:
      return FloatText(css.FlexGrow);
    case osid_flex_shrink:
      return FloatText(css.FlexShrink);
    case osid_aspect_ratio:
      return css.AspectRatio > 0 ? FloatText(css.AspectRatio) : "auto";
    case osid_overflow_x:
      return KeywordText(osid_overflow, css.OverflowX);
    case osid_overflow_y:
      // Only the horizontal axis has a field of its own; the vertical one is answered from
      // Overflow, and both take their words from the overflow list.
      return KeywordText(osid_overflow, css.Overflow);
    case osid_border_collapse:
      return KeywordText(id, css.BorderCollapse);
    case osid_table_layout:
      return KeywordText(id, css.TableLayout);
    case osid_caption_side:
      return KeywordText(id, css.CaptionSide);
    case osid_flex_direction:
      return KeywordText(id, css.FlexDirection);
    case osid_flex_wrap:
      return KeywordText(id, css.FlexWrap);
    case osid_justify_content:
      return KeywordText(id, css.JustifyContent);
    case osid_align_content:
      return KeywordText(id, css.AlignContent);
    case osid_align_items:
      return KeywordText(id, css.AlignItems);
    case osid_align_self:
      return KeywordText(osid_align_items, css.AlignSelf);
    case osid_outline_style:
      return KeywordText(osid_border_top_style, css.OutlineStyle);
    case osid_outline_width:
      return PxText(css.OutlineWidth);
    case osid_outline_color:
      return ColorText(css.OutlineColor);
    case osid_text_decoration_color:
      return ColorText(css.TextDecorationColor);
    case osid_transform:
      return css.Transform.empty() ? "none" : css.Transform;
    case osid_grid_template_columns:
      return TrackListText(css.GridTemplateColumns);
    case osid_grid_template_rows:
      return TrackListText(css.GridTemplateRows);
    default:
      // The answer for a name that has no case above, chosen so that it differs from an empty
      // value.
      return "?";
  }
}
