// The HTML view control driven like a user would: Qt's test functions send clicks, keys and wheel
// turns to the widget; the fake clock runs its timers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <memory>
#include <string>
#include <vector>

#include "tests/orlix/view/FakeClock.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/view/Orlix.HtmlView.h"

namespace {

using viewtest::TFakeClock;

const char* const kTallPage =
    "<html><body style='margin:0'><div id=top style='height:2000px'>top</div><p id=end>end</p></body></html>";

class HtmlView : public testing::Test {
 protected:
  void SetUp() override {
    View = std::make_unique<TOrlixHtmlView>(nullptr, &Clock);
    View->resize(300, 200);
    View->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(View.get()));
    View->OnAnchorClick = [this](TOrlixElement*, const std::string& url) { Links.push_back(url); };
  }
  void Load(const std::string& html) {
    View->LoadHtml(html, "");
    Core().LayoutIfNeeded();
  }
  TOrlixHtmlViewCore& Core() { return View->GetCore(); }
  // The centre of an element's first box, in window px.
  QPoint Centre(const std::string& id) {
    TOrlixElement* el = View->GetDocument()->FindById(id);
    EXPECT_NE(el, nullptr) << id;
    if (!el || !el->GetFirstRenderItem()) return {};
    const TOrlixPosition p = el->GetFirstRenderItem()->GetPlacement();
    const double s = Core().GetScale();
    return QPoint(int((p.X + p.Width / 2) * s), int((p.Y + p.Height / 2 - Core().GetScrollY()) * s));
  }
  void Wheel(int delta, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWheelEvent e(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(View.get(), &e);
  }

  TFakeClock Clock;
  std::unique_ptr<TOrlixHtmlView> View;
  std::vector<std::string> Links;
};

TEST_F(HtmlView, LoadingResetsTheScrollPositionOnce) {
  Load(kTallPage);
  int changes = 0;
  Core().OnScrollChanged = [&] { ++changes; };
  QTest::keyClick(View.get(), Qt::Key_End);
  ASSERT_GT(Core().GetScrollY(), 1000);
  changes = 0;
  Load(kTallPage);
  EXPECT_EQ(Core().GetScrollY(), 0);
  // Once when the old offset and height are dropped, once when the new height is known.
  EXPECT_EQ(changes, 2);
}

TEST_F(HtmlView, ALinkClickIsReportedOnceAndFragmentsStayInside) {
  Load(
      "<body style='margin:0'><a id=a href='next.html' style='display:block;height:30px'>next</a>"
      "<a id=m href='#missing' style='display:block;height:30px'>missing</a>"
      "<a id=f href='#far' style='display:block;height:30px'>far</a>"
      "<div style='height:1500px'></div><h2 id=far>far</h2><div style='height:800px'></div></body>");
  QTest::mouseClick(View.get(), Qt::LeftButton, Qt::NoModifier, Centre("a"));
  EXPECT_EQ(Links, std::vector<std::string>{"next.html"});
  QTest::mouseClick(View.get(), Qt::LeftButton, Qt::NoModifier, Centre("m"));
  EXPECT_EQ(Links.size(), 1u);
  EXPECT_EQ(Core().GetScrollY(), 0);
  QTest::mouseClick(View.get(), Qt::LeftButton, Qt::NoModifier, Centre("f"));
  EXPECT_EQ(Links.size(), 1u);
  const float target = View->GetDocument()->FindById("far")->GetFirstRenderItem()->GetPlacement().Y;
  EXPECT_NEAR(Core().GetScrollY(), target, 0.5);
  // A wheel turn right after the jump is swallowed; one later scrolls.
  Wheel(-120);
  EXPECT_NEAR(Core().GetScrollY(), target, 0.5);
  Clock.Advance(250);
  Wheel(-120);
  EXPECT_NEAR(Core().GetScrollY(), target + 40, 0.5);
}

TEST_F(HtmlView, ALinkHandlerMayLoadAnotherPage) {
  Load("<body><a id=a href='x' style='display:block;height:40px'>go</a></body>");
  int loads = 0;
  View->OnAnchorClick = [&](TOrlixElement*, const std::string& url) {
    ++loads;
    View->LoadHtml("<body><p id=new>new page " + url + "</p><a id=a href='y'>again</a></body>", "");
    EXPECT_EQ(Core().DeferredCount(), 1u);  // the old page lives until the click returns
  };
  QTest::mouseClick(View.get(), Qt::LeftButton, Qt::NoModifier, Centre("a"));
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(Core().DeferredCount(), 0u);
  ASSERT_NE(View->GetDocument()->FindById("new"), nullptr);
  View->grab();  // paints the new page
}

TEST_F(HtmlView, WheelAndKeysScrollByTheirAmounts) {
  Load(kTallPage);
  const float viewH = Core().ViewHeight(), max = Core().MaxScroll();
  ASSERT_GT(max, 1000);
  Wheel(-120);
  EXPECT_EQ(Core().GetScrollY(), 40);
  QTest::keyClick(View.get(), Qt::Key_Down);
  EXPECT_EQ(Core().GetScrollY(), 80);
  QTest::keyClick(View.get(), Qt::Key_PageDown);
  EXPECT_EQ(Core().GetScrollY(), 80 + viewH);
  QTest::keyClick(View.get(), Qt::Key_End);
  EXPECT_EQ(Core().GetScrollY(), max);
  Wheel(-120);
  EXPECT_EQ(Core().GetScrollY(), max);
  QTest::keyClick(View.get(), Qt::Key_Home);
  EXPECT_EQ(Core().GetScrollY(), 0);
  // Content shorter than the view never scrolls.
  Load("<p>short</p>");
  Wheel(-360);
  QTest::keyClick(View.get(), Qt::Key_End);
  EXPECT_EQ(Core().GetScrollY(), 0);
}

TEST_F(HtmlView, TheScrollBarFadesOutUnlessThePointerRestsOnIt) {
  Load(kTallPage);
  EXPECT_FALSE(Core().IsScrollbarVisible());
  Wheel(-120);
  EXPECT_EQ(Core().GetScrollbarOpacity(), 1.0f);
  Clock.Advance(50);
  EXPECT_NEAR(Core().GetScrollbarOpacity(), 0.9, 1e-4);
  Clock.Advance(400);
  EXPECT_NEAR(Core().GetScrollbarOpacity(), 0.1, 1e-4);
  Clock.Advance(50);
  EXPECT_EQ(Core().GetScrollbarOpacity(), 0.0f);
  EXPECT_FALSE(Core().IsScrollbarVisible());
  // Hovering over the strip shows it and holds it; leaving starts the fade again.
  QTest::mouseMove(View.get(), QPoint(295, 100));
  EXPECT_EQ(Core().GetScrollbarOpacity(), 1.0f);
  Clock.Advance(1000);
  EXPECT_EQ(Core().GetScrollbarOpacity(), 1.0f);
  QTest::mouseMove(View.get(), QPoint(100, 100));
  Clock.Advance(500);
  EXPECT_EQ(Core().GetScrollbarOpacity(), 0.0f);
}

TEST_F(HtmlView, ThumbDragKeepsTheGrabPointAndATrackPressPages) {
  Load(kTallPage);
  QTest::mouseMove(View.get(), QPoint(297, 100));  // shows the bar
  float top = 0, length = 0;
  Core().GetThumb(top, length);
  ASSERT_GT(length, 0);
  // A press below the thumb pages down by one view height.
  QTest::mousePress(View.get(), Qt::LeftButton, Qt::NoModifier, QPoint(297, 190));
  QTest::mouseRelease(View.get(), Qt::LeftButton, Qt::NoModifier, QPoint(297, 190));
  EXPECT_EQ(Core().GetScrollY(), Core().ViewHeight());
  Core().GetThumb(top, length);
  const int grab = int(top + 5);
  QTest::mousePress(View.get(), Qt::LeftButton, Qt::NoModifier, QPoint(297, grab));
  EXPECT_TRUE(Core().IsDraggingThumb());
  QTest::mouseMove(View.get(), QPoint(297, grab + 30));
  float after = 0;
  Core().GetThumb(after, length);
  EXPECT_NEAR(after, top + 30, 0.6);  // the grabbed point stays under the pointer
  QTest::mouseRelease(View.get(), Qt::LeftButton, Qt::NoModifier, QPoint(297, grab + 30));
  EXPECT_FALSE(Core().IsDraggingThumb());
}

TEST_F(HtmlView, DragSelectingAtTheEdgeAutoScrollsFasterWhileThePointerMoves) {
  std::string html = "<body style='margin:0'>";
  for (int i = 0; i < 80; ++i) html += "<p style='margin:0;height:20px'>line " + std::to_string(i) + "</p>";
  Load(html + "</body>");
  QTest::mousePress(View.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseMove(View.get(), QPoint(20, 100));
  EXPECT_FALSE(Core().IsAutoScrolling());
  QTest::mouseMove(View.get(), QPoint(21, 195));  // within 10 px of the bottom, little sideways
  EXPECT_TRUE(Core().IsAutoScrolling());
  EXPECT_EQ(Core().GetAutoScrollSpeed(), 20);
  Clock.Advance(50);
  EXPECT_EQ(Core().GetScrollY(), 20);
  // Moving sideways by 3 px or more speeds up, one step a move, up to 80 px a tick.
  for (int i = 0; i < 4; ++i) QTest::mouseMove(View.get(), QPoint(30 + 5 * i, 195));
  EXPECT_EQ(Core().GetAutoScrollSpeed(), 80);
  Clock.Advance(50);
  EXPECT_EQ(Core().GetScrollY(), 100);
  EXPECT_EQ(Core().GetAutoScrollSpeed(), 60);  // and slows down by a step a tick
  Clock.Advance(50);
  EXPECT_EQ(Core().GetScrollY(), 160);
  QTest::mouseRelease(View.get(), Qt::LeftButton, Qt::NoModifier, QPoint(45, 195));
  EXPECT_FALSE(Core().IsAutoScrolling());
  EXPECT_TRUE(View->GetDocument()->HasSelection());
  EXPECT_TRUE(Links.empty());
}

TEST_F(HtmlView, CtrlAThenCtrlCPutsTheTextOnTheClipboard) {
  Load("<body><p>Hello <b>there</b></p><p>world</p></body>");
  QGuiApplication::clipboard()->setText("before");
  QTest::keyClick(View.get(), Qt::Key_C, Qt::ControlModifier);  // nothing selected: nothing copied
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "before");
  QTest::keyClick(View.get(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(View.get(), Qt::Key_C, Qt::ControlModifier);
  const std::string text = QGuiApplication::clipboard()->text().toStdString();
  EXPECT_NE(text.find("Hello there"), std::string::npos) << text;
  EXPECT_NE(text.find("world"), std::string::npos) << text;
}

TEST_F(HtmlView, ZoomStaysWithinItsLimits) {
  Load(kTallPage);
  View->SetZoom(0.1);
  EXPECT_EQ(View->Zoom(), 0.25);
  View->SetZoom(10);
  EXPECT_EQ(View->Zoom(), 4.0);
  QTest::keyClick(View.get(), Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(View->Zoom(), 1.0);
  Wheel(120, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(View->Zoom(), 1.1);
  EXPECT_EQ(Core().GetScrollY(), 0);  // Ctrl+wheel zooms and does not scroll
  Wheel(-120, Qt::ControlModifier);
  EXPECT_EQ(View->Zoom(), 1.0);  // snaps back to exactly 1
  QTest::keyClick(View.get(), Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(View->Zoom(), 1.1);
  QTest::keyClick(View.get(), Qt::Key_Minus, Qt::ControlModifier);
  QTest::keyClick(View.get(), Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(View->Zoom(), 1.0 / 1.1);
  for (int i = 0; i < 40; ++i) QTest::keyClick(View.get(), Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(View->Zoom(), 0.25);
}

TEST_F(HtmlView, TabMovesThroughLinksAndControlsThenLeaves) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  View->setParent(&window);
  layout->addWidget(View.get());
  auto* after = new QLineEdit(&window);
  layout->addWidget(after);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  Load("<body><a id=one href='1'>one</a> <input id=field> <a id=two href='2'>two</a></body>");
  View->setFocus();
  TOrlixDocument* doc = View->GetDocument();
  QTest::keyClick(View.get(), Qt::Key_Tab);
  EXPECT_EQ(doc->GetFocusedElement(), doc->FindById("one"));
  QTest::keyClick(View.get(), Qt::Key_Tab);
  EXPECT_EQ(doc->GetFocusedElement(), doc->FindById("field"));
  QTest::keyClick(View.get(), Qt::Key_Tab);
  EXPECT_EQ(doc->GetFocusedElement(), doc->FindById("two"));
  QTest::keyClick(View.get(), Qt::Key_Return);  // Enter activates the focused link
  EXPECT_EQ(Links, std::vector<std::string>{"2"});
  QTest::keyClick(View.get(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(doc->GetFocusedElement(), doc->FindById("field"));
  QTest::keyClick(View.get(), Qt::Key_Tab);
  QTest::keyClick(View.get(), Qt::Key_Tab);  // past the last link: focus leaves the view
  EXPECT_TRUE(after->hasFocus());
  View->setParent(nullptr);
}

TEST_F(HtmlView, BinaryTextIsRefusedAndLeavesTheViewEmpty) {
  Load("<p>old</p>");
  std::string binary = "abc";
  binary += '\0';
  binary += "def";
  EXPECT_THROW(View->LoadHtml(binary, ""), EOrlixBinaryContent);
  EXPECT_EQ(View->GetDocument(), nullptr);
  View->grab();
}

TEST_F(HtmlView, SvgTextIsShownAsAPictureScaledIntoTheView) {
  Load(
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect width='10' height='10' fill='#ff0000'/></svg>");
  EXPECT_EQ(View->GetDocument(), nullptr);
  EXPECT_TRUE(Core().HasSvgPicture());
  const QImage shot = View->grab().toImage();
  EXPECT_EQ(shot.pixelColor(150, 100), QColor(255, 0, 0));
  EXPECT_EQ(shot.pixelColor(20, 100), QColor(255, 255, 255));  // uniform scaling leaves the sides
}

TEST_F(HtmlView, TextHelpersEscapeOnceAndKeepSpaces) {
  EXPECT_EQ(OrlixHtmlEscape("&amp; \"x\" 'y' <b>"), "&amp;amp; &quot;x&quot; 'y' &lt;b&gt;");
  EXPECT_EQ(OrlixTextToHtml("a   b"), "a &nbsp; b");
  EXPECT_EQ(OrlixTextToHtml("a    b"), "a &nbsp; &nbsp;b");
  EXPECT_EQ(OrlixTextToHtml("a\r\nb"), "a<br>b");
  EXPECT_EQ(OrlixTextToHtml("\t"), OrlixTextToHtml("    "));
}

TEST_F(HtmlView, FormattedMessagesSetEachArgumentInBold) {
  const std::vector<std::string> args = {"2 GB", "<4 GB", "x"};
  std::vector<std::string> seen;
  auto format = [&](const char* fmt) {
    seen.clear();
    return OrlixFormatHtmlMessage(fmt, [&](size_t index, std::string_view placeholder) -> std::optional<std::string> {
      seen.emplace_back(placeholder);
      if (index >= args.size()) return std::nullopt;
      return args[index];
    });
  };
  EXPECT_EQ(format("Needs %s of  %s."), "Needs <b>2 GB</b> of &nbsp;<b>&lt;4 GB</b>.");
  EXPECT_EQ(format("%1:s before %0:s"), "<b>&lt;4 GB</b> before <b>2 GB</b>");
  EXPECT_EQ(format("%%s and 100% sure"), "%s and 100% sure");
  // The running index continues after an explicit one and skips the arguments '*' consumes.
  EXPECT_EQ(format("%1:s %s"), "<b>&lt;4 GB</b> <b>x</b>");
  EXPECT_EQ(format("%*d|%s"), "<b>2 GB</b>|<b>x</b>");
  EXPECT_EQ(seen, (std::vector<std::string>{"%*d", "%s"}));
  // The explicit index is taken out of the placeholder the formatter sees; precision stays.
  format("%2:.3D");
  EXPECT_EQ(seen, (std::vector<std::string>{"%.3D"}));
  // No argument: the placeholder stays as written.
  EXPECT_EQ(format("%5:s left, 50%"), "%5:s left, 50%");
}

}  // namespace
