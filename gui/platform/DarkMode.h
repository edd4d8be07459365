// Dark mode for the standard controls. When the desktop is dark (TOSUtil::AppsUseDarkTheme), the
// whole application turns to the Fusion style with a palette made from the dark colour table
// below, once, before the first window exists; it is never turned off. The HTML views and the
// image list take their dark schemes from the same palette (IsDarkTheme of GUI.Common).
//
// Qt draws every control itself through its style and palette, so one style and one palette make
// all of them dark from their first paint; no system library is patched and no control
// subclassed. What Fusion draws too faintly on dark ground the program's style (TAppStyle) draws
// itself: the menu bar in the table's menu-bar colour without a line under it and with a shade
// under the hovered title, and the border of check boxes and radio buttons. On Windows the
// title bar, which the system draws, is made dark through the desktop window manager, once per
// window (SetDarkTitleBar).
#pragma once

#include <QColor>
#include <QPalette>
#include <QProxyStyle>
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

// The program's style over the platform's (over Fusion when dark): the menu bar answers Alt alone
// by taking the keyboard, as on Windows, and marks the title the keyboard is on (the bar has the
// focus and the title is current with its menu closed), so that Down visibly opens that menu;
// dark, it paints what the class comment names.
class TAppStyle : public QProxyStyle {
 public:
  // Takes ownership of base.
  TAppStyle(QStyle* base, bool dark);
  bool Dark() const { return dark_; }
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;

 private:
  // Marks a menu bar title the keyboard is on.
  static void DrawKeyboardCue(const QStyleOption* option, QPainter* painter, const QWidget* widget);
  bool dark_;
};

// Puts TAppStyle over the application's style unless it is there already (the dark scheme puts
// it in place itself).
void InstallAppStyle();

// The dark frame of a top-level window on Windows (a desktop window manager attribute), set once
// for each native window; nothing elsewhere.
void SetDarkTitleBar(QWidget* window);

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
