// The computed style of one element: every supported property's computed value, filled by Compute
// parents before children and then read by layout, painting and the element code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.Background.h"
#include "ui/orlix/css/Orlix.Borders.h"
#include "ui/orlix/css/Orlix.CountedRef.h"
#include "ui/orlix/css/Orlix.CssTransform.h"
#include "ui/orlix/dom/Orlix.CssLength.h"
#include "ui/orlix/dom/Orlix.Types.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

class TOrlixHtmlTag;
class TOrlixDocument;
class TOrlixContainer;
struct TOrlixFontObject;

// What relative lengths resolve against while one element is computed.
struct TOrlixLengthContext {
  TOrlixContainer* Container = nullptr;
  float RootFontSize = 16;
  TOrlixMediaFeatures Media;
};

// Computed edges: margins and paddings in the order left, right, top, bottom (as TOrlixMargins);
// offsets (left, top, right, bottom properties) in the order left, top, right, bottom.
struct TOrlixCssMargins {
  TOrlixCssLength Left, Right, Top, Bottom;

  bool operator==(const TOrlixCssMargins&) const = default;
};

struct TOrlixCssOffsets {
  TOrlixCssLength Left, Top, Right, Bottom;

  bool operator==(const TOrlixCssOffsets&) const = default;
};

struct TOrlixCssBorderSide {
  TOrlixCssLength Width;
  uint8_t Style = 0;  // TOrlixCssBorderStyle
  TOrlixWebColor Color;

  bool operator==(const TOrlixCssBorderSide&) const = default;
};

// The eight corner radii as computed lengths (percentages still to be resolved against the box).
struct TOrlixCssCornerRadii {
  TOrlixCssLength TopLeftX, TopLeftY, TopRightX, TopRightY, BottomRightX, BottomRightY, BottomLeftX, BottomLeftY;

  // px radii for a border box of this size, fitted so that no two corners overlap.
  TOrlixCornerRadii ToPixels(float width, float height) const;
  bool operator==(const TOrlixCssCornerRadii&) const = default;
};

struct TOrlixCssBoxBorders {
  TOrlixCssBorderSide Left, Top, Right, Bottom;
  TOrlixCssCornerRadii Radius;

  // True when any side's computed width is not 0.
  bool HasWidth() const;
  bool operator==(const TOrlixCssBoxBorders&) const = default;
};

// The used (px) side from a computed side: a keyword width counts 0, a percentage its bare number.
void AssignCssBorderSide(TOrlixBorderSide& side, const TOrlixCssBorderSide& css);
// The four used sides from the computed ones; the radii are left alone.
void AssignCssBorders(TOrlixBoxBorders& borders, const TOrlixCssBoxBorders& css);

// Every computed value but the background, so that the record can be copied as a whole.
struct TOrlixCssValues {
  // Keyword fields (0-based keyword indexes, TOrlixCss* enumerations).
  uint8_t Position = 0, Display = 2, Visibility = 0, UserSelect = 0, TextAlign = 0, Overflow = 0, OverflowX = 0;
  uint8_t WhiteSpace = 0, Appearance = 0, BoxSizing = 0, VerticalAlign = 0, Float = 0, Clear = 0, TextTransform = 0;
  uint8_t OverflowWrap = 0, BorderCollapse = 1, TableLayout = 0, CaptionSide = 0, ListStyleType = 0;
  uint8_t ListStylePosition = 1, FontStyle = 0, FontVariant = 0;
  uint8_t FlexDirection = 0, FlexWrap = 0, JustifyContent = 1, AlignItems = 2, AlignSelf = 0, AlignContent = 7;
  uint8_t JustifyItems = 1, JustifySelf = 0;

  // Lengths; absolute, font- and viewport-relative units are px after Compute, keywords,
  // percentages, fr, calc and unitless numbers stay for layout to resolve.
  TOrlixCssLength Width, Height, MinWidth, MinHeight, MaxWidth, MaxHeight;
  TOrlixCssLength TextIndent, BorderSpacingX, BorderSpacingY;
  TOrlixCssLength TextDecorationThickness, ZIndex, FlexBasis, RowGap, ColumnGap;
  // Track lists of grid containers, each entry resolved; empty when none is declared.
  std::vector<TOrlixCssLength> GridTemplateColumns, GridTemplateRows;
  TOrlixCssLength GridColumnStart, GridColumnEnd, GridRowStart, GridRowEnd;

  TOrlixCssMargins Margins, Paddings;
  TOrlixCssBoxBorders Borders;
  TOrlixCssOffsets Offsets;
  float OutlineWidth = 0;  // px; 0 unless OutlineStyle is above hidden
  uint8_t OutlineStyle = 0;
  TOrlixWebColor OutlineColor;
  TOrlixWebColor Color = TOrlixWebColor::Black;
  TOrlixWebColor TextDecorationColor = TOrlixWebColor::CurrentColor;
  TOrlixWebColor TextEmphasisColor = TOrlixWebColor::CurrentColor;
  float Opacity = 1, FlexGrow = 0, FlexShrink = 1, AspectRatio = 0;
  uint32_t TextDecorationLine = 0;  // bits: 1 underline, 2 overline, 4 line-through
  int32_t Order = 0;
  TOrlixFontObject* Font = nullptr;  // the document's font cache owns it
  std::string FontFamily;
  TOrlixFontMetrics FontMetrics;
  uint8_t TextDecorationStyle = 0;  // TOrlixCssTextDecorationStyle
  std::string TextEmphasisStyle;
  uint32_t TextEmphasisPosition = 0;
  std::string ListStyleImage, ListStyleImageBaseUrl, Content, Cursor = "auto";
  std::string Transform, TransformOrigin;
  TOrlixTransformOps TransformOps;
  TOrlixCssLength TransformOriginX, TransformOriginY;
  TOrlixCssLength LineHeight;
  float LineHeightPx = 0;
  // Plain numbers after Compute: the font size in px and the weight 100..900.
  float FontSize = 0, FontWeight = 400;
  TOrlixLengthContext* LengthContext = nullptr;  // set only while Compute runs

  // Every value equal (the background is not part of this record).
  bool operator==(const TOrlixCssValues&) const = default;
};

class TOrlixCssProperties;
using TOrlixCssRef = TOrlixCountedRef<const TOrlixCssProperties>;
using TOrlixCssMutableRef = TOrlixCountedRef<TOrlixCssProperties>;

// Counts its references (TOrlixCountedRef): every element holds its record, shared with every
// element of equal style.
class TOrlixCssProperties : public TOrlixCssValues, public TOrlixRefCounted {
 public:
  TOrlixCssProperties();
  ~TOrlixCssProperties();
  // A copy holds every value but starts with an empty background (text runs copy their parent's
  // style and paint no background of their own).
  TOrlixCssProperties(const TOrlixCssProperties& other);
  TOrlixCssProperties& operator=(const TOrlixCssProperties& other);
  // A copy with every value and the same background layers, for an element that changes its own
  // values after the cascade (the background is never written once computed, so both may read it).
  TOrlixCssMutableRef CloneForUpdate() const;

  void Compute(TOrlixHtmlTag& element, TOrlixDocument* document);
  void ComputeFont(TOrlixHtmlTag& element, TOrlixDocument* document);
  void ComputeBackground(TOrlixHtmlTag& element, TOrlixDocument* document);
  void ComputeFlex(TOrlixHtmlTag& element, TOrlixDocument* document);
  void ComputeGrid(TOrlixHtmlTag& element, TOrlixDocument* document);

  bool HasTransform() const { return !TransformOps.empty(); }
  // z-index rounded half to even, saturated to +-2147483647; auto gives 0 (test ZIndex itself to
  // tell auto from 0).
  int32_t GetZIndex() const;
  float GetFontSize() const { return FontSize; }
  void SetFontSize(float size) { FontSize = size; }
  // The line height in px, never less than the font's own height.
  float GetLineHeight() const;
  bool IsFlexContainer() const;
  bool IsGridContainer() const;

  // The background layers, always present; shared only with clones made by CloneForUpdate.
  std::shared_ptr<TOrlixBackground> Background;

 private:
  void ComputeBorders(TOrlixHtmlTag& element, const TOrlixLengthContext& context);
};

void InitLengthContext(const TOrlixHtmlTag& element, TOrlixLengthContext& context);
float ResolveLength(const TOrlixCssLength& length, const TOrlixFontMetrics& metrics,
                    const TOrlixLengthContext& context);
void ResolveLengthInPlace(TOrlixCssLength& length, const TOrlixFontMetrics& metrics,
                          const TOrlixLengthContext& context);
// A border width: keywords and percentages stay; otherwise px, a hairline below 1 px becomes 1 and
// anything else is floored.
void ResolveBorderWidth(TOrlixCssLength& width, const TOrlixFontMetrics& metrics, const TOrlixLengthContext& context);

// The computed value of a property by its CSS name, as text for comparing with a browser's computed
// styles ("rgb(r, g, b)", "12px", keywords); "?" for a property the record does not hold.
std::string ComputedValueText(const TOrlixCssProperties& css, const std::string& name);
