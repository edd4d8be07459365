/*
 * Chooses a glyph for the requested state, theme and scale, fetches it from the renderer's icon
 * cache and places it on the canvas. The cached glyphs are simply left out when the cache returns
 * null; the node drop mark is a polygon and needs no cache. Rectangles are in logical units, so
 * icon widths and heights are divided by Scale before the two are combined.
 */
#include "ui/tree/Brisel.Rendering.h"

#include <cmath>

TTreeRenderer::TTreeRenderer(TBriselButtonStyle style, TSize buttonSize, double scale)
    : ButtonStyle(style), ButtonSize(buttonSize), Scale(scale) {}

// Truncation goes toward zero: a 22-pixel icon at Scale 2 in an extent of 20 gives 4.5, so 4. An
// icon larger than the extent gives a negative offset and overhangs on both sides.
double TTreeRenderer::Centred(int32_t extent, int32_t iconPixels) const {
  // The icon is drawn unscaled: its pixels are device pixels, Scale of them per logical one.
  return std::trunc((extent - iconPixels / Scale) / 2);
}

bool TTreeRenderer::IsDarkTheme() { return ::IsWindowThemeDark(); }

void TTreeRenderer::DrawExpandButton(TBriselCanvas& canvas, const TRect& r, bool expanded, bool hot) {
  TIconType kind;
  if (ButtonStyle == bsRectangle) {
    kind = expanded ? (hot ? itWindowsMinusHot : itWindowsMinusNormal) : (hot ? itWindowsPlusHot : itWindowsPlusNormal);
  } else {
    kind = expanded ? (hot ? itTriangleExpandedHot : itTriangleExpandedNormal)
                    : (hot ? itTriangleCollapsedHot : itTriangleCollapsedNormal);
  }
  // In the default rounding mode ties go to the even number: 9 * 1.5 = 13.5 asks for 14, 11 * 1.5
  // = 16.5 for 16.
  int32_t size = static_cast<int32_t>(std::nearbyint(r.Width() * Scale));
  const TBriselImage* icon = IconCache.GetIcon(kind, ThemeMode, size);
  if (icon) canvas.StretchDraw(r, *icon);
}

void TTreeRenderer::DrawSortGlyph(TBriselCanvas& canvas, const TRect& r, bool descending) {
  int32_t size = NormalizeIconSize(11, Scale);
  const TBriselImage* icon = IconCache.GetIcon(descending ? itSortDescending : itSortAscending, ThemeMode, size);
  if (!icon) return;
  canvas.DrawUnscaled(r.Left + Centred(r.Width(), icon->Width()), r.Top + Centred(r.Height(), icon->Height()), *icon);
}

void TTreeRenderer::DrawDropMark(TBriselCanvas& canvas, const TRect& r, bool left) {
  int32_t size = NormalizeIconSize(24, Scale);
  // The theme is fixed to tmLight here, so ThemeMode has no effect on this mark.
  const TBriselImage* icon = IconCache.GetIcon(left ? itDropMarkLeft : itDropMarkRight, tmLight, size);
  if (!icon) return;
  // On the right the icon's logical width is taken off first: Right 100, 48 pixels and Scale 2
  // give 100 - 24 - 2 = 74.
  const double x = left ? r.Left + 2 : r.Right - icon->Width() / Scale - 2;
  canvas.DrawUnscaled(x, r.Top + Centred(r.Height(), icon->Height()), *icon);
}

void TTreeRenderer::DrawNodeDropMark(TBriselCanvas& canvas, const TRect& r, bool above, TColor color) {
  const int32_t L = r.Left, T = r.Top, R = r.Right, B = r.Bottom;
  if (above) {
    // A bar 2 units thick along the top edge, with slanted ends that reach down 6 units.
    canvas.Polygon({{L + 2, T}, {R - 2, T}, {R - 2, T + 6}, {R - 6, T + 2}, {L + 6, T + 2}, {L + 2, T + 6}}, color);
  } else {
    // The mirrored shape along the bottom edge, its ends reaching up 7 units from B - 1.
    canvas.Polygon({{L + 2, B - 1}, {R - 2, B - 1}, {R - 2, B - 8}, {R - 7, B - 3}, {L + 7, B - 3}, {L + 2, B - 8}},
                   color);
  }
}
