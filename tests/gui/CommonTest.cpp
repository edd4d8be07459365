// The short message-box calls against a recording host, the HTML they build, and the
// translation of a form's texts.
#include <gtest/gtest.h>

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include "gui/GUI.Common.h"
#include "gui/GUI.Lang.h"

namespace {

class TRecordingHost : public TBoxHost {
 public:
  int32_t ShowBox(const TBoxRequest& request) override {
    Last = request;
    ++Count;
    return Answer;
  }
  bool IsBoxShowing() const override { return Showing; }
  TBoxRequest Last;
  int Count = 0;
  int32_t Answer = 0;
  bool Showing = false;
};

class BoxCalls : public testing::Test {
 protected:
  void SetUp() override { SetBoxHost(&host_); }
  void TearDown() override { SetBoxHost(nullptr); }
  TRecordingHost host_;
};

// What an opener said is cut to what helps: its own line naming the cause, else its last lines,
// none longer than 300 characters.
TEST_F(BoxCalls, ACannotOpenBoxKeepsTheOpenersDetailShort) {
  std::string noise;
  for (int i = 1; i <= 20; ++i) noise += "[" + std::to_string(i) + ":ERROR:sandbox_linux.cc(376)] seccomp failed\n";
  const std::string longWord(1000, 'x');
  const struct {
    std::string Said, Shown;
  } cases[] = {
      {noise + "gio: file:///a: Operation not supported\n\n  last words  \n",
       "[20:ERROR:sandbox_linux.cc(376)] "
       "seccomp failed\ngio: file:///a: Operation "
       "not supported\nlast words"},
      {noise + "xdg-open: no method available for opening '/a'\n" + noise,
       "xdg-open: no method available for opening '/a'"},
      {longWord, std::string(299, 'x') + "\u2026"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenerDetail(c.Said), c.Shown) << c.Said.substr(0, 80);
  ShowCannotOpen("/vm/a", noise + "xdg-open: no method available for opening '/vm/a'\n");
  EXPECT_EQ(host_.Last.Html.find("sandbox"), std::string::npos) << host_.Last.Html;
  EXPECT_NE(host_.Last.Html.find("xdg-open: no method available"), std::string::npos) << host_.Last.Html;
}

// A word longer than a box is wide (a path, a long name) may break at its edge; shorter words,
// tags and character references stay whole.
TEST(BoxHtml, LongWordsMayBreakAndNothingElseChanges) {
  const std::string x20(20, 'x');
  const struct {
    std::string Html, Shown;
  } cases[] = {
      {"a short sentence<br>and more", "a short sentence<br>and more"},
      {std::string(40, 'y') + " <b>" + x20 + x20 + "z</b>",
       std::string(40, 'y') + " <b>" + x20 + "<wbr>" + x20 + "<wbr>z</b>"},
      {"<div class=\"detail\">" + x20 + "&amp;" + x20 + "</div>",
       "<div class=\"detail\">" + x20 + "<wbr>&amp;" + std::string(19, 'x') + "<wbr>x</div>"},
      {"\u00e9\u00e9" + std::string(40, 'e'),
       "\u00e9\u00e9" + std::string(18, 'e') + "<wbr>" + std::string(20, 'e') + "<wbr>ee"},
  };
  for (const auto& c : cases) EXPECT_EQ(BreakLongWords(c.Html), c.Shown) << c.Html;
  EXPECT_NE(BoxFormat("%s could not be opened.", {"/srv/" + std::string(60, 'v')}).find("<wbr>"), std::string::npos);
}

// A sentence without spaces (Japanese, Chinese) is one long word: its breaks never start a line
// with a closing mark nor end one with an opening bracket; the character before the mark moves
// with it instead ("|" stands for <wbr>, each group of digits counts characters).
TEST(BoxHtml, LongWordBreaksKeepPunctuationWithItsNeighbour) {
  const auto bars = [](std::string html) {
    for (size_t at; (at = html.find("<wbr>")) != std::string::npos;) html.replace(at, 5, "|");
    return html;
  };
  const auto shown = [&](const std::string& html) { return bars(BreakLongWords(html)); };
  const std::string ja19a = "イメージの縮小が終わりましたがファイル", ja19b = "ファイルを開けませんでした読み込みに失";
  const std::string zh19a = "磁盘空间不足无法完成此次操作请先释放空", zh19b = "无法打开文件因为磁盘已满请释放一些空间";
  const struct {
    std::string Html, Shown;
  } cases[] = {
      // The 21st character is 。: the 20th goes to the next line with it.
      {ja19a + "を。" + ja19b + "敗しました。", ja19a + "|を。ファイルを開けませんでした読み込みに|失敗しました。"},
      {zh19a + "间，" + zh19b + "后再试。", zh19a + "|间，无法打开文件因为磁盘已满请释放一些空|间后再试。"},
      // Two closing marks in a row go with the character before both.
      {std::string(19, 'x') + "す」。" + std::string(30, 'y'),
       std::string(19, 'x') + "|す」。" + std::string(17, 'y') + "|" + std::string(13, 'y')},
      // The 20th character is an opening bracket: it starts the next line.
      {std::string(19, 'x') + "「" + std::string(30, 'y'),
       std::string(19, 'x') + "|「" + std::string(19, 'y') + "|" + std::string(11, 'y')},
      {std::string(19, 'x') + "（" + std::string(30, 'y'),
       std::string(19, 'x') + "|（" + std::string(19, 'y') + "|" + std::string(11, 'y')},
      // Full-width and ASCII closers alike.
      {std::string(20, 'x') + "！？" + std::string(30, 'y'),
       std::string(19, 'x') + "|x！？" + std::string(17, 'y') + "|" + std::string(13, 'y')},
      {std::string(20, 'x') + ")" + std::string(30, 'y'),
       std::string(19, 'x') + "|x)" + std::string(18, 'y') + "|" + std::string(12, 'y')},
      // Nothing but closers: no place is allowed, the word stays whole.
      {std::string(60, '.'), std::string(60, '.')},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.Html), c.Shown) << c.Html;
  // The callers that make box and note texts get the same breaks.
  EXPECT_EQ(bars(BoxText(cases[0].Html)), cases[0].Shown);
  EXPECT_NE(BoxFormat("%s 。", {cases[1].Html}).find("空<wbr>间，"), std::string::npos);
}

TEST_F(BoxCalls, ShortCallsFillTheRequest) {
  ShowError("Disk <full> & \"gone\"\r\nnext");
  EXPECT_EQ(host_.Last.Kind, bkError);
  EXPECT_EQ(host_.Last.Html, "Disk &lt;full&gt; &amp; &quot;gone&quot;<br>next");
  EXPECT_TRUE(host_.Last.Buttons.empty());
  EXPECT_EQ(host_.Last.Scheme, ViewColorScheme());
  ShowWarning("w");
  EXPECT_EQ(host_.Last.Kind, bkWarning);
  ShowInformation("i\nj");
  EXPECT_EQ(host_.Last.Kind, bkInformation);
  EXPECT_EQ(host_.Last.Html, "i<br>j");

  host_.Answer = 1;  // Escape or closing picks the second button
  EXPECT_FALSE(AskQuestion("Clean up?", "Clean Up", "Not Now"));
  EXPECT_EQ(host_.Last.Kind, bkQuestion);
  EXPECT_EQ(host_.Last.Buttons, (std::vector<std::string>{"Clean Up", "Not Now"}));
  EXPECT_EQ(host_.Last.DefaultButton, 0);
  EXPECT_EQ(host_.Last.CancelButton, 1);
  host_.Answer = 0;
  EXPECT_TRUE(AskQuestionFmt("%s is already in that folder. Replace it?", {"a<b>.img"}, "Replace", "Cancel"));
  EXPECT_EQ(host_.Last.Html, "<b>a&lt;b&gt;.img</b> is already in that folder. Replace it?");
  EXPECT_EQ(ShowHtmlBox(bkSuccess, "<p>x</p>", {"A", "B", "C"}), 0);
  EXPECT_EQ(host_.Last.DefaultButton, -1);
  EXPECT_EQ(host_.Last.Html, "<p>x</p>");
  host_.Showing = true;
  EXPECT_TRUE(IsBoxShowing());
}

TEST_F(BoxCalls, ErrorsWithDetail) {
  struct Case {
    const char *Detail, *Html;
  } cases[] = {
      {"Cannot save /r.json: No space left",
       "The report could not be saved to <b>/r.json</b>.<div class=\"detail\">Cannot save /r.json: No space left.</div>"},
      {"Stopped!", "The report could not be saved to <b>/r.json</b>.<div class=\"detail\">Stopped!</div>"},
      {"", "The report could not be saved to <b>/r.json</b>."},
  };
  for (const Case& c : cases) {
    ShowErrorWithDetail("The report could not be saved to %s.", {"/r.json"}, c.Detail);
    EXPECT_EQ(host_.Last.Kind, bkError);
    EXPECT_EQ(host_.Last.Html, c.Html);
  }
  EXPECT_EQ(BoxFormat("%d%% of %s, %.3d", {5, "a&b", 7}), "<b>5</b>% of <b>a&amp;b</b>, <b>007</b>");
  EXPECT_EQ(BoxFormat("no argument %s", {}), "no argument %s");
  EXPECT_STREQ(kBoxExtraCss, ".detail{margin-top:8px;font-size:90%;opacity:.7}");
}

TEST(BoxCallsWithoutHost, AnswerAsIfClosed) {
  SetBoxHost(nullptr);
  EXPECT_FALSE(AskQuestion("q", "Yes", "No"));
  EXPECT_FALSE(IsBoxShowing());
  ShowError("nobody sees this");
}

TEST(FormTranslation, CaptionsHintsAndActionsInGerman) {
  Language().Select("German");
  const auto de = [](const char* english) { return QString::fromStdString(*Language().ValueOf("German", english)); };
  QWidget form;
  form.setWindowTitle("Trim");
  auto* group = new QGroupBox("&Output", &form);
  auto* button = new QPushButton("&Browse...", group);
  button->setToolTip("Show user manual");
  auto* label = new QLabel("Fish && Chips", &form);
  auto* menu = new QMenu("&File", &form);
  QAction* add = menu->addAction("Add &Files...");
  add->setToolTip("Add disk images");
  QAction* plain = menu->addAction("E&xit");
  menu->addSeparator();
  auto* tool = new QToolButton(&form);
  tool->setDefaultAction(plain);
  auto* dash = new QPushButton(" - ", &form);
  TranslateComponentTree(&form);
  EXPECT_EQ(form.windowTitle(), de("Trim"));
  EXPECT_EQ(group->title(), de("Output"));
  EXPECT_EQ(button->text(), de("Browse") + "...");
  EXPECT_EQ(button->toolTip(), de("Show user manual"));
  EXPECT_EQ(label->text(), "Fish & Chips");
  EXPECT_EQ(menu->title(), de("File"));
  EXPECT_EQ(add->text(), de("Add Files") + "...");
  EXPECT_EQ(add->toolTip(), de("Add disk images"));
  EXPECT_EQ(plain->text(), de("Exit"));
  EXPECT_EQ(tool->text(), de("Exit"));
  EXPECT_EQ(dash->text(), " - ");
  EXPECT_EQ(StripAccelerators("&a&&b&"), "a&b");
  EXPECT_EQ(TranslateHook("Cancel"), de("Cancel").toStdString());
  Language().Select("English");
}

}  // namespace
