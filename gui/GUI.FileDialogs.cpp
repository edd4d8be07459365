#include "gui/GUI.FileDialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QThread>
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
QFileDialog& DialogOfKind(TFileDialogKind kind, QWidget* keeper, const QString& start) {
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
    kept.Dialog = new QFileDialog(keeper, QString(), start);
    kept.Dialog->setOption(QFileDialog::DontUseNativeDialog);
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
  QFileDialog& dialog = DialogOfKind(kind, keeper, start);
  dialog.setDirectory(start);
  // Nothing is chosen yet: a name left in the field from the last time would be taken for the
  // folder the dialog starts in.
  if (auto* name = dialog.findChild<QLineEdit*>("fileNameEdit")) name->clear();
  if (setup) setup(dialog);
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
