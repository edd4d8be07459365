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
#include <QToolButton>
#include <QTreeWidget>

#include "gui/GUI.Lang.h"
#include "gui/platform/DarkMode.h"
#include "gui/platform/OSUtil.h"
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

std::string BoxText(const std::string& text) { return OrlixTextToHtml(text); }

std::string BoxFormat(std::string_view format, std::initializer_list<TFmtArg> args) {
  return OrlixFormatHtmlMessage(format, [&](size_t index, std::string_view placeholder) -> std::optional<std::string> {
    if (index >= args.size()) return std::nullopt;
    return FormatMsg(placeholder, {args.begin()[index]});
  });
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

QRect FitToWorkArea(const QWidget* window, QSize size) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  QSize frame = window->frameGeometry().size() - window->geometry().size();
  if (frame.isEmpty()) {
    const int border = window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    frame = QSize(2 * border, window->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 2 * border);
  }
  size = size.boundedTo(work.size() - frame);
  const QPoint corner(work.left() + (work.width() - size.width() - frame.width()) / 2,
                      work.top() + (work.height() - size.height() - frame.height()) / 2);
  // The client area starts below the title bar and inside the left border.
  return QRect(corner + QPoint(frame.width() / 2, frame.height() - frame.width() / 2), size);
}

void OpenOrSay(const std::string& url) {
  if (!OpenUrl(url)) ShowCannotOpen(url);
}

void ShowCannotOpen(const std::string& target, const std::string& detail) {
  ShowErrorWithDetail(Translate("%s could not be opened."), {target}, detail);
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
