// A dialog with every standard control the desktop program uses (menu bar, tool bar, group
// boxes, radio buttons, check boxes, edit, combo box, push buttons, tabs, tree with header,
// progress bar, spin box, label), captioned with the program's own texts and translated like
// its forms.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gui/GUI.Common.h"
#include "gui/GUI.Lang.h"

// Builds a sample window in its constructor and keeps a pointer to the widgets a test may want to
// reach. Dialog owns them through Qt's parent links, so the pointers stay good as long as Dialog
// lives and must not be deleted by the holder. No signal is connected, so clicking a button or
// menu entry runs no code of this type. The constructor sets English captions first, then
// translates the finished tree, and last fills the two captions that carry a figure. A
// QApplication must exist before one is made.
struct TDemoDialog {
  QDialog Dialog;
  QMenuBar* Menu = nullptr;
  QToolBar* Tools = nullptr;
  QGroupBox* Output = nullptr;
  QGroupBox* Options = nullptr;
  QRadioButton* Replace = nullptr;
  QRadioButton* Copies = nullptr;
  QLineEdit* Folder = nullptr;
  QPushButton* Browse = nullptr;
  QCheckBox* PageAndSwap = nullptr;
  QCheckBox* Hibernation = nullptr;
  QCheckBox* Verify = nullptr;
  QComboBox* Combo = nullptr;
  QSpinBox* Spin = nullptr;
  QTabWidget* Tabs = nullptr;
  QTreeWidget* Tree = nullptr;
  QProgressBar* Progress = nullptr;
  QLabel* Status = nullptr;
  QPushButton* Ok = nullptr;
  QPushButton* Cancel = nullptr;

  TDemoDialog() {
    Dialog.setWindowTitle("Trim");
    auto* root = new QVBoxLayout(&Dialog);
    Menu = new QMenuBar(&Dialog);
    for (const char* title : {"&File", "&Image", "&Help"}) {
      QMenu* m = Menu->addMenu(title);
      m->addAction("Add Files...");
      m->addSeparator();
      m->addAction("E&xit");
    }
    // The layout keeps a menu bar apart from its rows and puts it above them.
    root->setMenuBar(Menu);
    Tools = new QToolBar(&Dialog);
    for (const char* text : {"Add Files", "Add Folder", "Trim", "Stop", "Remove"}) Tools->addAction(text);
    root->addWidget(Tools);

    Output = new QGroupBox("Output", &Dialog);
    auto* out = new QVBoxLayout(Output);
    Replace = new QRadioButton("Replace each original once verified", Output);
    // Both radio buttons have Output as parent, which makes them exclusive: checking Copies clears
    // this one.
    Replace->setChecked(true);
    Copies = new QRadioButton("Save copies to", Output);
    // Made without a parent; out takes it over in addLayout below.
    auto* row = new QHBoxLayout;
    Folder = new QLineEdit("/srv/images/trimmed", Output);
    Browse = new QPushButton("&Browse...", Output);
    row->addWidget(Folder);
    row->addWidget(Browse);
    out->addWidget(Replace);
    out->addWidget(Copies);
    out->addLayout(row);
    root->addWidget(Output);

    Options = new QGroupBox("Options", &Dialog);
    auto* opt = new QVBoxLayout(Options);
    // Check boxes that carry a figure are filled in code: translated first, then filled.
    PageAndSwap = new QCheckBox(&Dialog);
    PageAndSwap->setChecked(true);
    Hibernation = new QCheckBox(&Dialog);
    Verify = new QCheckBox("Verify each output against its original", Options);
    Verify->setChecked(true);
    Combo = new QComboBox(Options);
    Combo->addItems({"English", "Deutsch"});
    Spin = new QSpinBox(Options);
    Spin->setValue(4);
    // addWidget moves each widget under Options, also the two check boxes made with Dialog as
    // parent. The casts give the braced list one element type.
    for (QWidget* w : {static_cast<QWidget*>(PageAndSwap), static_cast<QWidget*>(Hibernation),
                       static_cast<QWidget*>(Verify), static_cast<QWidget*>(Combo), static_cast<QWidget*>(Spin)}) {
      opt->addWidget(w);
    }
    root->addWidget(Options);

    Tabs = new QTabWidget(&Dialog);
    // Has no parent until addTab hands it to Tabs.
    Tree = new QTreeWidget;
    Tree->setHeaderLabels({"Name", "Type", "Size", "Savings", "Status"});
    auto* item = new QTreeWidgetItem(Tree, {"disk.vhdx", "VHDX", "12.5 GB", "3.1 GB", "Ready to trim"});
    item->setSelected(false);
    Tabs->addTab(Tree, "Image");
    Tabs->addTab(new QWidget, "Options");
    root->addWidget(Tabs);

    Progress = new QProgressBar(&Dialog);
    // With the default range of 0 to 100 this shows as 40%.
    Progress->setValue(40);
    root->addWidget(Progress);
    Status = new QLabel("Use Add Files or Add Folder to list disk images.", &Dialog);
    root->addWidget(Status);

    auto* buttons = new QHBoxLayout;
    // The stretch comes first and takes the spare width, which pushes both buttons to the right.
    buttons->addStretch();
    Ok = new QPushButton("OK", &Dialog);
    Cancel = new QPushButton("Cancel", &Dialog);
    buttons->addWidget(Ok);
    buttons->addWidget(Cancel);
    root->addLayout(buttons);

    // Called once every widget hangs beneath Dialog; one added later would miss this pass.
    TranslateComponentTree(&Dialog);
    // Translate gets the pattern with %s still in it, so one entry serves any figure;
    // untranslated, the caption reads "Discard page and swap files (4.0 GB)".
    PageAndSwap->setText(QString::fromStdString(Fmt(Translate("Discard page and swap files (%s)"), "4.0 GB")));
    Hibernation->setText(QString::fromStdString(Fmt(Translate("Discard inactive hibernation files (%s)"), "8.0 GB")));
  }
};
