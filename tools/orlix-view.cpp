// Shows an HTML or SVG file in the HTML view control, in a resizable window (a developer tool,
// never installed).
//   orlix-view FILE [--dark] [--size WxH]
// Each activated link's address (href) is printed on standard output, one line each; "#name"
// links scroll inside the page and print nothing. Images and style sheets are read relative to the
// file's folder. --dark asks for the dark colour scheme: prefers-color-scheme: dark, a dark canvas,
// and light text and links for a page that sets no colours of its own.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/ToolFiles.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/view/Orlix.HtmlView.h"

namespace {

int Usage() {
  std::fputs("usage: orlix-view FILE [--dark] [--size WxH]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  bool dark = false;
  int width = 800, height = 600;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dark") {
      dark = true;
    } else if (a == "--size" && i + 1 < argc) {
      char tail = 0;
      if (std::sscanf(argv[++i], "%dx%d%c", &width, &height, &tail) != 2 || width < 50 || height < 50 ||
          width > 10000 || height > 10000) {
        std::fprintf(stderr, "orlix-view: the size \"%s\" is not WxH with sides from 50 to 10000\n", argv[i]);
        return 2;
      }
    } else if (file.empty() && !a.empty() && a[0] != '-') {
      file = a;
    } else {
      return Usage();
    }
  }
  if (file.empty()) return Usage();
  std::string html;
  if (!ReadToolFile(file, html)) {
    std::fprintf(stderr, "orlix-view: cannot read \"%s\"\n", file.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  TOrlixHtmlView view;
  view.setWindowTitle(QString::fromStdString("orlix-view - " + file));
  view.resize(width, height);
  view.SetColorScheme(dark ? ocsDark : ocsLight);
  view.OnAnchorClick = [](TOrlixElement*, const std::string& url) {
    std::fwrite(url.data(), 1, url.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  const size_t slash = file.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
  try {
    view.LoadHtml(html, folder);
  } catch (const EOrlixBinaryContent& e) {
    std::fprintf(stderr, "orlix-view: \"%s\": %s\n", file.c_str(), e.what());
    return 1;
  }
  view.show();
  return app.exec();
}
