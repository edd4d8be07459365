#include "gui/GUI.FileDialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "engine/app/App.Jobs.h"
#include "gui/GUI.Settings.h"
#include "gui/GUI.TrimDialog.h"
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

// A question whether a path the user typed answers: the path is looked up on a looking thread, held
// by its volume, before Qt's dialog looks it up on the window's thread. One that has answered
// counts for kTypedFreshMs: the drive may stop answering later.
constexpr uint64_t kTypedFreshMs = 1000;

struct TTypedAsk {
  std::atomic<bool> Done{false};
  uint64_t DoneAt = 0;  // DialogClockMs when it answered (written before Done)
};

// The questions about typed paths, by path: one that has not answered is not asked again (it would
// take another looking thread or another place in the queue at every keystroke).
std::shared_ptr<TTypedAsk> AskTyped(TJobRunner& runner, const QString& path) {
  static std::map<QString, std::shared_ptr<TTypedAsk>> asks;
  const uint64_t now = DialogClockMs();
  for (auto it = asks.begin(); it != asks.end();)
    it = it->second->Done && now - it->second->DoneAt > kTypedFreshMs ? asks.erase(it) : ++it;
  if (const auto it = asks.find(path); it != asks.end()) return it->second;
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

// A file dialog whose name field is looked up on the looking threads first. Qt's dialog looks up
// the typed text on the window's thread at every change (it completes the name, selects what it
// names and sets the OK button) and as it is accepted; a path that reaches the mount point of a
// drive that does not answer would hold the window there. So Qt's handlers of the field's changes
// are taken off it and called once the typed path has answered, the field's completer is driven
// the same way, and OK waits for the answer too (the dialog stays open, and the window answers,
// while the drive does not).
class TTypedPathDialog : public QFileDialog {
 public:
  TTypedPathDialog(TJobRunner& runner, QWidget* parent, const QString& start)
      : QFileDialog(parent, QString(), start), runner_(runner) {
    setOption(QFileDialog::DontUseNativeDialog);
    name_ = findChild<QLineEdit*>("fileNameEdit");
    poll_.setInterval(20);
    connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
    FollowHistory();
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

  // Back and Forward (the buttons, and Alt+Left and Alt+Right in the list) go through the dialog's
  // own history, whose folders are asked of the looking threads first.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const bool alt = key->modifiers() == Qt::AltModifier;
      if (key->key() == Qt::Key_Back || (alt && key->key() == Qt::Key_Left)) {
        Step(-1);
        return true;
      }
      if (key->key() == Qt::Key_Forward || (alt && key->key() == Qt::Key_Right)) {
        Step(1);
        return true;
      }
    }
    return QFileDialog::eventFilter(watched, event);
  }

  void accept() override {
    // Return in the list of completions takes the completion, as in a field that holds its
    // completer itself.
    if (completer_ && completer_->popup() && completer_->popup()->isVisible()) {
      const QModelIndex current = completer_->popup()->currentIndex();
      completer_->popup()->hide();
      if (current.isValid()) name_->setText(current.data(QFileSystemModel::FilePathRole).toString());
      return;
    }
    const QString path = TypedPath();
    if (path.isEmpty() || !handled_) {
      QFileDialog::accept();
      return;
    }
    acceptFor_ = path;
    Poll();
  }

 private:
  // The path the name field names: its first name, made full in the dialog's folder.
  QString TypedPath() const {
    if (!name_) return {};
    QString text = name_->text().trimmed();
    if (text.startsWith('"')) text = text.section('"', 1, 1);
    if (text.isEmpty()) return {};
    if (text == "~" || text.startsWith("~/")) text = QDir::homePath() + text.mid(1);
    if (QDir::isRelativePath(text)) text = directory().absolutePath() + '/' + text;
    return QDir::cleanPath(text);
  }

  void Typed() {
    if (!handled_) return;
    typed_ = true;
    Poll();
  }

  // Hands what waited for the typed path to Qt's dialog once the path has answered; until then
  // checks again every few milliseconds.
  void Poll() {
    const QString path = TypedPath();
    const bool answered = path.isEmpty() || AskTyped(runner_, path)->Done;
    if (!answered) {
      if (!poll_.isActive()) poll_.start();
      return;
    }
    poll_.stop();
    if (typed_) {
      typed_ = false;
      const QString text = name_->text();
      QMetaObject::invokeMethod(this, "_q_autoCompleteFileName", Qt::DirectConnection, Q_ARG(QString, text));
      QMetaObject::invokeMethod(this, "_q_updateOkButton", Qt::DirectConnection);
      if (completer_ && edited_) {
        completer_->setCompletionPrefix(text);
        if (text.isEmpty())
          completer_->popup()->hide();
        else
          completer_->complete();
      }
      edited_ = false;
    }
    if (!acceptFor_.isEmpty()) {
      const bool same = acceptFor_ == path;
      acceptFor_.clear();
      if (same && isVisible()) QFileDialog::accept();
    }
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
    connect(back_, &QToolButton::clicked, this, [this] { Step(-1); });
    connect(forward_, &QToolButton::clicked, this, [this] { Step(1); });
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>()) view->installEventFilter(this);
    // Every folder the dialog shows (chosen in it, or set by the program), as its history takes it.
    if (auto* model = findChild<QFileSystemModel*>())
      connect(model, &QFileSystemModel::rootPathChanged, this, [this](const QString& folder) { Entered(folder); });
    Entered(directory().absolutePath());
  }

  void Entered(const QString& folder) {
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

  // Goes the given way through the history to the nearest folder that answers within
  // kFolderPatienceMs; a folder that does not is left out of the history.
  void Step(int way) {
    stepWay_ = way;
    stepSince_ = DialogClockMs();
    PollStep();
  }

  void PollStep() {
    while (stepWay_ != 0) {
      const int64_t next = static_cast<int64_t>(at_) + stepWay_;
      if (next < 0 || next >= static_cast<int64_t>(history_.size())) {
        stepWay_ = 0;
        break;
      }
      const QString folder = history_[static_cast<size_t>(next)];
      if (AskTyped(runner_, folder)->Done) {
        stepWay_ = 0;
        at_ = static_cast<size_t>(next);
        stepping_ = true;
        setDirectory(folder);
        stepping_ = false;
        break;
      }
      if (DialogClockMs() - stepSince_ < static_cast<uint64_t>(kFolderPatienceMs)) {
        if (!stepPolled_) {
          stepPolled_ = true;
          QTimer::singleShot(20, this, [this] {
            stepPolled_ = false;
            PollStep();
          });
        }
        return;
      }
      history_.erase(history_.begin() + next);
      if (static_cast<size_t>(next) < at_) --at_;
      stepSince_ = DialogClockMs();
    }
    ShowSteps();
  }

  TJobRunner& runner_;
  QPointer<QToolButton> back_;
  QPointer<QToolButton> forward_;
  std::vector<QString> history_;  // the folders visited, without those left out as not answering
  size_t at_ = 0;                 // the one shown
  int stepWay_ = 0;               // -1 or 1 while a step waits for its folder to answer
  uint64_t stepSince_ = 0;
  bool stepping_ = false;
  bool stepPolled_ = false;  // a check of the step's folder is due
  QPointer<QLineEdit> name_;
  QPointer<QCompleter> completer_;
  QTimer poll_;
  QString acceptFor_;     // the typed path OK was pressed for, until it answers
  bool handled_ = false;  // Qt's handlers of the field were found and taken off it
  bool typed_ = false;    // the text changed since Qt's handlers were last called
  bool edited_ = false;   // by the user (the completer shows completions only then)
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
    return std::filesystem::is_directory(path, ec);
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
  const QUrl left = dialog.directoryUrl();
  if (left.isLocalFile()) k.LastFolder[kind] = left.toLocalFile();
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
