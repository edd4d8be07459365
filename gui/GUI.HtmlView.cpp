/*
 * Shows HTML pages in a control that fixes its own height to the page. LoadPage sets the
 * background, colour scheme and language before it loads the HTML, then FitHeight lays the
 * document out at the control's width; the height stays fixed until FitHeight runs again. Widths
 * are divided by DpiScale to get CSS pixels, and laid-out heights are multiplied by it to get
 * window pixels.
 */
#include "gui/GUI.HtmlView.h"

#include <QFontInfo>
#include <QPalette>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gui/GUI.Common.h"
#include "gui/GUI.Icons.h"
#include "gui/GUI.Lang.h"
#include "ui/orlix/dom/Orlix.Document.h"

TGuiHtmlView::TGuiHtmlView(QWidget* parent, TOrlixClock* clock) : TOrlixHtmlView(parent, clock) {
  InitGuiResources();
  // Handled after the event returns: the handler may open a window or load another page.
  OnAnchorClick = [this](TOrlixElement*, const std::string& href) {
    if (!OnLinkClick || href.empty()) return;
    // The address is captured by value, and with the view as context Qt drops the queued call if
    // the view is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, href] {
          // Tested again, as the handler may have been cleared since the click.
          if (OnLinkClick) OnLinkClick(href);
        },
        Qt::QueuedConnection);
  };
  setFocusPolicy(Qt::NoFocus);
  setContentsMargins(0, 0, 0, 0);
  SetBackgroundColor(palette().color(QPalette::Window));
  SetLanguage(UiLanguageTag());
}

double TGuiHtmlView::DpiScale() const { return logicalDpiX() / 96.0; }

std::string FontCssFor(int pixelHeight, double scale, const std::string& family, int red, int green, int blue) {
  // A font of 20 px at a scale of 1.5 gives 13 CSS px.
  int px = static_cast<int>(std::lround(std::abs(pixelHeight) / (scale > 0 ? scale : 1.0)));
  if (px == 0) px = 12;
  char colour[8];
  std::snprintf(colour, sizeof colour, "%.2x%.2x%.2x", red & 0xFF, green & 0xFF, blue & 0xFF);
  return "font:" + std::to_string(px) + "px \"" + family + "\";color:#" + colour;
}

// Rounded up so that the last row is not cut: 101 at 1.25 is 126.25 and gives 127.
int FittedHeight(double documentHeight, double scale) { return static_cast<int>(std::ceil(documentHeight * scale)); }

std::string TGuiHtmlView::FontCss() const {
  const QColor text = palette().color(QPalette::ButtonText);
  return FontCssFor(QFontInfo(font()).pixelSize(), DpiScale(), QFontInfo(font()).family().toStdString(), text.red(),
                    text.green(), text.blue());
}

void TGuiHtmlView::LoadPage(const std::string& html) {
  SetBackgroundColor(palette().color(QPalette::Window));
  SetColorScheme(ViewColorScheme() == kSchemeDark ? ocsDark : ocsLight);
  SetLanguage(UiLanguageTag());
  LoadHtml(html, "");
  ++loads_;
  FitHeight();
}

void TGuiHtmlView::FitHeight() {
  TOrlixDocument* document = GetDocument();
  if (!document) return;
  const double scale = DpiScale();
  document->Render(static_cast<float>(std::lround(contentsRect().width() / scale)));
  setFixedHeight(FittedHeight(document->GetHeight(), scale));
}

int TGuiHtmlView::HeightAt(int width) {
  TOrlixDocument* document = GetDocument();
  if (!document) return 0;
  const double scale = DpiScale();
  // The document stays laid out at this width until it is rendered again, so FitHeight must follow
  // if the control keeps another.
  document->Render(static_cast<float>(std::lround(std::max(1, width) / scale)));
  return FittedHeight(document->GetHeight(), scale);
}

std::string TGuiHtmlView::Text() {
  TOrlixDocument* document = GetDocument();
  if (!document) return "";
  std::string text;
  if (document->HasSelection()) {
    // A selection is returned untrimmed and left in place.
    document->GetSelectedText(text);
    return text;
  }
  document->SelectAll();
  document->GetSelectedText(text);
  document->ClearSelection();
  // Trims spaces and control characters; the unsigned cast keeps the bytes of UTF-8 letters, which
  // may be negative as char.
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) < 33) ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) < 33) --b;
  return text.substr(a, b - a);
}

void TGuiHtmlView::wheelEvent(QWheelEvent* event) { event->accept(); }
