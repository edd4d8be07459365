// The file dialogs: the folder a dialog starts in is the first that answers now, asked on the
// runner's looking threads, passing over one whose drive does not answer and never asking it twice
// while it waits; and a dialog is kept and shown again, never freed with the window it was shown
// over (freeing it would wait for its listing, which may sleep on such a drive).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/App.Jobs.h"
#include "gui/GUI.FileDialogs.h"
#include "gui/GUI.Settings.h"
#include "gui/platform/ToolkitFolders.h"
#include "platform/Platform.Folder.h"
#include "tests/support/FuseMount.h"
#include "tests/support/TestSupport.h"

namespace {

// Folders as a drive answers for them: a folder, no folder, or no answer until the drive is let go;
// every question is counted.
class TFakeDrive {
 public:
  explicit TFakeDrive(std::set<std::string> folders) : folders_(std::move(folders)), hung_(drive_) {}
  ~TFakeDrive() { LetGo(); }
  void Hang(const std::string& path) { hungPaths_.insert(path); }
  // Answers for path only after ms.
  void Slow(const std::string& path, int ms) { slow_[path] = ms; }
  void LetGo() {
    if (hung_.owns_lock()) hung_.unlock();
  }
  int Asked(const std::string& path) {
    std::lock_guard<std::mutex> lock(askedMutex_);
    return asked_[path];
  }
  TFolderTest Test() {
    return [this](const std::string& path) {
      {
        std::lock_guard<std::mutex> lock(askedMutex_);
        ++asked_[path];
      }
      if (hungPaths_.count(path)) std::lock_guard<std::mutex> answered(drive_);
      if (const auto s = slow_.find(path); s != slow_.end()) QThread::msleep(static_cast<unsigned long>(s->second));
      return folders_.count(path) > 0;
    };
  }

 private:
  std::set<std::string> folders_, hungPaths_;
  std::map<std::string, int> slow_;
  std::mutex drive_;
  std::unique_lock<std::mutex> hung_;
  std::mutex askedMutex_;
  std::map<std::string, int> asked_;
};

TEST(FileDialogs, TheStartFolderIsTheFirstThatAnswersAsAFolderNow) {
  // Full paths on every system: under its root folder.
  const std::string root = QDir::rootPath().toStdString();
  const std::string one = root + "one", two = root + "two", file = root + "file", slow = root + "slow";
  // The folder that does not answer lies on a volume of its own, as a hung drive does: work on a
  // volume whose drive does not answer waits, so a folder beside it on one volume would wait too.
#ifdef _WIN32
  const std::string hung = "D:/hung";
#else
  const std::string hung = "/proc/palinx-hung";
#endif
  TFakeDrive drive({one, two, hung, slow});
  drive.Hang(hung);
  drive.Slow(slow, 1500);
  TJobRunner runner;
  runner.StartLooking(60000);
  struct TCase {
    const char* what;
    std::vector<std::string> folders;
    std::string expected;
  };
  const TCase cases[] = {
      {"the first answers", {one, two}, one},
      {"the first is no folder", {file, two}, two},
      {"a path that is not full is left out", {"one", two}, two},
      {"the first does not answer", {hung, two}, two},
      {"none answers as a folder", {hung, file}, root},
      {"none is given", {}, root},
  };
  // The looking threads get seconds to answer, not the dialogs' fraction of one: a loaded machine
  // may leave a thread waiting that long, and the folder that does not answer is given up on
  // after the patience all the same.
  const auto start = [&](const std::vector<std::string>& folders) {
    return StartFolder(runner, folders, drive.Test(), 3000, 9000);
  };
  for (const TCase& c : cases) EXPECT_EQ(start(c.folders), c.expected) << c.what;
  // A folder left unanswered only because one before it answered first is waited for the next
  // time, on the question already asked, not passed over as one that does not answer.
  EXPECT_EQ(start({one, slow}), one);
  EXPECT_EQ(start({slow, two}), slow);
  EXPECT_EQ(drive.Asked(slow), 1);
  // The folder that did not answer was asked once: its question still waits, and a looking thread
  // with it.
  EXPECT_EQ(drive.Asked(hung), 1);
  EXPECT_EQ(drive.Asked("one"), 0);
  // Once it answers it is asked again.
  drive.LetGo();
  for (int i = 0; i < 500 && start({hung}) != hung; ++i) QTest::qWait(10);
  EXPECT_EQ(start({hung, one}), hung);
  EXPECT_GE(drive.Asked(hung), 3);
}

// A picker shown over a dialog (the trim dialog's Browse) starts in the folder asked for, is kept
// when that dialog goes, and is the one shown the next time, with nothing chosen yet and no
// completions of a name typed before left on the screen; the program then ends without freeing it.
TEST(FileDialogs, ADialogIsKeptAndShownAgainNotFreedWithTheDialogItWasShownOver) {
  pnxtest::TTempDir dir;
  // What the dialogs remember goes to the test's folder, not the user's (it is written as one is
  // freed, here with the window at the end).
  std::filesystem::create_directories(dir / "settings");
  KeepFileDialogMemoryIn(dir / "settings");
  const std::string folder = dir / "copies";
  std::filesystem::create_directories(folder + "/sub");
  std::ofstream(folder + "/listed.img") << "x";
  TJobRunner runner;
  QWidget window;
  std::vector<QPointer<QFileDialog>> shown;
  std::vector<std::string> startedIn;
  std::vector<std::string> taken;
  bool typed = false;
  for (int i = 0; i < 2; ++i) {
    auto* over = new QDialog(&window);
    // Closed once its listing of the folder has answered: a dialog whose listing waits is set aside.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      auto* model = picker ? picker->findChild<QFileSystemModel*>() : nullptr;
      if (!model || model->rowCount(model->index(QString::fromStdString(folder))) != 2) return;
      if (shown.size() == static_cast<size_t>(i)) {
        shown.push_back(picker);
        startedIn.push_back(picker->directory().absolutePath().toStdString());
        // What Choose would take now.
        taken.push_back(picker->selectedFiles().join("|").toStdString());
      }
      // The first time a name is typed, and the picker cancelled while its completions show.
      if (i == 0 && !typed) {
        picker->activateWindow();
        QWidget* name = picker->focusWidget();
        ASSERT_NE(name, nullptr);
        name->setFocus();
        QTest::keyClicks(name, "su");
        typed = true;
      }
      if (i == 0 && !QApplication::activePopupWidget()) return;
      closer.stop();
      picker->reject();
    });
    closer.start();
    const QStringList chosen = RunFileDialog(runner, over, fdCopiesFolder, {folder},
                                             [](QFileDialog& d) { d.setFileMode(QFileDialog::Directory); });
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the completions stay on the screen";
    delete over;
  }
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[0]) << "the picker was freed with the dialog it was shown over";
  EXPECT_EQ(shown[0], shown[1]);
  const std::string shownAs = QDir::cleanPath(QDir::fromNativeSeparators(QString::fromStdString(folder))).toStdString();
  EXPECT_EQ(startedIn, (std::vector<std::string>{shownAs, shownAs}));
  // Shown again, it takes the folder it starts in, not what was chosen the last time.
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[1], taken[0]);
  EXPECT_EQ(taken[1], shownAs);
  EXPECT_EQ(FileDialogsSetAside(), 0);
  EXPECT_TRUE(FileDialogsMade());
}

// What a dialog was left at is saved in palinx.ini as it closes (the program ends without freeing
// its dialogs), and a dialog the program has not shown yet starts in the folder saved there, with
// the name it suggests full in that folder.
TEST(FileDialogs, TheFolderADialogWasLeftInIsSavedAsItClosesAndItStartsThereAfterARestart) {
  pnxtest::TTempDir dir;
  const std::string settings = dir / "settings", reports = dir / "reports", sub = reports + "/sub";
  std::filesystem::create_directories(settings);
  std::filesystem::create_directories(sub);
  KeepFileDialogMemoryIn(settings);
  qputenv("PALINX_CONFIG_DIR", QByteArray::fromStdString(settings));
  const TSettings before = Settings();
  // As a restart finds the file a run before left.
  std::ofstream(settings + "/palinx.ini")
      << "[Dialogs]\r\nSaveReportFolder=" << reports << "\r\nSaveReportDetail=1\r\n";
  Settings().Load();
  TJobRunner runner;
  QWidget window;
  std::string startedIn, suggested;
  bool detail = false;
  QTimer closer;
  closer.setInterval(10);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    closer.stop();
    startedIn = dialog->directory().absolutePath().toStdString();
    suggested = dialog->selectedFiles().join("|").toStdString();
    detail = dialog->viewMode() == QFileDialog::Detail;
    // The user goes on into a folder of it, and switches to the list, before cancelling.
    dialog->setDirectory(QString::fromStdString(sub));
    dialog->setViewMode(QFileDialog::List);
    dialog->reject();
  });
  closer.start();
  const QStringList chosen = RunFileDialog(
      runner, &window, fdSaveReport, {}, [](QFileDialog& d) { d.setAcceptMode(QFileDialog::AcceptSave); },
      "palinor-report.json");
  EXPECT_TRUE(chosen.isEmpty());
  // The dialogs name folders with "/" on every system.
  const auto qtForm = [](const std::string& path) {
    return QDir::fromNativeSeparators(QString::fromStdString(path)).toStdString();
  };
  EXPECT_EQ(startedIn, qtForm(reports));
  EXPECT_EQ(suggested, qtForm(reports) + "/palinor-report.json");
  EXPECT_TRUE(detail);
  TSettings saved;
  saved.Load();
  EXPECT_EQ(saved.DialogFolders[fdSaveReport], qtForm(sub));
  EXPECT_FALSE(saved.DialogDetail[fdSaveReport]);
  EXPECT_EQ(saved.DialogFolders[fdAddFiles], "");
  Settings() = before;
  qunsetenv("PALINX_CONFIG_DIR");
}

// A dialog shown again in the folder it was left in lists it afresh: a file made there since shows
// (the dialog's model keeps no change watch on its folders).
TEST(FileDialogs, ADialogShownAgainInItsFolderShowsWhatTheFolderHoldsNow) {
  pnxtest::TTempDir dir;
  KeepFileDialogMemoryIn(dir / "settings");
  const std::string folder = dir / "reports";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/first.json") << "{}";
  TJobRunner runner;
  QWidget window;
  std::vector<int> rows;
  for (int i = 0; i < 2; ++i) {
    // Closed once the listing shows i + 1 files (after 10 s all the same).
    QElapsedTimer since;
    since.start();
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      auto* model = dialog ? dialog->findChild<QFileSystemModel*>() : nullptr;
      if (!model) return;
      const int listed = model->rowCount(model->index(QString::fromStdString(folder)));
      if (listed != i + 1 && since.elapsed() < 10000) return;
      closer.stop();
      rows.push_back(listed);
      dialog->reject();
    });
    closer.start();
    RunFileDialog(runner, &window, fdSaveReport, {folder},
                  [](QFileDialog& d) { d.setAcceptMode(QFileDialog::AcceptSave); });
    std::ofstream(folder + "/second.json") << "{}";
  }
  EXPECT_EQ(rows, (std::vector<int>{1, 2}));
}

#ifndef _WIN32
// A drive whose FUSE daemon is stopped: Linux only.
// A kept dialog whose listing still waits on a drive that does not answer is not shown again: it
// is set aside and another, which lists the folder wanted now, is shown.
TEST(FileDialogs, ADialogWhoseListingWaitsOnADriveIsSetAside) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a drive needs root";
  pnxtest::TTempDir dir;
  const std::string top = dir / "top", local = dir / "local";
  std::filesystem::create_directories(local + "/sub");
  std::filesystem::create_directories(top + "/far");
  const std::string image = dir / "far.exfat";
  if (pnxtest::Run("truncate -s 16M " + pnxtest::Quote(image) + " && mkfs.exfat " + pnxtest::Quote(image)).ExitCode !=
      0)
    GTEST_SKIP() << "mkfs.exfat is missing";
  pnxtest::TFuseMount far(image, top + "/far");
  if (!far.Ok()) GTEST_SKIP() << "no exFAT FUSE mount";
  std::filesystem::create_directories(far / "inside");
  KeepFileDialogMemoryIn(dir / "settings");
  TJobRunner runner;
  auto window = std::make_unique<QWidget>();
  std::vector<QPointer<QFileDialog>> shown;
  // Each opening is closed once shown, or once it has listed its folder. A dialog still waiting on
  // the drive never lists it (a new one does within a second): after 30 s it is closed all the same.
  const auto open = [&](const std::string& folder, bool listed) {
    QTimer closer;
    closer.setInterval(10);
    QElapsedTimer since;
    since.start();
    QObject::connect(&closer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      auto* model = dialog ? dialog->findChild<QFileSystemModel*>() : nullptr;
      if (!model) return;
      if (listed && model->rowCount(model->index(QString::fromStdString(folder))) != 1 && since.elapsed() < 30000)
        return;
      closer.stop();
      shown.push_back(dialog);
      dialog->reject();
    });
    closer.start();
    RunFileDialog(runner, window.get(), fdAddFolder, {folder},
                  [](QFileDialog& d) { d.setFileMode(QFileDialog::Directory); });
  };
  ASSERT_TRUE(far.Hang());
  open(top, false);
  open(local, true);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0], shown[1]) << "a dialog still waiting on the drive was shown again";
  EXPECT_EQ(FileDialogsSetAside(), 1);
  ASSERT_TRUE(far.Pause(false));
  // Freed with the window, the dialogs wait for their listings, which end now.
  window.reset();
}

// Waits for done, letting the window's events run, for at most ms.
bool WaitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer since;
  since.start();
  while (!done()) {
    if (since.elapsed() > ms) return false;
    QTest::qWait(10);
  }
  return true;
}

// A drive whose FUSE daemon is stopped while the object lives, and let go after kHeldMs all the
// same: a window's thread held by a call to the drive then goes on, and the test fails (Held)
// rather than waiting for ever. A dialog that keeps its thread off the drive answers at once (a
// second at most on a loaded machine with sanitizers); one held by the drive waits all of kHeldMs.
class TStoppedDrive {
 public:
  static constexpr int kHeldMs = 20000;
  // Stopped once a look at each of the paths waits: the kernel keeps what the drive told of a
  // path about a second.
  TStoppedDrive(pnxtest::TFuseMount& drive, const std::vector<std::string>& paths) : drive_(drive) {
    stopped_ = drive_.Pause(true);
    for (const std::string& path : paths) {
      for (int i = 0; i < 40; ++i) {
        if (pnxtest::Run("(timeout -s KILL 0.5 stat " + pnxtest::Quote(path) + " >/dev/null 2>&1; exit $?) 2>/dev/null")
                .ExitCode != 0)
          break;
        QThread::msleep(100);
      }
    }
    watch_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (cv_.wait_for(lock, std::chrono::milliseconds(kHeldMs), [this] { return resumed_; })) return;
      held_ = true;
      drive_.Pause(false);
    });
  }
  ~TStoppedDrive() { Resume(); }
  TStoppedDrive(const TStoppedDrive&) = delete;
  TStoppedDrive& operator=(const TStoppedDrive&) = delete;
  bool Stopped() const { return stopped_; }
  bool Held() const { return held_; }
  void Resume() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      resumed_ = true;
    }
    cv_.notify_all();
    if (watch_.joinable()) watch_.join();
    drive_.Pause(false);
  }

 private:
  pnxtest::TFuseMount& drive_;
  bool stopped_ = false;
  std::atomic<bool> held_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool resumed_ = false;
  std::thread watch_;
};

// An exFAT drive through FUSE mounted at top/far; Ok() false where the machine cannot make one.
struct TFarDrive {
  explicit TFarDrive(const pnxtest::TTempDir& dir) : top(dir / "top"), far(top + "/far"), local(dir / "local") {
    std::filesystem::create_directories(local);
    std::filesystem::create_directories(far);
    const std::string image = dir / "far.exfat";
    if (pnxtest::Run("truncate -s 16M " + pnxtest::Quote(image) + " && mkfs.exfat " + pnxtest::Quote(image)).ExitCode !=
        0)
      return;
    mount = std::make_unique<pnxtest::TFuseMount>(image, far);
  }
  bool Ok() const { return mount && mount->Ok(); }
  std::string top, far, local;
  std::unique_ptr<pnxtest::TFuseMount> mount;
};

QString Clean(const std::string& path) { return QDir::cleanPath(QString::fromStdString(path)); }

// A drive that can be stopped, a local folder beside it, the dialogs' memory kept in the test's
// own folder, a runner with its looking thread, and a window the dialogs are shown over.
class FarDriveDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a drive needs root";
    drive_ = std::make_unique<TFarDrive>(dir_);
    if (!drive_->Ok()) GTEST_SKIP() << "no exFAT FUSE mount (mkfs.exfat, a loop device or FUSE is missing)";
    KeepFileDialogMemoryIn(dir_ / "settings");
    runner_.StartLooking(60000);
    window_ = std::make_unique<QWidget>();
  }

  pnxtest::TTempDir dir_;
  std::unique_ptr<TFarDrive> drive_;
  TJobRunner runner_;
  std::unique_ptr<QWidget> window_;
};

// Every step into another folder that Qt's dialog takes on the window's thread is asked first: one
// into a folder of a drive that does not answer leaves the dialog where it is, says so, and holds
// the window's thread no longer than a step that answers; once the drive answers, each step goes in.
TEST_F(FarDriveDialogs, AStepIntoAFolderOfADriveThatDoesNotAnswerIsRefusedAndHoldsNoWindow) {
  const std::string inside = drive_->far + "/inside", deeper = inside + "/deeper";
  std::filesystem::create_directories(deeper);
  struct TStep {
    const char* what;
    std::function<void(QFileDialog&)> take;
    std::string into;  // where it goes once the drive answers
  };
  const auto list = [](QFileDialog& d) { return d.findChild<QAbstractItemView*>("listView"); };
  const TStep steps[] = {
      {"a double-click on a folder of the list",
       [&](QFileDialog& d) {
         auto* model = d.findChild<QFileSystemModel*>();
         emit list(d)->activated(model->index(Clean(deeper)));
       },
       deeper},
      {"Backspace in the list", [&](QFileDialog& d) { QTest::keyClick(list(d), Qt::Key_Backspace); }, drive_->far},
      {"the Parent button", [](QFileDialog& d) { d.findChild<QToolButton*>("toParentButton")->click(); }, drive_->far},
      {"a folder of the Look in list",
       [&](QFileDialog& d) {
         auto* places = d.findChild<QComboBox*>("lookInCombo");
         // The list names the folders above the one shown as it opens.
         places->showPopup();
         places->hidePopup();
         for (int i = 0; i < places->count(); ++i) {
           if (QDir::cleanPath(places->itemData(i, Qt::UserRole + 1).toUrl().toLocalFile()) != Clean(drive_->far))
             continue;
           places->setCurrentIndex(i);
           emit places->textActivated(places->itemText(i));
           return;
         }
         ADD_FAILURE() << "the Look in list does not name " << drive_->far;
       },
       drive_->far},
      {"a place of the side bar",
       [&](QFileDialog& d) {
         QMetaObject::invokeMethod(d.findChild<QObject*>("sidebar"), "goToUrl",
                                   Q_ARG(QUrl, QUrl::fromLocalFile(Clean(drive_->far))));
       },
       drive_->far},
  };
  bool ran = false;
  QTimer driver;
  driver.setInterval(10);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    auto* model = dialog ? dialog->findChild<QFileSystemModel*>() : nullptr;
    if (!model || model->rowCount(model->index(Clean(inside))) != 1) return;
    driver.stop();
    const auto shows = [&] { return QDir::cleanPath(dialog->directory().absolutePath()); };
    [&] {
      ASSERT_EQ(shows(), Clean(inside));
      TStoppedDrive stopped(*drive_->mount, {drive_->far, inside, deeper});
      ASSERT_TRUE(stopped.Stopped());
      for (const TStep& step : steps) {
        step.take(*dialog);
        auto* note = dialog->findChild<QLabel*>("driveNote");
        EXPECT_TRUE(WaitUntil([&] { return note && note->isVisible(); }, 10000))
            << step.what << ": the dialog does not say that the drive does not answer";
        ASSERT_FALSE(stopped.Held()) << step.what << " held the window's thread until the drive answered";
        EXPECT_TRUE(note && note->text().contains("does not answer")) << step.what;
        EXPECT_EQ(shows(), Clean(inside)) << step.what;
      }
      stopped.Resume();
      for (const TStep& step : steps) {
        dialog->setDirectory(Clean(inside));
        step.take(*dialog);
        EXPECT_TRUE(WaitUntil([&] { return shows() == Clean(step.into); }, 10000))
            << step.what << " did not go into " << step.into << " once the drive answered; it shows "
            << shows().toStdString();
      }
      ran = true;
    }();
    dialog->reject();
  });
  driver.start();
  RunFileDialog(runner_, window_.get(), fdAddFolder, {inside},
                [](QFileDialog& d) { d.setFileMode(QFileDialog::Directory); });
  EXPECT_TRUE(ran);
  window_.reset();
}

// Every name typed into the name field is asked before the dialog looks at it on the window's
// thread, also the second of several in double quotes; OK on a name whose drive does not answer
// leaves the dialog open and says so, and takes the names once the drive answers.
TEST_F(FarDriveDialogs, TypedNamesOnADriveThatDoesNotAnswerHoldNoWindowAndOkSaysSo) {
  const std::string near = drive_->local + "/a.img", far = drive_->far + "/other/b.img";
  std::ofstream(near) << "a";
  std::filesystem::create_directories(drive_->far + "/other");
  std::ofstream(far) << "b";
  struct TCase {
    const char* what;
    std::string typed;
    QStringList chosen;
  };
  const TCase cases[] = {
      {"a path on the drive", far, {Clean(far)}},
      {"a name here, then a path on the drive", "\"a.img\" \"" + far + "\"", {Clean(near), Clean(far)}},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TStoppedDrive> stopped;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      auto* name = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
      if (!name) return;
      driver.stop();
      [&] {
        stopped = std::make_unique<TStoppedDrive>(*drive_->mount, std::vector<std::string>{drive_->far, far});
        ASSERT_TRUE(stopped->Stopped());
        // Pasted.
        QApplication::clipboard()->setText(QString::fromStdString(c.typed));
        name->setFocus();
        QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
        ASSERT_EQ(name->text().toStdString(), c.typed);
        QTest::keyClick(name, Qt::Key_Return);
        auto* note = dialog->findChild<QLabel*>("driveNote");
        EXPECT_TRUE(WaitUntil([&] { return note && note->isVisible(); }, 10000))
            << c.what << ": OK does not say that the drive does not answer";
        ASSERT_FALSE(stopped->Held()) << c.what << ": the typed names held the window's thread";
        EXPECT_TRUE(note && note->text().contains(QDir::toNativeSeparators(Clean(far)))) << c.what;
        EXPECT_TRUE(dialog->isVisible()) << c.what;
        stopped->Resume();
        // OK was pressed: the dialog takes the names once they answer.
        if (WaitUntil([&] { return !dialog->isVisible(); }, 10000)) return;
        ADD_FAILURE() << c.what << ": OK was not taken once the drive answered";
        dialog->reject();
      }();
      if (dialog->isVisible()) dialog->reject();
    });
    driver.start();
    const QStringList chosen = RunFileDialog(runner_, window_.get(), fdAddFiles, {drive_->local},
                                             [](QFileDialog& d) { d.setFileMode(QFileDialog::ExistingFiles); });
    EXPECT_EQ(chosen, c.chosen) << c.what;
    stopped.reset();
  }
  window_.reset();
}

// A dialog set aside is shown again once its listing has answered, never while it still waits: a
// kept dialog whose listing waits is set aside again, and the first set aside that has answered
// since takes its place.
TEST_F(FarDriveDialogs, ADialogSetAsideIsShownAgainOnlyOnceItsListingHasAnswered) {
  std::filesystem::create_directories(drive_->local + "/sub");
  std::vector<QPointer<QFileDialog>> shown;
  // As in the test above: a listing of local answers within a second, one of top waits on the
  // stopped drive; each opening is closed once it has listed local (after 30 s all the same).
  const auto open = [&](const std::string& folder) {
    const bool listed = folder == drive_->local;
    QTimer closer;
    closer.setInterval(10);
    QElapsedTimer since;
    since.start();
    QObject::connect(&closer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      auto* model = dialog ? dialog->findChild<QFileSystemModel*>() : nullptr;
      if (!model) return;
      if (listed && model->rowCount(model->index(Clean(folder))) != 1 && since.elapsed() < 30000) return;
      closer.stop();
      shown.push_back(dialog);
      dialog->reject();
    });
    closer.start();
    RunFileDialog(runner_, window_.get(), fdCopiesFolder, {folder},
                  [](QFileDialog& d) { d.setFileMode(QFileDialog::Directory); });
  };
  // Counts the listings of top that dialogs deliver.
  int topListed = 0;
  const auto followTop = [&](QFileDialog* dialog) {
    QObject::connect(dialog->findChild<QFileSystemModel*>(), &QFileSystemModel::directoryLoaded,
                     [&](const QString& path) { topListed += QDir::cleanPath(path) == Clean(drive_->top); });
  };
  const int setAside = FileDialogsSetAside();
  {
    TStoppedDrive stopped(*drive_->mount, {drive_->far});
    ASSERT_TRUE(stopped.Stopped());
    open(drive_->top);    // the first dialog waits on top
    open(drive_->local);  // set aside: a second is made
    open(drive_->top);    // the second, which has listed local, waits on top
    open(drive_->local);  // set aside: the first still waits, a third is made
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_NE(shown[1], shown[0]);
    EXPECT_EQ(shown[2], shown[1]);
    EXPECT_NE(shown[3], shown[0]) << "a dialog set aside was shown again while its listing still waited";
    EXPECT_NE(shown[3], shown[1]);
    EXPECT_EQ(FileDialogsSetAside(), setAside + 2);
    ASSERT_FALSE(stopped.Held());
    followTop(shown[0]);
    followTop(shown[1]);
  }
  // The drive answers: both listings of top end.
  ASSERT_TRUE(WaitUntil([&] { return topListed == 2; }, 30000)) << "the listings of top did not end";
  {
    TStoppedDrive stopped(*drive_->mount, {drive_->far});
    open(drive_->top);    // the third waits on top
    open(drive_->local);  // set aside: the first, which has answered, is shown again
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[4], shown[3]);
    EXPECT_EQ(shown[5], shown[0]) << "a dialog set aside whose listing has answered was not shown again";
    EXPECT_EQ(FileDialogsSetAside(), setAside + 2);
    ASSERT_FALSE(stopped.Held());
  }
  window_.reset();
}
#endif

}  // namespace

#ifndef _WIN32
// The folders Qt looks in of its own accord on the window's thread (icon themes, file types,
// cursors) stay only where they answer and lie on a drive that does not stop on its own: a folder
// of the FUSE drive is left out while it answers, and within the bound once it is stopped (a look
// on the caller's thread would wait there until the drive is let go, kHeldMs); a local folder and
// a missing one beneath it stay, but not on a volume that says it is a network one.
TEST_F(FarDriveDialogs, ToolkitLookupFoldersStayOnlyOnDrivesThatDoNotStop) {
  const std::string local = drive_->local, missing = drive_->local + "/not/there", far = drive_->far + "/icons";
  EXPECT_EQ(FoldersThatStay({local, missing, far}), (std::vector<std::string>{local, missing}));
  SetWritersUnseenForTest(true, wuNetwork);
  EXPECT_TRUE(FoldersThatStay({local}).empty());
  SetWritersUnseenForTest(false);
  TStoppedDrive stopped(*drive_->mount, {drive_->far});
  ASSERT_TRUE(stopped.Stopped());
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(FoldersThatStay({local, far}), std::vector<std::string>{local});
  EXPECT_LT(timer.elapsed(), 10000);
  stopped.Resume();
  EXPECT_FALSE(stopped.Held());
}

// A home folder that answers at the start is kept; one on a drive that has stopped answering is
// asked within the bound, and the process then takes none: HOME names /nonexistent, a variable
// naming a folder under the old home is unset and one naming a folder elsewhere kept, and a
// program it starts gets every one as it was. (Asked on the caller's thread, the look would wait
// until the drive is let go, kHeldMs.)
TEST_F(FarDriveDialogs, AHomeThatDoesNotAnswerAtTheStartIsTakenForNone) {
  const std::string home = drive_->far + "/home", cookie = dir_ / "Xauthority";
  std::filesystem::create_directories(home);
  const char* const names[] = {"HOME", "XDG_CONFIG_HOME", "XAUTHORITY"};
  std::map<std::string, std::pair<bool, QByteArray>> was;
  for (const char* name : names) was[name] = {qEnvironmentVariableIsSet(name), qgetenv(name)};
  qputenv("HOME", QByteArray::fromStdString(home));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home + "/.config"));
  qputenv("XAUTHORITY", QByteArray::fromStdString(cookie));
  EXPECT_EQ(KeepStartOffStoppedHome(5000), "");
  EXPECT_EQ(qgetenv("HOME").toStdString(), home);
  {
    TStoppedDrive stopped(*drive_->mount, {home});
    ASSERT_TRUE(stopped.Stopped());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(KeepStartOffStoppedHome(500), home);
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(StoppedHome(), home);
    EXPECT_EQ(qgetenv("HOME"), "/nonexistent");
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"));
    EXPECT_EQ(qgetenv("XAUTHORITY").toStdString(), cookie);
    EXPECT_FALSE(HomeOnSteadyDrive());
    const QProcessEnvironment started = StartedProgramEnvironment();
    EXPECT_EQ(started.value("HOME").toStdString(), home);
    EXPECT_EQ(started.value("XDG_CONFIG_HOME").toStdString(), home + "/.config");
    EXPECT_EQ(started.value("XAUTHORITY").toStdString(), cookie);
    stopped.Resume();
    EXPECT_FALSE(stopped.Held());
  }
  for (const auto& [name, value] : was) {
    if (value.first)
      qputenv(name.c_str(), value.second);
    else
      qunsetenv(name.c_str());
  }
}
#endif
