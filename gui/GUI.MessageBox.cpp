/*
 * Builds a modal dialog from a box description, runs it and hands back the button pressed and the
 * inputs. The constructor settles the buttons, creates the widgets and presets the result to a
 * cancel; Execute then sizes the box, sets the focus and runs the modal loop. Buttons, Enter,
 * Escape and the window's close button lead to ClickButton, which decides whether the answer is
 * collected, checked by the validator or dropped. Boxes share BoxSetup for hooks and styling, and
 * BusyCount, which tells the host whether one is open.
 */
#include "gui/GUI.MessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <stdexcept>

#include "gui/GUI.HtmlView.h"
#include "ui/orlix/dom/Orlix.Document.h"

TBoxSetup BoxSetup;

namespace {

// Counts boxes inside Execute; a counter rather than a flag, because one box can open over
// another.
int BusyCount = 0;

// Indexed by TBoxKind, so the order must follow that enum. The empty last entry means no picture.
const char* const kIconNames[kBoxKindCount] = {
    "msgbox-information", "msgbox-warning",  "msgbox-error",    "msgbox-question",
    "msgbox-success",     "msgbox-security", "msgbox-password", "msgbox-delete",
    "msgbox-update",      "msgbox-stop",     "msgbox-tip",      "msgbox-notification",
    "msgbox-save",        "msgbox-settings", "msgbox-add",      ""};

// The 32px picture and the 14px gap add up to the 46 pixels by which the constructor and DoLayout
// indent the controls; change them together.
const char* const kBaseCss =
    "html{--accent:#0b63c5}@media (prefers-color-scheme:dark){html{--accent:#6cb0ff}}body{margin:0}"
    "a{color:var(--accent);text-decoration:none}a:hover{text-decoration:underline}"
    ".msg{display:flex;gap:14px;align-items:flex-start}.msg>img{width:32px;height:32px;flex:none}"
    ".msg>div{flex:1;min-width:0;overflow-wrap:anywhere}.msg>img+div{padding-top:6px}"
    ".msg .title{font-size:1.15em;margin-bottom:4px}"
    "code{font-family:Consolas,Menlo,\"DejaVu Sans Mono\",\"Liberation Mono\",monospace}";

}  // namespace

std::string BoxTr(const std::string& s) { return BoxSetup.Translate ? BoxSetup.Translate(s) : s; }

std::string BoxIconName(TBoxKind kind) { return kind >= 0 && kind < kBoxKindCount ? kIconNames[kind] : ""; }

// Starts from a fresh spec, so a reused variable keeps no buttons or inputs from its last box.
void InitBoxSpec(TBoxSpec& boxDef, TBoxKind kind, const std::string& caption, const std::string& text) {
  boxDef = TBoxSpec{};
  boxDef.Kind = kind;
  boxDef.Caption = caption;
  boxDef.Text = text;
}

// An index outside the captions counts as unset: Enter then gets the first button and Escape the
// last. Three captions with both at -1 give Default 0 and Cancel 2. The list never stays empty,
// which Execute relies on when it indexes the default button.
TBoxButtons ResolveBoxButtons(const TBoxSpec& boxDef) {
  TBoxButtons b;
  b.Captions = boxDef.Buttons;
  if (b.Captions.empty()) {
    b.Captions.push_back(BoxTr("OK"));
    if (!boxDef.Radios.empty() || !boxDef.Inputs.empty()) b.Captions.push_back(BoxTr("Cancel"));
  }
  const auto n = static_cast<int32_t>(b.Captions.size());
  b.Default = boxDef.DefaultButton >= 0 && boxDef.DefaultButton < n ? boxDef.DefaultButton : 0;
  b.Cancel = boxDef.CancelButton >= 0 && boxDef.CancelButton < n ? boxDef.CancelButton : n - 1;
  // Two captions with both indexes at 0 end as Default 0 and Cancel 1; a single button keeps both
  // roles.
  if (b.Default == 0 && b.Cancel == 0) b.Cancel = n - 1;
  return b;
}

std::string BoxButtonLine(const TBoxStrings& captions) {
  std::string line;
  for (const auto& c : captions) line += "[" + StripAccelerators(QString::fromStdString(c)).toStdString() + "]  ";
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

TfmBox::TfmBox(const TBoxSpec& boxDef, TBoxValidate validate, QWidget* owner)
    : QDialog(owner), boxDef_(boxDef), validate_(std::move(validate)) {
  setObjectName("fmDialog");
  buttons_ = ResolveBoxButtons(boxDef_);
  std::string caption = boxDef_.Caption.empty() ? BoxSetup.Caption : boxDef_.Caption;
  if (caption.empty()) caption = QApplication::applicationDisplayName().toStdString();
  setWindowTitle(QString::fromStdString(caption));
  // The picture comes from the spec's own source, else from the one set up for the kind, else from
  // the built-in name with "@" before it. With none of them iconHtml_ stays empty and the controls
  // are not indented.
  std::string source = boxDef_.Icon;
  if (source.empty() && boxDef_.Kind >= 0 && boxDef_.Kind < kBoxKindCount) source = BoxSetup.Icons[boxDef_.Kind];
  if (source.empty() && !BoxIconName(boxDef_.Kind).empty()) source = "@" + BoxIconName(boxDef_.Kind);
  if (!source.empty()) iconHtml_ = "<img src=\"" + OrlixHtmlEscape(source) + "\" alt=\"\">";
  const int indent = iconHtml_.empty() ? 0 : 46;

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(0);
  // The window follows its layout's size hint, so fixing the size of the body and scroll area also
  // sizes the box, and the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  body_ = new TGuiHtmlView;
  body_->setObjectName("hvBody");
  body_->OnLinkClick = [](const std::string& href) {
    if (BoxSetup.OnLink)
      BoxSetup.OnLink(href);
    else
      QDesktopServices::openUrl(QUrl(QString::fromStdString(href)));
  };
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidget(body_);
  scroll_->setWidgetResizable(false);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(scroll_);

  // Puts a control in a row of its own, indented to line up with the message text beside the
  // picture.
  auto place = [&](QWidget* w, int spacing) {
    layout->addSpacing(spacing);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(indent, 0, 0, 0);
    row->addWidget(w);
    layout->addLayout(row);
  };
  for (size_t i = 0; i < boxDef_.Radios.size(); ++i) {
    auto* rb = new QRadioButton(QString::fromStdString(boxDef_.Radios[i]));
    rb->setObjectName(QString("rbOption%1").arg(i));
    rb->setChecked(static_cast<int32_t>(i) == boxDef_.Radio);
    // Connected after the preset is applied, so only later changes arrive. Switching options fires
    // twice, for the old and the new one; the second call finds the error already cleared.
    connect(rb, &QRadioButton::toggled, this, [this] {
      if (!errorText_.empty()) SetError("");
    });
    radios_.push_back(rb);
    place(rb, i == 0 ? 12 : 4);
  }
  for (size_t i = 0; i < boxDef_.Inputs.size(); ++i) {
    const TBoxInput& in = boxDef_.Inputs[i];
    auto* ed = new QLineEdit(QString::fromStdString(in.Value));
    ed->setObjectName(i == 0 ? QString("edValue") : QString("edValue%1").arg(i));
    if (in.Password) ed->setEchoMode(QLineEdit::Password);
    connect(ed, &QLineEdit::textChanged, this, [this] {
      if (!errorText_.empty()) SetError("");
    });
    QLabel* label = nullptr;
    if (!in.Caption.empty()) {
      label = new QLabel(QString::fromStdString(in.Caption));
      label->setObjectName(QString("lbValue%1").arg(i));
      label->setBuddy(ed);
      place(label, 12);
      place(ed, 4);
    } else {
      place(ed, 12);
    }
    // A null entry is stored for a field without a caption, which keeps labels_ and edits_ at the
    // same indexes.
    labels_.push_back(label);
    edits_.push_back(ed);
  }
  if (!boxDef_.CheckBox.empty()) {
    check_ = new QCheckBox(QString::fromStdString(boxDef_.CheckBox));
    check_->setObjectName("cbCheck");
    check_->setChecked(boxDef_.Checked);
    place(check_, 12);
  }
  layout->addSpacing(18);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  for (size_t i = 0; i < buttons_.Captions.size(); ++i) {
    auto* bt = new QPushButton(QString::fromStdString(buttons_.Captions[i] + BoxSetup.ButtonSuffix));
    bt->setObjectName(QString("btChoice%1").arg(i));
    bt->setMinimumSize(88, 26);
    // With auto-default off, moving the focus between buttons does not move the default mark away
    // from the resolved button.
    bt->setAutoDefault(false);
    bt->setDefault(static_cast<int32_t>(i) == buttons_.Default);
    connect(bt, &QPushButton::clicked, this, [this, i] { ClickButton(static_cast<int32_t>(i)); });
    buttonWidgets_.push_back(bt);
    row->addWidget(bt);
  }
  layout->addLayout(row);
  // Must come after the inputs are created, since it reads them. This snapshot is what a cancel
  // returns.
  CollectResult(buttons_.Cancel);
}

// An error takes the place of the whole message until an input changes. The spec's text is
// inserted as HTML, unescaped.
std::string TfmBox::BodyHtml() const {
  if (!errorText_.empty())
    return "<div class=\"msg\"><img src=\"@msgbox-error\" alt=\"\"><div>" + BoxText(errorText_) + "</div></div>";
  return "<div class=\"msg\">" + iconHtml_ + "<div>" + boxDef_.Text + "</div></div>";
}

// The extra style sheet follows the base one and the font rule comes last, so later rules win at
// equal specificity. BoxSetup is read at each call.
void TfmBox::RenderBody() {
  const bool dark = BoxSetup.Scheme == kSchemeDark || (BoxSetup.Scheme == 0 && IsDarkTheme());
  const std::string page = "<html><head><style>" + std::string(kBaseCss) + BoxSetup.ExtraCss + "body{" +
                           body_->FontCss() + "}</style></head><body>" + BodyHtml() + "</body></html>";
  body_->SetBackgroundColor(body_->palette().color(QPalette::Window));
  body_->SetColorScheme(dark ? ocsDark : ocsLight);
  body_->LoadHtml(page);
}

// Finds a width first, then the height the message needs at it. The start is the widest of the
// button row, the indented options and 440, cut to the screen but not below the button row. A
// message that needs too much height even when widened gets a scroll bar.
void TfmBox::DoLayout() {
  QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  int rowWidth = 8 * (static_cast<int>(buttonWidgets_.size()) - 1);
  for (auto* b : buttonWidgets_) rowWidth += std::max(88, b->sizeHint().width());
  int widest = 0;
  for (auto* r : radios_) widest = std::max(widest, r->sizeHint().width());
  if (check_) widest = std::max(widest, check_->sizeHint().width());
  const int indent = iconHtml_.empty() ? 0 : 46;
  const int available = work.width() - 56;
  const int wanted = std::max({rowWidth, indent + widest, 440});
  int extra = 64;
  for (auto* r : radios_) extra += 4 + r->sizeHint().height();
  for (auto* e : edits_) extra += 12 + e->sizeHint().height();
  if (check_) extra += 12 + check_->sizeHint().height();
  // With a work height of 1000 and extra at 64 the limit is min(600, 848) = 600; with extra at 400
  // it is 512. It does not go below 80.
  const int maxHeight = std::max(80, std::min(work.height() * 6 / 10, work.height() - (extra + 88)));
  int width = std::min(wanted, std::max(available, rowWidth));
  // The page must be loaded before HeightAt can measure it.
  RenderBody();
  int content = body_->HeightAt(width);
  // A message 300 high at width 440 is tried at 560, and if still above 160 at 720. A step that is
  // not wider than the present width is skipped.
  for (int step : {560, 720}) {
    if (content <= 160) break;
    const int w = std::min(step, available);
    if (w > width) {
      width = w;
      content = body_->HeightAt(width);
    }
  }
  body_->setFixedSize(width, std::max(1, content));
  const bool overflow = content > maxHeight;
  // The scroll bar's width is added outside the body's, so the bar covers no text; the horizontal
  // bar is switched off.
  scroll_->setFixedSize(width + (overflow ? scroll_->verticalScrollBar()->sizeHint().width() : 0),
                        overflow ? maxHeight : std::max(1, content));
  // Only a message that scrolls takes the focus, so that the keyboard can move it.
  scroll_->setFocusPolicy(overflow ? Qt::StrongFocus : Qt::NoFocus);
}

// Starts from an empty result, so Radio stays -1 when no option is checked. Values follow the
// order of the input fields.
void TfmBox::CollectResult(int32_t button) {
  result_ = TBoxResult{};
  result_.Button = button;
  for (size_t i = 0; i < radios_.size(); ++i)
    if (radios_[i]->isChecked()) result_.Radio = static_cast<int32_t>(i);
  for (auto* e : edits_) result_.Values.push_back(e->text().toStdString());
  result_.Checked = check_ && check_->isChecked();
}

// The present height becomes the minimum, so the body does not shrink: a 120 high message stays at
// 120 for a 30 high error, while a 150 high error raises it to 150. An empty text brings the
// message back.
void TfmBox::SetError(const std::string& text) {
  errorText_ = text;
  body_->setMinimumHeight(body_->height());
  RenderBody();
  body_->setFixedHeight(std::max(body_->minimumHeight(), body_->HeightAt(body_->width())));
}

void TfmBox::ClickButton(int32_t index) {
  // Tells closeEvent that a button is already closing the box, so it does not press cancel again.
  closingByButton_ = true;
  // Cancelling skips the validator and keeps the preset result. A lone button is also the default,
  // so even Escape collects the inputs and validates them. The base class is named because this
  // class's reject would call back here without end.
  if (index == buttons_.Cancel && index != buttons_.Default) {
    QDialog::reject();  // the preset result: the cancel button and the inputs as they were
    return;
  }
  // Kept so that a refused answer does not replace the preset result a later cancel returns.
  const TBoxResult saved = result_;
  CollectResult(index);
  if (validate_) {
    std::string error;
    int32_t focus = -1;
    if (!validate_(result_, error, focus)) {
      closingByButton_ = false;
      result_ = saved;
      SetError(error.empty() ? BoxTr("This value cannot be used.") : error);
      // A focus index outside the fields, such as the initial -1, selects the first one.
      if (!edits_.empty()) edits_[focus >= 0 && focus < static_cast<int32_t>(edits_.size()) ? focus : 0]->setFocus();
      return;
    }
  }
  accept();
}

void TfmBox::reject() {
  // Escape and the close button press the cancel button.
  ClickButton(buttons_.Cancel);
}

void TfmBox::closeEvent(QCloseEvent* e) {
  // A close that no button started is turned into a press of cancel, which may leave the box open
  // if the validator refuses.
  if (!closingByButton_ && result() == 0 && isVisible()) {
    e->ignore();
    ClickButton(buttons_.Cancel);
    return;
  }
  QDialog::closeEvent(e);
}

// Lists the options and field captions but not what was typed into the fields.
std::string TfmBox::CopyText() {
  if (body_->GetDocument() && body_->GetDocument()->HasSelection()) return body_->Text();
  std::string text = windowTitle().toStdString() + "\r\n\r\n" + body_->Text() + "\r\n";
  for (auto* r : radios_) text += "\r\n" + r->text().toStdString();
  for (auto* l : labels_)
    if (l) text += "\r\n" + l->text().toStdString();
  if (check_) text += "\r\n" + check_->text().toStdString();
  return text + "\r\n" + BoxButtonLine(buttons_.Captions) + "\r\n";
}

void TfmBox::keyPressEvent(QKeyEvent* e) {
  // Both modifiers count because Qt reports the Mac's Command key as Control and its Control key
  // as Meta.
  const bool ctrl = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  // Alt is excluded because AltGr can arrive as Ctrl+Alt. An edit field with selected text keeps
  // the key for its own copy.
  if (e->key() == Qt::Key_C && ctrl && !(e->modifiers() & Qt::AltModifier)) {
    auto* edit = qobject_cast<QLineEdit*>(focusWidget());
    if (!(edit && edit->hasSelectedText())) {
      QApplication::clipboard()->setText(QString::fromStdString(CopyText()));
      return;
    }
  }
  // Enter on the keypad carries a modifier and passes to QDialog, which clicks the default button
  // itself.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
    ClickButton(buttons_.Default);
    return;
  }
  QDialog::keyPressEvent(e);
}

// The focus goes to the first edit field, else to the checked option, else to the default button.
int TfmBox::Execute() {
  DoLayout();
  QWidget* focus = buttonWidgets_[static_cast<size_t>(buttons_.Default)];
  for (auto* r : radios_)
    if (r->isChecked()) focus = r;
  if (!edits_.empty()) focus = edits_[0];
  focus->setFocus();
  ++BusyCount;
  // Its destructor lowers the count however the function ends, even by an exception from the modal
  // loop.
  struct TLower {
    ~TLower() { --BusyCount; }
  } lower;
  return exec();
}

namespace {

// Prefers the active window, then a visible main window that is not minimized. With neither, the
// box has no owner and is measured against the primary screen.
QWidget* FindOwnerForm() {
  auto usable = [](QWidget* w) { return w && w->isVisible() && !w->isMinimized(); };
  if (QWidget* w = QApplication::activeWindow(); usable(w)) return w;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (usable(w) && w->inherits("QMainWindow")) return w;
  return nullptr;
}

}  // namespace

// Blocks until the box closes and writes the result only then. Qt widgets belong to the main
// thread, so a call from another one throws before anything is created.
void ShowBox(TBoxResult& result, const TBoxSpec& boxDef, const TBoxValidate& validate) {
  if (QThread::currentThread() != QCoreApplication::instance()->thread())
    throw std::logic_error("A message box can be shown from the main thread only");
  TfmBox box(boxDef, validate, FindOwnerForm());
  box.Execute();
  result = box.Result();
}

namespace {

// The program's TBoxHost: the short calls of the common services show these boxes.
class TMessageBoxHost : public TBoxHost {
 public:
  // The empty caption falls back to the one in BoxSetup or the application's name. The scheme is
  // written to the shared setup and stays there for later boxes. The inner call needs its leading
  // colons, since this method hides the free function.
  int32_t ShowBox(const TBoxRequest& request) override {
    TBoxSpec boxDef;
    InitBoxSpec(boxDef, request.Kind, "", request.Html);
    boxDef.Buttons = request.Buttons;
    boxDef.DefaultButton = request.DefaultButton;
    boxDef.CancelButton = request.CancelButton;
    BoxSetup.Scheme = static_cast<uint8_t>(request.Scheme);
    TBoxResult result;
    ::ShowBox(result, boxDef);
    return result.Button;
  }
  bool IsBoxShowing() const override { return BusyCount > 0; }
};

// Lives at namespace scope because the host is registered by its address.
TMessageBoxHost MessageBoxHost;

}  // namespace

void InstallMessageBoxes() {
  BoxSetup.Translate = TranslateHook;
  BoxSetup.OnLink = [](const std::string& url) { OpenUrl(url); };
  BoxSetup.ExtraCss = kBoxExtraCss;
  SetBoxHost(&MessageBoxHost);
}
