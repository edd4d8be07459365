#include "gui/GUI.TrimDialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <filesystem>

#include "gui/GUI.Common.h"
#include "gui/GUI.HtmlView.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.Pages.h"
#include "gui/GUI.Settings.h"
#include "gui/GUI.Texts.h"

bool IsFullFolderPath(const std::string& f) {
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (f.size() >= 3 && std::isalpha(static_cast<unsigned char>(f[0])) && f[1] == ':' && sep(f[2])) return true;
    // On this system a path from the root is a full one; on Windows only two separators (a share).
#ifdef _WIN32
  return f.size() >= 2 && sep(f[0]) && sep(f[1]);
#else
  return !f.empty() && f[0] == '/';
#endif
}

namespace {

// Marks the dialog as setting its own controls while it lives, so their change signals plan nothing.
class TLoading {
 public:
  explicit TLoading(bool& flag) : flag_(flag) { flag_ = true; }
  ~TLoading() { flag_ = false; }

 private:
  bool& flag_;
};

// How long the dialog waits for a look at its images' files before it plans with what the runner
// knows (the look goes on, and a poll shows what it finds).
constexpr int32_t kLookWaitMs = 250;

// Marks a plan as made right after a look, which it need not ask for again.
using TLooked = TLoading;

// A captioned group of the dialog's width, added to the dialog's column with a gap below it;
// returns the column inside the group, whose rows stand spacing pixels apart.
QVBoxLayout* AddGroup(QVBoxLayout* column, const std::string& title, int spacing) {
  auto* g = new QGroupBox(QString::fromStdString(title));
  g->setFixedWidth(560);
  auto* inner = new QVBoxLayout(g);
  inner->setContentsMargins(24, 20, 24, 20);
  inner->setSpacing(spacing);
  column->addWidget(g);
  column->addSpacing(14);
  return inner;
}

}  // namespace

TfmTrimDialog::TfmTrimDialog(QWidget* owner) : QDialog(owner) {
  setWindowTitle(Tr("Trim"));
  // The choices and notes scroll when the dialog would not fit its screen; the buttons stay below.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 20);
  outer->setSpacing(0);
  outer->setSizeConstraint(QLayout::SetFixedSize);
  scBody = new QScrollArea;
  scBody->setFrameShape(QFrame::NoFrame);
  scBody->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  outer->addWidget(scBody);
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(20, 20, 20, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  lbWhat = new QLabel;
  QFont bold = lbWhat->font();
  bold.setBold(true);
  lbWhat->setFont(bold);
  layout->addWidget(lbWhat);
  layout->addSpacing(12);

  QVBoxLayout* out = AddGroup(layout, Translate("Output"), 0);
  rbReplace = new QRadioButton(Tr("Replace each original once verified"));
  rbCopy = new QRadioButton(Tr("Save copies to"));
  edFolder = new QLineEdit;
  // The field gives way to a long caption of the Browse button.
  edFolder->setMinimumWidth(300);
  btBrowse = new QPushButton(Tr("Browse") + "...");
  btBrowse->setMinimumSize(90, 25);
  out->addWidget(rbReplace);
  out->addSpacing(10);
  out->addWidget(rbCopy);
  out->addSpacing(8);
  auto* folderRow = new QHBoxLayout;
  folderRow->setContentsMargins(20, 0, 0, 0);
  folderRow->setSpacing(8);
  folderRow->addWidget(edFolder, 1);
  folderRow->addWidget(btBrowse);
  out->addLayout(folderRow);

  QVBoxLayout* opt = AddGroup(layout, Translate("Options"), 10);
  cbPageSwap = new QCheckBox;
  cbHibernation = new QCheckBox;
  cbVerify = new QCheckBox(Tr("Verify each output against its original"));
  opt->addWidget(cbPageSwap);
  opt->addWidget(cbHibernation);
  opt->addWidget(cbVerify);

  hvNotes = new TGuiHtmlView;
  hvNotes->setFixedWidth(560);
  layout->addWidget(hvNotes);
  layout->addSpacing(14);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(20, 0, 20, 0);
  buttons->setSpacing(8);
  buttons->addStretch(1);
  btOk = new QPushButton(Tr("OK"));
  btCancel = new QPushButton(Tr("Cancel"));
  for (auto* b : {btOk, btCancel}) {
    b->setMinimumSize(75, 25);
    buttons->addWidget(b);
  }
  btOk->setDefault(true);
  outer->addLayout(buttons);
  scBody->setWidget(body);
  body->installEventFilter(this);
  // Tab goes the way the eye reads: the choices from the top, then the buttons below them (the
  // buttons joined the dialog before the choices did). The scrolled area itself takes no focus.
  scBody->setFocusPolicy(Qt::NoFocus);
  QWidget* order[] = {rbReplace, rbCopy, edFolder, btBrowse, cbPageSwap, cbHibernation, cbVerify, btOk, btCancel};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  connect(btOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

  for (QRadioButton* rb : {rbReplace, rbCopy})
    connect(rb, &QRadioButton::toggled, this, [this, rb](bool on) {
      if (on) OptionChange(rb);
    });
  for (QCheckBox* cb : {cbPageSwap, cbHibernation, cbVerify})
    connect(cb, &QCheckBox::toggled, this, [this, cb] { OptionChange(cb); });
  // The folder is planned when the field is left (or Enter pressed), not at every keystroke: the
  // notes would come and go while a path is typed, and the buttons below them move.
  connect(edFolder, &QLineEdit::editingFinished, this, [this] {
    if (!loading_) UpdatePlan(false, true);
  });
  connect(btBrowse, &QPushButton::clicked, this, [this] { BrowseClick(); });
}

void TfmTrimDialog::Setup(TJobRunner& runner, const std::vector<TImageItem*>& items) {
  runner_ = &runner;
  items_ = items;
  btOk->setText(Tr("Trim"));
  lbWhat->setText(QString::fromStdString(ImagesCaption(items_)));
  // No figure is offered of an image whose file changed since its analysis, as far as a look
  // made now finds in the time the dialog may take to open; the trim checks again itself.
  runner.LookNow(items_, Settings().Replace, kLookWaitMs);
  // What the discards free is told for the images a trim may take.
  CollectFreeing(kDiscardNone, false);
  const TRunnerTotals none = runner.GetTotals(kDiscardNone, &candidates_);
  const TRunnerTotals page = runner.GetTotals(PackDiscardChoice(true, false), &candidates_);
  const TRunnerTotals hib = runner.GetTotals(PackDiscardChoice(false, true), &candidates_);
  cbPageSwap->setText(QString::fromStdString(
      FormatMsg(Translate("Discard page and swap files (%s)"), {SizeText(page.ReclaimableAll - none.ReclaimableAll)})));
  cbHibernation->setText(QString::fromStdString(FormatMsg(Translate("Discard inactive hibernation files (%s)"),
                                                          {SizeText(hib.ReclaimableAll - none.ReclaimableAll)})));
  {
    TLoading loading(loading_);
    rbReplace->setChecked(Settings().Replace);
    rbCopy->setChecked(!Settings().Replace);
    edFolder->setText(QString::fromStdString(Settings().OutputFolder));
    cbPageSwap->setChecked(Settings().DiscardPageAndSwap);
    cbHibernation->setChecked(Settings().DiscardHibernation);
    cbPageSwap->setEnabled(none.DiscardKinds[dkPageFile] || none.DiscardKinds[dkSwap]);
    cbHibernation->setEnabled(none.DiscardKinds[dkHibernation]);
    verifyChoice_ = Settings().Verify;
  }
  {
    TLooked looked(looked_);
    UpdatePlan(false, true);
  }
  // Sized now, before it is shown and placed: the choices, then the scrolled part, then the
  // dialog. Hidden, the controls whose captions were set above told their layouts nothing: the
  // sizes the layouts hold are dropped first.
  QWidget* body = scBody->widget();
  for (QWidget* w : body->findChildren<QWidget*>()) w->updateGeometry();
  for (QLayout* inner : body->findChildren<QLayout*>()) inner->invalidate();
  body->layout()->activate();
  FitBody();
  layout()->activate();
  // The dialog opens on its first choice, the output chosen.
  (rbCopy->isChecked() ? rbCopy : rbReplace)->setFocus();
}

void TfmTrimDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The first choice is where the keyboard starts: it is marked as the keys would mark it (a
  // window being shown forgets that the keyboard moved its focus).
  setAttribute(Qt::WA_KeyboardFocusChange);
}

std::string TfmTrimDialog::FolderText() const {
  std::string s = edFolder->text().toStdString();
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) < 33) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) < 33) --b;
  return s.substr(a, b - a);
}

bool TfmTrimDialog::OkEnabled() const { return btOk->isEnabled(); }

void TfmTrimDialog::OptionChange(QObject* sender) {
  if (loading_ || !runner_) return;
  if (sender == cbVerify) verifyChoice_ = cbVerify->isChecked();
  UpdatePlan(false, true);
}

void TfmTrimDialog::CollectFreeing(const TDiscardChoice& choice, bool replace) {
  candidates_.clear();
  freeing_.clear();
  refused_.clear();
  gone_.clear();
  renewing_.clear();
  leftovers_ = 0;
  TRunnerLock lock(*runner_);
  for (TImageItem* item : items_) {
    if (item->Gone) {
      gone_.push_back(item);
      continue;
    }
    if (!item->CanTrim()) {
      renewing_.push_back(item);
      continue;
    }
    if (item->Leftover != loNone) {
      ++leftovers_;
      continue;
    }
    candidates_.push_back(item);
    if (!item->Analysis || item->Analysis->ReclaimableAtTrimBlocks(choice) < 1) continue;
    (replace && !item->ReplaceRefusal.empty() ? refused_ : freeing_).push_back(item);
  }
}

void TfmTrimDialog::UpdatePlan(bool checkExisting, bool recheck) {
  if (!runner_) return;
  const bool replace = rbReplace->isChecked();
  const TDiscardChoice choice = PackDiscardChoice(cbPageSwap->isChecked(), cbHibernation->isChecked());
  // An image a trim frees nothing in would only be rewritten, one with an interrupted trim's
  // leftover beside it would fail on it, and so would a trim in place of one it cannot replace
  // (looked at again as the file system is now): all are left out of the plan.
  // The files are looked at on the runner's looking thread: one that does not answer holds up
  // neither the dialog nor the window.
  if (recheck && !looked_) runner_->LookNow(items_, replace, kLookWaitMs);
  CollectFreeing(choice, replace);
  {
    TLoading loading(loading_);
    edFolder->setEnabled(!replace);
    btBrowse->setEnabled(!replace);
    cbVerify->setEnabled(!replace);
    cbVerify->setChecked(replace || verifyChoice_);
  }
  error_.clear();
  warning_.clear();
  std::string folder;
  if (!replace) {
    folder = FolderText();
    if (!IsFullFolderPath(folder)) {
      targets_.clear();
      error_ = Translate("Enter the full path of the folder the copies go to.");
    } else {
      runner_->PlanTargets(targets_, freeing_, false, folder, checkExisting);
      error_ = ClashText(targets_);
      if (error_.empty()) error_ = FolderInTheWayText(targets_);
    }
  } else {
    runner_->PlanTargets(targets_, freeing_, true, "", true);
  }
  if (error_.empty()) {
    const std::string key = std::to_string(replace ? 1 : 0) + "|" + folder + "|" +
                            (cbPageSwap->isChecked() ? "1" : "0") + "|" + (cbHibernation->isChecked() ? "1" : "0");
    if (recheck) {
      space_ = TSpaceReport{};
      TTrimOptions options = Settings().TrimOptions();
      options.Discard = choice;
      runner_->CheckSpace(space_, targets_, replace, options);
      spaceKey_ = key;
    }
    if (spaceKey_ == key) {
      error_ = SpaceShortText(space_);
      warning_ = SpaceTightText(space_);
    }
  }
  RenderNotes(choice);
  const bool any = !freeing_.empty();
  btOk->setEnabled(error_.empty() && any);
  // Enter must not start a trim that frees nothing.
  btOk->setDefault(any);
  btCancel->setDefault(!any);
}

void TfmTrimDialog::RenderNotes(const TDiscardChoice& choice) {
  // With nothing to free anywhere the note tells the size of the images a trim may take, and none
  // of those is left out; the images with leftovers are told apart in every case. Images only a
  // trim in place refuses free space, but none of it is promised.
  const std::vector<TImageItem*> none;
  const std::vector<TImageItem*>& shown = !freeing_.empty() ? freeing_ : refused_.empty() ? candidates_ : none;
  const TRunnerTotals totals = runner_->GetTotals(choice, &shown);
  std::vector<std::string> leftOut;
  if (&shown != &candidates_ && LeftOut() > 0) leftOut.push_back(LeftOutText(LeftOut()));
  if (!refused_.empty()) {
    std::vector<std::string> reasons;
    {
      TRunnerLock lock(*runner_);
      for (const TImageItem* item : refused_) reasons.push_back(InPlaceRefusalText(*item));
    }
    leftOut.push_back(LeftOutInPlaceText(reasons));
  }
  if (WithLeftovers() > 0) leftOut.push_back(LeftOutLeftoverText(WithLeftovers()));
  {
    TRunnerLock lock(*runner_);
    if (!gone_.empty()) leftOut.push_back(LeftOutGoneText(gone_));
    if (!renewing_.empty()) leftOut.push_back(LeftOutChangedText(renewing_));
  }
  hvNotes->LoadPage(TrimNotesHtml(totals, rbReplace->isChecked(), error_, warning_, hvNotes->FontCss(), leftOut));
}

void TfmTrimDialog::BrowseClick() {
  const QString start = QFileInfo(QString::fromStdString(FolderText())).isDir() ? edFolder->text() : QString();
  const QString chosen = QFileDialog::getExistingDirectory(
      this, Tr("Folder for the Trimmed Copies"), start, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  if (chosen.isEmpty()) return;
  {
    TLoading loading(loading_);
    edFolder->setText(chosen);
  }
  UpdatePlan(false, true);
}

bool TfmTrimDialog::CheckClose() {
  const bool replace = rbReplace->isChecked();
  // An image that changed or went away while the dialog was open leaves the plan; the dialog
  // stays open to say so before anything starts.
  const size_t shown = gone_.size() + renewing_.size();
  UpdatePlan(false, true);
  if (gone_.size() + renewing_.size() != shown || !OkEnabled()) return false;
  if (!replace) {
    const std::string folder = FolderText();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
      ShowErrorWithDetail(Translate("Cannot create the folder %s."), {folder}, "");
      return false;
    }
    {
      TLooked looked(looked_);
      UpdatePlan(true, true);
    }
    if (!OkEnabled()) return false;
    std::string argument;
    const std::string question = ExistingQuestion(targets_, argument);
    if (!question.empty() && !AskQuestionFmt(question, {argument}, Translate("Replace"), Translate("Cancel")))
      return false;
  }
  Settings().Replace = replace;
  if (!replace) Settings().OutputFolder = FolderText();
  Settings().DiscardPageAndSwap = cbPageSwap->isChecked();
  Settings().DiscardHibernation = cbHibernation->isChecked();
  Settings().Verify = verifyChoice_;
  Settings().Save();
  return true;
}

QSize TfmTrimDialog::BodyViewSize(QSize body, QSize room, int scrollBarWidth) {
  if (body.height() <= room.height()) return body.boundedTo(room);
  return QSize(std::min(body.width() + scrollBarWidth, room.width()), room.height());
}

void TfmTrimDialog::FitBody() {
  const QWidget* body = scBody->widget();
  // The room on the screen: its work area less the frame, the buttons' row and the margins.
  const QRect fit = FitToWorkArea(this, QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  const QMargins m = layout()->contentsMargins();
  const int below = m.top() + m.bottom() + std::max(btOk->sizeHint().height(), btOk->minimumHeight());
  const QSize room(fit.width() - m.left() - m.right(), fit.height() - below);
  scBody->setFixedSize(BodyViewSize(body->size(), room, scBody->verticalScrollBar()->sizeHint().width()));
}

bool TfmTrimDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scBody->widget() && event->type() == QEvent::Resize) FitBody();
  return QDialog::eventFilter(watched, event);
}

void TfmTrimDialog::done(int result) {
  if (result == QDialog::Accepted && !CheckClose()) return;
  QDialog::done(result);
}
