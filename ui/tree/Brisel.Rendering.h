// Draws the control's glyphs (expand buttons, sort arrows, drop marks) from the icon cache in the
// variant of the current theme and scale.
#pragma once

#include "ui/tree/Brisel.Icons.h"

enum TBriselButtonStyle : uint8_t { bsRectangle, bsTriangle };

class TTreeRenderer {
 public:
  TTreeRenderer(TBriselButtonStyle style, TSize buttonSize, double scale);
  void SetScale(double scale) { Scale = scale < 1.0 ? 1.0 : scale; }
  void DrawExpandButton(TBriselCanvas& canvas, const TRect& r, bool expanded, bool hot);
  void DrawSortGlyph(TBriselCanvas& canvas, const TRect& r, bool descending);
  void DrawDropMark(TBriselCanvas& canvas, const TRect& r, bool left);
  void DrawNodeDropMark(TBriselCanvas& canvas, const TRect& r, bool above, TColor color);
  static bool IsDarkTheme();
  // The logical offset that centres an icon of that many pixels, drawn unscaled, in an extent.
  double Centred(int32_t extent, int32_t iconPixels) const;

  TBriselButtonStyle ButtonStyle;
  TSize ButtonSize;
  double Scale;
  TThemeMode ThemeMode = tmLight;
  TIconCache IconCache;
};
