// Message boxes: which buttons a boxDef gets and which of them Enter and Escape press, what a box
// closed by other means answers, and the text Ctrl+C copies.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "gui/GUI.HtmlView.h"
#include "gui/GUI.MessageBox.h"

namespace {

// Checks which buttons a message box resolves to, then what real boxes answer when keys and clicks
// close them. The first test calls ResolveBoxButtons without showing a window. The others open a
// modal box, and the opening call blocks until that box closes. So they first queue a zero-delay
// timer, which fires inside the modal loop, finds the box as the active modal widget and acts on
// it. Whatever acts there has to end up closing the box, or the test hangs. Tests that call
// InstallMessageBoxes finish with SetBoxHost(nullptr), so the host does not carry over to later
// tests.
TEST(MessageBox, ButtonsDefaultAndCancelAreResolved) {
  struct TCase {
    const char* What;
    TBoxStrings Buttons;
    int Inputs;
    // -1 leaves the choice automatic: the first button is the default and the last one cancels.
    // The pair 0 and 0 over several buttons counts as unset too, so A, B, C gives 0 and 2, while 1
    // and 0 stand as given.
    int32_t Default, Cancel;
    TBoxStrings Captions;
    int32_t WantDefault, WantCancel;
  };
  const TCase cases[] = {
      {"no buttons and no inputs", {}, 0, -1, -1, {"OK"}, 0, 0},
      {"no buttons and an input", {}, 1, -1, -1, {"OK", "Cancel"}, 0, 1},
      {"three buttons left automatic", {"A", "B", "C"}, 0, -1, -1, {"A", "B", "C"}, 0, 2},
      {"default and cancel both 0", {"A", "B", "C"}, 0, 0, 0, {"A", "B", "C"}, 0, 2},
      {"out of range falls back", {"A", "B"}, 0, 5, 9, {"A", "B"}, 0, 1},
      {"given indexes stand", {"A", "B", "C"}, 0, 1, 0, {"A", "B", "C"}, 1, 0},
  };
  for (const TCase& c : cases) {
    TBoxSpec boxDef;
    InitBoxSpec(boxDef, bkQuestion, "", "x");
    boxDef.Buttons = c.Buttons;
    // Only the number of inputs matters here, so the entries stay default-made.
    boxDef.Inputs.resize(static_cast<size_t>(c.Inputs));
    boxDef.DefaultButton = c.Default;
    boxDef.CancelButton = c.Cancel;
    const TBoxButtons b = ResolveBoxButtons(boxDef);
    EXPECT_EQ(b.Captions, c.Captions) << c.What;
    EXPECT_EQ(b.Default, c.WantDefault) << c.What;
    EXPECT_EQ(b.Cancel, c.WantCancel) << c.What;
  }
}

// Shows the box and lets Act close it from inside its modal loop.
TBoxResult ShowAndAct(const TBoxSpec& boxDef, const std::function<void(TfmBox&)>& act,
                      const TBoxValidate& validate = nullptr) {
  // Queued before ShowBox, since nothing after that call runs until the box has closed.
  QTimer::singleShot(0, [act] {
    auto* box = dynamic_cast<TfmBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    act(*box);
  });
  TBoxResult result;
  ShowBox(result, boxDef, validate);
  return result;
}

TEST(MessageBox, EscapeAndClosingAnswerTheCancelButtonWithTheInitialInputs) {
  TBoxSpec boxDef;
  InitBoxSpec(boxDef, bkPassword, "Unlock", "Enter the <b>key</b>");
  boxDef.Inputs = {{"Key", "initial", true}};
  TBoxResult r = ShowAndAct(boxDef, [](TfmBox& box) {
    // Differs from the initial value, so the result shows that cancelling drops what was typed.
    box.findChild<QLineEdit*>("edValue")->setText("typed");
    QTest::keyClick(&box, Qt::Key_Escape);
  });
  EXPECT_EQ(r.Button, 1);
  EXPECT_EQ(r.Values, TBoxStrings{"initial"});

  TBoxSpec single;
  InitBoxSpec(single, bkInformation, "", "Done.");
  InstallMessageBoxes();
  bool showing = false;
  EXPECT_EQ(ShowAndAct(single,
                       [&](TfmBox& box) {
                         // Read inside the modal loop, as the flag is down again once the call
                         // returns.
                         showing = IsBoxShowing();
                         // With a single button, default and cancel are both index 0, so closing
                         // the window answers 0.
                         box.close();
                       })
                .Button,
            0);
  EXPECT_TRUE(showing);
  EXPECT_FALSE(IsBoxShowing());
  SetBoxHost(nullptr);
}

TEST(MessageBox, AValidationThatRefusesKeepsTheBoxOpenWithItsText) {
  TBoxSpec boxDef;
  InitBoxSpec(boxDef, bkQuestion, "", "Name?");
  boxDef.Inputs = {{"", "", false}};
  int asked = 0;
  std::string shown;
  TBoxResult r = ShowAndAct(
      boxDef,
      [&](TfmBox& box) {
        // Refused, as the input is still empty: the box stays open and its body shows the error.
        // The second click passes with "good", hence two validations.
        box.ClickButton(0);
        shown = box.Body()->Text();
        box.findChild<QLineEdit*>("edValue")->setText("good");
        box.ClickButton(0);
      },
      [&](const TBoxResult& result, std::string& error, int32_t&) {
        ++asked;
        if (result.Values[0] == "good") return true;
        // An error left empty makes the box show its own standard sentence.
        error = "";
        return false;
      });
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(shown, "This value cannot be used.");
  EXPECT_EQ(r.Button, 0);
  EXPECT_EQ(r.Values, TBoxStrings{"good"});
}

TEST(MessageBox, CtrlCCopiesTheBoxAsText) {
  TBoxSpec boxDef;
  InitBoxSpec(boxDef, bkWarning, "Palinor", BoxFormat("Delete %s now?", {"a<b>.img"}));
  // A single & marks the shortcut letter and && stands for a real one, so the copy reads "Delete"
  // and "Keep & Go".
  boxDef.Buttons = {"&Delete", "Keep && Go", "Cancel"};
  boxDef.Radios = {"Only this one", "All"};
  boxDef.CheckBox = "Do not ask again";
  std::string copied;
  ShowAndAct(boxDef, [&](TfmBox& box) {
    QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
    copied = QApplication::clipboard()->text().toStdString();
    // Copying leaves the box open, so a click has to end it.
    box.ClickButton(2);
  });
  EXPECT_EQ(copied,
            "Palinor\r\n\r\nDelete a<b>.img now?\r\n\r\nOnly this one\r\nAll\r\nDo not ask again\r\n"
            "[Delete]  [Keep & Go]  [Cancel]\r\n");
}

TEST(MessageBox, TheShortCallsShowTheseBoxesOnceInstalled) {
  InstallMessageBoxes();
  struct TCase {
    Qt::Key Key;
    bool Want;
  };
  for (const TCase c : {TCase{Qt::Key_Return, true}, TCase{Qt::Key_Escape, false}}) {
    std::string text, first, second;
    // Capturing by reference works because AskQuestionFmt returns only after the box has closed,
    // while these locals still exist.
    QTimer::singleShot(0, [&] {
      auto* box = dynamic_cast<TfmBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      text = box->Body()->Text();
      first = box->findChild<QPushButton*>("btChoice0")->text().toStdString();
      second = box->findChild<QPushButton*>("btChoice1")->text().toStdString();
      QTest::keyClick(box, c.Key);
    });
    EXPECT_EQ(AskQuestionFmt("Clean up %s now?", {"a<b>.img"}, "Clean Up", "Not Now"), c.Want);
    EXPECT_EQ(text, "Clean up a<b>.img now?");
    EXPECT_EQ(first, "Clean Up");
    EXPECT_EQ(second, "Not Now");
  }
  SetBoxHost(nullptr);
}

}  // namespace
