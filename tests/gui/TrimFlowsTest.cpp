// The flows around a trim as the window shows them: images that a trim frees nothing in, and
// images a trim in place would refuse, are left out of it, the folder field is checked when it
// is left, a folder cannot stand where a copy goes, an interrupted trim's leftover (beside the
// image, or an unfinished copy in the copy folder) shows in its row and Clean Up clears it, one
// file under two names is one row, the image being trimmed stays in the list with a word of why,
// same-named images show their folders, reasons say what the console says (a compressed QCOW2
// says so), and the status meter tells copies apart from space freed in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "engine/app/App.Replace.h"
#include "engine/app/App.Report.h"
#include "engine/app/App.Trim.h"
#include "engine/fs/Fs.Btrfs.h"
#include "gui/GUI.Common.h"
#include "gui/GUI.HtmlView.h"
#include "gui/GUI.ImageList.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.MainView.h"
#include "gui/GUI.MessageBox.h"
#include "gui/GUI.Pages.h"
#include "gui/GUI.Settings.h"
#include "gui/GUI.Texts.h"
#include "gui/GUI.TrimDialog.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/SmallVolume.h"
#include "ui/orlix/dom/Orlix.Document.h"

namespace {

// Holds every trim at its first rename (its output written and verified) until Release is set.
// Declared before the window and let go (TLetGo, declared after it) before the window's worker
// goes, however the test ends; the hook goes last.
struct THeldSwap {
  std::atomic<bool> Reached{false}, Release{false};
  THeldSwap() {
    SetSwapHook([this](TSwapStep, const std::string&, const std::string&) {
      Reached = true;
      for (int i = 0; i < 2000 && !Release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return true;
    });
  }
  ~THeldSwap() { SetSwapHook(nullptr); }
  THeldSwap(const THeldSwap&) = delete;
  THeldSwap& operator=(const THeldSwap&) = delete;
};

struct TLetGo {
  std::atomic<bool>& Release;
  ~TLetGo() { Release = true; }
};

// Windows and dialogs over images made with mkfs: settings in a folder of the test's own.
class TrimFlows : public guitest::TWindowTest {
 protected:
  TrimFlows() : TWindowTest("mkfs.ext4") {}
  void SetUp() override {
    TWindowTest::SetUp();
    if (IsSkipped()) return;
    pnxtest::RunOk("mkdir -p " + dir_ / "out");
  }
  // Random bytes without a file system: no block is known to be free, nothing to free.
  std::string MakeEmpty(const std::string& name) {
    guitest::MakeDisk(dir_ / name, 8, "");
    return dir_ / name;
  }
  std::unique_ptr<TfmTrimDialog> Open(const std::vector<std::string>& paths) {
    std::vector<TImageItem*> items;
    for (const auto& p : paths) items.push_back(guitest::AddReady(runner_, p));
    auto dialog = std::make_unique<TfmTrimDialog>(nullptr);
    dialog->Setup(runner_, items);
    return dialog;
  }
  static void WaitIdle(TfmMainView& w) {
    // Generous: a loaded machine analyses slowly; the wait ends as soon as the runner is idle.
    for (int i = 0; i < 2400 && (w.Runner().IsBusy() || w.Runner().AddsPending() > 0); ++i) QTest::qWait(25);
    w.RefreshView();
  }
  static std::vector<const TRow*> Rows(TfmMainView& w) {
    std::vector<const TRow*> rows;
    for (PBriselNode n = w.List().Tree().GetFirst(); n; n = w.List().Tree().GetNextSibling(n))
      rows.push_back(w.List().RowOf(n));
    return rows;
  }
  static void Select(TfmMainView& w, const std::vector<std::string>& names) {
    TCommonStringTree& tree = w.List().Tree();
    for (PBriselNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n)) {
      const std::string& name = w.List().RowOf(n)->Texts[lcName];
      tree.SetSelected(n, std::find(names.begin(), names.end(), name) != names.end());
    }
    w.UpdateActions();
  }
  // Runs the command; the text of the message box it opens (closed at once), empty when none.
  static std::string BoxOf(const std::function<void()>& command) {
    std::string told;
    QTimer::singleShot(0, [&told] {
      if (auto* box = dynamic_cast<TfmBox*>(QApplication::activeModalWidget())) {
        told = box->Body()->Text();
        box->ClickButton(0);
      }
    });
    command();
    QApplication::processEvents();
    return told;
  }
  TJobRunner runner_;
};

TEST_F(TrimFlows, ImagesWithNothingToFreeAreLeftOutAndCancelIsTheDefault) {
  guitest::MakeExt4(dir_ / "full.img", 8);
  const std::string empty = MakeEmpty("empty.img");
  {
    auto d = Open({dir_ / "full.img", empty});
    ASSERT_EQ(d->Targets().size(), 1u);
    EXPECT_EQ(d->Targets()[0].Item->Path, dir_ / "full.img");
    EXPECT_EQ(d->LeftOut(), 1);
    EXPECT_TRUE(d->OkEnabled());
    EXPECT_TRUE(d->btOk->isDefault());
    EXPECT_NE(d->hvNotes->Text().find("Left out, nothing to free: empty.img"), std::string::npos) << d->hvNotes->Text();
  }
  auto d = Open({empty});
  EXPECT_TRUE(d->Targets().empty());
  EXPECT_FALSE(d->OkEnabled());
  EXPECT_FALSE(d->btOk->isDefault());
  EXPECT_TRUE(d->btCancel->isDefault());
  EXPECT_NE(d->hvNotes->Text().find("nothing to trim"), std::string::npos) << d->hvNotes->Text();
}

// An image with an interrupted trim's leftover beside it would make the trim fail on that file:
// it is left out with its own note, beside the images with nothing to free, and alone it leaves
// nothing to trim.
TEST_F(TrimFlows, ImagesWithALeftoverAreLeftOutUntilCleanedUp) {
  guitest::MakeExt4(dir_ / "full.img", 8);
  guitest::MakeExt4(dir_ / "left.img", 8);
  const std::string empty = MakeEmpty("empty.img");
  pnxtest::RunOk(": > " + dir_ / "left.img.palinx-tmp");
  // What the analysis finds beside left.img (the row shows it as "Interrupted trim left files").
  auto markLeftover = [this](TfmTrimDialog& d) {
    {
      TRunnerLock lock(runner_);
      for (TImageItem* item : runner_.Items())
        if (item->Path == dir_ / "left.img") item->Leftover = loTemp;
    }
    d.UpdatePlan(false, true);
  };
  for (const bool replace : {true, false}) {
    Settings().Replace = replace;
    Settings().OutputFolder = dir_ / "out";
    {
      auto d = Open({dir_ / "full.img", dir_ / "left.img", empty});
      markLeftover(*d);
      ASSERT_EQ(d->Targets().size(), 1u) << replace;
      EXPECT_EQ(d->Targets()[0].Item->Path, dir_ / "full.img");
      EXPECT_EQ(d->LeftOut(), 1);
      EXPECT_EQ(d->WithLeftovers(), 1);
      EXPECT_TRUE(d->OkEnabled());
      const std::string notes = d->hvNotes->Text();
      EXPECT_NE(notes.find("Left out, nothing to free: empty.img"), std::string::npos) << notes;
      EXPECT_NE(notes.find("Left out, leftovers of an interrupted trim: left.img; use Clean Up first"),
                std::string::npos)
          << notes;
    }
    runner_.RemoveAll();
  }
  auto d = Open({dir_ / "left.img"});
  markLeftover(*d);
  EXPECT_TRUE(d->Targets().empty());
  EXPECT_FALSE(d->OkEnabled());
  EXPECT_TRUE(d->btCancel->isDefault());
  const std::string notes = d->hvNotes->Text();
  EXPECT_NE(notes.find("leftovers of an interrupted trim: left.img"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("nothing to trim"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("Left out, nothing to free"), std::string::npos) << notes;
}

TEST_F(TrimFlows, TheFolderIsCheckedWhenTheFieldIsLeftNotAtEachKeystroke) {
  guitest::MakeExt4(dir_ / "full.img", 8);
  Settings().Replace = false;
  Settings().OutputFolder = dir_ / "out";
  auto d = Open({dir_ / "full.img"});
  ASSERT_EQ(d->ErrorText(), "");
  const std::string notes = d->hvNotes->Text();
  for (const char* typed : {"", "r", "re", "relative"}) {
    d->edFolder->setText(typed);
    EXPECT_EQ(d->ErrorText(), "") << typed;
    EXPECT_EQ(d->hvNotes->Text(), notes) << typed;
  }
  emit d->edFolder->editingFinished();
  EXPECT_EQ(d->ErrorText(), "Enter the full path of the folder the copies go to.");
  EXPECT_FALSE(d->OkEnabled());
}

TEST_F(TrimFlows, AFolderWhereACopyGoesCannotBeReplaced) {
  guitest::MakeExt4(dir_ / "full.img", 8);
  pnxtest::RunOk("mkdir -p " + dir_ / "out/full.img");
  Settings().Replace = false;
  Settings().OutputFolder = dir_ / "out";
  auto d = Open({dir_ / "full.img"});
  EXPECT_EQ(d->ErrorText(),
            "full.img in that folder is a folder, which a copy cannot replace. Remove it or choose another folder.");
  EXPECT_FALSE(d->OkEnabled());
}

TEST_F(TrimFlows, ALeftoverShowsInItsRowAfterNotNowAndCleanUpClearsIt) {
  guitest::MakeExt4(dir_ / "a.img", 8);
  // What a replace killed before its first write leaves: an empty temporary.
  pnxtest::RunOk(": > " + dir_ / "a.img.palinx-tmp");
  TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "a.img")});
  w.show();
  WaitIdle(w);
  QTimer::singleShot(0, [] {
    if (auto* box = dynamic_cast<TfmBox*>(QApplication::activeModalWidget())) box->ClickButton(1);  // Not Now
  });
  w.PollTimer();
  TCommonStringTree& tree = w.List().Tree();
  const TRow* row = w.List().RowOf(tree.GetFirst());
  EXPECT_EQ(row->Texts[lcStatus], "Interrupted trim left files");
  EXPECT_EQ(row->StatusImage, StatusImageOf(5));
  EXPECT_FALSE(w.acCleanUp->isEnabled());  // nothing selected
  tree.SetSelected(tree.GetFirst(), true);
  ASSERT_TRUE(w.acCleanUp->isEnabled());
  // The command sits below Remove All in the pop-up menu.
  const QList<QAction*> popup = tree.Widget()->actions();
  ASSERT_GT(popup.indexOf(w.acCleanUp), 0);
  EXPECT_EQ(popup[popup.indexOf(w.acCleanUp) - 1], w.acRemoveAll);
  w.acCleanUp->trigger();
  WaitIdle(w);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.img.palinx-tmp"));
  EXPECT_EQ(w.List().RowOf(tree.GetFirst())->Texts[lcStatus], "Ready to trim");
  EXPECT_FALSE(w.acCleanUp->isEnabled());
}

// One killed trim to a copy left its unfinished copy in the copy folder: a file with the mark
// every output carries until it is verified. The row shows it (no question asked: the image
// itself is in order), and Clean Up removes it. One a running trim holds is no leftover.
TEST_F(TrimFlows, AnUnfinishedCopyAKilledTrimLeftShowsAndCleanUpRemovesIt) {
  // Without the mark the file is not the copy this test is about.
  PNX_REQUIRE_TOOL("setfattr");
  guitest::MakeExt4(dir_ / "a.img", 8);
  const std::string before = pnxtest::RunOk("md5sum < " + dir_ / "a.img");
  const std::string tmp = dir_ / "out/a.img.palinx-tmp";
  Settings().OutputFolder = dir_ / "out";
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held by a running trim" : "left by a killed trim");
    pnxtest::RunOk("head -c 1M /dev/urandom > " + tmp);
    pnxtest::RunOk("setfattr -n user.palinx -v unfinished " + tmp);
    std::optional<TOutputHold> hold;
    if (held) hold.emplace(std::vector<std::string>{tmp});
    TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "a.img")});
    w.show();
    WaitIdle(w);
    EXPECT_EQ(BoxOf([&w] { w.PollTimer(); }), "");  // no question
    const TRow* row = Rows(w).at(0);
    Select(w, {"a.img"});
    if (held) {
      EXPECT_EQ(row->Texts[lcStatus], "Ready to trim");
      EXPECT_FALSE(w.acCleanUp->isEnabled());
      continue;
    }
    EXPECT_EQ(row->Texts[lcStatus], "Interrupted trim left files");
    EXPECT_EQ(row->Hint, "An earlier trim to a copy was interrupted and left the unfinished copy " + tmp +
                             ". Clean Up removes it.");
    // A trim may still take the image: in place, or into that folder, which clears the copy first.
    std::vector<TImageItem*> trimmable;
    w.CollectTrimmableSelection(trimmable);
    EXPECT_EQ(trimmable.size(), 1u);
    ASSERT_TRUE(w.acCleanUp->isEnabled());
    w.acCleanUp->trigger();
    WaitIdle(w);
    EXPECT_FALSE(std::filesystem::exists(tmp));
    EXPECT_EQ(Rows(w).at(0)->Texts[lcStatus], "Ready to trim");
    EXPECT_FALSE(w.acCleanUp->isEnabled());
    EXPECT_EQ(pnxtest::RunOk("md5sum < " + dir_ / "a.img"), before);
  }
}

// A trim in place refuses an image that has another name (a symbolic or a hard link), or that
// lies in a folder it cannot change: the dialog leaves such images out of a trim in place with the
// trim's own reason, promises nothing of them, and the status meter counts none of their space as
// space that can be freed. A copy of them may still be made.
struct TRefusedCase {
  std::string What;
  std::function<std::string(const std::string& dir)> Make;  // returns the image's path; "" cannot
  std::function<std::string(const std::string& image)> Reason;
  TInPlaceObstacle Obstacle;
};

void PrintTo(const TRefusedCase& c, std::ostream* os) { *os << c.What; }

class RefusedInPlace : public TrimFlows, public ::testing::WithParamInterface<TRefusedCase> {
 protected:
  void TearDown() override {
    // The folder is made changeable again, so that it can be removed.
    pnxtest::Run("chattr -i " + pnxtest::Quote(dir_ / "locked") + " 2>/dev/null");
    TrimFlows::TearDown();
  }
};

TEST_P(RefusedInPlace, TheImageIsLeftOutOfATrimInPlaceWithTheReason) {
  guitest::MakeExt4(dir_ / "full.img", 8);
  const std::string image = GetParam().Make(dir_.Path());
  if (image.empty()) GTEST_SKIP() << "this machine cannot make " << GetParam().What;
  Settings().Replace = true;
  Settings().OutputFolder = dir_ / "out";
  auto d = Open({dir_ / "full.img", image});
  ASSERT_EQ(d->Targets().size(), 1u);
  EXPECT_EQ(d->Targets()[0].Item->Path, dir_ / "full.img");
  EXPECT_EQ(d->RefusedInPlace(), 1);
  EXPECT_EQ(d->LeftOut(), 0);
  EXPECT_TRUE(d->OkEnabled());
  const std::string reason = GetParam().Reason(image);
  const std::string notes = d->hvNotes->Text();
  EXPECT_NE(notes.find("Left out, cannot be replaced in place: 1 image. " + reason), std::string::npos) << notes;
  EXPECT_EQ(notes.find(dir_.Path()), std::string::npos) << notes;
  // A long name breaks within the note's width: nothing of the note lies beyond the view's edge.
  ASSERT_NE(d->hvNotes->GetDocument(), nullptr);
  EXPECT_LE(d->hvNotes->GetDocument()->GetWidth() * d->hvNotes->DpiScale(), d->hvNotes->width() + 0.5);
  // What is promised is what the other image frees.
  TImageItem* full = d->Targets()[0].Item;
  const std::vector<TImageItem*> fullItems{full};
  const TRunnerTotals fullOnly = runner_.GetTotals(kDiscardNone, &fullItems);
  EXPECT_NE(notes.find("Frees " + SizeText(fullOnly.ReclaimableInPlace)), std::string::npos) << notes;
  // The reason is the trim's own: it refuses the image with those words.
  TInPlaceRefusal refusal;
  {
    TRunnerLock lock(runner_);
    for (TImageItem* item : runner_.Items())
      if (item->Path == image) refusal = item->ReplaceRefusal;
  }
  EXPECT_EQ(refusal.Obstacle, GetParam().Obstacle);
  try {
    TrimInPlace(image, DefaultTrimOptions(), nullptr);
    ADD_FAILURE() << "the trim replaced " << image;
  } catch (const EDeclined& e) {
    EXPECT_EQ(e.what(), refusal.Message);
    EXPECT_EQ(e.Kind(), rkCannotSave);
    EXPECT_EQ(refusal.Kind, rkCannotSave);
  }
  // Copies are made of both.
  d->rbCopy->setChecked(true);
  EXPECT_EQ(d->Targets().size(), 2u);
  EXPECT_EQ(d->RefusedInPlace(), 0);
  EXPECT_EQ(d->hvNotes->Text().find("Left out"), std::string::npos);
  // Alone, it leaves a trim in place nothing to promise: the dialog opens on copies.
  d = Open({image});
  EXPECT_TRUE(d->rbCopy->isChecked());
  EXPECT_EQ(d->Targets().size(), 1u);
  EXPECT_TRUE(d->OkEnabled());
  d->rbReplace->setChecked(true);
  EXPECT_TRUE(d->Targets().empty());
  EXPECT_FALSE(d->OkEnabled());
  EXPECT_EQ(d->hvNotes->Text().find("Frees"), std::string::npos) << d->hvNotes->Text();
  // The window's meter: its space stays; its row offers a copy, not a trim in place.
  TfmMainView w({"palinxgui", QString::fromStdString(image)});
  WaitIdle(w);
  EXPECT_EQ(Rows(w).at(0)->Texts[lcStatus], "Ready for a copy");
  EXPECT_EQ(Rows(w).at(0)->Hint + ".", reason);
  const std::string meter = w.StatusView()->Text();
  EXPECT_NE(meter.find("stays"), std::string::npos) << meter;
  EXPECT_EQ(meter.find("can be freed"), std::string::npos) << meter;
}

INSTANTIATE_TEST_SUITE_P(
    TrimFlows, RefusedInPlace,
    ::testing::Values(
        TRefusedCase{"a symbolic link",
                     [](const std::string& dir) {
                       pnxtest::RunOk("mkdir -p " + dir + "/store");
                       guitest::MakeExt4(dir + "/store/disk.img", 8);
                       pnxtest::RunOk("ln -s store/disk.img " + dir + "/link.img");
                       return dir + "/link.img";
                     },
                     [](const std::string&) { return std::string("link.img is a symbolic link."); }, obSymbolicLink},
        TRefusedCase{"a second hard link",
                     [](const std::string& dir) {
                       guitest::MakeExt4(dir + "/twice.img", 8);
                       pnxtest::RunOk("ln " + dir + "/twice.img " + dir + "/store-twice.img");
                       return dir + "/twice.img";
                     },
                     [](const std::string&) { return std::string("twice.img has other names (hard links)."); },
                     obHardLinks},
        TRefusedCase{"a second hard link with a name of 100 characters",
                     [](const std::string& dir) {
                       const std::string name = std::string(96, 'n') + ".img";
                       guitest::MakeExt4(dir + "/" + name, 8);
                       pnxtest::RunOk("ln " + dir + "/" + name + " " + dir + "/other.img");
                       return dir + "/" + name;
                     },
                     [](const std::string&) { return std::string(96, 'n') + ".img has other names (hard links)."; },
                     obHardLinks},
        // The words of the engine's sentences in the folder's name tell the window nothing.
        TRefusedCase{"a second hard link in a folder named with the engine's words",
                     [](const std::string& dir) {
                       pnxtest::RunOk("mkdir -p " + pnxtest::Quote(dir + "/Ann has disks"));
                       guitest::MakeExt4(dir + "/Ann has disks/x.img", 8);
                       pnxtest::RunOk("ln " + pnxtest::Quote(dir + "/Ann has disks/x.img") + " " +
                                      pnxtest::Quote(dir + "/Ann has disks/y.img"));
                       return dir + "/Ann has disks/x.img";
                     },
                     [](const std::string&) { return std::string("x.img has other names (hard links)."); },
                     obHardLinks},
        TRefusedCase{"an image in a folder that cannot be changed",
                     [](const std::string& dir) {
                       pnxtest::RunOk("mkdir -p " + dir + "/locked");
                       guitest::MakeExt4(dir + "/locked/disk.img", 8);
                       // Immutable: even root cannot change it (where the file system allows the flag).
                       return pnxtest::Run("chattr +i " + dir + "/locked").ExitCode == 0 ? dir + "/locked/disk.img"
                                                                                         : std::string();
                     },
                     [](const std::string&) { return std::string("The folder locked cannot be changed."); },
                     obFolderLocked}),
    pnxtest::TCaseNamer());

// A file listed under another name (a symbolic link, a hard link) is the image already listed:
// one row, counted once, under the name of the file itself (a link cannot be replaced in place)
// whichever name came first, and still after a trim in place gave the file a new inode.
TEST_F(TrimFlows, OneFileUnderTwoNamesIsOneRow) {
  guitest::MakeExt4(dir_ / "real.img", 8);
  pnxtest::RunOk("ln -s real.img " + dir_ / "link.img");
  pnxtest::RunOk("ln " + dir_ / "real.img " + dir_ / "hard.img");
  for (const char* first : {"real.img", "link.img"}) {
    SCOPED_TRACE(first);
    const std::string other = std::string(first) == "real.img" ? "link.img" : "real.img";
    TfmMainView w({"palinxgui", QString::fromStdString(dir_ / first), QString::fromStdString(dir_ / other),
                   QString::fromStdString(dir_ / "hard.img")});
    WaitIdle(w);
    ASSERT_EQ(Rows(w).size(), 1u);
    EXPECT_EQ(Rows(w)[0]->Texts[lcName], "real.img");
    EXPECT_EQ(w.Runner().GetTotals(kDiscardNone, nullptr).Count, 1);
  }
  pnxtest::RunOk("rm " + dir_ / "hard.img");
  TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "real.img")});
  WaitIdle(w);
  TImageItem* item = w.Runner().Items().at(0);
  ASSERT_TRUE(w.Runner().QueueTrim(item, DefaultTrimOptions(), true, "", false));
  WaitIdle(w);
  ASSERT_NE(Rows(w)[0]->Texts[lcStatus].find("Trimmed, was"), std::string::npos) << Rows(w)[0]->Texts[lcStatus];
  w.AddPath(dir_ / "link.img");
  WaitIdle(w);
  EXPECT_EQ(Rows(w).size(), 1u);
}

// Remove and Remove All keep the image whose trim is running: Remove is off while only that row is
// selected, and a removal that takes the others says why it stays. Once the trim ended it goes.
TEST_F(TrimFlows, TheImageBeingTrimmedStaysInTheListWithAWordOfWhy) {
  guitest::MakeExt4(dir_ / "a.img", 8);
  guitest::MakeExt4(dir_ / "b.img", 8);
  // The trim of a.img is held at its first rename, once the copy is written and verified.
  THeldSwap hook;
  TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "a.img"), QString::fromStdString(dir_ / "b.img")});
  TLetGo letGo{hook.Release};
  w.show();
  WaitIdle(w);
  std::atomic<bool>& reached = hook.Reached;
  std::atomic<bool>& release = hook.Release;
  TImageItem* a = nullptr;
  for (TImageItem* item : w.Runner().Items())
    if (item->Path == dir_ / "a.img") a = item;
  ASSERT_TRUE(w.Runner().QueueTrim(a, DefaultTrimOptions(), true, "", false));
  for (int i = 0; i < 400 && !reached; ++i) QTest::qWait(25);
  ASSERT_TRUE(reached);
  w.RefreshView();
  const std::string told = "a.img stays in the list while it is being trimmed. Stop the trim to remove it.";
  Select(w, {"a.img"});
  EXPECT_FALSE(w.acRemove->isEnabled());
  Select(w, {"a.img", "b.img"});
  ASSERT_TRUE(w.acRemove->isEnabled());
  EXPECT_EQ(BoxOf([&w] { w.acRemove->trigger(); }), told);
  ASSERT_EQ(Rows(w).size(), 1u);
  EXPECT_EQ(Rows(w)[0]->Texts[lcName], "a.img");
  w.AddPath(dir_ / "b.img");
  // Added on the runner's looking thread: listed once that answers.
  for (int i = 0; i < 400 && w.Runner().AddsPending() > 0; ++i) QTest::qWait(25);
  EXPECT_EQ(BoxOf([&w] { w.acRemoveAll->trigger(); }), told);
  EXPECT_EQ(Rows(w).size(), 1u);
  release = true;
  WaitIdle(w);
  Select(w, {"a.img"});
  ASSERT_TRUE(w.acRemove->isEnabled());
  EXPECT_EQ(BoxOf([&w] { w.acRemove->trigger(); }), "");
  EXPECT_TRUE(Rows(w).empty());
}

// The note that an image stays is shown only while it is so: it closes by itself once the job
// ended while it was open, and the row is removed as asked.
TEST_F(TrimFlows, ARowThatBecameFreeWhileTheNoteWasOpenIsRemoved) {
  guitest::MakeExt4(dir_ / "a.img", 8);
  THeldSwap hook;
  TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "a.img")});
  TLetGo letGo{hook.Release};
  WaitIdle(w);
  std::atomic<bool>& reached = hook.Reached;
  std::atomic<bool>& release = hook.Release;
  ASSERT_TRUE(w.Runner().QueueTrim(w.Runner().Items()[0], DefaultTrimOptions(), true, "", false));
  for (int i = 0; i < 400 && !reached; ++i) QTest::qWait(25);
  ASSERT_TRUE(reached);
  std::string told;
  bool closed = false;
  QTimer::singleShot(0, [&] {
    auto* box = dynamic_cast<TfmBox*>(QApplication::activeModalWidget());
    if (!box) return;
    told = box->Body()->Text();
    // The trim ends while the note is open: the note, untrue now, goes.
    release = true;
    for (int i = 0; i < 800 && box->isVisible(); ++i) QTest::qWait(10);
    closed = !box->isVisible();
    if (!closed) box->ClickButton(0);
  });
  w.acRemoveAll->trigger();
  QApplication::processEvents();
  EXPECT_EQ(told, "a.img stays in the list while it is being trimmed. Stop the trim to remove it.");
  EXPECT_TRUE(closed);
  EXPECT_FALSE(w.Runner().IsBusy());
  EXPECT_TRUE(Rows(w).empty());
}

TEST(RowTexts, SameNamedImagesShowEnoughOfTheirFolders) {
  const struct {
    std::vector<std::string> Paths, Names;
  } cases[] = {
      {{"/vm/a/disk.qcow2", "/vm/b/disk.qcow2", "/vm/c/other.vhdx"}, {"a/disk.qcow2", "b/disk.qcow2", "other.vhdx"}},
      {{"/x/vm/disk.img", "/y/vm/disk.img", "/z/other/disk.img"}, {"x/vm/disk.img", "y/vm/disk.img", "other/disk.img"}},
      {{"/disk.img", "/a/disk.img"}, {"disk.img", "a/disk.img"}},
      {{"/only.img"}, {"only.img"}},
  };
  for (const auto& c : cases) EXPECT_EQ(DistinctNames(c.Paths), c.Names) << c.Paths[0];
}

TEST_F(TrimFlows, SameNamedImagesKeepTheirFoldersInTheList) {
  pnxtest::RunOk("mkdir -p " + dir_ / "a" + " " + dir_ / "b");
  guitest::MakeExt4(dir_ / "a/disk.img", 8);
  guitest::MakeExt4(dir_ / "b/disk.img", 8);
  TCommonStringTree tree;
  TImageList list(tree);
  guitest::AddReady(runner_, dir_ / "a/disk.img");
  auto rebuild = [&] {
    TRunnerLock lock(runner_);
    list.Rebuild(runner_.Items(), TActivity{}, TDiscardChoice{});
  };
  rebuild();
  EXPECT_EQ(list.RowOf(tree.GetFirst())->Texts[lcName], "disk.img");
  guitest::AddReady(runner_, dir_ / "b/disk.img");
  rebuild();
  EXPECT_EQ(list.RowOf(tree.GetFirst())->Texts[lcName], "a/disk.img");
  EXPECT_EQ(list.RowOf(tree.GetNextSibling(tree.GetFirst()))->Texts[lcName], "b/disk.img");
}

// The reason an analysis gave, as the runner records it.
void Decline(TImageItem& item, const std::exception& e) {
  item.AnalysisState = asDeclined;
  item.AnalysisReason = e.what();
  item.AnalysisReasonKind = ReasonOf(e);
  item.AnalysisReasonFacts = FactsOf(e);
}

TEST_F(TrimFlows, ReasonsSayWhatTheConsoleSays) {
  const TActivity idle;
#ifndef _WIN32  // FIFOs are a POSIX kind of file
  {
    const std::string fifo = dir_ / "pipe.img";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    TImageItem item(fifo, cfAuto);
    try {
      AnalyseFile(fifo, cfAuto);
      ADD_FAILURE() << "a FIFO was analysed";
    } catch (const std::exception& e) {
      Decline(item, e);
    }
    EXPECT_EQ(StatusText(item, idle, {}), "Not a file");
  }
#endif
  {
    TImageItem item(dir_ / "pool.vhdx", cfAuto);
    Decline(item, BtrfsPoolRefusal(2, 2));
    EXPECT_EQ(StatusText(item, idle, {}), "Btrfs pool of 2 devices, kept whole");
    Language().Select("German");
    EXPECT_EQ(StatusText(item, idle, {}),
              Fmt(*Language().ValueOf("German", "Btrfs pool of %d devices, kept whole"), 2));
    Language().Select("English");
  }
  if (pnxtest::HaveTool("qemu-img")) {
    guitest::MakeExt4(dir_ / "r.img", 8);
    pnxtest::RunOk("qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse " + dir_ / "r.img" + " " +
                   dir_ / "split.vmdk");
    const std::string piece = dir_ / "split-s001.vmdk";
    TImageItem item(piece, cfAuto);
    try {
      AnalyseFile(piece, cfAuto);
      ADD_FAILURE() << "a lone piece was analysed";
    } catch (const std::exception& e) {
      Decline(item, e);
    }
    EXPECT_EQ(StatusText(item, idle, {}), "Piece of split.vmdk");
  }
  {
    TImageItem item(dir_ / "busy.img", cfAuto);
    item.AnalysisState = asFailed;
    item.AnalysisReason = "cannot open it";
    item.AnalysisReasonKind = rkIo;
    EXPECT_EQ(StatusText(item, idle, {}), "Cannot read or write");
    item.TrimmedElsewhere = true;
    EXPECT_EQ(StatusText(item, idle, {}), "Being trimmed by another program");
  }
}

TEST_F(TrimFlows, ACompressedQcow2SaysSoInItsRow) {
  if (!pnxtest::HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
  guitest::MakeExt4(dir_ / "r.img", 8);
  pnxtest::RunOk("qemu-img convert -c -f raw -O qcow2 " + dir_ / "r.img" + " " + dir_ / "packed.qcow2");
  TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "packed.qcow2")});
  WaitIdle(w);
  const TRow* row = w.List().RowOf(w.List().Tree().GetFirst());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Texts[lcStatus], "Compressed QCOW2");
  EXPECT_NE(row->Hint.find(" is compressed; convert the image with qemu-img convert first"), std::string::npos)
      << row->Hint;
}

TEST_F(TrimFlows, AnImageAnotherProgramReplacesSaysSo) {
  guitest::MakeExt4(dir_ / "a.img", 8);
  // The console's replace has set the image aside and holds its trimmed copy open.
  pnxtest::RunOk("mv " + dir_ / "a.img" + " " + dir_ / "a.img.palinx-old" + " && : > " + dir_ / "a.img.palinx-tmp");
  TOutputHold hold({dir_ / "a.img.palinx-tmp"});
  TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "a.img")});
  WaitIdle(w);
  EXPECT_EQ(w.List().RowOf(w.List().Tree().GetFirst())->Texts[lcStatus], "Being trimmed by another program");
}

// The figure before "needed" in a shortage ("... 66.0 MB needed, ...").
std::string NeededFigure(const std::string& text) {
  const size_t end = text.find(" needed");
  const size_t start = text.rfind(": ", end);
  return end == std::string::npos || start == std::string::npos ? std::string()
                                                                : text.substr(start + 2, end - start - 2);
}

// Where the trim will refuse for want of room, the dialog says the image does not fit, with the
// figure the trim gives, and starts nothing; a copy and a trim in place alike.
TEST_F(TrimFlows, TheSpaceNoteTellsTheTrimsOwnFigureAndRule) {
  pnxtest::TSmallVolume small(dir_ / "small", 40);
  if (!small.Ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const bool qemu = pnxtest::HaveTool("qemu-img");
  for (const std::string name : {"disk.img", "disk.qcow2"}) {
    for (const bool replace : {false, true}) {
      if (name == "disk.qcow2" && !qemu) continue;
      const std::string image = (replace ? dir_ / "small/" : dir_ / "") + name;
      guitest::MakeExt4(dir_ / "raw.img", 8);
      if (name == "disk.qcow2")
        pnxtest::RunOk("qemu-img convert -f raw -O qcow2 " + dir_ / "raw.img" + " " + pnxtest::Quote(image));
      else
        pnxtest::RunOk("mv " + dir_ / "raw.img" + " " + pnxtest::Quote(image));
      // Half a megabyte is left free: less than any copy with the reserve kept beyond it.
      const std::string filler = pnxtest::Quote(dir_ / "small/filler");
      pnxtest::RunOk("fallocate -l $(( $(df --output=avail -B1 " + pnxtest::Quote(dir_ / "small") +
                     " | tail -n 1) - 524288 )) " + filler);
      Settings().Replace = replace;
      Settings().OutputFolder = dir_ / "small";
      std::string refusal;
      try {
        if (replace)
          TrimInPlace(image, DefaultTrimOptions(), nullptr);
        else
          TrimToFile(image, dir_ / "small/copy-" + name, DefaultTrimOptions(), std::string(), nullptr);
      } catch (const std::exception& e) {
        refusal = e.what();
      }
      ASSERT_NE(refusal.find("Not enough space"), std::string::npos) << refusal;
      auto d = Open({image});
      EXPECT_FALSE(d->OkEnabled()) << replace;
      EXPECT_EQ(d->WarningText(), "") << replace;
      EXPECT_NE(d->ErrorText().find("Not enough space on "), std::string::npos) << d->ErrorText();
      EXPECT_EQ(NeededFigure(d->ErrorText()), NeededFigure(refusal)) << d->ErrorText() << " | " << refusal;
      runner_.RemoveAll();
      pnxtest::RunOk("rm -f " + pnxtest::Quote(image) + " " + filler);
    }
  }
}

// A file moved away after it was listed is said to be no longer there, in the dialog's note and
// in its row; nothing is promised or planned for it, in place or as a copy.
TEST_F(TrimFlows, AFileMovedAwayAfterListingIsNoLongerThere) {
  guitest::MakeExt4(dir_ / "a.img", 8);
  guitest::MakeExt4(dir_ / "b.img", 8);
  for (const bool replace : {true, false}) {
    Settings().Replace = replace;
    Settings().OutputFolder = dir_ / "out";
    std::vector<TImageItem*> items{guitest::AddReady(runner_, dir_ / "a.img"),
                                   guitest::AddReady(runner_, dir_ / "b.img")};
    pnxtest::RunOk("mv " + dir_ / "b.img" + " " + dir_ / "moved.img");
    TfmTrimDialog d(nullptr);
    d.Setup(runner_, items);
    ASSERT_EQ(d.Targets().size(), 1u) << replace;
    EXPECT_EQ(d.Targets()[0].Item, items[0]);
    const std::string notes = d.hvNotes->Text();
    EXPECT_NE(notes.find("Left out, no longer there: b.img"), std::string::npos) << notes;
    EXPECT_EQ(notes.find("not a plain file"), std::string::npos) << notes;
    EXPECT_EQ(notes.find(dir_ / "b.img"), std::string::npos) << notes;
    {
      TRunnerLock lock(runner_);
      EXPECT_EQ(StatusText(*items[1], TActivity{}, kDiscardNone), "No longer there");
      EXPECT_EQ(SavingsText(*items[1], kDiscardNone), "");
      EXPECT_NE(StatusHint(*items[1]).find("is no longer there"), std::string::npos);
    }
    runner_.RemoveAll();
    pnxtest::RunOk("mv " + dir_ / "moved.img" + " " + dir_ / "b.img");
  }
}

// A row whose file changed since its analysis (another program trimmed it in place) is analysed
// again before its figures stand or a trim of it starts: no savings it no longer has.
TEST_F(TrimFlows, ARowWhoseFileChangedIsAnalysedAgain) {
  guitest::MakeExt4(dir_ / "a.img", 8);
  TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "a.img")});
  WaitIdle(w);
  ASSERT_EQ(Rows(w).size(), 1u);
  ASSERT_EQ(Rows(w)[0]->Texts[lcStatus], "Ready to trim");
  ASSERT_GT(Rows(w)[0]->SavingsKey, 0);
  // What the console's trim --replace does to the listed image.
  TrimInPlace(dir_ / "a.img", DefaultTrimOptions(), nullptr);
  // The dialog, opened before the poll looked, offers nothing of it.
  {
    std::vector<TImageItem*> items = w.Runner().Items();
    TfmTrimDialog d(nullptr);
    d.Setup(w.Runner(), items);
    EXPECT_TRUE(d.Targets().empty());
    EXPECT_FALSE(d.OkEnabled());
    // The note says why, unless the window's once-a-second poll found the change first (a trim
    // on a slow machine outlasts that second); either way nothing of it is offered.
    const std::string notes = d.hvNotes->Text();
    if (notes.find("changed since analysed, analysed again: a.img") == std::string::npos) {
      EXPECT_EQ(notes.find("Ready to trim"), std::string::npos) << notes;
    }
  }
  WaitIdle(w);
  EXPECT_EQ(Rows(w)[0]->Texts[lcStatus], "Nothing to trim");
  EXPECT_EQ(Rows(w)[0]->Texts[lcSavings], "");
  // And the poll alone finds a file written meanwhile.
  guitest::MakeExt4(dir_ / "a.img", 16);
  QTest::qWait(1100);
  w.PollTimer();
  WaitIdle(w);
  EXPECT_EQ(Rows(w)[0]->Texts[lcSize], "16.0 MB");
  EXPECT_EQ(Rows(w)[0]->Texts[lcStatus], "Ready to trim");
}

// After Stop, the images whose analysis never ran are analysed once they are added again.
TEST_F(TrimFlows, ImagesAStopLeftUnanalysedAreAnalysedWhenAddedAgain) {
  guitest::MakeExt4(dir_ / "a.img", 8);
  TImageItem* a = runner_.AddImage(dir_ / "a.img", cfAuto);
  runner_.Stop(true);
  {
    TRunnerLock lock(runner_);
    ASSERT_FALSE(a->Busy);
    EXPECT_EQ(StatusText(*a, TActivity{}, kDiscardNone), "Not analysed");
  }
  EXPECT_EQ(runner_.AddImage(dir_ / "a.img", cfAuto), a);
  {
    TRunnerLock lock(runner_);
    EXPECT_TRUE(a->Busy);
    EXPECT_EQ(StatusText(*a, TActivity{}, kDiscardNone), "Waiting");
  }
  runner_.Start();
  for (int i = 0; i < 400 && runner_.IsBusy(); ++i) QTest::qWait(25);
  TRunnerLock lock(runner_);
  EXPECT_EQ(a->AnalysisState, asReady);
}

TEST(SavingsMeter, CopiesAreToldApartFromSpaceFreedInPlace) {
  TRunnerTotals t;
  t.Analysed = 2;
  t.SizeNow = 10 << 20;
  t.ReclaimableAll = 4 << 20;  // both originals still hold it: one was only copied
  t.ReclaimableInPlace = 4 << 20;
  t.ReclaimablePending = 1 << 20;
  t.SavedBytes = 3 << 20;  // the copy is 3 MB smaller than its original
  t.SavedInPlace = 0;
  const std::string page = SavingsBarHtml(t, "", "");
  EXPECT_NE(page.find("6.0 MB stays"), std::string::npos) << page;
  EXPECT_NE(page.find("4.0 MB can be freed"), std::string::npos) << page;
  EXPECT_EQ(page.find("key saved"), std::string::npos) << page;  // nothing freed in place
  EXPECT_NE(page.find("class=\"key copies\"></span>Copies 3.0 MB smaller"), std::string::npos) << page;
  t.SavedInPlace = 3 << 20;  // the same 3 MB freed in place: no copies to tell of
  EXPECT_EQ(SavingsBarHtml(t, "", "").find("Copies"), std::string::npos);
  // What a trim in place would refuse to replace stays.
  t.ReclaimableInPlace = 1 << 20;
  const std::string refused = SavingsBarHtml(t, "", "");
  EXPECT_NE(refused.find("9.0 MB stays"), std::string::npos) << refused;
  EXPECT_NE(refused.find("1.0 MB can be freed"), std::string::npos) << refused;
}

}  // namespace

// Copies are asked the room their writer takes: four VMDK copies of small disks fit a 16 MiB
// volume, the dialog lets them start, and they are written there.
TEST_F(TrimFlows, SmallCopiesFitTheRoomTheyTake) {
  if (!pnxtest::HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
  pnxtest::TSmallVolume small(dir_ / "small", 16);
  if (!small.Ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
  std::vector<std::string> images;
  for (int i = 1; i <= 4; ++i) {
    guitest::MakeExt4(dir_ / "raw.img", 16);
    images.push_back(dir_ / ("disk" + std::to_string(i) + ".vmdk"));
    pnxtest::RunOk("qemu-img convert -f raw -O vmdk " + dir_ / "raw.img" + " " + pnxtest::Quote(images.back()));
  }
  Settings().Replace = false;
  Settings().OutputFolder = dir_ / "small";
  auto d = Open(images);
  EXPECT_EQ(d->ErrorText(), "");
  EXPECT_TRUE(d->OkEnabled());
  ASSERT_EQ(d->Targets().size(), 4u);
  for (const TTrimTarget& t : d->Targets()) TrimToFile(t.Item->Path, t.OutputPath, DefaultTrimOptions(), "", nullptr);
}

// Every selected row the dialog leaves out is named in its notes with its reason: one no longer
// there, one in use, one that is no disk image; the images it offers are the others.
TEST_F(TrimFlows, EverySelectedRowLeftOutIsNamed) {
  for (const char* name : {"a.img", "b.img", "c.img"}) guitest::MakeExt4(dir_ / name, 8);
  pnxtest::RunOk("echo no disk > " + dir_ / "d.qcow2");
  QStringList args{"palinxgui"};
  for (const char* name : {"a.img", "b.img", "c.img", "d.qcow2"}) args << QString::fromStdString(dir_ / name);
  TfmMainView w(args);
  WaitIdle(w);
  ASSERT_EQ(Rows(w).size(), 4u);
  QProcess holder;
  holder.start("sh", {"-c", "exec 3<>\"$0\" && echo held && exec sleep 600", QString::fromStdString(dir_ / "c.img")});
  ASSERT_TRUE(holder.waitForReadyRead(10000));
  pnxtest::RunOk("mv " + dir_ / "b.img" + " " + dir_ / "moved.img");
  auto statuses = [&] {
    std::vector<std::string> s;
    for (const TRow* row : Rows(w)) s.push_back(row->Texts[lcStatus]);
    return s;
  };
  const std::vector<std::string> expected{"Ready to trim", "No longer there", "In use", "Not a disk image"};
  for (int i = 0; i < 200 && statuses() != expected; ++i) {
    QTest::qWait(50);
    w.RefreshView();
  }
  ASSERT_EQ(statuses(), expected);
  Select(w, {"a.img", "b.img", "c.img", "d.qcow2"});
  std::string notes;
  size_t targets = 0;
  QTimer::singleShot(0, [&] {
    auto* d = dynamic_cast<TfmTrimDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 200 && d->Planning(); ++i) QTest::qWait(25);
    notes = d->hvNotes->Text();
    targets = d->Targets().size();
    d->reject();
  });
  w.Trim();
  holder.kill();
  holder.waitForFinished();
  EXPECT_EQ(targets, 1u);
  for (const char* note : {"Left out, no longer there: b.img", "Left out, in use by another program: c.img",
                           "Left out, cannot be trimmed (Not a disk image): d.qcow2"})
    EXPECT_NE(notes.find(note), std::string::npos) << note << " | " << notes;
}

// Another program takes an image after the trim dialog's last check, as Trim is pressed: nothing is
// queued, and the dialog stays open naming the image left out, as for one taken before; a second
// Trim queues the other image alone.
TEST_F(TrimFlows, AnImageTakenAfterTheLastCheckKeepsTheDialogOpen) {
  for (const char* name : {"a.img", "b.img"}) guitest::MakeExt4(dir_ / name, 8);
  TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "a.img"), QString::fromStdString(dir_ / "b.img")});
  WaitIdle(w);
  ASSERT_EQ(Rows(w).size(), 2u);
  Settings().Replace = true;
  QProcess holder;
  holder.start(
      "sh", {"-c", "read go && exec 3<>\"$0\" && echo held && exec sleep 600", QString::fromStdString(dir_ / "b.img")});
  ASSERT_TRUE(holder.waitForStarted(10000));
  bool openAfterTrim = false, queuedMeanwhile = true;
  std::string notes;
  size_t offered = 0;
  QTimer::singleShot(0, [&] {
    auto* d = dynamic_cast<TfmTrimDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    // The plans, checks and looks below take well under a second idle and seconds on two loaded
    // cores running sanitised builds: the limits of 60 s only end a wait that never ends.
    for (int i = 0; i < 2400 && (d->Planning() || !d->OkEnabled()); ++i) QTest::qWait(25);
    ASSERT_EQ(d->Targets().size(), 2u);
    {
      // The checks run on a looking thread and begin by taking the runner's lock: held across the
      // press, they cannot answer before it returns (a quick answer is taken up at once, and the
      // dialog would close within the press, leaving no moment to take the image in).
      TRunnerLock lock(w.Runner());
      d->accept();
    }
    ASSERT_TRUE(d->Checking());
    // The window's thread takes up what the checks found only when it next polls: until then the
    // image is taken, and looked at as the window's look would.
    for (int i = 0; i < 30000 && !d->CheckAnswered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(d->CheckAnswered());
    holder.write("go\n");
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    TImageItem* b = nullptr;
    {
      TRunnerLock lock(w.Runner());
      for (TImageItem* item : w.Runner().Items())
        if (FileNameOfPath(item->Path) == "b.img") b = item;
    }
    ASSERT_NE(b, nullptr);
    const std::vector<TImageItem*> taken{b};
    w.Runner().AnalyseChanged(&taken);
    QPointer<TfmTrimDialog> dialog(d);
    for (int i = 0; i < 2400 && dialog && dialog->isVisible() && (dialog->Checking() || dialog->Planning()); ++i)
      QTest::qWait(25);
    if (!dialog || !dialog->isVisible()) return;
    openAfterTrim = true;
    queuedMeanwhile = w.Runner().IsTrimPending();
    notes = dialog->hvNotes->Text();
    offered = dialog->Targets().size();
    if (dialog->OkEnabled()) dialog->accept();
    for (int i = 0; i < 2400 && dialog && dialog->isVisible(); ++i) QTest::qWait(25);
    if (dialog && dialog->isVisible()) dialog->reject();
  });
  w.Trim();
  QApplication::processEvents();
  std::vector<TTrimState> states;
  {
    TRunnerLock lock(w.Runner());
    for (const TImageItem* item : w.Runner().Items()) states.push_back(item->TrimState);
  }
  WaitIdle(w);
  holder.kill();
  holder.waitForFinished();
  EXPECT_TRUE(openAfterTrim) << "the dialog closed as after Trim";
  EXPECT_FALSE(queuedMeanwhile);
  EXPECT_NE(notes.find("Left out, in use by another program: b.img"), std::string::npos) << notes;
  EXPECT_EQ(offered, 1u);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_NE(states[0], tsNone) << "the second Trim queued nothing";
  EXPECT_EQ(states[1], tsNone);
}

// An open trim dialog follows a row that turns "In use": without a press, its heading, its figures
// and its targets leave the image out, and its notes name it.
TEST_F(TrimFlows, AnOpenDialogFollowsARowThatTurnsInUse) {
  for (const char* name : {"a.img", "b.img"}) guitest::MakeExt4(dir_ / name, 8);
  TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "a.img"), QString::fromStdString(dir_ / "b.img")});
  WaitIdle(w);
  ASSERT_EQ(Rows(w).size(), 2u);
  Settings().Replace = true;
  QProcess holder;
  std::string headingBefore, heading, notes;
  size_t targetsBefore = 0, targets = 0;
  QTimer::singleShot(0, [&] {
    auto* d = dynamic_cast<TfmTrimDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    // A plan takes well under a second idle, seconds on two loaded cores running sanitised builds.
    for (int i = 0; i < 2400 && d->Planning(); ++i) QTest::qWait(25);
    headingBefore = d->lbWhat->text().toStdString();
    targetsBefore = d->Targets().size();
    holder.start("sh", {"-c", "exec 3<>\"$0\" && echo held && exec sleep 600", QString::fromStdString(dir_ / "b.img")});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    // The window's look finds the image held within a second or two (more on a loaded machine); a
    // dialog that does not follow keeps its first figures however long it stays open.
    for (int i = 0; i < 2400 && (d->Targets().size() != 1 || d->Planning()); ++i) QTest::qWait(25);
    heading = d->lbWhat->text().toStdString();
    notes = d->hvNotes->Text();
    targets = d->Targets().size();
    d->reject();
  });
  w.Trim();
  holder.kill();
  holder.waitForFinished();
  EXPECT_EQ(headingBefore, "2 images");
  EXPECT_EQ(targetsBefore, 2u);
  EXPECT_EQ(targets, 1u);
  EXPECT_EQ(heading, "a.img");
  EXPECT_NE(notes.find("Left out, in use by another program: b.img"), std::string::npos) << notes;
}
