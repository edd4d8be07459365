// The translation table built into the program, the lookups, and which language a Linux locale
// selects.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "gui/GUI.Common.h"
#include "gui/GUI.Lang.h"
#include "gui/General.Lang.h"

namespace {

const char* const kSections[] = {"English",
                                 "Russian",
                                 "Portuguese",
                                 "Italian",
                                 "German",
                                 "Polish",
                                 "Chinese (Simplified)",
                                 "Spanish",
                                 "Chinese (Traditional)",
                                 "Swedish",
                                 "Korean",
                                 "Dutch",
                                 "Czech",
                                 "French",
                                 "Finnish",
                                 "Norwegian",
                                 "Danish",
                                 "Japanese",
                                 "Greek",
                                 "Ukrainian",
                                 "Turkish",
                                 "Hungarian",
                                 "Romanian",
                                 "Bulgarian",
                                 "Slovak",
                                 "Slovenian"};

std::vector<std::string> Placeholders(const std::string& text) {
  std::vector<std::string> out;
  static const QRegularExpression re("%(\\.\\d+)?[sdx%]");
  auto it = re.globalMatch(QString::fromStdString(text));
  while (it.hasNext()) out.push_back(it.next().captured(0).toStdString());
  return out;
}

// The texts a language writes as English does: the units and formats every language shares, and
// words that are the same in that language. Anything else left as its English key is a text the
// user of that language would see untranslated.
bool MayStayAsInEnglish(const std::string& section, const std::string& key) {
  static const std::set<std::string> everywhere = {"B", "KB", "MB", "GB", "TB", "%s. %s", "%s.", "%s/s", "OK"};
  // The name of Linux's swap area, as Latin-script languages write it.
  static const std::set<std::string> swapAsIs = {"Portuguese", "Italian",   "Polish",   "Spanish", "Swedish",
                                                 "Dutch",      "Czech",     "French",   "Finnish", "Norwegian",
                                                 "Danish",     "Hungarian", "Romanian", "Slovak",  "Slovenian"};
  static const std::map<std::string, std::set<std::string>> words = {
      {"Portuguese", {"Status"}},
      {"Italian", {"File", "&File", "Output"}},
      {"German", {"Website", "Name", "Status", "Version %s"}},
      {"Swedish", {"Status", "Version %s"}},
      {"Dutch", {"Image", "&Image", "Help", "&Help", "Website", "Type", "Status", "1 image", "%d images"}},
      {"French", {"Image", "&Image", "Type", "hibernation %s", "1 image", "%d images", "Version %s", "Options"}},
      {"Norwegian", {"Type", "Status"}},
      {"Danish", {"Stop", "Type", "Status", "Version %s", "Output"}},
  };
  if (everywhere.count(key) || (key == "swap %s" && swapAsIs.count(section))) return true;
  const auto it = words.find(section);
  return it != words.end() && it->second.count(key);
}

// The English texts the program's sources hand to the translation calls by their literal text.
std::set<std::string> TextsOfTheSources() {
  const char* root = std::getenv("PNX_SOURCE_DIR");
  EXPECT_NE(root, nullptr) << "PNX_SOURCE_DIR names the sources";
  std::set<std::string> texts;
  if (!root) return texts;
  static const QRegularExpression call(R"re(\b(?:T|Tr|Translate)\("((?:[^"\\]|\\.)*)"\))re");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(root) / "gui")) {
    if (entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto it = call.globalMatch(QString::fromStdString(source));
    while (it.hasNext()) {
      std::string text = it.next().captured(1).toStdString();
      // A caption with a trailing ellipsis is looked up without it.
      if (text.size() > 3 && text.compare(text.size() - 3, 3, "...") == 0) text.resize(text.size() - 3);
      if (text.find('\\') == std::string::npos) texts.insert(text);
    }
  }
  return texts;
}

// The access key of a caption: the lower-cased letter after its one mark; none when the caption
// has no mark, more than one, or a mark before anything but a letter.
QChar AccessKey(const std::string& caption) {
  const QString c = QString::fromStdString(caption);
  const qsizetype at = c.indexOf('&');
  if (at < 0 || at + 1 >= c.size() || c.indexOf('&', at + 1) >= 0 || !c[at + 1].isLetter()) return {};
  return c[at + 1].toLower();
}

TEST(LanguageTable, EverySectionHasEveryEnglishKeyInOrderWithSoundValues) {
  TLanguage lang;
  lang.Load();
  ASSERT_EQ(lang.Sections().size(), std::size(kSections));
  for (size_t i = 0; i < std::size(kSections); ++i) EXPECT_EQ(lang.Sections()[i], kSections[i]);
  const std::vector<std::string>& english = lang.KeysOf("English");
  ASSERT_GT(english.size(), 100u);
  for (const std::string& key : english) EXPECT_EQ(*lang.ValueOf("English", key), key);
  for (const char* section : kSections) {
    EXPECT_EQ(lang.KeysOf(section), english) << section;
    if (std::string(section) != "English") {
      for (const std::string& key : english) {
        EXPECT_TRUE(*lang.ValueOf(section, key) != key || MayStayAsInEnglish(section, key))
            << section << " leaves \"" << key << "\" in English";
      }
    }
    for (const std::string& key : english) {
      const std::string* value = lang.ValueOf(section, key);
      ASSERT_NE(value, nullptr) << section << ": " << key;
      EXPECT_FALSE(value->empty()) << section << ": " << key;
      EXPECT_EQ(Placeholders(*value), Placeholders(key)) << section << ": " << key << " = " << *value;
      // Access keys only where the English key has one: exactly one mark, before a letter.
      if (key.find('&') == std::string::npos) {
        EXPECT_EQ(value->find('&'), std::string::npos) << section << ": " << key << " = " << *value;
      } else {
        EXPECT_NE(AccessKey(*value), QChar()) << section << ": " << key << " = " << *value;
      }
      EXPECT_TRUE(QString::fromStdString(*value).toUtf8().toStdString() == *value) << section << ": " << key;
      // Only the keys that end with "..." in English may do so.
      const bool dots = value->size() >= 3 && value->compare(value->size() - 3, 3, "...") == 0;
      EXPECT_FALSE(dots) << section << ": " << key << " = " << *value;
    }
  }
}

// Every text the sources ask to be translated is in the table, so that no language shows it in
// English for want of a key.
TEST(LanguageTable, EveryTextTheSourcesTranslateIsAKey) {
  TLanguage lang;
  lang.Load();
  const std::vector<std::string>& english = lang.KeysOf("English");
  const std::set<std::string> keys(english.begin(), english.end());
  const std::set<std::string> texts = TextsOfTheSources();
  EXPECT_GT(texts.size(), 100u);
  for (const std::string& text : texts) EXPECT_TRUE(keys.count(text)) << "\"" << text << "\" is no key of the table";
}

// The menu bar's titles have access keys of their own in every language, each a different letter.
TEST(LanguageTable, MenuTitlesHaveDistinctAccessKeysInEveryLanguage) {
  TLanguage lang;
  lang.Load();
  for (const char* section : kSections) {
    std::set<QChar> keys;
    for (const char* title : {"&File", "&Image", "&Help"}) {
      const std::string* value = lang.ValueOf(section, title);
      ASSERT_NE(value, nullptr) << section << ": " << title;
      const QChar key = AccessKey(*value);
      EXPECT_NE(key, QChar()) << section << ": " << *value;
      EXPECT_TRUE(keys.insert(key).second) << section << ": " << *value << " repeats an access key";
    }
    // The mark shows on the translated caption, which is the plain translation with its mark.
    const std::string plain = StripAccelerators(QString::fromStdString(*lang.ValueOf(section, "&File"))).toStdString();
    const std::string file = *lang.ValueOf(section, "File");
    EXPECT_EQ(plain.compare(0, file.size(), file), 0) << section << ": " << plain;
  }
}

TEST(LanguageTable, TheResourceIsCrLfTextWithoutByteOrderMark) {
  const QByteArray data = LanguagesResource();
  ASSERT_FALSE(data.isEmpty());
  EXPECT_FALSE(data.startsWith("\xEF\xBB\xBF"));
  EXPECT_TRUE(data.endsWith("\r\n"));
  EXPECT_EQ(data.count('\n'), data.count("\r\n"));
  EXPECT_TRUE(data.contains("\r\n[German]\r\n"));
  EXPECT_TRUE(data.contains("\r\n;Trim dialog\r\n"));
}

TEST(LanguageLookup, TranslateSelectAndList) {
  TLanguage lang;
  lang.Parse({"ignored = before any section", "[English]", "File = File", "[German]", ";a comment = not a key",
              "File = Datei", "  Add Files   =  Dateien hinzufügen \t", "no equals sign", "=leer", "[Greek]"});
  lang.Select("German");
  EXPECT_EQ(lang.CurrentName(), "German");
  EXPECT_EQ(lang.Translate("File"), "Datei");
  EXPECT_EQ(lang.Translate("Add Files..."), "Dateien hinzufügen...");
  EXPECT_EQ(lang.Translate("Add Files"), "Dateien hinzufügen");
  EXPECT_EQ(lang.Translate("..."), "leer...");
  EXPECT_EQ(lang.Translate("file"), "file");
  EXPECT_EQ(lang.Translate("Not a key %s"), "Not a key %s");
  EXPECT_EQ(lang.Translate(";a comment"), ";a comment");
  EXPECT_EQ(lang.Translate("ignored"), "ignored");
  // An empty section is a section; a missing one selects English; the same name does nothing.
  lang.Select("Greek");
  EXPECT_EQ(lang.CurrentName(), "Greek");
  EXPECT_EQ(lang.Translate("File"), "File");
  lang.Select("Klingon");
  EXPECT_EQ(lang.CurrentName(), "English");
  lang.Select("English");
  EXPECT_EQ(lang.CurrentName(), "English");

  TLanguage noEnglish;
  noEnglish.Parse({"[German]", "File = Datei"});
  noEnglish.Select("Klingon");
  EXPECT_EQ(noEnglish.CurrentName(), "");
  EXPECT_EQ(noEnglish.Translate("File..."), "File...");

  TLanguage builtIn;
  builtIn.Load();
  std::vector<std::string> list = {"stale"};
  builtIn.ListLanguages(list);
  ASSERT_EQ(list.size(), 26u);
  EXPECT_EQ(list.front(), "Bulgarian");
  EXPECT_EQ(list.back(), "Ukrainian");
  builtIn.Select("German");
  EXPECT_EQ(builtIn.Translate("Add Files..."), *builtIn.ValueOf("German", "Add Files") + "...");
}

TEST(LanguageLookup, RepeatedSectionsAndKeysAreRefused) {
  TLanguage lang;
  EXPECT_THROW(lang.Parse({"[German]", "[German]"}), std::runtime_error);
  EXPECT_THROW(lang.Parse({"[German]", "File = Datei", " File= Akte"}), std::runtime_error);
}

// Every section has a tag of its own, which the program's pages test their language against, and
// that tag, as a locale, selects the section again.
TEST(LanguageDetection, EverySectionHasATagThatSelectsIt) {
  std::set<std::string> tags;
  for (const char* section : kSections) {
    const std::string tag = TLanguage::TagOf(section);
    EXPECT_TRUE(tags.insert(tag).second) << section << ": " << tag;
    EXPECT_EQ(TLanguage::LanguageFromLocale(tag, "", "", ""), section) << tag;
  }
  EXPECT_EQ(TLanguage::TagOf("Chinese (Traditional)"), "zh-tw");
  EXPECT_EQ(TLanguage::TagOf("Klingon"), "en");
}

TEST(LanguageDetection, LocaleVariablesPickTheSection) {
  struct Case {
    const char *Language, *LcAll, *LcMessages, *Lang, *Expected;
  } cases[] = {
      {"", "", "", "", "English"},
      {"", "", "", "C", "English"},
      {"", "", "", "POSIX", "English"},
      {"", "", "", "C.UTF-8", "English"},
      {"", "", "", "de_DE.UTF-8", "German"},
      {"", "", "", "de_AT.UTF-8@euro", "German"},
      {"", "", "", "pt_BR.UTF-8", "Portuguese"},
      {"", "", "", "zh_CN.UTF-8", "Chinese (Simplified)"},
      {"", "", "", "zh_TW.UTF-8", "Chinese (Traditional)"},
      {"", "", "", "zh_HK.UTF-8", "Chinese (Simplified)"},
      {"", "", "", "zh_SG", "Chinese (Simplified)"},
      {"", "", "", "nb_NO.UTF-8", "Norwegian"},
      {"", "", "", "nn_NO", "Norwegian"},
      {"", "", "", "no_NO", "Norwegian"},
      {"", "", "", "el_GR", "Greek"},
      {"", "", "", "uk_UA", "Ukrainian"},
      {"", "", "", "sl_SI", "Slovenian"},
      {"", "", "", "sk_SK", "Slovak"},
      {"", "", "", "ja_JP.eucJP", "Japanese"},
      {"", "", "", "ko_KR", "Korean"},
      {"", "", "", "eo", "English"},
      {"", "", "fr_FR", "de_DE", "French"},
      {"", "it_IT", "fr_FR", "de_DE", "Italian"},
      {"sv_SE:de", "it_IT", "", "", "Swedish"},
      {"eo:fi:de", "", "", "it_IT", "Finnish"},
      {"eo", "", "", "cs_CZ", "Czech"},
      {"::", "", "", "hu_HU", "Hungarian"},
      {"", "xx_YY", "", "tr_TR", "Turkish"},
      {"", "", "", "ro", "Romanian"},
      {"", "", "", "bg_BG", "Bulgarian"},
      {"", "", "", "da_DK", "Danish"},
      {"", "", "", "nl_BE", "Dutch"},
      {"", "", "", "es_MX", "Spanish"},
      {"", "", "", "pl_PL", "Polish"},
      {"", "", "", "ru_RU", "Russian"},
      {"", "", "", "en_GB", "English"},
      {"en_US:de", "", "", "", "English"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TLanguage::LanguageFromLocale(c.Language, c.LcAll, c.LcMessages, c.Lang), c.Expected)
        << "LANGUAGE=" << c.Language << " LC_ALL=" << c.LcAll << " LC_MESSAGES=" << c.LcMessages << " LANG=" << c.Lang;
  }
}

}  // namespace
