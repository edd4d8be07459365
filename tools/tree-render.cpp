// Renders a demonstration tree (a string tree with many rows, six columns, check boxes, a
// selection and a sort column) to PNG files in the light and the dark scheme, for looking at.
// Usage: tree-render [LIGHT.png DARK.png [FEATURES.png [RTL.png]]]
//   (defaults: /tmp/tree-light.png /tmp/tree-dark.png /tmp/tree-features.png /tmp/tree-rtl.png;
//   the last one shows right-to-left cells)
#include <QApplication>
#include <QImage>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/tree/Brisel.Core.h"

namespace {

// Scrambles an id with alternating shifts and multiplications, relying on unsigned wrap-around. It
// keeps no state, so an id gives the same number on each run and repaint, and the column texts
// stay put without being stored. Mix(0) is 0, so the first disk gets format "VHDX" and folder
// pool-0.
uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

// Our own little icons: a disk, a volume and an "in use" badge for overlays, drawn from shapes at
// 16 and 32 pixels.
TBriselImageList* Icons() {
  // Built on the first call and alive until the program ends, so the pointer handed out outlasts
  // the trees that use it. The count test keeps later calls from adding the icons again.
  static TBriselImageList list(16, 16);
  if (list.Count() > 0) return &list;
  // This order fixes the indexes that OnGetImageIndex returns: 0 disk, 1 volume, 2 badge.
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<TBriselImage> set;
    for (int size : {16, 32}) {
      TBriselImage img(size, size);
      TBriselCanvas c(img);
      // Shapes are laid out on a 16-unit grid and scaled: at 32 pixels k is 2, and the disk body
      // starts at 2, 6 and measures 28 by 20.
      const double k = size / 16.0;
      TBriselPath p;
      if (kind == 0) {
        p.RoundRect(1 * k, 3 * k, 14 * k, 10 * k, 2 * k);
        c.FillPath(p, RGBColor(110, 120, 135));
        TBriselPath led;
        led.Ellipse(11 * k, 9 * k, 2 * k, 2 * k);
        c.FillPath(led, RGBColor(90, 220, 90));
      } else if (kind == 1) {
        p.RoundRect(2 * k, 5 * k, 12 * k, 7 * k, 1.5 * k);
        c.FillPath(p, RGBColor(40, 120, 210));
      } else {
        // The badge takes up just the upper right quarter, which leaves the rest of the icon
        // beneath it visible.
        p.Ellipse(8 * k, 0, 8 * k, 8 * k);
        c.FillPath(p, RGBColor(215, 40, 40));
      }
      set.push_back(img);
    }
    list.Add(std::move(set));
  }
  return &list;
}

// Gives a tree its columns, options and callbacks but no nodes; the caller sets the root count
// afterwards, when the data size and init callbacks are in place. A node stores a single uint32_t
// id, and texts and images are worked out from it on request. The callbacks capture nothing, so
// they remain valid after this returns.
void Fill(TBriselStringTree& tree) {
  tree.SetImages(Icons());
  tree.OnGetImageIndex = [](TBaseBriselTree* t, PBriselNode node, TBriselImageKind kind, TColumnIndex column, bool&,
                            int32_t& index) {
    // Other columns leave index as it came in, so no icon is chosen for them.
    if (column != 0) return;
    uint32_t id = *t->GetNodeData<uint32_t>(node);
    if (kind == ikNormal || kind == ikSelected) index = node->Parent == t->RootNode() ? 0 : 1;
    // The same test picks "In use" in the State column, so badge and text agree for a node.
    if (kind == ikOverlay && Mix(id + 1) % 3 == 2) index = 2;
  };
  // Must match the uint32_t that the callbacks read and write through GetNodeData.
  tree.SetNodeDataSize(sizeof(uint32_t));
  const char* titles[6] = {"Name", "Size", "Format", "Free", "Folder", "State"};
  for (int i = 0; i < 6; ++i) {
    TBriselTreeColumn* c = tree.Header().Columns().Add();
    c->SetText(titles[i]);
    // The widths add up to 640, which fits the 760 that Render gives the tree.
    c->SetWidth(i == 0 ? 170 : i == 4 ? 150 : 80);
    if (i == 1 || i == 3) c->SetAlignment(taRightJustify);
  }
  // Size and format under one group caption; the name column shows a header image.
  tree.Header().Columns()[1]->GroupText = "Image";
  tree.Header().Columns()[2]->GroupText = "Image";
  tree.Header().Columns()[3]->GroupText = "Trim";
  tree.Header().Columns()[0]->ImageIndex = 0;
  tree.Header().SetImages(Icons());
  // Adding to the current set keeps the options not named here; the calls below likewise change
  // just what they name.
  tree.Header().SetOptions(tree.Header().Options() +
                           TBriselHeaderOptions{hoVisible, hoHeaderClickAutoSort, hoGroupView, hoShowImages});
  tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TBriselMiscOptions{toCheckSupport});
  tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() +
                                         TBriselSelectionOptions{toMultiSelect});
  tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() - TBriselPaintOptions{toHideFocusRect});
  tree.OnInitNode = [](TBaseBriselTree* t, PBriselNode parent, PBriselNode node, TBriselNodeInitStates& states) {
    // A child's id is built from its parent's, so the parent must have its id first: root 1 gives
    // children 10, 11 and 12. Ids can repeat (there is a root 10 too), and the first column tells
    // the two apart by looking at the parent.
    uint32_t* d = t->GetNodeData<uint32_t>(node);
    *d = parent ? *t->GetNodeData<uint32_t>(parent) * 10 + node->Index : node->Index;
    // Roots 1, 5, 9 and so on get children. Render counts on this when it expands the second root.
    if (!parent && node->Index % 4 == 1) states.Include(ivsHasChildren);
    t->SetCheckType(node, parent || node->Index % 4 == 1 ? (parent ? ctCheckBox : ctTriStateCheckBox) : ctCheckBox);
  };
  tree.OnInitChildren = [](TBaseBriselTree*, PBriselNode, uint32_t& count) { count = 3; };
  tree.OnGetText = [](TBaseBriselTree* t, PBriselNode node, TColumnIndex column, TBriselTextType, std::string& text) {
    uint32_t id = *t->GetNodeData<uint32_t>(node);
    char buf[96];
    switch (column) {
      case 0:
        std::snprintf(buf, sizeof buf, "%s %06u", node->Parent == t->RootNode() ? "Disk image" : "Volume", id);
        break;
      case 1:
        // Mixing id + 7 instead of id keeps the decimal digit from following the whole part, which
        // runs from 0 to 499.
        std::snprintf(buf, sizeof buf, "%u.%u GiB", Mix(id) % 500, Mix(id + 7) % 10);
        break;
      case 2:
        // An array literal indexed in place is a GNU extension in C++, accepted by GCC and Clang.
        // The modulus must equal the number of entries.
        std::snprintf(buf, sizeof buf, "%s", (const char*[]){"VHDX", "QCOW2", "VMDK", "VDI", "raw"}[Mix(id) % 5]);
        break;
      case 3:
        std::snprintf(buf, sizeof buf, "%u%%", Mix(id + 3) % 100);
        break;
      case 4:
        std::snprintf(buf, sizeof buf, "/srv/vm/pool-%u/very/long/folder/name", Mix(id) % 17);
        break;
      default:
        std::snprintf(buf, sizeof buf, "%s", (const char*[]){"Ready", "Trimmed", "In use"}[Mix(id + 1) % 3]);
        break;
    }
    text = buf;
  };
}

// Draws one picture with its own tree and returns whether the file was saved. The palette is set
// outside the tree and outlives the call, so each picture sets it anew before building anything.
bool Render(bool dark, const char* path, bool rightToLeft = false) {
  BriselSetDarkPalette(dark);
  TBriselStringTree tree;
  Fill(tree);
  if (rightToLeft) {
    // The whole layout mirrored: columns in reverse order, kept to the right edge.
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() + TBriselAutoOptions{toAutoBidiColumnOrdering});
    tree.SetBiDiMode(bdRightToLeft);
  }
  tree.SetBounds(760, 420);
  // Comes after Fill, so nodes find their data size and callbacks ready.
  tree.SetRootNodeCount(100000);
  PBriselNode first = tree.GetFirst();
  PBriselNode second = tree.GetNextSibling(first);
  tree.SetExpanded(second, true);
  tree.Widget()->show();
  tree.SetFocus();
  PBriselNode child = tree.GetFirstChild(second);
  tree.SetCheckState(child, csCheckedNormal);
  // Two siblings past the second root is root 3, a childless one with a plain check box.
  tree.SetCheckState(tree.GetNextSibling(tree.GetNextSibling(second)), csCheckedNormal);
  tree.SetSelected(first, true);
  tree.SetFocusedNode(tree.GetNextSibling(child));
  // The first root is already selected, so this second selection depends on toMultiSelect from
  // Fill.
  tree.SetSelected(tree.GetNextSibling(child), true);
  tree.Header().SetSortColumn(0);
  tree.Header().SetSortDirection(sdAscending);
  // Lets Qt deliver the pending show and layout events before the widget is grabbed.
  QApplication::processEvents();
  QImage img = tree.Widget()->grab().toImage();
  // Qt picks the image format from the file name's suffix, so a path without a known one fails
  // here and makes the result false.
  bool ok = img.save(path);
  std::printf("%s: %dx%d %s\n", path, img.width(), img.height(), ok ? "written" : "FAILED");
  return ok;
}

// A second picture for the less common looks: children drawn above their parents, band lines,
// a multi-line row whose height comes from its wrapped text, and an owner-drawn header cell.
bool RenderFeatures(const char* path) {
  BriselSetDarkPalette(false);
  TBriselStringTree tree;
  tree.SetNodeDataSize(sizeof(uint32_t));
  const char* titles[2] = {"Volume", "Notes"};
  for (int i = 0; i < 2; ++i) {
    TBriselTreeColumn* c = tree.Header().Columns().Add();
    c->SetText(titles[i]);
    c->SetWidth(i == 0 ? 200 : 260);
  }
  tree.Header().Columns()[1]->Style = vsOwnerDraw;
  tree.Header().SetOptions(tree.Header().Options() + TBriselHeaderOptions{hoVisible, hoOwnerDraw});
  // Draws the Notes header only, the one column styled vsOwnerDraw. The rectangle arrives const,
  // so the text is drawn through a copy.
  tree.OnHeaderDraw = [](TBaseBriselTree*, TBriselHeader*, TBriselCanvas* c, TBriselTreeColumn* column, const TRect& r,
                         bool, bool, TBriselDropMarkMode) {
    c->FillRectColor(r, RGBColor(255, 236, 179));
    TRect t = r;
    c->Font.Color = RGBColor(120, 60, 0);
    c->DrawText(column->Text() + " (owner drawn)", t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  };
  tree.LineMode = lmBands;
  tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() +
                                     TBriselPaintOptions{toChildrenAbove, toShowHorzGridLines, toShowVertGridLines});
  tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() + TBriselMiscOptions{toVariableNodeHeight});
  tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() - TBriselAutoOptions{toAutoSort});
  tree.OnInitNode = [](TBaseBriselTree* t, PBriselNode parent, PBriselNode node, TBriselNodeInitStates& states) {
    uint32_t* d = t->GetNodeData<uint32_t>(node);
    *d = parent ? *t->GetNodeData<uint32_t>(parent) * 10 + node->Index + 1 : node->Index;
    if (!parent && node->Index < 2) states.Include(ivsHasChildren);
    // The parent test matters: the second child of root 0 also has id 2 (0 * 10 + 1 + 1), yet only
    // the third root is to be multi-line.
    if (!parent && *d == 2) states.Include(ivsMultiline);
  };
  tree.OnInitChildren = [](TBaseBriselTree*, PBriselNode, uint32_t& count) { count = 2; };
  // Raises the height of the multi-line row to that of its wrapped Notes text (column 1) plus 6,
  // never below the height passed in. The canvas takes the tree's font first so that the text is
  // measured in it. The cast holds because this callback is set only on a TBriselStringTree.
  tree.OnMeasureItem = [](TBaseBriselTree* t, TBriselCanvas* canvas, PBriselNode node, int32_t& height) {
    if (!node->States.Has(vsMultiline)) return;
    auto* st = static_cast<TBriselStringTree*>(t);
    canvas->Font = st->Font;
    height = std::max(height, st->ComputeNodeHeight(*canvas, node, 1) + 6);
  };
  tree.OnGetText = [](TBaseBriselTree* t, PBriselNode node, TColumnIndex column, TBriselTextType, std::string& text) {
    uint32_t id = *t->GetNodeData<uint32_t>(node);
    if (column == 0)
      text = (node->Parent == t->RootNode() ? "Disk " : "Partition ") + std::to_string(id);
    else if (node->States.Has(vsMultiline))
      text = "A long note that wraps over several lines because this row is multi-line and measured by its text.";
    else
      text = "children are drawn above their parent";
  };
  tree.SetBounds(480, 300);
  tree.SetRootNodeCount(4);
  // Expands the two roots that OnInitNode gave children.
  tree.SetExpanded(tree.GetFirst(), true);
  tree.SetExpanded(tree.GetNextSibling(tree.GetFirst()), true);
  tree.Widget()->show();
  QApplication::processEvents();
  QImage img = tree.Widget()->grab().toImage();
  bool ok = img.save(path);
  std::printf("%s: %dx%d %s\n", path, img.width(), img.height(), ok ? "written" : "FAILED");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps a platform already set in the environment. QApplication reads the
  // variable when constructed, so this must come first.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  // Light and dark paths are taken only as a pair: with a single argument both defaults apply and
  // the argument is ignored.
  const char* light = argc > 2 ? argv[1] : "/tmp/tree-light.png";
  const char* dark = argc > 2 ? argv[2] : "/tmp/tree-dark.png";
  const char* features = argc > 3 ? argv[3] : "/tmp/tree-features.png";
  const char* rtl = argc > 4 ? argv[4] : "/tmp/tree-rtl.png";
  // The first picture that fails stops the rest, and the exit code becomes 1.
  bool ok = Render(false, light) && Render(true, dark) && RenderFeatures(features) && Render(false, rtl, true);
  return ok ? 0 : 1;
}
