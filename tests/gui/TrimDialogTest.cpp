// The trim dialog's rules: which folders it takes, what replace mode switches off and gives back,
// when the space check runs, the clash texts, the question about existing copies, and discard
// boxes that offer nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <mutex>

#include "engine/core/Core.ImageFile.h"
#include "gui/GUI.Common.h"
#include "gui/GUI.HtmlView.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.MessageBox.h"
#include "gui/GUI.Settings.h"
#include "gui/GUI.Texts.h"
#include "gui/GUI.TrimDialog.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

class TrimDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pnxtest::HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
    qputenv("PALINX_CONFIG_DIR", QByteArray::fromStdString(dir_ / "config"));
    Settings() = TSettings{};
    InstallMessageBoxes();
    Settings().Replace = false;
    pnxtest::RunOk("mkdir -p " + dir_ / "one" + " " + dir_ / "two" + " " + dir_ / "out");
    guitest::MakeExt4(dir_ / "one/disk.img", 8);
    guitest::MakeExt4(dir_ / "two/disk.img", 8);
    guitest::MakeExt4(dir_ / "one/other.img", 8);
  }
  void TearDown() override {
    SetBoxHost(nullptr);
    qunsetenv("PALINX_CONFIG_DIR");
  }

  std::unique_ptr<TfmTrimDialog> Open(const std::vector<std::string>& names) {
    std::vector<TImageItem*> items;
    for (const auto& n : names) items.push_back(guitest::AddReady(runner_, dir_ / n));
    auto dialog = std::make_unique<TfmTrimDialog>(nullptr);
    dialog->Setup(runner_, items);
    return dialog;
  }
  static void SetFolder(TfmTrimDialog& d, const std::string& folder) {
    d.edFolder->setText(QString::fromStdString(folder));
    emit d.edFolder->editingFinished();
  }

  pnxtest::TTempDir dir_;
  TJobRunner runner_;
};

// The dialog opens with the focus on its first choice, marked, and Tab goes the way the eye reads: the
// folder and its button, the options, then Trim and Cancel.
TEST_F(TrimDialogTest, TheFocusStartsOnTheFirstChoiceAndTabFollowsReadingOrder) {
  Settings().OutputFolder = dir_ / "out";
  auto d = Open({"one/disk.img"});
  d->show();
  d->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(d.get()));
  EXPECT_EQ(QApplication::focusWidget(), d->rbCopy);
  // The first choice shows its focus mark from the start, as it does when Tab comes back to it.
  const QImage opened = d->rbCopy->grab().toImage();
  QTest::keyClick(d->rbCopy, Qt::Key_Tab);
  const QImage away = d->rbCopy->grab().toImage();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  ASSERT_EQ(QApplication::focusWidget(), d->rbCopy);
  const QImage back = d->rbCopy->grab().toImage();
  EXPECT_NE(away, back);
  EXPECT_EQ(opened, back);
  std::vector<QWidget*> order;
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(order, (std::vector<QWidget*>{d->edFolder, d->btBrowse, d->cbVerify, d->btOk, d->btCancel}));
}

TEST_F(TrimDialogTest, CopiesNeedAFullFolderPath) {
  auto d = Open({"one/disk.img"});
  for (const char* folder : {"", "   ", "relative/folder", "C:", "out"}) {
    SetFolder(*d, folder);
    EXPECT_EQ(d->ErrorText(), "Enter the full path of the folder the copies go to.") << '"' << folder << '"';
    EXPECT_FALSE(d->OkEnabled());
    EXPECT_TRUE(d->Targets().empty());
  }
  SetFolder(*d, "  " + dir_ / "out" + " ");
  EXPECT_EQ(d->ErrorText(), "");
  EXPECT_TRUE(d->OkEnabled());
  ASSERT_EQ(d->Targets().size(), 1u);
  EXPECT_EQ(d->FolderText(), dir_ / "out");
}

TEST_F(TrimDialogTest, ReplaceModeSwitchesOffTheCopyControlsAndGivesTheVerifyChoiceBack) {
  auto d = Open({"one/disk.img"});
  d->cbVerify->setChecked(false);
  d->rbReplace->setChecked(true);
  EXPECT_FALSE(d->edFolder->isEnabled());
  EXPECT_FALSE(d->btBrowse->isEnabled());
  EXPECT_FALSE(d->cbVerify->isEnabled());
  EXPECT_TRUE(d->cbVerify->isChecked());
  EXPECT_EQ(d->ErrorText(), "");  // replace mode needs no folder
  d->rbCopy->setChecked(true);
  EXPECT_TRUE(d->edFolder->isEnabled() && d->btBrowse->isEnabled() && d->cbVerify->isEnabled());
  EXPECT_FALSE(d->cbVerify->isChecked());
}

// The plans are made on the runner's looking thread: one held up by a drive that does not answer
// (here the task before it) holds up neither the dialog nor the window. The dialog opens at
// once, saying it waits for the drive, with Trim off; a choice changed meanwhile shows at once
// and is planned after; the notes follow once the drive answers.
TEST_F(TrimDialogTest, APlanThatDoesNotAnswerLeavesTheDialogWaiting) {
  Settings().OutputFolder = dir_ / "out";
  std::vector<TImageItem*> items{guitest::AddReady(runner_, dir_ / "one/disk.img")};
  runner_.StartLooking(60000);
  std::mutex drive;
  std::unique_lock<std::mutex> hung(drive);
  // Every looking thread waits on the drive: work beside one that waits goes on on another.
  std::atomic<size_t> waiting{0};
  for (size_t i = 0; i < kMaxHelpers; ++i) {
    runner_.RunLooking([&drive, &waiting] {
      ++waiting;
      std::lock_guard<std::mutex> answered(drive);
    });
  }
  for (int i = 0; i < 500 && waiting < kMaxHelpers; ++i) QTest::qWait(20);
  ASSERT_EQ(waiting, kMaxHelpers);
  QElapsedTimer clock;
  clock.start();
  TfmTrimDialog d(nullptr);
  d.Setup(runner_, items);
  // A set-up that asks the drive itself waits as long as the drive: here for ever.
  EXPECT_LT(clock.elapsed(), 30000);
  EXPECT_TRUE(d.Planning());
  EXPECT_EQ(d.WarningText(), "Waiting for the drive");
  EXPECT_FALSE(d.OkEnabled());
  EXPECT_NE(d.hvNotes->Text().find("Waiting for the drive"), std::string::npos) << d.hvNotes->Text();
  d.rbReplace->setChecked(true);
  EXPECT_FALSE(d.edFolder->isEnabled());
  EXPECT_TRUE(d.Planning());
  hung.unlock();
  for (int i = 0; i < 500 && d.Planning(); ++i) QTest::qWait(20);
  EXPECT_FALSE(d.Planning());
  EXPECT_EQ(d.WarningText(), "");
  EXPECT_EQ(d.ErrorText(), "");
  EXPECT_TRUE(d.OkEnabled());
  ASSERT_EQ(d.Targets().size(), 1u);
  EXPECT_EQ(d.Targets()[0].OutputPath, "");  // in place, as last chosen
}

TEST_F(TrimDialogTest, TypingDoesNotCheckSpaceLeavingTheFieldDoes) {
  auto d = Open({"one/disk.img"});
  SetFolder(*d, dir_ / "out");
  const std::string checked = d->SpaceKey();
  EXPECT_NE(checked.find(dir_ / "out"), std::string::npos);
  d->edFolder->setText(QString::fromStdString(dir_ / "two"));
  EXPECT_EQ(d->SpaceKey(), checked);
  emit d->edFolder->editingFinished();
  EXPECT_NE(d->SpaceKey().find(dir_ / "two"), std::string::npos);
}

// The copies are promised at the size their plan asks room for: the sizes line ends at the figure
// the space note says the copies need, on a folder too small for them.
TEST_F(TrimDialogTest, TheCopiesArePromisedAtTheSizeTheirRoomIsAskedFor) {
  const std::string out = dir_ / "out";
  // The copies' folder is a volume of its own with no room, so that the need is said; on one that
  // keeps no holes (exFAT) a raw copy takes its whole length, not the figure of its blocks with data.
  for (const int32_t sparse : {1, 2}) {
    SCOPED_TRACE("sparse " + std::to_string(sparse));
    SetVolumeSpaceQuery([out, sparse](const std::string& path, TVolumeSpace& space) {
      if (!QueryVolumeSpace(path, space)) return false;
      if (path.rfind(out, 0) == 0) {
        space.VolumePath = out + "/";
        space.Serial ^= 1;
        space.FreeBytes = 1;
        space.Sparse = sparse;
      }
      return true;
    });
    struct TReset {
      ~TReset() { SetVolumeSpaceQuery(nullptr); }
    } reset;
    Settings().OutputFolder = out;
    auto d = Open({"one/disk.img", "one/other.img"});
    const std::string& error = d->ErrorText();
    const std::string head = "Not enough space on " + out + "/: ";
    ASSERT_EQ(error.rfind(head, 0), 0u) << error;
    const std::string needed = error.substr(head.size(), error.find(" needed") - head.size());
    const std::string notes = d->hvNotes->Text();
    const size_t arrow = notes.find("\xE2\x86\x92");
    ASSERT_NE(arrow, std::string::npos) << notes;
    const size_t to = notes.find_first_not_of(" \n", arrow + 3);
    EXPECT_EQ(notes.substr(to, needed.size()), needed) << notes;
  }
}

// A folder typed is planned once the typing pauses, while the field keeps the focus; until then
// Trim waits. Once Trim is on, Return in the field presses it.
TEST_F(TrimDialogTest, AFolderTypedIsPlannedOnceTypingPausesAndReturnPressesTrim) {
  Settings().OutputFolder = "";
  auto d = Open({"one/disk.img"});
  d->show();
  d->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(d.get()));
  ASSERT_EQ(d->ErrorText(), "Enter the full path of the folder the copies go to.");
  d->edFolder->setFocus();
  QTest::keyClicks(d->edFolder, QString::fromStdString(dir_ / "out/typed"));
  EXPECT_FALSE(d->OkEnabled());
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->OkEnabled(); }, 10000));
  EXPECT_EQ(d->ErrorText(), "");
  EXPECT_EQ(QApplication::focusWidget(), d->edFolder);
  EXPECT_NE(d->SpaceKey().find(dir_ / "out/typed"), std::string::npos) << d->SpaceKey();
  // A key typed again waits for its pause: Trim is off meanwhile.
  QTest::keyClick(d->edFolder, Qt::Key_Backspace);
  EXPECT_FALSE(d->OkEnabled());
  QTest::keyClick(d->edFolder, Qt::Key_D);
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->OkEnabled(); }, 10000));
  QTest::keyClick(d->edFolder, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->result() == QDialog::Accepted; }, 10000));
  EXPECT_EQ(Settings().OutputFolder, dir_ / "out/typed");
}

// With a trim in place last chosen, the dialog opens on copies when every image it would trim
// can only be copied (here one with a second name), and on replacing when one can be replaced.
TEST_F(TrimDialogTest, ItOpensOnCopiesWhenNoImageCanBeReplaced) {
  pnxtest::RunOk("ln " + dir_ / "one/disk.img" + " " + dir_ / "one/second-name.img");
  const struct {
    std::vector<std::string> Images;
    bool Copies;
  } cases[] = {{{"one/disk.img"}, true}, {{"one/disk.img", "two/disk.img"}, false}, {{"two/disk.img"}, false}};
  for (const auto& c : cases) {
    Settings().Replace = true;
    Settings().OutputFolder = dir_ / "out";
    std::vector<TImageItem*> items;
    for (const auto& n : c.Images) items.push_back(guitest::AddReady(runner_, dir_ / n));
    runner_.RecheckInPlace(items);  // as the window's looks find it
    TfmTrimDialog d(nullptr);
    d.Setup(runner_, items);
    EXPECT_EQ(d.rbCopy->isChecked(), c.Copies) << c.Images.size() << " " << c.Images[0];
    EXPECT_EQ(d.rbReplace->isChecked(), !c.Copies);
    EXPECT_TRUE(d.OkEnabled());
    runner_.RemoveAll();
  }
}

// A raw image on a volume that keeps no holes (here one said to be so) frees nothing trimmed in
// place: a replace leaves it out with the engine's reason, the dialog opens on copies when it is
// all a replace would take, and a copy of it still promises its savings.
TEST_F(TrimDialogTest, AnImageAReplaceFreesNothingInIsOfferedOnlyAsACopy) {
  const std::string holeless = dir_ / "one/disk.img";
  SetVolumeSpaceQuery([holeless](const std::string& path, TVolumeSpace& space) {
    if (!QueryVolumeSpace(path, space)) return false;
    // The other images stand on a volume that keeps holes, whatever the test's own volume keeps.
    space.Sparse = path == holeless ? 2 : 1;
    return true;
  });
  struct TReset {
    ~TReset() { SetVolumeSpaceQuery(nullptr); }
  } reset;
  const std::string left =
      "Left out, cannot be replaced in place: 1 image. disk.img frees nothing in place: its volume keeps no sparse "
      "files, so a raw image takes its whole length there, trimmed or not (a trimmed copy on another volume, or as "
      "VHDX, is smaller).";
  const struct {
    std::vector<std::string> Images;
    bool Copies;
  } cases[] = {{{"one/disk.img"}, true}, {{"one/disk.img", "one/other.img"}, false}};
  for (const auto& c : cases) {
    Settings().Replace = true;
    Settings().OutputFolder = dir_ / "out";
    std::vector<TImageItem*> items;
    for (const auto& n : c.Images) items.push_back(guitest::AddReady(runner_, dir_ / n));
    ASSERT_FALSE(items[0]->Analysis->FreesInPlace());
    TfmTrimDialog d(nullptr);
    d.Setup(runner_, items);
    EXPECT_EQ(d.rbCopy->isChecked(), c.Copies) << c.Images.size();
    d.rbReplace->setChecked(true);
    std::string notes = d.hvNotes->Text();
    EXPECT_NE(notes.find(left), std::string::npos) << notes;
    EXPECT_EQ(d.OkEnabled(), !c.Copies);
    ASSERT_EQ(d.Targets().size(), c.Images.size() - 1);
    if (!c.Copies) {
      EXPECT_EQ(d.Targets()[0].Item, items[1]);
      // What its trim in place frees: its zero runs left as holes too, not only its free blocks.
      const std::string frees = "Frees " + SizeText(items[1]->Analysis->ReclaimableInPlace(kDiscardNone));
      EXPECT_NE(notes.find(frees), std::string::npos) << notes;
    }
    // A copy of it frees what the analysis found.
    d.rbCopy->setChecked(true);
    notes = d.hvNotes->Text();
    EXPECT_EQ(notes.find("Left out"), std::string::npos) << notes;
    EXPECT_TRUE(d.OkEnabled()) << d.ErrorText();
    EXPECT_EQ(d.Targets().size(), c.Images.size());
    runner_.RemoveAll();
  }
}

// An image another program holds open for writing (without writing to it, as a paused virtual
// machine does) is left out as in use by another program, apart from one that changed since its
// analysis; neither is offered.
TEST_F(TrimDialogTest, ImagesLeftOutAreToldByTheirReason) {
  if (!pnxtest::HaveTool("sleep")) GTEST_SKIP() << "sleep is not installed";
  runner_.DeclineInUse(true);
  Settings().OutputFolder = dir_ / "out";
  std::vector<TImageItem*> items{guitest::AddReady(runner_, dir_ / "one/disk.img"),
                                 guitest::AddReady(runner_, dir_ / "one/other.img"),
                                 guitest::AddReady(runner_, dir_ / "two/disk.img")};
  QProcess holder;
  holder.start("sh",
               {"-c", "exec 3<>\"$0\" && echo held && exec sleep 600", QString::fromStdString(dir_ / "one/other.img")});
  ASSERT_TRUE(holder.waitForReadyRead(10000));
  guitest::MakeExt4(dir_ / "one/disk.img", 16);
  TfmTrimDialog d(nullptr);
  d.Setup(runner_, items);
  holder.kill();
  holder.waitForFinished();
  ASSERT_EQ(d.Targets().size(), 1u);
  EXPECT_EQ(d.Targets()[0].Item, items[2]);
  const std::string notes = d.hvNotes->Text();
  EXPECT_NE(notes.find("Left out, in use by another program: other.img"), std::string::npos) << notes;
  EXPECT_NE(notes.find("Left out, changed since analysed, analysed again: disk.img"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("analysed again: disk.img, other.img"), std::string::npos) << notes;
}

TEST_F(TrimDialogTest, ClashesNameTheFilesOnce) {
  auto d = Open({"one/disk.img", "two/disk.img", "one/other.img"});
  SetFolder(*d, dir_ / "out");
  EXPECT_EQ(d->ErrorText(),
            "More than one image would be saved as disk.img. Trim them one at a time, into different folders.");
  EXPECT_FALSE(d->OkEnabled());
  SetFolder(*d, dir_ / "one");
  EXPECT_EQ(d->ErrorText(),
            "A copy cannot be saved over an image in the list (disk.img, other.img). Choose another folder.");
}

TEST_F(TrimDialogTest, ExistingCopiesAreAskedAboutOnceSingularOrPlural) {
  struct TCase {
    std::vector<std::string> Images, Existing;
    std::string Question;
  };
  const TCase cases[] = {
      {{"one/disk.img"}, {"disk.img"}, "disk.img is already in that folder. Replace it?"},
      {{"one/disk.img", "one/other.img"},
       {"disk.img", "other.img"},
       "2 of the copies are already in that folder. Replace them?"},
  };
  for (const TCase& c : cases) {
    pnxtest::TTempDir out;
    for (const auto& e : c.Existing) pnxtest::RunOk("echo old > " + out / e);
    auto d = Open(c.Images);
    SetFolder(*d, out.Path());
    ASSERT_TRUE(d->OkEnabled());
    std::string asked;
    QTimer::singleShot(0, [&] {
      auto* box = dynamic_cast<TfmBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      asked = box->Body()->Text();
      box->ClickButton(1);  // Cancel
    });
    d->done(QDialog::Accepted);
    EXPECT_EQ(asked, c.Question);
    EXPECT_NE(d->result(), QDialog::Accepted);  // the dialog stays open
  }
}

TEST_F(TrimDialogTest, DiscardBoxesWithNothingToDiscardAreOff) {
  auto d = Open({"one/disk.img"});
  EXPECT_FALSE(d->cbPageSwap->isEnabled());
  EXPECT_FALSE(d->cbHibernation->isEnabled());
  EXPECT_EQ(d->cbPageSwap->text().toStdString(), "Discard page and swap files (0 B)");
  EXPECT_EQ(d->cbHibernation->text().toStdString(), "Discard inactive hibernation files (0 B)");
}

TEST_F(TrimDialogTest, AnAcceptedDialogStoresItsChoices) {
  auto d = Open({"one/disk.img"});
  SetFolder(*d, dir_ / "out/new/deeper");
  d->cbVerify->setChecked(false);
  d->done(QDialog::Accepted);
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_FALSE(Settings().Replace);
  EXPECT_EQ(Settings().OutputFolder, dir_ / "out/new/deeper");
  EXPECT_FALSE(Settings().Verify);
  TSettings loaded;
  loaded.Load();
  EXPECT_EQ(loaded.OutputFolder, dir_ / "out/new/deeper");
  EXPECT_FALSE(loaded.Replace);
}

}  // namespace

// However tall the notes grow, the choices stay whole in view and the notes scroll in their own
// view; the outputs and the folder's row are in view at once.
TEST_F(TrimDialogTest, TheChoicesStayWholeInViewBesideTallNotes) {
  Settings().OutputFolder = dir_ / "out";
  auto d = Open({"one/disk.img"});
  d->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
  d->hvNotes->setFixedHeight(3000);
  QTest::qWait(100);
  QWidget* view = d->scBody->viewport();
  EXPECT_GE(view->height(), d->scBody->widget()->height());
  EXPECT_LT(d->scNotes->viewport()->height(), d->scNotes->widget()->height());  // the notes scroll
  EXPECT_LE(d->frameGeometry().height(), d->screen()->availableGeometry().height());
  for (QWidget* w : std::initializer_list<QWidget*>{d->rbReplace, d->rbCopy, d->edFolder, d->btBrowse}) {
    const QRect at(w->mapTo(view, QPoint(0, 0)), w->size());
    EXPECT_TRUE(view->rect().contains(at)) << w->metaObject()->className() << " at " << at.y() << ".." << at.bottom()
                                           << " in a view of " << view->height();
  }
}
