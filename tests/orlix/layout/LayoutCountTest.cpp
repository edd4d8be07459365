// How often one layout of a document lays each box out: a box that shrinks to fit takes its width
// from its content's measures and is laid out once at it, so that the count stays small however
// deep the box sits. Random nests 30 levels deep of inline-blocks, floats (also fit-content ones),
// absolutely positioned boxes and relatively positioned blocks, with edges in pixels or
// percentages and width limits, around text, floats, positioned boxes and inline-blocks: a box
// that learned its width by laying its content out at one width and again at another would lay
// the boxes 30 levels below it out about 2^30 times.
#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tests/orlix/layout/LayoutCountSupport.h"
#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

using namespace layouttest;

namespace {

class TRandomNest {
 public:
  explicit TRandomNest(uint32_t seed) : Rng(seed) {}

  std::string Body(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      const auto [o, c] = Level();
      open += o;
      close = c + close;
    }
    return open + Leaf() + close;
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(Rng); }

  std::string Length() {
    static const char* const kValues[] = {"1%", "2.5%", "0.7%", "3px", "1px"};
    return kValues[Pick(5)];
  }

  std::string Edges() {
    switch (Pick(6)) {
      case 0:
        return "padding:0 " + Length() + ";";
      case 1:
        return "padding:" + Length() + ";";
      case 2:
        return "margin:0 " + Length() + ";";
      case 3:
        return "margin:" + Length() + " 0;border:" + Length() + " solid;";
      default:
        return "";
    }
  }

  std::string Limit() {
    switch (Pick(5)) {
      case 0:
        return "max-width:90%;";
      case 1:
        return "max-width:95%;";
      case 2:
        return "min-width:30%;";
      default:
        return "";
    }
  }

  std::string Words() {
    static const char* const kWords[] = {"a", "wrap", "near", "the", "edge", "dolor", "sit", "amet"};
    std::string s;
    const int n = 1 + Pick(4);
    for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + kWords[Pick(8)];
    return s;
  }

  std::string Leaf() {
    switch (Pick(4)) {
      case 0:
        return Words();
      case 1:
        return Words() + "<div style='position:absolute'>abs " + Words() + "</div>";
      case 2:
        return "<div style='float:left'>" + Words() + "</div>" + Words();
      default:
        return Words() + "<span style='display:inline-block;padding:0 1%'>" + Words() + "</span>";
    }
  }

  // Text after a box at some levels, so that what follows reads the box's height.
  std::string After() { return Pick(3) == 0 ? Words() : ""; }

  // The boxes that shrink to fit and make their own formatting context (inline-blocks, floats,
  // absolutely positioned boxes), and positioned blocks around them.
  std::pair<std::string, std::string> Level() {
    const std::string s = Edges() + Limit();
    switch (Pick(5)) {
      case 0:
        return {Words() + " <span style='display:inline-block;" + s + "'>", "</span>" + After()};
      case 1:
        return {"<div style='float:left;" + s + "'>", "</div>" + After()};
      case 2:
        return {"<div style='position:absolute;" + s + "'>", "</div>" + After()};
      case 3:
        return {"<div style='float:left;width:fit-content;" + s + "'>", "</div>" + After()};
      default:
        return {"<div style='position:relative;" + s + "'>", "</div>" + After()};
    }
  }

  std::mt19937 Rng;
};

// A box of these nests is measured twice (its min-content and max-content widths) and laid out
// once, and each of those reaches a box below it once; a box is laid out a few times more where
// its container lays it out again (a float moved below another, a positioned box widened by its
// offsets). The most measured in any nest was 10 layouts of a box; in the random ones, at 10, 20,
// 30 and 45 levels, 33, 39, 42 and 52.
constexpr uint32_t kMostLayoutsInAShape = 12;
constexpr uint32_t kMostLayouts = 48;

TEST(OrlixLayoutCount, NoBoxIsLaidOutMoreOftenTheDeeperItSits) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const std::string body = TRandomNest(seed).Body(30);
    const float width = 300.0f + static_cast<float>(seed % 5) * 101.3f;
    EXPECT_LE(MostLayoutsOfABox(body, width), kMostLayouts) << "seed " << seed << ", width " << width << "\n" << body;
  }
}

// The shapes that doubled with each level, one kind a nest, 16 levels deep (the engine that laid
// their content out at two widths took tens of thousands of layouts of the innermost box there),
// and fit-content blocks around a float, which grew by four layouts a level.
TEST(OrlixLayoutCount, NestsOfShrinkToFitBoxesWithPercentageEdges) {
  struct TShape {
    const char* Open;
    const char* Close;
  };
  static const TShape kShapes[] = {
      {"<span style='display:inline-block;padding:0 1%'>", "</span>"},
      {"<span style='display:inline-block;padding:1%'>", "</span>"},
      {"<span style='display:inline-block;margin:0 1%'>", "</span>"},
      {"<span style='display:inline-block;max-width:90%'>", "</span>"},
      {"<div style='position:absolute;padding:0 1%'>", "</div>"},
      {"<div style='float:left;max-width:95%'>", "</div>"},
      {"<div style='float:left;margin:0 1%'>", "</div>"},
      // Floats followed by text at every level.
      {"<div style='float:left'>", "</div>y"},
      {"<div style='float:left;width:fit-content'>", "</div>"},
      {"<div style='width:fit-content;padding:0 1%'>", "</div>"},
      // Around a float, the blocks that hold it are laid out in each measure of every block above.
      {"<div style='width:fit-content;padding:0 3px'>", "</div>"},
  };
  for (const TShape& shape : kShapes) {
    for (const char* leaf :
         {"x", "x<div style='position:absolute'>a</div>", "<span style='display:inline-block;padding:0 1%'>x</span>y",
          "<div style='float:left'>f</div>x"}) {
      std::string open, close;
      for (int i = 0; i < 16; ++i) {
        open += shape.Open;
        close += shape.Close;
      }
      const std::string body = open + leaf + close;
      EXPECT_LE(MostLayoutsOfABox(body, 800), kMostLayoutsInAShape) << body;
    }
  }
}

// Blocks whose width limits clamp the width they are offered, nested alone or around another kind
// of box: each lays its content out at its own width only, so that a box below is laid out the
// same few times however many such blocks hold it. (A block that laid its content out at the width
// it was offered as well, and again at its own, laid the box below it out once more for every
// block above it, and a table or column flex container inside each such block many times more.)
TEST(OrlixLayoutCount, NestsOfWidthClampedBlocks) {
  struct TShape {
    const char* Open;
    const char* Close;
  };
  static const TShape kShapes[] = {
      {"<div style='max-width:90%'>", "</div>"},
      {"<div style='max-width:90%;padding:0 1%'>", "</div>"},
      {"<div style='min-width:30%;max-width:90%'>", "</div>"},
      // A width keyword the engine sizes as auto.
      {"<div style='width:max-content;max-width:90%'>", "</div>"},
      {"<div style='max-width:90%'><div style='display:flex;flex-direction:column'>", "</div></div>"},
      {"<div style='max-width:90%'><table><tr><td>", "</td></tr></table></div>"},
      {"<div style='max-width:90%'><span style='display:inline-block'>", "</span></div>"},
      {"<div style='max-width:90%'><div style='float:left'>", "</div></div>"},
  };
  for (const TShape& shape : kShapes) {
    std::string open, close;
    for (int i = 0; i < 16; ++i) {
      open += shape.Open;
      close = shape.Close + close;
    }
    const std::string body = open + "x y" + close;
    EXPECT_LE(MostLayoutsOfABox(body, 401.3f), kMostLayoutsInAShape) << body;
  }
}

// Random nests of every container kind: flex rows and columns, inline-flex, grids (also with an
// auto and a 1fr column), inline-grids, tables with edges on the table or on the cell, table
// cells, inline-blocks, floats, absolutely positioned boxes, fit-content, max-content and
// min-content blocks, blocks held by a width limit, flow roots and lists, each with edges in
// pixels or percentages and width limits, with text beside the inner box at some levels.
class TRandomNestOfEveryKind {
 public:
  explicit TRandomNestOfEveryKind(uint32_t seed) : Rng(seed) {}

  // The levels from the outermost in, and the leaf.
  struct TNest {
    std::vector<std::pair<std::string, std::string>> Levels;
    std::string Leaf;
    // The body with the innermost `depth` levels around the leaf.
    std::string Body(size_t depth) const {
      std::string body = Leaf;
      for (size_t i = Levels.size(); i-- > Levels.size() - depth;) body = Levels[i].first + body + Levels[i].second;
      return body;
    }
  };

  TNest Nest(int depth) {
    TNest nest;
    for (int i = 0; i < depth; ++i) nest.Levels.push_back(Level());
    nest.Leaf = Leaf();
    return nest;
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(Rng); }

  std::string Length() {
    static const char* const kValues[] = {"1%", "2.5%", "0.7%", "3px", "1px", "5px"};
    return kValues[Pick(6)];
  }

  std::string Edges() {
    switch (Pick(6)) {
      case 0:
        return "padding:0 " + Length() + ";";
      case 1:
        return "padding:" + Length() + ";";
      case 2:
        return "margin:0 " + Length() + ";";
      case 3:
        return "margin:" + Length() + " 0;border:" + Length() + " solid;";
      default:
        return "";
    }
  }

  std::string Limit() {
    switch (Pick(7)) {
      case 0:
        return "max-width:90%;";
      case 1:
        return "max-width:95%;";
      case 2:
        return "min-width:30%;";
      case 3:
        return "max-width:600px;";
      default:
        return "";
    }
  }

  std::string Words() {
    static const char* const kWords[] = {"a", "wrap", "near", "the", "edge", "dolor", "sit", "amet"};
    std::string s;
    const int n = 1 + Pick(4);
    for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + kWords[Pick(8)];
    return s;
  }

  std::string Leaf() {
    switch (Pick(5)) {
      case 0:
        return Words();
      case 1:
        return Words() + "<div style='position:absolute'>abs " + Words() + "</div>";
      case 2:
        return "<div style='float:left'>" + Words() + "</div>" + Words();
      case 3:
        return Words() + "<span style='display:inline-block;padding:0 1%'>" + Words() + "</span>";
      default:
        return "<div style='display:flex'><div>" + Words() + "</div>" + Words() + "</div>";
    }
  }

  // Text before the inner box (in a flex or grid container a second item) at some levels.
  std::string Before() { return Pick(3) == 0 ? Words() + " " : ""; }
  // Text after a box at some levels, so that what follows reads the box's height.
  std::string After() { return Pick(3) == 0 ? Words() : ""; }

  std::pair<std::string, std::string> Div(const std::string& style) {
    return {Before() + "<div style='" + style + "'>", "</div>" + After()};
  }

  std::pair<std::string, std::string> Span(const std::string& style) {
    return {Before() + "<span style='" + style + "'>", "</span>" + After()};
  }

  std::pair<std::string, std::string> Level() {
    const std::string s = Edges() + Limit();
    switch (Pick(20)) {
      case 0:
        return Div("display:flex;" + s);
      case 1:
        return Div("display:flex;flex-direction:column;" + s);
      case 2:
        return Span("display:inline-flex;" + s);
      case 3:
        return Div("display:grid;" + s);
      case 4:
        return Div("display:grid;grid-template-columns:auto 1fr;" + s);
      case 5:
        return Span("display:inline-grid;" + s);
      case 6:
        return {Before() + "<table style='" + s + "'><tr><td>" + Before(), "</td></tr></table>" + After()};
      case 7:
        return {Before() + "<table><tr><td style='" + s + "'>" + Before(), "</td></tr></table>" + After()};
      case 8:
        return Div("display:table-cell;" + s);
      case 9:
        return Span("display:inline-block;" + s);
      case 10:
        return Div("float:left;" + s);
      case 11:
        return Div("position:absolute;" + s);
      case 12:
        return Div("width:fit-content;" + s);
      case 13:
        return Div("width:max-content;" + s);
      case 14:
        return Div("width:min-content;" + s);
      case 15:
        return Div("max-width:90%;" + Edges());
      case 16:
        return Div("display:flow-root;" + s);
      case 17:
        return {Before() + "<ul style='" + s + "'><li>" + Before(), "</li></ul>" + After()};
      case 18:
        return Div("float:right;width:fit-content;" + s);
      default:
        return Div("position:relative;" + s);
    }
  }

  std::mt19937 Rng;
};

// The most layouts of a box in these nests, whatever their depth: a container measures an item a
// few times (its min-content and max-content widths, a flex or grid item's sizes along both axes)
// and lays it out once, and each of those is answered by the memo below the first. A nest is tried
// with its innermost 3, 6, ... 30 levels and given up on at the first depth past the bound, so that
// a layout that grows with depth fails in a few seconds rather than running for hours. Most of
// these nests stay under 60 at every depth; a few mixes of kinds step up where one level is added
// and then stay flat: the most seen is 69, then 62. Blocks whose width limits clamp their width,
// when they laid their content out at the width offered as well, took 346 there, and grids that
// laid their positioned children out as items took one more layout of a box for each of them
// above it (150). An engine that laid a box's content out at a second width to learn the box's own
// width passes hundreds of thousands within 12 levels.
constexpr uint32_t kMostLayoutsOfAnyKind = 96;

TEST(OrlixLayoutCount, NoBoxOfAnyKindIsLaidOutMoreOftenTheDeeperItSits) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const TRandomNestOfEveryKind::TNest nest = TRandomNestOfEveryKind(seed).Nest(30);
    const float width = 300.0f + static_cast<float>(seed % 5) * 101.3f;
    for (size_t depth = 3; depth <= nest.Levels.size(); depth += 3) {
      const std::string body = nest.Body(depth);
      const uint32_t most = MostLayoutsOfABox(body, width);
      EXPECT_LE(most, kMostLayoutsOfAnyKind) << "seed " << seed << ", width " << width << ", " << depth << " levels\n"
                                             << body;
      if (most > kMostLayoutsOfAnyKind) break;
    }
  }
}

}  // namespace
