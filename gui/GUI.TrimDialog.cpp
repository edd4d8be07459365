#include "gui/GUI.TrimDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "gui/GUI.Common.h"
#include "gui/GUI.FileDialogs.h"
#include "gui/GUI.HtmlView.h"
#include "gui/GUI.Icons.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.Pages.h"
#include "gui/GUI.Settings.h"
#include "gui/GUI.Texts.h"
#include "platform/Platform.File.h"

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

// How long the dialog waits for its plan (a look at its images' files and at the copies' folder,
// made on the runner's looking thread) before it says that it waits for the drive: when opening,
// before it is shown; after a choice changed, before the notes say so (the plan goes on, and a
// poll shows what it finds).
constexpr int32_t kPlanWaitMs = 250;

// How often the dialog looks whether its images' rows changed: as often as the window polls.
constexpr int32_t kFollowMs = 250;

// How long typing in the folder field pauses before the folder typed is planned.
constexpr int32_t kFolderPauseMs = 400;

// The lines of notes kept in view before the choices scroll: the savings and the start of the
// next note.
constexpr int kNotesLeastLines = 5;

// The dialog's spacings: roomy where the choices and the notes fit the screen whole, close where
// they would not (a small screen, a large scale), so that the choices stay whole beside the
// notes.
struct TSpacing {
  int Top;      // above the caption
  int Caption;  // below the caption
  int Group;    // inside a group, above and below its rows
  int Gap;      // between the groups, the notes and the buttons
  int Outputs;  // between the two outputs
  int Folder;   // between "Save copies to" and the folder's row
  int Options;  // between the options
  int Bottom;   // below the buttons
};
constexpr TSpacing kRoomy{20, 12, 20, 14, 10, 8, 10, 20};
constexpr TSpacing kClose{8, 6, 6, 6, 4, 4, 4, 10};

QSpacerItem* AddSpace(QBoxLayout* column, int height) {
  auto* space = new QSpacerItem(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed);
  column->addSpacerItem(space);
  return space;
}

// A captioned group of the dialog's width, added to the dialog's column; returns the column
// inside the group.
QVBoxLayout* AddGroup(QVBoxLayout* column, const std::string& title) {
  auto* g = new QGroupBox(QString::fromStdString(title));
  g->setFixedWidth(560);
  auto* inner = new QVBoxLayout(g);
  inner->setSpacing(0);
  column->addWidget(g);
  return inner;
}

// A scroll area without a frame whose view shows the widget at its own size.
QScrollArea* NewScrolled(QWidget* widget) {
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Tab goes from control to control; the scrolled area itself takes no focus.
  area->setFocusPolicy(Qt::NoFocus);
  area->setWidget(widget);
  return area;
}

}  // namespace

// What a plan is made for: the dialog's choices as they were when it was asked for.
struct TPlanAsk {
  bool Replace = false;
  TDiscardChoice Choice = kDiscardNone;
  std::string Folder;  // the field's text, trimmed
  bool FullFolder = false;
  bool CheckExisting = false;  // look for copies already in the folder
  bool Recheck = false;        // check the space the trims need
  bool Look = false;           // look at the images' files first (on the looking thread)
  bool MakeFolder = false;     // make the folder the copies go to first
  TTrimOptions Options;
};

// What the plan found: the images by what a trim may do with them, the targets, the folder in the
// way of a copy, the space, and whether the folder could be made.
struct TPlanFound {
  std::vector<TImageItem*> Gone, Waiting, Renewing, Candidates, Freeing, Refused, Leftovers;
  TTrimTargetArray Targets;
  std::string FolderInTheWay;
  bool SpaceChecked = false;
  TSpaceReport Space;
  bool FolderMade = true;
  bool FolderIsDir = false;  // the copies' folder is there, a folder (where Browse starts)
  // The copies' folder, or the one above it where it would be made, when copies cannot be written
  // there (UnwritableCopiesFolder), and why.
  std::string FolderUnwritable;
  TOsError FolderError = 0;
  // Not made: a drive it asks about does not answer another call (nothing else is filled in).
  bool Unanswered = false;
};

// A plan made on the runner's looking thread (one of the dialog's, or the checks of its Trim),
// shared by the dialog and that thread: the dialog may be gone when it answers, and one it no
// longer waits for (Dropped) is not made.
struct TPlanRun {
  std::vector<TImageItem*> Items;
  TPlanAsk Ask;
  TPlanFound Found;
  bool Second = false;
  // Waits in the runner's queue for a drive that does not answer (when handed over).
  bool Held = false;
  std::shared_ptr<std::atomic<bool>> Dropped = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> Done{false};
};

namespace {

// Sorts the items by what a trim with the choice may do with them (read under the runner's lock).
void Partition(TJobRunner& runner, const std::vector<TImageItem*>& items, const TDiscardChoice& choice, bool replace,
               TPlanFound& found) {
  TRunnerLock lock(runner);
  const std::vector<TImageItem*> unanswered = runner.GetActivity().Unanswered;
  for (TImageItem* item : items) {
    if (item->Gone) {
      found.Gone.push_back(item);
      continue;
    }
    // Its drive does not answer: a trim of it, or a look at it, would wait as long.
    if (std::find(unanswered.begin(), unanswered.end(), item) != unanswered.end()) {
      found.Waiting.push_back(item);
      continue;
    }
    if (!item->CanTrim()) {
      found.Renewing.push_back(item);
      continue;
    }
    if (item->Leftover != loNone) {
      found.Leftovers.push_back(item);
      continue;
    }
    found.Candidates.push_back(item);
    if (!item->Analysis || item->Analysis->ReclaimableAtTrimBlocks(choice) < 1) continue;
    (replace && item->OnlyCopyFrees() ? found.Refused : found.Freeing).push_back(item);
  }
}

// Makes the plan: everything of it that asks the file system, and nothing that touches a window,
// so that it may run on the runner's looking thread. The space check reads what the copies store
// of their kept blocks, until the dialog no longer waits for the plan (dropped).
void GatherPlanOf(TJobRunner& runner, const std::vector<TImageItem*>& items, const TPlanAsk& ask, TPlanFound& found,
                  const std::atomic<bool>* dropped) {
  if (ask.Look) {
    // The images whose drive does not answer are left out, and not looked at.
    std::vector<TImageItem*> answering;
    {
      TRunnerLock lock(runner);
      const std::vector<TImageItem*> unanswered = runner.GetActivity().Unanswered;
      for (TImageItem* item : items)
        if (std::find(unanswered.begin(), unanswered.end(), item) == unanswered.end()) answering.push_back(item);
    }
    runner.AnalyseChanged(&answering);
    if (ask.Replace) runner.RecheckInPlace(answering);
  }
  Partition(runner, items, ask.Choice, ask.Replace, found);
  if (ask.Replace) {
    runner.PlanTargets(found.Targets, found.Freeing, true, "", true);
  } else {
    if (!ask.FullFolder) return;
    std::error_code ec;
    if (!runner.AskingAbout(ask.Folder)) throw EUnanswered(ask.Folder);
    found.FolderIsDir = std::filesystem::is_directory(ask.Folder, ec);
    found.FolderUnwritable = UnwritableCopiesFolder(ask.Folder, found.FolderError);
    if (ask.MakeFolder && found.FolderUnwritable.empty()) {
      std::filesystem::create_directories(ask.Folder, ec);
      found.FolderMade = !ec && std::filesystem::is_directory(ask.Folder, ec);
    }
    runner.AskingAbout({});
    if (!found.FolderUnwritable.empty()) return;
    if (!found.FolderMade) return;
    runner.PlanTargets(found.Targets, found.Freeing, false, ask.Folder, ask.CheckExisting);
    if (HasClashText(found.Targets)) return;
    found.FolderInTheWay = FolderInTheWay(found.Targets);
    if (!found.FolderInTheWay.empty()) return;
  }
  if (!ask.Recheck) return;
  runner.CheckSpace(found.Space, found.Targets, ask.Replace, ask.Options, srAll, dropped);
  found.SpaceChecked = true;
}

// Has the runner make the plan on its looking thread (at once on the caller's, when the runner has
// none).
void GatherPlan(TJobRunner& runner, const std::vector<TImageItem*>& items, const TPlanAsk& ask, TPlanFound& found,
                const std::atomic<bool>* dropped) {
  try {
    GatherPlanOf(runner, items, ask, found, dropped);
  } catch (const EUnanswered&) {
    runner.AskingAbout({});
    found = TPlanFound{};
    found.Unanswered = true;
  }
}

std::shared_ptr<TPlanRun> RunPlan(TJobRunner& runner, const std::vector<TImageItem*>& items, const TPlanAsk& ask) {
  auto run = std::make_shared<TPlanRun>();
  run->Items = items;
  run->Ask = ask;
  // What the plan asks about: the images' files, and the copies' folder. While one of their
  // drives does not answer, the plan waits in the runner's queue without taking a thread. An image
  // already known to wait for its drive is left out of the plan and never looked at, so it holds
  // the plan up no more than it holds up the other images.
  std::vector<std::string> paths;
  {
    TRunnerLock lock(runner);
    const std::vector<TImageItem*> unanswered = runner.GetActivity().Unanswered;
    for (TImageItem* item : runner.Items()) {
      if (std::find(items.begin(), items.end(), item) == items.end()) continue;
      if (std::find(unanswered.begin(), unanswered.end(), item) != unanswered.end()) continue;
      paths.push_back(item->Path);
    }
  }
  if (!ask.Replace && ask.FullFolder) paths.push_back(ask.Folder);
  TJobRunner* r = &runner;
  run->Held = !runner.RunLooking(
      [r, run] {
        if (!*run->Dropped) GatherPlan(*r, run->Items, run->Ask, run->Found, run->Dropped.get());
        run->Done = true;
      },
      paths, run->Dropped);
  return run;
}

}  // namespace

TfmTrimDialog::TfmTrimDialog(QWidget* owner) : QDialog(owner) {
  setWindowTitle(Tr("Trim"));
  // What must be read before Trim is pressed (the savings, the errors, the warnings, the images
  // left out) stands in a view of its own above the buttons: when the dialog would not fit its
  // screen its spacings close up, then the notes scroll in their view, the savings and the start
  // of the next note kept in it, and the choices only when even that leaves them too little room
  // (FitBody).
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 20);
  outer->setSpacing(0);
  outer->setSizeConstraint(QLayout::SetFixedSize);
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(20, 20, 20, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  lbWhat = new QLabel;
  lbWhat->setTextFormat(Qt::PlainText);  // an image's name, never markup
  QFont bold = lbWhat->font();
  bold.setBold(true);
  lbWhat->setFont(bold);
  layout->addWidget(lbWhat);
  spaces_.Caption = AddSpace(layout, 0);

  QVBoxLayout* out = AddGroup(layout, Translate("Output"));
  spaces_.Output = out;
  spaces_.AfterOutput = AddSpace(layout, 0);
  rbReplace = new QRadioButton(Tr("Replace each original once verified"));
  rbCopy = new QRadioButton(Tr("Save copies to"));
  edFolder = new QLineEdit;
  // The field gives way to a long caption of the Browse button.
  edFolder->setMinimumWidth(300);
  btBrowse = new QPushButton(Tr("Browse") + "...");
  btBrowse->setMinimumSize(90, 25);
  out->addWidget(rbReplace);
  spaces_.Outputs = AddSpace(out, 0);
  out->addWidget(rbCopy);
  spaces_.Folder = AddSpace(out, 0);
  auto* folderRow = new QHBoxLayout;
  folderRow->setContentsMargins(20, 0, 0, 0);
  folderRow->setSpacing(8);
  folderRow->addWidget(edFolder, 1);
  folderRow->addWidget(btBrowse);
  out->addLayout(folderRow);
  // Why no copy can be written into the folder, said where the folder is chosen.
  pnFolderNote = new QWidget;
  auto* noteRow = new QHBoxLayout(pnFolderNote);
  noteRow->setContentsMargins(20, 6, 0, 0);
  noteRow->setSpacing(6);
  auto* noteIcon = new QLabel;
  noteIcon->setPixmap(SvgIcon("NOTE_ERROR").pixmap(16, 16));
  noteIcon->setAlignment(Qt::AlignTop);
  lbFolderNote = new QLabel;
  lbFolderNote->setTextFormat(Qt::PlainText);  // a folder's name, never markup
  lbFolderNote->setWordWrap(true);
  lbFolderNote->setMinimumWidth(300);
  noteRow->addWidget(noteIcon, 0, Qt::AlignTop);
  noteRow->addWidget(lbFolderNote, 1);
  pnFolderNote->setVisible(false);
  out->addWidget(pnFolderNote);

  QVBoxLayout* opt = AddGroup(layout, Translate("Options"));
  spaces_.Options = opt;
  spaces_.AfterOptions = AddSpace(layout, 0);
  cbPageSwap = new QCheckBox;
  cbHibernation = new QCheckBox;
  cbVerify = new QCheckBox(Tr("Verify each output against its original"));
  opt->addWidget(cbPageSwap);
  opt->addWidget(cbHibernation);
  opt->addWidget(cbVerify);

  scBody = NewScrolled(body);
  outer->addWidget(scBody);
  auto* notes = new QWidget;
  auto* notesColumn = new QVBoxLayout(notes);
  notesColumn->setContentsMargins(20, 0, 20, 0);
  notesColumn->setSizeConstraint(QLayout::SetFixedSize);
  hvNotes = new TGuiHtmlView;
  hvNotes->setFixedWidth(560);
  notesColumn->addWidget(hvNotes);
  scNotes = NewScrolled(notes);
  outer->addWidget(scNotes);
  spaces_.AfterNotes = AddSpace(outer, 0);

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
  ApplySpacing(false);
  // The views follow the sizes of what they show.
  body->installEventFilter(this);
  notes->installEventFilter(this);
  hvNotes->installEventFilter(this);
  // Tab goes the way the eye reads: the choices from the top, then the buttons below them.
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
  // The folder typed is planned once typing pauses, or when the field is left (or Return
  // pressed), not at every keystroke: the notes would come and go while a path is typed, and the
  // buttons below them move. Until then Trim waits: the notes tell of another folder.
  folderTimer_ = new QTimer(this);
  folderTimer_->setSingleShot(true);
  folderTimer_->setInterval(kFolderPauseMs);
  connect(folderTimer_, &QTimer::timeout, this, [this] { UpdatePlan(false, true); });
  connect(edFolder, &QLineEdit::textChanged, this, [this] {
    if (loading_ || !runner_) return;
    btOk->setEnabled(false);
    folderTimer_->start();
  });
  connect(edFolder, &QLineEdit::editingFinished, this, [this] {
    if (!loading_ && folderTimer_->isActive()) UpdatePlan(false, true);
  });
  connect(btBrowse, &QPushButton::clicked, this, [this] { BrowseClick(); });
  checkTimer_ = new QTimer(this);
  checkTimer_->setInterval(20);
  connect(checkTimer_, &QTimer::timeout, this, [this] { CheckTick(); });
  followTimer_ = new QTimer(this);
  followTimer_->setInterval(kFollowMs);
  connect(followTimer_, &QTimer::timeout, this, [this] { FollowRows(); });
}

void TfmTrimDialog::Setup(TJobRunner& runner, const std::vector<TImageItem*>& items) {
  runner_ = &runner;
  items_ = items;
  btOk->setText(Tr("Trim"));
  {
    // The looking thread may give an item its own name meanwhile.
    TRunnerLock lock(runner);
    lbWhat->setText(QString::fromStdString(ImagesCaption(items_)));
  }
  {
    TLoading loading(loading_);
    const bool replace = Settings().Replace && !OnlyCopiesFree();
    rbReplace->setChecked(replace);
    rbCopy->setChecked(!replace);
    edFolder->setText(QString::fromStdString(Settings().OutputFolder));
    cbPageSwap->setChecked(Settings().DiscardPageAndSwap);
    cbHibernation->setChecked(Settings().DiscardHibernation);
    verifyChoice_ = Settings().Verify;
  }
  // No figure is offered of an image whose file changed since its analysis, as far as the plan's
  // look finds in the time the dialog may take to open; the trim checks again itself. The plan
  // goes on after that time if it must, and the dialog opens saying it waits for the drive.
  StartPlan(AskOfChoices(false, true));
  QElapsedTimer waited;
  waited.start();
  // A plan that waits for a drive known not to answer is not waited for.
  while (!plan_->Done && !plan_->Held && waited.elapsed() < kPlanWaitMs) QThread::msleep(2);
  // What the discards free is told for the images a trim may take.
  CollectFreeing(kDiscardNone, false);
  const TRunnerTotals none = runner.GetTotals(kDiscardNone, &candidates_);
  const TRunnerTotals page = runner.GetTotals(PackDiscardChoice(true, false), &candidates_);
  const TRunnerTotals hib = runner.GetTotals(PackDiscardChoice(false, true), &candidates_);
  cbPageSwap->setText(QString::fromStdString(
      FormatMsg(Translate("Discard page and swap files (%s)"), {SizeText(page.ReclaimableAll - none.ReclaimableAll)})));
  cbHibernation->setText(QString::fromStdString(FormatMsg(Translate("Discard inactive hibernation files (%s)"),
                                                          {SizeText(hib.ReclaimableAll - none.ReclaimableAll)})));
  cbPageSwap->setEnabled(none.DiscardKinds[dkPageFile] || none.DiscardKinds[dkSwap]);
  cbHibernation->setEnabled(none.DiscardKinds[dkHibernation]);
  if (plan_->Done) {
    PlanAnswered();
  } else {
    ShowUnanswered(plan_->Ask);
    checkTimer_->start();
  }
  followTimer_->start();
  // Sized now, before it is shown and placed: the choices, then the scrolled part, then the
  // dialog. Hidden, the controls whose captions were set above told their layouts nothing: the
  // sizes the layouts hold are dropped first.
  for (QWidget* part : {scBody->widget(), scNotes->widget()}) {
    for (QWidget* w : part->findChildren<QWidget*>()) w->updateGeometry();
    for (QLayout* inner : part->findChildren<QLayout*>()) inner->invalidate();
    part->layout()->activate();
  }
  FitBody();
  layout()->activate();
  // The dialog opens on its first choice, the output chosen.
  (rbCopy->isChecked() ? rbCopy : rbReplace)->setFocus();
}

void TfmTrimDialog::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  // The room was reckoned with an allowance for the frame until the window manager framed the
  // dialog (it moves the client area then), or on another screen: the views take the room there is.
  if (isVisible() && FitToWorkArea(this, QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)).height() != fitHeight_) FitBody();
}

void TfmTrimDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A view of the choices too short for all of them opens on the outputs, not on the caption.
  QTimer::singleShot(0, this, [this] { KeepOutputsInView(); });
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

bool TfmTrimDialog::CheckAnswered() const { return check_ && check_->Done; }

void TfmTrimDialog::OptionChange(QObject* sender) {
  if (loading_ || !runner_) return;
  if (sender == cbVerify) verifyChoice_ = cbVerify->isChecked();
  UpdatePlan(false, true);
}

void TfmTrimDialog::CollectFreeing(const TDiscardChoice& choice, bool replace) {
  TPlanFound found;
  Partition(*runner_, items_, choice, replace, found);
  TakePartition(found);
}

void TfmTrimDialog::TakePartition(const TPlanFound& found) {
  gone_ = found.Gone;
  waiting_ = found.Waiting;
  renewing_ = found.Renewing;
  candidates_ = found.Candidates;
  freeing_ = found.Freeing;
  refused_ = found.Refused;
  leftovers_ = found.Leftovers;
  // The heading counts the images the trim takes; the notes name the ones it leaves out.
  const std::vector<TImageItem*>& named = !freeing_.empty() ? freeing_ : !candidates_.empty() ? candidates_ : items_;
  TRunnerLock lock(*runner_);  // the looking thread may give an item its own name meanwhile
  lbWhat->setText(QString::fromStdString(ImagesCaption(named)));
}

void TfmTrimDialog::FollowRows() {
  // Trim's checks, a plan under way and a folder being typed are answered first.
  if (!runner_ || plan_ || check_ || folderTimer_->isActive()) return;
  TPlanFound now;
  Partition(*runner_, items_, PackDiscardChoice(cbPageSwap->isChecked(), cbHibernation->isChecked()),
            rbReplace->isChecked(), now);
  if (now.Gone == gone_ && now.Waiting == waiting_ && now.Renewing == renewing_ && now.Leftovers == leftovers_ &&
      now.Candidates == candidates_ && now.Freeing == freeing_ && now.Refused == refused_)
    return;
  UpdatePlan(false, true);
}

TPlanAsk TfmTrimDialog::AskOfChoices(bool checkExisting, bool recheck) const {
  TPlanAsk ask;
  ask.Replace = rbReplace->isChecked();
  ask.Choice = PackDiscardChoice(cbPageSwap->isChecked(), cbHibernation->isChecked());
  ask.Folder = FolderText();
  ask.FullFolder = IsFullFolderPath(ask.Folder);
  ask.CheckExisting = checkExisting;
  ask.Recheck = recheck;
  ask.Options = Settings().TrimOptions();
  ask.Options.Discard = ask.Choice;
  return ask;
}

bool TfmTrimDialog::OnlyCopiesFree() const {
  const TDiscardChoice choice = PackDiscardChoice(Settings().DiscardPageAndSwap, Settings().DiscardHibernation);
  TPlanFound found;
  Partition(*runner_, items_, choice, true, found);
  return found.Freeing.empty() && !found.Refused.empty();
}

void TfmTrimDialog::UpdatePlan(bool checkExisting, bool recheck) {
  if (!runner_) return;
  // The plan is of every choice shown, the folder typed too.
  folderTimer_->stop();
  // A choice changed while the checks of Trim ran: what they answer is for choices no longer made.
  DropCheck();
  StartPlan(AskOfChoices(checkExisting, recheck));
  if (plan_->Done) {
    PlanAnswered();  // made here: the runner has no looking thread
    return;
  }
  // A drive it asks about is known not to answer: said at once.
  if (plan_->Held) ShowUnanswered(plan_->Ask);
  checkTimer_->start();
}

void TfmTrimDialog::StartPlan(TPlanAsk ask) {
  DropPlan();
  // The controls follow the output chosen at once; the notes, once the plan answers.
  ShowOutputChoice(ask.Replace);
  // An image a trim frees nothing in would only be rewritten, one with an interrupted trim's
  // leftover beside it would fail on it, and so would a trim in place of one it cannot replace
  // (looked at again as the file system is now): all are left out of the plan.
  // The files are looked at, and the plan made, on the runner's looking thread: one that does not
  // answer holds up neither the dialog nor the window.
  ask.Look = ask.Recheck;
  plan_ = RunPlan(*runner_, items_, ask);
  planClock_.start();
}

void TfmTrimDialog::DropPlan() {
  if (!plan_) return;
  *plan_->Dropped = true;
  plan_.reset();
}

void TfmTrimDialog::PlanAnswered() {
  const std::shared_ptr<TPlanRun> run = std::move(plan_);
  if (run->Found.Unanswered) {
    // A drive stopped answering while the plan ran: it is made again once the drive answers.
    ShowUnanswered(run->Ask);
    StartPlan(run->Ask);
    if (plan_->Done) plan_.reset();  // no looking thread to wait on: the notes say it waits
    if (plan_) checkTimer_->start();
    return;
  }
  if (run->Ask.FullFolder && !run->Ask.Replace) {
    folderIsDir_ = run->Found.FolderIsDir;
    plannedFolder_ = run->Ask.Folder;
  }
  ApplyPlan(run->Ask, run->Found);
}

void TfmTrimDialog::ShowUnanswered(const TPlanAsk& ask) {
  // What the runner knows of the images is shown; no error or figure of the plan is, and Trim
  // waits for it.
  CollectFreeing(ask.Choice, ask.Replace);
  targets_.clear();
  error_.clear();
  warning_ = Translate("Waiting for the drive");
  RenderNotes(ask.Choice);
  btOk->setEnabled(false);
  LogState();
}

void TfmTrimDialog::ShowOutputChoice(bool replace) {
  TLoading loading(loading_);
  edFolder->setEnabled(!replace);
  btBrowse->setEnabled(!replace);
  cbVerify->setEnabled(!replace);
  cbVerify->setChecked(replace || verifyChoice_);
}

void TfmTrimDialog::ApplyPlan(const TPlanAsk& ask, const TPlanFound& found) {
  TakePartition(found);
  const bool replace = ask.Replace;
  ShowOutputChoice(replace);
  error_.clear();
  warning_.clear();
  targets_ = found.Targets;
  const std::string folderNote =
      replace ? std::string() : UnwritableFolderText(found.FolderUnwritable, found.FolderError);
  if (folderNote != folderNote_) {
    folderNote_ = folderNote;
    lbFolderNote->setText(QString::fromStdString(folderNote_));
    pnFolderNote->setVisible(!folderNote_.empty());
  }
  if (!replace && !ask.FullFolder) {
    targets_.clear();
    error_ = Translate("Enter the full path of the folder the copies go to.");
  } else if (!replace) {
    error_ = ClashText(targets_);
    if (error_.empty()) error_ = FolderInTheWayText(found.FolderInTheWay);
  }
  if (error_.empty()) {
    const std::string key = std::to_string(replace ? 1 : 0) + "|" + (replace ? std::string() : ask.Folder) + "|" +
                            (cbPageSwap->isChecked() ? "1" : "0") + "|" + (cbHibernation->isChecked() ? "1" : "0");
    if (found.SpaceChecked) {
      space_ = found.Space;
      spaceKey_ = key;
      if (!replace) copiesFigure_ = {freeing_, ask.Choice, ask.Folder, found.Space.Outputs};
    }
    if (spaceKey_ == key) {
      error_ = SpaceShortText(space_);
      warning_ = SpaceTightText(space_);
    }
  }
  RenderNotes(ask.Choice);
  const bool any = !freeing_.empty();
  // A folder being typed is not planned yet.
  btOk->setEnabled(error_.empty() && folderNote_.empty() && any && !folderTimer_->isActive());
  // Enter must not start a trim that frees nothing.
  btOk->setDefault(any);
  btCancel->setDefault(!any);
  LogState();
}

void TfmTrimDialog::RenderNotes(const TDiscardChoice& choice) {
  // With nothing to free anywhere the note tells the size of the images a trim may take, and none
  // of those is left out; the images with leftovers are told apart in every case. Images only a
  // trim in place refuses free space, but none of it is promised.
  const std::vector<TImageItem*> none;
  const std::vector<TImageItem*>& shown = !freeing_.empty() ? freeing_ : refused_.empty() ? candidates_ : none;
  TRunnerTotals totals = runner_->GetTotals(choice, &shown);
  // Copies are promised at the size their room was asked for where that was counted for these
  // images and this folder: on a volume that keeps no holes it is their whole length.
  const TCopiesFigure& f = copiesFigure_;
  if (!rbReplace->isChecked() && f.Bytes >= 0 && f.Items == shown && f.Choice == choice && f.Folder == FolderText())
    totals.CopiesSize = f.Bytes;
  std::vector<std::string> leftOut;
  {
    // Every note names its images.
    TRunnerLock lock(*runner_);
    if (&shown != &candidates_ && LeftOut() > 0) {
      std::vector<TImageItem*> nothing;
      for (TImageItem* item : candidates_)
        if (std::find(freeing_.begin(), freeing_.end(), item) == freeing_.end() &&
            std::find(refused_.begin(), refused_.end(), item) == refused_.end())
          nothing.push_back(item);
      leftOut.push_back(LeftOutText(nothing));
    }
    if (!refused_.empty()) {
      std::vector<std::string> reasons;
      for (const TImageItem* item : refused_) reasons.push_back(InPlaceRefusalText(*item));
      leftOut.push_back(LeftOutInPlaceText(reasons));
    }
    if (!leftovers_.empty()) leftOut.push_back(LeftOutLeftoverText(leftovers_));
    if (!gone_.empty()) leftOut.push_back(LeftOutGoneText(gone_));
    if (!waiting_.empty()) leftOut.push_back(LeftOutWaitingText(waiting_));
    for (const std::string& text : LeftOutByReasonTexts(renewing_)) leftOut.push_back(text);
  }
  hvNotes->LoadPage(TrimNotesHtml(totals, rbReplace->isChecked(), error_, warning_, hvNotes->FontCss(), leftOut));
}

void TfmTrimDialog::BrowseClick() {
  // The folder in the field when the last plan found it there and it answers now (asked on a
  // looking thread: its drive may have stopped answering since), else another that answers.
  std::vector<std::string> wanted;
  if (folderIsDir_ && plannedFolder_ == FolderText()) wanted.push_back(plannedFolder_);
  const QStringList picked = RunFileDialog(*runner_, this, fdCopiesFolder, wanted, [](QFileDialog& d) {
    d.setWindowTitle(Tr("Folder for the Trimmed Copies"));
    d.setFileMode(QFileDialog::Directory);
    d.setOption(QFileDialog::ShowDirsOnly);
  });
  const QString chosen = picked.isEmpty() ? QString() : picked.first();
  if (chosen.isEmpty()) return;
  {
    TLoading loading(loading_);
    edFolder->setText(chosen);
  }
  UpdatePlan(false, true);
}

void TfmTrimDialog::StartCloseCheck(bool second) {
  // The first check looks at the files and plans again; the second, for copies, makes their
  // folder and plans with the copies already in it. The options are those the dialog shows.
  TPlanAsk ask = AskOfChoices(second, true);
  ask.Look = !second;
  ask.MakeFolder = second;
  // An image that changed or went away while the dialog was open leaves the plan; the dialog
  // stays open to say so before anything starts.
  if (!second) shownBefore_ = gone_.size() + renewing_.size();
  folderTimer_->stop();
  // The checks plan again: a plan still running is for the same choices, and not waited for.
  DropPlan();
  checkClock_.start();
  btOk->setEnabled(false);
  check_ = RunPlan(*runner_, items_, ask);
  check_->Second = second;
  if (check_->Done) {
    // Answered already: made here where the runner has no looking thread, or a looking thread
    // was quicker than this one.
    CloseCheckAnswered();
    return;
  }
  if (check_->Held) ShowCheckUnanswered();
  checkTimer_->start();
}

void TfmTrimDialog::ShowCheckUnanswered() {
  warning_ = Translate("Waiting for the drive");
  RenderNotes(check_->Ask.Choice);
  LogState();
}

void TfmTrimDialog::CheckTick() {
  if (plan_ && plan_->Done) PlanAnswered();
  if (check_ && check_->Done) {
    checkTimer_->stop();
    CloseCheckAnswered();
    return;
  }
  if (!plan_ && !check_) {
    checkTimer_->stop();
    return;
  }
  // A drive that does not answer: the notes say so, as the list's rows do, until it answers or
  // the dialog is cancelled.
  const std::string waiting = Translate("Waiting for the drive");
  if (warning_ == waiting) return;
  if (plan_ && (plan_->Held || planClock_.elapsed() >= kPlanWaitMs)) {
    ShowUnanswered(plan_->Ask);
    return;
  }
  if (!check_ || (!check_->Held && checkClock_.elapsed() < static_cast<qint64>(kUnansweredMs))) return;
  ShowCheckUnanswered();
}

void TfmTrimDialog::DropCheck() {
  if (!check_) return;
  *check_->Dropped = true;
  check_.reset();
  if (!plan_) checkTimer_->stop();
}

void TfmTrimDialog::CloseCheckAnswered() {
  const std::shared_ptr<TPlanRun> check = std::move(check_);
  const TPlanAsk& ask = check->Ask;
  if (check->Found.Unanswered) {
    // A drive stopped answering while the checks ran: they are made again once it answers.
    StartCloseCheck(check->Second);
    if (check_ && check_->Done) check_.reset();
    if (!check_) btOk->setEnabled(true);
    return;
  }
  if (!check->Found.FolderMade) {
    // The notes still tell of the first check, which let Trim be pressed.
    btOk->setEnabled(true);
    ShowErrorWithDetail(Translate("Cannot create the folder %s."), {ask.Folder}, "");
    return;
  }
  ApplyPlan(ask, check->Found);
  if (!check->Second) {
    if (gone_.size() + renewing_.size() != shownBefore_ || !OkEnabled()) return;
    if (ask.Replace) {
      AcceptChoices();
      return;
    }
    StartCloseCheck(true);
    return;
  }
  if (!OkEnabled()) return;
  std::string argument;
  const std::string question = ExistingQuestion(targets_, argument);
  if (!question.empty() && !AskQuestionFmt(question, {argument}, Translate("Replace"), Translate("Cancel"))) return;
  AcceptChoices();
}

void TfmTrimDialog::AcceptChoices() {
  const bool replace = rbReplace->isChecked();
  Settings().Replace = replace;
  if (!replace) Settings().OutputFolder = FolderText();
  Settings().DiscardPageAndSwap = cbPageSwap->isChecked();
  Settings().DiscardHibernation = cbHibernation->isChecked();
  Settings().Verify = verifyChoice_;
  Settings().Save();
  if (queue_ && !queue_(targets_)) {
    // Taken by another program since the last check: nothing was queued. The plan made again
    // leaves the image out and names it with its reason; Trim waits for that plan.
    btOk->setEnabled(false);
    UpdatePlan(false, true);
    return;
  }
  followTimer_->stop();
  QDialog::done(QDialog::Accepted);
}

QSize TfmTrimDialog::BodyViewSize(QSize body, QSize room, int scrollBarWidth) {
  if (body.height() <= room.height()) return body.boundedTo(room);
  return QSize(std::min(body.width() + scrollBarWidth, room.width()), room.height());
}

std::pair<int, int> TfmTrimDialog::SplitRoom(int room, int choices, int notes, int minNotes) {
  const int choicesView = std::clamp(room - std::min(notes, minNotes), 0, choices);
  return {choicesView, std::clamp(room - choicesView, 0, notes)};
}

void TfmTrimDialog::ApplySpacing(bool close) {
  const TSpacing& s = close ? kClose : kRoomy;
  auto* outer = static_cast<QVBoxLayout*>(layout());
  outer->setContentsMargins(0, 0, 0, s.Bottom);
  auto* body = static_cast<QVBoxLayout*>(scBody->widget()->layout());
  body->setContentsMargins(20, s.Top, 20, 0);
  const auto height = [](QSpacerItem* space, int h) {
    space->changeSize(0, h, QSizePolicy::Minimum, QSizePolicy::Fixed);
  };
  height(spaces_.Caption, s.Caption);
  height(spaces_.AfterOutput, s.Gap);
  height(spaces_.AfterOptions, s.Gap);
  height(spaces_.AfterNotes, s.Gap);
  height(spaces_.Outputs, s.Outputs);
  height(spaces_.Folder, s.Folder);
  spaces_.Output->setContentsMargins(24, s.Group, 24, s.Group);
  spaces_.Options->setContentsMargins(24, s.Group, 24, s.Group);
  spaces_.Options->setSpacing(s.Options);
  gap_ = s.Gap;
  for (QLayout* l : {static_cast<QLayout*>(spaces_.Output), static_cast<QLayout*>(spaces_.Options),
                     static_cast<QLayout*>(body), static_cast<QLayout*>(outer)})
    l->invalidate();
}

void TfmTrimDialog::FitBody() {
  QWidget* body = scBody->widget();
  const QWidget* notes = scNotes->widget();
  // The room on the screen: its work area less the frame, the buttons' row and the margins.
  const QRect fit = FitToWorkArea(this, QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  const QMargins m = layout()->contentsMargins();
  const int below = m.top() + m.bottom() + gap_ + std::max(btOk->sizeHint().height(), btOk->minimumHeight());
  const int room = fit.height() - below;
  fitHeight_ = fit.height();
  // Choices and notes that do not fit whole close up, and stay so while the dialog is open: the
  // choices would move under the pointer as notes come and go.
  if (!close_ && body->height() + notes->height() > room) {
    close_ = true;
    ApplySpacing(true);
    body->layout()->activate();
    layout()->activate();
    FitBody();
    return;
  }
  const int width = fit.width() - m.left() - m.right();
  // The choices are what the user acts on, and the Trim button below them: they stay whole while
  // the notes keep a few lines in view (the savings and the start of the next note), and the
  // notes scroll in their own view. Only where even that leaves the choices too little room do
  // they scroll, with the outputs kept in view (KeepOutputsInView).
  const int minNotes = kNotesLeastLines * fontMetrics().height();
  const auto [choicesView, notesView] = SplitRoom(room, body->height(), notes->height(), minNotes);
  const int bar = scBody->verticalScrollBar()->sizeHint().width();
  const int before = scBody->height();
  scBody->setFixedSize(BodyViewSize(body->size(), QSize(width, choicesView), bar));
  scNotes->setFixedSize(BodyViewSize(notes->size(), QSize(width, notesView), bar));
  LogView();
  // Once the layout has given the view its new height.
  if (scBody->height() != before) QTimer::singleShot(0, this, [this] { KeepOutputsInView(); });
}

void TfmTrimDialog::OutputsSpan(int& top, int& bottom) const {
  const QWidget* body = scBody->widget();
  top = rbReplace->mapTo(body, QPoint(0, 0)).y();
  bottom = std::max(edFolder->mapTo(body, QPoint(0, edFolder->height())).y(),
                    btBrowse->mapTo(body, QPoint(0, btBrowse->height())).y());
}

void TfmTrimDialog::KeepOutputsInView() {
  int top = 0, bottom = 0;
  OutputsSpan(top, bottom);
  QScrollBar* bar = scBody->verticalScrollBar();
  const int view = scBody->viewport()->height();
  int value = bar->value();
  if (bottom - value > view) value = bottom - view;
  if (top < value) value = top;
  bar->setValue(value);
}

bool TfmTrimDialog::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == scBody->widget() || watched == scNotes->widget()) && event->type() == QEvent::Resize) FitBody();
  // The notes take the wheel's turns (they never scroll themselves): the view around them scrolls.
  if (watched == hvNotes && event->type() == QEvent::Wheel) {
    QCoreApplication::sendEvent(scNotes->viewport(), event);
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TfmTrimDialog::LogState() {
  // For the scripts that drive the dialog: the output chosen, whether Trim is on and the notes.
  const char* path = std::getenv("PALINX_GUI_LOG");
  if (!path || !*path) return;
  std::string notes = hvNotes->Text();
  // What is said beside the folder is read before the notes.
  if (!folderNote_.empty()) notes = folderNote_ + " " + notes;
  std::replace(notes.begin(), notes.end(), '\n', ' ');
  const std::string line = std::string("Trim dialog\t") + (rbReplace->isChecked() ? "replace" : "copies") + "\t" +
                           (btOk->isEnabled() ? "Trim on" : "Trim off") + "\t" + notes;
  if (line == logged_) return;
  logged_ = line;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void TfmTrimDialog::LogView() {
  // For the scripts that look at the dialog: whether the choices and the notes are whole in view.
  const char* path = std::getenv("PALINX_GUI_LOG");
  if (!path || !*path) return;
  const auto whole = [](const QScrollArea* area) { return area->height() >= area->widget()->height(); };
  const std::string line = std::string("Trim view\t") + (whole(scBody) ? "choices whole" : "choices scroll") + "\t" +
                           (whole(scNotes) ? "notes whole" : "notes scroll");
  if (line == loggedView_) return;
  loggedView_ = line;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void TfmTrimDialog::done(int result) {
  if (result != QDialog::Accepted) {
    // Checks and plans still running are left to end on the looking thread; their answer is
    // dropped.
    followTimer_->stop();
    DropCheck();
    DropPlan();
    folderTimer_->stop();
    QDialog::done(result);
    return;
  }
  if (check_) return;  // Trim again while its checks run
  StartCloseCheck(false);
}
