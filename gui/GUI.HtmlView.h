// The program's own HTML view: every HTML view on the program's windows is one. Its pages take
// the control's font and text colour (FontCss), it sizes itself to its content (FitHeight) and
// never scrolls, and it follows the dark test and the program's language (LoadPage sets the
// view's colour scheme and language). The view control it derives from keeps the name
// TOrlixHtmlView, so this one is TGuiHtmlView.
#pragma once

#include <functional>
#include <string>

#include "ui/orlix/view/Orlix.HtmlView.h"

class TGuiHtmlView : public TOrlixHtmlView {
 public:
  explicit TGuiHtmlView(QWidget* parent = nullptr, TOrlixClock* clock = nullptr);

  // The pixels per inch of the view's screen divided by 96.
  double DpiScale() const;
  // "font:13px "DejaVu Sans";color:#000000": the control's font size in CSS pixels, its family
  // and the button text colour, for the body rule of a page.
  std::string FontCss() const;
  // Loads the page with the current colour scheme and language and fits the height.
  void LoadPage(const std::string& html);
  // How many pages LoadPage has loaded.
  int Loads() const { return loads_; }
  // Makes the control exactly as high as its laid-out document.
  void FitHeight();
  // The height of the loaded document laid out at a width (window px), for sizing a window
  // before the control has its final width.
  int HeightAt(int width);
  // The document's text: the selection when there is one, else all of it, trimmed.
  std::string Text();
  // Called after the click on a link has been handled (queued), with the link's address.
  std::function<void(const std::string&)> OnLinkClick;

 protected:
  // Sized to its content, the view has nothing to scroll: a wheel turn is taken and ignored.
  void wheelEvent(QWheelEvent* event) override;

 private:
  int loads_ = 0;
};

// The pieces of FontCss and FitHeight, for tests: a font of pixelHeight (0: unknown) at a scale.
std::string FontCssFor(int pixelHeight, double scale, const std::string& family, int red, int green, int blue);
int FittedHeight(double documentHeight, double scale);
