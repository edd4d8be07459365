// Light and dark: with PALINX_THEME=light the standard controls stay light, with dark every one
// of them is dark from its first paint, and the HTML views' scheme follows; in both, Alt alone
// marks the menu bar's first title. Light runs first: dark mode is never switched off in a
// process. PNX_SCREENSHOT_DIR, when set, receives the pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionMenuItem>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <cstdlib>

#include "DemoDialog.h"
#include "gui/GUI.Common.h"
#include "gui/platform/DarkMode.h"
#include "gui/platform/OSUtil.h"

namespace {

double Luminance(QRgb c) { return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c); }

// Mean luminance and the brightest and darkest pixel of a widget's area in the dialog's picture.
struct TArea {
  double Mean = 0, Min = 255, Max = 0;
};

TArea Measure(const QImage& image, QWidget* dialog, QWidget* w, QRect part = {}) {
  QRect r = part.isNull() ? w->rect() : part;
  r.translate(w->mapTo(dialog, QPoint(0, 0)));
  const qreal dpr = image.devicePixelRatio();
  r = QRect(r.topLeft() * dpr, r.size() * dpr).intersected(image.rect());
  TArea a;
  double sum = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const double l = Luminance(image.pixel(x, y));
      sum += l;
      a.Min = std::min(a.Min, l);
      a.Max = std::max(a.Max, l);
    }
  }
  a.Mean = r.isEmpty() ? -1 : sum / (r.width() * r.height());
  return a;
}

void SaveShot(const QImage& image, const QString& name) {
  const char* dir = std::getenv("PNX_SCREENSHOT_DIR");
  if (dir) image.save(QDir(dir).filePath(name));
}

struct TControlArea {
  const char* Name;
  TArea Area;
  bool Ink = true;  // holds text, a frame or a mark besides its face
};

// Every control of the dialog with its own picture area.
std::vector<TControlArea> MeasureAll(TDemoDialog& d, const QImage& img) {
  QWidget* dlg = &d.Dialog;
  std::vector<TControlArea> areas = {
      {"dialog", Measure(img, dlg, dlg, QRect(0, d.Dialog.height() - 8, 8, 8)), false},
      {"menu bar", Measure(img, dlg, d.Menu)},
      {"tool bar", Measure(img, dlg, d.Tools)},
      {"group box", Measure(img, dlg, d.Output)},
      {"radio", Measure(img, dlg, d.Replace)},
      {"edit", Measure(img, dlg, d.Folder)},
      {"button", Measure(img, dlg, d.Browse)},
      {"check box", Measure(img, dlg, d.Verify)},
      {"combo box", Measure(img, dlg, d.Combo)},
      {"spin box", Measure(img, dlg, d.Spin)},
      {"tab bar", Measure(img, dlg, d.Tabs->tabBar())},
      {"tree", Measure(img, dlg, d.Tree->viewport())},
      {"header", Measure(img, dlg, d.Tree->header())},
      {"progress, empty part",
       Measure(img, dlg, d.Progress, QRect(d.Progress->width() * 3 / 4, 2, 8, d.Progress->height() - 4)), false},
      {"label", Measure(img, dlg, d.Status)},
      {"OK", Measure(img, dlg, d.Ok)},
  };
  return areas;
}

// Alt pressed and released alone puts the keyboard on the menu bar's first title, which is then
// marked, framed in the highlight colour, so that Down visibly opens that menu; Escape leaves it.
void ExpectAltMarksTheFirstTitle(TDemoDialog& d, const char* scheme) {
  d.Dialog.show();
  d.Dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d.Dialog)) << scheme;
  d.Ok->setFocus();
  const QRect title = d.Menu->actionGeometry(d.Menu->actions().first());
  const QImage before = d.Menu->grab(title).toImage();
  QTest::keyClick(&d.Dialog, Qt::Key_Alt, Qt::AltModifier);
  EXPECT_TRUE(d.Menu->hasFocus()) << scheme;
  const QImage after = d.Menu->grab(title).toImage();
  SaveShot(after, QString("scheme-%1-alt.png").arg(scheme));
  EXPECT_NE(before, after) << scheme;
  const QColor highlight = d.Menu->palette().color(QPalette::Highlight);
  EXPECT_EQ(QColor(after.pixel(0, 0)), highlight) << scheme;
  EXPECT_NE(QColor(before.pixel(0, 0)), highlight) << scheme;
  QTest::keyClick(d.Menu, Qt::Key_Escape);
  EXPECT_FALSE(d.Menu->hasFocus()) << scheme;
  d.Dialog.hide();
}

TEST(LightScheme, StandardControlsStayLight) {
  setenv("PALINX_THEME", "light", 1);
  EXPECT_FALSE(GetOSUtil().AppsUseDarkTheme());
  SwitchToDarkMode();
  EXPECT_FALSE(TDarkMode::Instance().Applied());
  EXPECT_FALSE(IsDarkTheme());
  EXPECT_EQ(ViewColorScheme(), kSchemeLight);
  TDemoDialog d;
  d.Dialog.resize(d.Dialog.sizeHint());
  const QImage img = d.Dialog.grab().toImage();
  SaveShot(img, "scheme-light.png");
  for (const auto& [name, a, ink] : MeasureAll(d, img)) {
    EXPECT_GT(a.Mean, 170) << name;
    if (ink) {
      EXPECT_LT(a.Min, 120) << name << ": no dark text or frame";
    }
  }
  ExpectAltMarksTheFirstTitle(d, "light");
}

TEST(DarkScheme, EveryStandardControlIsDarkFromItsFirstPaint) {
  setenv("PALINX_THEME", "dark", 1);
  EXPECT_TRUE(GetOSUtil().AppsUseDarkTheme());
  SwitchToDarkMode();
  EXPECT_TRUE(TDarkMode::Instance().Applied());
  EXPECT_TRUE(IsDarkTheme());
  EXPECT_EQ(ViewColorScheme(), kSchemeDark);
  EXPECT_TRUE(GetOSUtil().IsWindowColorDark());
  TDemoDialog d;
  d.Dialog.resize(d.Dialog.sizeHint());
  const QImage img = d.Dialog.grab().toImage();
  SaveShot(img, "scheme-dark.png");
  for (const auto& [name, a, ink] : MeasureAll(d, img)) {
    EXPECT_LT(a.Mean, 100) << name;
    if (ink) {
      EXPECT_GT(a.Max, 180) << name << ": no light text or mark";
    }
  }
  // The dialog's own face is the table's button face, the edit's the window colour.
  const QPoint corner = QPoint(2, d.Dialog.height() - 3) * img.devicePixelRatio();
  EXPECT_EQ(QColor(img.pixel(corner)), DarkColors[dcBtnFace]);
  const QPoint inEdit = d.Folder->mapTo(&d.Dialog, QPoint(d.Folder->width() - 6, d.Folder->height() / 2));
  EXPECT_EQ(QColor(img.pixel(inEdit * img.devicePixelRatio())), DarkColors[dcWindow]);
  // The menus open dark too.
  QMenu* file = d.Menu->actions().first()->menu();
  const QImage menu = file->grab().toImage();
  SaveShot(menu, "scheme-dark-menu.png");
  EXPECT_LT(Luminance(menu.pixel(menu.width() / 2, menu.height() - 3)), 80);
  // The menu bar is the table's menu-bar colour down to its last row (no light line under it),
  // and a hovered title is shaded.
  const QImage bar = d.Menu->grab().toImage();
  const int right = bar.width() - 4;
  for (int y : {2, bar.height() / 2, bar.height() - 1})
    EXPECT_EQ(QColor(bar.pixel(right, y)), DarkColors[dcMenuBar]) << "menu bar row " << y;
  QImage item(60, 20, QImage::Format_RGB32);
  for (const bool hovered : {false, true}) {
    QStyleOptionMenuItem option;
    option.initFrom(d.Menu);
    option.rect = item.rect();
    option.text = "&Image";
    option.state = QStyle::State_Enabled | (hovered ? QStyle::State_Selected : QStyle::State_None);
    QPainter painter(&item);
    QApplication::style()->drawControl(QStyle::CE_MenuBarItem, &option, &painter, d.Menu);
    painter.end();
    EXPECT_EQ(QColor(item.pixel(1, 1)), hovered ? QColor(65, 65, 65) : DarkColors[dcMenuBar]);
  }
  // An unchecked check box and radio button show a border of contrast 3:1 or more on their ground.
  const auto linear = [](int c) { return std::pow((c / 255.0 + 0.055) / 1.055, 2.4); };
  const auto relative = [&](QRgb c) {
    return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
  };
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(d.Hibernation), static_cast<QAbstractButton*>(d.Copies)}) {
    ASSERT_FALSE(b->isChecked());
    QStyleOptionButton option;
    option.initFrom(b);
    const bool check = b == d.Hibernation;
    const QRect box =
        b->style()->subElementRect(check ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option, b);
    const QImage face = b->grab().toImage();
    const qreal ratio = face.devicePixelRatio();
    double darkest = 1, lightest = 0;
    for (int y = 0; y < box.height() * ratio; ++y)
      for (int x = 0; x < box.width() * ratio; ++x) {
        const double l =
            relative(face.pixel(static_cast<int>(box.left() * ratio) + x, static_cast<int>(box.top() * ratio) + y));
        darkest = std::min(darkest, l);
        lightest = std::max(lightest, l);
      }
    EXPECT_GT((lightest + 0.05) / (darkest + 0.05), 3.0) << (check ? "check box" : "radio button");
  }
  ExpectAltMarksTheFirstTitle(d, "dark");
  // Switching again changes nothing.
  SwitchToDarkMode();
  EXPECT_TRUE(IsDarkTheme());
}

TEST(DarkDecision, OrderOfTheSources) {
  struct Case {
    const char* Text;
    int32_t Expected;
  } files[] = {{"[Settings]\ngtk-application-prefer-dark-theme=1\n", 1},
               {"[Settings]\ngtk-application-prefer-dark-theme = true\n", 1},
               {"[Settings]\ngtk-application-prefer-dark-theme=0\ngtk-theme-name=Adwaita\n", 0},
               {"[Settings]\ngtk-theme-name=Adwaita-dark\n", 1},
               {"[Settings]\ngtk-font-name=Cantarell 11\n", -1},
               {"", -1}};
  for (const Case& c : files) EXPECT_EQ(GtkSettingsFile(c.Text), c.Expected) << c.Text;
  setenv("PALINX_THEME", "DARK", 1);
  EXPECT_EQ(ThemeOverride(), 1);
  setenv("PALINX_THEME", "auto", 1);
  EXPECT_EQ(ThemeOverride(), -1);
  unsetenv("PALINX_THEME");
  setenv("GTK_THEME", "Adwaita:dark", 1);
  EXPECT_EQ(GtkThemeVariable(), 1);
  setenv("GTK_THEME", "Adwaita", 1);
  EXPECT_EQ(GtkThemeVariable(), -1);
  unsetenv("GTK_THEME");
  // Without a session bus the portal has no answer, quickly.
  const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  EXPECT_EQ(PortalColorScheme(), -1);
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

}  // namespace
