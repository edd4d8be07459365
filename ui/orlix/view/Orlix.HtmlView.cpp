/*
 * Turns plain text and message formats into HTML, and ties a Qt widget to the view core that does
 * the real work. Qt events enter through the widget's overrides, become the core's key numbers,
 * shift flags and positions, and go on to Core. Core answers through the Host callbacks set in
 * BindHost, which repaint, set the cursor or reach the clipboard. Core refers to the canvas and
 * the clock, so both are made before it and outlive it, and the caret timer, which calls into
 * Core, goes first at destruction.
 */
#include "ui/orlix/view/Orlix.HtmlView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.ElTextInput.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/paint/Orlix.Canvas.Qt.h"

// Escaping comes first, as the tags and entities added later would otherwise be escaped too. The
// first pass leaves LF as the sole line break and no tabs, so the second has just spaces and LF to
// look for.
std::string OrlixTextToHtml(const std::string& text) {
  const std::string escaped = OrlixHtmlEscape(text);
  std::string lf;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\r') {
      lf += '\n';
      // CR LF is one break, not two; a lone CR also gives one LF.
      if (i + 1 < escaped.size() && escaped[i + 1] == '\n') ++i;
    } else if (escaped[i] == '\t') {
      lf += "    ";
    } else {
      lf += escaped[i];
    }
  }
  std::string out;
  for (size_t i = 0; i < lf.size(); ++i) {
    // HTML collapses runs of spaces, so pairs are taken from the left. Three spaces become a
    // space, a non-breaking space and a space; a tab, by now four spaces, becomes two such pairs.
    if (lf[i] == ' ' && i + 1 < lf.size() && lf[i + 1] == ' ') {
      out += " &nbsp;";
      ++i;
    } else if (lf[i] == '\n') {
      out += "<br>";
    } else {
      out += lf[i];
    }
  }
  return out;
}

namespace {

// Setting bit 0x20 folds an ASCII letter to lower case, 'D' (0x44) to 'd' (0x64), so one list
// serves both cases.
bool IsConversionLetter(char c) {
  const char lower = static_cast<char>(c | 0x20);
  return c >= 'A' && std::string_view("defgmnpsux").find(lower) != std::string_view::npos;
}

// Width, precision and the left-justify sign; anything else ends a would-be placeholder.
bool IsSpecifierChar(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '*' || c == '-'; }

}  // namespace

// Literal text is gathered raw and converted in one go when an argument or the end is reached, so
// OrlixTextToHtml sees a pair of spaces or a CR LF whole. Indexes count from 0: in "%1:s, %s" the
// first placeholder takes argument 1 and sets running to 2, which the second one takes.
std::string OrlixFormatHtmlMessage(std::string_view format, const TOrlixPlaceholderFormatter& formatter) {
  std::string html, literal;
  size_t running = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      literal += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      literal += '%';
      ++i;
      continue;
    }
    // An explicit index: digits followed by ':'.
    size_t j = i + 1, index = running;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    size_t rest = i + 1;
    // At most nine digits keep std::stoul in range. Digits without ':' are a width: in "%5d" rest
    // stays just after the '%' and the 5 is read again below.
    if (j > i + 1 && j < format.size() && format[j] == ':' && j - (i + 1) <= 9) {
      index = std::stoul(std::string(format.substr(i + 1, j - (i + 1))));
      rest = j + 1;
    }
    size_t end = rest;
    while (end < format.size() && IsSpecifierChar(format[end])) ++end;
    if (end >= format.size() || !IsConversionLetter(format[end])) {
      // Just the '%' becomes text; the characters after it are scanned as usual, so a placeholder
      // among them is still found.
      literal += format[i];
      continue;
    }
    const std::string placeholder = "%" + std::string(format.substr(rest, end + 1 - rest));
    // The formatter gets "%1:5d" as "%5d". Its view points into a local string, so it must not be
    // kept after the call.
    const std::optional<std::string> value = formatter ? formatter(index, placeholder) : std::nullopt;
    if (!value) {
      literal.append(format.substr(i, end + 1 - i));
    } else {
      html += OrlixTextToHtml(literal) + "<b>" + OrlixTextToHtml(*value) + "</b>";
      literal.clear();
    }
    // This also runs when no argument was found, so later placeholders keep their numbers. "%*d"
    // at index 0 stands for two arguments, the width and the value, and leaves running at 2.
    running = index + 1 + static_cast<size_t>(std::count(placeholder.begin(), placeholder.end(), '*'));
    i = end;
  }
  return html + OrlixTextToHtml(literal);
}

namespace {

// Qt's key to the Windows virtual-key number the core understands; 0 for none.
int32_t VirtualKey(const QKeyEvent& e) {
  const int k = e.key();
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return k;  // the same numbers
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return k;
  switch (k) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return okTab;
    case Qt::Key_Backspace:
      return okBack;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return okReturn;
    case Qt::Key_PageUp:
      return okPageUp;
    case Qt::Key_PageDown:
      return okPageDown;
    case Qt::Key_End:
      return okEnd;
    case Qt::Key_Home:
      return okHome;
    case Qt::Key_Left:
      return okLeft;
    case Qt::Key_Up:
      return okUp;
    case Qt::Key_Right:
      return okRight;
    case Qt::Key_Down:
      return okDown;
    case Qt::Key_Delete:
      return okDelete;
    // '=' counts as plus, so Ctrl with that key zooms in without Shift.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      return (e.modifiers() & Qt::KeypadModifier) ? okAdd : okPlus;
    case Qt::Key_Minus:
      return (e.modifiers() & Qt::KeypadModifier) ? okSubtract : okMinus;
    default:
      return 0;
  }
}

uint32_t ShiftState(Qt::KeyboardModifiers m, int key) {
  uint32_t s = 0;
  // VirtualKey maps Backtab to the plain Tab number, so the direction survives only in this flag.
  if ((m & Qt::ShiftModifier) || key == Qt::Key_Backtab) s |= oksShift;
  if (m & Qt::AltModifier) s |= oksAlt;
  if (m & Qt::ControlModifier) s |= oksCtrl;
  return s;
}

Qt::CursorShape CursorShape(int kind) {
  switch (kind) {
    case ckPointer:
      return Qt::PointingHandCursor;
    case ckText:
      return Qt::IBeamCursor;
    case ckCrosshair:
      return Qt::CrossCursor;
    case ckMove:
      return Qt::SizeAllCursor;
    default:
      return Qt::ArrowCursor;
  }
}

}  // namespace

TOrlixHtmlView::TOrlixHtmlView(QWidget* parent, TOrlixClock* clock) : QWidget(parent) {
  if (!clock) {
    OwnClock = std::make_unique<TOrlixQtClock>();
    clock = OwnClock.get();
  }
  Clock = clock;
  // Qt does not clear the background first, so each paint must cover its whole rectangle;
  // Core->Paint begins by filling it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_InputMethodEnabled);
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt reports moves only while a button is held, and hover effects and cursor
  // changes would be lost.
  setMouseTracking(true);
  // Qt holds back the resize event of a widget that is not shown yet, so resizeEvent does not run
  // here while Core is still null.
  resize(400, 300);
  Canvas = std::make_unique<TOrlixQtCanvas>();
  Core = std::make_unique<TOrlixHtmlViewCore>(*Canvas, *Clock);
  Core->GetContainer().DecodeWaitMs = kDecodeWaitMs;
  Canvas->PictureTimeLimit = {[clock] { return clock->NowMs(); }, kPictureTimeMs};
  BindHost();
  CaretTimer = Clock->MakeTimer([this] { Core->BlinkCaret(); });
  CaretTimer->Start(TOrlixHtmlViewCore::kCaretMs);
  // The clipboard hooks are global and set once, by the first view that finds them empty. They
  // capture nothing, so they stay valid after that view is gone.
  if (!OrlixClipboard.Set) {
    OrlixClipboard.Set = [](const std::string& text) {
      QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    };
    OrlixClipboard.Get = [] { return QGuiApplication::clipboard()->text().toStdString(); };
  }
}

TOrlixHtmlView::~TOrlixHtmlView() {
  // The order matters: the timer's callback uses Core, and Core holds a reference to the canvas.
  CaretTimer.reset();
  Core.reset();
  Canvas.reset();
}

void TOrlixHtmlView::BindHost() {
  TOrlixHtmlViewCore::THost& h = Core->Host;
  h.Invalidate = [this] { update(); };
  h.InvalidateRect = [this](const TOrlixPosition& r) {
    // Edges are rounded outwards so no partly covered pixel is missed: X 10.4 with width 5.2 gives
    // left 10 and right 16.
    const int left = int(std::floor(r.X)), top = int(std::floor(r.Y));
    const int right = int(std::ceil(r.X + r.Width)), bottom = int(std::ceil(r.Y + r.Height));
    update(QRect(left, top, right - left, bottom - top));
  };
  h.SetCursor = [this](int kind) { setCursor(CursorShape(kind)); };
  h.SetFocus = [this] { setFocus(Qt::MouseFocusReason); };
  h.GetClientWidth = [this] { return float(width()); };
  h.GetClientHeight = [this] { return float(height()); };
  h.GetScaleFactor = [] { return 1.0f; };
  h.GetBackgroundColor = [this] {
    // An invalid colour means none was set. A valid one is made opaque, whatever its alpha.
    if (!Background.isValid()) return Core->GetContainer().CanvasColor();
    return TOrlixWebColor::Make(uint8_t(Background.red()), uint8_t(Background.green()), uint8_t(Background.blue()),
                                255);
  };
  h.CopyText = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
  h.IsFocused = [this] { return hasFocus(); };
  h.RestartCaretTimer = [this] { CaretTimer->Start(TOrlixHtmlViewCore::kCaretMs); };
  h.UpdateImeWindow = [] { QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle); };
  // The wrappers look up the public handlers at the time of the call, so a handler may be set or
  // replaced after construction. An unset one counts as not handled.
  Core->OnAnchorClick = [this](TOrlixElement* el, const std::string& url) {
    if (OnAnchorClick) OnAnchorClick(el, url);
  };
  Core->OnElementClick = [this](TOrlixElement* el) { return OnElementClick ? OnElementClick(el) : false; };
  Core->OnFetchUrl = [this](const std::string& url, std::string& bytes) {
    return OnFetchUrl ? OnFetchUrl(url, bytes) : false;
  };
}

void TOrlixHtmlView::LoadHtml(const std::string& html, const std::string& baseUrl) { Core->LoadHtml(html, baseUrl); }

void TOrlixHtmlView::SetBackgroundColor(const QColor& color) {
  Background = color;
  update();
}

int TOrlixHtmlView::DocumentHeight() {
  // The height is stale until the pending layout has run. It is in CSS px and is scaled and
  // rounded up: 100.2 at zoom 1.5 gives 151.
  Core->LayoutIfNeeded();
  return int(std::ceil(Core->GetContentHeight() * Core->GetScale()));
}

QVariant TOrlixHtmlView::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (query == Qt::ImCursorRectangle || query == Qt::ImEnabled) {
    float x = 0, y = 0, h = 0;
    TOrlixDocument* doc = Core->GetDocument();
    const bool caret = doc && doc->GetCaretPosition(x, y, h);
    // The input method is enabled only while the document reports a caret, which means typed text
    // has a place to go.
    if (query == Qt::ImEnabled) return caret;
    if (!caret) return QRect();
    const double s = Core->GetScale();
    // The caret is in document px. Only Y is scrolled, so with Y 500, ScrollY 450 and scale 2 it
    // lands at 100.
    return QRect(int(std::lround(x * s)), int(std::lround((y - Core->GetScrollY()) * s)), 1, int(std::lround(h * s)));
  }
  return QWidget::inputMethodQuery(query);
}

bool TOrlixHtmlView::event(QEvent* e) {
  // Tab and Shift+Tab move through the page's links and controls first; past the last one they
  // leave the control through Qt's focus chain.
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
        !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      // This has to happen in event(), since QWidget::event moves the focus on Tab before
      // keyPressEvent would see the key. When KeyDown returns false, that default takes over.
      if (Core->KeyDown(okTab, ShiftState(k->modifiers(), k->key()), false)) {
        k->accept();
        return true;
      }
    }
  }
  return QWidget::event(e);
}

void TOrlixHtmlView::paintEvent(QPaintEvent* e) {
  // Set before each paint, so a new size or a screen with another pixel ratio is picked up.
  Canvas->SetSize(width(), height(), float(devicePixelRatioF()));
  const QRect r = e->rect();
  Core->Paint(this, TOrlixPosition::Make(float(r.x()), float(r.y()), float(r.width()), float(r.height())));
}

void TOrlixHtmlView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Core->Resize();
}

void TOrlixHtmlView::mousePressEvent(QMouseEvent* e) {
  QWidget::mousePressEvent(e);
  const QPoint p = e->position().toPoint();
  Core->MouseDown(e->button() == Qt::LeftButton, false, p.x(), p.y());
}

void TOrlixHtmlView::mouseDoubleClickEvent(QMouseEvent* e) {
  QWidget::mouseDoubleClickEvent(e);
  // Qt sends the second press of a double click as this event in place of a press, so it goes on
  // as a MouseDown with the flag set.
  const QPoint p = e->position().toPoint();
  Core->MouseDown(e->button() == Qt::LeftButton, true, p.x(), p.y());
}

void TOrlixHtmlView::mouseMoveEvent(QMouseEvent* e) {
  QWidget::mouseMoveEvent(e);
  const QPoint p = e->position().toPoint();
  Core->MouseMove(p.x(), p.y());
}

void TOrlixHtmlView::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  const QPoint p = e->position().toPoint();
  Core->MouseUp(e->button() == Qt::LeftButton, p.x(), p.y());
}

void TOrlixHtmlView::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  Core->MouseLeave();
}

void TOrlixHtmlView::wheelEvent(QWheelEvent* e) {
  // The wheel never reaches the parent, also when the view cannot scroll.
  const QPoint p = e->position().toPoint();
  const int delta = e->angleDelta().y();
  // A purely sideways wheel has a vertical delta of 0. Passed on with Ctrl held, it would zoom
  // out, as the core takes anything below 1 as that direction.
  if (delta != 0) Core->MouseWheel(delta, (e->modifiers() & Qt::ControlModifier) != 0, p.x(), p.y());
  e->accept();
}

void TOrlixHtmlView::keyPressEvent(QKeyEvent* e) {
  const int32_t key = VirtualKey(*e);
  const bool ctrl = (e->modifiers() & Qt::ControlModifier) != 0;
  // Commands come before text. A plain 'a' has a key number too, but unless the core uses it,
  // KeyDown returns false and the letter goes on to KeyPress.
  if (key != 0 && Core->KeyDown(key, ShiftState(e->modifiers(), e->key()), ctrl)) {
    e->accept();
    return;
  }
  const QString text = e->text();
  // The isPrint test keeps out control characters, such as the text Qt delivers with Backspace or
  // Escape.
  if (!ctrl && !text.isEmpty() && text.at(0).isPrint() && Core->KeyPress(text.toStdString())) {
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void TOrlixHtmlView::inputMethodEvent(QInputMethodEvent* e) {
  // Only committed text is used; an event that carries just composition text changes nothing.
  if (!e->commitString().isEmpty()) Core->KeyPress(e->commitString().toStdString());
  e->accept();
}

void TOrlixHtmlView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  Core->ResumeAnimations();
}

void TOrlixHtmlView::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  Core->PauseAnimations();
}
