// Differential pixel tests: every picture of tests/orlix/svg/diff is rendered at 100 x 100 by our
// renderer and by rsvg-convert (a peer renderer), both on a transparent background; the share of
// pixels whose premultiplied channels differ by more than an anti-aliasing tolerance must stay
// below 1% (text compared after averaging, as the table says why).
//
// Stroke ends and curves are compared with Chromium instead (tests/orlix/svg-chromium.test.sh).
// Deliberate differences kept out of these pictures (the table tests cover them): nested svg,
// symbol and marker view boxes scale each axis on its own (preserveAspectRatio is not read); mid
// markers are not drawn; a mask without an image is a hard clip of its shapes, not a luminance
// mask; var() fallbacks in colours are resolved; mix-blend-mode drops the fill on a canvas that
// cannot blend; SVG images are drawn as vectors at the size asked, where rsvg-convert scales a
// raster made at the image's own size.
#include <QImage>
#include <algorithm>
#include <cstdlib>

#include "tests/orlix/paint/CanvasFixture.h"
#include "tests/support/TestSupport.h"
#include "ui/orlix/svg/Orlix.SvgRenderer.Canvas.h"

namespace {

constexpr int kSide = 100;
constexpr int kTolerance = 40;  // of 255, per premultiplied channel: edge coverage may differ this much
constexpr double kMaxShare = 0.01;

struct TDiffCase {
  const char* File;
  bool Blur;        // compare 3 x 3 box averages: glyph edges differ, glyph places must not
  const char* Why;  // the deliberate difference behind the blur
};

const TDiffCase kFiles[] = {
    {"shapes", false, ""},
    {"paths", false, ""},
    {"transforms", false, ""},
    {"styles", false, ""},
    {"gradients", false, ""},
    {"patterns", false, ""},
    {"clipmask", false, ""},
    {"markers", false, ""},
    {"switch", false, ""},
    {"image", false, ""},
    // Stops with opacity mix in straight colour; currentColor in stops and paint fallbacks; quoted
    // references; negative corner radii; a radial focal point and spread; bitmap edges snapped in
    // device pixels under a view box scale.
    {"gradient-alpha", false, ""},
    {"paint-values", false, ""},
    {"image-snap", false, ""},
    // Both draw DejaVu Sans at the same places, but Qt's and cairo's glyph rasterisers hint and
    // anti-alias the outlines differently (3% of this picture's pixels); averaged over 3 x 3
    // blocks the edges agree, while a run drawn in the wrong place would still show. rsvg-convert
    // takes only the first of several x values on a tspan, so per-glyph lists are left to the
    // table tests.
    {"text", true, "glyph rasterisation"},
    // A tspan with display: none is neither drawn nor advances (block glyphs, so a drawn one shows).
    {"text-hidden", true, "glyph rasterisation"},
};

class SvgAgainstRsvg : public testing::TestWithParam<TDiffCase> {};

// Each pixel becomes the average of the 3 x 3 block around it (premultiplied channels).
QImage Blurred(const QImage& in) {
  QImage out = in;
  for (int y = 0; y < in.height(); ++y) {
    for (int x = 0; x < in.width(); ++x) {
      int sum[4] = {0, 0, 0, 0}, n = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (!in.valid(x + dx, y + dy)) continue;
          const QRgb p = in.pixel(x + dx, y + dy);
          sum[0] += qRed(p), sum[1] += qGreen(p), sum[2] += qBlue(p), sum[3] += qAlpha(p);
          ++n;
        }
      }
      out.setPixel(x, y, qRgba(sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n));
    }
  }
  return out;
}

QImage Ours(const std::string& path) {
  const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(path);
  TOrlixQtCanvas canvas;
  TOrlixSvgCanvasRenderer r(canvas);
  float w = 0, h = 0;
  if (!r.LoadFromText(reinterpret_cast<const char*>(bytes.data()), bytes.size(), w, h)) return {};
  canvas.BeginBitmapRender(kSide, kSide, TOrlixWebColor::Transparent);
  r.Draw(0, 0, kSide, kSide);
  QImage out = canvas.RenderImage()->convertToFormat(QImage::Format_ARGB32_Premultiplied);
  canvas.EndBitmapRender();
  return out;
}

TEST_P(SvgAgainstRsvg, PixelsAgree) {
  PNX_REQUIRE_TOOL("rsvg-convert");
  const TDiffCase& c = GetParam();
  const std::string svg = std::string(PNX_SOURCE_DIR) + "/tests/orlix/svg/diff/" + c.File + ".svg";
  pnxtest::TTempDir dir;
  const std::string ref = dir / "ref.png";
  // The renderer's language is English unless its host sets another; the oracle reads the
  // language from LANGUAGE.
  pnxtest::RunOk("LANGUAGE=en rsvg-convert -w 100 -h 100 -o " + pnxtest::Quote(ref) + " " + pnxtest::Quote(svg));
  QImage theirs = QImage(QString::fromStdString(ref)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage ours = Ours(svg);
  ASSERT_EQ(theirs.size(), QSize(kSide, kSide));
  ASSERT_EQ(ours.size(), QSize(kSide, kSide));
  if (c.Blur) {
    theirs = Blurred(theirs);
    ours = Blurred(ours);
  }
  int differing = 0;
  for (int y = 0; y < kSide; ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(ours.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(theirs.constScanLine(y));
    for (int x = 0; x < kSide; ++x) {
      const int d = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                              std::abs(qBlue(a[x]) - qBlue(b[x])), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
      if (d > kTolerance) ++differing;
    }
  }
  const double share = double(differing) / (kSide * kSide);
  if (share >= kMaxShare && std::getenv("PNX_SVG_DIFF_DIR") != nullptr) {  // pictures to look at
    const std::string stem = std::string(std::getenv("PNX_SVG_DIFF_DIR")) + "/" + c.File;
    ours.save(QString::fromStdString(stem + "-ours.png"));
    theirs.save(QString::fromStdString(stem + "-rsvg.png"));
  }
  EXPECT_LT(share, kMaxShare) << c.File << ": " << differing << " pixels differ" << (*c.Why ? " (" : "") << c.Why
                              << (*c.Why ? ")" : "");
}

INSTANTIATE_TEST_SUITE_P(Files, SvgAgainstRsvg, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<TDiffCase>& info) {
                           std::string name = info.param.File;  // test names take no '-'
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
