// The SVG subset the renderer keeps on purpose (docs/DESKTOP.md, "Where Orlix differs from browsers",
// SVG): each case is a small picture and a piece of the recorded walk it must give, or a prefix of
// log lines and how many there are. A browser would draw these differently.
#include <gtest/gtest.h>

#include "tests/orlix/svg/SvgRecorder.h"

namespace {

struct TSubsetCase {
  const char* Name;
  const char* Svg;
  const char* Piece;  // a piece of the log that must appear, or empty
  const char* Lines;  // a line prefix whose lines are counted, or empty
  int Count;
};

class SvgSubset : public testing::TestWithParam<TSubsetCase> {};

TEST_P(SvgSubset, Walk) {
  const TSubsetCase& c = GetParam();
  TSvgRecorder r;
  ASSERT_TRUE(r.Run(c.Svg));
  if (*c.Piece) {
    EXPECT_NE(r.Log.find(c.Piece), std::string::npos) << r.Log;
  }
  if (*c.Lines) {
    EXPECT_EQ(CountLines(r.Log, c.Lines), c.Count) << r.Log;
  }
}

const TSubsetCase kSubset[] = {
    // A mask of shapes clips to them (a hard edge), whatever their colour or opacity.
    {"MaskOfShapesIsAClip",
     "<svg><mask id='m'><rect width='6' height='6' fill='#808080' opacity='0.5'/></mask>"
     "<rect mask='url(#m)' width='9' height='9'/></svg>",
     "L 0 6\nZ\nclip", "mask", 0},
    // marker-mid is not drawn: one path, one start marker, one end marker.
    {"NoMidMarkers",
     "<svg><marker id='k'><rect width='1' height='1'/></marker>"
     "<path d='M0 0 L5 0 L5 5 L9 9' stroke='red' marker-start='url(#k)' marker-mid='url(#k)' "
     "marker-end='url(#k)'/></svg>",
     "", "draw", 3},
    // Markers go on line, polyline and path only: a polygon gets none.
    {"NoMarkersOnPolygons",
     "<svg><marker id='k'><rect width='1' height='1'/></marker>"
     "<polygon points='0,0 5,0 5,5' stroke='red' marker-start='url(#k)' marker-end='url(#k)'/></svg>",
     "", "draw", 1},
    // clip-rule is not read: the clip uses the non-zero rule.
    {"ClipRuleNotRead",
     "<svg><clipPath id='c'><rect width='2' height='2' clip-rule='evenodd'/></clipPath>"
     "<rect clip-path='url(#c)' width='9' height='9'/></svg>",
     "Z\nclip\n", "clip evenodd", 0},
    // clipPathUnits is not read: objectBoundingBox coordinates stay user units.
    {"ClipPathUnitsNotRead",
     "<svg><clipPath id='c' clipPathUnits='objectBoundingBox'><rect width='0.5' height='0.5'/></clipPath>"
     "<rect clip-path='url(#c)' x='10' width='90' height='90'/></svg>",
     "M 0 0\nL 0.5 0\nL 0.5 0.5\nL 0 0.5\nZ\nclip\n", "", 0},
    // em is read as a plain number in geometry and ex as nothing (a browser scales both by the font).
    {"EmAndExInGeometry", "<svg font-size='16'><rect x='2em' y='3ex' width='1em' height='1em'/></svg>",
     "M 2 0\nL 3 0\nL 3 1\nL 2 1\nZ\n", "", 0},
    // A circle's outline starts at its top (a browser starts at the right), which moves where
    // dashes fall.
    {"CircleStartsAtTheTop", "<svg><circle cx='10' cy='10' r='5' stroke='red'/></svg>", "M 10 5\nC ", "", 0},
    // A nested view box scales each axis on its own: preserveAspectRatio is not read.
    {"ViewBoxAxesScaleApart",
     "<svg><symbol id='s' viewBox='0 0 10 10'><rect width='10' height='10'/></symbol>"
     "<use href='#s' width='20' height='40'/></svg>",
     "transform 2 0 0 4 0 0\n", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, SvgSubset, testing::ValuesIn(kSubset),
                         [](const testing::TestParamInfo<TSubsetCase>& i) { return std::string(i.param.Name); });

}  // namespace
