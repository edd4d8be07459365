// Layout speed: a generated page of 5,000 elements (sections with headings, paragraphs of words
// with inline spans, floated boxes beside them, lists, positioned badges, boxes with overflow)
// is styled once, its render tree built, then laid out at 1024 px and again at 800 px, the
// width change a window resize makes. The paired peer, timed in the same run, is building the
// render tree from the styled elements, so the ratio shows what the layout passes cost against
// one walk that makes a box per element.
// Prints medians with their spread over the runs and the paired ratios (each run's layout over
// the same run's build); exits 1 when the median ratio of either layout is above 4. The goal is a
// ratio, not a time: on the shared review machine (December 2026) the layouts' medians went from
// 8-14 ms at a load average of 3 to 20-45 ms at 12 to 18, while the medians of their paired ratios
// stayed between 2.5 and 3.4.
//
// With "--page FILE" it times one page instead, as a window would show it: parsed and styled with
// the native host on a Qt canvas (real fonts, the system's font list read beforehand as a running
// program has it), then laid out at 1024 px, once, and prints one line
// "seconds-parse-style seconds-layout peak-KiB" for bench/orlix-layout.sh to pair with a browser.
#include <sys/resource.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/layout/Orlix.RenderTree.h"
#include "ui/orlix/paint/Orlix.Canvas.Qt.h"
#include "ui/orlix/view/Orlix.Container.h"
#include "ui/orlix/view/Orlix.NativeContainer.h"

namespace {

// The most a layout may take against building the render tree, run by run.
constexpr double kRatioGoal = 4.0;

// Each section holds 25 elements; 200 sections make 5,000.
std::string MakePage(int sections, int& elements) {
  std::string html =
      "<!DOCTYPE html><html><head><style>"
      "section { margin: 12px 0; padding: 8px; border: 1px solid #ccc }"
      ".side { float: right; width: 22%; margin: 0 0 8px 8px; padding: 4px; background: #eef }"
      ".note { overflow: hidden; max-height: 120px; padding: 4px 10%; }"
      ".badge { position: absolute; right: 4px; top: 4px; width: 40px; height: 16px }"
      "h2 { margin: 0.5em 0 } ul { padding-left: 24px } li { margin: 2px 0 }"
      "</style></head><body>";
  elements = 5;  // html, head, style, body, and the wrapper below
  html += "<div id=main>";
  char buf[256];
  for (int s = 0; s < sections; ++s) {
    std::snprintf(buf, sizeof buf, "<section id=s%d style='position:relative'><h2>Section %d</h2>", s, s);
    html += buf;
    html += "<div class=side><b>Aside</b> text beside the flow</div>";
    html +=
        "<p>Lorem ipsum dolor sit amet, <em>consectetur</em> adipiscing elit, sed do <a href='#'>eiusmod</a> "
        "tempor incididunt ut labore et dolore magna aliqua.</p>";
    html +=
        "<p>Ut enim ad minim veniam, quis <span>nostrud exercitation</span> ullamco laboris nisi ut aliquip ex "
        "ea commodo consequat.</p>";
    html += "<ul><li>one</li><li>two <i>2</i></li><li>three</li><li>four</li></ul>";
    html += "<div class=note><div>Note</div><div>More <code>code</code></div></div>";
    html += "<div class=badge></div><div style='clear:both'></div></section>";
    elements += 25;
  }
  html += "</div></body></html>";
  return html;
}

int TimePage(int argc, char** argv, const char* path) {
  // Read straight into the one string the page is made from: a stream's buffer beside it would
  // count in the peak as much as a large page's text.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  std::string html;
  if (size >= 0) html.resize(static_cast<size_t>(size));
  if (size < 0 || !in.seekg(0) || !in.read(html.data(), static_cast<std::streamsize>(size))) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  TOrlixQtCanvas canvas;
  TOrlixNativeContainer container(canvas);
  // The system's font list is read once per process, before any page, as in a running program.
  TOrlixFontDescription warm;
  warm.Family = "sans-serif";
  warm.Size = 16;
  TOrlixFontMetrics metrics;
  canvas.DeleteFont(canvas.CreateFont(warm, metrics));
  auto t0 = std::chrono::steady_clock::now();
  auto doc = TOrlixDocument::CreateFromString(html, &container, "", "");
  auto t1 = std::chrono::steady_clock::now();
  doc->Render(1024);
  auto t2 = std::chrono::steady_clock::now();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.6f %.6f %ld\n", Seconds(t0, t1), Seconds(t1, t2), usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--page") return TimePage(argc, argv, argv[2]);
  int elements = 0;
  const std::string html = MakePage(200, elements);
  TOrlixContainer container;
  container.ClientWidth = 1024;
  container.ClientHeight = 768;
  auto doc = TOrlixDocument::CreateFromString(html, &container, "", "");
  TOrlixRenderTree tree(doc.get());
  std::vector<double> build, wide, narrow, wideRatio, narrowRatio;
  float height = 0;
  for (int run = 0; run < 11; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    tree.Build();
    auto t1 = std::chrono::steady_clock::now();
    build.push_back(Seconds(t0, t1));
    t0 = std::chrono::steady_clock::now();
    tree.Render(1024);
    t1 = std::chrono::steady_clock::now();
    wide.push_back(Seconds(t0, t1));
    height = tree.GetSize().Height;
    t0 = std::chrono::steady_clock::now();
    tree.Render(800);
    t1 = std::chrono::steady_clock::now();
    narrow.push_back(Seconds(t0, t1));
    wideRatio.push_back(wide.back() / build.back());
    narrowRatio.push_back(narrow.back() / build.back());
  }
  const TStats b = Stats(build), w = Stats(wide), n = Stats(narrow);
  std::printf("page of %d elements (%zu nodes with text runs), document %.0f px high at 1024 px, 11 runs\n", elements,
              doc->GetElementCount(), height);
  std::printf("layout at 1024 px:          median %.2f ms (min %.2f, max %.2f)\n", w.Median * 1e3, w.Min * 1e3,
              w.Max * 1e3);
  std::printf("layout again at 800 px:     median %.2f ms (min %.2f, max %.2f)\n", n.Median * 1e3, n.Min * 1e3,
              n.Max * 1e3);
  std::printf("build render tree (peer):   median %.2f ms (min %.2f, max %.2f)\n", b.Median * 1e3, b.Min * 1e3,
              b.Max * 1e3);
  const TStats wr = Stats(wideRatio), nr = Stats(narrowRatio);
  std::printf("paired ratio layout 1024 / build: %.2f (%.2f..%.2f), layout 800 / build: %.2f (%.2f..%.2f)\n", wr.Median,
              wr.Min, wr.Max, nr.Median, nr.Min, nr.Max);
  if (wr.Median > kRatioGoal || nr.Median > kRatioGoal) {
    std::printf("MISSED: a median ratio is above %.1f\n", kRatioGoal);
    return 1;
  }
  std::printf("ok: both median ratios at most %.1f\n", kRatioGoal);
  return 0;
}
