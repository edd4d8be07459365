// The program's HTML view: page font and colour from the control, height fitted to the laid-out
// document, no scrolling, and the colour scheme of the dark test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontInfo>
#include <QWheelEvent>

#include "gui/GUI.Common.h"
#include "gui/GUI.HtmlView.h"
#include "ui/orlix/dom/Orlix.Document.h"

namespace {

TEST(HtmlViewSizes, FontCssAndFittedHeight) {
  // A negative height counts by its size: 16 / 1.5 = 10.67, which rounds to 11px.
  EXPECT_EQ(FontCssFor(-16, 1.5, "DejaVu Sans", 0, 0x80, 0xff), "font:11px \"DejaVu Sans\";color:#0080ff");
  // Height 0 falls back to 12px.
  EXPECT_EQ(FontCssFor(0, 1.0, "X", 255, 255, 255), "font:12px \"X\";color:#ffffff");
  EXPECT_EQ(FontCssFor(13, 1.0, "X", 1, 2, 3), "font:13px \"X\";color:#010203");
  // 40.2 * 1.5 = 60.3 is rounded up, so the last partial pixel row is not cut off.
  EXPECT_EQ(FittedHeight(40.2, 1.5), 61);
  EXPECT_EQ(FittedHeight(40, 1.0), 40);
}

TEST(HtmlViewPage, FitsItsHeightTakesTheWheelAndFollowsTheScheme) {
  TGuiHtmlView view;
  // Starts shorter than the 57px div, so the height checked below must come from the fit.
  view.resize(300, 10);
  view.LoadPage("<html><body style=\"margin:0\"><div style=\"height:57px\">x</div></body></html>");
  ASSERT_NE(view.GetDocument(), nullptr);
  EXPECT_EQ(view.height(), FittedHeight(view.GetDocument()->GetHeight(), view.DpiScale()));
  // The equality above would still hold if layout lost the div; this would not.
  EXPECT_GE(view.height(), 57);
  EXPECT_EQ(view.GetCore().GetColorScheme(), ViewColorScheme() == kSchemeDark ? ocsDark : ocsLight);
  QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // Qt events start out accepted, so this is cleared first to make the check below prove that the
  // view took the wheel.
  wheel.ignore();
  QCoreApplication::sendEvent(&view, &wheel);
  EXPECT_TRUE(wheel.isAccepted());
  const std::string css = view.FontCss();
  EXPECT_EQ(css.rfind("font:", 0), 0u);
  // QFontInfo gives the family actually in use, which can differ from the one the font requests.
  EXPECT_NE(css.find(QFontInfo(view.font()).family().toStdString()), std::string::npos);
  EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);
}

}  // namespace
