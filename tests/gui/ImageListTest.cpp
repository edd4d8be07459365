// The image list follows the job runner's items: rows in the runner's order, removed with their
// volumes, volume rows nested by parent number and rebuilt on a new analysis with the expanded
// state kept, the sort rules of every column, and a refresh that remakes and repaints only the
// rows whose image changed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>
#include <memory>
#include <set>

#include "engine/app/App.Analyse.h"
#include "engine/app/App.TrimDriver.h"
#include "gui/GUI.ImageList.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

class ImageListTest : public ::testing::Test {
 protected:
  void SetUp() override { guitest::RegisterEngine(); }

  void Rebuild() {
    TRunnerLock lock(runner_);
    list_.Rebuild(runner_.Items(), TActivity{}, TDiscardChoice{});
  }
  std::vector<std::string> Names(PBriselNode parent = nullptr) {
    std::vector<std::string> names;
    PBriselNode n = parent ? tree_.GetFirstChild(parent) : tree_.GetFirst();
    for (; n; n = tree_.GetNextSibling(n)) names.push_back(list_.RowOf(n)->Texts[lcName]);
    return names;
  }
  // Shows the list as the window's focused widget; whether it has the focus.
  bool ShowFocused() {
    QWidget* w = tree_.Widget();
    w->show();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    w->setFocus();
    QApplication::processEvents();
    return tree_.Focused();
  }
  PBriselNode Node(const std::string& name) {
    for (PBriselNode n = tree_.GetFirst(); n; n = tree_.GetNextSibling(n))
      if (list_.RowOf(n)->Texts[lcName] == name) return n;
    return nullptr;
  }

  pnxtest::TTempDir dir_;
  TJobRunner runner_;
  TCommonStringTree tree_;
  TImageList list_{tree_};
};

TEST_F(ImageListTest, RowsKeepTheRunnersOrderAndLeaveWithTheirVolumes) {
  PNX_REQUIRE_TOOL("sfdisk");
  guitest::MakePartitioned(dir_ / "c.img");
  TImageItem* a = guitest::AddDeclined(runner_, dir_ / "a.vhdx");
  TImageItem* c = guitest::AddReady(runner_, dir_ / "c.img");
  guitest::AddDeclined(runner_, dir_ / "b.vhdx");
  Rebuild();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.vhdx", "c.img", "b.vhdx"}));
  EXPECT_EQ(list_.RowOf(Node("a.vhdx"))->Texts[lcStatus], "Not a disk image");
  EXPECT_EQ(list_.RowOf(Node("c.img"))->Texts[lcStatus], "Ready to trim");
  EXPECT_EQ(list_.RowOf(Node("c.img"))->StatusImage, StatusImageOf(2));
  EXPECT_EQ(tree_.ChildCount(Node("c.img")), 2u);

  ASSERT_TRUE(runner_.RemoveItem(c));
  Rebuild();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.vhdx", "b.vhdx"}));
  EXPECT_EQ(tree_.GetFirstChild(Node("a.vhdx")), nullptr);
  guitest::AddDeclined(runner_, dir_ / "0.vhdx");
  ASSERT_TRUE(runner_.RemoveItem(a));
  Rebuild();
  EXPECT_EQ(Names(), (std::vector<std::string>{"b.vhdx", "0.vhdx"}));
}

TEST_F(ImageListTest, ARefreshRemakesAndRepaintsOnlyTheRowsWhoseImageChanged) {
  TImageItem* a = guitest::AddDeclined(runner_, dir_ / "a.vhdx");
  TImageItem* b = guitest::AddDeclined(runner_, dir_ / "b.vhdx");
  Rebuild();
  tree_.Widget()->resize(600, 200);
  tree_.Widget()->show();
  QCoreApplication::processEvents();
  // Painting a row asks for its texts: the nodes asked for are the rows repainted.
  std::set<PBriselNode> painted;
  auto getText = tree_.OnGetText;
  tree_.OnGetText = [&](TBaseBriselTree* t, PBriselNode n, TColumnIndex c, TBriselTextType k, std::string& text) {
    painted.insert(n);
    getText(t, n, c, k, text);
  };
  auto refresh = [&] {
    painted.clear();
    Rebuild();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  };
  TRow& rowA = *list_.RowOf(Node("a.vhdx"));
  TRow& rowB = *list_.RowOf(Node("b.vhdx"));
  const uint32_t buildsA = rowA.Builds, buildsB = rowB.Builds;
  refresh();
  EXPECT_TRUE(painted.empty());
  EXPECT_EQ(rowA.Builds, buildsA);

  {
    TRunnerLock lock(runner_);
    a->AnalysisReasonKind = rkInUse;
    b->Busy = true;  // a declined image reads the same busy or not
  }
  refresh();
  EXPECT_EQ(rowA.Texts[lcStatus], "In use");
  EXPECT_EQ(rowA.Builds, buildsA + 1);
  EXPECT_EQ(rowB.Builds, buildsB + 1);
  EXPECT_EQ(rowB.Texts[lcStatus], "Not a disk image");
  EXPECT_EQ(painted, std::set<PBriselNode>{Node("a.vhdx")});

  {
    TRunnerLock lock(runner_);
    a->AnalysisState = asFailed;
  }
  refresh();  // the same reason, another icon
  EXPECT_EQ(rowA.Texts[lcStatus], "In use");
  EXPECT_EQ(rowA.StatusImage, StatusImageOf(7));
  EXPECT_EQ(rowB.Builds, buildsB + 1);
  EXPECT_EQ(painted, std::set<PBriselNode>{Node("a.vhdx")});
}

TEST(VolumeRows, NestUnderTheReportTheirParentNumberNames) {
  // A partition holding a volume group with two logical volumes, one of which is a thin pool
  // holding a thin volume; a parent number that names itself or a later report counts as none.
  TVolumeReportArray v(6);
  const int32_t numbers[6] = {0, 0, 2, 2, 4, 6};
  for (size_t i = 0; i < 6; ++i) v[i].Partition.Parent = numbers[i];
  EXPECT_EQ(VolumeRowParents(v), (std::vector<int32_t>{-1, -1, 1, 1, 3, -1}));
}

TEST_F(ImageListTest, ANewAnalysisGivesFreshVolumeRowsAndKeepsTheExpandedState) {
  PNX_REQUIRE_TOOL("sfdisk");
  guitest::MakePartitioned(dir_ / "open.img");
  guitest::MakePartitioned(dir_ / "shut.img");
  TImageItem* open = guitest::AddReady(runner_, dir_ / "open.img");
  TImageItem* shut = guitest::AddReady(runner_, dir_ / "shut.img");
  Rebuild();
  PBriselNode image = Node("open.img");
  ASSERT_EQ(tree_.ChildCount(image), 2u);
  PBriselNode volume = tree_.GetFirstChild(image);
  EXPECT_EQ(list_.RowOf(volume)->Item, nullptr);
  EXPECT_EQ(list_.RowOf(volume)->Texts[lcType], "ext4");
  EXPECT_EQ(list_.RowOf(tree_.GetNextSibling(volume))->VolumeIndex, 1);
  EXPECT_EQ(list_.ItemOfNode(volume), open);

  tree_.SetExpanded(image, true);
  {
    TRunnerLock lock(runner_);
    open->SetAnalysis(AnalyseFile(open->Path, cfAuto));
    shut->SetAnalysis(AnalyseFile(shut->Path, cfAuto));
  }
  Rebuild();
  EXPECT_TRUE(tree_.Expanded(Node("open.img")));
  EXPECT_FALSE(tree_.Expanded(Node("shut.img")));
  EXPECT_EQ(tree_.ChildCount(Node("open.img")), 2u);
  EXPECT_EQ(list_.RowOf(Node("open.img"))->RevisionSeen, open->Revision);
}

TEST_F(ImageListTest, SortingBySavingsPutsTheLargestFirstEmptyLastAndTiesInNameOrder) {
  PNX_REQUIRE_TOOL("sfdisk");
  guitest::MakeExt4(dir_ / "disk10.img", 8);
  guitest::MakeExt4(dir_ / "disk2.img", 8);
  guitest::MakePartitioned(dir_ / "big.img");
  guitest::MakeExt4(dir_ / "huge.img", 24);
  guitest::AddDeclined(runner_, dir_ / "a-notes.vhdx");
  guitest::AddReady(runner_, dir_ / "disk10.img");
  guitest::AddReady(runner_, dir_ / "big.img");
  guitest::AddReady(runner_, dir_ / "huge.img");
  guitest::AddReady(runner_, dir_ / "disk2.img");
  Rebuild();
  const int64_t huge = list_.RowOf(Node("huge.img"))->SavingsKey, two = list_.RowOf(Node("disk2.img"))->SavingsKey;
  ASSERT_GT(huge, two);
  ASSERT_GT(two, list_.RowOf(Node("big.img"))->SavingsKey);
  ASSERT_EQ(two, list_.RowOf(Node("disk10.img"))->SavingsKey);
  EXPECT_EQ(list_.RowOf(Node("a-notes.vhdx"))->SavingsKey, -1);
  EXPECT_EQ(list_.RowOf(Node("huge.img"))->SavingsBar, 1.0);
  EXPECT_DOUBLE_EQ(list_.RowOf(Node("disk2.img"))->SavingsBar, static_cast<double>(two) / huge);
  EXPECT_EQ(list_.RowOf(Node("a-notes.vhdx"))->SavingsBar, -1.0);
  tree_.SetExpanded(Node("big.img"), true);

  struct TCase {
    TColumnIndex Column;
    TSortDirection Direction;
    std::vector<std::string> Order;
  };
  const TCase cases[] = {
      {lcSavings, sdDescending, {"huge.img", "disk2.img", "disk10.img", "big.img", "a-notes.vhdx"}},
      {lcSavings, sdAscending, {"a-notes.vhdx", "big.img", "disk2.img", "disk10.img", "huge.img"}},
      {lcName, sdAscending, {"a-notes.vhdx", "big.img", "disk2.img", "disk10.img", "huge.img"}},
      {lcName, sdDescending, {"huge.img", "disk10.img", "disk2.img", "big.img", "a-notes.vhdx"}},
      {lcSize, sdDescending, {"huge.img", "big.img", "disk2.img", "disk10.img", "a-notes.vhdx"}},
  };
  for (const TCase& c : cases) {
    tree_.Header().SetSortColumn(c.Column);
    tree_.Header().SetSortDirection(c.Direction);
    Rebuild();
    EXPECT_EQ(Names(), c.Order) << "column " << c.Column << (c.Direction == sdDescending ? " descending" : "");
    // Volumes keep the analysis's order under their image whatever the direction.
    std::vector<int32_t> volumes;
    for (PBriselNode v = tree_.GetFirstChild(Node("big.img")); v; v = tree_.GetNextSibling(v))
      volumes.push_back(list_.RowOf(v)->VolumeIndex);
    EXPECT_EQ(volumes, (std::vector<int32_t>{0, 1}));
  }
}

// The bars are painted over the selection: a selected row (the one being trimmed, as a rule) keeps
// its progress bar visible, in the dark colours under the focused selection's light text.
TEST_F(ImageListTest, ProgressStaysVisibleOnASelectedRow) {
  guitest::AddDeclined(runner_, dir_ / "a.img");
  guitest::AddDeclined(runner_, dir_ / "b.img");
  Rebuild();
  tree_.SetBounds(900, 200);
  for (PBriselNode n = tree_.GetFirst(); n; n = tree_.GetNextSibling(n)) list_.RowOf(n)->ProgressBar = 0.5;
  QWidget* w = tree_.Widget();
  ASSERT_TRUE(ShowFocused());
  tree_.SetSelected(Node("b.img"), true);
  TBriselCanvas canvas(tree_.Window().ClientWidth(), tree_.Window().ClientHeight());
  tree_.PaintTo(canvas);
  int32_t left = 0, right = 0;
  tree_.Header().Columns().GetColumnBounds(4, left, right);
  const int rowH = static_cast<int>(tree_.DefaultNodeHeight());
  auto count = [&](int row, TColor colour) {
    int n = 0;
    const int top = tree_.Header().Height() + row * rowH;
    for (int y = top; y < top + rowH; ++y)
      for (int x = left; x < right; ++x) n += canvas.Pixel(x, y) == ColorToRGB(colour);
    return n;
  };
  const int width = right - left;
  EXPECT_GT(count(0, RGBColor(0xB3, 0xD9, 0xFF)), width / 4);  // unselected: the light bar
  EXPECT_GT(count(1, RGBColor(0x2A, 0x4A, 0x6E)), width / 4);  // selected: the dark bar over the selection
  w->hide();
}

}  // namespace

namespace {

// Where the list is narrow (a small window, or a scale of 2 on a laptop's screen) the Status column
// shows a trimmed image's status whole while the Name column has room its names do not use; wide,
// Name keeps its design width.
TEST_F(ImageListTest, TheStatusColumnTakesWhatItsTextNeedsFromTheNameColumn) {
  guitest::MakeExt4(dir_ / "a.img", 8);
  TImageItem* a = guitest::AddReady(runner_, dir_ / "a.img");
  {
    TRunnerLock lock(runner_);
    auto report = std::make_unique<TTrimReport>();
    report->Analysis = AnalyseFile(a->Path, cfAuto);
    report->Output = a->Path;
    report->InPlace = true;
    report->Rebuild.OutputSizeOnDisk = 1 << 20;
    a->SetTrimReport(std::move(report));
    a->TrimState = tsSaved;
  }
  tree_.SetBounds(1100, 200);
  tree_.Widget()->show();
  Rebuild();
  QApplication::processEvents();
  ASSERT_EQ(list_.RowOf(tree_.GetFirst())->Texts[lcStatus].rfind("Trimmed, was ", 0), 0u);
  TBriselTreeColumns& columns = tree_.Header().Columns();
  EXPECT_EQ(columns[lcName]->Width(), 296);
  for (const int width : {640, 600}) {
    tree_.SetBounds(width, 200);
    QApplication::processEvents();
    int32_t left = 0, right = 0;
    columns.GetColumnBounds(lcStatus, left, right);
    EXPECT_LE(right, tree_.ClientWidth()) << width;
    EXPECT_GE(right - left, tree_.GetMaxColumnWidth(lcStatus)) << width;
    EXPECT_GE(columns[lcName]->Width(), tree_.GetMaxColumnWidth(lcName)) << width;
  }
  tree_.Widget()->hide();
}

}  // namespace

namespace {

// No Savings figure is drawn over a bar: under a focused selection the bar is dark and the figure
// light, and a figure over the bar cannot be read. The bar of the largest saving, the longest,
// ends left of where its figure begins.
TEST_F(ImageListTest, ASavingsBarEndsBeforeItsFigure) {
  guitest::MakeExt4(dir_ / "small.img", 8);
  guitest::MakeExt4(dir_ / "large.img", 24);
  guitest::AddReady(runner_, dir_ / "small.img");
  guitest::AddReady(runner_, dir_ / "large.img");
  Rebuild();
  ASSERT_EQ(list_.RowOf(Node("large.img"))->SavingsBar, 1.0);
  tree_.SetBounds(900, 200);
  QWidget* w = tree_.Widget();
  ASSERT_TRUE(ShowFocused());
  tree_.SetSelected(Node("large.img"), true);
  TBriselCanvas canvas(tree_.Window().ClientWidth(), tree_.Window().ClientHeight());
  tree_.PaintTo(canvas);
  int32_t left = 0, right = 0;
  tree_.Header().Columns().GetColumnBounds(lcSavings, left, right);
  const int rowH = static_cast<int>(tree_.DefaultNodeHeight());
  const TRect large = tree_.GetDisplayRect(Node("large.img"), lcSavings, false);
  const int top = large.Top;
  const TColor dark = ColorToRGB(RGBColor(0x2F, 0x5A, 0x3A));
  int barEnd = -1, figureStart = right;
  for (int y = top; y < top + rowH; ++y) {
    for (int x = left; x < right; ++x) {
      const TColor c = canvas.Pixel(x, y);
      if (c == dark) barEnd = std::max(barEnd, x);
      // The figure's light strokes on the selection's colour.
      const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
      if (r > 200 && g > 200 && b > 200) figureStart = std::min(figureStart, x);
    }
  }
  ASSERT_GT(barEnd, left + 10) << "no bar drawn";
  ASSERT_LT(figureStart, right) << "no figure drawn";
  EXPECT_LT(barEnd, figureStart);
  w->hide();
}

// A name cut to its column keeps its start and its end, where the names of one folder's images
// differ, and fits; a name that fits stays whole.
TEST_F(ImageListTest, NamesCutToTheirColumnKeepTheirEnds) {
  TBriselCanvas canvas(400, 100);
  canvas.Font = tree_.Font;
  const std::string a = "gpt-ext2-ext3-fat16-fat32-ntfs.img", b = "gpt-ext2-ext3-fat16-fat32-xfs.img";
  EXPECT_EQ(ShortenedInTheMiddle(canvas, a, canvas.TextWidth(a)), a);
  for (const int32_t width : {canvas.TextWidth(a) - 1, canvas.TextWidth("gpt-ext2-ext3-f...")}) {
    const std::string cutA = ShortenedInTheMiddle(canvas, a, width), cutB = ShortenedInTheMiddle(canvas, b, width);
    EXPECT_LE(canvas.TextWidth(cutA), width) << cutA;
    EXPECT_NE(cutA, cutB) << width;
    EXPECT_EQ(cutA.rfind("gp", 0), 0u) << cutA;
    EXPECT_NE(cutA.find("..."), std::string::npos) << cutA;
    EXPECT_EQ(cutA.substr(cutA.size() - 6), "fs.img") << cutA;
  }
  EXPECT_LE(canvas.TextWidth(ShortenedInTheMiddle(canvas, a, 30)), 30);
  // The list cuts its names so.
  std::string result;
  bool done = false;
  ASSERT_TRUE(tree_.OnShortenString);
  tree_.OnShortenString(&tree_, &canvas, nullptr, lcName, a, 100, result, done);
  EXPECT_TRUE(done);
  EXPECT_EQ(result, ShortenedInTheMiddle(canvas, a, 100));
}

}  // namespace
