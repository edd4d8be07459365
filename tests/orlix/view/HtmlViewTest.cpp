// The HTML view control driven like a user would: Qt's test functions send clicks, keys and wheel
// turns to the widget; the fake clock runs its timers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/orlix/images/ImageOracles.h"
#include "tests/orlix/view/FakeClock.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/images/Orlix.AnimatedImage.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/paint/Orlix.WorkerJob.h"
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
  // A press above the thumb pages up by one view height.
  const float before = Core().GetScrollY();
  Core().GetThumb(top, length);
  ASSERT_GT(top, 4);
  QTest::mousePress(View.get(), Qt::LeftButton, Qt::NoModifier, QPoint(297, 2));
  QTest::mouseRelease(View.get(), Qt::LeftButton, Qt::NoModifier, QPoint(297, 2));
  EXPECT_EQ(Core().GetScrollY(), std::max(0.0f, before - Core().ViewHeight()));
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
  // Within 10 px of the top it scrolls up, at the speed the pointer left it with; back inside the
  // view it stops.
  QTest::mouseMove(View.get(), QPoint(45, 5));
  EXPECT_EQ(Core().GetAutoScrollSpeed(), -40);
  Clock.Advance(50);
  EXPECT_EQ(Core().GetScrollY(), 120);
  QTest::mouseMove(View.get(), QPoint(45, 100));
  EXPECT_FALSE(Core().IsAutoScrolling());
  QTest::mouseRelease(View.get(), Qt::LeftButton, Qt::NoModifier, QPoint(45, 100));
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

// The dark scheme shows a page that sets no colours as a browser shows a page whose colour scheme
// is dark: a dark canvas with light text and a link colour that reads on it. A page's own colours
// stay exactly as they are, and a change of scheme restyles the page already loaded.
TEST_F(HtmlView, TheDarkSchemeGivesPagesWithoutColoursLightTextAndLinks) {
  const std::string plain = "<body style='margin:0'><p id=p>Readable words <a id=a href=x>and a link</a></p></body>";
  const std::string own = "<style>body { color: #202020; background: #fafafa } a { color: #0645ad }</style>" + plain;
  const auto colour = [&](const char* id) {
    const TOrlixWebColor c = View->GetDocument()->FindById(id)->GetCss().Color;
    return QColor(c.R, c.G, c.B).name().toStdString();
  };
  struct TCase {
    TOrlixColorScheme Scheme;
    const std::string& Page;
    const char *Text, *Link;
  } cases[] = {
      {ocsLight, plain, "#000000", "#0000ff"},
      {ocsDark, plain, "#e8e8e8", "#9e9eff"},
      {ocsLight, own, "#202020", "#0645ad"},
      {ocsDark, own, "#202020", "#0645ad"},
  };
  for (const TCase& c : cases) {
    View->SetColorScheme(c.Scheme);
    Load(c.Page);
    EXPECT_EQ(colour("p"), c.Text) << c.Scheme;
    EXPECT_EQ(colour("a"), c.Link) << c.Scheme;
  }
  // A loaded page follows a change of scheme.
  View->SetColorScheme(ocsLight);
  Load(plain);
  View->SetColorScheme(ocsDark);
  Core().LayoutIfNeeded();
  EXPECT_EQ(colour("p"), "#e8e8e8");
  // On screen: the dark canvas, light grey glyphs for the words and blue-violet ones for the link;
  // the page with its own colours gives the same pixels in both schemes.
  const QImage dark = View->grab().toImage();
  EXPECT_EQ(dark.pixelColor(250, 150), QColor(32, 32, 32));
  const TOrlixPosition p = View->GetDocument()->FindById("p")->GetFirstRenderItem()->GetPlacement();
  int grey = 0, blue = 0;
  for (int y = int(p.Y); y < int(p.Y + p.Height); ++y) {
    for (int x = int(p.X); x < int(p.X + p.Width); ++x) {
      const QColor c = dark.pixelColor(x, y);
      if (c.lightness() > 200 && std::abs(c.red() - c.blue()) < 16) ++grey;
      if (c.blue() > 200 && c.blue() > c.red() + 40) ++blue;
    }
  }
  EXPECT_GT(grey, 20);
  EXPECT_GT(blue, 20);
  Load(own);
  const QImage ownDark = View->grab().toImage();
  View->SetColorScheme(ocsLight);
  EXPECT_EQ(View->grab().toImage(), ownDark);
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

// A `switch` draws the child whose systemLanguage names the view's language, or the child
// without one: in an SVG shown as the page, in one inside a page, and in an SVG image, read on
// the view's thread and on a worker.
TEST_F(HtmlView, ASwitchDrawsTheChildOfTheViewsLanguage) {
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='400'><switch>"
      "<rect systemLanguage='fr, de' width='400' height='400' fill='#00ff00'/>"
      "<rect systemLanguage='en' width='400' height='400' fill='#0000ff'/>"
      "<rect width='400' height='400' fill='#ff0000'/></switch></svg>";
  const struct {
    const char* Tag;  // empty: the view's own
    QColor Colour;
  } languages[] = {{"", QColor(0, 0, 255)},
                   {"de", QColor(0, 255, 0)},
                   {"DE-at", QColor(0, 255, 0)},
                   {"en", QColor(0, 0, 255)},
                   {"ja", QColor(255, 0, 0)}};
  const std::string page = "<body style='margin:0'>";
  const struct {
    const char* Name;
    std::string Html;
    int WaitMs;
  } ways[] = {{"picture", svg, -1},
              {"inline", page + svg, -1},
              {"image", page + "<img src='#p'>", -1},
              {"image read aside", page + "<img src='#p'>", 60000}};
  for (const auto& language : languages) {
    if (*language.Tag) View->SetLanguage(language.Tag);
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(way.Name) + " in \"" + language.Tag + "\"");
      Core().GetContainer().DecodeWaitMs = way.WaitMs;
      View->AddImage("p", svg);
      Load(way.Html);
      EXPECT_EQ(View->grab().toImage().pixelColor(150, 100), language.Colour);
    }
  }
}

// A page shown again after a change of the view's language shows the child of the new language in
// an SVG image: one read for the former language on the view's thread or on a worker, and one
// whose worker was still reading it for the former language at the change (held there until the
// page is shown again), whose result is not taken. The broken view keeps, or takes, the former
// language's picture.
TEST_F(HtmlView, AnImageReadForAnotherLanguageIsReadAgainForTheViewsOwn) {
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='400'><switch>"
      "<rect systemLanguage='en' width='400' height='400' fill='#0000ff'/>"
      "<rect width='400' height='400' fill='#ff0000'/></switch></svg>";
  const std::string page = "<body style='margin:0'><img src='#p'>";
  const struct {
    const char* Name;
    int WaitMs;
    bool Hold;  // the first worker holds its job until the page has been shown again
  } ways[] = {{"read on the view's thread", -1, false},
              {"read aside and waited for", 60000, false},
              {"still being read aside", 0, true}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Name);
    std::promise<void> open;
    const std::shared_future<void> gate = open.get_future().share();
    const auto taken = std::make_shared<std::atomic<int>>(0);
    struct TRelease {
      std::promise<void>& Open;
      bool Opened = false;
      void Now() {
        if (!Opened) Open.set_value();
        Opened = true;
      }
      ~TRelease() {
        Now();
        TOrlixWorkerJob::SetBeforeWork(nullptr);
      }
    } release{open};
    if (way.Hold) {
      TOrlixWorkerJob::SetBeforeWork([gate, taken](TOrlixWorkerJob&) {
        if ((*taken)++ == 0) gate.wait();
      });
    }
    View->SetLanguage("en");
    Core().GetContainer().DecodeWaitMs = way.WaitMs;
    View->AddImage("p", svg);
    Load(page);
    if (way.Hold) {
      EXPECT_TRUE(Core().HasPendingDecodes());
    }
    View->SetLanguage("ja");
    Load(page);
    release.Now();
    // A working worker reads the picture in milliseconds; a job lost on the way never ends.
    for (int i = 0; i < 12000 && Core().HasPendingDecodes(); ++i) {
      QThread::msleep(5);
      Clock.Advance(TOrlixHtmlViewCore::kDecodeCheckMs);
    }
    EXPECT_FALSE(Core().HasPendingDecodes());
    EXPECT_EQ(View->grab().toImage().pixelColor(150, 100), QColor(255, 0, 0));
  }
}

// The view reads pictures and decodes animations on a worker thread: loading, layout and painting
// return while the work is still counted as under way (the result reaches the page only at the
// view's next check, however fast the worker is), and the check then lays the page out with it.
TEST_F(HtmlView, PicturesAreReadOffThePaintPathAndShownWhenDone) {
  struct TCase {
    const char* File;
    const char* Make;  // shell commands in a fresh folder ("M" is ImageMagick)
    int Frames;        // 0: a still picture
  } cases[] = {
      {"a.gif", "M -size 20x10 xc:red xc:blue -loop 0 a.gif", 2},
      {"a.svg",
       "printf '<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\"><rect width=\"20\" "
       "height=\"10\" fill=\"red\"/></svg>' >a.svg",
       0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    pnxtest::TTempDir dir;
    pnxtest::RunOk(imgtest::Shell(dir.Path(), c.Make));
    TOrlixNativeContainer& container = Core().GetContainer();
    EXPECT_GE(container.DecodeWaitMs, 0);  // the window's view reads aside
    container.DecodeWaitMs = 0;
    View->LoadHtml(std::string("<img id=i src='") + c.File + "'>", dir.Path());
    Core().LayoutIfNeeded();
    View->grab();
    EXPECT_TRUE(container.HasPendingDecodes());
    TOrlixElement* img = View->GetDocument()->FindById("i");
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->GetFirstRenderItem()->GetPlacement().Width, 0);
    for (int i = 0; i < 2000 && container.HasPendingDecodes(); ++i) {
      QThread::msleep(5);
      Clock.Advance(TOrlixHtmlViewCore::kDecodeCheckMs);
    }
    ASSERT_FALSE(container.HasPendingDecodes());
    Core().LayoutIfNeeded();
    img = View->GetDocument()->FindById("i");
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->GetFirstRenderItem()->GetPlacement().Width, 20);
    TOrlixAnimatedImage* animation = container.GetAnimatedImage(c.File, "");
    EXPECT_EQ(animation != nullptr ? animation->FrameCount() : 0, c.Frames);
    EXPECT_EQ(View->grab().toImage().pixelColor(18, 12), QColor(255, 0, 0));
  }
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
