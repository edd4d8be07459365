// Qt's own file dialogs speak the program's language: every text a file dialog asks Qt to
// translate, as Add Files, Add Folder, Save Report and Browse show it and through its menus and
// messages, is answered in every language of the table.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gui/GUI.ToolkitTexts.h"
#include "gui/General.Lang.h"

namespace {

// Installed before the program's translators, so that Qt asks it last: it hears only the texts
// that nothing answered, which the dialog then shows in English.
class TUnanswered : public QTranslator {
 public:
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char*, int) const override {
    if (context && source) texts_.insert({context, source});
    return {};
  }
  std::set<std::pair<std::string, std::string>> Take() { return std::exchange(texts_, {}); }

 private:
  mutable std::set<std::pair<std::string, std::string>> texts_;
};

// Texts Qt asks for that are never shown as words: the names of keys it builds shortcuts from,
// the shortcuts it parses, and the layout direction.
bool NeverShown(const std::pair<std::string, std::string>& text) {
  static const std::set<std::string> sequences = {"Alt+Left", "Alt+Right", "Alt+Up", "QT_LAYOUT_DIRECTION"};
  return text.first == "QShortcut" || sequences.count(text.second) > 0;
}

void ProcessEventsFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct TShape {
  QFileDialog::FileMode Mode;
  QFileDialog::AcceptMode Accept;
  const char* Typed;  // a name typed and taken, which brings up the dialog's message
};

// The three shapes of file dialog, shown together in the folder: every row and column of their
// lists asked for, their views' context menus built, and a name typed into each and taken.
void ShowDialogs(const QString& folder) {
  const TShape shapes[] = {{QFileDialog::ExistingFiles, QFileDialog::AcceptOpen, "missing.img"},
                           {QFileDialog::Directory, QFileDialog::AcceptOpen, "missing"},
                           {QFileDialog::AnyFile, QFileDialog::AcceptSave, "report.json"}};
  std::vector<std::unique_ptr<QFileDialog>> dialogs;
  for (const TShape& shape : shapes) {
    auto dialog = std::make_unique<QFileDialog>(nullptr, "Palinor", folder);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(shape.Mode);
    dialog->setAcceptMode(shape.Accept);
    dialog->setNameFilters({"Disk images (*.img *.qcow2)", "All files (*)"});
    dialog->setViewMode(QFileDialog::Detail);
    dialog->show();
    dialogs.push_back(std::move(dialog));
  }
  ProcessEventsFor(100);
  for (const auto& dialog : dialogs) {
    if (auto* model = dialog->findChild<QFileSystemModel*>()) {
      const QModelIndex root = model->index(folder);
      for (int r = 0; r < model->rowCount(root); ++r) {
        for (int c = 0; c < model->columnCount(root); ++c) model->data(model->index(r, c, root), Qt::DisplayRole);
      }
    }
  }
  for (QAbstractItemView* view : dialogs.front()->findChildren<QAbstractItemView*>()) {
    QTimer::singleShot(20, [] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), view->viewport()->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(view->viewport(), &event);
  }
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->reject();
    }
  });
  closer.start(20);
  for (size_t i = 0; i < dialogs.size(); ++i) {
    if (auto* name = dialogs[i]->findChild<QLineEdit*>("fileNameEdit")) name->setText(shapes[i].Typed);
    QMetaObject::invokeMethod(dialogs[i].get(), "accept", Qt::QueuedConnection);
  }
  ProcessEventsFor(200);
  for (const auto& dialog : dialogs) dialog->reject();
}

}  // namespace

TEST(ToolkitTexts, QtsFileDialogsAreInTheLanguageOfEverySection) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
  for (const char* name : {"disk.img", "report.json"}) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(5000, 'x'));
  }
  TLanguage table;
  table.Load();
  TUnanswered unanswered;
  QCoreApplication::installTranslator(&unanswered);
  size_t heard = 0;
  for (const std::string& section : table.Sections()) {
    InstallToolkitTranslations(section);
    unanswered.Take();
    ShowDialogs(dir.path());
    const auto texts = unanswered.Take();
    if (section == "English") {
      // The dialogs asked for their texts at all, so that silence in another language means
      // every one was answered.
      heard = texts.size();
      EXPECT_GT(heard, 40u);
      continue;
    }
    for (const auto& text : texts) {
      if (!NeverShown(text))
        ADD_FAILURE() << section << ": Qt's " << text.first << " shows \"" << text.second << "\" in English";
    }
  }
  InstallToolkitTranslations("English");
  QCoreApplication::removeTranslator(&unanswered);
}

// Each language Qt has a catalogue of is carried with the program, and the program's table holds
// only sections of the language table.
TEST(ToolkitTexts, CataloguesAndTableCoverTheLanguages) {
  TLanguage table;
  table.Load();
  TLanguage toolkit;
  toolkit.ParseText(ToolkitResource());
  for (const std::string& section : toolkit.Sections()) {
    EXPECT_NE(std::find(table.Sections().begin(), table.Sections().end(), section), table.Sections().end()) << section;
  }
  for (const std::string& section : table.Sections()) {
    const std::string file = ToolkitCatalogueOf(section);
    if (file.empty()) continue;
    InstallToolkitTranslations(section);
    QTranslator probe;
    EXPECT_TRUE(probe.load(QString::fromStdString(":/qt/" + file))) << file;
  }
  InstallToolkitTranslations("English");
}
