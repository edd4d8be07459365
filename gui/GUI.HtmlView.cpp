#include "gui/GUI.HtmlView.h"

#include <QFontInfo>
#include <QPalette>
#include <QWheelEvent>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gui/GUI.Common.h"
#include "ui/orlix/dom/Orlix.Document.h"

TGuiHtmlView::TGuiHtmlView(QWidget* parent, TOrlixClock* clock) : TOrlixHtmlView(parent, clock) {
  setFocusPolicy(Qt::NoFocus);
  setContentsMargins(0, 0, 0, 0);
  SetBackgroundColor(palette().color(QPalette::Window));
}

double TGuiHtmlView::DpiScale() const { return logicalDpiX() / 96.0; }

std::string FontCssFor(int pixelHeight, double scale, const std::string& family, int red, int green, int blue) {
  int px = static_cast<int>(std::lround(std::abs(pixelHeight) / (scale > 0 ? scale : 1.0)));
  if (px == 0) px = 12;
  char colour[8];
  std::snprintf(colour, sizeof colour, "%.2x%.2x%.2x", red & 0xFF, green & 0xFF, blue & 0xFF);
  return "font:" + std::to_string(px) + "px \"" + family + "\";color:#" + colour;
}

int FittedHeight(double documentHeight, double scale) { return static_cast<int>(std::ceil(documentHeight * scale)); }

std::string TGuiHtmlView::FontCss() const {
  const QColor text = palette().color(QPalette::ButtonText);
  return FontCssFor(QFontInfo(font()).pixelSize(), DpiScale(), QFontInfo(font()).family().toStdString(), text.red(),
                    text.green(), text.blue());
}

void TGuiHtmlView::LoadPage(const std::string& html) {
  SetBackgroundColor(palette().color(QPalette::Window));
  SetColorScheme(ViewColorScheme() == kSchemeDark ? ocsDark : ocsLight);
  LoadHtml(html, "");
  FitHeight();
}

void TGuiHtmlView::FitHeight() {
  TOrlixDocument* document = GetDocument();
  if (!document) return;
  const double scale = DpiScale();
  document->Render(static_cast<float>(std::lround(contentsRect().width() / scale)));
  setFixedHeight(FittedHeight(document->GetHeight(), scale));
}

void TGuiHtmlView::wheelEvent(QWheelEvent* event) { event->accept(); }
