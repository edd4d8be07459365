// Stand-in for the program's HTML view control until the view library lands: a widget that lays
// an Orlix document out at its own width, paints it, reports clicked links, and sizes itself to
// the document. Pictures named "@NAME" are the program's SVG resources, "#name" pictures that
// were registered with the view.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

class TOrlixDocument;
class TOrlixQtCanvas;
class TPageContainer;

class TPageView : public QWidget {
 public:
  explicit TPageView(QWidget* parent = nullptr);
  ~TPageView() override;

  // "font:13px "Family";color:#rrggbb": the widget's font and text colour for a page's body rule.
  std::string FontCss() const;
  // Loads the page in the program's colour scheme (dark when the dark test says so) and fits the
  // height.
  void LoadPage(const std::string& html);
  void LoadHtml(const std::string& html, bool dark);
  // Makes the widget exactly as high as its document laid out at its width.
  void FitHeight();
  int ContentHeight(int width);
  void RegisterImage(const std::string& name, const std::string& svgText);
  TOrlixDocument* Document() { return document_.get(); }
  // The document's text: the selection when there is one, else all of it, trimmed.
  std::string Text();

  std::function<void(const std::string&)> OnAnchorClick;
  bool Dark() const { return dark_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  QSize sizeHint() const override;

 private:
  friend class TPageContainer;
  void Layout();

  std::unique_ptr<TOrlixQtCanvas> canvas_;
  std::unique_ptr<TPageContainer> container_;
  std::unique_ptr<TOrlixDocument> document_;
  float laidOutWidth_ = -1;
  bool dark_ = false;
};
