#include "gui/GUI.Common.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVariant>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "gui/GUI.Lang.h"
#include "gui/platform/DarkMode.h"
#include "gui/platform/OSUtil.h"
#include "gui/platform/WindowReport.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/view/Orlix.HtmlView.h"
#include "ui/tree/Brisel.Core.h"

namespace {

TBoxHost* BoxHost = nullptr;

bool EndsWithPunctuation(const std::string& s) {
  return !s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == '?');
}

int32_t Show(const TBoxRequest& request) {
  // No message box yet: answer as if it was closed.
  if (!BoxHost)
    return request.CancelButton >= 0 ? request.CancelButton : static_cast<int32_t>(request.Buttons.size()) - 1;
  return BoxHost->ShowBox(request);
}

TBoxRequest Request(TBoxKind kind, const std::string& html) {
  TBoxRequest r;
  r.Kind = kind;
  r.Html = html;
  r.Scheme = ViewColorScheme();
  return r;
}

}  // namespace

const char* const kBoxExtraCss = ".detail{margin-top:8px;font-size:90%;opacity:.7}";

void SetBoxHost(TBoxHost* host) { BoxHost = host; }

std::string BoxText(const std::string& text) { return BreakLongWords(OrlixTextToHtml(text)); }

std::string BoxFormat(std::string_view format, std::initializer_list<TFmtArg> args) {
  return BreakLongWords(
      OrlixFormatHtmlMessage(format, [&](size_t index, std::string_view placeholder) -> std::optional<std::string> {
        if (index >= args.size()) return std::nullopt;
        return FormatMsg(placeholder, {args.begin()[index]});
      }));
}

namespace {

constexpr size_t kTipColumns = 80;

// text with each line longer than columns characters broken at its last space within them (or,
// where a word alone is longer, at the first space after it).
std::string BreakAtSpaces(const std::string& text, size_t columns) {
  std::string out = text;
  size_t lineStart = 0, chars = 0;
  size_t lastSpace = std::string::npos;  // the byte of the last space on the line
  size_t charsAtSpace = 0;               // the line's characters up to and with that space
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == '\n') {
      lineStart = i + 1;
      chars = 0;
      lastSpace = std::string::npos;
      continue;
    }
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte of the character before
    ++chars;
    if (chars > columns && lastSpace != std::string::npos) {
      out[lastSpace] = '\n';
      lineStart = lastSpace + 1;
      chars -= charsAtSpace;
      lastSpace = std::string::npos;
    }
    if (c != ' ' || i == lineStart) continue;
    if (chars > columns) {
      // A word longer than the line ends here: the break comes at once.
      out[i] = '\n';
      lineStart = i + 1;
      chars = 0;
      continue;
    }
    lastSpace = i;
    charsAtSpace = chars;
  }
  return out;
}

}  // namespace

std::string ToolTipText(const std::string& plain) {
  if (plain.empty()) return plain;
  const std::string lines = BreakAtSpaces(plain, kTipColumns);
  const QString text = QString::fromStdString(lines);
  if (!Qt::mightBeRichText(text)) return lines;
  return "<p style=\"white-space:pre\">" + text.toHtmlEscaped().toStdString() + "</p>";
}

namespace {

// The byte length of the piece of HTML at i that counts as one character of a word: a tag (no
// character, returned as 0 through isTag), a character reference, or one UTF-8 character.
size_t HtmlPieceAt(const std::string& html, size_t i, bool& isTag) {
  isTag = false;
  if (html[i] == '<') {
    const size_t end = html.find('>', i);
    isTag = true;
    return end == std::string::npos ? html.size() - i : end + 1 - i;
  }
  if (html[i] == '&') {
    const size_t end = html.find(';', i);
    if (end != std::string::npos && end - i <= 10) return end + 1 - i;
  }
  size_t n = 1;
  while (i + n < html.size() && (static_cast<unsigned char>(html[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

namespace {

// One character of a long word: its bytes in the HTML and its code point (0 for a character
// reference).
struct TWordChar {
  size_t At, Size;
  uint32_t Code;
};

// The word's characters from i to end, tags left out.
std::vector<TWordChar> WordChars(const std::string& html, size_t i, size_t end) {
  std::vector<TWordChar> chars;
  bool isTag = false;
  for (size_t at = i; at < end;) {
    const size_t n = HtmlPieceAt(html, at, isTag);
    if (!isTag) {
      size_t pos = at + 1;
      chars.push_back({at, n, html[at] == '&' ? 0 : Utf8ReadChar(html, pos)});
    }
    at += n;
  }
  return chars;
}

// The characters after which a word of more than kLongWord characters gets a break: every kPiece
// characters, but never where the next line would start with a closing mark (。 、 ） 」 ！ …) or
// this one end with an opening bracket (「 （ …): such a break moves back, so the character before
// the mark goes with it, or forward when the whole piece offers no other place.
std::vector<bool> LongWordBreaks(const std::vector<TWordChar>& chars, size_t piece) {
  const size_t count = chars.size();
  const auto allowed = [&](size_t k) {
    return k + 1 < count && !IsNoLineEndChar(chars[k].Code) && !IsNoLineStartChar(chars[k + 1].Code);
  };
  std::vector<bool> breakAfter(count, false);
  for (size_t start = 0; start + piece < count;) {
    size_t k = start + piece - 1;
    while (k > start && !allowed(k)) --k;
    if (!allowed(k)) {
      k = start + piece - 1;
      while (k + 1 < count && !allowed(k)) ++k;
      if (!allowed(k)) break;
    }
    breakAfter[k] = true;
    start = k + 1;
  }
  return breakAfter;
}

}  // namespace

std::string BreakLongWords(const std::string& html) {
  constexpr size_t kLongWord = 40;
  constexpr size_t kPiece = 20;
  std::string out;
  size_t i = 0;
  bool isTag = false;
  while (i < html.size()) {
    // One word: up to a space or a tag that ends the line.
    size_t end = i;
    while (end < html.size() && html[end] != ' ' && html[end] != '\n') {
      const size_t n = HtmlPieceAt(html, end, isTag);
      if (isTag && html.compare(end, 3, "<br") == 0) break;
      end += n;
    }
    const std::vector<TWordChar> chars = WordChars(html, i, end);
    if (chars.size() <= kLongWord) {
      out.append(html, i, end - i);
    } else {
      // Each break goes right after its character, before any tag that follows it.
      const std::vector<bool> breakAfter = LongWordBreaks(chars, kPiece);
      size_t from = i;
      for (size_t k = 0; k < chars.size(); ++k) {
        if (!breakAfter[k]) continue;
        const size_t to = chars[k].At + chars[k].Size;
        out.append(html, from, to - from);
        out += "<wbr>";
        from = to;
      }
      out.append(html, from, end - from);
    }
    if (end == i) {
      // A space, a line end or a <br>: copied as it is.
      const size_t n = html[i] == '<' ? HtmlPieceAt(html, i, isTag) : 1;
      out.append(html, i, n);
      end = i + n;
    }
    i = end;
  }
  return out;
}

int32_t ShowHtmlBox(TBoxKind kind, const std::string& html, const std::vector<std::string>& buttons) {
  TBoxRequest r = Request(kind, html);
  r.Buttons = buttons;
  if (buttons.size() == 2) {
    r.DefaultButton = 0;
    r.CancelButton = 1;
  }
  return Show(r);
}

void ShowError(const std::string& text) { Show(Request(bkError, BoxText(text))); }
void ShowInformation(const std::string& text) { Show(Request(bkInformation, BoxText(text))); }
void ShowWarning(const std::string& text) { Show(Request(bkWarning, BoxText(text))); }

std::string ErrorWithDetailHtml(std::string_view format, std::initializer_list<TFmtArg> args,
                                const std::string& detail) {
  std::string html = BoxFormat(format, args);
  if (!detail.empty()) {
    html += "<div class=\"detail\">" + BoxText(detail) + (EndsWithPunctuation(detail) ? "" : ".") + "</div>";
  }
  return html;
}

void ShowErrorWithDetail(std::string_view format, std::initializer_list<TFmtArg> args, const std::string& detail) {
  Show(Request(bkError, ErrorWithDetailHtml(format, args, detail)));
}

bool AskQuestion(const std::string& text, const std::string& first, const std::string& second) {
  return ShowHtmlBox(bkQuestion, BoxText(text), {first, second}) == 0;
}

bool AskQuestionFmt(std::string_view format, std::initializer_list<TFmtArg> args, const std::string& first,
                    const std::string& second) {
  return ShowHtmlBox(bkQuestion, BoxFormat(format, args), {first, second}) == 0;
}

bool IsBoxShowing() { return BoxHost && BoxHost->IsBoxShowing(); }

bool IsDarkTheme() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  const QColor c = QGuiApplication::palette().color(QPalette::Active, QPalette::Button);
  return c.red() * 299 + c.green() * 587 + c.blue() * 114 < 128000;
}

int32_t ViewColorScheme() { return IsDarkTheme() ? kSchemeDark : kSchemeLight; }

void SwitchToDarkMode() {
  try {
    if (GetOSUtil().AppsUseDarkTheme()) TDarkMode::Instance().Apply();
  } catch (...) {
    // The program stays light.
  }
  InstallAppStyle();
}

namespace {

// The desktop may answer an opening only after the call returned (xdg-open finds no program for
// it): such a failure shows the same box as one the call answered at once.
TOSUtil& Opener() {
  TOSUtil& os = GetOSUtil();
  os.SetOpenFailed([](const std::string& target, const std::string& detail) { ShowCannotOpen(target, detail); });
  return os;
}

}  // namespace

bool OpenUrl(const std::string& url) { return Opener().ShellOpen(url); }

namespace {

// Read while the window manager is still framing a window, the frame has negative sides.
bool IsWholeFrame(const QMargins& m) { return m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0; }

// The frame the toolkit has read for a window: none before the window manager framed it.
QMargins ReadFrame(const QWidget* window) {
  const QRect outer = window->frameGeometry(), inner = window->geometry();
  return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                  outer.bottom() - inner.bottom());
}

// An allowance for a title bar and borders.
QMargins FrameAllowance(const QWidget* window) {
  const int border = window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
  return QMargins(border, window->style()->pixelMetric(QStyle::PM_TitleBarHeight) + border, border, border);
}

// The frame a window's place is reckoned with: the one the window manager gave it, or before it
// is known the allowance.
QMargins FrameMargins(const QWidget* window) { return UsableFrame(ReadFrame(window), FrameAllowance(window)); }

// The frame of a window on the screen, which a dialog is centred on: without a window manager it
// has none.
QRect OwnerFrame(const QWidget* owner) {
  const QMargins read = ReadFrame(owner);
  return owner->geometry().marginsAdded(IsWholeFrame(read) ? read : FrameAllowance(owner));
}

// The work area of the screen under the middle of a window, or of the one it is on.
QRect WorkAreaOf(const QWidget* window) {
  const QScreen* screen = QGuiApplication::screenAt(window->geometry().center());
  if (!screen) screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

QSize Shrunk(QSize size, const QMargins& m) { return size - QSize(m.left() + m.right(), m.top() + m.bottom()); }

bool IsMaximisedOrHidden(const QWidget* window) {
  return !window->isVisible() ||
         (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
}

// Puts a window's client area at `client` (moving it by the frame's corner, as the toolkit does).
// The toolkit hands the size a window took while hidden (a dialog's layout, fitted to its page) to
// the window system only as it maps the window, after its show event; a move before that goes to
// the X server with the size the window was made with (a dialog's first 100x30), and a report of
// that size centres the dialog's corner, not its middle, on its owner. So the size goes first.
void MoveClientTo(QWidget* window, QPoint client) {
  const QPoint shift = client - window->geometry().topLeft();
  if (shift.isNull()) return;
  if (QWindow* handle = window->windowHandle(); handle && handle->size() != window->size())
    handle->resize(window->size());
  window->move(window->pos() + shift);
}

// Fits a shown window (not maximised, full-screen or minimised) into its work area.
void PlaceWindow(QWidget* window) {
  if (IsMaximisedOrHidden(window)) return;
  const QRect work = WorkAreaOf(window);
  const QMargins frame = FrameMargins(window);
  const QSize room = Shrunk(work.size(), frame).expandedTo(QSize(1, 1));
  if (window->minimumSize() != window->maximumSize()) {
    if (window->minimumWidth() > room.width() || window->minimumHeight() > room.height())
      window->setMinimumSize(window->minimumSize().boundedTo(room));
    const QSize size = window->size().boundedTo(room).expandedTo(window->minimumSize());
    if (size != window->size()) window->resize(size);
  }
  MoveClientTo(window, PlacedClientPos(window->geometry(), frame, work, std::nullopt));
}

// The window a dialog belongs to, when it has one on the screen.
QWidget* OwnerOf(const QWidget* dialog) {
  QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
  return owner && owner->isVisible() && !owner->isMinimized() ? owner : nullptr;
}

// The place a dialog was last centred at, while it has not been moved since.
constexpr const char* kCentredAt = "pnxCentredAt";

// Centres a shown dialog on its owner, its frame within the owner's work area. A dialog's size
// may settle after it was shown (a page laid out at its width, a box fitted to its message): a
// place found for the size it had then, or the work area's corner where a size larger than
// the area was kept in reach, would be no place for the size it has now. A dialog with no size
// yet has no centre: its corner would go to the owner's middle.
void CentreOnOwner(QWidget* dialog) {
  const QWidget* owner = OwnerOf(dialog);
  if (!owner || !dialog->isVisible() || dialog->size().isEmpty()) return;
  MoveClientTo(dialog, PlacedClientPos(dialog->geometry(), FrameMargins(dialog), WorkAreaOf(owner), OwnerFrame(owner)));
}

// A window as the window system reports it; where the system cannot be asked, as the toolkit
// has it, its frame when the toolkit has read a whole one.
std::optional<TWindowReport> ReportOf(const QWidget* window) {
  if (SystemReportsWindows()) return SystemWindowReport(window);
  const QMargins frame = ReadFrame(window);
  if (!IsWholeFrame(frame)) return std::nullopt;
  return TWindowReport{window->geometry(), frame};
}

// After a window is shown, what the window system reports is checked until the window is seen
// in its place twice in a row (the same report a tick apart: the window manager is done with
// it): inside its work area and, for a dialog not moved since it was centred, centred on its
// owner. A window found elsewhere is moved there, at the window system itself when the toolkit
// believes it is there already. The checks end with the first settled placement, or a few
// seconds after showing, so a window the user moves later is never pulled back by them.
class TPlacementCheck : public QObject {
 public:
  static constexpr const char* kName = "pnxPlacementCheck";
  explicit TPlacementCheck(QWidget* window) : QObject(window), window_(window) {
    setObjectName(kName);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  }
  static void Start(QWidget* window) {
    auto* check = static_cast<TPlacementCheck*>(window->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly));
    if (!check) check = new TPlacementCheck(window);
    check->ticks_ = 0;
    check->last_.reset();
    check->timer_.start(kTickMs);
  }

 private:
  static constexpr int kTickMs = 100;
  static constexpr int kTicks = 50;

  void Tick() {
    if (IsMaximisedOrHidden(window_) || ++ticks_ > kTicks) {
      timer_.stop();
      return;
    }
    const std::optional<TWindowReport> now = ReportOf(window_);
    const bool steady = now && last_ == now;
    last_ = now;
    if (!steady) return;
    const bool centre =
        window_->windowType() == Qt::Dialog && window_->property(kCentredAt) == window_->geometry().topLeft();
    const QWidget* owner = centre ? OwnerOf(window_) : nullptr;
    std::optional<QRect> ownerFrame;
    if (owner) {
      const std::optional<TWindowReport> o = ReportOf(owner);
      if (!o) return;  // the owner is being framed too
      ownerFrame = o->Client.marginsAdded(o->Frame);
    }
    const QPoint to = PlacedClientPos(now->Client, now->Frame, WorkAreaOf(owner ? owner : window_), ownerFrame);
    const QPoint off = to - now->Client.topLeft();
    // A pixel of the scale factor's rounding is in place.
    if (std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1) {
      timer_.stop();
      return;
    }
    if (window_->geometry().topLeft() != to) {
      MoveClientTo(window_, to);
    } else if (!SystemMoveWindow(window_, to)) {
      timer_.stop();  // the toolkit's figures are the system's: nothing more to do
      return;
    }
    if (centre) window_->setProperty(kCentredAt, window_->geometry().topLeft());
    last_.reset();
  }

  QWidget* window_;
  QTimer timer_;
  int ticks_ = 0;
  std::optional<TWindowReport> last_;
};

// The application's filter behind KeepWindowsOnScreen.
class TWindowKeeper : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Resize && type != QEvent::Paint && type != QEvent::Move) return false;
    auto* window = qobject_cast<QWidget*>(watched);
    if (!window || !window->isWindow()) return false;
    const Qt::WindowType kind = window->windowType();
    if (kind != Qt::Window && kind != Qt::Dialog) return false;
    if (type == QEvent::Move) {
      // A dialog the window manager moved (one may place it again as it grows) is put back in reach;
      // a main window stays where it was moved. Before its first paint only the window manager
      // moves a dialog (placing it as it frames it, which may come after the dialog was centred):
      // it is centred again.
      if (kind == Qt::Dialog && event->spontaneous() && window->isVisible()) {
        if (window->property(kAwaitingFrame).toBool()) {
          Place(window, true);
        } else {
          PlaceWindow(window);
        }
      }
    } else if (type == QEvent::Show) {
      if (event->spontaneous()) return false;
      // After the window's own show handlers: a dialog is centred on its owner at the size it has
      // then, and kept so while its size settles, until it is moved.
      window->setProperty(kAwaitingFrame, true);
      window->setProperty(kCentredAt, QVariant());  // not centred yet
      // The show event comes before the window is mapped: a dialog placed now goes to the window
      // manager with a place of its own asked for, instead of being placed by the manager's rule
      // and then moved while the manager may still be framing it.
      if (kind == Qt::Dialog) CentreOnOwner(window);
      QMetaObject::invokeMethod(
          window, [window, kind] { Place(window, kind == Qt::Dialog); }, Qt::QueuedConnection);
      // The toolkit's figures may lag behind or be read in the middle of the framing: what the
      // window system reports decides in the end.
      TPlacementCheck::Start(window);
    } else if (type == QEvent::Resize) {
      if (window->isVisible())
        Place(window, kind == Qt::Dialog && window->property(kCentredAt) == window->geometry().topLeft());
    } else if (window->property(kAwaitingFrame).toBool()) {
      // The first paint usually comes after the window manager framed the window (when the frame
      // the toolkit read is not whole yet, the allowance stands in for it until the check).
      window->setProperty(kAwaitingFrame, false);
      Place(window, kind == Qt::Dialog && window->property(kCentredAt) == window->geometry().topLeft());
    }
    return false;
  }

 private:
  static void Place(QWidget* window, bool centre) {
    if (centre) CentreOnOwner(window);
    PlaceWindow(window);
    // Where its client area is: the window manager's frame moves the frame's corner, not that.
    if (centre) window->setProperty(kCentredAt, window->geometry().topLeft());
  }
  static constexpr const char* kAwaitingFrame = "pnxAwaitingFrame";
};

}  // namespace

QMargins UsableFrame(const QMargins& reported, const QMargins& allowance) {
  return IsWholeFrame(reported) && !reported.isNull() ? reported : allowance;
}

QPoint PlacedClientPos(const QRect& client, const QMargins& frame, const QRect& work,
                       const std::optional<QRect>& centreOn) {
  QRect outer = client.marginsAdded(frame);
  if (centreOn) outer.moveCenter(centreOn->center());
  return PlaceInWorkArea(outer, work).topLeft() + QPoint(frame.left(), frame.top());
}

QRect FitToWorkArea(const QWidget* window, QSize size) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  const QMargins frame = FrameMargins(window);
  size = size.boundedTo(Shrunk(work.size(), frame));
  const QSize outer = size.grownBy(frame);
  const QPoint corner(work.left() + (work.width() - outer.width()) / 2,
                      work.top() + (work.height() - outer.height()) / 2);
  // The client area starts below the title bar and inside the left border.
  return QRect(corner + QPoint(frame.left(), frame.top()), size);
}

QRect PlaceInWorkArea(const QRect& frame, const QRect& work) {
  const int x = std::max(work.left(), std::min(frame.left(), work.left() + work.width() - frame.width()));
  const int y = std::max(work.top(), std::min(frame.top(), work.top() + work.height() - frame.height()));
  return QRect(QPoint(x, y), frame.size());
}

void KeepWindowsOnScreen() {
  static TWindowKeeper* keeper = nullptr;
  if (keeper || !QCoreApplication::instance()) return;
  keeper = new TWindowKeeper(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(keeper);
}

void OpenOrSay(const std::string& url) {
  if (!OpenUrl(url)) ShowCannotOpen(url);
}

void ShowCannotOpen(const std::string& target, const std::string& detail) {
  ShowErrorWithDetail(Translate("%s could not be opened."), {target}, OpenerDetail(detail));
}

std::string OpenerDetail(const std::string& said) {
  constexpr size_t kLinesKept = 3;
  constexpr qsizetype kLineLimit = 300;
  QStringList lines;
  for (const QString& line : QString::fromStdString(said).split('\n')) {
    QString l = line.trimmed();
    if (l.isEmpty()) continue;
    if (l.size() > kLineLimit) l = l.left(kLineLimit - 1) + QChar(0x2026);
    // The opener's own word names the cause; what the programs it ran said around it does not.
    if (l.startsWith("xdg-open:")) return l.toStdString();
    lines.push_back(l);
  }
  while (static_cast<size_t>(lines.size()) > kLinesKept) lines.removeFirst();
  return lines.join('\n').toStdString();
}

bool ShowFileInFolder(const std::string& path) { return Opener().ShowInFolder(path); }

std::string TranslateHook(const std::string& text) { return Translate(text); }

QString StripAccelerators(const QString& caption) {
  QString out;
  out.reserve(caption.size());
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += caption[i];
  }
  return out;
}

namespace {

// The translation of a caption or hint as a form holds it; empty and "-" stay.
QString TranslatedCaption(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty() || t == "-") return text;
  return Tr(StripAccelerators(t));
}

void TranslateHeader(QTreeWidget* tree) {
  QTreeWidgetItem* header = tree->headerItem();
  if (!header) return;
  for (int i = 0; i < header->columnCount(); ++i) header->setText(i, TranslatedCaption(header->text(i)));
}

}  // namespace

void TranslateComponent(QObject* object) {
  if (!object) return;
  if (auto* action = qobject_cast<QAction*>(object)) {
    if (action->isSeparator()) return;
    // The hint first: an action without a hint of its own shows its text as the hint.
    const bool ownHint = action->toolTip() != StripAccelerators(action->text());
    if (ownHint) action->setToolTip(TranslatedCaption(action->toolTip()));
    action->setText(TranslatedCaption(action->text()));
    return;
  }
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return;
  // A tool button showing an action takes its texts from the action.
  if (auto* tool = qobject_cast<QToolButton*>(widget); tool && tool->defaultAction()) return;
  if (widget->isWindow() && !widget->windowTitle().isEmpty())
    widget->setWindowTitle(TranslatedCaption(widget->windowTitle()));
  if (!widget->toolTip().isEmpty()) widget->setToolTip(TranslatedCaption(widget->toolTip()));
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) button->setText(TranslatedCaption(button->text()));
  if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(TranslatedCaption(label->text()));
  if (auto* group = qobject_cast<QGroupBox*>(widget)) group->setTitle(TranslatedCaption(group->title()));
  if (auto* menu = qobject_cast<QMenu*>(widget)) menu->setTitle(TranslatedCaption(menu->title()));
  if (auto* edit = qobject_cast<QLineEdit*>(widget); edit && !edit->placeholderText().isEmpty()) {
    edit->setPlaceholderText(TranslatedCaption(edit->placeholderText()));
  }
  if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
    for (int i = 0; i < tabs->count(); ++i) tabs->setTabText(i, TranslatedCaption(tabs->tabText(i)));
  }
  if (auto* tree = qobject_cast<QTreeWidget*>(widget)) TranslateHeader(tree);
}

void TranslateComponentTree(QObject* object) {
  if (!object) return;
  TranslateComponent(object);
  for (QObject* child : object->children()) TranslateComponentTree(child);
}

void TranslateTreeColumns(TBaseBriselTree& tree) {
  TBriselTreeColumns& columns = tree.Header().Columns();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    TBriselTreeColumn* c = columns[i];
    c->SetText(TranslatedCaption(QString::fromStdString(c->Text())).toStdString());
  }
}
