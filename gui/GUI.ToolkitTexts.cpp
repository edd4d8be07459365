#include "gui/GUI.ToolkitTexts.h"

#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <QTranslator>
#include <memory>
#include <stdexcept>

#include "gui/General.Lang.h"

extern const unsigned char ToolkitData[];
extern const unsigned long ToolkitDataSize;

namespace {

struct TCatalogue {
  const char* Section;
  const char* File;
};

// Qt's catalogues of the table's languages; Swedish, Norwegian, Greek, Romanian and Slovenian
// have none, and their texts come from the program's table alone.
const TCatalogue kCatalogues[] = {
    {"Russian", "qtbase_ru.qm"},   {"Portuguese", "qtbase_pt_BR.qm"},
    {"Italian", "qtbase_it.qm"},   {"German", "qtbase_de.qm"},
    {"Polish", "qtbase_pl.qm"},    {"Chinese (Simplified)", "qtbase_zh_CN.qm"},
    {"Spanish", "qtbase_es.qm"},   {"Chinese (Traditional)", "qtbase_zh_TW.qm"},
    {"Korean", "qtbase_ko.qm"},    {"Dutch", "qtbase_nl.qm"},
    {"Czech", "qtbase_cs.qm"},     {"French", "qtbase_fr.qm"},
    {"Finnish", "qtbase_fi.qm"},   {"Danish", "qtbase_da.qm"},
    {"Japanese", "qtbase_ja.qm"},  {"Ukrainian", "qtbase_uk.qm"},
    {"Turkish", "qtbase_tr.qm"},   {"Hungarian", "qtbase_hu.qm"},
    {"Bulgarian", "qtbase_bg.qm"}, {"Slovak", "qtbase_sk.qm"},
};

// Answers Qt's texts from the program's table, whatever the context that asks: the table holds
// only texts of Qt's dialogs, each with one meaning there.
class TTableTranslator : public QTranslator {
 public:
  explicit TTableTranslator(const std::string& section) : section_(section) { table_.ParseText(ToolkitResource()); }

  bool isEmpty() const override { return table_.KeysOf(section_).empty(); }

  QString translate(const char*, const char* source, const char*, int) const override {
    if (!source) return {};
    // A key holds no spaces at its ends and writes a line break as "\n".
    QString text = QString::fromUtf8(source);
    QString key = text.trimmed();
    key.replace('\n', "\\n");
    const std::string* value = table_.ValueOf(section_, key.toStdString());
    if (!value) return {};
    QString result = QString::fromStdString(*value);
    result.replace("\\n", "\n");
    if (text.endsWith(' ')) result += ' ';
    return result;
  }

 private:
  std::string section_;
  TLanguage table_;
};

}  // namespace

// The catalogues live in a static library: registered on first use, since nothing else refers to
// the object file that registers them.
static void RegisterCatalogues() { Q_INIT_RESOURCE(qttranslations); }

std::string ToolkitCatalogueOf(const std::string& section) {
  for (const TCatalogue& c : kCatalogues) {
    if (section == c.Section) return c.File;
  }
  return "";
}

void InstallToolkitTranslations(const std::string& section) {
  static std::string installed;
  static std::unique_ptr<QTranslator> table;
  static std::unique_ptr<QTranslator> catalogue;
  if (table && section == installed) return;
  // Qt asks the translator installed last first: its own catalogue, then the program's table.
  if (catalogue) QCoreApplication::removeTranslator(catalogue.get());
  if (table) QCoreApplication::removeTranslator(table.get());
  catalogue.reset();
  table = std::make_unique<TTableTranslator>(section);
  QCoreApplication::installTranslator(table.get());
  const std::string file = ToolkitCatalogueOf(section);
  if (!file.empty()) {
    static const bool registered = (RegisterCatalogues(), true);
    (void)registered;
    auto qt = std::make_unique<QTranslator>();
    if (!qt->load(QString::fromStdString(":/qt/" + file))) {
      throw std::runtime_error("The program's Qt catalogue " + file + " is missing");
    }
    catalogue = std::move(qt);
    QCoreApplication::installTranslator(catalogue.get());
  }
  QLocale::setDefault(QLocale(QString::fromStdString(TLanguage::TagOf(section))));
  installed = section;
}

QByteArray ToolkitResource() {
  return QByteArray::fromRawData(reinterpret_cast<const char*>(ToolkitData), static_cast<qsizetype>(ToolkitDataSize));
}
