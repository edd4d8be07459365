// Dark mode for the standard controls. When the desktop is dark (TOSUtil::AppsUseDarkTheme), the
// whole application turns to the Fusion style with a palette made from the dark colour table
// below, once, before the first window exists; it is never turned off. The HTML views and the
// image list take their dark schemes from the same palette (IsDarkTheme of GUI.Common).
//
// The Windows original reaches the same look with machinery that has no meaning under Qt and is
// left out: rewritten import tables of the program and of comctl32 (GetSysColor, DrawEdge,
// DeleteObject, CreateWindowExW, the theme calls), uxtheme's undocumented ordinals, substituted
// theme class names, its own form window class and DWM title-bar attribute, replaced widget-set
// classes with subclass procedures (status bar, track bar, combo box, list box, memo, scroll box,
// up-down) and the task-dialog replacement. Qt draws every control itself through its style and
// palette, so one style and one palette make all of them dark from their first paint.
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
