// Developer tool for the Orlix engine (built with the tests, never installed).
//   orlix-tool parse    reads HTML on standard input and prints its parse tree in the format of
//                       the public HTML tree-construction test suites.
//   orlix-tool css      reads a style sheet on standard input and prints its rules: selectors
//                       with specificity, then the typed declarations, one line each.
//   orlix-tool style P  reads HTML on standard input and prints every element with the computed
//                       values of the comma-separated properties P (e.g. display,color,font-size).
//   orlix-tool layout FILE --width W
//                       lays the HTML file out W px wide with the installed fonts and prints every
//                       element's border box (x, y, width, height in document px) in document
//                       order, to compare with a browser's getBoundingClientRect.
//   orlix-tool render FILE --width W --out PNG [--select X1,Y1,X2,Y2]
//                       lays the file out the same way and paints it into a PNG as tall as the
//                       document (images are read relative to the file's folder); with --select,
//                       after a pointer drag from (X1, Y1) to (X2, Y2) that selects text.
#include <QGuiApplication>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.Stylesheet.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.HtmlTreeText.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/layout/Orlix.RenderTree.h"
#include "ui/orlix/paint/Orlix.Canvas.Qt.h"
#include "ui/orlix/view/Orlix.Container.h"
#include "ui/orlix/view/Orlix.NativeContainer.h"

namespace {

int Usage() {
  std::fputs(
      "usage: orlix-tool parse < file.html\n       orlix-tool css < file.css\n"
      "       orlix-tool style display,color,... < file.html\n"
      "       orlix-tool layout FILE --width W\n"
      "       orlix-tool render FILE --width W --out PNG [--select X1,Y1,X2,Y2]\n",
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

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return !in.bad();
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

int LayoutOrRender(int argc, char** argv, bool render) {
  TPageOptions o;
  if (!ParsePageOptions(argc, argv, render, o)) return 2;
  std::string html;
  if (!ReadFile(o.File, html)) {
    std::fprintf(stderr, "orlix-tool: cannot read \"%s\"\n", o.File.c_str());
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qargc = 1;
  char name[] = "orlix-tool";
  char* qargv[] = {name, nullptr};
  QGuiApplication app(qargc, qargv);
  TOrlixQtCanvas canvas;
  TOrlixNativeContainer container(canvas);
  container.BaseUrl = FolderOf(o.File);
  container.ClientWidth = o.Width;
  container.ClientHeight = 600;
  const auto doc = TOrlixDocument::CreateFromString(html, &container, "", "");
  doc->Render(o.Width);
  if (!render) {
    const std::string text = LayoutBoxesText(*doc, TOrlixRenderTree(doc.get()));
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      std::fputs("orlix-tool: cannot write standard output\n", stderr);
      return 1;
    }
    return 0;
  }
  if (o.Select) {
    doc->BeginSelection(o.Drag[0], o.Drag[1], o.Drag[0], o.Drag[1]);
    doc->ExtendSelection(o.Drag[2], o.Drag[3], o.Drag[2], o.Drag[3]);
    doc->EndSelection();
  }
  const float docHeight = std::max(1.0f, std::min(doc->GetHeight(), 30000.0f));
  const int w = static_cast<int>(std::ceil(o.Width)), h = static_cast<int>(std::ceil(docHeight));
  canvas.BeginBitmapRender(w, h, TOrlixWebColor::Make(255, 255, 255, 255));
  doc->Draw(nullptr, 0, 0, TOrlixPosition::Make(0, 0, static_cast<float>(w), static_cast<float>(h)));
  try {
    canvas.SaveToPngFile(o.Out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orlix-tool: %s\n", e.what());
    canvas.EndBitmapRender();
    return 1;
  }
  canvas.EndBitmapRender();
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "layout") == 0) return LayoutOrRender(argc, argv, false);
  if (argc >= 2 && std::strcmp(argv[1], "render") == 0) return LayoutOrRender(argc, argv, true);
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
