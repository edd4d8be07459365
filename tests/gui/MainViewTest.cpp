// The main window over a running job runner: which commands are enabled for the list and the
// selection, a folder or link no program opens, the question about an interrupted trim, asked
// once and again at the next start after a killed trim in place, and closing while a trim runs:
// at every phase of a trim in place, and when the trim finishes before the answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <fstream>

#include "gui/GUI.Common.h"
#include "gui/GUI.HtmlView.h"
#include "gui/GUI.ImageList.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.MainView.h"
#include "gui/GUI.MessageBox.h"
#include "gui/GUI.Settings.h"
#include "platform/Platform.Folder.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

class MainViewTest : public guitest::TWindowTest {
 protected:
  MainViewTest() : TWindowTest("sfdisk") {}

  // Polls until the runner has nothing left to do.
  static void WaitIdle(TfmMainView& w) {
    for (int i = 0; i < 400 && (w.Runner().IsBusy() || w.Runner().AddsPending() > 0); ++i) QTest::qWait(25);
    w.RefreshView();
  }
};

TEST_F(MainViewTest, CommandsFollowTheListAndTheSelection) {
  guitest::MakeExt4(dir_ / "a.img", 8);
  guitest::MakeExt4(dir_ / "b.img", 8);
  pnxtest::RunOk("echo notes > " + dir_ / "notes.vhdx");
  TfmMainView w({"palinxgui"});
  for (QAction* a : {w.acTrim, w.acStop, w.acRemove, w.acRemoveAll, w.acSaveReport, w.acShowInFolder})
    EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();

  for (const char* n : {"a.img", "notes.vhdx", "b.img"}) w.AddPath(dir_ / n);
  WaitIdle(w);
  TCommonStringTree& tree = w.List().Tree();
  ASSERT_EQ(tree.RootNodeCount(), 3u);
  EXPECT_TRUE(w.acTrim->isEnabled());  // nothing selected: every image that can be trimmed
  EXPECT_TRUE(w.acRemoveAll->isEnabled() && w.acSaveReport->isEnabled());
  EXPECT_FALSE(w.acRemove->isEnabled() || w.acShowInFolder->isEnabled() || w.acStop->isEnabled());
  std::vector<TImageItem*> trimmable;
  w.CollectTrimmableSelection(trimmable);
  EXPECT_EQ(trimmable.size(), 2u);

  PBriselNode notes = tree.GetNextSibling(tree.GetFirst());
  tree.SetSelected(notes, true);
  EXPECT_FALSE(w.acTrim->isEnabled());  // only an image that cannot be trimmed is selected
  EXPECT_TRUE(w.acRemove->isEnabled() && w.acShowInFolder->isEnabled());
  tree.SetSelected(tree.GetFirst(), true);
  EXPECT_TRUE(w.acTrim->isEnabled());
  EXPECT_FALSE(w.acShowInFolder->isEnabled());

  w.Remove();
  EXPECT_EQ(tree.RootNodeCount(), 1u);
  EXPECT_EQ(w.List().RowOf(tree.GetFirst())->Texts[lcName], "b.img");
}

// Records the boxes the program shows instead of showing them.
class TShownBoxes : public TBoxHost {
 public:
  int32_t ShowBox(const TBoxRequest& request) override {
    Boxes.push_back(request);
    return 0;
  }
  bool IsBoxShowing() const override { return false; }
  std::vector<TBoxRequest> Boxes;
};

// The desktop's opener (xdg-open) answers only when it ends; one that finds no program for the
// folder or address, or whose program fails, must not leave the user with nothing.
TEST_F(MainViewTest, ShowInFolderAndLinksSayWhenNoProgramOpensThem) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows answers an opening at once";
#endif
  pnxtest::RunOk("echo notes > " + dir_ / "notes.vhdx" + " && mkdir " + dir_ / "bin");
  const QByteArray path = qgetenv("PATH"), bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("PATH", QByteArray::fromStdString(dir_ / "bin") + ":" + path);
  // No file manager answers over the bus: the folder goes to the opener.
  qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString("unix:path=" + dir_ / "no-bus"));
  TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "notes.vhdx")});
  WaitIdle(w);
  w.List().Tree().SetSelected(w.List().Tree().GetFirst(), true);
  TShownBoxes host;
  SetBoxHost(&host);
  const std::string folder = dir_.Path(), url = "https://palinor.invalid/manual";
  const struct {
    const char* Opener;  // the body of the stand-in xdg-open, which gets the target as $1
    bool Folder;         // Show in Folder, else a link of a page
    std::string Box;     // the error box, or empty for none
  } cases[] = {
      {"echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3", true,
       "<b>" + folder + "</b> could not be opened.<div class=\"detail\">xdg-open: no method available for opening '" +
           folder + "'.</div>"},
      {"sleep 0.3; echo 'gio: Operation not supported' >&2; exit 4", false,
       "<b>" + url + "</b> could not be opened.<div class=\"detail\">gio: Operation not supported.</div>"},
      {"exit 4", true, "<b>" + folder + "</b> could not be opened."},
      {"exit 0", true, ""},
      {"exit 0", false, ""},
  };
  for (const auto& c : cases) {
    const std::string done = dir_ / "opened";
    std::remove(done.c_str());
    std::ofstream(dir_ / "bin/xdg-open") << "#!/bin/sh\ntrap ': > " << done << "' EXIT\n" << c.Opener << "\n";
    pnxtest::RunOk("chmod +x " + dir_ / "bin/xdg-open");
    host.Boxes.clear();
    if (c.Folder) {
      w.acShowInFolder->trigger();
    } else {
      OpenOrSay(url);
    }
    for (int i = 0; i < 400 && !PathExists(done); ++i) QTest::qWait(10);
    EXPECT_TRUE(PathExists(done)) << c.Opener;
    for (int i = 0; i < 100 && host.Boxes.size() < (c.Box.empty() ? 0u : 1u); ++i) QTest::qWait(10);
    QTest::qWait(50);  // time for a box that should not come
    if (c.Box.empty()) {
      EXPECT_TRUE(host.Boxes.empty()) << c.Opener;
      continue;
    }
    ASSERT_EQ(host.Boxes.size(), 1u) << c.Opener;
    EXPECT_EQ(host.Boxes[0].Kind, bkError);
    EXPECT_EQ(host.Boxes[0].Html, c.Box);
  }
  qputenv("PATH", path);
  if (bus.isNull()) {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  } else {
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
  }
}

// Clean Up is offered, once, only where it will act (recovery's rule): an empty temporary, which
// holds nothing to lose. A file of the user's own under that name (no mark of a trim on it) is
// no leftover: the program says once, in words, why it stays and what the user may do, the row
// says the same, and Clean Up is not offered for it.
TEST_F(MainViewTest, AnInterruptedTrimIsOfferedForCleanUpOnceAndOnlyWhereItActs) {
  const std::string own =
      "a.img.palinx-tmp is not removed: it cannot be shown to be a file a trim left beside a.img. Remove it yourself "
      "once sure it is not needed.";
  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "left by a trim" : "the user's own");
    pnxtest::RunOk("rm -f " + dir_ / "a.img*");
    guitest::MakeExt4(dir_ / "a.img", 8);
    pnxtest::RunOk((ours ? ": > " : "echo half > ") + dir_ / "a.img.palinx-tmp");
    TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "a.img")});
    w.show();
    WaitIdle(w);
    int asked = 0;
    std::string question;
    auto answer = [&](int button) {
      QTimer::singleShot(0, [&, button] {
        if (auto* box = dynamic_cast<TfmBox*>(QApplication::activeModalWidget())) {
          ++asked;
          question = box->Body()->Text();
          box->ClickButton(button);
        }
      });
    };
    answer(ours ? 1 : 0);  // Not Now, or OK
    w.PollTimer();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(question,
              ours ? "An earlier trim of a.img was interrupted and left files beside it. Clean up now?" : own);
    TCommonStringTree& tree = w.List().Tree();
    tree.SetSelected(tree.GetFirst(), true);
    w.UpdateActions();
    EXPECT_EQ(w.acCleanUp->isEnabled(), ours);
    const TRow* row = w.List().RowOf(tree.GetFirst());
    if (!ours) {
      EXPECT_EQ(row->Hint, own);
    }
    // Not asked or told again.
    answer(1);
    w.PollTimer();
    QTest::qWait(20);  // the answering timer runs here, with nothing to answer
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(pnxtest::RunOk("cat " + dir_ / "a.img.palinx-tmp"), ours ? "" : "half\n");
  }
}

// One file under a symbolic link and under its own name is one row, under its own name,
// whichever was listed first: naming the file itself after its link renames the row.
TEST_F(MainViewTest, AFileNamedAfterItsLinkRenamesTheRow) {
  guitest::MakeExt4(dir_ / "real.img", 8);
  pnxtest::RunOk("ln -s real.img " + dir_ / "link.img");
  TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "link.img")});
  w.show();
  WaitIdle(w);
  TCommonStringTree& tree = w.List().Tree();
  EXPECT_EQ(w.List().RowOf(tree.GetFirst())->Texts[lcName], "link.img");
  w.AddPath(dir_ / "real.img");
  WaitIdle(w);
  WaitIdle(w);
  ASSERT_NE(tree.GetFirst(), nullptr);
  EXPECT_EQ(tree.GetNextSibling(tree.GetFirst()), nullptr);
  const TRow* row = w.List().RowOf(tree.GetFirst());
  EXPECT_EQ(row->Texts[lcName], "real.img");
  EXPECT_EQ(row->Texts[lcStatus], "Ready to trim");
  TRunnerLock lock(w.Runner());
  EXPECT_TRUE(row->Item->ReplaceRefusal.empty());
}

TEST_F(MainViewTest, AReplaceThatFinishesBeforeStopAndExitIsAnsweredIsReported) {
  guitest::MakeExt4(dir_ / "a.img", 8);
  TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "a.img")});
  w.show();
  WaitIdle(w);
  TTrimTargetArray targets;
  {
    TRunnerLock lock(w.Runner());
    w.Runner().PlanTargets(targets, w.Runner().Items(), true, "", true);
  }
  w.Runner().QueueTrims(targets, Settings().TrimOptions(), true, true);
  std::vector<std::string> boxes;
  QTimer answering;
  QObject::connect(&answering, &QTimer::timeout, [&] {
    auto* box = dynamic_cast<TfmBox*>(QApplication::activeModalWidget());
    if (!box) return;
    // The question is answered only once the trim has replaced the image.
    while (boxes.empty() && w.Runner().IsBusy()) QThread::msleep(10);
    boxes.push_back(box->Body()->Text());
    box->ClickButton(0);
  });
  answering.start(10);
  EXPECT_TRUE(w.close());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "A trim is still running. Stop it and exit? The image being trimmed stays as it was.");
  EXPECT_EQ(
      boxes[1],
      "The trim of a.img finished before it could be stopped. The image has been replaced by its trimmed version.");
  EXPECT_FALSE(w.isVisible());
}

// The file's inode: a trim in place puts its trimmed copy under the image's name.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Exit at each phase of a trim in place, with a second one waiting: while the trim can still be
// stopped, the question promises the images stay as they were, and "Stop and Exit" keeps that;
// once the trim replaces its image (Finishing), the question says so and offers to exit once it
// is done, and the window closes by itself then. Whatever was asked last is what happens. The
// runner's lock, held here from the moment the phase is seen, keeps the trim in it until the
// question is there.
TEST_F(MainViewTest, ExitAtEveryPhaseOfATrimInPlaceSaysWhatThenHappens) {
  const std::string stop = "A trim is still running. Stop it and exit? The image being trimmed stays as it was.";
  const std::string replacing =
      "a.img is being replaced by its trimmed version, which can no longer be stopped. Exit once that is done? Any "
      "image still waiting to be trimmed stays as it was.";
  for (const TTrimState phase : {tsTrimming, tsVerifying, tsFinishing}) {
    SCOPED_TRACE(phase);
    pnxtest::RunOk("rm -f " + dir_ / "*.img*");
    guitest::MakeExt4(dir_ / "a.img", 48);
    guitest::MakeExt4(dir_ / "b.img", 8);
    const ino_t a = InodeOf(dir_ / "a.img"), b = InodeOf(dir_ / "b.img");
    auto w = std::make_unique<TfmMainView>(
        QStringList{"palinxgui", QString::fromStdString(dir_ / "a.img"), QString::fromStdString(dir_ / "b.img")});
    w->show();
    WaitIdle(*w);
    TTrimTargetArray targets;
    {
      TRunnerLock lock(w->Runner());
      w->Runner().PlanTargets(targets, w->Runner().Items(), true, "", true);
    }
    ASSERT_EQ(targets.size(), 2u);
    TImageItem* first = targets[0].Item;
    w->Runner().QueueTrims(targets, Settings().TrimOptions(), true, true);
    // The phase is caught: each step of a trim changes it under the lock.
    std::unique_ptr<TRunnerLock> held;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
      held = std::make_unique<TRunnerLock>(w->Runner());
      if (first->TrimState == phase) break;
      ASSERT_LE(first->TrimState, phase) << "the phase passed unseen";
      ASSERT_LT(clock.elapsed(), 60000);
      held.reset();
      QThread::yieldCurrentThread();
    }
    std::vector<std::string> asked;
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, [&] {
      auto* box = dynamic_cast<TfmBox*>(QApplication::activeModalWidget());
      if (!box) return;
      asked.push_back(box->Body()->Text());
      // Stopping waits for the worker, which waits for the lock.
      if (asked.back() == stop) held.reset();
      box->ClickButton(0);
    });
    answering.start(10);
    const bool closed = w->close();
    held.reset();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), phase == tsFinishing ? replacing : stop);
    if (asked.back() == replacing) {
      EXPECT_FALSE(closed);
      for (int i = 0; i < 400 && w->isVisible(); ++i) QTest::qWait(50);
      EXPECT_FALSE(w->isVisible()) << "the window did not close once the image was replaced";
      EXPECT_NE(InodeOf(dir_ / "a.img"), a) << "the image was not replaced";
    } else {
      EXPECT_TRUE(closed);
      EXPECT_EQ(asked.size(), 1u);
      EXPECT_EQ(InodeOf(dir_ / "a.img"), a) << "Stop and Exit replaced the image";
    }
    answering.stop();
    EXPECT_EQ(InodeOf(dir_ / "b.img"), b) << "the waiting trim ran";
    const std::string files = pnxtest::RunOk("ls -a " + dir_ / "");
    EXPECT_EQ(files.find("palinx-"), std::string::npos) << files;
  }
}

// A trim in place killed with the program leaves a leftover beside its image: the next start,
// given no path, lists the image again and offers Clean Up. An image remembered without a
// leftover is not listed, and each is forgotten once nothing of a trim is left.
TEST_F(MainViewTest, AStartAfterAKilledTrimInPlaceOffersCleanUp) {
  guitest::MakeExt4(dir_ / "a.img", 8);
  guitest::MakeExt4(dir_ / "b.img", 8);
  pnxtest::RunOk(": > " + dir_ / "a.img.palinx-tmp");
  Settings().TrimsInPlace = {dir_ / "a.img", dir_ / "b.img"};
  std::vector<std::string> asked;
  QTimer answering;
  QObject::connect(&answering, &QTimer::timeout, [&] {
    if (auto* box = dynamic_cast<TfmBox*>(QApplication::activeModalWidget())) {
      asked.push_back(box->Body()->Text());
      box->ClickButton(0);  // Clean Up
    }
  });
  answering.start(10);
  TfmMainView w({"palinxgui"});
  w.show();
  for (int i = 0; i < 400 && asked.empty(); ++i) QTest::qWait(25);
  WaitIdle(w);
  w.PollTimer();
  EXPECT_EQ(asked, std::vector<std::string>{
                       "An earlier trim of a.img was interrupted and left files beside it. Clean up now?"});
  TCommonStringTree& tree = w.List().Tree();
  ASSERT_NE(tree.GetFirst(), nullptr) << "the image of the killed trim was not listed";
  EXPECT_EQ(tree.GetNextSibling(tree.GetFirst()), nullptr);
  EXPECT_FALSE(PathExists(dir_ / "a.img.palinx-tmp"));
  EXPECT_TRUE(Settings().TrimsInPlace.empty());
  TSettings saved;
  saved.Load();
  EXPECT_TRUE(saved.TrimsInPlace.empty());
}

}  // namespace
