// Every row tells of its file as it is now: a row that failed or went away is looked at again and
// analysed once its file is back or changed, it shows no figures of an analysis that no longer
// holds (nor does the meter count them), and an image another program holds open for writing
// says it is in use, by the trim's own test, without being read again at each of its writes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QToolTip>
#include <functional>
#include <string>
#include <vector>

#include "gui/GUI.Common.h"
#include "gui/GUI.ImageList.h"
#include "gui/GUI.MainView.h"
#include "gui/GUI.MessageBox.h"
#include "gui/GUI.Settings.h"
#include "gui/GUI.Texts.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

class RowFlows : public guitest::TWindowTest {
 protected:
  RowFlows() : TWindowTest("mkfs.ext4") {}
  static const TRow* FirstRow(TfmMainView& w) { return w.List().RowOf(w.List().Tree().GetFirst()); }
  // Lets the window run (its poll and the look) until the first row's status is the one expected,
  // at most seconds; the status it shows then.
  static std::string WaitStatus(TfmMainView& w, const std::string& status, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      w.RefreshView();
      if (FirstRow(w) && FirstRow(w)->Texts[lcStatus] == status && !w.Runner().IsBusy()) break;
      QTest::qWait(50);
    }
    w.RefreshView();
    return FirstRow(w) ? FirstRow(w)->Texts[lcStatus] : std::string();
  }
  static uint32_t VolumeRows(TfmMainView& w) { return w.List().Tree().ChildCount(w.List().Tree().GetFirst()); }
};

// A row that failed or went away is looked at again, and analysed once its file is back as it
// was: moved away and back, its first 4 KiB zeroed and put back, a piece of a split disk moved
// away and back.
TEST_F(RowFlows, ARowThatFailedOrWentAwayIsAnalysedAgainWhenItsFileIsBack) {
  if (!pnxtest::HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
  guitest::MakeExt4(dir_ / "r.img", 16);
  pnxtest::RunOk("qemu-img convert -f raw -O qcow2 " + dir_ / "r.img" + " " + dir_ / "a.qcow2");
  pnxtest::RunOk("qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse " + dir_ / "r.img" + " " +
                 dir_ / "split.vmdk");
  const std::string head = dir_ / "head.bin";
  const struct {
    std::string Image, Away, Back, Failed;
  } kCases[] = {
      {"a.qcow2", "mv " + dir_ / "a.qcow2" + " " + dir_ / "moved.qcow2",
       "mv " + dir_ / "moved.qcow2" + " " + dir_ / "a.qcow2", "No longer there"},
      {"a.qcow2",
       "dd if=" + dir_ / "a.qcow2" + " of=" + head + " bs=4096 count=1 status=none && dd if=/dev/zero of=" +
           dir_ / "a.qcow2" + " bs=4096 count=1 conv=notrunc status=none",
       "dd if=" + head + " of=" + dir_ / "a.qcow2" + " bs=4096 count=1 conv=notrunc status=none", "Not a disk image"},
      {"split.vmdk", "mv " + dir_ / "split-s001.vmdk" + " " + dir_ / "away.vmdk",
       "mv " + dir_ / "away.vmdk" + " " + dir_ / "split-s001.vmdk", "Part of the disk is missing"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Failed);
    TfmMainView w({"palinxgui", QString::fromStdString(dir_ / c.Image)});
    ASSERT_EQ(WaitStatus(w, "Ready to trim", 60), "Ready to trim");
    pnxtest::RunOk(c.Away);
    EXPECT_EQ(WaitStatus(w, c.Failed, 30), c.Failed);
    pnxtest::RunOk(c.Back);
    EXPECT_EQ(WaitStatus(w, "Ready to trim", 30), "Ready to trim");
  }
}

// A row whose file failed or went away shows none of the figures of the analysis before (format,
// size, savings, volume rows and their button), and the meter counts only the images analysed as they are.
TEST_F(RowFlows, ARowThatFailedShowsNoFiguresOfTheAnalysisBefore) {
  guitest::MakeExt4(dir_ / "a.img", 8);
  guitest::MakePartitioned(dir_ / "b.img");
  TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "b.img"), QString::fromStdString(dir_ / "a.img")});
  ASSERT_EQ(WaitStatus(w, "Ready to trim", 60), "Ready to trim");
  std::vector<TImageItem*> items = w.Runner().Items();
  ASSERT_EQ(items.size(), 2u);
  const TRunnerTotals both = w.Runner().GetTotals(kDiscardNone, nullptr);
  int64_t sizeOfA = 0;
  {
    TRunnerLock lock(w.Runner());
    sizeOfA = items[1]->Analysis->SizeOnDisk();
  }
  ASSERT_EQ(FirstRow(w)->Texts[lcType], "Raw");
  ASSERT_GT(VolumeRows(w), 0u);
  pnxtest::RunOk("mv " + dir_ / "b.img" + " " + dir_ / "moved.img");
  ASSERT_EQ(WaitStatus(w, "No longer there", 30), "No longer there");
  const TRow* row = FirstRow(w);
  EXPECT_EQ(row->Texts[lcType], "");
  EXPECT_EQ(row->Texts[lcSize], "");
  EXPECT_EQ(row->Texts[lcSavings], "");
  EXPECT_EQ(row->SizeKey, -1);
  EXPECT_EQ(VolumeRows(w), 0u);
  // Nor the button that would open them.
  EXPECT_FALSE(w.List().Tree().GetFirst()->States.Has(vsHasChildren));
  const TRunnerTotals one = w.Runner().GetTotals(kDiscardNone, nullptr);
  EXPECT_EQ(one.Analysed, both.Analysed - 1);
  EXPECT_EQ(one.SizeNow, sizeOfA);
  EXPECT_EQ(one.SizeBefore, sizeOfA);
}

// A disk another program keeps writing (a running virtual machine's, here 4 KiB every half
// second through a descriptor it holds open) says it is in use, as a trim of it would, within a
// few seconds; it is not read again while that program holds it, and is analysed once it lets go.
TEST_F(RowFlows, ADiskAnotherProgramKeepsWritingSaysInUseAndIsNotReadAgain) {
  if (!pnxtest::HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  guitest::MakeExt4(dir_ / "vm.img", 8);
  TfmMainView w({"palinxgui", QString::fromStdString(dir_ / "vm.img")});
  ASSERT_EQ(WaitStatus(w, "Ready to trim", 60), "Ready to trim");
  QProcess writer;
  writer.start("python3", {"-c",
                           "import os, sys, time\n"
                           "f = os.open(sys.argv[1], os.O_RDWR)\n"
                           "while True:\n"
                           "    os.pwrite(f, os.urandom(4096), 7 << 20)\n"
                           "    time.sleep(0.5)\n",
                           QString::fromStdString(dir_ / "vm.img")});
  ASSERT_TRUE(writer.waitForStarted());
  EXPECT_EQ(WaitStatus(w, "In use", 6), "In use");
  EXPECT_NE(FirstRow(w)->Hint.find("vm.img is in use by another program"), std::string::npos) << FirstRow(w)->Hint;
  EXPECT_EQ(FirstRow(w)->Texts[lcSavings], "");
  // Three seconds of writes: no job runs on the image, nothing changes in the list.
  const int32_t changes = w.Runner().Changes();
  bool analysed = false;
  for (int i = 0; i < 60; ++i) {
    analysed = analysed || w.Runner().GetActivity().Kind == jkAnalyse;
    QTest::qWait(50);
  }
  EXPECT_FALSE(analysed);
  EXPECT_EQ(w.Runner().Changes(), changes);
  {
    std::vector<TImageItem*> all;
    w.CollectTrimmableSelection(all);
    EXPECT_TRUE(all.empty());
  }
  writer.kill();
  writer.waitForFinished();
  EXPECT_EQ(WaitStatus(w, "Ready to trim", 30), "Ready to trim");
}

}  // namespace

// A long hint (a row ready for a copy tells why a trim in place would refuse it, naming its
// file) is wrapped at about 80 characters on any screen, and reads as it was written.
TEST(RowHints, ALongHintIsWrappedAtASensibleWidth) {
  const std::string hint =
      "/srv/virtual machines/build servers/windows 2022 datacenter/disk of the build server.vhdx is on a volume "
      "that keeps no holes, so a trim in place frees nothing there; a copy on another volume still does";
  QToolTip::showText(QPoint(20, 20), QString::fromStdString(ToolTipText(hint)));
  ASSERT_TRUE(QToolTip::isVisible());
  QWidget* tip = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "qtooltip_label" && w->isVisible()) tip = w;
  ASSERT_NE(tip, nullptr);
  const QFontMetrics fm(QToolTip::font());
  EXPECT_LE(tip->width(), 90 * fm.averageCharWidth());
  EXPECT_LE(tip->width(), tip->screen()->availableGeometry().width());
  EXPECT_GE(tip->height(), 3 * fm.lineSpacing());
  // Broken at spaces only: each break stands for one.
  EXPECT_EQ(QToolTip::text().replace('\n', ' ').toStdString(), hint);
  QToolTip::hideText();
}

// Tips are broken at spaces into lines of at most 80 characters (not bytes); a word longer than
// that stays whole, and a line that fits is left alone.
TEST(RowHints, ATipIsBrokenAtSpacesIntoLinesOf80Characters) {
  const std::string e = "\xC3\xA9";  // é: two bytes, one character
  std::string accented;
  for (int i = 0; i < 40; ++i) accented += e;
  const std::string word80(80, 'w'), word100(100, 'l');
  const struct {
    const char* What;
    std::string Text, Expected;
  } cases[] = {
      {"short", "a short hint", "a short hint"},
      {"81 characters", word80.substr(0, 70) + " " + std::string(10, 'b'),
       word80.substr(0, 70) + "\n" + std::string(10, 'b')},
      {"80 characters", word80.substr(0, 69) + " " + std::string(10, 'b'),
       word80.substr(0, 69) + " " + std::string(10, 'b')},
      {"a word longer than a line", word100 + " x y", word100 + "\nx y"},
      {"two-byte characters count once", accented + " " + std::string(39, 'c'), accented + " " + std::string(39, 'c')},
      {"a line break of its own starts a line", word80.substr(0, 50) + "\n" + word80.substr(0, 50) + " z",
       word80.substr(0, 50) + "\n" + word80.substr(0, 50) + " z"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToolTipText(c.Text), c.Expected) << c.What;
}
