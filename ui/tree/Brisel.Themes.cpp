/*
 * Judges a colour by weighted brightness: pure green gives 0.7152, light, and pure red 0.2126,
 * dark.
 */
#include "ui/tree/Brisel.Themes.h"

bool IsDarkColor(TColor rgb) {
  double luminance = (0.2126 * RedOf(rgb) + 0.7152 * GreenOf(rgb) + 0.0722 * BlueOf(rgb)) / 255.0;
  return luminance < 0.5;
}

bool IsWindowThemeDark() { return IsDarkColor(ColorToRGB(clWindow)); }
