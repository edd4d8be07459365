// The computed style of one element: every supported property's computed value, filled by Compute
// parents before children and then read by layout, painting and the element code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

class TOrlixCssProperties {
 public:
  TOrlixCssProperties();

  void Compute(TOrlixHtmlTag& element, TOrlixDocument* document);
  void ComputeFont(TOrlixHtmlTag& element, TOrlixDocument* document);
  float GetFontSize() const { return FontSize; }
  float GetLineHeight() const { return LineHeightPx; }

  // Keyword fields (0-based keyword indexes).
  uint8_t Position = 0, Display = 2, Visibility = 0, UserSelect = 0, TextAlign = 0, Overflow = 0, OverflowX = 0;
  uint8_t WhiteSpace = 0, Appearance = 0, BoxSizing = 0, VerticalAlign = 0, Float = 0, Clear = 0, TextTransform = 0;
  uint8_t OverflowWrap = 0, BorderCollapse = 1, CaptionSide = 0, ListStyleType = 0, ListStylePosition = 1;
  uint8_t FontStyle = 0, FontVariant = 0;
  // Lengths; absolute, font- and viewport-relative units are px after Compute.
  TOrlixCssLength Width, Height, MinWidth, MinHeight, MaxWidth, MaxHeight;
  TOrlixCssLength MarginLeft, MarginRight, MarginTop, MarginBottom;
  TOrlixCssLength PaddingLeft, PaddingRight, PaddingTop, PaddingBottom;
  TOrlixCssLength BorderLeftWidth, BorderRightWidth, BorderTopWidth, BorderBottomWidth;
  uint8_t BorderLeftStyle = 0, BorderRightStyle = 0, BorderTopStyle = 0, BorderBottomStyle = 0;
  TOrlixWebColor BorderLeftColor, BorderRightColor, BorderTopColor, BorderBottomColor;
  TOrlixCssLength Left, Right, Top, Bottom, ZIndex, TextIndent, LineHeight;
  float LineHeightPx = 0;
  TOrlixWebColor Color = TOrlixWebColor::Black;
  TOrlixWebColor BackgroundColor = TOrlixWebColor::Transparent;
  std::string Content, Cursor = "auto", FontFamily, ListStyleImage;
  float FontSize = 0, FontWeight = 400, Opacity = 1;
  int32_t TextDecorationLine = 0;
  TOrlixFontObject* Font = nullptr;
  TOrlixFontMetrics FontMetrics;
  TOrlixLengthContext* LengthContext = nullptr;
};

void InitLengthContext(const TOrlixHtmlTag& element, TOrlixLengthContext& context);
float ResolveLength(const TOrlixCssLength& length, const TOrlixFontMetrics& metrics, const TOrlixLengthContext& context);
void ResolveLengthInPlace(TOrlixCssLength& length, const TOrlixFontMetrics& metrics, const TOrlixLengthContext& context);

// The computed value of a property by its CSS name, as text for comparing with a browser's computed
// styles ("rgb(r, g, b)", "12px", keywords); "?" for a property the record does not hold.
std::string ComputedValueText(const TOrlixCssProperties& css, const std::string& name);
