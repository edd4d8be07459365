#include "gui/GUI.FileDialogs.h"

#include <QAbstractItemView>
#include <QAction>
#include <QByteArray>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSettings>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "engine/app/App.Jobs.h"
#include "engine/core/Core.Errors.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.Settings.h"
#include "gui/GUI.TrimDialog.h"
#include "gui/platform/ToolkitFolders.h"
#include "platform/Platform.Folder.h"

namespace {

// One question whether a path is a folder, shared by the window's thread and the looking thread
// that asks it: the window may stop waiting for it.
struct TFolderAsk {
  std::atomic<bool> Done{false};
  std::atomic<bool> Folder{false};
  uint64_t Since = 0;  // DialogClockMs when it was asked
};

// The questions that had not answered when the window last stopped waiting for them: asked once,
// their folders count as not answering until they do.
std::map<std::string, std::shared_ptr<TFolderAsk>>& UnansweredAsks() {
  static std::map<std::string, std::shared_ptr<TFolderAsk>> asks;
  return asks;
}

uint64_t DialogClockMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Asks the drive of the path one question that no cache answers (AskVolume), of the path itself
// or, where it is not there, of its folder. A look at a path may be answered from a cache while
// every other call waits on its drive (sshfs answers a look at what it looked at in the last 20 s
// so while its server does not answer): Qt's dialog, let near the path, would make such calls on
// the window's thread, at the first name it looks up there.
void AskDriveOf(const std::string& path) {
  if (!AskVolume(path)) (void)AskVolume(std::filesystem::path(path).parent_path().string());
}

// A question whether a path the user typed or steers the dialog to answers: the path is looked up
// on a looking thread, held by its volume, before Qt's dialog looks it up on the window's thread.
// One that has answered counts for kTypedFreshMs: the drive may stop answering later.
constexpr uint64_t kTypedFreshMs = 1000;

struct TTypedAsk {
  std::atomic<bool> Done{false};
  // Whether the path was asked about: a question whose drive was found holding up another call is
  // done without asking, and its path counts as not answering (written before Done).
  bool Asked = false;
  uint64_t DoneAt = 0;  // DialogClockMs when it answered (written before Done)
  bool Answered() const { return Done && Asked; }
};

// The questions about typed paths, by path: one that has not answered is not asked again (it would
// take another looking thread or another place in the queue at every keystroke). A fresh question
// asks again a path that has answered before (a step into a folder asks it at the step). One done
// without being asked (its drive holds up another call) counts as not answering until it is asked
// again, as an answer does.
std::shared_ptr<TTypedAsk> AskTyped(TJobRunner& runner, const QString& path, bool fresh = false) {
  static std::map<QString, std::shared_ptr<TTypedAsk>> asks;
  const uint64_t now = DialogClockMs();
  for (auto it = asks.begin(); it != asks.end();)
    it = it->second->Done && now - it->second->DoneAt > kTypedFreshMs ? asks.erase(it) : ++it;
  if (const auto it = asks.find(path); it != asks.end() && !(fresh && it->second->Done)) return it->second;
  auto ask = std::make_shared<TTypedAsk>();
  asks[path] = ask;
  const std::string name = path.toStdString();
  TJobRunner* r = &runner;
  runner.RunLooking(
      [ask, name, r] {
        try {
          // What Qt's dialog asks of the path: whether it is there and what it is. A drive that
          // does not answer keeps this call, and the dialog is not let near the path.
          if (r->AskingAbout(name)) {
            std::error_code ec;
            (void)std::filesystem::status(name, ec);
            AskDriveOf(name);
            ask->Asked = true;
          }
        } catch (...) {
        }
        r->AskingAbout({});
        ask->DoneAt = DialogClockMs();
        ask->Done = true;
      },
      {name}, nullptr);
  return ask;
}

// The names the name field holds: its text, or each name in it between double quotes (the dialog
// takes several names so).
QStringList NamesOfField(const QString& field) {
  const QString text = field.trimmed();
  if (!text.contains('"')) return text.isEmpty() ? QStringList() : QStringList{text};
  QStringList names;
  const QStringList parts = text.split('"');
  for (qsizetype i = 1; i < parts.size(); i += 2)
    if (!parts[i].isEmpty()) names.push_back(parts[i]);
  return names;
}

// A file dialog whose steps to a path are looked up on the looking threads first. Qt's dialog looks
// at a path on the window's thread: the text of the name field at every change (it completes the
// name, selects what it names and sets the OK button) and as it is accepted, and the folder it goes
// into (double-click or Return in the list, the "Look in" list, the side bar, the Parent button
// and Backspace, Back and Forward, the home folder, a new folder); a path that reaches a drive that
// does not answer would hold the window there. So Qt's handlers of those are taken off them and
// called once the path has answered: the field's completer is driven the same way, OK waits for
// every name typed (the dialog stays open and says the drive does not answer, while the window
// answers), and a folder that does not answer within kFolderWaitMs is not gone into (the dialog
// says so). Qt's model lists a folder on a thread of its own, but adds a change watch to it on the
// window's thread, and that waits on such a drive too: the model adds none, and a folder is listed
// afresh each time the dialog is shown in it (ShowAfresh).
class TTypedPathDialog : public QFileDialog {
  Q_OBJECT

 public:
  TTypedPathDialog(TJobRunner& runner, QWidget* parent, const QString& start)
      : QFileDialog(parent, QString(), start), runner_(runner) {
    setOption(QFileDialog::DontUseNativeDialog);
    model_ = findChild<QFileSystemModel*>();
    if (model_) model_->setOption(QFileSystemModel::DontWatchForChanges);
    name_ = findChild<QLineEdit*>("fileNameEdit");
    poll_.setInterval(20);
    connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
    MakeNote();
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>()) view->installEventFilter(this);
    FollowHistory();
    FollowSteps();
    if (!name_) return;
    // Qt's own handlers of the field's text; the dialog calls them by name once the text answers.
    handled_ = disconnect(name_, SIGNAL(textChanged(QString)), this, SLOT(_q_autoCompleteFileName(QString)));
    handled_ = disconnect(name_, SIGNAL(textChanged(QString)), this, SLOT(_q_updateOkButton())) && handled_;
    connect(name_, &QLineEdit::textEdited, this, [this] { edited_ = true; });
    connect(name_, &QLineEdit::textChanged, this, [this] { Typed(); });
    TakeCompleter();
  }

  // Takes the completer off the name field, where it would look up each keystroke on the window's
  // thread, and keeps it to show completions once the text has answered. (Called again as the
  // dialog is set up: a change of mode may give the field its completer back.)
  void TakeCompleter() {
    if (!name_ || !name_->completer()) return;
    completer_ = name_->completer();
    name_->setCompleter(nullptr);
    completer_->setWidget(name_);
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), name_, &QLineEdit::setText,
            Qt::UniqueConnection);
  }

  // Shows the folder (one that answers now), listed afresh: without change watches the model
  // keeps what it listed of a folder, and lists it again only as it enters it, so a dialog shown
  // again in the folder it was left in goes there by the system's list of drives, which asks no
  // drive.
  void ShowAfresh(const QString& folder) {
    Note({});
    if (model_ && shown_ && QDir::cleanPath(model_->rootPath()) == QDir::cleanPath(folder)) {
      stepping_ = true;  // not a folder of the history
      setDirectory(QString());
      stepping_ = false;
    }
    shown_ = true;
    setDirectory(folder);
  }

  // Leaves the folder shown for the system's list of drives, which asks no drive, as the dialog
  // closes: what Qt's dialog looks at of the folder it shows, on the window's thread, while it is
  // kept hidden and set up to be shown again, is then never a folder whose drive has stopped
  // answering since.
  void Park() {
    stepping_ = true;  // not a folder of the history
    setDirectory(QString());
    stepping_ = false;
  }

  // The keys of the lists that go to another folder: Back and Forward (Alt+Left, Alt+Right) go
  // through the dialog's own history, and Backspace to the parent folder, each asked first.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && qobject_cast<QAbstractItemView*>(watched)) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const bool alt = key->modifiers() == Qt::AltModifier;
      if (steps_ && (key->key() == Qt::Key_Back || (alt && key->key() == Qt::Key_Left))) {
        Step(-1);
        return true;
      }
      if (steps_ && (key->key() == Qt::Key_Forward || (alt && key->key() == Qt::Key_Right))) {
        Step(1);
        return true;
      }
      if (up_ && key->key() == Qt::Key_Backspace) {
        GoUp();
        return true;
      }
    }
    return QFileDialog::eventFilter(watched, event);
  }

  void showEvent(QShowEvent* event) override {
    QFileDialog::showEvent(event);
    LogState();
  }

  void accept() override {
    // Return in the list of completions takes the completion chosen in it (Down, Up), as in a
    // field that holds its completer itself; with none chosen, the list only shows what the
    // field's text may become, and Return takes the text as it stands.
    if (completer_ && completer_->popup() && completer_->popup()->isVisible()) {
      const QModelIndex current = completer_->popup()->currentIndex();
      completer_->popup()->hide();
      if (current.isValid()) {
        name_->setText(current.data(QFileSystemModel::FilePathRole).toString());
        return;
      }
    }
    const QStringList paths = TypedPaths();
    if (paths.isEmpty() || !handled_) {
      QFileDialog::accept();
      return;
    }
    acceptFor_ = paths;
    acceptSince_ = DialogClockMs();
    Poll();
  }

 private slots:
  // A place of the side bar, chosen.
  void GoToPlace(const QUrl& place) {
    Visit(place.isLocalFile() ? place.toLocalFile() : QString(),
          [this, place] { QMetaObject::invokeMethod(this, "_q_goToUrl", Qt::DirectConnection, Q_ARG(QUrl, place)); });
  }

 private:
  // The paths the name field names, each made full in the dialog's folder.
  QStringList TypedPaths() const {
    if (!name_) return {};
    QStringList paths;
    for (QString name : NamesOfField(name_->text())) {
      if (name == "~" || name.startsWith("~/")) name = QDir::homePath() + name.mid(1);
      if (QDir::isRelativePath(name)) name = directory().absolutePath() + '/' + name;
      paths.push_back(QDir::cleanPath(name));
    }
    return paths;
  }

  // The line under the name field where the dialog says that a drive does not answer.
  void MakeNote() {
    auto* grid = qobject_cast<QGridLayout*>(layout());
    if (!grid) return;
    note_ = new QLabel(this);
    note_->setObjectName("driveNote");
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    note_->hide();
    grid->addWidget(note_, grid->rowCount(), 0, 1, grid->columnCount());
  }

  // Says that the drive of the path does not answer; an empty path takes the word away.
  void Note(const QString& path) {
    if (!note_) return;
    note_->setText(path.isEmpty() ? QString()
                                  : QString::fromStdString(Fmt(Translate("The drive of %s does not answer."),
                                                               QDir::toNativeSeparators(path).toStdString())));
    note_->setVisible(!path.isEmpty());
    LogState();
  }

  // For the scripts that drive the dialog: its caption, the folder it shows and what it says
  // under the name field.
  void LogState() {
    const char* log = std::getenv("PALINX_GUI_LOG");
    if (!log || !*log || !isVisible()) return;
    const QString shown = model_ ? model_->rootPath() : directory().absolutePath();
    const std::string line = "File dialog\t" + windowTitle().toStdString() + "\t" +
                             QDir::cleanPath(shown).toStdString() + "\t" +
                             (note_ && !note_->isHidden() ? note_->text().toStdString() : std::string());
    if (line == logged_) return;
    logged_ = line;
    if (std::FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }

  void Typed() {
    if (!handled_) return;
    typed_ = true;
    typedSince_ = DialogClockMs();
    Note({});
    Poll();
  }

  // Hands what waited for the typed paths to Qt's dialog once every one has answered; until then
  // checks again every few milliseconds. OK waits for them as typed when pressed: a change of the
  // text drops it, and while it waits the dialog says which drive does not answer.
  void Poll() {
    const QStringList paths = TypedPaths();
    if (!acceptFor_.isEmpty() && acceptFor_ != paths) acceptFor_.clear();
    QString waiting;  // the first that has not answered; every one is asked at once
    for (const QString& path : paths)
      if (!AskTyped(runner_, path)->Answered() && waiting.isEmpty()) waiting = path;
    if (!waiting.isEmpty()) {
      // The completions shown are those of an earlier text: they go once the text has waited a
      // moment, rather than stay to be taken by Return.
      if (typed_ && completer_ && completer_->popup() &&
          DialogClockMs() - typedSince_ >= static_cast<uint64_t>(kFolderPatienceMs))
        completer_->popup()->hide();
      if (!acceptFor_.isEmpty() && DialogClockMs() - acceptSince_ >= static_cast<uint64_t>(kFolderWaitMs))
        Note(waiting);
      if (!poll_.isActive()) poll_.start();
      return;
    }
    poll_.stop();
    if (typed_) {
      typed_ = false;
      const QString text = name_->text();
      QMetaObject::invokeMethod(this, "_q_autoCompleteFileName", Qt::DirectConnection, Q_ARG(QString, text));
      QMetaObject::invokeMethod(this, "_q_updateOkButton", Qt::DirectConnection);
      // Completions of a text that OK waits for would stay over the dialog as it closes.
      if (completer_ && edited_ && acceptFor_.isEmpty()) {
        completer_->setCompletionPrefix(text);
        if (text.isEmpty())
          completer_->popup()->hide();
        else
          completer_->complete();
      }
      edited_ = false;
    }
    if (!acceptFor_.isEmpty()) {
      acceptFor_.clear();
      if (isVisible()) {
        Note({});
        QFileDialog::accept();
      }
    }
  }

  // Takes the steps into another folder off Qt's handlers, which look at the folder on the
  // window's thread, and calls each once the folder has answered (Visit). A handler that is not
  // found where it is looked for is left to Qt.
  void FollowSteps() {
    // Double-click or Return on a folder (a file is accepted, as its name is).
    for (const char* name : {"listView", "treeView"}) {
      auto* view = findChild<QAbstractItemView*>(name);
      if (!view || !disconnect(view, SIGNAL(activated(QModelIndex)), this, SLOT(_q_enterDirectory(QModelIndex))))
        continue;
      connect(view, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        const QPersistentModelIndex entry(index);
        Visit(index.data(QFileSystemModel::FilePathRole).toString(), [this, entry] {
          if (entry.isValid())
            QMetaObject::invokeMethod(this, "_q_enterDirectory", Qt::DirectConnection,
                                      Q_ARG(QModelIndex, QModelIndex(entry)));
        });
      });
    }
    // The "Look in" list: each place holds its folder's address ("Computer" an empty one).
    if (auto* places = findChild<QComboBox*>("lookInCombo");
        places && disconnect(places, SIGNAL(textActivated(QString)), this, SLOT(_q_goToDirectory(QString)))) {
      connect(places, &QComboBox::textActivated, this, [this, places](const QString& text) {
        const QUrl place = places->itemData(places->currentIndex(), kPlaceAddressRole).toUrl();
        Visit(place.isLocalFile() ? place.toLocalFile() : QDir::fromNativeSeparators(text), [this, text] {
          QMetaObject::invokeMethod(this, "_q_goToDirectory", Qt::DirectConnection, Q_ARG(QString, text));
        });
      });
    }
    if (QObject* side = findChild<QObject*>("sidebar");
        side && disconnect(side, SIGNAL(goToUrl(QUrl)), this, SLOT(_q_goToUrl(QUrl))))
      connect(side, SIGNAL(goToUrl(QUrl)), this, SLOT(GoToPlace(QUrl)));
    if (auto* parent = findChild<QToolButton*>("toParentButton");
        parent && disconnect(parent, SIGNAL(clicked()), this, SLOT(_q_navigateToParent()))) {
      up_ = true;
      connect(parent, &QToolButton::clicked, this, [this] { GoUp(); });
    }
    // A new folder is made in the folder shown; the home folder has its key (Ctrl+Shift+H).
    const auto inFolder = [this](const char* slot) {
      Visit(directory().absolutePath(), [this, slot] { QMetaObject::invokeMethod(this, slot, Qt::DirectConnection); });
    };
    if (auto* make = findChild<QToolButton*>("newFolderButton");
        make && disconnect(make, SIGNAL(clicked()), this, SLOT(_q_createDirectory())))
      connect(make, &QToolButton::clicked, this, [inFolder] { inFolder("_q_createDirectory"); });
    for (QAction* action : findChildren<QAction*>()) {
      if (disconnect(action, SIGNAL(triggered()), this, SLOT(_q_createDirectory())))
        connect(action, &QAction::triggered, this, [inFolder] { inFolder("_q_createDirectory"); });
      if (disconnect(action, SIGNAL(triggered()), this, SLOT(_q_goHome())))
        connect(action, &QAction::triggered, this, [this] {
          Visit(QDir::homePath(), [this] { QMetaObject::invokeMethod(this, "_q_goHome", Qt::DirectConnection); });
        });
    }
  }

  // The parent of the folder shown; the system's list of drives above a root folder.
  void GoUp() {
    const QString shown = model_ ? model_->rootPath() : directory().absolutePath();
    const QString parent = shown.isEmpty() || QDir(shown).isRoot() ? QString() : QDir::cleanPath(shown + "/..");
    Visit(parent, [this] { QMetaObject::invokeMethod(this, "_q_navigateToParent", Qt::DirectConnection); });
  }

  // Takes the step `go` into the folder once the folder has answered on a looking thread (asked
  // afresh); one that has not answered within kFolderWaitMs is not gone into, and the dialog says
  // its drive does not answer. A later step replaces one that waits. The system's list of drives
  // (an empty folder) asks no drive.
  void Visit(const QString& folder, std::function<void()> go) {
    Note({});
    visit_ = std::move(go);
    visitFolder_ = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    visitAsk_ = folder.isEmpty() ? nullptr : AskTyped(runner_, visitFolder_, true);
    visitSince_ = DialogClockMs();
    PollVisit();
  }

  void PollVisit() {
    if (!visit_) return;
    if (!visitAsk_ || visitAsk_->Answered()) {
      const std::function<void()> go = std::move(visit_);
      visit_ = nullptr;
      go();
      return;
    }
    // Done without an answer: its drive holds up another call.
    if (visitAsk_->Done || DialogClockMs() - visitSince_ >= static_cast<uint64_t>(kFolderWaitMs)) {
      visit_ = nullptr;
      Note(visitFolder_);
      return;
    }
    if (visitPolled_) return;
    visitPolled_ = true;
    QTimer::singleShot(20, this, [this] {
      visitPolled_ = false;
      PollVisit();
    });
  }

  // Takes Back and Forward off Qt's history, which would show a folder visited before on the
  // window's thread even when its drive no longer answers, and keeps a history of the dialog's own.
  void FollowHistory() {
    back_ = findChild<QToolButton*>("backButton");
    forward_ = findChild<QToolButton*>("forwardButton");
    if (!back_ || !forward_) return;
    if (!disconnect(back_, SIGNAL(clicked()), this, SLOT(_q_navigateBackward())) ||
        !disconnect(forward_, SIGNAL(clicked()), this, SLOT(_q_navigateForward())))
      return;
    steps_ = true;
    connect(back_, &QToolButton::clicked, this, [this] { Step(-1); });
    connect(forward_, &QToolButton::clicked, this, [this] { Step(1); });
    // Every folder the dialog shows (chosen in it, or set by the program), as its history takes it.
    if (model_)
      connect(model_, &QFileSystemModel::rootPathChanged, this, [this](const QString& folder) { Entered(folder); });
    Entered(directory().absolutePath());
  }

  void Entered(const QString& folder) {
    LogState();
    const QString clean = QDir::cleanPath(folder);
    if (!stepping_ && (history_.empty() || history_[at_] != clean)) {
      if (!history_.empty()) history_.erase(history_.begin() + at_ + 1, history_.end());
      history_.push_back(clean);
      at_ = history_.size() - 1;
    }
    // After Qt's own dialog has set the buttons by its history.
    QTimer::singleShot(0, this, [this] { ShowSteps(); });
  }

  void ShowSteps() {
    if (!back_ || !forward_) return;
    back_->setEnabled(at_ > 0);
    forward_->setEnabled(at_ + 1 < history_.size());
  }

  // Goes the given way through the history to the folder there, as any other step into a folder
  // goes (Visit): once it has answered; one that does not is not gone into (the dialog says its
  // drive does not answer) and stays in the history, to be gone into once its drive answers.
  void Step(int way) {
    const int64_t next = static_cast<int64_t>(at_) + way;
    if (next < 0 || next >= static_cast<int64_t>(history_.size())) return;
    const QString folder = history_[static_cast<size_t>(next)];
    Visit(folder, [this, next, folder] {
      // The history may have changed while the folder was asked.
      if (next >= static_cast<int64_t>(history_.size()) || history_[static_cast<size_t>(next)] != folder) return;
      at_ = static_cast<size_t>(next);
      stepping_ = true;
      setDirectory(folder);
      stepping_ = false;
      ShowSteps();
    });
  }

  // The role in which the "Look in" list keeps each place's address.
  static constexpr int kPlaceAddressRole = Qt::UserRole + 1;

  TJobRunner& runner_;
  QPointer<QFileSystemModel> model_;
  QPointer<QLabel> note_;
  bool shown_ = false;  // shown in a folder before (ShowAfresh)
  QPointer<QToolButton> back_;
  QPointer<QToolButton> forward_;
  bool steps_ = false;            // Back and Forward are the dialog's own
  bool up_ = false;               // the Parent button and Backspace are the dialog's own
  std::vector<QString> history_;  // the folders visited
  size_t at_ = 0;                 // the one shown
  bool stepping_ = false;         // a step through the history is being taken
  std::function<void()> visit_;   // a step into a folder that waits for it to answer
  QString visitFolder_;
  std::shared_ptr<TTypedAsk> visitAsk_;
  uint64_t visitSince_ = 0;
  bool visitPolled_ = false;
  QPointer<QLineEdit> name_;
  QPointer<QCompleter> completer_;
  QTimer poll_;
  QStringList acceptFor_;  // the typed paths OK was pressed for, until they answer
  uint64_t acceptSince_ = 0;
  bool handled_ = false;  // Qt's handlers of the field were found and taken off it
  bool typed_ = false;    // the text changed since Qt's handlers were last called
  uint64_t typedSince_ = 0;
  bool edited_ = false;  // by the user (the completer shows completions only then)
  std::string logged_;   // the last line of LogState
};

// A kept dialog and the folders its listing was asked for and has not delivered (the model says
// when a folder is loaded).
struct TKeptDialog {
  QPointer<QFileDialog> Dialog;
  std::shared_ptr<std::set<QString>> Listing = std::make_shared<std::set<QString>>();
};

struct TDialogKeeper {
  std::array<TKeptDialog, fdKindCount> Kept;
  std::array<QString, fdKindCount> LastFolder;
  // Dialogs set aside, each of its kind, with the listing it waits for: one whose listing has
  // answered since is taken back rather than another made.
  std::vector<std::pair<TFileDialogKind, TKeptDialog>> SetAside;
  std::string StartedIn;  // the working folder the program was started in (LeaveWorkingFolder)
  bool Made = false;
};

TDialogKeeper& Keeper() {
  static TDialogKeeper keeper;
  return keeper;
}

// Follows the folders the dialog's model is asked to list until each is loaded. The system's list
// of drives (the empty path) is never reported loaded and is not followed.
void FollowListing(TKeptDialog& kept) {
  auto* model = kept.Dialog->findChild<QFileSystemModel*>();
  if (!model) return;
  std::shared_ptr<std::set<QString>> listing = kept.Listing;
  QObject::connect(model, &QFileSystemModel::rootPathChanged, model, [listing](const QString& path) {
    if (!path.isEmpty()) listing->insert(QDir::cleanPath(path));
  });
  QObject::connect(model, &QFileSystemModel::directoryLoaded, model,
                   [listing](const QString& path) { listing->erase(QDir::cleanPath(path)); });
}

// While a dialog is made without the home folder, HOME names the system's root folder (Qt takes
// the home folder from it); it is put back after.
class THomeLeftOut {
 public:
  explicit THomeLeftOut(bool leftOut) : home_(qgetenv("HOME")) {
#ifndef _WIN32
    on_ = leftOut;
    if (on_) qputenv("HOME", "/");
#else
    (void)leftOut;
#endif
  }
  ~THomeLeftOut() {
    if (on_) qputenv("HOME", home_);
  }
  THomeLeftOut(const THomeLeftOut&) = delete;
  THomeLeftOut& operator=(const THomeLeftOut&) = delete;

 private:
  bool on_ = false;
  QByteArray home_;
};

// The dialog of the kind to show now: the kept one, unless its listing still waits on a drive; then
// it is set aside, hidden and never freed (freeing it would wait for that drive), and another made
// in the start folder, which answers now. One that waits only on the start folder itself (a folder
// holding the mount point of a drive that does not answer) is shown again: another would wait on
// that folder's listing just the same, with one more thread.
QFileDialog& DialogOfKind(TJobRunner& runner, TFileDialogKind kind, QWidget* keeper, const QString& start) {
  TDialogKeeper& k = Keeper();
  TKeptDialog& kept = k.Kept[kind];
  const bool waitsOnStartOnly = kept.Listing->size() == 1 && *kept.Listing->begin() == QDir::cleanPath(start);
  if (kept.Dialog && !kept.Listing->empty() && !waitsOnStartOnly) {
    k.SetAside.emplace_back(kind, kept);
    kept = TKeptDialog{};
  }
  if (!kept.Dialog) {
    // A dialog set aside before whose listing has answered since is shown again: it holds no
    // thread that sleeps on a drive any more.
    for (auto it = k.SetAside.begin(); it != k.SetAside.end(); ++it) {
      if (it->first != kind || !it->second.Dialog || !it->second.Listing->empty()) continue;
      kept = it->second;
      k.SetAside.erase(it);
      return *kept.Dialog;
    }
  }
  if (!kept.Dialog) {
    // Nothing of a dialog freed with its window is followed further.
    kept = TKeptDialog{};
    // Qt's dialog puts the home folder in its side bar as it is made, and looks it up on this
    // thread: a home on a drive that may stop answering is left out of the side bar (the home key
    // still goes there, asked first as every step is).
    const THomeLeftOut leftOut(!HomeOnSteadyDrive());
    kept.Dialog = new TTypedPathDialog(runner, keeper, start);
    k.Made = true;
    FollowListing(kept);
    // The listing the dialog started as it was made is followed too (the model tells of it later,
    // on this thread).
    if (auto* model = kept.Dialog->findChild<QFileSystemModel*>(); model && !model->rootPath().isEmpty())
      kept.Listing->insert(QDir::cleanPath(model->rootPath()));
  }
  return *kept.Dialog;
}

// Puts the dialog over owner while it is shown, and back under the window that keeps it after:
// owner (a trim dialog) may be freed later, and would free it with it.
class TShownOver {
 public:
  TShownOver(QFileDialog& dialog, QWidget* owner) : dialog_(dialog), keeper_(dialog.parentWidget()) {
    if (owner != keeper_) dialog_.setParent(owner, dialog_.windowFlags());
  }
  ~TShownOver() {
    if (dialog_.parentWidget() != keeper_) dialog_.setParent(keeper_, dialog_.windowFlags());
  }
  TShownOver(const TShownOver&) = delete;
  TShownOver& operator=(const TShownOver&) = delete;

 private:
  QFileDialog& dialog_;
  QPointer<QWidget> keeper_;
};

}  // namespace

std::string StartFolder(TJobRunner& runner, const std::vector<std::string>& folders, const TFolderTest& isFolder,
                        int32_t patienceMs, int32_t waitMs) {
  const TFolderTest test = isFolder ? isFolder : [](const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return false;
    AskDriveOf(path);
    return true;
  };
  auto& unanswered = UnansweredAsks();
  // An earlier question that has answered since is asked again.
  for (auto it = unanswered.begin(); it != unanswered.end();) it = it->second->Done ? unanswered.erase(it) : ++it;
  std::vector<std::pair<std::string, std::shared_ptr<TFolderAsk>>> asks;
  for (const std::string& folder : folders) {
    if (!IsFullFolderPath(folder)) continue;
    if (std::any_of(asks.begin(), asks.end(), [&](const auto& a) { return a.first == folder; })) continue;
    if (const auto u = unanswered.find(folder); u != unanswered.end()) {
      // Its question is not asked again. One asked only just now (an earlier opening took a
      // folder before it without waiting for it) has not had its time yet: it is waited for here
      // as a new one would be.
      if (DialogClockMs() - u->second->Since < static_cast<uint64_t>(patienceMs)) asks.emplace_back(folder, u->second);
      continue;
    }
    auto ask = std::make_shared<TFolderAsk>();
    ask->Since = DialogClockMs();
    // The question names its folder, so that it waits in the queue without a thread while another
    // call about the folder's drive has not answered (such a folder counts as not answering now),
    // rather than taking a thread that then sleeps beside that call.
    TJobRunner* r = &runner;
    runner.RunLooking(
        [ask, folder, test, r] {
          try {
            if (r->AskingAbout(folder)) ask->Folder = test(folder);
          } catch (...) {
          }
          r->AskingAbout({});
          ask->Done = true;
        },
        {folder}, nullptr);
    asks.emplace_back(folder, ask);
  }
  const uint64_t start = DialogClockMs();
  std::string chosen;
  for (;;) {
    const uint64_t waited = DialogClockMs() - start;
    bool waitMore = false;
    for (const auto& [folder, ask] : asks) {
      if (ask->Done) {
        if (!ask->Folder) continue;
        chosen = folder;
        break;
      }
      // One that may still answer in time is waited for before any after it is taken.
      if (waited < static_cast<uint64_t>(patienceMs)) {
        waitMore = true;
        break;
      }
    }
    if (!chosen.empty()) break;
    if (!waitMore)
      waitMore = waited < static_cast<uint64_t>(waitMs) &&
                 std::any_of(asks.begin(), asks.end(), [](const auto& a) { return !a.second->Done; });
    if (!waitMore) break;
    QThread::msleep(2);
  }
  for (const auto& [folder, ask] : asks)
    if (!ask->Done) unanswered[folder] = ask;
  return chosen.empty() ? QDir::rootPath().toStdString() : chosen;
}

QStringList RunFileDialog(TJobRunner& runner, QWidget* owner, TFileDialogKind kind,
                          const std::vector<std::string>& wanted, const TFileDialogSetup& setup,
                          const QString& suggestedName) {
  TDialogKeeper& k = Keeper();
  std::vector<std::string> folders = wanted;
  // The kinds whose folder the settings keep (the trim dialog's copies keep theirs themselves).
  const bool kept = kind < static_cast<int32_t>(Settings().DialogFolders.size());
  if (kept && k.LastFolder[kind].isEmpty()) k.LastFolder[kind] = QString::fromStdString(Settings().DialogFolders[kind]);
  const QString startedIn =
      QString::fromStdString(k.StartedIn.empty() ? QDir::currentPath().toStdString() : k.StartedIn);
  for (const QString& f : {k.LastFolder[kind], startedIn, QDir::homePath()})
    if (!f.isEmpty()) folders.push_back(QDir::toNativeSeparators(f).toStdString());
  const QString start = QString::fromStdString(StartFolder(runner, folders));
  // The window that keeps the dialogs: the owner's top window (a trim dialog's owner).
  QWidget* keeper = owner;
  while (keeper && keeper->parentWidget()) keeper = keeper->parentWidget();
  QFileDialog& dialog = DialogOfKind(runner, kind, keeper, start);
  if (auto* typed = dynamic_cast<TTypedPathDialog*>(&dialog))
    typed->ShowAfresh(start);
  else
    dialog.setDirectory(start);
  // Nothing is chosen yet: a name left in the field from the last time would be taken for the
  // folder the dialog starts in.
  if (auto* name = dialog.findChild<QLineEdit*>("fileNameEdit")) name->clear();
  if (setup) setup(dialog);
  if (auto* typed = dynamic_cast<TTypedPathDialog*>(&dialog)) typed->TakeCompleter();
  if (!suggestedName.isEmpty()) dialog.selectFile(QDir(start).filePath(suggestedName));
  if (kept && !Settings().DialogFolders[kind].empty())
    dialog.setViewMode(Settings().DialogDetail[kind] ? QFileDialog::Detail : QFileDialog::List);
  QStringList chosen;
  {
    TShownOver over(dialog, owner);
    if (dialog.exec() == QDialog::Accepted) chosen = dialog.selectedFiles();
  }
  // The name field's list of completions may still show (a name typed and Return pressed): it
  // would stay on the screen over the window, and take its keys, while the dialog is kept.
  for (QCompleter* completer : dialog.findChildren<QCompleter*>())
    if (completer->popup()) completer->popup()->hide();
  // A file chosen by its full path typed elsewhere leaves the dialog's listing where it was: the
  // folder remembered is the one the file is in, where the next choice most likely is too.
  const QUrl left = dialog.directoryUrl();
  if (!chosen.isEmpty() && dialog.fileMode() != QFileDialog::Directory)
    k.LastFolder[kind] = QFileInfo(chosen.front()).absolutePath();
  else if (left.isLocalFile())
    k.LastFolder[kind] = left.toLocalFile();
  if (auto* typed = dynamic_cast<TTypedPathDialog*>(&dialog)) typed->Park();
  // The program ends by _Exit once a dialog was made, without the window's own save: what the
  // dialog was left at is saved now.
  if (kept && !k.LastFolder[kind].isEmpty()) {
    Settings().DialogFolders[kind] = k.LastFolder[kind].toStdString();
    Settings().DialogDetail[kind] = dialog.viewMode() == QFileDialog::Detail;
    Settings().Save();
  }
  return chosen;
}

QStringList LeaveWorkingFolder(const QStringList& arguments) {
  QStringList full;
  for (const QString& a : arguments)
    full.push_back(a.isEmpty() || a.startsWith('-') || &a == &arguments.front()
                       ? a
                       : QString::fromStdString(ExpandPath(a.toStdString())));
  Keeper().StartedIn = QDir::currentPath().toStdString();
  QDir::setCurrent(QDir::rootPath());
  return full;
}

bool FileDialogsMade() { return Keeper().Made; }

int32_t FileDialogsSetAside() { return static_cast<int32_t>(Keeper().SetAside.size()); }

void KeepFileDialogMemoryIn(const std::string& folder) {
  // The dialogs read the user's settings in the system's own format, which is a file in that folder
  // where the system keeps settings in files (on Windows they stay in the registry).
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(folder));
}

#include "GUI.FileDialogs.moc"
