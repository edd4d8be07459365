// The HTML view control: the one widget through which the desktop program shows engine content. It
// owns a Qt canvas and a view core and forwards painting, sizing, keys, the pointer, the wheel, the
// input method and timers to the core.
//
// How the control maps onto Qt (decided once, here):
// - The control is a QWidget that paints through TOrlixQtCanvas on itself in paintEvent; the
//   clip is the paint event's rectangle. Qt's logical pixels are CSS px at zoom 1 (Qt applies the
//   screen's device-pixel ratio itself), so the host scale factor is 1 and Scale = Zoom.
// - Timers (caret 530 ms, auto-scroll, fade, animations) are made by a TOrlixClock: QTimers on the
//   Qt clock, or a test's fake clock passed to the constructor.
// - Keys: Qt's key codes become the Windows virtual-key numbers the core and the document's
//   fields understand; Tab and Shift+Tab go to the core first and leave the control through Qt's
//   focus chain only when no link or control is left to focus.
// - The input method: inputMethodQuery(Qt::ImCursorRectangle) answers the focused field's caret;
//   committed text arrives as a key press.
// - The clipboard is QClipboard (plain text); the text fields' clipboard is bound to it too.
// - Cursors by the CSS cursor names: pointer -> PointingHandCursor, text -> IBeamCursor,
//   crosshair -> CrossCursor, move -> SizeAllCursor, any other -> ArrowCursor.
// - Shown and hidden: showEvent resumes and hideEvent pauses the image animations.
// - No picture holds the window up: an SVG picture or an animation (GIF, APNG, animated WebP)
//   that takes longer than kDecodeWaitMs to read goes on being read on a worker thread and appears
//   when it is done, and an SVG picture draws for at most kPictureTimeMs per paint, leaving out
//   what is left.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/view/Orlix.HtmlViewCore.h"

class TOrlixQtCanvas;

// OrlixHtmlEscape (Orlix.Utils), line breaks to LF, a tab as four spaces, every pair of spaces as " &nbsp;", every LF
// as "<br>".
std::string OrlixTextToHtml(const std::string& text);

// Formats one placeholder ("%" and its text up to the conversion letter, the explicit index left
// out) with the argument at Index; nothing when there is no such argument.
using TOrlixPlaceholderFormatter =
    std::function<std::optional<std::string>(size_t index, std::string_view placeholder)>;
// HTML from a message format whose arguments stand out: the literal text as OrlixTextToHtml, each
// formatted argument converted the same way and set in "<b>". A placeholder is '%', optional
// digits and ':' naming the argument (else the next one), then width and precision (digits, '-',
// '.', '*') and one of the letters d e f g m n p s u x in either case; "%%" is "%". After a
// placeholder the running index is its index + 1 + the number of '*' in it. A placeholder the
// formatter has no argument for stays in the text as written, and a '%' that starts no
// placeholder ("100% sure") is literal text.
std::string OrlixFormatHtmlMessage(std::string_view format, const TOrlixPlaceholderFormatter& formatter);

class TOrlixHtmlView : public QWidget {
 public:
  static constexpr int kDecodeWaitMs = 30;
  static constexpr uint64_t kPictureTimeMs = 200;

  // Clock: the time source of the timers (null: the Qt clock).
  explicit TOrlixHtmlView(QWidget* parent = nullptr, TOrlixClock* clock = nullptr);
  ~TOrlixHtmlView() override;

  // HTML or SVG text; raises EOrlixBinaryContent for binary data.
  void LoadHtml(const std::string& html, const std::string& baseUrl = "");
  void AddImage(const std::string& name, const std::string& bytes) { Core->AddImage(name, bytes); }
  // The current document (null before a load or for SVG).
  TOrlixDocument* GetDocument() const { return Core->GetDocument(); }
  TOrlixHtmlViewCore& GetCore() { return *Core; }
  void SetZoom(double zoom) { Core->SetZoom(zoom); }
  double Zoom() const { return Core->GetZoom(); }
  void SetColorScheme(TOrlixColorScheme scheme) { Core->SetColorScheme(scheme); }
  void SetLanguage(const std::string& tag) { Core->SetLanguage(tag); }
  void SetBaseUrl(const std::string& url) { Core->SetBaseUrl(url); }
  void SetUserCss(const std::string& css) { Core->SetUserCss(css); }
  // The colour behind the page; unset (or an invalid colour), the canvas of the colour scheme:
  // white, or dark grey in the dark scheme.
  void SetBackgroundColor(const QColor& color);
  // The height of the laid-out document at the control's width, in window px.
  int DocumentHeight();

  // A link other than "#fragment" was activated: its element and href.
  std::function<void(TOrlixElement*, const std::string&)> OnAnchorClick;
  std::function<bool(TOrlixElement*)> OnElementClick;
  std::function<bool(const std::string&, std::string&)> OnFetchUrl;

  QSize sizeHint() const override { return QSize(400, 300); }
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void BindHost();

  std::unique_ptr<TOrlixClock> OwnClock;
  TOrlixClock* Clock;
  std::unique_ptr<TOrlixQtCanvas> Canvas;
  std::unique_ptr<TOrlixHtmlViewCore> Core;
  std::unique_ptr<TOrlixTimer> CaretTimer;
  QColor Background;  // invalid: the scheme's canvas
};
