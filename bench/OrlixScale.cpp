// Layout cost against the number of elements, for page shapes whose cost once grew with the square
// of it: absolutely positioned boxes each with its own left and top, divs with one gradient
// background, divs each with a gradient of its own, and left floats of a few widths filling rows.
// Each shape is parsed, styled and laid out at 800 px at two sizes, 1,000 and 8,000 elements
// (10,000 and 80,000 floats), the two sizes alternating in order run by run; the ratio of each
// run's two times is the measure. Prints medians with their spread and the median ratio; exits 1
// when a shape's median ratio is above 10 (8 times the elements may cost at most 10 times as much).
// Times are processor seconds, with the heap's memory kept from run to run (see main).
// An argument runs only the shapes whose name holds it; two more set the two sizes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "bench/BenchSupport.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

struct TShape {
  const char* Name;
  const char* Css;
  std::string (*Element)(int);
  int Small, Large;
};

const TShape kShapes[] = {
    {"positioned, own left and top", "div{position:absolute;width:6px;height:6px;background:#08c}",
     [](int i) {
       return "<div style='left:" + std::to_string(i % 797) + "px;top:" + std::to_string(i / 3) + "px'></div>";
     },
     1000, 8000},
    {"one gradient background", ".g{height:4px;background:linear-gradient(90deg,#f00,#00f 40%,#0f0)}",
     [](int) { return std::string("<div class=g></div>"); }, 1000, 8000},
    {"own gradient backgrounds", "div{height:4px}",
     [](int i) {
       return "<div style='background:linear-gradient(" + std::to_string(i % 3600) + "deg,#f00,#00f)'></div>";
     },
     1000, 8000},
    {"left floats in rows", "div{float:left;height:5px;background:#8a8}.a{width:7px}.b{width:11px}.c{width:13px}",
     [](int i) {
       static const char* const kClass[] = {"a", "b", "c"};
       return std::string("<div class=") + kClass[i % 3] + "></div>";
     },
     10000, 80000},
};

std::string Page(const TShape& shape, int count) {
  std::string html = "<!DOCTYPE html><html><head><style>";
  html += shape.Css;
  html += "</style></head><body>";
  for (int i = 0; i < count; ++i) html += shape.Element(i);
  return html + "</body></html>";
}

// The processor seconds of parsing, styling and laying the page out (a shared machine's load
// stretches the seconds on the clock far more than those), and the clock's seconds beside them.
struct TTimes {
  double Cpu, Wall;
};

TTimes TimePage(const std::string& html) {
  TOrlixContainer container;
  container.ClientWidth = 800;
  container.ClientHeight = 600;
  const std::clock_t c0 = std::clock();
  const auto t0 = std::chrono::steady_clock::now();
  auto doc = TOrlixDocument::CreateFromString(html, &container, "", "");
  doc->Render(800);
  return {double(std::clock() - c0) / CLOCKS_PER_SEC, Seconds(t0, std::chrono::steady_clock::now())};
}

void Print(const char* what, int count, const std::vector<double>& times) {
  const TStats t = Stats(times);
  std::printf("  %6d %-5s median %8.2f ms (min %.2f, max %.2f)\n", count, what, t.Median * 1e3, t.Min * 1e3,
              t.Max * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
#ifdef __GLIBC__
  // The heap keeps what one run freed for the next: otherwise it hands its top back to the system
  // as each document goes and faults every page in again on the next run, which on a virtual
  // machine cost more than the layout of the larger pages (8000 positioned boxes: 283 ms against
  // 50 ms), and counts memory the page touches once, not the work that grows with it.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 256 << 20);
#endif
  const char* only = argc > 1 ? argv[1] : "";
  constexpr int kRuns = 5;
  constexpr double kGoal = 10;
  bool missed = false;
  for (const TShape& shape : kShapes) {
    if (std::strstr(shape.Name, only) == nullptr) continue;
    const int smallCount = argc > 3 ? std::atoi(argv[2]) : shape.Small;
    const int largeCount = argc > 3 ? std::atoi(argv[3]) : shape.Large;
    const std::string small = Page(shape, smallCount), large = Page(shape, largeCount);
    std::vector<double> smallCpu, largeCpu, smallWall, largeWall, ratios;
    for (int r = 0; r < kRuns; ++r) {
      // Alternating order, so that a warm or busy machine favours neither size.
      TTimes s{}, l{};
      if (r % 2 == 0) {
        s = TimePage(small);
        l = TimePage(large);
      } else {
        l = TimePage(large);
        s = TimePage(small);
      }
      smallCpu.push_back(s.Cpu);
      largeCpu.push_back(l.Cpu);
      smallWall.push_back(s.Wall);
      largeWall.push_back(l.Wall);
      ratios.push_back(l.Cpu / std::max(s.Cpu, 1e-6));
    }
    const TStats q = Stats(ratios);
    const bool ok = q.Median <= kGoal;
    std::printf("%s: processor time ratio %d/%d median %.2f (min %.2f, max %.2f), goal %.0f%s\n", shape.Name,
                largeCount, smallCount, q.Median, q.Min, q.Max, kGoal, ok ? "" : "  MISSED");
    Print("cpu", smallCount, smallCpu);
    Print("cpu", largeCount, largeCpu);
    Print("clock", smallCount, smallWall);
    Print("clock", largeCount, largeWall);
    missed = missed || !ok;
  }
  return missed ? 1 : 0;
}
