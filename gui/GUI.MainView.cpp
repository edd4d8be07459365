#include "gui/GUI.MainView.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "engine/app/App.Finder.h"
#include "engine/app/App.Report.h"
#include "engine/app/App.Settings.h"
#include "gui/GUI.About.h"
#include "gui/GUI.Common.h"
#include "gui/GUI.FileDialogs.h"
#include "gui/GUI.HtmlView.h"
#include "gui/GUI.Icons.h"
#include "gui/GUI.ImageList.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.Manual.h"
#include "gui/GUI.MessageBox.h"
#include "gui/GUI.Pages.h"
#include "gui/GUI.Settings.h"
#include "gui/GUI.TrimDialog.h"
#include "gui/platform/ToolkitFolders.h"
#include "platform/Platform.Folder.h"

void RunGuarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    const std::string message = e.what();
    std::fprintf(stderr, "palinxgui: %s\n", message.c_str());
    QTimer::singleShot(
        0, [message] { ShowErrorWithDetail(Translate("The operation could not be completed."), {}, message); });
  } catch (...) {
    std::fputs("palinxgui: an unknown error\n", stderr);
  }
}

namespace {

// How often the files of the listed images are looked at: a program that starts holding an image
// is shown within this and a refresh of the window (250 ms), well inside a second.
constexpr int32_t kLookIntervalMs = 500;
// How long quitting waits for the runner's threads to end what they do.
constexpr int32_t kQuitWaitMs = 1000;
// How long quitting waits for a stopped trim to end before it leaves the worker to the end of the
// process.
constexpr int32_t kStopWaitMs = 2000;

uint64_t TickMs() {
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return static_cast<uint64_t>(clock.elapsed());
}

// A path of a later start counts only when it is absolute: the other start's working folder is
// not ours.
bool IsAbsoluteArgument(const std::string& s) {
  if (s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' && (s[2] == '/' || s[2] == '\\'))
    return true;
  if (s.size() >= 2 && (s[0] == '/' || s[0] == '\\') && (s[1] == '/' || s[1] == '\\')) return true;
#ifndef _WIN32
  return !s.empty() && s[0] == '/';
#else
  return false;
#endif
}

// The first key is the one menus show; the others work the same.
QAction* MakeAction(QObject* owner, const char* caption, const char* hint, int image, const QList<QKeySequence>& keys) {
  auto* a = new QAction(Tr(caption), owner);
  if (hint) {
    a->setToolTip(Tr(hint));
    a->setStatusTip(Tr(hint));
  }
  if (image >= 0) a->setIcon(SvgIcon(GuiImageName(image)));
  a->setShortcuts(keys);
  return a;
}

}  // namespace

TfmMainView::TfmMainView(const QStringList& arguments) : QMainWindow(nullptr) {
  setWindowTitle(ProductName);
  setWindowIcon(SvgIcon("ICON_SVG"));
  setMinimumSize(600, 300);
  resize(900, 480);
  portableCheckPending_ = Portable;
  if (const char* log = std::getenv("PALINX_GUI_LOG"); log && *log) log_ = std::fopen(log, "a");
  runner_ = std::make_unique<TJobRunner>();
  // Where a killed trim to a copy may have left its unfinished copy of an image.
  runner_->SetCopyFolder(Settings().OutputFolder);
  runner_->Start();
  // A row whose file changed since its analysis (another program trimmed or wrote it, or moved
  // it away), failed or went away tells of a disk that is not there now: the runner looks at the
  // files twice a second on threads of its own, never on the window's.
  runner_->StartLooking(kLookIntervalMs);
  // A running virtual machine's disk cannot be trimmed: its row says so before anything is
  // offered, as the trim would, and it is not read again at each of the machine's writes.
  runner_->DeclineInUse(true);

  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tree_ = std::make_unique<TCommonStringTree>();
  list_ = std::make_unique<TImageList>(*tree_);
  list_->OnSelectionChange = [this] { RunGuarded([this] { UpdateActions(); }); };
  tree_->Widget()->setObjectName("stImages");
  layout->addWidget(tree_->Widget(), 1);
  status_ = new TGuiHtmlView;
  status_->setObjectName("hvStatus");
  status_->setFixedHeight(46);
  layout->addWidget(status_);
  setCentralWidget(central);

  CreateActions();
  CreateMenus();
  AddCleanUpCommand();
  if (Settings().SortColumn >= 0 && Settings().SortColumn < kListColumnCount) {
    tree_->Header().SetSortColumn(Settings().SortColumn);
    tree_->Header().SetSortDirection(Settings().SortDescending ? sdDescending : sdAscending);
  }
  for (int i = 1; i < arguments.size(); ++i) AddPath(arguments[i].toStdString());
  ListInterruptedTrims();
  BuildLanguageMenu();
  MarkListStale();
  RefreshView();
  pollTimer_ = new QTimer(this);
  pollTimer_->setInterval(250);
  connect(pollTimer_, &QTimer::timeout, this, [this] { RunGuarded([this] { PollTimer(); }); });
  pollTimer_->start();
}

TfmMainView::~TfmMainView() {
  if (pollTimer_) pollTimer_->stop();
  list_->Clear();
  // Freeing the runner stops a running trim: its unfinished output is deleted, the image stays.
  runner_.reset();
  if (log_) std::fclose(log_);
}

void TfmMainView::LogStates() {
  // The empty list's text, as it is read where no row is.
  if (!tree_->GetFirst() && emptyLogged_ != emptyText_) {
    emptyLogged_ = emptyText_;
    std::fprintf(log_, "(empty list)\t%s\n", emptyText_.c_str());
  }
  for (PBriselNode n = tree_->GetFirst(); n; n = tree_->GetNextSibling(n)) {
    const TRow* row = list_->RowOf(n);
    if (!row || !row->Item) continue;
    std::string& last = logged_[row->Item];
    // The shown name is part of the line: a row whose name grows a folder (another image of the
    // same name was added) is logged again under the name it now shows.
    const std::string line = row->Texts[lcName] + "\t" + row->Texts[lcStatus] + "\t" + std::to_string(row->SavingsKey);
    if (last == line) continue;
    last = line;
    std::fprintf(log_, "%s\n", last.c_str());
  }
  std::fflush(log_);
}

void TfmMainView::CreateActions() {
  using K = QKeySequence;
  acAddFiles = MakeAction(this, "Add Files...", "Add disk images", giAddFiles, {K(Qt::Key_Insert), K::Open});
  acAddFolder = MakeAction(this, "Add Folder...", "Add every disk image in a folder", giAddFolder,
                           {K(Qt::CTRL | Qt::SHIFT | Qt::Key_O)});
  acSaveReport = MakeAction(this, "Save Report...", "Save the list as a report", -1, {K(Qt::CTRL | Qt::Key_S)});
  acExit = MakeAction(this, "Exit", nullptr, -1, {K(Qt::CTRL | Qt::Key_Q)});
  acTrim = MakeAction(this, "Trim...", "Trim the selected images", giTrim, {K(Qt::Key_F9)});
  acStop = MakeAction(this, "Stop", "Stop the current operation", giStop, {K(Qt::CTRL | Qt::Key_Period)});
  acRemove = MakeAction(this, "Remove", "Remove from the list", giRemove, {K(Qt::Key_Delete)});
  acRemoveAll = MakeAction(this, "Remove All", nullptr, -1, {K(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)});
  acShowInFolder = MakeAction(this, "Show in Folder", nullptr, -1, {K(Qt::CTRL | Qt::Key_E)});
  acUserManual = MakeAction(this, "User Manual", "Show user manual", giManual, {K(Qt::Key_F1)});
  acWebSite = MakeAction(this, "Website", nullptr, -1, {});
  acAbout = MakeAction(this, "About", nullptr, -1, {K(Qt::SHIFT | Qt::Key_F1)});
  // Without a web site of the maker's to point at, the command is not offered.
  acWebSite->setVisible(*kWebSiteUrl != 0);
  auto bind = [this](QAction* a, std::function<void()> f) {
    connect(a, &QAction::triggered, this, [f] { RunGuarded(f); });
  };
  bind(acAddFiles, [this] { AddFiles(); });
  bind(acAddFolder, [this] { AddFolder(); });
  bind(acSaveReport, [this] { SaveReport(); });
  bind(acExit, [this] { close(); });
  bind(acTrim, [this] { Trim(); });
  bind(acStop, [this] { Stop(); });
  bind(acRemove, [this] { Remove(); });
  bind(acRemoveAll, [this] { RemoveAll(); });
  bind(acShowInFolder, [this] { ShowInFolder(); });
  bind(acUserManual, [this] { ShowManual(); });
  bind(acWebSite, [] { OpenOrSay(kWebSiteUrl); });
  bind(acAbout, [this] { About(); });
  for (QAction* a : {acAddFiles, acAddFolder, acSaveReport, acExit, acTrim, acStop, acRemove, acRemoveAll,
                     acShowInFolder, acUserManual, acWebSite, acAbout})
    addAction(a);
  // F10 opens the first menu; Shift+F10 opens the list's pop-up menu, as the menu key does (Qt
  // sends the focused list a context-menu event for that key).
  auto* menuKey = new QAction(this);
  menuKey->setShortcut(K(Qt::Key_F10));
  connect(menuKey, &QAction::triggered, this, [this] { menuBar()->setActiveAction(menuBar()->actions().value(0)); });
  auto* popupKey = new QAction(this);
  popupKey->setShortcut(K(Qt::SHIFT | Qt::Key_F10));
  connect(popupKey, &QAction::triggered, this, [this] { RunGuarded([this] { ShowListMenu(); }); });
  addActions({menuKey, popupKey});
}

void TfmMainView::ShowListMenu() {
  QWidget* w = tree_->Widget();
  // The list's client coordinates are its viewport's, the header at their top: so are a row's.
  auto* area = qobject_cast<QAbstractScrollArea*>(w);
  const QWidget* client = area ? area->viewport() : w;
  // Under the focused row when it is in view, else at the top left of the rows.
  const int32_t header = tree_->Header().Height();
  QPoint at(8, header + 8);
  if (PBriselNode node = tree_->FocusedNode()) {
    const TRect r = tree_->GetDisplayRect(node, NoColumn, false);
    if (!r.IsEmpty() && r.Bottom > header && r.Bottom < tree_->ClientHeight()) at = QPoint(r.Left + 24, r.Bottom);
  }
  QMenu::exec(w->actions(), client->mapToGlobal(at), nullptr, w);
}

void TfmMainView::CreateMenus() {
  // The tool bar and the menu bar offer no pop-up menu: the only thing it could hold is a switch
  // to hide the tool bar, which nothing would bring back.
  auto* tbMain = new QToolBar(this);
  tbMain->setObjectName("tbMain");
  addToolBar(tbMain);
  tbMain->setContextMenuPolicy(Qt::PreventContextMenu);
  menuBar()->setContextMenuPolicy(Qt::PreventContextMenu);
  tbMain->setMovable(false);
  tbMain->setFloatable(false);
  tbMain->setIconSize(QSize(32, 32));
  tbMain->setToolButtonStyle(Qt::ToolButtonIconOnly);
  tbMain->addAction(acAddFiles);
  tbMain->addAction(acAddFolder);
  tbMain->addAction(acRemove);
  tbMain->addSeparator();
  tbMain->addAction(acTrim);
  tbMain->addAction(acStop);
  tbMain->addSeparator();
  tbMain->addAction(acUserManual);

  QMenu* file = menuBar()->addMenu(Tr("&File"));
  file->addAction(acAddFiles);
  file->addAction(acAddFolder);
  file->addSeparator();
  file->addAction(acSaveReport);
  file->addSeparator();
  file->addAction(acExit);
  QMenu* image = menuBar()->addMenu(Tr("&Image"));
  for (QMenu* m : {image}) {
    m->addAction(acTrim);
    m->addAction(acStop);
    m->addSeparator();
    m->addAction(acRemove);
    m->addAction(acRemoveAll);
    m->addSeparator();
    m->addAction(acShowInFolder);
  }
  QMenu* help = menuBar()->addMenu(Tr("&Help"));
  help->addAction(acUserManual);
  help->addAction(acWebSite);
  help->addSeparator();
  languageMenu_ = help->addMenu(Tr("&Language"));
  help->addSeparator();
  help->addAction(acAbout);

  // The list's pop-up menu.
  QWidget* w = tree_->Widget();
  w->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto sep = [w] {
    auto* s = new QAction(w);
    s->setSeparator(true);
    return s;
  };
  w->addActions({acTrim, acStop, sep(), acRemove, acRemoveAll, sep(), acShowInFolder});
  // The Menu key opens it where Shift+F10 does, under the focused row.
  listWidget_ = w;
  w->installEventFilter(this);
}

bool TfmMainView::eventFilter(QObject* watched, QEvent* event) {
  // The list's widget is compared by the pointer kept: while the window goes, the tree may be gone.
  if (event->type() == QEvent::ContextMenu && watched == listWidget_ &&
      static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
    RunGuarded([this] { ShowListMenu(); });
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfmMainView::AddCleanUpCommand() {
  acCleanUp = MakeAction(this, "Clean Up", "Put the disk back in order after an interrupted trim", -1, {});
  connect(acCleanUp, &QAction::triggered, this, [this] { RunGuarded([this] { CleanUp(); }); });
  addAction(acCleanUp);
  auto insertAfterRemoveAll = [this](QWidget* w) {
    const QList<QAction*> actions = w->actions();
    const qsizetype at = actions.indexOf(acRemoveAll);
    if (at < 0) return;
    w->insertAction(at + 1 < actions.size() ? actions[at + 1] : nullptr, acCleanUp);
  };
  for (QAction* top : menuBar()->actions())
    if (top->menu()) insertAfterRemoveAll(top->menu());
  insertAfterRemoveAll(tree_->Widget());
}

std::vector<TImageItem*> TfmMainView::LeftoverSelection() {
  std::vector<TImageItem*> items;
  TRunnerLock lock(*runner_);
  list_->CollectSelectedItems(items);
  items.erase(std::remove_if(items.begin(), items.end(), [](const TImageItem* i) { return !ShowsLeftover(*i); }),
              items.end());
  return items;
}

void TfmMainView::CleanUp() {
  for (TImageItem* item : LeftoverSelection()) runner_->QueueRecovery(item);
  MarkListStale();
  RefreshView();
}

void TfmMainView::BuildLanguageMenu() {
  auto* group = new QActionGroup(languageMenu_);
  group->setExclusive(true);
  std::vector<std::string> names;
  Language().ListLanguages(names);
  for (const std::string& name : names) {
    QAction* item = languageMenu_->addAction(QString::fromStdString(name));
    item->setCheckable(true);
    item->setChecked(name == Language().CurrentName());
    group->addAction(item);
    connect(item, &QAction::triggered, this, [this, item] { RunGuarded([this, item] { LanguageItemClick(item); }); });
  }
}

void TfmMainView::LanguageItemClick(QAction* item) {
  const std::string name = item->text().remove('&').toStdString();
  if (name == Settings().Language) return;
  const std::string old = Settings().Language;
  Settings().Language = name;
  if (Settings().Save()) {
    if (name != Language().CurrentName())
      ShowInformation(Translate("Please restart the app for changes to take effect."));
    return;
  }
  Settings().Language = old;
  for (QAction* a : languageMenu_->actions())
    a->setChecked(a->text().remove('&').toStdString() == Language().CurrentName());
}

void TfmMainView::AddPath(const std::string& path) {
  if (path.empty() || path[0] == '-') return;
  // Whether it is a folder or a file is asked on the runner's looking threads: the path may lie on
  // a drive that does not answer. The list shows it at a poll once it is added.
  runner_->AddPath(path);
}

std::string TfmMainView::EmptyListText(const TActivity& activity) {
  // The list is drawn as plain text: a name shows as it is.
  if (activity.LookingIn.empty()) return Translate("Use Add Files or Add Folder to list disk images.");
  return LookingInText(activity);
}

void TfmMainView::RefreshView() {
  const TDiscardChoice choice = Settings().DiscardChoice();
  std::string activityLine;
  bool changed = false;
  {
    TRunnerLock lock(*runner_);
    const TActivity activity = runner_->GetActivity();
    const int32_t counter = runner_->Changes();
    // A file the look waits on changes no item, but its row says so.
    changed = counter != lastChangeCounter_ || activity.Unanswered != lastUnanswered_;
    lastChangeCounter_ = counter;
    lastUnanswered_ = activity.Unanswered;
    emptyText_ = EmptyListText(activity);
    tree_->SetEmptyListMessage(emptyText_);
    if (changed)
      list_->Rebuild(runner_->Items(), activity, choice);
    else
      list_->RefreshActive(activity, choice);
    UpdateRate(rateState_, activity, TickMs());
    activityLine = ActivityText(activity, rateState_.BytesPerSecond, rateState_.SecondsLeft);
    // With nothing else to tell, that this run has no settings of the user's (kept in a home
    // that did not answer as it started).
    if (activityLine.empty() && Settings().Unsaved && !StoppedHome().empty())
      activityLine =
          Fmt(Translate("The home folder %s does not answer: the settings were not read and will not be saved."),
              StoppedHome());
    if (log_) {
      // What the status line says while no job of the worker's runs (a path being looked at, a
      // folder being searched), when it changes.
      if ((activity.Kind == jkNone || activity.Kind == jkScan) && activityLine != statusLogged_) {
        statusLogged_ = activityLine;
        std::fprintf(log_, "(status line)\t%s\n", activityLine.c_str());
      }
      LogStates();
    }
  }
  if (changed) totals_ = runner_->GetTotals(choice, nullptr);
  UpdateStatusLine(activityLine);
  UpdateActions();
}

void TfmMainView::UpdateStatusLine(const std::string& activityLine) {
  const std::string page = SavingsBarHtml(totals_, activityLine, status_->FontCss());
  const bool dark = IsDarkTheme();
  if (page == lastStatusHtml_ && dark == lastStatusDark_) return;
  lastStatusHtml_ = page;
  lastStatusDark_ = dark;
  status_->LoadPage(page);
}

void TfmMainView::CollectTrimmableSelection(std::vector<TImageItem*>& items) {
  std::vector<TImageItem*> selection;
  list_->CollectSelectedItems(selection);
  runner_->CollectTrimmable(&selection, items);
}

void TfmMainView::UpdateActions() {
  acStop->setEnabled(runner_->IsBusy());
  std::vector<TImageItem*> trimmable;
  CollectTrimmableSelection(trimmable);
  acTrim->setEnabled(!trimmable.empty());
  const uint32_t selected = tree_->SelectionCount();
  // The image being analysed or trimmed stays in the list until its job ends.
  std::vector<TImageItem*> selection;
  list_->CollectSelectedItems(selection);
  const TImageItem* working = runner_->GetActivity().Item;
  acRemove->setEnabled(std::any_of(selection.begin(), selection.end(), [&](auto* i) { return i != working; }));
  const bool any = tree_->GetFirst() != nullptr;
  acRemoveAll->setEnabled(any);
  acSaveReport->setEnabled(any);
  acShowInFolder->setEnabled(selected == 1);
  acCleanUp->setEnabled(!LeftoverSelection().empty());
}

void TfmMainView::PollTimer() {
  if (exitWhenDone_ && !runner_->IsBusy()) {
    exitWhenDone_ = false;
    close();
    return;
  }
  CheckPortableLocation();
  RefreshView();
  FollowExitQuestion();
  ForgetEndedTrims();
  PromptInterruptedTrim();
}

void TfmMainView::ListInterruptedTrims() {
  auto looked = std::make_shared<std::atomic<bool>>(false);
  interruptedLooked_ = looked;
  const std::vector<std::string> paths = Settings().TrimsInPlace;
  if (paths.empty()) {
    *looked = true;
    return;
  }
  // Looked at on a looking thread: the drive of such an image may not answer.
  TJobRunner* runner = runner_.get();
  runner_->RunLooking([runner, paths, looked] {
    for (const std::string& path : paths) {
      try {
        if (FindLeftover(path) != loNone) runner->AddPath(path);
      } catch (...) {
        // An image that cannot be looked at is not listed again.
      }
    }
    *looked = true;
  });
}

void TfmMainView::RememberTrimsInPlace(const TTrimTargetArray& targets) {
  std::vector<std::string>& kept = Settings().TrimsInPlace;
  {
    TRunnerLock lock(*runner_);
    for (const TTrimTarget& t : targets)
      if (std::find(kept.begin(), kept.end(), t.Item->Path) == kept.end()) kept.push_back(t.Item->Path);
  }
  Settings().Save();
}

void TfmMainView::ForgetEndedTrims() {
  std::vector<std::string>& kept = Settings().TrimsInPlace;
  // The images listed again for their leftovers are not all listed yet.
  if (kept.empty() || !interruptedLooked_ || !*interruptedLooked_ || runner_->AddsPending() > 0) return;
  std::vector<std::string> still;
  {
    TRunnerLock lock(*runner_);
    const std::vector<TImageItem*> items = runner_->Items();
    for (const std::string& path : kept) {
      const auto it =
          std::find_if(items.begin(), items.end(), [&](const TImageItem* item) { return item->Path == path; });
      // A trim queued or running, or an interrupted one's leftover not cleaned up yet.
      if (it != items.end() && ((*it)->Busy || (*it)->Leftover != loNone)) still.push_back(path);
    }
  }
  if (still.size() == kept.size()) return;
  kept = std::move(still);
  Settings().Save();
}

bool TfmMainView::CanPrompt() const {
  return isVisible() && !IsBoxShowing() && QApplication::activeModalWidget() == nullptr;
}

void TfmMainView::CheckPortableLocation() {
  if (!portableCheckPending_ || !CanPrompt()) return;
  portableCheckPending_ = false;
  try {
    if (!SettingsInProgramFolder()) return;
    if (QFileInfo(QString::fromStdString(GetSettingsFolder())).isWritable()) return;
  } catch (const std::exception&) {
    return;
  }
  ShowWarning(Translate(
      "The portable version of this program must be run from a writable location. The program will be unable to "
      "save settings or any other data in the current directory."));
}

void TfmMainView::PromptInterruptedTrim() {
  if (!CanPrompt()) return;
  TImageItem* found = nullptr;
  std::string name;
  std::string stranger;
  {
    TRunnerLock lock(*runner_);
    for (PBriselNode n = tree_->GetFirst(); n; n = tree_->GetNextSibling(n)) {
      TRow* row = list_->RowOf(n);
      if (!row || !row->Item || row->LeftoverAsked || row->Item->Busy) continue;
      // The question is asked only where Clean Up will act (recovery's own rule); a file it
      // leaves alone is told about, with what the user may do.
      stranger = StrangerLeftoverText(*row->Item);
      if (row->Item->Leftover == loNone && stranger.empty()) continue;
      row->LeftoverAsked = true;
      found = row->Item;
      name = FileNameOfPath(found->Path);
      break;
    }
  }
  if (!found) return;
  if (!stranger.empty()) {
    ShowInformation(stranger);
    return;
  }
  if (AskQuestionFmt(Translate("An earlier trim of %s was interrupted and left files beside it. Clean up now?"), {name},
                     Translate("Clean Up"), Translate("Not Now"))) {
    // The item may have been removed while the question was open.
    TRunnerLock lock(*runner_);
    const auto items = runner_->Items();
    if (std::find(items.begin(), items.end(), found) != items.end()) runner_->QueueRecovery(found);
  }
  RefreshView();
}

void TfmMainView::OnSecondInstance(const QStringList& arguments) {
  for (int i = 1; i < arguments.size(); ++i) {
    const std::string a = arguments[i].toStdString();
    if (IsAbsoluteArgument(a)) AddPath(a);
  }
  RefreshView();
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

void TfmMainView::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (shown_) return;
  shown_ = true;
  // The stored size, or the designed one, with its frame capped to the work area of the screen
  // it opens on; centred in that work area.
  const QRect r = FitToWorkArea(this, Settings().Width > 0 ? QSize(Settings().Width, Settings().Height) : size());
  setGeometry(r);
  if (Settings().Maximised) setWindowState(windowState() | Qt::WindowMaximized);
}

void TfmMainView::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  status_->FitHeight();
}

void TfmMainView::closeEvent(QCloseEvent* e) {
  bool canClose = true;
  RunGuarded([&] { canClose = AskToExit(); });
  if (!canClose) {
    e->ignore();
    return;
  }
  if (OnQuitting) OnQuitting();
  if (log_) {
    std::fprintf(log_, "(window)\tQuitting\n");
    std::fflush(log_);
  }
  RunGuarded([this] {
    ForgetEndedTrims();
    SaveWindowSettings();
  });
  e->accept();
}

bool TfmMainView::AskToExit() {
  // The window closes by itself once the replacing it waits for is done.
  if (exitWhenDone_) return false;
  for (;;) {
    if (!runner_->IsTrimPending()) return true;
    const std::string replacing = ReplacingImage();
    if (!replacing.empty()) {
      // Past its last stop: the image is replaced whatever is answered; the program may end once
      // that is done, the trims still waiting being stopped.
      const bool whenDone = AskExitQuestion(eqReplacing, [&] {
        return AskQuestionFmt(
            Translate("%s is being replaced by its trimmed version, which can no longer be stopped. "
                      "Exit once that is done? Any image still waiting to be trimmed stays as it was."),
            {replacing}, Translate("Exit When Done"), Translate("Keep Trimming"));
      });
      // The trims moved on while it was shown (that one ended): what fits them now is asked.
      if (exitQuestionMoved_) continue;
      if (!whenDone) return false;
      runner_->Stop(true);
      exitWhenDone_ = true;
      RefreshView();
      return false;
    }
    const std::vector<const TImageItem*> pending = PendingTrims();
    const bool stop = AskExitQuestion(eqRunning, [] {
      return AskQuestion(
          Translate("A trim is still running. Stop it and exit? The image being trimmed stays as it was."),
          Translate("Stop and Exit"), Translate("Keep Trimming"));
    });
    // A trim that went past its last stop, or ended, while the question was open is asked about
    // as it is now (one that ended leaves nothing to ask: the window closes, as asked).
    if (exitQuestionMoved_) continue;
    if (!stop) return false;
    // One that went past its last stop as the answer came is asked about again.
    if (StopUnlessReplacing()) {
      StopTrimsForExit(pending);
      return true;
    }
  }
}

TfmMainView::TExitQuestion TfmMainView::ExitQuestionNow() {
  if (!runner_->IsTrimPending()) return eqNone;
  return ReplacingImage().empty() ? eqRunning : eqReplacing;
}

bool TfmMainView::AskExitQuestion(TExitQuestion kind, const std::function<bool()>& ask) {
  exitQuestion_ = kind;
  exitQuestionMoved_ = false;
  if (log_) {
    std::fprintf(log_, "(exit question)\t%s\n", kind == eqReplacing ? "replacing" : "running");
    std::fflush(log_);
  }
  struct TShown {
    TExitQuestion& Question;
    ~TShown() { Question = eqNone; }
  } shown{exitQuestion_};
  return ask();
}

void TfmMainView::FollowExitQuestion() {
  if (exitQuestion_ == eqNone || exitQuestionMoved_ || ExitQuestionNow() == exitQuestion_) return;
  exitQuestionMoved_ = true;
  // The question is the box in front: nothing else is opened over it.
  if (auto* box = dynamic_cast<TfmBox*>(QApplication::activeModalWidget())) static_cast<QDialog*>(box)->reject();
}

std::string TfmMainView::ReplacingImage() {
  TRunnerLock lock(*runner_);
  for (const TImageItem* item : runner_->Items())
    if (item->TrimState == tsFinishing) return FileNameOfPath(item->Path);
  return {};
}

bool TfmMainView::StopUnlessReplacing() {
  // Under the runner's lock a trim does not pass its last stop: stopped now, it stops.
  TRunnerLock lock(*runner_);
  if (!ReplacingImage().empty()) return false;
  runner_->Stop(true);
  return true;
}

std::vector<const TImageItem*> TfmMainView::PendingTrims() {
  std::vector<const TImageItem*> pending;
  TRunnerLock lock(*runner_);
  for (const TImageItem* item : runner_->Items()) {
    const TTrimState s = item->TrimState;
    if (s == tsWaiting || s == tsTrimming || s == tsVerifying || s == tsFinishing) pending.push_back(item);
  }
  return pending;
}

void TfmMainView::StopTrimsForExit(const std::vector<const TImageItem*>& pending) {
  // The worker ends the running trim as stopped, unless it was past stopping: its outcome is
  // known once the worker is idle. A worker still in a call to a drive that does not answer is
  // not waited for longer: it was stopped before its last stop, so it replaces nothing, and the
  // program ends without it (what an in-place trim leaves beside its image is offered for
  // clean-up at the next start).
  QElapsedTimer waited;
  waited.start();
  while (runner_->IsBusy() && waited.elapsed() < kStopWaitMs) QThread::msleep(10);
  RefreshView();
  std::vector<std::string> replaced;
  {
    TRunnerLock lock(*runner_);
    for (const TImageItem* item : pending)
      if (item->IsSavedInPlace()) replaced.push_back(FileNameOfPath(item->Path));
  }
  // The question promised the image would stay as it was; one whose trim finished before the
  // answer came was replaced all the same, and the user hears of it before the program ends.
  for (const std::string& name : replaced)
    ShowHtmlBox(bkWarning,
                BoxFormat(Translate("The trim of %s finished before it could be stopped. The image has been replaced "
                                    "by its trimmed version."),
                          {name}),
                {});
}

void TfmMainView::SaveWindowSettings() {
  Settings().Maximised = isMaximized();
  const QRect normal = isMaximized() ? normalGeometry() : geometry();
  Settings().Width = normal.width();
  Settings().Height = normal.height();
  Settings().SortColumn = tree_->Header().SortColumn();
  Settings().SortDescending = tree_->Header().SortDirection() == sdDescending;
  Settings().Save();
}

void TfmMainView::AddFiles() {
  std::string mask = BuildImageFileMask();
  std::replace(mask.begin(), mask.end(), ';', ' ');
  const QString filter = Tr("Disk images") + " (" + QString::fromStdString(mask) + ");;" + Tr("All files") + " (*)";
  const QStringList files = RunFileDialog(*runner_, this, fdAddFiles, {}, [&filter](QFileDialog& d) {
    d.setWindowTitle(Tr("Add Files"));
    d.setAcceptMode(QFileDialog::AcceptOpen);
    d.setFileMode(QFileDialog::ExistingFiles);
    d.setNameFilter(filter);
  });
  if (files.isEmpty()) return;
  TStringList names;
  for (const QString& f : files) names.push_back(f.toStdString());
  SortFileNames(names);
  for (const std::string& n : names) AddPath(n);
  RefreshView();
}

void TfmMainView::AddFolder() {
  const QStringList chosen = RunFileDialog(*runner_, this, fdAddFolder, {}, [](QFileDialog& d) {
    d.setWindowTitle(Tr("Add Folder"));
    d.setFileMode(QFileDialog::Directory);
    d.setOption(QFileDialog::ShowDirsOnly);
  });
  if (chosen.isEmpty() || chosen.first().isEmpty()) return;
  runner_->AddFolder(chosen.first().toStdString());
  RefreshView();
}

void TfmMainView::SaveReport() {
  const QStringList chosen = RunFileDialog(
      *runner_, this, fdSaveReport, {},
      [](QFileDialog& d) {
        d.setWindowTitle(Tr("Save Report"));
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setNameFilter("JSON (*.json)");
        d.setDefaultSuffix("json");
      },
      "palinor-report.json");
  if (chosen.isEmpty()) return;
  const std::string path = chosen.first().toStdString();
  TJsonObject report;
  {
    TRunnerLock lock(*runner_);
    report = BuildReport(runner_->Items());
  }
  try {
    ::SaveReport(report, path);
  } catch (const std::exception& e) {
    ShowErrorWithDetail(Translate("The report could not be saved to %s."), {path}, e.what());
  }
}

void TfmMainView::Trim() {
  std::vector<TImageItem*> items;
  CollectTrimmableSelection(items);
  if (items.empty()) return;
  // Every selected row goes to the dialog, whose notes name the ones it leaves out and why; with
  // none selected, the images that can be trimmed.
  std::vector<TImageItem*> selection;
  list_->CollectSelectedItems(selection);
  if (!selection.empty()) items = selection;
  {
    TfmTrimDialog dialog(this);
    dialog.Setup(*runner_, items);
    // Queued by the dialog as its Trim is accepted, so that an image taken meanwhile keeps it open.
    dialog.SetQueue([this](const TTrimTargetArray& targets) { return QueueTargets(targets); });
    if (dialog.exec() != QDialog::Accepted) return;
  }
  MarkListStale();
  RefreshView();
}

bool TfmMainView::QueueTargets(const TTrimTargetArray& targets) {
  runner_->SetCopyFolder(Settings().OutputFolder);
  // Kept before the trims start: a program killed during one offers Clean Up at its next start
  // (one not queued after all is forgotten at the next poll).
  if (Settings().Replace) RememberTrimsInPlace(targets);
  // Looked at and queued under one hold of the runner's lock: the look that finds an image held
  // changes it under that lock too, so no image turns in use between the two.
  TRunnerLock lock(*runner_);
  for (const TTrimTarget& t : targets)
    if ((t.Clash == tcNone || t.Clash == tcExists) && !t.Item->CanTrim()) return false;
  runner_->QueueTrims(targets, Settings().TrimOptions(), Settings().Replace, true);
  return true;
}

void TfmMainView::Stop() {
  runner_->Stop(true);
  RefreshView();
}

void TfmMainView::Remove() {
  std::vector<TImageItem*> items;
  list_->CollectSelectedItems(items);
  RemoveItems(items);
}

void TfmMainView::RemoveAll() {
  // A path still being added, or a folder being searched, would be listed afterwards.
  runner_->DropPendingAdds();
  RemoveItems(runner_->Items());
}

bool TfmMainView::EndJobs() {
  if (pollTimer_) pollTimer_->stop();
  return runner_->Shutdown(kQuitWaitMs);
}

TImageItem* TfmMainView::RemoveListed(const std::vector<TImageItem*>& items) {
  TImageItem* kept = nullptr;
  TRunnerLock lock(*runner_);
  const std::vector<TImageItem*> listed = runner_->Items();
  for (TImageItem* item : items) {
    if (std::find(listed.begin(), listed.end(), item) == listed.end()) continue;
    if (!runner_->RemoveItem(item)) kept = item;
  }
  return kept;
}

void TfmMainView::RemoveItems(const std::vector<TImageItem*>& items) {
  // The runner keeps the image of the running job; it stays listed, and is told of.
  TImageItem* kept = RemoveListed(items);
  RefreshView();
  if (!kept) return;
  // The job may have ended while the list was redrawn: the note tells of the job as it is when
  // shown, and a row that has become free goes.
  std::string name;
  int32_t kind = jkNone;
  {
    TRunnerLock lock(*runner_);
    if (runner_->RemoveItem(kept)) {
      kept = nullptr;
    } else {
      name = FileNameOfPath(kept->Path);
      kind = runner_->GetActivity().Kind;
    }
  }
  if (!kept) {
    RefreshView();
    return;
  }
  const char* format = kind == jkTrim
                           ? "%s stays in the list while it is being trimmed. Stop the trim to remove it."
                           : "%s stays in the list while it is being analysed. Stop the analysis to remove it.";
  // The note is true while that job runs (a trim in place analyses the image it replaced as part
  // of it): once the job ended, the note closes by itself.
  QTimer watch;
  bool ended = false;
  watch.setInterval(200);
  connect(&watch, &QTimer::timeout, this, [this, &watch, &ended, kept, kind] {
    RunGuarded([&] {
      {
        TRunnerLock lock(*runner_);
        const TActivity activity = runner_->GetActivity();
        if (activity.Item == kept && (activity.Kind == kind || kind == jkTrim)) return;
      }
      watch.stop();
      ended = true;
      if (auto* box = dynamic_cast<TfmBox*>(QApplication::activeModalWidget())) box->ClickButton(0);
    });
  });
  watch.start();
  ShowHtmlBox(bkInformation, BoxFormat(Translate(format), {name}), {});
  watch.stop();
  // Its job ended while the note was open: it goes as asked, or, when another job of it has
  // started since, the note tells of that one.
  if (ended) {
    RemoveItems({kept});
    return;
  }
  RemoveListed({kept});
  RefreshView();
}

void TfmMainView::ShowInFolder() {
  PBriselNode node = tree_->GetFirstSelected();
  if (!node) return;
  std::string path;
  {
    TRunnerLock lock(*runner_);
    if (TImageItem* item = list_->ItemOfNode(node)) path = item->Path;
  }
  if (!path.empty() && !ShowFileInFolder(path)) ShowCannotOpen(path);
}

void TfmMainView::About() {
  TfmAbout about(this);
  about.Setup();
  about.exec();
}

void TfmMainView::ShowManual() {
  if (!manual_) manual_ = new TfmManual(this);
  manual_->show();
  manual_->raise();
  manual_->activateWindow();
}
