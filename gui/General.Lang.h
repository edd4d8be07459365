// The translation table: 26 sections (languages), each mapping the English interface texts to
// their translation. English texts are the keys, so code and forms are written in English and
// every text passes through one lookup on its way to the screen.
//
// The table's text: lines "[Name]" open a section, lines beginning with ";" are comments for
// translators, other lines "key = value" (both sides trimmed); lines without "=" and key lines
// before the first section are ignored; a repeated section or key is refused.
//
// The user's interface language on Linux: the first usable entry of LANGUAGE (a list split at
// ":"), LC_ALL, LC_MESSAGES and LANG, in that order. An entry is usable when it is "C" or
// "POSIX" (English) or names a language the table knows ("de_AT.UTF-8@euro" is German); others
// are passed over, and nothing usable gives English. Chinese goes by region: Taiwan (zh_TW) is
// Traditional, every other region, Hong Kong and Macau included, Simplified, since the table has
// one section of each; "nb", "nn" and "no" are Norwegian.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TLanguage {
 public:
  TLanguage() = default;
  virtual ~TLanguage() = default;
  TLanguage(const TLanguage&) = delete;
  TLanguage& operator=(const TLanguage&) = delete;

  // The translation of one text: a text ending in "..." is looked up without those three dots,
  // which the result keeps; a text without a translation comes back unchanged.
  virtual std::string Translate(const std::string& text) const;
  // Reads the program's LANGUAGES resource and selects the user's interface language. Raises
  // std::runtime_error when the resource is missing or repeats a section or key.
  virtual void Load();

  // Builds the tables from the lines of the table's text (line ends already removed).
  void Parse(const std::vector<std::string>& lines);
  // The same from the whole text, its lines ended by CR LF or LF.
  void ParseText(const QByteArray& data);
  // Makes the section of that name current; a name without a section selects "English"; the
  // current name again does nothing.
  void Select(const std::string& name);
  // The section names, sorted alphabetically without regard to case.
  void ListLanguages(std::vector<std::string>& list) const;
  // Keys of one section in the table's order (empty when there is no such section).
  const std::vector<std::string>& KeysOf(const std::string& section) const;
  const std::string* ValueOf(const std::string& section, const std::string& key) const;
  // The section names in the table's order.
  const std::vector<std::string>& Sections() const { return order_; }

  const std::string& CurrentName() const { return currentName_; }
  // The lower-case language tag of a section ("German": "de", "Chinese (Traditional)": "zh-tw"),
  // "en" for a name without one; what the program's pages test their language against.
  static std::string TagOf(const std::string& section);

  static std::string DetectUiLanguage();
  // The same decision from given variable values (an unset variable is an empty string).
  static std::string LanguageFromLocale(const std::string& language, const std::string& lcAll,
                                        const std::string& lcMessages, const std::string& lang);

 private:
  struct TTable {
    std::unordered_map<std::string, std::string> Values;
    std::vector<std::string> Keys;
  };
  std::unordered_map<std::string, std::unique_ptr<TTable>> tables_;
  std::vector<std::string> order_;
  std::string currentName_;
  const TTable* current_ = nullptr;
};

// The LANGUAGES resource as it is built into the program (UTF-8, CR LF lines).
QByteArray LanguagesResource();
