// The demo dialog in all 26 languages: every glyph of every caption is in an installed font and
// no caption is cut. PNX_SCREENSHOT_DIR, when set, receives one picture a language.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QGlyphRun>
#include <QTabBar>
#include <QTextLayout>
#include <cstdlib>

#include "DemoDialog.h"

namespace {

// Characters of text that no installed font can draw (glyph 0 after font fallback).
QString MissingGlyphs(const QString& text, const QFont& font) {
  // The glyph runs exist only after a line has been laid out, so the text is set as a single line
  // first.
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QString missing;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QList<quint32> glyphs = run.glyphIndexes();
    for (quint32 g : glyphs) {
      if (g == 0) missing += '?';
    }
  }
  return missing;
}

// A widget's caption and whether the widget is at least as wide as the caption needs.
struct TCaption {
  QString Text;
  QFont Font;
  bool Fits;
};

// Widths are read from the live widgets, so the dialog must be shown at its final size before this
// is called; a button not yet visible would be skipped.
std::vector<TCaption> Captions(TDemoDialog& d) {
  std::vector<TCaption> out;
  for (QAbstractButton* b : d.Dialog.findChildren<QAbstractButton*>()) {
    if (b->text().isEmpty() || !b->isVisible()) continue;
    out.push_back({b->text(), b->font(), b->width() >= b->sizeHint().width()});
  }
  for (QLabel* l : d.Dialog.findChildren<QLabel*>())
    out.push_back({l->text(), l->font(), l->width() >= l->sizeHint().width()});
  for (QGroupBox* g : d.Dialog.findChildren<QGroupBox*>()) {
    // A title 100 pixels wide needs a box of at least 116.
    const int need = g->fontMetrics().horizontalAdvance(g->title()) + 16;
    out.push_back({g->title(), g->font(), g->width() >= need});
  }
  QTabBar* tabs = d.Tabs->tabBar();
  for (int i = 0; i < tabs->count(); ++i) {
    out.push_back({tabs->tabText(i), tabs->font(),
                   tabs->tabRect(i).width() >= tabs->fontMetrics().horizontalAdvance(tabs->tabText(i))});
  }
  for (QAction* a : d.Menu->actions()) {
    out.push_back({a->text(), d.Menu->font(),
                   d.Menu->actionGeometry(a).width() > d.Menu->fontMetrics().horizontalAdvance(a->text())});
    // Each entry of the menu bar must have a submenu. Its items are recorded as fitting, so only
    // their text is checked.
    for (QAction* item : a->menu()->actions()) {
      if (!item->isSeparator()) out.push_back({item->text(), a->menu()->font(), true});
    }
  }
  QTreeWidgetItem* header = d.Tree->headerItem();
  for (int i = 0; i < header->columnCount(); ++i) {
    const int need = d.Tree->header()->fontMetrics().horizontalAdvance(header->text(i)) + 8;
    out.push_back({header->text(i), d.Tree->header()->font(), d.Tree->header()->sectionSize(i) >= need});
  }
  // The title bar belongs to the window system, so no width is compared.
  out.push_back({d.Dialog.windowTitle(), d.Dialog.font(), true});
  return out;
}

TEST(LanguageSweep, EveryLanguageDrawsAllItsCaptionsWhole) {
  const char* shots = std::getenv("PNX_SCREENSHOT_DIR");
  for (const std::string& section : Language().Sections()) {
    // The language is selected before the dialog is built, so that its captions are made in it.
    Language().Select(section);
    TDemoDialog d;
    d.Tree->header()->resizeSections(QHeaderView::ResizeToContents);
    // A size hint of 480 by 300 becomes 560 by 300; a wider one is kept.
    d.Dialog.resize(d.Dialog.sizeHint().expandedTo(QSize(560, 0)));
    d.Dialog.show();
    const QImage image = d.Dialog.grab().toImage();
    if (shots) image.save(QDir(shots).filePath(QString("lang-%1.png").arg(QString::fromStdString(section))));
    int translated = 0;
    for (const TCaption& c : Captions(d)) {
      EXPECT_EQ(MissingGlyphs(c.Text, c.Font), "") << section << ": " << c.Text.toStdString();
      EXPECT_TRUE(c.Fits) << section << ": cut caption " << c.Text.toStdString();
      EXPECT_EQ(c.Text.indexOf('&'), -1) << section << ": " << c.Text.toStdString();
      // A caption counts when it is no key of the English section. A word spelled as in English is
      // therefore not counted, while under English itself every caption is.
      if (section == "English" || Language().ValueOf("English", c.Text.toStdString()) == nullptr) ++translated;
    }
    EXPECT_GT(translated, 10) << section << ": captions left in English";
    d.Dialog.hide();
  }
  // The selection outlives this test, so later tests in the process would otherwise start in the
  // last section's language.
  Language().Select("English");
}

}  // namespace
