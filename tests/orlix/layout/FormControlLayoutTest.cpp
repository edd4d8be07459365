// The form-control box: content size from the control, CSS widths and heights over it, and no
// child boxes.
#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/layout/Orlix.RenderInput.h"

namespace {

using layouttest::BoxText;
using layouttest::TLayoutFixture;

struct TControlCase {
  const char* Name;
  const char* Html;     // the control has id c
  float Width, Height;  // its content box (the controls' 13.333 px font is made at 13 px: "x" is 6.5 px)
};

class FormControlBox : public testing::TestWithParam<TControlCase> {};

TEST_P(FormControlBox, ContentSize) {
  const TControlCase& c = GetParam();
  TLayoutFixture f(std::string("<body style='margin:0'>") + c.Html);
  TOrlixRenderItem* item = f.Item("c");
  ASSERT_NE(item, nullptr);
  EXPECT_NE(dynamic_cast<TOrlixRenderInput*>(item), nullptr);
  EXPECT_NEAR(item->Pos.Width, c.Width, 0.01);
  EXPECT_NEAR(item->Pos.Height, c.Height, 0.01);
  EXPECT_TRUE(item->Children.empty());
}

const TControlCase kControlCases[] = {
    {"CheckBox", "<input id=c type=checkbox>", 16, 16},
    {"CheckBoxWithEdges", "<input id=c type=checkbox style='margin:3px; padding:2px; border:1px solid'>", 16, 16},
    {"SliderCssWidth", "<input id=c type=range style='width:300px'>", 300, 16},
    {"Progress", "<progress id=c></progress>", 160, 16},
    {"ButtonBorderBox",
     "<button id=c style='height:30px; box-sizing:border-box; padding:4px; border:1px solid'>x</button>", 6.5f, 20},
    {"ButtonContentBox",
     "<button id=c style='height:30px; box-sizing:content-box; padding:4px; border:1px solid'>x</button>", 6.5f, 30},
    // Under border-box sizing a CSS width is the border box's: 100 minus 2 x 4 padding.
    {"TextInputWidth", "<input id=c style='width:100px; padding:0 4px'>", 92, 16.25f},
    {"TextAreaRowsCols", "<textarea id=c rows=3 cols=4 style='font-size:16px; line-height:20px'>a\nb</textarea>", 32,
     60},
};

INSTANTIATE_TEST_SUITE_P(Cases, FormControlBox, testing::ValuesIn(kControlCases), layouttest::TCaseName());

TEST(FormControlLayout, EdgesSurroundTheContentBox) {
  TLayoutFixture f(
      "<body style='margin:0'><input id=c type=checkbox style='margin:3px; padding:2px; border:1px solid'>");
  EXPECT_EQ(BoxText(f.Box("c")), "3,3 22x22");  // border box: content 16 + padding 4 + border 2
}

}  // namespace
