// Dark mode for the standard controls. When the desktop is dark (TOSUtil::AppsUseDarkTheme), the
// whole application turns to the Fusion style with a palette made from the dark colour table
// below, once, before the first window exists; it is never turned off. The HTML views and the
// image list take their dark schemes from the same palette (IsDarkTheme of GUI.Common).
//
// Why a style and a palette are all it takes: Qt draws every control itself through its style
// and palette, so this one style and this one palette make every control dark from its first
// paint, the status bar, sliders, combo and list boxes, text fields, scroll areas, spin boxes and
// message boxes included. No control needs a dark mode of its own, and nothing of the system's
// own drawing is patched.
#pragma once

#include <QColor>
#include <QPalette>
#include <array>
#include <cstdint>

// The dark colours, indexed like the system colours of the Windows table they come from
// (COLOR_BTNFACE is 15, COLOR_WINDOW 5, ...); entries 25, 27 and 28 have no dark value and
// keep the light palette's.
constexpr int kDarkColorCount = 32;
extern const std::array<QColor, kDarkColorCount> DarkColors;

// Indices used by the palette.
enum TDarkColorIndex : int32_t {
  dcScrollBar = 0,
  dcMenu = 4,
  dcWindow = 5,
  dcWindowFrame = 6,
  dcMenuText = 7,
  dcWindowText = 8,
  dcHighlight = 13,
  dcHighlightText = 14,
  dcBtnFace = 15,
  dcBtnShadow = 16,
  dcGrayText = 17,
  dcBtnText = 18,
  dcBtnHighlight = 20,
  dc3DDkShadow = 21,
  dc3DLight = 22,
  dcInfoText = 23,
  dcInfoBk = 24,
  dcHotLight = 26,
  dcMenuHilight = 29,
  dcMenuBar = 30,
  dcFormColor = 31
};

// The palette of the dark scheme.
QPalette DarkPalette();

class TDarkMode {
 public:
  static TDarkMode& Instance();
  // Turns the application dark: Fusion style and the dark palette. False without a QApplication
  // or when the Fusion style is missing (nothing changed); true when dark (at once when it was
  // already).
  bool Apply();
  bool Applied() const { return applied_; }

 private:
  bool applied_ = false;
};
