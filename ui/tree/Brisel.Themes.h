// Light or dark: the tree's glyphs follow the system window colour.
#pragma once

#include "ui/tree/Brisel.Platform.h"

enum TThemeMode : uint8_t { tmLight, tmDark };

// Dark when the luminance of the colour (0.2126 R + 0.7152 G + 0.0722 B, over 255) is below 0.5.
bool IsDarkColor(TColor rgb);
// The same test for the system window colour.
bool IsWindowThemeDark();
