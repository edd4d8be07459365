// The main window's keyboard and window flows and the pages and boxes they show: access keys and
// shortcuts of the menus, no pop-up menu on the tool and menu bars, the language menu, the window size and sort kept
// between starts, the Status column kept in view at the minimum size, windows fitted to the work area, the trim dialog
// scrolling its choices on a small screen, the about box and its page, the status line reloaded only when its page
// changes, and the message box's sizing rules.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include "gui/GUI.About.h"
#include "gui/GUI.Common.h"
#include "gui/GUI.HtmlView.h"
#include "gui/GUI.ImageList.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.MainView.h"
#include "gui/GUI.Manual.h"
#include "gui/GUI.MessageBox.h"
#include "gui/GUI.Pages.h"
#include "gui/GUI.Settings.h"
#include "gui/GUI.TrimDialog.h"
#include "tests/gui/GuiTestSupport.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/view/Orlix.HtmlView.h"

namespace {

class WindowFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::RegisterEngine();
    qputenv("PALINX_CONFIG_DIR", QByteArray::fromStdString(dir_ / "config"));
    Settings() = TSettings{};
    InstallMessageBoxes();
  }
  void TearDown() override {
    Language().Select("English");
    SetBoxHost(nullptr);
    qunsetenv("PALINX_CONFIG_DIR");
  }

  static QMenu* SubMenu(QMenu* menu) {
    for (QAction* a : menu->actions())
      if (a->menu()) return a->menu();
    return nullptr;
  }

  pnxtest::TTempDir dir_;
};

TEST_F(WindowFlows, MenuTitlesHaveAccessKeysInTheLanguageAndCommandsTheirShortcuts) {
  struct TCase {
    const char* Section;
    std::vector<std::string> Titles;
    std::string Language;
  };
  const TCase cases[] = {{"English", {"&File", "&Image", "&Help"}, "&Language"},
                         {"German", {"&Datei", "&Abbild", "&Hilfe"}, "&Sprache"},
                         {"Japanese", {"ファイル(&F)", "イメージ(&I)", "ヘルプ(&H)"}, "言語(&L)"}};
  for (const TCase& c : cases) {
    Language().Select(c.Section);
    TfmMainView w({"palinxgui"});
    std::vector<std::string> titles;
    for (QAction* a : w.menuBar()->actions()) titles.push_back(a->text().toStdString());
    EXPECT_EQ(titles, c.Titles) << c.Section;
    QMenu* language = SubMenu(w.menuBar()->actions().at(2)->menu());
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->title().toStdString(), c.Language) << c.Section;
  }
  Language().Select("English");
  TfmMainView w({"palinxgui"});
  const std::pair<QAction*, QKeySequence> keys[] = {
      {w.acAddFiles, QKeySequence(Qt::Key_Insert)},
      {w.acAddFolder, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
      {w.acSaveReport, QKeySequence(Qt::CTRL | Qt::Key_S)},
      {w.acExit, QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {w.acTrim, QKeySequence(Qt::Key_F9)},
      {w.acRemove, QKeySequence(Qt::Key_Delete)},
      {w.acRemoveAll, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)},
      {w.acUserManual, QKeySequence(Qt::Key_F1)},
      {w.acAbout, QKeySequence(Qt::SHIFT | Qt::Key_F1)},
  };
  for (const auto& [action, key] : keys) EXPECT_EQ(action->shortcut(), key) << action->text().toStdString();
  EXPECT_TRUE(w.acAddFiles->shortcuts().contains(QKeySequence(QKeySequence::Open)));
  // No web site to open: the command is not offered.
  EXPECT_FALSE(w.acWebSite->isVisible());
}

TEST_F(WindowFlows, TheToolBarAndTheMenuBarOpenNoPopUpMenu) {
  TfmMainView w({"palinxgui"});
  w.show();
  QApplication::processEvents();
  auto* toolBar = w.findChild<QToolBar*>("tbMain");
  ASSERT_NE(toolBar, nullptr);
  // The pointer on the tool bar, on one of its buttons and on the menu bar, and the menu key there.
  QWidget* button = toolBar->widgetForAction(w.acTrim);
  ASSERT_NE(button, nullptr);
  for (QWidget* target : {static_cast<QWidget*>(toolBar), button, static_cast<QWidget*>(w.menuBar())}) {
    for (const auto reason : {QContextMenuEvent::Mouse, QContextMenuEvent::Keyboard}) {
      QContextMenuEvent event(reason, QPoint(2, 2), target->mapToGlobal(QPoint(2, 2)));
      QApplication::sendEvent(target, &event);
      QWidget* popup = QApplication::activePopupWidget();
      EXPECT_EQ(popup, nullptr) << target->metaObject()->className() << " " << reason;
      if (popup) popup->close();
    }
  }
}

// The menu key opens the list's pop-up menu where Shift+F10 does: under the focused row.
TEST_F(WindowFlows, TheMenuKeyOpensThePopUpUnderTheFocusedRow) {
  TfmMainView w({"palinxgui"});
  for (const char* name : {"a.img", "b.img", "c.img"}) guitest::AddDeclined(w.Runner(), dir_ / name);
  w.resize(900, 600);
  w.show();
  w.MarkListStale();
  w.RefreshView();
  TCommonStringTree& tree = w.List().Tree();
  PBriselNode last = tree.GetNextSibling(tree.GetNextSibling(tree.GetFirst()));
  ASSERT_NE(last, nullptr);
  tree.SetFocusedNode(last);
  tree.SetSelected(last, true);
  // Where each way puts the menu's top left corner.
  auto openedAt = [](const std::function<void()>& open) {
    QPoint at(-1, -1);
    QTimer::singleShot(0, [&at] {
      if (QWidget* popup = QApplication::activePopupWidget()) {
        at = popup->pos();
        popup->close();
      }
    });
    open();
    return at;
  };
  const QPoint byShiftF10 = openedAt([&w] { w.ShowListMenu(); });
  QWidget* list = tree.Widget();
  const QPoint middle = list->rect().center();
  const QPoint byMenuKey = openedAt([&] {
    QContextMenuEvent event(QContextMenuEvent::Keyboard, middle, list->mapToGlobal(middle));
    QApplication::sendEvent(list, &event);
  });
  ASSERT_NE(byShiftF10, QPoint(-1, -1));
  EXPECT_EQ(byMenuKey, byShiftF10);
  // Its top is the focused row's bottom edge on the screen: the row's place in the list's client
  // area (the header at its top), which is where the row is hit.
  const TRect r = tree.GetDisplayRect(last, NoColumn, false);
  THitInfo hit;
  tree.GetHitTestInfoAt(r.Left + 30, r.Bottom - 1, true, hit);
  EXPECT_EQ(hit.HitNode, last);
  tree.GetHitTestInfoAt(r.Left + 30, r.Bottom + 1, true, hit);
  EXPECT_NE(hit.HitNode, last);
  auto* area = qobject_cast<QAbstractScrollArea*>(list);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(byMenuKey.y(), area->viewport()->mapToGlobal(QPoint(0, r.Bottom)).y());
}

TEST_F(WindowFlows, TheLanguageMenuListsEveryLanguageAndAChoiceIsKeptForTheNextStart) {
  TfmMainView w({"palinxgui"});
  QMenu* language = SubMenu(w.menuBar()->actions().at(2)->menu());
  ASSERT_NE(language, nullptr);
  std::vector<std::string> names, checked;
  for (QAction* a : language->actions()) {
    names.push_back(a->text().toStdString());
    if (a->isChecked()) checked.push_back(a->text().toStdString());
  }
  std::vector<std::string> sections;
  Language().ListLanguages(sections);
  EXPECT_EQ(names, sections);
  EXPECT_EQ(checked, std::vector<std::string>{"English"});
  std::string told;
  QTimer::singleShot(0, [&] {
    if (auto* box = dynamic_cast<TfmBox*>(QApplication::activeModalWidget())) {
      told = box->Body()->Text();
      box->ClickButton(0);
    }
  });
  for (QAction* a : language->actions())
    if (a->text() == "German") a->trigger();
  EXPECT_EQ(told, "Please restart the app for changes to take effect.");
  EXPECT_EQ(Settings().Language, "German");
  EXPECT_EQ(Language().CurrentName(), "English");  // the running window keeps its language
  TSettings stored;
  stored.Load();
  EXPECT_EQ(stored.Language, "German");
}

TEST_F(WindowFlows, WindowSizeAndSortAreKeptBetweenStarts) {
  Settings().Width = 760;
  Settings().Height = 420;
  Settings().SortColumn = lcSavings;
  Settings().SortDescending = true;
  {
    TfmMainView w({"palinxgui"});
    EXPECT_EQ(w.List().Tree().Header().SortColumn(), lcSavings);
    EXPECT_EQ(w.List().Tree().Header().SortDirection(), sdDescending);
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(w.size(), QSize(760, 420));
    w.resize(780, 460);
    w.List().Tree().Header().SetSortColumn(lcType);
    w.List().Tree().Header().SetSortDirection(sdAscending);
    EXPECT_TRUE(w.close());
  }
  TSettings stored;
  stored.Load();
  EXPECT_EQ(stored.Width, 780);
  EXPECT_EQ(stored.Height, 460);
  EXPECT_EQ(stored.SortColumn, lcType);
  EXPECT_FALSE(stored.SortDescending);
  // A sort column out of range leaves the list unsorted.
  Settings().SortColumn = 7;
  TfmMainView w({"palinxgui"});
  EXPECT_LT(w.List().Tree().Header().SortColumn(), 0);
}

TEST_F(WindowFlows, AtTheMinimumSizeTheStatusColumnStaysInView) {
  TfmMainView w({"palinxgui"});
  w.show();
  w.resize(w.minimumSize());
  QApplication::processEvents();
  TBriselTreeColumns& columns = w.List().Tree().Header().Columns();
  int32_t left = 0, right = 0;
  columns.GetColumnBounds(4, left, right);
  EXPECT_LE(right, w.List().Tree().ClientWidth());
  EXPECT_GE(right - left, 150);
  // Wide again, the Name column gets its width back.
  w.resize(1100, 500);
  QApplication::processEvents();
  EXPECT_EQ(columns[0]->Width(), 296);
}

TEST_F(WindowFlows, WindowsFitTheWorkAreaOfTheirScreen) {
  QWidget window;
  window.setMinimumSize(100, 100);
  const QRect work = window.screen()->availableGeometry();
  for (const QSize want : {QSize(300, 200), QSize(5000, 300), QSize(400, 5000)}) {
    const QRect r = FitToWorkArea(&window, want);
    EXPECT_TRUE(work.contains(r)) << want.width() << "x" << want.height();
    EXPECT_LE(r.width(), want.width());
    EXPECT_LE(r.height(), want.height());
    if (want.width() < work.width() / 2 && want.height() < work.height() / 2) {
      EXPECT_EQ(r.size(), want);
    }
    // Centred in the work area, the title bar and borders included.
    EXPECT_NEAR(r.center().x(), work.center().x(), 2);
  }
  // The trim dialog's choices scroll when they are taller than the room: the view keeps the room's
  // height and gains a scroll bar's width.
  EXPECT_EQ(TfmTrimDialog::BodyViewSize({600, 500}, {1000, 700}, 12), QSize(600, 500));
  EXPECT_EQ(TfmTrimDialog::BodyViewSize({600, 500}, {1000, 300}, 12), QSize(612, 300));
  EXPECT_EQ(TfmTrimDialog::BodyViewSize({600, 500}, {500, 300}, 12), QSize(500, 300));
  // Its choices stay whole as long as the notes above the buttons keep the least room they are
  // given (or all of theirs); the notes scroll first.
  const struct {
    int Room, Choices, Notes, MinNotes;
    std::pair<int, int> Views;
  } splits[] = {
      {700, 400, 200, 100, {400, 200}},  // both fit
      {500, 400, 200, 100, {400, 100}},  // the notes scroll
      {400, 400, 200, 100, {300, 100}},  // and the choices, once the notes keep only their least
      {300, 100, 40, 100, {100, 40}},    // notes shorter than their least keep all of theirs
      {80, 400, 200, 100, {0, 80}},      // a room smaller than the notes' least
  };
  for (const auto& c : splits) {
    EXPECT_EQ(TfmTrimDialog::SplitRoom(c.Room, c.Choices, c.Notes, c.MinNotes), c.Views)
        << c.Room << " " << c.Choices << " " << c.Notes;
  }
}

TEST_F(WindowFlows, WindowsAreKeptInTheWorkAreaWhenShownAndWhenTheyGrow) {
  // Where a frame goes: the least move that brings it inside; larger than the area, its top left
  // corner in reach.
  struct TCase {
    QRect Frame, Work;
    QPoint To;
  };
  const QRect screen(0, 0, 1280, 800), belowPanel(0, 30, 1280, 770);
  const TCase cases[] = {
      {{100, 100, 600, 480}, screen, {100, 100}},    // inside: stays
      {{568, 370, 600, 480}, screen, {568, 320}},    // over the bottom (a dialog over a low window)
      {{700, 38, 614, 368}, screen, {666, 38}},      // over the right edge
      {{-50, -20, 300, 200}, screen, {0, 0}},        // over the top left
      {{100, 100, 1400, 900}, screen, {0, 0}},       // larger than the area
      {{100, 10, 300, 200}, belowPanel, {100, 30}},  // under a panel at the top
      {{900, 700, 400, 200}, belowPanel, {880, 600}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(PlaceInWorkArea(c.Frame, c.Work), QRect(c.To, c.Frame.size()))
        << c.Frame.x() << "," << c.Frame.y() << " " << c.Frame.width() << "x" << c.Frame.height();
  }
  // Shown at the screen's corner and grown past it, a dialog is moved back; a window larger than
  // the screen is made smaller, its minimum size giving way.
  KeepWindowsOnScreen();
  QDialog dialog;
  const QRect area = dialog.screen()->availableGeometry();
  dialog.resize(200, 150);
  dialog.move(area.right() - 230, area.bottom() - 190);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QApplication::processEvents();
  EXPECT_TRUE(area.contains(dialog.geometry())) << dialog.x() << "," << dialog.y();
  dialog.resize(area.width() / 2, area.height() / 2);
  QApplication::processEvents();
  EXPECT_EQ(dialog.size(), QSize(area.width() / 2, area.height() / 2));
  EXPECT_TRUE(area.contains(dialog.geometry())) << dialog.x() << "," << dialog.y();
  QWidget window;
  window.setMinimumSize(area.width() + 100, 100);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QApplication::processEvents();
  EXPECT_TRUE(area.contains(window.geometry())) << window.width() << "x" << window.height();
  EXPECT_LE(window.minimumWidth(), area.width());
}

// A dialog is centred on its owner, and kept so while its size settles after it was shown: one
// larger than the work area for a moment is not left in the corner where it was kept in reach.
// Once moved, it stays where it was put.
TEST_F(WindowFlows, DialogsAreCentredOnTheirOwnerOnceTheirSizeSettles) {
  KeepWindowsOnScreen();
  QWidget owner;
  const QRect area = owner.screen()->availableGeometry();
  owner.setGeometry(area.x() + area.width() / 3, area.y() + area.height() / 3, area.width() / 2, area.height() / 2);
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  QDialog dialog(&owner);
  dialog.resize(area.size() + QSize(100, 100));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QApplication::processEvents();
  dialog.resize(300, 200);
  QApplication::processEvents();
  EXPECT_TRUE(area.contains(dialog.frameGeometry())) << dialog.x() << "," << dialog.y();
  EXPECT_NEAR(dialog.frameGeometry().center().x(), owner.frameGeometry().center().x(), 2) << dialog.x();
  EXPECT_NEAR(dialog.frameGeometry().center().y(), owner.frameGeometry().center().y(), 2) << dialog.y();
  const QPoint put = area.topLeft() + QPoint(10, 10);
  dialog.move(put);
  dialog.resize(320, 210);
  QApplication::processEvents();
  EXPECT_EQ(dialog.pos(), put);
}

// A frame read while the window manager is still framing a dialog (the frame 1x1, the dialog not
// yet inside it: negative right and bottom sides) is no frame. Centred with it, the manual at
// scale 2 over a main window moved low had its corner in the owner's middle, below the work area.
TEST_F(WindowFlows, DialogsArePlacedByAWholeFrameOnly) {
  const QMargins allowance(4, 22, 4, 4), framed(1, 10, 1, 1);
  const QRect work(0, 0, 640, 400), owner(29, 170, 634, 381), manual(58, 36, 576, 360);
  struct TCase {
    const char* What;
    QMargins Reported, Used;
    QPoint To;
  };
  const TCase cases[] = {
      {"framed", framed, framed, {58, 39}},
      {"not framed yet", QMargins(), allowance, {58, 36}},
      {"being framed", QMargins(0, 0, -576, -360), allowance, {58, 36}},
  };
  for (const TCase& c : cases) {
    const QMargins frame = UsableFrame(c.Reported, allowance);
    EXPECT_EQ(frame, c.Used) << c.What;
    const QPoint to = PlacedClientPos(manual, frame, work, owner);
    EXPECT_EQ(to, c.To) << c.What;
    EXPECT_TRUE(work.contains(QRect(to, manual.size()).marginsAdded(frame))) << c.What;
  }
}

TEST_F(WindowFlows, TheAboutBoxShowsItsPageAndCloses) {
  const std::string page = AboutHtml("font:12px \"DejaVu Sans\";color:#000000");
  EXPECT_NE(page.find("Brackenwold Palinor"), std::string::npos);
  EXPECT_NE(page.find("Version "), std::string::npos);
  EXPECT_EQ(page.find(".example"), std::string::npos);
  EXPECT_EQ(page.find("<a "), std::string::npos);  // no web site, no link
  TfmAbout about(nullptr);
  about.Setup();
  EXPECT_EQ(about.windowTitle(), "About");
  ASSERT_NE(about.btClose, nullptr);
  EXPECT_EQ(about.btClose->text(), "OK");
  QTimer::singleShot(0, [&] { about.btClose->click(); });
  EXPECT_EQ(about.exec(), QDialog::Accepted);
  EXPECT_NE(about.hvAbout->Text().find("Brackenwold Palinor"), std::string::npos);
}

TEST_F(WindowFlows, TheManualTravelsWithTheProgram) {
  const std::string page = ManualHtml("font:12px \"DejaVu Sans\";color:#000000");
  for (const char* part : {"<h2>Trimming</h2>", "<h2>Keyboard</h2>", "PALINX_THEME", "palinx recover"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  EXPECT_EQ(page.find("http"), std::string::npos);
  TfmMainView w({"palinxgui"});
  w.show();
  const auto manuals = [&w] {
    std::vector<TfmManual*> found;
    for (QDialog* d : w.findChildren<QDialog*>())
      if (auto* m = dynamic_cast<TfmManual*>(d)) found.push_back(m);
    return found;
  };
  w.acUserManual->trigger();
  ASSERT_EQ(manuals().size(), 1u);
  TfmManual* manual = manuals()[0];
  EXPECT_TRUE(manual->isVisible());
  EXPECT_GT(manual->hvManual->DocumentHeight(), manual->hvManual->height());  // long enough to scroll
  // Read in quirks mode, the keyboard table would be set at the default size, not the text's.
  ASSERT_NE(manual->hvManual->GetDocument(), nullptr);
  EXPECT_EQ(manual->hvManual->GetDocument()->QuirksMode(), qmNoQuirks);
  manual->close();
  w.acUserManual->trigger();
  EXPECT_EQ(manuals().size(), 1u);
  EXPECT_TRUE(manual->isVisible());
}

TEST_F(WindowFlows, TheStatusLineReloadsOnlyWhenItsPageChanges) {
  TfmMainView w({"palinxgui"});
  w.show();
  TGuiHtmlView* status = w.StatusView();
  ASSERT_NE(status->GetDocument(), nullptr);
  // Loads are counted: a new page may well take the address of the one it replaces.
  const int loads = status->Loads();
  EXPECT_EQ(status->Text().find("can be freed"), std::string::npos);
  w.RefreshView();
  EXPECT_EQ(status->Loads(), loads);  // the same page: not loaded again
  guitest::MakeExt4(dir_ / "a.img", 8);
  w.AddPath(dir_ / "a.img");
  for (int i = 0; i < 400 && (w.Runner().IsBusy() || w.Runner().AddsPending() > 0); ++i) QTest::qWait(25);
  w.RefreshView();
  EXPECT_GT(status->Loads(), loads);
  EXPECT_NE(status->Text().find("can be freed"), std::string::npos) << status->Text();
  const int shown = status->Loads();
  w.RefreshView();
  EXPECT_EQ(status->Loads(), shown);
  // The line is as high as its page at the window's width.
  EXPECT_EQ(status->height(), status->HeightAt(status->width()));
}

TEST(MessageBoxSizes, ShortMessagesKeep440LongOnesWidenThenScrollAndButtonRowsWin) {
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_GE(work.width() - 56, 720) << "the rules below assume a work area at least 776 pixels wide";
  struct TCase {
    const char* What;
    std::string Text;
    TBoxStrings Buttons;
    int Width;  // the body's; 0: the button row's
    bool Scrolls;
  };
  std::string longText;
  for (int i = 0; i < 400; ++i) longText += "The image is trimmed and verified block by block. ";
  const TCase cases[] = {
      {"short", "Trimmed.", {}, 440, false},
      {"long", longText, {}, 720, true},
      {"wide button row",
       "x",
       {"Replace the Original", "Save a Copy Instead", "Keep Both of Them", "Cancel"},
       0,
       false},
  };
  for (const TCase& c : cases) {
    TBoxSpec boxDef;
    InitBoxSpec(boxDef, bkInformation, "", BoxText(c.Text));
    boxDef.Buttons = c.Buttons;
    TfmBox box(boxDef, nullptr, nullptr);
    box.Prepare();
    auto* scroll = box.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    int row = 8 * (static_cast<int>(box.findChildren<QPushButton*>().size()) - 1);
    for (QPushButton* b : box.findChildren<QPushButton*>()) row += std::max(88, b->sizeHint().width());
    EXPECT_EQ(box.Body()->width(), c.Width ? c.Width : row) << c.What;
    EXPECT_EQ(scroll->focusPolicy() == Qt::StrongFocus, c.Scrolls) << c.What;
    if (c.Scrolls) {
      EXPECT_LE(scroll->height(), work.height() * 6 / 10) << c.What;
      EXPECT_GT(box.Body()->height(), scroll->height()) << c.What;
    } else {
      EXPECT_EQ(scroll->height(), box.Body()->height()) << c.What;
    }
  }
}

}  // namespace
