// Developer tool for the Orlix engine (built with the tests, never installed).
//   orlix-tool parse    reads HTML on standard input and prints its parse tree in the format of
//                       the public HTML tree-construction test suites.
//   orlix-tool css      reads a style sheet on standard input and prints its rules: selectors
//                       with specificity, then the typed declarations, one line each.
//   orlix-tool style P  reads HTML on standard input and prints every element with the computed
//                       values of the comma-separated properties P (e.g. display,color,font-size).
//   orlix-tool layout FILE --width W
//                       lays the HTML file out W px wide (rounded to whole px; a viewport of W x
//                       600) with the installed fonts, through the HTML view's core and host, and
//                       prints every element's border box (x, y, width, height in document px) in
//                       document order, to compare with a browser's getBoundingClientRect.
//   orlix-tool render FILE --width W --out PNG [--select X1,Y1,X2,Y2]
//                       lays the file out the same way and paints it into a PNG as tall as the
//                       document, pixel for pixel as the HTML view shows it (images are read
//                       relative to the file's folder); with --select, after a pointer drag from
//                       (X1, Y1) to (X2, Y2) that selects text.
//   orlix-tool paint FILE --width W
//                       lays the file out the same way and prints the calls that painting the
//                       whole document makes on the canvas, one per line, in painting order
//                       (TOrlixRecordingCanvas), to read or compare what a page paints.
//   orlix-tool svg FILE --out PNG [--width W] [--height H]
//                       renders the SVG file into a PNG (8-bit RGBA, not premultiplied, on a
//                       transparent background) at its own size, or at the size given (one side
//                       alone keeps the picture's proportions); images are read relative to the
//                       file's folder. Damaged input: one line on standard error and exit 2.
//   orlix-tool image FILE --out-dir DIR
//                       decodes an image file as a page does (GIF, APNG and WebP, still or
//                       animated, with the engine's decoders; PNG, JPEG... with Qt's) and writes
//                       every composed frame as DIR/frame-000.png ... (8-bit RGBA, straight
//                       alpha) and DIR/frames.txt: "loops N" (0 = forever), then "INDEX DELAY_MS"
//                       per frame (the delay the animation shows it for). Damaged or unsupported
//                       input: one line on standard error, exit 2, nothing written.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ToolFiles.h"
#include "ui/orlix/css/Orlix.Stylesheet.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.HtmlTreeText.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/images/Orlix.ImageFile.h"
#include "ui/orlix/layout/Orlix.RenderTree.h"
#include "ui/orlix/paint/Orlix.Canvas.Qt.h"
#include "ui/orlix/paint/Orlix.RecordingCanvas.h"
#include "ui/orlix/svg/Orlix.SvgRenderer.Canvas.h"
#include "ui/orlix/view/Orlix.Container.h"
#include "ui/orlix/view/Orlix.PageImage.h"

namespace {

int Usage() {
  std::fputs(
      "usage: orlix-tool parse < file.html\n       orlix-tool css < file.css\n"
      "       orlix-tool style display,color,... < file.html\n"
      "       orlix-tool layout FILE --width W\n"
      "       orlix-tool render FILE --width W --out PNG [--select X1,Y1,X2,Y2]\n"
      "       orlix-tool paint FILE --width W\n"
      "       orlix-tool svg FILE --out PNG [--width W] [--height H]\n"
      "       orlix-tool image FILE --out-dir DIR\n",
      stderr);
  return 2;
}

bool ReadStdin(std::string& text) {
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, n);
  return std::ferror(stdin) == 0;
}

}  // namespace

static int PrintStyles(const char* propertyList) {
  std::string html;
  if (!ReadStdin(html)) {
    std::fputs("orlix-tool: cannot read standard input\n", stderr);
    return 1;
  }
  std::vector<std::string> properties;
  SplitTokens(propertyList, properties, ", ", "", "");
  TOrlixContainer container;
  const auto doc = TOrlixDocument::CreateFromString(html, &container, "", "");
  const std::string text = DocumentStyleText(*doc, properties);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fputs("orlix-tool: cannot write standard output\n", stderr);
    return 1;
  }
  return 0;
}

// Layout and render: FILE, --width W and (render only) --out PNG in any order after the command.
struct TPageOptions {
  std::string File, Out;
  float Width = 0;
  bool Select = false;
  float Drag[4] = {};
};

bool ParsePageOptions(int argc, char** argv, bool needOut, TPageOptions& o) {
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--width" && i + 1 < argc) {
      char* end = nullptr;
      const double w = std::strtod(argv[++i], &end);
      if (!end || *end != 0 || !(w >= 1 && w <= 100000)) {
        std::fprintf(stderr, "orlix-tool: the width \"%s\" is not a number of pixels from 1 to 100000\n", argv[i]);
        return false;
      }
      o.Width = static_cast<float>(w);
    } else if (a == "--out" && i + 1 < argc) {
      o.Out = argv[++i];
    } else if (a == "--select" && i + 1 < argc) {
      char tail = 0;
      if (std::sscanf(argv[++i], "%f,%f,%f,%f%c", &o.Drag[0], &o.Drag[1], &o.Drag[2], &o.Drag[3], &tail) != 4) {
        std::fprintf(stderr, "orlix-tool: the drag \"%s\" is not four numbers X1,Y1,X2,Y2\n", argv[i]);
        return false;
      }
      o.Select = true;
    } else if (o.File.empty() && !a.empty() && a[0] != '-') {
      o.File = a;
    } else {
      Usage();
      return false;
    }
  }
  if (o.File.empty() || o.Width <= 0 || (needOut && o.Out.empty())) {
    Usage();
    return false;
  }
  return true;
}

// The toolkit on the offscreen platform, for as long as the object lives.
struct TToolkit {
  bool Offscreen = setenv("QT_QPA_PLATFORM", "offscreen", 0) == 0;  // before the application starts
  int Argc = 1;
  char Name[11] = "orlix-tool";
  char* Argv[2] = {Name, nullptr};
  QGuiApplication App{Argc, Argv};
};

// The viewport height pages are laid out for (viewport units, media queries).
constexpr int kToolViewportHeight = 600;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Reads the page file and lays it out on the page image: 0, or the exit code after a message.
int LoadPageFile(const std::string& file, TOrlixPageImage& page) {
  std::string html;
  if (!ReadToolFile(file, html)) {
    std::fprintf(stderr, "orlix-tool: cannot read \"%s\"\n", file.c_str());
    return 1;
  }
  try {
    page.Load(html, FolderOf(file));
  } catch (const EOrlixBinaryContent& e) {
    std::fprintf(stderr, "orlix-tool: \"%s\": %s\n", file.c_str(), e.what());
    return 1;
  }
  return 0;
}

// Layout and render go through the HTML view's own core and host (TOrlixPageImage), so that the
// boxes and pixels are those the view shows at that width.
int LayoutOrRender(int argc, char** argv, bool render) {
  TPageOptions o;
  if (!ParsePageOptions(argc, argv, render, o)) return 2;
  TToolkit toolkit;
  TOrlixPageImage page(static_cast<int>(std::lround(o.Width)), kToolViewportHeight);
  if (const int rc = LoadPageFile(o.File, page)) return rc;
  if (!render) {
    const std::string text =
        page.GetDocument() ? LayoutBoxesText(*page.GetDocument(), TOrlixRenderTree(page.GetDocument())) : "";
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      std::fputs("orlix-tool: cannot write standard output\n", stderr);
      return 1;
    }
    return 0;
  }
  if (o.Select) {
    page.Drag(int(std::lround(o.Drag[0])), int(std::lround(o.Drag[1])), int(std::lround(o.Drag[2])),
              int(std::lround(o.Drag[3])));
  }
  const QImage image = page.Paint();
  if (image.isNull()) {
    std::fprintf(stderr, "orlix-tool: the page is more than the %lld pixels a picture may have\n",
                 static_cast<long long>(kOrlixMaxImagePixels));
    return 1;
  }
  std::ofstream out(o.Out, std::ios::binary | std::ios::trunc);
  if (out)
    TOrlixQtCanvas::WritePngStream(out, image.constBits(), image.width(), image.height(), int(image.bytesPerLine()));
  out.close();
  if (!out) {
    std::error_code ec;
    std::filesystem::remove(o.Out, ec);
    std::fprintf(stderr, "orlix-tool: cannot write \"%s\"\n", o.Out.c_str());
    return 1;
  }
  return 0;
}

// Paint: the page laid out as layout and render do, then drawn whole on a canvas that writes the
// calls down; fonts and images come from the page's own canvas.
int PrintPaintCalls(int argc, char** argv) {
  TPageOptions o;
  if (!ParsePageOptions(argc, argv, false, o)) return 2;
  TToolkit toolkit;
  TOrlixPageImage page(static_cast<int>(std::lround(o.Width)), kToolViewportHeight);
  if (const int rc = LoadPageFile(o.File, page)) return rc;
  TOrlixDocument* doc = page.GetDocument();
  if (!doc) {
    std::fprintf(stderr, "orlix-tool: \"%s\" is not an HTML page\n", o.File.c_str());
    return 1;
  }
  TOrlixRecordingCanvas recorder(&page.GetCanvas());
  // The clip of a render: the page's width and the document's height.
  const float height = std::max(std::ceil(doc->GetHeight()), 1.0f);
  doc->Draw(recorder, 0, 0, TOrlixPosition::Make(0, 0, float(std::lround(o.Width)), height));
  const std::string text = recorder.Text();
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fputs("orlix-tool: cannot write standard output\n", stderr);
    return 1;
  }
  return 0;
}

// One side of the picture from the command line: a whole number of pixels from 1 to 100000.
bool ParseSide(const char* text, const char* what, int& side) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || v < 1 || v > 100000) {
    std::fprintf(stderr, "orlix-tool: the %s \"%s\" is not a number of pixels from 1 to 100000\n", what, text);
    return false;
  }
  side = int(v);
  return true;
}

int RenderSvg(int argc, char** argv) {
  std::string file, out;
  int w = 0, h = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--width" && i + 1 < argc) {
      if (!ParseSide(argv[++i], "width", w)) return 2;
    } else if (a == "--height" && i + 1 < argc) {
      if (!ParseSide(argv[++i], "height", h)) return 2;
    } else if (file.empty() && !a.empty() && a[0] != '-') {
      file = a;
    } else {
      return Usage();
    }
  }
  if (file.empty() || out.empty()) return Usage();
  std::string text;
  if (!ReadToolFile(file, text)) {
    std::fprintf(stderr, "orlix-tool: cannot read \"%s\"\n", file.c_str());
    return 2;
  }
  // Damaged input is refused before the toolkit starts, so that its one line is all there is.
  if (!IsSvgText(text) || !ParseXml(text)) {
    std::fprintf(stderr, "orlix-tool: \"%s\" is not an SVG picture\n", file.c_str());
    return 2;
  }
  TToolkit toolkit;
  TOrlixQtCanvas canvas;
  TOrlixSvgCanvasRenderer svg(canvas);
  float iw = 0, ih = 0;
  if (!svg.LoadFromText(text.data(), text.size(), iw, ih)) {
    std::fprintf(stderr, "orlix-tool: \"%s\" is not an SVG picture\n", file.c_str());
    return 2;
  }
  const double ratio = double(iw) / ih;
  if (w == 0 && h == 0) {
    w = int(std::ceil(std::min(double(iw), 100000.0)));
    h = int(std::ceil(std::min(double(ih), 100000.0)));
  } else if (w == 0) {
    w = int(std::ceil(std::min(h * ratio, 100000.0)));
  } else if (h == 0) {
    h = int(std::ceil(std::min(w / ratio, 100000.0)));
  }
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (int64_t(w) * h > kOrlixMaxImagePixels) {
    std::fprintf(stderr, "orlix-tool: %d x %d pixels is more than the %lld a picture may have\n", w, h,
                 static_cast<long long>(kOrlixMaxImagePixels));
    return 2;
  }
  // The output's path holds from here; images named in the picture are read from its folder.
  const QString target = QFileInfo(QString::fromStdString(out)).absoluteFilePath();
  QDir::setCurrent(QFileInfo(QString::fromStdString(file)).absolutePath());
  canvas.BeginBitmapRender(w, h, TOrlixWebColor::Transparent);
  svg.Draw(0, 0, float(w), float(h));
  const QImage rgba = canvas.RenderImage()->convertToFormat(QImage::Format_RGBA8888);
  canvas.EndBitmapRender();
  if (!rgba.save(target, "PNG")) {
    QFile::remove(target);
    std::fprintf(stderr, "orlix-tool: cannot write \"%s\"\n", out.c_str());
    return 1;
  }
  return 0;
}

namespace {

// A still PNG, a JPEG or whatever else the toolkit reads, as one still frame of straight BGRA: the
// readers a page's host hands these kinds to.
bool DecodeWithQt(const std::vector<uint8_t>& bytes, TOrlixRawAnimation& anim) {
  anim.Clear();
  QImage img;
  if (!img.loadFromData(bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX)))) return false;
  img = img.convertToFormat(QImage::Format_ARGB32);  // B, G, R, A in memory, straight
  if (img.isNull() || int64_t(img.width()) * img.height() > kOrlixMaxCanvasPixels) return false;
  anim.Width = img.width();
  anim.Height = img.height();
  std::vector<uint8_t> pixels(size_t(anim.Width) * size_t(anim.Height) * 4);
  for (int y = 0; y < anim.Height; ++y)
    std::memcpy(pixels.data() + size_t(y) * size_t(anim.Width) * 4, img.constScanLine(y), size_t(anim.Width) * 4);
  anim.Frames.push_back({std::move(pixels), 0});
  return true;
}

bool WriteWhole(const std::filesystem::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  return bool(out);
}

}  // namespace

// Decodes the whole file first, so that damaged input writes nothing; then the frames, and
// frames.txt last. A failed write removes every file this run wrote.
static int ImageFrames(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[3], "--out-dir") != 0) return Usage();
  const std::string file = argv[2];
  const std::filesystem::path dir = argv[4];
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "orlix-tool: cannot open \"%s\"\n", file.c_str());
    return 2;
  }
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TOrlixRawAnimation anim;
  bool animated = false;
  // The page's order: the engine's own decoders for their kinds, the toolkit for the rest and for
  // what they refuse.
  const bool own = IsOwnImageKind(SniffImageKind(bytes.data(), bytes.size()));
  bool ok = own && DecodeImageFile(bytes.data(), bytes.size(), anim, animated);
  if (!ok) {
    animated = false;
    ok = DecodeWithQt(bytes, anim);
  }
  if (!ok || anim.Frames.empty()) {
    std::fprintf(stderr, "orlix-tool: \"%s\" is damaged or not a supported image\n", file.c_str());
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::vector<std::filesystem::path> written;
  std::string list = "loops " + std::to_string(anim.LoopCount) + "\n";
  bool good = !ec;
  for (size_t i = 0; good && i < anim.Frames.size(); ++i) {
    std::vector<uint8_t> png;
    char name[32];
    std::snprintf(name, sizeof name, "frame-%03zu.png", i);
    written.push_back(dir / name);
    good = EncodePngRgba(anim.Frames[i].Pixels.data(), anim.Width, anim.Height, png) &&
           WriteWhole(written.back(), png.data(), png.size());
    const int32_t delay = animated ? std::max(anim.Frames[i].Delay, TOrlixAnimatedImage::kMinDelay) : 0;
    list += std::to_string(i) + " " + std::to_string(delay) + "\n";
  }
  if (good) {
    written.push_back(dir / "frames.txt.tmp");
    good = WriteWhole(written.back(), list.data(), list.size());
    if (good) std::filesystem::rename(written.back(), dir / "frames.txt", ec), good = !ec;
  }
  if (!good) {
    for (const auto& p : written) std::filesystem::remove(p, ec);
    std::fprintf(stderr, "orlix-tool: cannot write the frames into \"%s\"\n", dir.string().c_str());
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "svg") == 0) return RenderSvg(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "image") == 0) return ImageFrames(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "layout") == 0) return LayoutOrRender(argc, argv, false);
  if (argc >= 2 && std::strcmp(argv[1], "render") == 0) return LayoutOrRender(argc, argv, true);
  if (argc >= 2 && std::strcmp(argv[1], "paint") == 0) return PrintPaintCalls(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "style") == 0) return PrintStyles(argv[2]);
  if (argc != 2) return Usage();
  if (std::strcmp(argv[1], "parse") == 0) {
    std::string html;
    if (!ReadStdin(html)) {
      std::fputs("orlix-tool: cannot read standard input\n", stderr);
      return 1;
    }
    const std::string tree = ParseToTreeText(html);
    if (std::fwrite(tree.data(), 1, tree.size(), stdout) != tree.size() || std::fflush(stdout) != 0) {
      std::fputs("orlix-tool: cannot write standard output\n", stderr);
      return 1;
    }
    return 0;
  }
  if (std::strcmp(argv[1], "css") == 0) {
    std::string css;
    if (!ReadStdin(css)) {
      std::fputs("orlix-tool: cannot read standard input\n", stderr);
      return 1;
    }
    TOrlixStylesheet sheet;
    sheet.Parse(css, "", 0);
    const std::string text = StylesheetToText(sheet);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      std::fputs("orlix-tool: cannot write standard output\n", stderr);
      return 1;
    }
    return 0;
  }
  return Usage();
}
