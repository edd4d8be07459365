#include "gui/platform/DarkMode.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolTip>
#include <QWidget>

namespace {

constexpr QColor Rgb(int r, int g, int b) { return QColor(r, g, b); }

// The menu bar's hovered or open title.
constexpr QColor kMenuBarHot(65, 65, 65);
// The border of check boxes and radio buttons on dark ground, enabled and disabled.
constexpr QColor kIndicatorBorder(150, 150, 150);
constexpr QColor kIndicatorBorderDisabled(95, 95, 95);

#ifdef _WIN32
// Gives every top-level window its dark title bar when it gets its native window (Windows only:
// elsewhere the window manager draws the frame in its own colours).
class TTitleBarFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange) {
      if (auto* w = qobject_cast<QWidget*>(watched); w && w->isWindow()) SetDarkTitleBar(w);
    }
    return false;
  }
};
#endif

}  // namespace

const std::array<QColor, kDarkColorCount> DarkColors = {
    Rgb(53, 53, 53),     // 0 scroll bar
    Rgb(53, 53, 53),     // 1 background
    Rgb(42, 130, 218),   // 2 active caption
    Rgb(53, 53, 53),     // 3 inactive caption
    Rgb(42, 42, 42),     // 4 menu
    Rgb(42, 42, 42),     // 5 window
    Rgb(20, 20, 20),     // 6 window frame
    Rgb(255, 255, 255),  // 7 menu text
    Rgb(255, 255, 255),  // 8 window text
    Rgb(255, 255, 255),  // 9 caption text
    Rgb(53, 53, 53),     // 10 active border
    Rgb(53, 53, 53),     // 11 inactive border
    Rgb(53, 53, 53),     // 12 application workspace
    Rgb(42, 130, 218),   // 13 highlight
    Rgb(255, 255, 255),  // 14 highlight text
    Rgb(53, 53, 53),     // 15 button face
    Rgb(35, 35, 35),     // 16 button shadow
    Rgb(160, 160, 160),  // 17 grey text
    Rgb(255, 255, 255),  // 18 button text
    Rgb(255, 255, 255),  // 19 inactive caption text
    Rgb(66, 66, 66),     // 20 button highlight
    Rgb(20, 20, 20),     // 21 3-D dark shadow
    Rgb(40, 40, 40),     // 22 3-D light
    Rgb(53, 53, 53),     // 23 tool-tip text: tool tips stay dark text on white
    Rgb(255, 255, 255),  // 24 tool-tip background
    QColor(),            // 25 none
    Rgb(66, 66, 66),     // 26 hot light
    QColor(),            // 27 gradient of the active caption: the system's own
    QColor(),            // 28 gradient of the inactive caption: the system's own
    Rgb(42, 130, 218),   // 29 menu highlight
    Rgb(42, 42, 42),     // 30 menu bar
    Rgb(53, 53, 53),     // 31 form colour
};

QPalette DarkPalette() {
  QPalette p;
  const auto set = [&p](QPalette::ColorRole role, int index) {
    p.setColor(role, DarkColors[static_cast<size_t>(index)]);
  };
  set(QPalette::Window, dcFormColor);
  set(QPalette::WindowText, dcWindowText);
  set(QPalette::Base, dcWindow);
  set(QPalette::AlternateBase, dc3DLight);
  set(QPalette::Text, dcWindowText);
  set(QPalette::Button, dcBtnFace);
  set(QPalette::ButtonText, dcBtnText);
  set(QPalette::BrightText, dcHighlightText);
  set(QPalette::Highlight, dcHighlight);
  set(QPalette::HighlightedText, dcHighlightText);
  set(QPalette::ToolTipBase, dcInfoBk);
  set(QPalette::ToolTipText, dcInfoText);
  set(QPalette::PlaceholderText, dcGrayText);
  set(QPalette::Light, dcBtnHighlight);
  set(QPalette::Midlight, dcBtnHighlight);
  set(QPalette::Mid, dcBtnShadow);
  set(QPalette::Dark, dc3DDkShadow);
  set(QPalette::Shadow, dc3DDkShadow);
  set(QPalette::Link, dcHighlight);
  set(QPalette::LinkVisited, dcHighlight);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, DarkColors[dcGrayText]);
  }
  p.setColor(QPalette::Disabled, QPalette::Highlight, DarkColors[dcBtnHighlight]);
  p.setColor(QPalette::Disabled, QPalette::Base, DarkColors[dcFormColor]);
  return p;
}

TDarkMode& TDarkMode::Instance() {
  static TDarkMode mode;
  return mode;
}

bool TDarkMode::Apply() {
  if (applied_) return true;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  QStyle* fusion = QStyleFactory::create("Fusion");
  if (!fusion) return false;
  QApplication::setStyle(new TAppStyle(fusion, true));  // the application owns the style from here
  const QPalette palette = DarkPalette();
  QApplication::setPalette(palette);
  QToolTip::setPalette(palette);
#ifdef _WIN32
  QCoreApplication::instance()->installEventFilter(new TTitleBarFilter(QCoreApplication::instance()));
#endif
  applied_ = true;
  return true;
}

TAppStyle::TAppStyle(QStyle* base, bool dark) : QProxyStyle(base), dark_(dark) {}

int TAppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const {
  // Alt pressed and released alone takes the menu bar, and the pointer over it picks titles.
  if (hint == SH_MenuBar_AltKeyNavigation || hint == SH_MenuBar_MouseTracking) return 1;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void TAppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  QProxyStyle::drawPrimitive(element, option, painter, widget);
  if (!dark_ || (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton)) return;
  // Fusion outlines the box in a shade of the window colour, which vanishes on dark ground.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, element == PE_IndicatorRadioButton);
  painter->setPen(option->state & State_Enabled ? kIndicatorBorder : kIndicatorBorderDisabled);
  painter->setBrush(Qt::NoBrush);
  if (element == PE_IndicatorCheckBox)
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
  else
    painter->drawEllipse(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
  painter->restore();
}

void TAppStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
  if (dark_ && element == CE_ToolBar) {
    // Flat, without the light lines Fusion draws along its edges (the one under the menu bar).
    painter->fillRect(option->rect, option->palette.window());
    return;
  }
  if (!dark_ || (element != CE_MenuBarEmptyArea && element != CE_MenuBarItem)) {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_MenuBarItem) DrawKeyboardCue(option, painter, widget);
    return;
  }
  // The menu bar: one flat colour to its bottom edge, the hovered or open title a shade lighter.
  const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  const bool hot = item && (option->state & State_Selected) && (option->state & State_Enabled);
  painter->fillRect(option->rect, hot ? kMenuBarHot : DarkColors[dcMenuBar]);
  if (!item || item->text.isEmpty()) return;
  int alignment = Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
  if (!proxy()->styleHint(SH_UnderlineShortcut, option, widget)) alignment |= Qt::TextHideMnemonic;
  proxy()->drawItemText(painter, option->rect, alignment, option->palette, option->state & State_Enabled, item->text,
                        QPalette::ButtonText);
  DrawKeyboardCue(option, painter, widget);
}

void TAppStyle::DrawKeyboardCue(const QStyleOption* option, QPainter* painter, const QWidget* widget) {
  // The keyboard is on a title when the bar has the focus and the title is current, its menu closed.
  const bool keyboard =
      (option->state & State_Selected) && !(option->state & State_Sunken) && widget && widget->hasFocus();
  if (!keyboard) return;
  // A tint and a frame in the highlight colour, over the title as the style drew it.
  QColor tint = option->palette.color(QPalette::Highlight);
  painter->save();
  painter->setPen(tint);
  tint.setAlpha(60);
  painter->setBrush(tint);
  painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
  painter->restore();
}

void InstallAppStyle() {
  if (dynamic_cast<TAppStyle*>(QApplication::style())) return;
  if (QStyle* base = QStyleFactory::create(QApplication::style()->name()))
    QApplication::setStyle(new TAppStyle(base, false));
}

#ifndef _WIN32
void SetDarkTitleBar(QWidget*) {}
#endif
