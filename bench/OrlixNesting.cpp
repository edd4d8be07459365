// Layout time against nesting depth: pages of display:flex divs nested around an "x" (laid out at
// 800 px), of tables nested cell in cell (800 px) and of bordered inline-blocks nested in each
// other (40 px, so that the inner ones are wider than the line), and of blocks whose max-width or
// min-width clamps the width they are offered (800 px), alone and with percentage paddings or
// margins (whose widths rounding makes in another order on each path through the trial layouts),
// each at depths 10, 20, 40 and 60.
// The paired peer of each page is the same number of those boxes side by side, laid out in the
// same run: a layout that grows linearly with depth stays within a small factor of it. Then
// counter() on 8,000 sibling paragraphs against an ordered list of 8,000 items.
// Then every container kind (flex, inline-flex, grid, grid `auto 1fr`, table, inline-block, a
// float with percentage padding, width-clamped blocks with percentage padding across and along,
// fit-content blocks clamped to 98% with percentage padding; inline-blocks, absolutely
// positioned boxes, floats and fit-content blocks with percentage edges or limits, floats
// followed by text; flex, grid, table and inline-flex containers with percentage edges or
// limits, and a flex container around a fit-content block around a max-width block; column flex
// items with a set percentage width and horizontal edges; row flex containers with a percentage
// minimum height in a page of the viewport's height) nested around each of three leaves (text,
// text beside an absolutely positioned box, a float), at 60 and 200 levels.
// Then every container kind (flex rows and columns, inline-flex, grids, inline-grids, tables with
// edges on the table or the cell, inline-blocks, floats, absolutely positioned boxes, fit-content,
// max-content and min-content blocks, plain blocks, flow roots, lists), each with pixel edges,
// percentage edges, max-width:90% and max-width:90% with percentage padding, around each leaf at
// 40 and 200 levels.
// Then flex rows and columns (and an inline column flex) with a percentage height around items
// with a percentage height, minimum or maximum (with and without a pixel edge; a table with a
// percentage minimum in a column), and two controls, around each leaf at 40 and 200 levels.
// Then grids and an inline-grid with a percentage height and percentage rows or columns, in a page
// whose html and body take the viewport's height, around each leaf at 40 and 200 levels.
// A nest the parser's depth guard cuts (512 open elements: a table level is 4) is built and timed
// at the levels the guard allows, which its row prints.
// An argument runs only the rows whose name holds it. A page that runs for over a minute stops the
// bench with its row's name (a layout that grows exponentially would otherwise never end).
// Prints medians with their spread over the runs; exits 1 when a depth-60 page takes more than
// 0.1 s (a nest around a leaf: 200 levels more than 1 s; of every kind: 40 levels more than
// 0.1 s), or the counted paragraphs more than 10 times the list.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.HtmlParser.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

struct TKind {
  const char* Name;
  const char* Open;
  const char* Close;
  float Width;
  // The page's html and body take the viewport's height, so that the outermost level's percentage
  // height is definite too.
  bool FullHeight = false;
};

const TKind kKinds[] = {
    {"flex", "<div style='display:flex'>", "</div>", 800},
    {"tables", "<table><tr><td>", "</td></tr></table>", 800},
    {"inline-blocks", "<span style='display:inline-block;border:1px solid'>", "</span>", 40},
    {"max-width blocks", "<div style='max-width:90%'>", "</div>", 800},
    {"min-width blocks", "<div style='min-width:101%'>", "</div>", 800},
    {"max-width, padding 1% 0", "<div style='max-width:90%;padding:1% 0'>", "</div>", 800},
    {"max-width, padding 0 1%", "<div style='max-width:90%;padding:0 1%'>", "</div>", 800},
    {"max-width, margin 1% 0", "<div style='max-width:90%;margin:1% 0'>", "</div>", 800},
    {"max-width, margin-left 1%", "<div style='max-width:90%;margin-left:1%'>", "</div>", 800},
};

// The container kinds nested around each of the leaves below, at depths 60 and 200.
const TKind kContainers[] = {
    {"flex", "<div style='display:flex'>", "</div>", 800},
    {"inline-flex", "<span style='display:inline-flex'>", "</span>", 800},
    {"grid", "<div style='display:grid'>", "</div>", 800},
    {"grid auto 1fr", "<div style='display:grid;grid-template-columns:auto 1fr'>", "</div>", 800},
    {"table", "<table><tr><td>", "</td></tr></table>", 800},
    {"inline-block", "<span style='display:inline-block;border:1px solid'>", "</span>", 40},
    {"float, padding 1%", "<div style='float:left;padding:1%'>", "</div>", 800},
    {"max-width 90%, padding 0 1%", "<div style='max-width:90%;padding:0 1%'>", "</div>", 800},
    {"max-width 90%, padding 1% 0", "<div style='max-width:90%;padding:1% 0'>", "</div>", 800},
    {"fit-content, max-width 98%, padding 1%", "<div style='width:fit-content;max-width:98%;padding:1%'>", "</div>",
     800},
    // Boxes that shrink to fit, with percentage edges and width limits.
    {"inline-block, padding 0 1%", "<span style='display:inline-block;padding:0 1%'>", "</span>", 800},
    {"inline-block, padding 1%", "<span style='display:inline-block;padding:1%'>", "</span>", 800},
    {"inline-block, margin 0 1%", "<span style='display:inline-block;margin:0 1%'>", "</span>", 800},
    {"inline-block, max-width 90%", "<span style='display:inline-block;max-width:90%'>", "</span>", 800},
    {"absolute, padding 0 1%", "<div style='position:absolute;padding:0 1%'>", "</div>", 800},
    {"float, max-width 95%", "<div style='float:left;max-width:95%'>", "</div>", 800},
    {"float, margin 0 1%", "<div style='float:left;margin:0 1%'>", "</div>", 800},
    {"float followed by text", "<div style='float:left'>", "</div>y", 800},
    {"float, fit-content", "<div style='float:left;width:fit-content'>", "</div>", 800},
    {"fit-content, padding 0 1%", "<div style='width:fit-content;padding:0 1%'>", "</div>", 800},
    // Containers that measure their items, with percentage edges and width limits.
    {"flex, padding 0 1%", "<div style='display:flex;padding:0 1%'>", "</div>", 800},
    {"grid, padding 0 1%", "<div style='display:grid;padding:0 1%'>", "</div>", 800},
    {"table, padding 1%", "<table style='padding:1%'><tr><td style='padding:0 1%'>", "</td></tr></table>", 800},
    {"inline-flex, max-width 90%", "<span style='display:inline-flex;max-width:90%'>", "</span>", 800},
    {"flex > fit-content > max-width, 1%",
     "<div style='display:flex;padding:0 1%'><div style='width:fit-content;padding:0 1%'><div "
     "style='max-width:90%;padding:1%'>",
     "</div></div></div>", 800},
    // Column items with a set percentage width and horizontal edges.
    {"column flex centred, width 90%, padding 4px",
     "<div style='display:flex;flex-direction:column;align-items:center;width:90%;padding:4px'>", "</div>", 800},
    {"column flex, width 95%, padding 0 8px, border-box",
     "<div style='display:flex;flex-direction:column;width:95%;padding:0 8px;box-sizing:border-box'>", "</div>", 800},
    {"column flex, width 99%, border 1px",
     "<div style='display:flex;flex-direction:column;width:99%;border:1px solid'>", "</div>", 800},
    {"inline-flex column centred, width 90%, padding 4px",
     "<span style='display:inline-flex;flex-direction:column;align-items:center;width:90%;padding:4px'>", "</span>",
     800},
    {"section column centred, width 90%, h3 and p before",
     "<section style='display:flex;flex-direction:column;align-items:center;width:90%;padding:4px'><h3>T</h3><p>p</p>",
     "</section>", 800},
    // Row containers with a percentage minimum height in a page of the viewport's height.
    {"flex, min-height 90%", "<div style='display:flex;min-height:90%'>", "</div>", 800, true},
    {"inline-flex, min-height 90%", "<span style='display:inline-flex;min-height:90%'>", "</span>", 800, true},
    {"flex, overflow auto, min-height 90%", "<div style='display:flex;overflow:auto;min-height:90%'>", "</div>", 800,
     true},
    {"flex, wrap, min-height 90%", "<div style='display:flex;flex-wrap:wrap;min-height:90%'>", "</div>", 800, true},
    {"flex, aspect-ratio 2, min-height 90%", "<div style='display:flex;aspect-ratio:2;min-height:90%'>", "</div>", 800,
     true},
    {"flex min-height 90% > grid rows 50%, min-height 90%",
     "<div style='display:flex;min-height:90%'><div style='display:grid;grid-template-rows:50%;min-height:90%'>",
     "</div></div>", 800, true},
};

struct TLeaf {
  const char* Name;
  const char* Html;
};

const TLeaf kLeaves[] = {
    {"text", "x"},
    {"text beside an absolutely positioned box", "x<div style='position:absolute'>a</div>"},
    {"a float", "<div style='float:left'>f</div>x"},
};

// Every container kind, each with pixel edges, percentage edges, a width limit and a width limit
// with percentage edges (%s in Open), nested around each leaf at 40 and 200 levels.
struct TEveryKind {
  const char* Name;
  const char* Open;
  const char* Close;
};

const TEveryKind kEveryKind[] = {
    {"flex", "<div style='display:flex;%s'>", "</div>"},
    {"column flex", "<div style='display:flex;flex-direction:column;%s'>", "</div>"},
    {"inline-flex", "<span style='display:inline-flex;%s'>", "</span>"},
    {"grid", "<div style='display:grid;%s'>", "</div>"},
    {"grid auto 1fr", "<div style='display:grid;grid-template-columns:auto 1fr;%s'>", "</div>"},
    {"inline-grid", "<span style='display:inline-grid;%s'>", "</span>"},
    {"table", "<table style='%s'><tr><td>", "</td></tr></table>"},
    {"table cell", "<table><tr><td style='%s'>", "</td></tr></table>"},
    {"inline-block", "<span style='display:inline-block;%s'>", "</span>"},
    {"float", "<div style='float:left;%s'>", "</div>"},
    {"absolute", "<div style='position:absolute;%s'>", "</div>"},
    {"fit-content", "<div style='width:fit-content;%s'>", "</div>"},
    {"max-content", "<div style='width:max-content;%s'>", "</div>"},
    {"min-content", "<div style='width:min-content;%s'>", "</div>"},
    {"block", "<div style='%s'>", "</div>"},
    {"flow-root", "<div style='display:flow-root;%s'>", "</div>"},
    {"list", "<ul style='%s'><li>", "</li></ul>"},
};

struct TEdges {
  const char* Name;
  const char* Style;
};

const TEdges kEdges[] = {
    {"px edges", "padding:0 3px;margin:0 2px;border:1px solid"},
    {"% edges", "padding:0 1%;margin:0 1%"},
    {"max-width 90%", "max-width:90%"},
    {"max-width 90%, % edges", "max-width:90%;padding:0 1%"},
};

// Flex containers with a percentage height around items with a percentage height or height limit
// (and pixel edges that make each level's height differ), a level being the container and its
// item: resolved against a container height that is definite on one path through the layouts
// and not on another, they once laid each level out twice as often as the one above it. Nested
// around each leaf at 40 and 200 levels, as every kind above.
const TEveryKind kPercentHeights[] = {
    {"row flex 90% > min-height 50%, padding",
     "<div style='display:flex;height:90%'><div style='min-height:50%;padding-top:3px'>", "</div></div>"},
    {"row flex 90% > min-height 50%", "<div style='display:flex;height:90%'><div style='min-height:50%'>",
     "</div></div>"},
    {"column flex 90% > min-height 50%, padding",
     "<div style='display:flex;flex-direction:column;height:90%'><div style='min-height:50%;padding-top:3px'>",
     "</div></div>"},
    {"column flex 90% > min-height 50%, border",
     "<div style='display:flex;flex-direction:column;height:90%'><div style='min-height:50%;border-top:3px solid'>",
     "</div></div>"},
    {"column flex 90% > height 50%, padding",
     "<div style='display:flex;flex-direction:column;height:90%'><div style='height:50%;padding-top:3px'>",
     "</div></div>"},
    {"column flex 90% > max-height 50%, padding",
     "<div style='display:flex;flex-direction:column;height:90%'><div style='max-height:50%;padding-top:3px'>",
     "</div></div>"},
    {"inline column flex 90% > min-height 50%, padding",
     "<span style='display:inline-flex;flex-direction:column;height:90%'><div style='min-height:50%;padding-top:3px'>",
     "</div></span>"},
    {"column flex 90% > table min-height 50%",
     "<div style='display:flex;flex-direction:column;height:90%'><table style='min-height:50%'><tr><td>",
     "</td></tr></table></div>"},
    // Controls: no percentage on the item, a pixel height on the container.
    {"row flex 90% > padding (control)", "<div style='display:flex;height:90%'><div style='padding-top:3px'>",
     "</div></div>"},
    {"row flex 500px > min-height 50%, padding (control)",
     "<div style='display:flex;height:500px'><div style='min-height:50%;padding-top:3px'>", "</div></div>"},
};

// Grids with a percentage height and percentage tracks in a page that takes the viewport's height:
// an item's measures and its layout for its row's height once resolved its percentage height
// against the grid's own height, and each level laid the ones below it out about 6 times more.
const TEveryKind kGridPercentHeights[] = {
    {"grid 95%, rows 50% auto", "<div style='display:grid;grid-template-rows:50% auto;height:95%'>", "</div>"},
    {"grid 98%, columns minmax(min-content,90%) 1fr",
     "<div style='display:grid;grid-template-columns:minmax(min-content,90%) 1fr;height:98%'>", "</div>"},
    {"inline-grid 95%, rows 50% auto", "<div style='display:inline-grid;grid-template-rows:50% auto;height:95%'>",
     "</div>"},
};

// Nests around a box whose width its content decides inside a column flex container, each shape
// needing every part it has, whose time once multiplied with each level (36 levels of the first
// took 1.1 s, 44 levels 11.3 s; 30 levels of the second 2.5 s, 32 levels 12.9 s; 52 levels of the
// third 2.1 s, 54 levels 16.5 s): a measure of the box missed the memo on every level. Goal: 64
// levels under 0.1 s.
struct TShape {
  const char* Name;
  const char* Open;
  const char* Close;
  const char* Leaf;
};

const TShape kMultiplyingShapes[] = {
    {"fit-content centred, border-box padding > column flex fit-content",
     "<div style='width:fit-content;margin:0 auto;box-sizing:border-box;padding:0 4px'><div "
     "style='display:flex;flex-direction:column;width:fit-content'>",
     "</div></div>", "x"},
    {"column flex > flex min-width 50%, margin-left -2px",
     "<div style='display:flex;flex-direction:column'><div style='display:flex;min-width:50%;margin-left:-2px'>",
     "</div></div>", "x"},
    {"column flex height 100px, max-width 80%, margin auto, border-box padding, around an image 50%",
     "<div style='display:flex;flex-direction:column;height:100px;max-width:80%;margin:auto;box-sizing:border-box;"
     "padding:4px'>",
     "</div>", "<img style='width:50%'>"},
};

// A binary tree of wrapping column flex items with a percentage height, centred, with a two-cell
// table at each leaf: 4,095 boxes took 3.0-3.8 s (the same tree of blocks 0.1 s). Goal: 8,191
// boxes (13 levels) under 0.1 s for the whole pass (TimePage: the document made from the HTML and
// laid out). The same tree of plain blocks, timed beside it as its peer, is what the page's
// parsing and its tables alone cost. Below each, the parts of the pass timed on their own: reading
// the HTML alone, making the document (which reads it too) and the layout.
constexpr const char* kTreeBox =
    "<div style='display:flex;flex-direction:column;flex-wrap:wrap;flex:0 0 auto;height:50%;border:1px "
    "solid;align-items:center'>";
constexpr const char* kTreeLeaf = "<table><tr><td>a</td><td>b</td></tr></table>";

void AppendTree(std::string& out, int levels, const char* box = kTreeBox) {
  out += box;
  if (levels <= 1) {
    out += kTreeLeaf;
  } else {
    AppendTree(out, levels - 1, box);
    AppendTree(out, levels - 1, box);
  }
  out += "</div>";
}

std::string Page(const std::string& body) { return "<!DOCTYPE html><html><body>" + body + "</body></html>"; }

std::string FullHeightPage(const std::string& body) { return Page("<style>html,body{height:100%}</style>" + body); }

// The parser keeps at most 512 elements open (html and body among them) and drops the start tags
// past them; a leaf may hold one more.
constexpr int kOpenElementsAllowed = 512 - 2 - 1;

// The levels of a nest of open that the parser builds when depth are asked for: a level of
// several elements (a table's four, with the tbody the parser adds) reaches the guard before 200
// levels.
int LevelsBuilt(const char* open, int depth) {
  int elements = 0;
  for (const char* p = open; *p; ++p) {
    if (p[0] == '<' && p[1] != '/') ++elements;
    // The parser puts a tbody around a table's rows.
    if (std::strncmp(p, "<table", 6) == 0) ++elements;
  }
  return elements == 0 ? depth : std::min(depth, kOpenElementsAllowed / elements);
}

std::string NestedAround(const TKind& k, const char* leaf, int depth) {
  std::string open, close;
  depth = LevelsBuilt(k.Open, depth);
  for (int i = 0; i < depth; ++i) {
    open += k.Open;
    close += k.Close;
  }
  return k.FullHeight ? FullHeightPage(open + leaf + close) : Page(open + leaf + close);
}

std::string SideBySide(const TKind& k, int count) {
  std::string body;
  for (int i = 0; i < count; ++i) body += std::string(k.Open) + "x" + k.Close;
  return Page(body);
}

// The row being timed and when its current page started, for the watchdog.
struct TWatch {
  std::mutex Lock;
  std::string Row;
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  bool Timing = false;
};

TWatch& Watch() {
  static TWatch watch;
  return watch;
}

void StartRow(const std::string& row) {
  std::lock_guard<std::mutex> hold(Watch().Lock);
  Watch().Row = row;
}

// Ends the bench when one page has been laying out for over a minute.
void Watchdog() {
  constexpr auto kLongest = std::chrono::seconds(60);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::lock_guard<std::mutex> hold(Watch().Lock);
    if (Watch().Timing && std::chrono::steady_clock::now() - Watch().Start > kLongest) {
      std::printf("MISSED: %s: one page ran for over 60 s, stopped\n", Watch().Row.c_str());
      std::fflush(stdout);
      std::_Exit(1);
    }
  }
}

// Parses, styles and lays the page out, runs times; the seconds of each whole pass.
std::vector<double> TimePage(const std::string& html, float width, int runs) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    TOrlixContainer container;
    container.ClientWidth = static_cast<int>(width);
    container.ClientHeight = 600;
    {
      std::lock_guard<std::mutex> hold(Watch().Lock);
      Watch().Start = std::chrono::steady_clock::now();
      Watch().Timing = true;
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto doc = TOrlixDocument::CreateFromString(html, &container, "", "");
    doc->Render(width);
    times.push_back(Seconds(t0, std::chrono::steady_clock::now()));
    std::lock_guard<std::mutex> hold(Watch().Lock);
    Watch().Timing = false;
  }
  return times;
}

// The parts of TimePage's pass, each timed on its own over runs: the HTML read into a tree of
// nodes alone, the document made from the page (that reading, the elements, their styles and the
// boxes), and the layout of its boxes.
void PrintParts(const std::string& html, float width, int runs) {
  std::vector<double> parse, create, layout;
  for (int r = 0; r < runs; ++r) {
    TOrlixContainer container;
    container.ClientWidth = static_cast<int>(width);
    container.ClientHeight = 600;
    const auto t0 = std::chrono::steady_clock::now();
    { const auto tree = Parse(html); }
    const auto t1 = std::chrono::steady_clock::now();
    auto doc = TOrlixDocument::CreateFromString(html, &container, "", "");
    const auto t2 = std::chrono::steady_clock::now();
    doc->Render(width);
    const auto t3 = std::chrono::steady_clock::now();
    parse.push_back(Seconds(t0, t1));
    create.push_back(Seconds(t1, t2));
    layout.push_back(Seconds(t2, t3));
  }
  for (const auto& [what, times] : {std::pair<const char*, std::vector<double>*>{"  reading the HTML alone", &parse},
                                    {"  the document: HTML, elements, styles, boxes", &create},
                                    {"  the layout", &layout}}) {
    const TStats st = Stats(*times);
    std::printf("%-64s median %9.2f ms (min %.2f, max %.2f)\n", what, st.Median * 1e3, st.Min * 1e3, st.Max * 1e3);
  }
}

void Print(const char* what, const TStats& s) {
  std::printf("%-38s median %8.2f ms (min %.2f, max %.2f)\n", what, s.Median * 1e3, s.Min * 1e3, s.Max * 1e3);
}

// Times the nest of kind around leaf at 40 levels (goal 0.1 s) and 200 (goal 1 s), printing each
// as the row what; false when a goal is missed. Tried at growing depths, once each, and given up
// on when one takes over a second: 4 levels a step up to 40, then 10, fewer where the growth seen
// so far would take the next try past 2 s (a time that triples with each level would otherwise
// run for minutes within one step). A nest the parser's depth guard cuts is timed at the levels it
// builds, which the row prints.
bool FortyAndTwoHundredInTime(const TKind& kind, const char* leaf, const char* what) {
  double previous = 0;
  int previousDepth = 0;
  for (int depth = 8, step = 4; depth <= 200; depth += step) {
    const int levels = LevelsBuilt(kind.Open, depth);
    const std::string html = NestedAround(kind, leaf, depth);
    const double once = TimePage(html, kind.Width, 1)[0];
    step = depth < 40 ? 4 : 10;
    if (previous > 0 && once > previous && levels > previousDepth) {
      const double perLevel = std::pow(once / previous, 1.0 / (levels - previousDepth));
      while (step > 1 && once * std::pow(perLevel, step) > 2.0) step /= 2;
    }
    if (depth < 40 && depth + step > 40) step = 40 - depth;
    if (depth < 200 && depth + step > 200) step = 200 - depth;
    previous = once;
    previousDepth = levels;
    const bool timed = depth == 40 || depth == 200;
    if (!timed && once <= 1.0) continue;
    if (!timed) {
      std::printf("%-64s MISSED: %d deep takes %.2f s already (not tried deeper)\n", what, levels, once);
      return false;
    }
    const double goal = depth == 40 ? 0.1 : 1.0;
    const TStats nested = once > 10 * goal ? Stats({once}) : Stats(TimePage(html, kind.Width, 5));
    std::printf("%-64s %3d deep median %9.2f ms (min %.2f, max %.2f)%s\n", what, levels, nested.Median * 1e3,
                nested.Min * 1e3, nested.Max * 1e3, nested.Median > goal ? "  MISSED" : "");
    if (nested.Median > goal) return false;
  }
  return true;
}

// Times the shape nested 64 levels deep (goal 0.1 s), tried first at 4, 6, ... levels once each
// and given up on when one takes over a quarter of a second (a time that multiplies by 1.3 with
// each level would otherwise run for minutes within a few steps); false when the goal is missed.
bool SixtyFourInTime(const TShape& shape) {
  const TKind kind{shape.Name, shape.Open, shape.Close, 800};
  for (int depth = 4; depth < 64; depth += 2) {
    const double once = TimePage(NestedAround(kind, shape.Leaf, depth), kind.Width, 1)[0];
    if (once > 0.25) {
      std::printf("%-64s MISSED: %d deep takes %.2f s already (not tried deeper)\n", shape.Name, depth, once);
      return false;
    }
  }
  const std::string html = NestedAround(kind, shape.Leaf, 64);
  const std::vector<double> first = TimePage(html, kind.Width, 1);
  const TStats nested = first[0] > 1.0 ? Stats(first) : Stats(TimePage(html, kind.Width, 5));
  std::printf("%-64s  64 deep median %9.2f ms (min %.2f, max %.2f)%s\n", shape.Name, nested.Median * 1e3,
              nested.Min * 1e3, nested.Max * 1e3, nested.Median > 0.1 ? "  MISSED" : "");
  return nested.Median <= 0.1;
}

// Times the tree of kTreeBox at 13 levels (8,191 boxes, goal 0.1 s), tried first at fewer levels
// once each and given up on when one takes over a second (a time that doubles with each level
// would otherwise run for minutes); then the same tree of plain blocks, its peer.
bool TreeInTime(const char* what) {
  for (int levels = 6; levels < 13; ++levels) {
    std::string body;
    AppendTree(body, levels);
    const double once = TimePage(FullHeightPage(body), 800, 1)[0];
    if (once > 1.0) {
      std::printf("%-64s MISSED: %d boxes take %.2f s already (not tried more)\n", what, (1 << levels) - 1, once);
      return false;
    }
  }
  std::string body;
  AppendTree(body, 13);
  const std::string html = FullHeightPage(body);
  const std::vector<double> first = TimePage(html, 800, 1);
  const TStats tree = first[0] > 1.0 ? Stats(first) : Stats(TimePage(html, 800, 5));
  std::printf("%-64s 8,191 boxes median %9.2f ms (min %.2f, max %.2f)%s\n", what, tree.Median * 1e3, tree.Min * 1e3,
              tree.Max * 1e3, tree.Median > 0.1 ? "  MISSED" : "");
  PrintParts(html, 800, 5);
  std::string blocks;
  AppendTree(blocks, 13, "<div>");
  const TStats peer = Stats(TimePage(FullHeightPage(blocks), 800, 5));
  std::printf("%-64s 8,191 boxes median %9.2f ms (min %.2f, max %.2f)\n", "the same tree of plain blocks (peer)",
              peer.Median * 1e3, peer.Min * 1e3, peer.Max * 1e3);
  PrintParts(FullHeightPage(blocks), 800, 5);
  return tree.Median <= 0.1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* only = argc > 1 ? argv[1] : "";
  const auto wanted = [only](const std::string& row) {
    if (std::strstr(row.c_str(), only) == nullptr) return false;
    StartRow(row);
    return true;
  };
  std::thread(Watchdog).detach();
  constexpr int kRuns = 7;
  bool missed = false;
  for (const TKind& k : kKinds) {
    if (!wanted(k.Name)) continue;
    for (int depth : {10, 20, 40, 60}) {
      const TStats nested = Stats(TimePage(NestedAround(k, "x", depth), k.Width, kRuns));
      const TStats flat = Stats(TimePage(SideBySide(k, depth), k.Width, kRuns));
      char what[96];
      std::snprintf(what, sizeof what, "%s nested %d deep", k.Name, depth);
      Print(what, nested);
      std::snprintf(what, sizeof what, "%s, %d side by side (peer)", k.Name, depth);
      Print(what, flat);
      std::printf("%-38s %.2f\n", "ratio nested / side by side", nested.Median / flat.Median);
      if (depth == 60 && nested.Median > 0.1) {
        std::printf("MISSED: %s nested 60 deep takes more than 0.1 s\n", k.Name);
        missed = true;
      }
    }
  }
  // Every container kind around every leaf: 60 levels under 0.1 s, 200 under 1 s. Each page is
  // first tried at growing depths up to 200, once each, and given up on when one takes over a
  // second: a time that doubles with each level would not end at 60, nor one that grows with a
  // high power of the depth at 200.
  for (const TKind& k : kContainers) {
    for (const TLeaf& leaf : kLeaves) {
      char what[160];
      std::snprintf(what, sizeof what, "%s around %s", k.Name, leaf.Name);
      if (!wanted(what)) continue;
      bool fast = true;
      for (int depth = 8; depth < 200 && fast; depth += 4) {
        const double once = TimePage(NestedAround(k, leaf.Html, depth), k.Width, 1)[0];
        if (once > 1.0) {
          std::snprintf(what, sizeof what, "%s around %s, %d deep", k.Name, leaf.Name, depth);
          std::printf("MISSED: %s takes %.2f s already (not tried deeper)\n", what, once);
          missed = true;
          fast = false;
        }
      }
      for (int depth : {60, 200}) {
        if (!fast) break;
        const double goal = depth == 60 ? 0.1 : 1.0;
        const std::string html = NestedAround(k, leaf.Html, depth);
        const std::vector<double> first = TimePage(html, k.Width, 1);
        const TStats nested = first[0] > 10 * goal ? Stats(first) : Stats(TimePage(html, k.Width, kRuns));
        std::snprintf(what, sizeof what, "%s around %s, %d deep", k.Name, leaf.Name, LevelsBuilt(k.Open, depth));
        Print(what, nested);
        if (nested.Median > goal) {
          std::printf("MISSED: %s takes more than %.1f s\n", what, goal);
          missed = true;
          fast = false;
        }
      }
    }
  }
  // Every kind with every kind of edge: 40 levels under 0.1 s, 200 under 1 s.
  for (const TEveryKind& k : kEveryKind) {
    for (const TEdges& e : kEdges) {
      char open[256];
      std::snprintf(open, sizeof open, k.Open, e.Style);
      const TKind kind{k.Name, open, k.Close, 800};
      for (const TLeaf& leaf : kLeaves) {
        char what[192];
        std::snprintf(what, sizeof what, "%s, %s, around %s", k.Name, e.Name, leaf.Name);
        if (wanted(what) && !FortyAndTwoHundredInTime(kind, leaf.Html, what)) missed = true;
      }
    }
  }
  // Percentage heights resolved against percentage heights: the same goals.
  for (const TEveryKind& k : kPercentHeights) {
    const TKind kind{k.Name, k.Open, k.Close, 800};
    for (const TLeaf& leaf : kLeaves) {
      char what[192];
      std::snprintf(what, sizeof what, "%s, around %s", k.Name, leaf.Name);
      if (wanted(what) && !FortyAndTwoHundredInTime(kind, leaf.Html, what)) missed = true;
    }
  }
  for (const TEveryKind& k : kGridPercentHeights) {
    const TKind kind{k.Name, k.Open, k.Close, 800, true};
    for (const TLeaf& leaf : kLeaves) {
      char what[192];
      std::snprintf(what, sizeof what, "%s, around %s", k.Name, leaf.Name);
      if (wanted(what) && !FortyAndTwoHundredInTime(kind, leaf.Html, what)) missed = true;
    }
  }
  for (const TShape& shape : kMultiplyingShapes) {
    if (wanted(shape.Name) && !SixtyFourInTime(shape)) missed = true;
  }
  const char* tree = "tree of wrapping column flex boxes 50% high around tables";
  if (wanted(tree) && !TreeInTime(tree)) missed = true;
  if (!wanted("8,000 paragraphs with counter()")) return missed ? 1 : 0;
  std::string paragraphs = "<style>p{counter-increment:c}p::before{content:counter(c)}</style>";
  std::string list = "<ol>";
  for (int i = 0; i < 8000; ++i) {
    paragraphs += "<p>x</p>";
    list += "<li>x</li>";
  }
  const TStats counted = Stats(TimePage(Page(paragraphs), 800, kRuns));
  const TStats listed = Stats(TimePage(Page(list + "</ol>"), 800, kRuns));
  Print("8,000 paragraphs with counter()", counted);
  Print("ordered list of 8,000 items (peer)", listed);
  std::printf("%-38s %.2f\n", "ratio paragraphs / list", counted.Median / listed.Median);
  if (counted.Median > 10 * listed.Median) {
    std::printf("MISSED: the counted paragraphs take more than 10 times the list\n");
    missed = true;
  }
  if (missed) return 1;
  std::printf(
      "ok: every depth-60 page under 0.1 s, every depth-200 one under 1 s, counters within 10 times the list\n");
  return 0;
}
