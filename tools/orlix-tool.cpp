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
//                       per frame (the delay the animation shows it for). Damaged, unsupported
//                       or too large input (a declared size of more than 67,108,864 pixels): one
//                       line on standard error, exit 2, nothing written.
//   orlix-tool batch LIST
//                       carries out many of the runs above in one process (which saves a start,
//                       and the toolkit's, per run), one per line of the file LIST ("-": standard
//                       input): tab-separated fields IN, OUT and ERR, then the run's arguments. A
//                       run reads the file IN as its standard input and writes its standard
//                       output and error into the files OUT and ERR (an empty field: no input,
//                       the output dropped), byte for byte as a run of its own would. Prints each
//                       run's exit code on a line of its own, in order; exits 0 once every line
//                       was carried out, 2 on a malformed line (after the runs before it).
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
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

// Where one run reads and writes: the process's standard streams, or the files of a batch line.
struct TRunIo {
  FILE* In = stdin;
  FILE* Out = stdout;
  FILE* Err = stderr;
};

int Usage(FILE* err) {
  std::fputs(
      "usage: orlix-tool parse < file.html\n       orlix-tool css < file.css\n"
      "       orlix-tool style display,color,... < file.html\n"
      "       orlix-tool layout FILE --width W\n"
      "       orlix-tool render FILE --width W --out PNG [--select X1,Y1,X2,Y2]\n"
      "       orlix-tool paint FILE --width W\n"
      "       orlix-tool svg FILE --out PNG [--width W] [--height H]\n"
      "       orlix-tool image FILE --out-dir DIR\n"
      "       orlix-tool batch LIST\n",
      err);
  return 2;
}

bool ReadAll(FILE* in, std::string& text) {
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  return std::ferror(in) == 0;
}

// Standard input whole, for the commands that read it; False (said on standard error) when it fails.
bool ReadInput(const TRunIo& io, std::string& text) {
  if (ReadAll(io.In, text)) return true;
  std::fputs("orlix-tool: cannot read standard input\n", io.Err);
  return false;
}

// Text to standard output: 0, or 1 (said on standard error) when it cannot be written.
int WriteOutput(const TRunIo& io, const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), io.Out) == text.size() && std::fflush(io.Out) == 0) return 0;
  std::fputs("orlix-tool: cannot write standard output\n", io.Err);
  return 1;
}

// The toolkit on the offscreen platform, started by the first run that needs it and kept until the
// process ends, so that a batch starts it once.
class TToolkit {
 public:
  void Start() {
    if (App_) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // before the application starts
    App_ = std::make_unique<QGuiApplication>(Argc_, Argv_);
  }

 private:
  int Argc_ = 1;
  char Name_[11] = "orlix-tool";
  char* Argv_[2] = {Name_, nullptr};
  std::unique_ptr<QGuiApplication> App_;
};

}  // namespace

static int PrintStyles(const std::string& propertyList, const TRunIo& io) {
  std::string html;
  if (!ReadInput(io, html)) return 1;
  std::vector<std::string> properties;
  SplitTokens(propertyList, properties, ", ", "", "");
  TOrlixContainer container;
  const auto doc = TOrlixDocument::CreateFromString(html, &container, "", "");
  return WriteOutput(io, DocumentStyleText(*doc, properties));
}

// Layout and render: FILE, --width W and (render only) --out PNG in any order after the command.
struct TPageOptions {
  std::string File, Out;
  float Width = 0;
  bool Select = false;
  float Drag[4] = {};
};

bool ParsePageOptions(const std::vector<std::string>& args, bool needOut, FILE* err, TPageOptions& o) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--width" && hasValue) {
      const char* text = args[++i].c_str();
      char* end = nullptr;
      const double w = std::strtod(text, &end);
      if (!end || *end != 0 || !(w >= 1 && w <= 100000)) {
        std::fprintf(err, "orlix-tool: the width \"%s\" is not a number of pixels from 1 to 100000\n", text);
        return false;
      }
      o.Width = static_cast<float>(w);
    } else if (a == "--out" && hasValue) {
      o.Out = args[++i];
    } else if (a == "--select" && hasValue) {
      const char* text = args[++i].c_str();
      char tail = 0;
      if (std::sscanf(text, "%f,%f,%f,%f%c", &o.Drag[0], &o.Drag[1], &o.Drag[2], &o.Drag[3], &tail) != 4) {
        std::fprintf(err, "orlix-tool: the drag \"%s\" is not four numbers X1,Y1,X2,Y2\n", text);
        return false;
      }
      o.Select = true;
    } else if (o.File.empty() && !a.empty() && a[0] != '-') {
      o.File = a;
    } else {
      Usage(err);
      return false;
    }
  }
  if (o.File.empty() || o.Width <= 0 || (needOut && o.Out.empty())) {
    Usage(err);
    return false;
  }
  return true;
}

// The viewport height pages are laid out for (viewport units, media queries).
constexpr int kToolViewportHeight = 600;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Reads the page file and lays it out on the page image: 0, or the exit code after a message.
int LoadPageFile(const std::string& file, FILE* err, TOrlixPageImage& page) {
  std::string html;
  if (!ReadToolFile(file, html)) {
    std::fprintf(err, "orlix-tool: cannot read \"%s\"\n", file.c_str());
    return 1;
  }
  try {
    page.Load(html, FolderOf(file));
  } catch (const EOrlixBinaryContent& e) {
    std::fprintf(err, "orlix-tool: \"%s\": %s\n", file.c_str(), e.what());
    return 1;
  }
  return 0;
}

// Layout and render go through the HTML view's own core and host (TOrlixPageImage), so that the
// boxes and pixels are those the view shows at that width.
int LayoutOrRender(const std::vector<std::string>& args, bool render, const TRunIo& io, TToolkit& toolkit) {
  TPageOptions o;
  if (!ParsePageOptions(args, render, io.Err, o)) return 2;
  toolkit.Start();
  TOrlixPageImage page(static_cast<int>(std::lround(o.Width)), kToolViewportHeight);
  if (const int rc = LoadPageFile(o.File, io.Err, page)) return rc;
  if (!render) {
    return WriteOutput(
        io, page.GetDocument() ? LayoutBoxesText(*page.GetDocument(), TOrlixRenderTree(page.GetDocument())) : "");
  }
  if (o.Select) {
    page.Drag(int(std::lround(o.Drag[0])), int(std::lround(o.Drag[1])), int(std::lround(o.Drag[2])),
              int(std::lround(o.Drag[3])));
  }
  const QImage image = page.Paint();
  if (image.isNull()) {
    std::fprintf(io.Err, "orlix-tool: the page is more than the %lld pixels a picture may have\n",
                 static_cast<long long>(kOrlixMaxImagePixels));
    return 1;
  }
  // A page taller than a picture may be is drawn down to that height, and the user is told so.
  const float tall = page.Core().GetContentHeight();
  if (tall > float(image.height()) + 1) {
    std::fprintf(io.Err, "orlix-tool: the page is %.0f pixels tall; the picture holds its first %d\n", double(tall),
                 image.height());
  }
  // The picture is encoded whole before the output is made, so that no file is left behind by an
  // encoding that fails or never ends.
  std::ostringstream png;
  TOrlixQtCanvas::WritePngStream(png, image.constBits(), image.width(), image.height(), int(image.bytesPerLine()));
  const std::string bytes = std::move(png).str();
  if (bytes.empty()) {
    std::fprintf(io.Err, "orlix-tool: cannot encode the %d x %d picture of \"%s\"\n", image.width(), image.height(),
                 o.File.c_str());
    return 1;
  }
  std::ofstream out(o.Out, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  if (!out) {
    std::error_code ec;
    std::filesystem::remove(o.Out, ec);
    std::fprintf(io.Err, "orlix-tool: cannot write \"%s\"\n", o.Out.c_str());
    return 1;
  }
  return 0;
}

// Paint: the page laid out as layout and render do, then drawn whole on a canvas that writes the
// calls down; fonts and images come from the page's own canvas.
int PrintPaintCalls(const std::vector<std::string>& args, const TRunIo& io, TToolkit& toolkit) {
  TPageOptions o;
  if (!ParsePageOptions(args, false, io.Err, o)) return 2;
  toolkit.Start();
  TOrlixPageImage page(static_cast<int>(std::lround(o.Width)), kToolViewportHeight);
  if (const int rc = LoadPageFile(o.File, io.Err, page)) return rc;
  TOrlixDocument* doc = page.GetDocument();
  if (!doc) {
    std::fprintf(io.Err, "orlix-tool: \"%s\" is not an HTML page\n", o.File.c_str());
    return 1;
  }
  TOrlixRecordingCanvas recorder(&page.GetCanvas());
  // The clip of a render: the page's width and the document's height.
  const float height = std::max(std::ceil(doc->GetHeight()), 1.0f);
  doc->Draw(recorder, 0, 0, TOrlixPosition::Make(0, 0, float(std::lround(o.Width)), height));
  return WriteOutput(io, recorder.Text());
}

// One side of the picture from the command line: a whole number of pixels from 1 to 100000.
bool ParseSide(const std::string& text, const char* what, FILE* err, int& side) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != 0 || v < 1 || v > 100000) {
    std::fprintf(err, "orlix-tool: the %s \"%s\" is not a number of pixels from 1 to 100000\n", what, text.c_str());
    return false;
  }
  side = int(v);
  return true;
}

// The current folder, put back when the object goes (a batch's later lines name files from it).
class TCurrentFolderKept {
 public:
  ~TCurrentFolderKept() { QDir::setCurrent(Saved_); }

 private:
  QString Saved_ = QDir::currentPath();
};

int RenderSvg(const std::vector<std::string>& args, const TRunIo& io, TToolkit& toolkit) {
  std::string file, out;
  int w = 0, h = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--out" && hasValue) {
      out = args[++i];
    } else if (a == "--width" && hasValue) {
      if (!ParseSide(args[++i], "width", io.Err, w)) return 2;
    } else if (a == "--height" && hasValue) {
      if (!ParseSide(args[++i], "height", io.Err, h)) return 2;
    } else if (file.empty() && !a.empty() && a[0] != '-') {
      file = a;
    } else {
      return Usage(io.Err);
    }
  }
  if (file.empty() || out.empty()) return Usage(io.Err);
  std::string text;
  if (!ReadToolFile(file, text)) {
    std::fprintf(io.Err, "orlix-tool: cannot read \"%s\"\n", file.c_str());
    return 2;
  }
  // Damaged input is refused before the toolkit starts, so that its one line is all there is.
  if (!IsSvgText(text) || !ParseXml(text)) {
    std::fprintf(io.Err, "orlix-tool: \"%s\" is not an SVG picture\n", file.c_str());
    return 2;
  }
  // Shapes, gradients, images and the PNG writer work without the toolkit's application, whose
  // start (the platform plugin) and end (the font system) cost more than a small picture's drawing:
  // it starts only when the picture needs fonts.
  TOrlixQtCanvas canvas;
  canvas.StartFontsWith([&toolkit] { toolkit.Start(); });
  TOrlixSvgCanvasRenderer svg(canvas);
  float iw = 0, ih = 0;
  if (!svg.LoadFromText(text.data(), text.size(), iw, ih)) {
    std::fprintf(io.Err, "orlix-tool: \"%s\" is not an SVG picture\n", file.c_str());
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
    std::fprintf(io.Err, "orlix-tool: %d x %d pixels is more than the %lld a picture may have\n", w, h,
                 static_cast<long long>(kOrlixMaxImagePixels));
    return 2;
  }
  // The output's path holds from here; images named in the picture are read from its folder.
  const QString target = QFileInfo(QString::fromStdString(out)).absoluteFilePath();
  const TCurrentFolderKept kept;
  QDir::setCurrent(QFileInfo(QString::fromStdString(file)).absolutePath());
  canvas.BeginBitmapRender(w, h, TOrlixWebColor::Transparent);
  svg.Draw(0, 0, float(w), float(h));
  // The PNG writer turns the premultiplied pixels into straight RGBA a row at a time: the same
  // bytes as a whole converted copy, without that copy.
  const bool saved = canvas.TakeRenderImage().save(target, "PNG");
  if (!saved) {
    QFile::remove(target);
    std::fprintf(io.Err, "orlix-tool: cannot write \"%s\"\n", out.c_str());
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

// The size the file's header declares (the toolkit's readers tell it for the kinds they read);
// false when there is none to read.
bool DeclaredSize(const std::vector<uint8_t>& bytes, int64_t& w, int64_t& h) {
  if (ReadImageFileSize(bytes.data(), bytes.size(), w, h)) return true;
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qsizetype>(std::min<size_t>(bytes.size(), INT32_MAX)));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  const QSize size = QImageReader(&buffer).size();
  if (!size.isValid()) return false;
  w = size.width();
  h = size.height();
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
static int ImageFrames(const std::vector<std::string>& args, const TRunIo& io) {
  if (args.size() != 4 || args[2] != "--out-dir") return Usage(io.Err);
  const std::string& file = args[1];
  const std::filesystem::path dir = args[3];
  std::string text;
  if (!ReadToolFile(file, text)) {
    std::fprintf(io.Err, "orlix-tool: cannot open \"%s\"\n", file.c_str());
    return 2;
  }
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  int64_t declaredW = 0, declaredH = 0;
  if (DeclaredSize(bytes, declaredW, declaredH) && declaredW * declaredH > kOrlixMaxCanvasPixels) {
    std::fprintf(io.Err, "orlix-tool: \"%s\" is %lld x %lld pixels, more than the %lld an image may have\n",
                 file.c_str(), static_cast<long long>(declaredW), static_cast<long long>(declaredH),
                 static_cast<long long>(kOrlixMaxCanvasPixels));
    return 2;
  }
  TOrlixRawAnimation anim;
  bool animated = false;
  // The page's order: the engine's own decoders for their kinds, the toolkit for the rest and for
  // what they refuse.
  const bool own = IsOwnImageFile(bytes.data(), bytes.size());
  bool ok = own && DecodeImageFile(bytes.data(), bytes.size(), anim, animated);
  if (!ok) {
    animated = false;
    ok = DecodeWithQt(bytes, anim);
  }
  if (!ok || anim.Frames.empty()) {
    std::fprintf(io.Err, "orlix-tool: \"%s\" is damaged or not a supported image\n", file.c_str());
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
    std::fprintf(io.Err, "orlix-tool: cannot write the frames into \"%s\"\n", dir.string().c_str());
    return 1;
  }
  return 0;
}

// One run: ARGS is the command and its arguments.
static int RunCommand(const std::vector<std::string>& args, const TRunIo& io, TToolkit& toolkit) {
  if (args.empty()) return Usage(io.Err);
  const std::string& command = args[0];
  if (command == "svg") return RenderSvg(args, io, toolkit);
  if (command == "image") return ImageFrames(args, io);
  if (command == "layout" || command == "render") return LayoutOrRender(args, command == "render", io, toolkit);
  if (command == "paint") return PrintPaintCalls(args, io, toolkit);
  if (command == "style" && args.size() == 2) return PrintStyles(args[1], io);
  if (args.size() != 1) return Usage(io.Err);
  std::string text;
  if (command == "parse") return ReadInput(io, text) ? WriteOutput(io, ParseToTreeText(text)) : 1;
  if (command == "css") {
    if (!ReadInput(io, text)) return 1;
    TOrlixStylesheet sheet;
    sheet.Parse(text, "", 0);
    return WriteOutput(io, StylesheetToText(sheet));
  }
  return Usage(io.Err);
}

namespace {

struct TFileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using TRunFile = std::unique_ptr<FILE, TFileCloser>;

// A file of a batch line: NAME opened in MODE, or for an empty name a temporary file (no input, or
// the output dropped).
TRunFile OpenRunFile(const std::string& name, const char* mode) {
  return TRunFile(name.empty() ? std::tmpfile() : std::fopen(name.c_str(), mode));
}

std::vector<std::string> SplitAtTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
    fields.push_back(line.substr(from, tab - from));
  fields.push_back(line.substr(from));
  return fields;
}

// One line of a batch: its run's exit code.
int RunBatchLine(const std::vector<std::string>& fields, const std::string& where, TToolkit& toolkit) {
  TRunFile in = OpenRunFile(fields[0], "rb"), out = OpenRunFile(fields[1], "wb"), err = OpenRunFile(fields[2], "wb");
  if (!in || !out || !err) {
    std::fprintf(stderr, "orlix-tool: %s: cannot open its files: %s\n", where.c_str(), std::strerror(errno));
    return 1;
  }
  int rc = RunCommand({fields.begin() + 3, fields.end()}, TRunIo{in.get(), out.get(), err.get()}, toolkit);
  if (std::fclose(out.release()) != 0 || std::fclose(err.release()) != 0) {
    std::fprintf(stderr, "orlix-tool: %s: cannot write its files\n", where.c_str());
    rc = 1;
  }
  return rc;
}

// The runs of a batch list, one a line, in one process; see the top of the file.
int RunBatch(const std::string& list, TToolkit& toolkit) {
  std::string text;
  if (list == "-" ? !ReadAll(stdin, text) : !ReadToolFile(list, text)) {
    std::fprintf(stderr, "orlix-tool: cannot read \"%s\"\n", list.c_str());
    return 1;
  }
  std::istringstream lines(text);
  std::string line;
  for (size_t number = 1; std::getline(lines, line); ++number) {
    const std::vector<std::string> fields = SplitAtTabs(line);
    const std::string where = "line " + std::to_string(number) + " of \"" + list + "\"";
    if (fields.size() < 4) {
      std::fprintf(stderr, "orlix-tool: %s is not IN, OUT, ERR and a run's arguments, tab-separated\n", where.c_str());
      return 2;
    }
    const int rc = RunBatchLine(fields, where, toolkit);
    if (std::printf("%d\n", rc) < 0 || std::fflush(stdout) != 0) {
      std::fputs("orlix-tool: cannot write standard output\n", stderr);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TToolkit toolkit;
  if (argc >= 2 && std::strcmp(argv[1], "batch") == 0) return argc == 3 ? RunBatch(argv[2], toolkit) : Usage(stderr);
  return RunCommand({argv + std::min(argc, 1), argv + argc}, TRunIo{}, toolkit);
}
