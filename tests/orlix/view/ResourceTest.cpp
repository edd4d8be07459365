// The native container's resource loading: URL rules, images with their caches and failure
// back-off, imported style sheets and web fonts, and pages whose resources are missing, damaged or
// hostile.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/orlix/images/ImageOracles.h"
#include "tests/orlix/view/FakeClock.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/images/Orlix.AnimatedImage.h"
#include "ui/orlix/paint/Orlix.Canvas.Qt.h"
#include "ui/orlix/view/Orlix.HtmlViewCore.h"
#include "ui/orlix/view/Orlix.NativeContainer.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the bytes its allocator hands out (its public interface; GCC
// ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#elif !defined(_WIN32)
#include <malloc.h>
#endif

namespace {

// Bytes of the heap in use now (the sanitizer's allocator when it runs, else glibc's). The
// Windows C run-time keeps no such count: there it is 0, and the memory bounds hold trivially.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#elif defined(_WIN32)
  return 0;
#else
  return mallinfo2().uordblks;
#endif
}

std::string PngBytes(int w, int h, QColor color) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

void WriteFile(const QString& path, const std::string& bytes) {
  std::ofstream out(path.toStdString(), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Base64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

// Records the family list of every font it makes.
class TResourceRecordingCanvas : public TOrlixQtCanvas {
 public:
  TOrlixFontHandle CreateFont(const TOrlixFontDescription& desc, TOrlixFontMetrics& metrics) override {
    Families.push_back(desc.Family);
    return TOrlixQtCanvas::CreateFont(desc, metrics);
  }
  std::vector<std::string> Families;
};

class Resources : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Host.Now = [this] { return Clock.NowMs(); };
  }
  QString Path(const char* name) const { return Dir.filePath(name); }
  std::string Folder() const { return Dir.path().toStdString(); }

  QTemporaryDir Dir;
  viewtest::TFakeClock Clock;
  TResourceRecordingCanvas Canvas;
  TOrlixNativeContainer Host{Canvas};
};

TEST_F(Resources, UrlsResolveByTheirForm) {
  struct TCase {
    const char *Base, *Url, *Expected;
  } cases[] = {
      {"/srv/pages", "img/a%20b.png", "/srv/pages/img/a b.png"},
      {"/srv/pages/", "a.png", "/srv/pages/a.png"},
      {"/srv/pages", "/abs/x%41.png", "/abs/xA.png"},
      {"/srv/pages", "//cdn.example/x.png", "https://cdn.example/x.png"},
      {"/srv/pages", "https://example.org/a.png", "https://example.org/a.png"},
      {"/srv/pages", "bad%zzescape", "/srv/pages/bad%zzescape"},
      {"https://example.org/docs/guide/page.html", "../img/a.png", "https://example.org/docs/img/a.png"},
      {"https://example.org/docs/page.html", "/top.css", "https://example.org/top.css"},
      {"https://example.org/docs/page.html", "x.png?v=2", "https://example.org/docs/x.png?v=2"},
      {"", "plain.png", "plain.png"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Host.ExpandUrl(c.Url, c.Base), c.Expected) << c.Base << " + " << c.Url;
  // A base that names the page file itself stands for its folder.
  WriteFile(Path("page.html"), "<p>x</p>");
  EXPECT_EQ(Host.ExpandUrl("a.png", Path("page.html").toStdString()), Folder() + "/a.png");
  // Memory, resource and data references stay as written.
  for (const char* kept : {"#logo", "@ICON_SVG", "data:image/png;base64,AAAA"})
    EXPECT_EQ(Host.ResolveReference(kept, "/srv"), kept);
  EXPECT_TRUE(TOrlixNativeContainer::HasFetchScheme("https://x/y"));
  EXPECT_FALSE(TOrlixNativeContainer::HasFetchScheme("C:/x/y"));
  EXPECT_FALSE(TOrlixNativeContainer::HasFetchScheme("DATA:x"));
}

TEST_F(Resources, ImagesFromFilesDataAndMemoryAreDecodedOnce) {
  WriteFile(Path("red.png"), PngBytes(6, 4, Qt::red));
  Host.BaseUrl = Folder();
  const std::string data = "data:image/png;base64," + Base64(PngBytes(3, 5, Qt::blue));
  Host.AddImage("logo", PngBytes(7, 2, Qt::green));
  struct TCase {
    std::string Url;
    float W, H;
  } cases[] = {{"red.png", 6, 4}, {data, 3, 5}, {"#logo", 7, 2}};
  for (const TCase& c : cases) {
    const int before = Host.Stats.Decodes;
    for (int i = 0; i < 3; ++i) {
      TOrlixSize size;
      Host.GetImageSize(c.Url, "", size);
      EXPECT_EQ(size.Width, c.W) << c.Url.substr(0, 30);
      EXPECT_EQ(size.Height, c.H);
    }
    EXPECT_EQ(Host.Stats.Decodes, before + 1) << c.Url.substr(0, 30);
  }
  // A page change keeps the memory image and drops the URL images.
  Host.ReleaseUrlImages();
  TOrlixSize size;
  Host.GetImageSize("#logo", "", size);
  Host.GetImageSize("red.png", "", size);
  EXPECT_EQ(Host.Stats.Decodes, 4);
  // A second AddImage under the name replaces the first.
  Host.AddImage("logo", PngBytes(9, 9, Qt::black));
  Host.GetImageSize("#logo", "", size);
  EXPECT_EQ(size.Width, 9);
}

TEST_F(Resources, ProgramResourcesAreNamedWithAnAt) {
  TOrlixSize size;
  Host.GetImageSize("@TEST_SVG", "", size);
  EXPECT_EQ(size.Width, 24);
  EXPECT_EQ(size.Height, 16);
  Host.GetImageSize("@NO_SUCH_PICTURE", "", size);
  EXPECT_EQ(size.Width, 0);
}

TEST_F(Resources, PrefersDarkFollowsTheSchemeOrTheSystemTest) {
  TOrlixMediaFeatures f;
  Host.ColorScheme = ocsDark;
  Host.GetMediaFeatures(f);
  EXPECT_TRUE(f.PrefersDark);
  Host.ColorScheme = ocsLight;
  Host.GetMediaFeatures(f);
  EXPECT_FALSE(f.PrefersDark);
  Host.ColorScheme = ocsAuto;
  const QPalette saved = QGuiApplication::palette();
  for (const auto& [window, dark] : {std::pair{QColor(32, 32, 32), true}, std::pair{QColor(Qt::white), false}}) {
    QPalette p = saved;
    p.setColor(QPalette::Window, window);
    QGuiApplication::setPalette(p);
    Host.GetMediaFeatures(f);
    EXPECT_EQ(f.PrefersDark, dark) << window.name().toStdString();
  }
  QGuiApplication::setPalette(saved);
  // The desktop program's dark-mode decision, once set, is the one that counts.
  TOrlixNativeContainer::SystemDarkTest = [] { return true; };
  Host.GetMediaFeatures(f);
  TOrlixNativeContainer::SystemDarkTest = nullptr;
  EXPECT_TRUE(f.PrefersDark);
}

TEST_F(Resources, AFailedImageIsRetriedOnlyAfterFiveSeconds) {
  Host.BaseUrl = Folder();
  TOrlixSize size;
  Host.GetImageSize("late.png", "", size);
  Host.GetImageSize("late.png", "", size);
  EXPECT_EQ(Host.Stats.ImageAttempts, 1);
  WriteFile(Path("late.png"), PngBytes(2, 2, Qt::red));
  Clock.Advance(4900);
  Host.GetImageSize("late.png", "", size);
  EXPECT_EQ(size.Width, 0);
  EXPECT_EQ(Host.Stats.ImageAttempts, 1);
  Clock.Advance(1100);
  Host.GetImageSize("late.png", "", size);
  EXPECT_EQ(size.Width, 2);
  EXPECT_EQ(Host.Stats.ImageAttempts, 2);
}

TEST_F(Resources, ImportedSheetsAreReadOnceAndLoopsEnd) {
  WriteFile(Path("a.css"), "@import url(\"b.css\");\n#x { color: rgb(0, 128, 0) }\n");
  WriteFile(Path("b.css"), "@import 'a.css';\n#y { color: rgb(0, 0, 255) }\n");
  Host.BaseUrl = Folder();
  const std::string html =
      "<link rel=stylesheet href=a.css><style>@charset \"utf-8\"; @import \"a.css\"; @import 'b.css' screen;"
      " #z { color: rgb(255, 0, 0) }</style><p id=x>x</p><p id=y>y</p><p id=z>z</p>";
  const auto doc = TOrlixDocument::CreateFromString(html, &Host, "", "");
  EXPECT_EQ(Host.Stats.CssReads, 2);
  const std::string styles = DocumentStyleText(*doc, {"color"});
  EXPECT_NE(styles.find("p#x color: rgb(0, 128, 0);"), std::string::npos) << styles;
  EXPECT_NE(styles.find("p#y color: rgb(0, 0, 255);"), std::string::npos) << styles;
  EXPECT_NE(styles.find("p#z color: rgb(255, 0, 0);"), std::string::npos) << styles;
  EXPECT_EQ(OrlixLeadingImports("@import url( 'q.css' ) print; @import \"r.css\"; p{} @import 's.css';").size(), 2u);
}

// The view keeps imported sheets until its next LoadHtml: a reload for a new user sheet reads
// nothing again, a new page reads every sheet once more (it may have been edited).
TEST_F(Resources, TheViewReadsImportedSheetsOncePerLoad) {
  WriteFile(Path("a.css"), "@import 'b.css'; #x { color: rgb(0, 128, 0) }");
  WriteFile(Path("b.css"), "#y { color: rgb(0, 0, 255) }");
  viewtest::TFakeClock clock;
  TOrlixQtCanvas canvas;
  TOrlixHtmlViewCore core(canvas, clock);
  const std::string html = "<link rel=stylesheet href=a.css><style>@import 'b.css';</style><p id=x>x</p>";
  core.LoadHtml(html, Folder());
  EXPECT_EQ(core.GetContainer().Stats.CssReads, 2);
  core.SetUserCss("p { margin: 0 }");
  core.Reload();
  EXPECT_EQ(core.GetContainer().Stats.CssReads, 2);
  WriteFile(Path("b.css"), "#y { color: rgb(255, 0, 0) }");
  core.LoadHtml(html, Folder());
  EXPECT_EQ(core.GetContainer().Stats.CssReads, 4);
}

class WebFonts : public Resources {
 protected:
  void SetUp() override {
    Resources::SetUp();
    const QString fonts = "/usr/share/fonts/truetype/dejavu/";
    for (const char* name : {"DejaVuSansMono.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf"}) {
      if (!QFile::exists(fonts + name)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
      QFile::copy(fonts + name, Path(name));
    }
    WriteFile(Path("notafont.ttf"), std::string(4096, 'x'));
  }
  // The family list the canvas was asked for when the page's paragraph got its font.
  std::string FamilyFor(const std::string& css) {
    Canvas.Families.clear();
    Host.BaseUrl = Folder();
    Doc = TOrlixDocument::CreateFromString(Faces + "<p style=\"" + css + "\">x</p>", &Host, "", "");
    Doc->Render(300);
    for (const std::string& f : Canvas.Families) {
      if (f.find("Face") == std::string::npos && f.find("DejaVu") != std::string::npos) return f;
    }
    return Canvas.Families.empty() ? "" : Canvas.Families.back();
  }

  const std::string Faces =
      "<style>@font-face { font-family: Face; src: url(notafont.ttf); font-weight: 100 }"
      "@font-face { font-family: Face; src: url(DejaVuSansMono.ttf); font-weight: 400 }"
      "@font-face { font-family: Face; src: url(DejaVuSans-Bold.ttf); font-weight: 700 }"
      "@font-face { font-family: Face; src: url(DejaVuSerif.ttf); font-style: italic; font-weight: 400 }</style>";
  std::unique_ptr<TOrlixDocument> Doc;
};

TEST_F(WebFonts, TheFaceIsPickedByWeightAndStylePenalties) {
  // A face that is not a font fails and the next best face is taken; names with a space are quoted.
  EXPECT_EQ(FamilyFor("font-family: Face, serif; font-weight: 100"), "\"DejaVu Sans Mono\", serif");
  EXPECT_EQ(FamilyFor("font-family: 'Face'; font-weight: 700"), "\"DejaVu Sans\"");
  EXPECT_EQ(FamilyFor("font-family: Face; font-weight: 500"), "\"DejaVu Sans Mono\"");
  EXPECT_EQ(FamilyFor("font-family: Face; font-weight: 900; font-style: italic"), "\"DejaVu Serif\"");
  EXPECT_EQ(FamilyFor("font-family: Other, sans-serif"), "Other,sans-serif");  // as the style gives it
}

// A face whose source is a data: URI is loaded from memory like a file's; so is one the
// application fetches. A source the fetch declines falls through to the next.
TEST_F(WebFonts, FacesLoadFromMemory) {
  QFile bold(Path("DejaVuSans-Bold.ttf"));
  ASSERT_TRUE(bold.open(QIODevice::ReadOnly));
  const std::string bytes = bold.readAll().toStdString();
  Host.FetchUrlHandler = [&](const std::string& url, std::string& out) {
    if (url != "https://fonts.example/serif.ttf") return false;
    QFile serif(Path("DejaVuSerif.ttf"));
    if (!serif.open(QIODevice::ReadOnly)) return false;
    out = serif.readAll().toStdString();
    return true;
  };
  const std::string faces = "<style>@font-face { font-family: Mem; src: url(data:font/ttf;base64," + Base64(bytes) +
                            ") }@font-face { font-family: Got; src: url(https://fonts.example/none.ttf),"
                            " url(https://fonts.example/serif.ttf) }</style>";
  Host.BaseUrl = Folder();
  for (const auto& [family, expected] : {std::pair{"Mem", "\"DejaVu Sans\""}, std::pair{"Got", "\"DejaVu Serif\""}}) {
    Canvas.Families.clear();
    Doc = TOrlixDocument::CreateFromString(faces + "<p style='font-family: " + family + "'>x</p>", &Host, "", "");
    Doc->Render(300);
    EXPECT_NE(std::find(Canvas.Families.begin(), Canvas.Families.end(), expected), Canvas.Families.end()) << family;
  }
}

TEST_F(WebFonts, LoadedFacesGoWithTheirPage) {
  viewtest::TFakeClock clock;
  TOrlixQtCanvas canvas;
  TOrlixHtmlViewCore core(canvas, clock);
  core.Host.GetClientWidth = [] { return 300.0f; };
  core.Host.GetClientHeight = [] { return 200.0f; };
  core.LoadHtml(Faces + "<p style='font-family: Face'>x</p>", Folder());
  core.LayoutIfNeeded();
  std::vector<int> ids;
  for (const auto& e : core.GetDocument()->GetFontFaces().Entries) {
    if (e->Loaded) ids.push_back(static_cast<int>(reinterpret_cast<uintptr_t>(e->FontHandle)) - 1);
  }
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_FALSE(QFontDatabase::applicationFontFamilies(ids[0]).isEmpty());
  core.LoadHtml("<p>next page</p>", "");
  EXPECT_TRUE(QFontDatabase::applicationFontFamilies(ids[0]).isEmpty());
}

// A page's pictures decode their frames from one budget: each keeps its first frame while whole
// frames fit (the budget less its reserve) and of the others what fits in half of what was left,
// so the next picture still moves; a picture whose first frame does not fit keeps a reduced copy
// from the reserve, still, at its own size; every frame gives its bytes back when it goes. On the
// view's thread and on a worker's alike.
TEST_F(Resources, AnimationsOfAPageShareOneFrameBudget) {
  if (!pnxtest::HaveTool(imgtest::Magick())) GTEST_SKIP() << "ImageMagick is not installed";
  pnxtest::RunOk(imgtest::Shell(Folder(),
                                "for f in a b c; do M -size 20x10 xc:red xc:lime xc:blue xc:white "
                                "xc:black -loop 0 $f.gif; done"));
  Host.BaseUrl = Folder();
  const uint64_t frame = 20 * 10 * 4;
  auto frames = [this](const char* url) {
    const TOrlixAnimatedImage* a = Host.GetAnimatedImage(url, "");
    return a != nullptr ? a->FrameCount() : 0;
  };
  for (const int wait : {-1, 60000}) {  // on this thread; on a worker, waited for
    SCOPED_TRACE(wait);
    Host.DecodeWaitMs = wait;
    Host.SetFrameBudget(7 * frame, 4);  // whole frames up to 6.125, a reduced copy 4 x 2 pixels
    EXPECT_EQ(frames("a.gif"), 4);      // 1 + 3 of the 6.125 left
    EXPECT_EQ(frames("b.gif"), 2);      // 1 + 1 of the 2.125 left
    EXPECT_EQ(Host.FrameBudget()->Used(), 6 * frame);
    EXPECT_EQ(frames("c.gif"), 0);  // no whole frame left: its first frame reduced, still
    TOrlixSize size;
    Host.GetImageSize("c.gif", "", size);
    EXPECT_EQ(size.Width, 20);
    EXPECT_EQ(size.Height, 10);
    EXPECT_EQ(Host.FrameBudget()->Used(), 6 * frame + 4 * 2 * 4);
    Host.ReleaseUrlImages();
    EXPECT_EQ(Host.FrameBudget()->Used(), 0u);
    EXPECT_EQ(frames("c.gif"), 4);
    Host.ReleaseUrlImages();
  }
  // Under the page's own budget every frame stays.
  Host.SetFrameBudget(kOrlixMaxPageFrameBytes);
  EXPECT_EQ(frames("a.gif"), 5);
  EXPECT_EQ(Host.FrameBudget()->Used(), 5 * frame);
}

// A page of six 40 x 40 pictures, one above the other, in a view of 100 x 240, painted into an
// image; the view's timer is a fake clock's.
struct TPicturePage {
  viewtest::TFakeClock Clock;
  TOrlixQtCanvas Canvas;
  TOrlixHtmlViewCore Core{Canvas, Clock};
  QImage Target{100, 240, QImage::Format_ARGB32_Premultiplied};

  TPicturePage(int wait, uint64_t budget, const std::string& html, const std::string& folder) {
    Core.Host.GetClientWidth = [] { return 100.0f; };
    Core.Host.GetClientHeight = [] { return 240.0f; };
    Core.GetContainer().DecodeWaitMs = wait;
    Core.GetContainer().SetFrameBudget(budget, 30);
    Core.LoadHtml(html, folder);
    Core.LayoutIfNeeded();
    Core.PauseAnimations();  // each shows its first frame
    Canvas.SetSize(100, 240, 1);
  }
  // Paints the rows from Top to Bottom on white.
  void Paint(int top = 0, int bottom = 240) {
    Target.fill(Qt::white);
    Core.Paint(&Target, TOrlixPosition::Make(0, float(top), 100, float(bottom - top)));
  }
  // Lets the workers end and the view take what they made.
  void Settle() {
    for (int i = 0; i < 2000 && Core.HasPendingDecodes(); ++i) {
      QThread::msleep(5);
      Clock.Advance(TOrlixHtmlViewCore::kDecodeCheckMs);
    }
  }
  QColor Shown(int i) const { return Target.pixelColor(20, 40 * i + 20); }
};

// However many pictures a page holds, what it keeps of them stays within its budget, first frames
// included, and every one of them is shown: past the whole frames as a reduced copy, and past the
// reserve from a copy decoded at the size drawn (an img and a background alike), once, not at every
// paint. The window's view never decodes one while it paints: the copy is made on a worker and the
// view painted again when it is ready. Each picture's first frame is one colour, so a copy
// stretched to the box shows it exactly.
TEST_F(Resources, PicturesPastTheFrameBudgetAreAllShown) {
  if (!pnxtest::HaveTool(imgtest::Magick())) GTEST_SKIP() << "ImageMagick is not installed";
  const char* colours[] = {"red", "lime", "blue", "yellow", "magenta", "cyan"};
  const QColor expected[] = {QColor(255, 0, 0),   QColor(0, 255, 0),   QColor(0, 0, 255),
                             QColor(255, 255, 0), QColor(255, 0, 255), QColor(0, 255, 255)};
  std::string make, html = "<body style='margin:0'>";
  for (int i = 0; i < 6; ++i) {
    const std::string name = "p" + std::to_string(i) + ".gif";
    make += "M -size 40x40 xc:" + std::string(colours[i]) + " xc:black -loop 0 " + name + "; ";
    html += i < 5 ? "<img src=" + name + " style='display:block'>"
                  : "<div style='width:40px;height:40px;background:url(" + name + ")'></div>";
  }
  pnxtest::RunOk(imgtest::Shell(Folder(), make));
  // Whole frames up to 3.5: p0 plays 2, p1 keeps 1, p2 a 30 x 30 copy, p3 to p5 keep nothing.
  const uint64_t frame = 40 * 40 * 4, copy = 30 * 30 * 4, budget = 4 * frame;
  for (const int wait : {-1, 60000}) {  // a bitmap render; the window's view, which reads aside
    SCOPED_TRACE(wait);
    TPicturePage page(wait, budget, html, Folder());
    const TOrlixNativeContainer& host = page.Core.GetContainer();
    EXPECT_LE(host.FrameBudget()->Used(), host.FrameBudget()->Limit());
    EXPECT_EQ(host.FrameBudget()->Used(), 3 * frame + copy);
    const TOrlixAnimatedImage* first = page.Core.GetContainer().GetAnimatedImage("p0.gif", "");
    EXPECT_EQ(first != nullptr ? first->FrameCount() : 0, 2);
    EXPECT_EQ(page.Core.GetContainer().GetAnimatedImage("p1.gif", ""), nullptr);
    if (wait >= 0) {
      const uint64_t composed = OrlixFramesComposedOnThisThread();
      page.Paint();
      EXPECT_EQ(OrlixFramesComposedOnThisThread(), composed);  // nothing decoded while painting
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(page.Shown(i), i < 3 ? expected[i] : QColor(Qt::white)) << colours[i];
      }
      EXPECT_TRUE(page.Core.HasPendingDecodes());
      page.Settle();
      ASSERT_FALSE(page.Core.HasPendingDecodes());
    }
    for (int round = 0; round < 2; ++round) {
      const uint64_t composed = OrlixFramesComposedOnThisThread();
      page.Paint();
      if (round == 1 || wait >= 0) {
        EXPECT_EQ(OrlixFramesComposedOnThisThread(), composed);  // the copies stay
      }
      for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(colours[i]);
        EXPECT_EQ(page.Shown(i), expected[i]);
        EXPECT_EQ(page.Target.pixelColor(2, 40 * i + 2), expected[i]);
        EXPECT_EQ(page.Target.pixelColor(50, 40 * i + 20), QColor(Qt::white));  // at its own size, 40 px
      }
    }
    EXPECT_FALSE(page.Core.HasPendingDecodes());
    EXPECT_EQ(host.FrameBudget()->Used(), 3 * frame + copy);
    EXPECT_EQ(page.Canvas.DeferredPictures().HeldBytes(), 3 * copy);  // at most the reduced side, 30 px
  }
  // Room for two copies: a paint of the three leaves the last blank rather than take the room of a
  // copy it draws, and asks no more; a paint of it alone takes the room of the copy drawn longest
  // ago.
  TPicturePage page(60000, budget, html, Folder());
  page.Canvas.DeferredPictures().Limit = 2 * copy;
  page.Paint();
  page.Settle();
  page.Paint();
  EXPECT_EQ(page.Shown(3), expected[3]);
  EXPECT_EQ(page.Shown(4), expected[4]);
  EXPECT_EQ(page.Shown(5), QColor(Qt::white));
  EXPECT_FALSE(page.Core.HasPendingDecodes());
  page.Paint(200, 240);
  page.Settle();
  page.Paint(200, 240);
  EXPECT_EQ(page.Shown(5), expected[5]);
  EXPECT_EQ(page.Canvas.DeferredPictures().HeldBytes(), 2 * copy);
}

TEST_F(Resources, APageWithBadResourcesStillShows) {
  std::string damaged = PngBytes(40, 40, Qt::red);
  damaged.resize(damaged.size() / 2);
  WriteFile(Path("damaged.png"), damaged);
  WriteFile(Path("loop.css"), "@import 'loop.css'; p { color: red }");
  WriteFile(Path("junk.ttf"), "this is not a font at all");
  // 8 MB of data URI whose bytes are no image: large beside everything else on the page, so a copy
  // of it would show in the heap. (A URI above the resource bound: the next test.)
  const std::string huge = "data:image/png;base64," + std::string(8u << 20, 'A');
  const std::string html =
      "<style>@import 'loop.css'; @font-face { font-family: J; src: url(junk.ttf) }</style>"
      "<p style='font-family: J'>text</p><img src=missing.png alt=gone><img src=damaged.png>"
      "<img src='" +
      huge + "'><p id=last>end</p>";
  viewtest::TFakeClock clock;
  TOrlixQtCanvas canvas;
  TOrlixHtmlViewCore core(canvas, clock);
  core.Host.GetClientWidth = [] { return 300.0f; };
  core.Host.GetClientHeight = [] { return 200.0f; };
  const size_t before = HeapInUse();
  core.LoadHtml(html, Folder());
  core.LayoutIfNeeded();
  ASSERT_NE(core.GetDocument(), nullptr);
  EXPECT_NE(core.GetDocument()->FindById("last"), nullptr);
  EXPECT_GT(core.GetContentHeight(), 20);
  EXPECT_EQ(core.GetContainer().Stats.CssReads, 1);
  QImage target(300, 200, QImage::Format_ARGB32_Premultiplied);
  canvas.SetSize(300, 200, 1);
  core.Paint(&target, TOrlixPosition::Make(0, 0, 300, 200));
  EXPECT_EQ(core.GetContainer().Stats.Decodes, 2);  // the damaged file and the URI's bytes
  // Memory stays bounded by the page's size: the view keeps its text, the image element its
  // attribute and its source, and nothing decoded from the URI nor a copy of it as a cache key.
  // Trying the images again once the failure back-off is over keeps no more.
  const size_t once = HeapInUse();
  std::printf("heap: +%zu MB for a %zu MB page\n", (once - before) >> 20, html.size() >> 20);
  EXPECT_LT(once - before, 4 * html.size());
  EXPECT_LT(core.GetContainer().ResolveReference(huge, "").size(), 64u);
  clock.Advance(6000);
  for (int round = 0; round < 3; ++round) {
    for (const std::string& url : {huge, std::string("damaged.png"), std::string("missing.png")}) {
      TOrlixSize size;
      core.GetContainer().GetImageSize(url, "", size);
      EXPECT_EQ(size.Width, 0);
    }
  }
  EXPECT_EQ(core.GetContainer().Stats.Decodes, 4);  // once more each after the back-off, then not again
  EXPECT_LT(HeapInUse(), once + (16u << 20));
}

// A data URI just above the resource bound is refused before its payload is decoded, and the
// host keeps no copy of it: not as a cache key, not as the failure record, on any retry.
TEST_F(Resources, ADataUriAboveTheBoundIsNeitherDecodedNorKept) {
  const std::string prefix = "data:image/png;base64,";
  const std::string huge = prefix + std::string(kMaxResourceBytes / 3 * 4 + 4097 - prefix.size(), 'A');
  viewtest::TFakeClock clock;
  Host.Now = [&clock] { return clock.NowMs(); };
  const size_t before = HeapInUse();
  for (int round = 0; round < 3; ++round) {
    TOrlixSize size;
    Host.GetImageSize(huge, "", size);
    EXPECT_EQ(size.Width, 0);
    clock.Advance(6000);
  }
  EXPECT_EQ(Host.Stats.Decodes, 0);
  EXPECT_EQ(Host.Stats.ImageAttempts, 3);
  EXPECT_LT(Host.ResolveReference(huge, "").size(), 64u);
  EXPECT_LT(HeapInUse(), before + (1u << 20));
}

}  // namespace
