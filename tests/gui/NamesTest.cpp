// A file's name shows as it is wherever the program names it: in a row's hint, the trim dialog,
// on the status line and in message boxes, however much of it looks like markup, and whatever runs of spaces or
// format placeholders it holds.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include "gui/GUI.Common.h"
#include "gui/GUI.HtmlView.h"
#include "gui/GUI.ImageList.h"
#include "gui/GUI.MessageBox.h"
#include "gui/GUI.Pages.h"
#include "gui/GUI.Texts.h"
#include "gui/GUI.TrimDialog.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

const std::string kName = "name with  two  spaces & <b>html<-b> %s %d.vdi";

// What the toolkit shows of a text given to a tool tip or a label in its own format: markup when
// the text looks like it, else the text.
std::string ShownByToolkit(const std::string& text) {
  const QString t = QString::fromStdString(text);
  QTextDocument doc;
  if (Qt::mightBeRichText(t)) {
    doc.setHtml(t);
  } else {
    doc.setPlainText(t);
  }
  return doc.toPlainText().toStdString();
}

// A tip's text with its line breaks read as the spaces they stand for.
std::string Unbroken(const std::string& text) { return QString::fromStdString(text).replace('\n', ' ').toStdString(); }

// The text of an HTML view as read, its no-break spaces (which keep a run of spaces) as spaces.
std::string Read(TGuiHtmlView& view) {
  return QString::fromStdString(view.Text()).replace(QChar::Nbsp, ' ').toStdString();
}

// The texts that name a file hold its name whole (no placeholder in it is filled), and each shows
// as it is as a tool tip.
TEST(NamesAsTheyAre, HintsAndStatesHoldTheNameAndShowItAsATip) {
  const std::string path = "/vms/" + kName;
  TImageItem listed(path, cfAuto);
  TImageItem gone(path, cfAuto);
  gone.Gone = true;
  gone.AnalysisState = asFailed;
  TActivity analysing;
  analysing.Kind = jkAnalyse;
  analysing.Item = &listed;
  const struct {
    std::string Text, Expected;
  } cases[] = {
      {StatusHint(listed), path},
      {StatusHint(gone), path + " is no longer there: it was moved or deleted after it was listed."},
      {ActivityText(analysing, 0, 0), "Analysing " + kName},
      {ImagesCaption({&listed}), kName},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Text, c.Expected);
    // A long one is broken into lines at spaces, each break standing for one.
    EXPECT_EQ(Unbroken(ShownByToolkit(ToolTipText(c.Text))), c.Expected);
  }
  EXPECT_EQ(ToolTipText(""), "");
}

// The status line and a message box, as drawn, read the name as it is.
TEST(NamesAsTheyAre, TheStatusLineAndMessageBoxesShowTheName) {
  TImageItem listed("/vms/" + kName, cfAuto);
  TActivity analysing;
  analysing.Kind = jkAnalyse;
  analysing.Item = &listed;
  TGuiHtmlView status;
  status.setFixedWidth(900);
  status.LoadPage(SavingsBarHtml(TRunnerTotals{}, ActivityText(analysing, 0, 0), status.FontCss()));
  EXPECT_EQ(Read(status), "Analysing " + kName);

  InstallMessageBoxes();
  std::string shown;
  QTimer::singleShot(0, [&] {
    auto* box = dynamic_cast<TfmBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shown = Read(*box->Body());
    QTest::keyClick(box, Qt::Key_Escape);
  });
  AskQuestionFmt("Clean up %s now?", {kName}, "Clean Up", "Not Now");
  SetBoxHost(nullptr);
  EXPECT_EQ(shown, "Clean up " + kName + " now?");
}

// The hint the list shows over a row, as the tool tip the pointer brings up, and the line of the
// trim dialog that names the image.
TEST(NamesAsTheyAre, ARowsToolTipShowsTheNameAsItIs) {
  guitest::RegisterEngine();
  pnxtest::TTempDir dir;
  TJobRunner runner;
  TCommonStringTree tree;
  TImageList list(tree);
  {
    TRunnerLock lock(runner);
    runner.AddImage(dir / kName, cfAuto);
    list.Rebuild(runner.Items(), TActivity{}, TDiscardChoice{});
  }
  tree.Widget()->resize(600, 200);
  tree.Widget()->show();
  QCoreApplication::processEvents();
  auto* viewport = static_cast<QAbstractScrollArea*>(tree.Widget())->viewport();
  const TRect cell = tree.GetDisplayRect(tree.GetFirst(), lcName, false);
  const QPoint at((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2);
  QHelpEvent ask(QEvent::ToolTip, at, viewport->mapToGlobal(at));
  QApplication::sendEvent(viewport, &ask);
  ASSERT_TRUE(QToolTip::isVisible());
  const std::string hint = list.RowOf(tree.GetFirst())->Hint;  // the path, as the system writes it
  EXPECT_NE(hint.find(kName), std::string::npos) << hint;
  // A path longer than a tip's line is broken at a space, the break standing for it.
  EXPECT_EQ(Unbroken(ShownByToolkit(QToolTip::text().toStdString())), hint);
  QToolTip::hideText();

  // The trim dialog's line that names the image.
  TfmTrimDialog dialog(nullptr);
  dialog.Setup(runner, runner.Items());
  const QLabel& what = *dialog.lbWhat;
  EXPECT_EQ(what.textFormat() == Qt::PlainText ? what.text().toStdString() : ShownByToolkit(what.text().toStdString()),
            kName);
}

}  // namespace
