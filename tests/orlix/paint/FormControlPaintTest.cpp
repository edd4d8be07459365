// Painting of the form controls: check boxes, radio buttons, buttons, progress bars, meters and
// sliders, checked at key pixels of their boxes.
#include "tests/orlix/paint/PaintPageSupport.h"
#include "ui/orlix/dom/Orlix.ElRange.h"
#include "ui/orlix/dom/Orlix.StringId.h"

namespace {

using painttest::PaintPage;

// Placed in the style attribute ahead of a case's own declarations. It ends without a semicolon,
// so a case that adds more writes "STYLE; width:48px". The 10 px offset leaves white page to the
// left of and above the control.
const char* kAt = "position:absolute; left:10px; top:10px; margin:0";

// Zeroes the body margin so that it cannot shift the control.
std::string Page(const std::string& control) { return "<body style='margin:0'>" + control + "</body>"; }

struct TPixelCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* Name;
  const char* Html;  // one control with id c
  // Negative values reach out of the content box into the padding and border, as the button cases
  // do. The sum with the box position is cut to a whole pixel when it is read.
  float X, Y;        // relative to its content box
  // Matched with a tolerance of 8 per channel, so colours a case must tell apart have to differ by
  // more than that.
  uint8_t R, G, B;
};

// WithParamInterface adds only the parameter, because PaintPage already brings in testing::Test
// and TestWithParam would bring it in a second time.
class ControlPixels : public PaintPage, public testing::WithParamInterface<TPixelCase> {};

TEST_P(ControlPixels, KeyPixel) {
  const TPixelCase& c = GetParam();
  std::string html = c.Html;
  const size_t at = html.find("STYLE");
  // 5 is the length of "STYLE". Only its first occurrence is replaced, and the check matters
  // because replace at npos throws.
  if (at != std::string::npos) html.replace(at, 5, kAt);
  Render(Page(html));
  const TOrlixPosition box = Content("c");
  // Content returns a box of width -1 when the element is missing or has no render item, so the
  // test stops here instead of reading an unrelated pixel.
  ASSERT_GT(box.Width, 0);
  EXPECT_RGB(box.X + c.X, box.Y + c.Y, c.R, c.G, c.B);
}

// The slider thumb's centre runs from 8 px inside the left edge to 8 px inside the right: a
// default value of 50 puts it at 8 + 144 / 2 = 80, and 100 in a 300 px box at 292. A meter's
// colour depends on how many regions lie between value and optimum: with optimum 0.1, 0.9 is two
// away (red) and 0.5 one away (yellow). Without an optimum the midpoint 0.5 counts, so 0.9 is one
// away.
const TPixelCase kPixelCases[] = {
    // Check boxes on their 24-unit grid (16 px: a unit is 2/3 px): face near a corner, the white
    // mark through the middle.
    {"CheckedFace", "<input id=c type=checkbox checked style='STYLE'>", 4, 4, 0, 112, 201},
    {"CheckedMark", "<input id=c type=checkbox checked style='STYLE; width:48px; height:48px'>", 25, 25, 255, 255, 255},
    {"UncheckedFace", "<input id=c type=checkbox style='STYLE'>", 8, 8, 192, 192, 192},
    {"DisabledInFieldset", "<fieldset disabled style='STYLE; padding:0; border:0'><input id=c type=checkbox checked>",
     4, 4, 140, 140, 140},
    {"OutsideTheFrame", "<input id=c type=checkbox checked style='STYLE'>", 0, 0, 255, 255, 255},
    {"RadioDot", "<input id=c type=radio checked style='STYLE'>", 8, 8, 255, 255, 255},
    {"RadioFace", "<input id=c type=radio checked style='STYLE'>", 8, 3, 0, 112, 201},
    {"RadioUnchecked", "<input id=c type=radio style='STYLE'>", 8, 8, 192, 192, 192},
    // Progress bars: track 230, bar 0,112,201.
    {"ProgressBar", "<progress id=c value=0.5 style='STYLE'></progress>", 40, 8, 0, 112, 201},
    {"ProgressTrack", "<progress id=c value=0.5 style='STYLE'></progress>", 120, 8, 230, 230, 230},
    {"ProgressMaxZero", "<progress id=c value=0.5 max=0 style='STYLE'></progress>", 120, 8, 230, 230, 230},
    {"ProgressOverfull", "<progress id=c value=5 max=2 style='STYLE'></progress>", 150, 8, 0, 112, 201},
    {"ProgressTinyIsACircle", "<progress id=c value=0.001 style='STYLE'></progress>", 8, 8, 0, 112, 201},
    {"ProgressTinyEndsThere", "<progress id=c value=0.001 style='STYLE'></progress>", 20, 8, 230, 230, 230},
    {"ProgressZero", "<progress id=c value=0 style='STYLE'></progress>", 8, 8, 230, 230, 230},
    // Meters: the region of the value.
    {"MeterRed", "<meter id=c value=0.9 low=0.3 high=0.7 optimum=0.1 style='STYLE'></meter>", 20, 8, 217, 83, 79},
    {"MeterYellow", "<meter id=c value=0.5 low=0.3 high=0.7 optimum=0.1 style='STYLE'></meter>", 20, 8, 250, 196, 55},
    {"MeterGreen", "<meter id=c value=0.2 low=0.3 high=0.7 optimum=0.1 style='STYLE'></meter>", 20, 8, 84, 179, 40},
    {"MeterDefaultOptimum", "<meter id=c value=0.9 low=0.3 high=0.7 style='STYLE'></meter>", 20, 8, 250, 196, 55},
    // Sliders: filled part left of the thumb, track right of it, white thumb face at the value.
    {"SliderFilled", "<input id=c type=range style='STYLE'>", 20, 8, 0, 112, 201},
    {"SliderTrack", "<input id=c type=range style='STYLE'>", 140, 8, 200, 200, 200},
    {"SliderThumb", "<input id=c type=range style='STYLE'>", 80, 8, 255, 255, 255},
    {"SliderDisabledFill", "<input id=c type=range disabled style='STYLE'>", 20, 8, 190, 190, 190},
    {"SliderWide", "<input id=c type=range value=100 style='STYLE; width:300px'>", 292, 8, 255, 255, 255},
    // Buttons: the native face inside the padding box, or the author's background alone.
    {"ButtonFace", "<button id=c style='STYLE'>OK</button>", -10, 4, 239, 239, 239},
    {"ButtonFrame", "<button id=c style='STYLE'>OK</button>", -13.5f, 4, 185, 185, 185},
    {"ButtonAuthorBackground", "<button id=c style='STYLE; background:red'>OK</button>", -13.5f, 4, 255, 0, 0},
    {"ButtonDisabledFrame", "<button id=c disabled style='STYLE; background:red'>OK</button>", -13.5f, 4, 206, 206,
     206},
    {"ButtonDisabledFace", "<button id=c disabled style='STYLE; background:red'>OK</button>", -10, 4, 255, 0, 0},
};

// Without this name function the cases would be listed by index.
INSTANTIATE_TEST_SUITE_P(Cases, ControlPixels, testing::ValuesIn(kPixelCases),
                         [](const testing::TestParamInfo<TPixelCase>& info) { return std::string(info.param.Name); });

// Leaving out the value attribute makes the bar indeterminate.
TEST_F(PaintPage, IndeterminateProgressIsStriped) {
  Render(Page(std::string("<progress id=c style='") + kAt + "'></progress>"));
  const TOrlixPosition box = Content("c");
  int bar = 0, track = 0;
  // Walks the row 8 px below the top, skipping 8 px at each end to stay clear of the rounded caps.
  // Pixels blended at a stripe's edge may count for neither colour.
  for (float x = box.X + 8; x < box.X + box.Width - 8; x += 1) {
    if (Near(At(x, box.Y + 8), 0, 112, 201)) ++bar;
    if (Near(At(x, box.Y + 8), 230, 230, 230)) ++track;
  }
  EXPECT_GT(bar, 40);
  EXPECT_GT(track, 40);
  EXPECT_RGB(box.X, box.Y, 255, 255, 255);  // the pill's rounded corner
}

TEST_F(PaintPage, ButtonStatesPressedBeatsHover) {
  Render(Page(std::string("<button id=c style='") + kAt + "'>OK</button>"));
  const TOrlixPosition box = Content("c");
  auto* button = static_cast<TOrlixHtmlTag*>(El("c"));
  button->SetPseudoClass(osid_hover, true);
  // Repaint draws the existing layout again without a new one, so the box measured above still
  // holds.
  Repaint();
  EXPECT_RGB(box.X - 10, box.Y + 4, 228, 228, 228);
  // Hover stays set, so the darker face shows that pressed wins over it.
  button->SetPseudoClass(osid_active, true);
  Repaint();
  EXPECT_RGB(box.X - 10, box.Y + 4, 200, 200, 200);
}

TEST_F(PaintPage, SliderFollowsThePointer) {
  Render(Page(std::string("<input id=c type=range style='") + kAt + "'>"));
  auto* slider = static_cast<TOrlixElRange*>(El("c"));
  const TOrlixPosition box = Content("c");
  // Every point hits the slider, so the coordinates below matter only for its value. The callback
  // refers to a local variable and must not run after this test body ends.
  Doc->SetHitTest([&](float, float, float, float) { return slider; });
  EXPECT_TRUE(Doc->OnLButtonDown(box.X + 1, box.Y + 8, 0, 0));  // left of the thumb's first centre
  EXPECT_EQ(slider->Value, 0);
  // No release comes between the press and the moves, so they form one drag. This point lies past
  // the thumb's last centre, and the value stops at 100.
  EXPECT_TRUE(Doc->OnMouseMove(box.X + box.Width - 1, box.Y + 8));
  EXPECT_EQ(slider->Value, 100);
  EXPECT_TRUE(Doc->OnMouseMove(box.X + 8 + 36, box.Y + 8));  // a quarter of the 144 px track
  EXPECT_EQ(slider->Value, 25);
  // The test never sets focus itself, so it must come from the pointer events.
  EXPECT_EQ(Doc->GetFocusedElement(), slider);
}

}  // namespace
