/*
 * Shows an HTML page in a widget that takes its height from the laid-out document. The container
 * answers the document's questions about fonts, colour scheme, pictures and links, and draws
 * through the canvas that the view owns. Loading a page creates the document, lays it out at the
 * widget's width and fixes the height; painting and resizing lay it out again only if the width
 * has changed. Mouse events go to the document, which asks for a repaint through its return value
 * and reports links through the container.
 */
#include "gui/interim/GUI.PageView.h"

#include <QFontInfo>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "gui/GUI.Icons.h"
#include "gui/interim/GUI.Interim.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/paint/Orlix.Canvas.Qt.h"
#include "ui/orlix/view/Orlix.NativeContainer.h"

// The windows still use the stand-in services until they move to the program's own.
using namespace pnx_interim;

// Resolves the program's own picture names before handing other addresses to the file loader.
class TPageContainer : public TOrlixNativeContainer {
 public:
  TPageContainer(TPageView& view, TOrlixQtCanvas& canvas)
      : TOrlixNativeContainer(canvas), view_(view), canvas_(canvas) {}
  // The handles are freed through the canvas, so the canvas must outlive this container. Null
  // entries stand for pictures that could not be found or loaded.
  ~TPageContainer() override {
    for (auto& [name, handle] : own_)
      if (handle) canvas_.FreeImage(handle);
  }

  std::string GetDefaultFontName() const override { return "sans-serif"; }
  void GetMediaFeatures(TOrlixMediaFeatures& features) const override {
    TOrlixNativeContainer::GetMediaFeatures(features);
    // Media queries see the scheme of the page being loaded and the current layout width, so both
    // must be set before the document is created or rendered.
    features.PrefersDark = view_.dark_;
    features.Width = ClientWidth;
  }
  // Handled after the event returns: the handler may open a window or load another page.
  void OnAnchorClick(const std::string& url, TOrlixElement*) override {
    if (!view_.OnAnchorClick || url.empty() || url[0] == '#') return;
    // The address is copied, as the reference may be gone when the call runs. With the view as
    // context, Qt drops the call if the view is destroyed first; the handler is tested again
    // because it may have been cleared meanwhile.
    QMetaObject::invokeMethod(
        &view_,
        [v = &view_, url] {
          if (v->OnAnchorClick) v->OnAnchorClick(url);
        },
        Qt::QueuedConnection);
  }
  void SetCursor(const std::string& cursor) override {
    view_.setCursor(cursor == "pointer" ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  void LoadImage(const std::string& url, const std::string& baseUrl, bool redraw) override {
    // The program's own pictures need no loading step; Own fetches them when their size or drawing
    // is first asked for.
    if (!IsOwn(url)) TOrlixNativeContainer::LoadImage(url, baseUrl, redraw);
  }
  void GetImageSize(const std::string& url, const std::string& baseUrl, TOrlixSize& size) override {
    if (!IsOwn(url)) return TOrlixNativeContainer::GetImageSize(url, baseUrl, size);
    // A picture that cannot be resolved keeps this empty size and is not drawn.
    size = TOrlixSize{};
    if (TOrlixImageHandle h = Own(url)) canvas_.GetImageSize(h, size.Width, size.Height);
  }
  void DrawImage(void* hdc, const std::string& url, const std::string& baseUrl, const TOrlixPosition& box) override {
    if (!IsOwn(url)) return TOrlixNativeContainer::DrawImage(hdc, url, baseUrl, box);
    if (TOrlixImageHandle h = Own(url)) canvas_.DrawImage(h, box.X, box.Y, box.Width, box.Height);
  }
  void DrawImageFrame(void* hdc, const std::string& url, TOrlixImageObject* frame, const TOrlixPosition& box,
                      const TOrlixCornerRadii& radii) override {
    if (!IsOwn(url)) return TOrlixNativeContainer::DrawImageFrame(hdc, url, frame, box, radii);
    if (TOrlixImageHandle h = Own(url)) canvas_.DrawImage(h, box.X, box.Y, box.Width, box.Height);
  }
  // The key includes the "#", so it equals the address written in the page. Register a picture
  // before a page first uses it, because Own remembers its first answer.
  void Register(const std::string& name, const std::string& svg) { registered_["#" + name] = svg; }

 private:
  static bool IsOwn(const std::string& url) { return !url.empty() && (url[0] == '@' || url[0] == '#'); }
  // Looks the address up once and keeps the result, null included, so a missing picture is not
  // searched for on every paint. The address must not be empty, which IsOwn has checked.
  TOrlixImageHandle Own(const std::string& url) {
    auto it = own_.find(url);
    if (it != own_.end()) return it->second;
    std::string svg;
    if (url[0] == '@') {
      svg = ResourceSvg(url.substr(1));
    } else if (auto r = registered_.find(url); r != registered_.end()) {
      svg = r->second;
    }
    TOrlixImageHandle h = svg.empty() ? nullptr : canvas_.LoadSvgImage(svg.data(), static_cast<int>(svg.size()));
    own_[url] = h;
    return h;
  }

  TPageView& view_;
  TOrlixQtCanvas& canvas_;
  std::map<std::string, TOrlixImageHandle> own_;
  std::map<std::string, std::string> registered_;
};

TPageView::TPageView(QWidget* parent)
    : QWidget(parent),
      canvas_(std::make_unique<TOrlixQtCanvas>()),
      container_(std::make_unique<TPageContainer>(*this, *canvas_)) {
  // Without tracking, Qt sends move events only while a button is held, and links would not react
  // to hovering.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The document refers to the container and the container frees its pictures through the canvas, so
// they go in that order, and the canvas last as a member.
TPageView::~TPageView() {
  document_.reset();
  container_.reset();
}

std::string TPageView::FontCss() const {
  // QFontInfo gives the pixel size actually in use; QFont itself reports -1 for a font set in
  // points.
  int px = QFontInfo(font()).pixelSize();
  if (px <= 0) px = 12;
  const QColor c = palette().color(QPalette::ButtonText);
  char buf[256];
  std::snprintf(buf, sizeof buf, "font:%dpx \"%s\";color:#%.2x%.2x%.2x", px, font().family().toUtf8().constData(),
                c.red(), c.green(), c.blue());
  return buf;
}

void TPageView::LoadPage(const std::string& html) { LoadHtml(html, IsGuiDark()); }

void TPageView::LoadHtml(const std::string& html, bool dark) {
  // Set before the document is created, because the container reads it when asked for the
  // preferred scheme.
  dark_ = dark;
  document_.reset();
  container_->ClientWidth = static_cast<float>(std::max(1, width()));
  container_->ClientHeight = static_cast<float>(std::max(1, height()));
  document_ = TOrlixDocument::CreateFromString(html, container_.get(), "", "");
  // Marks the new document as not laid out, as no real width equals -1.
  laidOutWidth_ = -1;
  FitHeight();
  update();
}

void TPageView::RegisterImage(const std::string& name, const std::string& svgText) {
  container_->Register(name, svgText);
}

void TPageView::Layout() {
  if (!document_) return;
  const float w = static_cast<float>(std::max(1, width()));
  if (w == laidOutWidth_) return;
  container_->ClientWidth = w;
  document_->Render(w);
  laidOutWidth_ = w;
}

// Lays the document out at the given width and leaves it so; Layout brings it back to the widget's
// width before the next paint. The height is rounded up, so 120.2 gives 121 and the last row is
// not cut off.
int TPageView::ContentHeight(int width) {
  if (!document_) return 0;
  container_->ClientWidth = static_cast<float>(std::max(1, width));
  document_->Render(static_cast<float>(std::max(1, width)));
  laidOutWidth_ = static_cast<float>(std::max(1, width));
  return static_cast<int>(std::ceil(document_->GetHeight()));
}

void TPageView::FitHeight() {
  if (!document_) return;
  setFixedHeight(std::max(1, ContentHeight(width())));
}

// Without a selection it selects everything, reads it and clears the selection again. Only that
// full text is trimmed, of spaces and control characters at both ends (bytes below 33); a
// selection is returned as it is.
std::string TPageView::Text() {
  if (!document_) return "";
  std::string text;
  if (document_->HasSelection()) {
    document_->GetSelectedText(text);
    return text;
  }
  document_->SelectAll();
  document_->GetSelectedText(text);
  document_->ClearSelection();
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) < 33) ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) < 33) --b;
  return text.substr(a, b - a);
}

QSize TPageView::sizeHint() const { return QSize(400, height()); }

void TPageView::paintEvent(QPaintEvent*) {
  if (!document_) return;
  // ContentHeight may have been called with another width since the last paint.
  Layout();
  canvas_->BeginPaint(this);
  document_->Draw(nullptr, 0, 0, TOrlixPosition::Make(0, 0, static_cast<float>(width()), static_cast<float>(height())));
  canvas_->EndPaint();
}

void TPageView::resizeEvent(QResizeEvent*) {
  // Fixing the height causes another resize event. By then the width equals the one laid out, so
  // that event does nothing and the chain ends.
  if (document_ && static_cast<float>(width()) != laidOutWidth_) {
    const int h = ContentHeight(width());
    if (h != height()) setFixedHeight(std::max(1, h));
  }
}

void TPageView::mousePressEvent(QMouseEvent* e) {
  if (!document_ || e->button() != Qt::LeftButton) return;
  const float x = static_cast<float>(e->position().x()), y = static_cast<float>(e->position().y());
  // The document is drawn at the widget's origin, so the same coordinates serve for both pairs. A
  // repaint follows only if the document reports a change.
  if (document_->OnLButtonDown(x, y, x, y)) update();
}

void TPageView::mouseReleaseEvent(QMouseEvent* e) {
  if (!document_ || e->button() != Qt::LeftButton) return;
  const float x = static_cast<float>(e->position().x()), y = static_cast<float>(e->position().y());
  if (document_->OnLButtonUp(x, y, x, y)) update();
}

void TPageView::mouseMoveEvent(QMouseEvent* e) {
  if (!document_) return;
  const float x = static_cast<float>(e->position().x()), y = static_cast<float>(e->position().y());
  if (document_->OnMouseOver(x, y, x, y)) update();
}
