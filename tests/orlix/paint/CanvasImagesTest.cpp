// Images of the Qt canvas: loading, premultiplied pixels, stretching, tiling, limits, encoders.
#include <zlib.h>

#include <QBuffer>
#include <QImageWriter>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/orlix/images/ImageOracles.h"
#include "tests/orlix/paint/CanvasFixture.h"
#include "tests/support/TestSupport.h"
#include "ui/orlix/paint/Orlix.Canvas.Loaders.h"

namespace {

std::string PngOf(const QImage& img) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "png").write(img);
  return bytes.toStdString();
}

// A 2 x 2 PNG: red, green / blue, half-transparent white.
QImage Quad() {
  QImage img(2, 2, QImage::Format_ARGB32);
  img.setPixelColor(0, 0, QColor(255, 0, 0));
  img.setPixelColor(1, 0, QColor(0, 255, 0));
  img.setPixelColor(0, 1, QColor(0, 0, 255));
  img.setPixelColor(1, 1, QColor(255, 255, 255, 128));
  return img;
}

void PutBE32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
}

}  // namespace

TEST(OrlixImageLoaders, PremultiplyFollowsTheRoundingRule) {
  uint8_t px[12] = {200, 100, 50, 128, 9, 9, 9, 0, 1, 2, 3, 255};
  PremultiplyBgra(px, 3);
  EXPECT_EQ(px[0], 100);  // (128 * 200 + 127) div 255
  EXPECT_EQ(px[1], 50);
  EXPECT_EQ(px[2], 25);
  EXPECT_EQ(px[4] + px[5] + px[6], 0);
  EXPECT_EQ(px[8], 1);
  EXPECT_EQ(px[10], 3);
}

// The quad PNG made an APNG of one frame (acTL and fcTL put before its image data): the loader
// makes an animation of premultiplied canvas images, its delay raised to 20 ms.
TEST_F(CanvasTest, LoadsAnAnimationAsPremultipliedFrames) {
  std::string png = PngOf(Quad());
  auto chunk = [](const std::string& type, const std::string& data) {
    std::string c(4, '\0');
    PutBE32(c, 0, uint32_t(data.size()));
    c += type + data + std::string(4, '\0');
    PutBE32(c, c.size() - 4, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), uInt(data.size() + 4))));
    return c;
  };
  std::string actl(8, '\0'), fctl(26, '\0');
  PutBE32(actl, 0, 1);
  PutBE32(fctl, 4, 2);
  PutBE32(fctl, 8, 2);
  png.insert(33, chunk("acTL", actl) + chunk("fcTL", fctl));
  const auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  TOrlixAnimatedImage* anim = canvas.LoadAnimatedImage(bytes(png), png.size());
  ASSERT_NE(anim, nullptr);
  ASSERT_EQ(anim->FrameCount(), 1);
  EXPECT_EQ(anim->GetFrame(0).Delay, 20);
  EXPECT_EQ(anim->LoopCount, 0);
  EXPECT_EQ(TOrlixQtCanvas::ImagePixels(anim->GetFrame(0).Image)->pixel(1, 1), qRgba(128, 128, 128, 128));
  canvas.FreeImage(anim->GetFrame(0).Image);
  delete anim;
  // Damaged image data: no animation, and no exception through the loader.
  png[png.find("IDAT") + 4] = 0;  // the zlib header
  EXPECT_EQ(canvas.LoadAnimatedImage(bytes(png), png.size()), nullptr);
}

// A picture kept as its first frame only (an animated WebP the toolkit does not read, a GIF or an
// APNG) is decoded up to that frame and no further, whole or shrunk to a size: a file of 40 frames
// composes one. The files are made at test time: the WebP and the APNG of 40 strips of a gradient
// from red, the GIF of one red frame 40 times.
TEST_F(CanvasTest, AFirstFrameIsDecodedAlone) {
  for (const std::string& tool :
       {imgtest::Magick(), std::string("img2webp"), std::string("apngasm"), std::string("gifsicle")}) {
    if (!pnxtest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  pnxtest::TTempDir dir;
  pnxtest::RunOk(imgtest::Shell(dir.Path(),
                                "M -size 64x1920 gradient:red-lime -crop 64x48 +repage f%02d.png && "
                                "img2webp -loop 0 -lossy f*.png -o a.webp >/dev/null 2>&1 && "
                                "apngasm a.png f*.png 1 10 >/dev/null && M -size 64x48 xc:red r.gif && "
                                "gifsicle --loopcount=forever $(for i in $(seq 40); do echo r.gif; done) -o a.gif"));
  for (const char* name : {"a.gif", "a.webp", "a.png"}) {
    SCOPED_TRACE(name);
    std::ifstream in(dir.Path() + "/" + name, std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto* data = reinterpret_cast<const uint8_t*>(file.data());
    TOrlixRawAnimation all;
    bool animated = false;
    ASSERT_TRUE(DecodeImageFile(data, file.size(), all, animated));
    EXPECT_EQ(all.Frames.size(), 40u);
    uint64_t composed = OrlixFramesComposedOnThisThread();
    TOrlixImageHandle first = canvas.LoadFirstFrame(data, file.size());
    EXPECT_EQ(OrlixFramesComposedOnThisThread() - composed, 1u);
    ASSERT_NE(first, nullptr);
    const QImage* pixels = TOrlixQtCanvas::ImagePixels(first);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->size(), QSize(64, 48));
    EXPECT_TRUE(Near(pixels->pixelColor(10, 10), 255, 0, 0)) << Text(pixels->pixelColor(10, 10));
    canvas.FreeImage(first);
    composed = OrlixFramesComposedOnThisThread();
    TOrlixRawAnimation shrunk;
    ASSERT_TRUE(DecodeFirstFrameToFit(data, file.size(), 16, 16, shrunk));
    EXPECT_EQ(OrlixFramesComposedOnThisThread() - composed, 1u);
    EXPECT_EQ(shrunk.Width, 16);
    EXPECT_EQ(shrunk.Height, 12);
  }
}

TEST_F(CanvasTest, LoadsStillImagesAsPremultipliedPixels) {
  pnxtest::TTempDir dir;
  const std::string path = dir.Path() + "/quad.PNG";
  std::ofstream(path, std::ios::binary) << PngOf(Quad());
  TOrlixImageHandle img = canvas.LoadImage(path);
  ASSERT_NE(img, nullptr);
  float w = 0, h = 0;
  canvas.GetImageSize(img, w, h);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  float ratio = 5;
  EXPECT_FALSE(canvas.GetImageFrameInfo(img, ratio));
  EXPECT_EQ(ratio, 0);
  const QImage* px = TOrlixQtCanvas::ImagePixels(img);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(px->format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(px->pixel(1, 1), qRgba(128, 128, 128, 128));
  // The same bytes through a stream, from its start whatever its position.
  std::istringstream stream(PngOf(Quad()));
  stream.seekg(10);
  TOrlixImageHandle again = canvas.LoadImageFromStream(&stream);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(TOrlixQtCanvas::ImagePixels(again)->pixel(0, 1), qRgba(0, 0, 255, 255));
  canvas.FreeImage(again);
  // Stretched and tiled.
  Begin(100, 60);
  canvas.DrawImage(img, 0, 0, 40, 40);
  EXPECT_PIXEL(5, 5, 255, 0, 0);
  EXPECT_PIXEL(35, 5, 0, 255, 0);
  EXPECT_PIXEL(5, 35, 0, 0, 255);
  canvas.DrawImageTiled(img, 50, 0, 10, 10, 45, 0, 55, 20);  // phase taken modulo the tile
  EXPECT_PIXEL(47, 2, 0, 255, 0);
  EXPECT_PIXEL(52, 2, 255, 0, 0);
  EXPECT_PIXEL(62, 2, 255, 0, 0);
  EXPECT_PIXEL(52, 12, 255, 0, 0);
  EXPECT_PIXEL(52, 7, 0, 0, 255);
  canvas.DrawImageTiled(img, 0, 40, 0, 10, 0, 40, 100, 20);  // tile of width 0: nothing
  EXPECT_PIXEL(5, 45, 255, 255, 255);
  canvas.FreeImage(img);
}

TEST_F(CanvasTest, RefusesWhatItCannotOrMayNotDecode) {
  pnxtest::TTempDir dir;
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir.Path() + "/" + name, std::ios::binary) << bytes;
    return dir.Path() + "/" + name;
  };
  EXPECT_EQ(canvas.LoadImage(write("short.png", "\x89PNG")), nullptr);
  EXPECT_EQ(canvas.LoadImage(write("junk.png", std::string(100, 'x'))), nullptr);
  // An SVG picture loads (by its extension, any case); with a view box only it has no intrinsic
  // size, but its ratio.
  TOrlixImageHandle svg = canvas.LoadImage(write("image.SVG", "<svg viewBox='0 0 200 100'/>"));
  ASSERT_NE(svg, nullptr);
  float ratio = 0;
  EXPECT_TRUE(canvas.GetImageFrameInfo(svg, ratio));
  EXPECT_EQ(ratio, 2);
  canvas.FreeImage(svg);
  EXPECT_EQ(canvas.LoadImage(write("not.svg", "<html><svg/>")), nullptr);
  EXPECT_EQ(canvas.LoadImage(write("still.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16))), nullptr);
  EXPECT_EQ(canvas.LoadImage(write("empty.webp", "")), nullptr);
  EXPECT_THROW(canvas.LoadImage(dir.Path() + "/missing.png"), EOrlixCanvasFileError);
  // A PNG whose header claims more than 67,108,864 pixels is refused before decoding.
  for (uint32_t side : {8193u, 100000u}) {
    std::string png = PngOf(Quad());
    PutBE32(png, 16, side);
    PutBE32(png, 20, 8192);
    PutBE32(png, 29, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
    std::istringstream s(png);
    EXPECT_EQ(canvas.LoadImageFromStream(&s), nullptr) << side;
  }
  // A GIF whose screen has no image, and no bytes at all: no animation.
  const std::string gif = std::string("GIF89a") + std::string(20, '\0');
  EXPECT_EQ(canvas.LoadAnimatedImage(reinterpret_cast<const uint8_t*>(gif.data()), gif.size()), nullptr);
  EXPECT_EQ(canvas.LoadAnimatedImage(nullptr, 0), nullptr);
  EXPECT_EQ(canvas.CreateImageFromPixels(0, 5, reinterpret_cast<const uint8_t*>("abcd"), 4), nullptr);
}

TEST_F(CanvasTest, SavesBitmapRendersAsBmpAndPng) {
  std::ostringstream none;
  canvas.SaveToPngStream(none);  // before any bitmap render: nothing
  EXPECT_TRUE(none.str().empty());
  Begin(1, 1, Rgb(0, 0, 0, 0));
  canvas.FillRect(0, 0, 1, 1, Rgb(128, 128, 128, 128));  // stored premultiplied as 64
  std::ostringstream bmp, png;
  canvas.SaveToBmpStream(bmp);
  EXPECT_EQ(bmp.str().size(), 58u);
  EXPECT_EQ(bmp.str().substr(0, 2), "BM");
  canvas.SaveToPngStream(png);
  QImage back;
  ASSERT_TRUE(back.loadFromData(QByteArray::fromStdString(png.str()), "png"));
  EXPECT_EQ(back.format(), QImage::Format_RGBA64);
  const QRgba64 p = back.constBits() ? reinterpret_cast<const QRgba64*>(back.constScanLine(0))[0] : QRgba64();
  EXPECT_NEAR(p.red(), 128 * 257, 257);
  EXPECT_EQ(p.alpha(), 128 * 257);
}
