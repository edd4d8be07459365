/*
 * Turns the language table built into the program into one map per section and looks interface
 * texts up in the current one. Load takes the resource through ParseText and Parse, then hands
 * Select the section that the locale variables point to. Translate reads whichever section Select
 * last made current. Parse has to come before Select, because the current section is a pointer
 * into the tables that Parse clears and refills.
 */
#include "gui/General.Lang.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

extern const unsigned char LanguagesData[];
extern const unsigned long LanguagesDataSize;

namespace {

// Strips tabs and other control characters as well as spaces. The cast keeps UTF-8 bytes above 127
// from comparing as negative numbers and being trimmed away.
std::string TrimmedKey(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Changes only A to Z, so the bytes of UTF-8 letters pass through untouched and the C locale has
// no influence.
std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The language codes of the sections; the first code of a section is its tag.
struct TLanguageCode {
  const char* Code;
  const char* Section;
};
// Order matters where codes share a section: TagOf returns the first match, so "Norwegian" gives
// "nb". Chinese is absent because its code alone does not decide the section.
constexpr TLanguageCode kLanguageCodes[] = {
    {"bg", "Bulgarian"}, {"cs", "Czech"},     {"da", "Danish"},    {"de", "German"},     {"el", "Greek"},
    {"en", "English"},   {"es", "Spanish"},   {"fi", "Finnish"},   {"fr", "French"},     {"hu", "Hungarian"},
    {"it", "Italian"},   {"ja", "Japanese"},  {"ko", "Korean"},    {"nl", "Dutch"},      {"nb", "Norwegian"},
    {"nn", "Norwegian"}, {"no", "Norwegian"}, {"pl", "Polish"},    {"pt", "Portuguese"}, {"ro", "Romanian"},
    {"ru", "Russian"},   {"sk", "Slovak"},    {"sl", "Slovenian"}, {"sv", "Swedish"},    {"tr", "Turkish"},
    {"uk", "Ukrainian"}};

// The section for a language code ("de"), with the region for Chinese.
std::string SectionForCode(const std::string& code, const std::string& region) {
  // The region arrives in lower case from SectionForLocale; a bare "zh" has an empty region and
  // gives Simplified.
  if (code == "zh") return region == "tw" ? "Chinese (Traditional)" : "Chinese (Simplified)";
  for (const auto& c : kLanguageCodes) {
    if (code == c.Code) return c.Section;
  }
  return {};
}

// One locale name: "C", "POSIX", "de", "de_DE", "de_DE.UTF-8", "sr_RS@latin"; empty when no
// language of the table is named.
std::string SectionForLocale(const std::string& name) {
  // Cutting the encoding and modifier first lets "C.UTF-8" match "C" below. That test runs before
  // lowering, so only the upper-case spellings count.
  std::string n = name.substr(0, name.find_first_of(".@"));
  if (n == "C" || n == "POSIX") return "English";
  n = LowerAscii(n);
  const size_t sep = n.find_first_of("_-");
  const std::string code = n.substr(0, sep);
  const std::string region = sep == std::string::npos ? std::string() : n.substr(sep + 1);
  return SectionForCode(code, region);
}

// getenv gives null for an unset variable, which must not reach the std::string constructor.
std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string TLanguage::LanguageFromLocale(const std::string& language, const std::string& lcAll,
                                          const std::string& lcMessages, const std::string& lang) {
  size_t start = 0;
  // The bound includes size() so that a trailing colon is harmless: in "sr:" the second pass
  // starts at 3, reads an empty entry and stops. In "sr:de", "sr" has no section and "de" gives
  // German.
  while (start <= language.size()) {
    const size_t colon = language.find(':', start);
    const std::string entry = language.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!entry.empty()) {
      const std::string s = SectionForLocale(entry);
      if (!s.empty()) return s;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  for (const std::string* v : {&lcAll, &lcMessages, &lang}) {
    if (v->empty()) continue;
    const std::string s = SectionForLocale(*v);
    if (!s.empty()) return s;
  }
  return "English";
}

std::string TLanguage::TagOf(const std::string& section) {
  if (section == "Chinese (Simplified)") return "zh-cn";
  if (section == "Chinese (Traditional)") return "zh-tw";
  for (const auto& c : kLanguageCodes) {
    if (section == c.Section) return c.Code;
  }
  return "en";
}

std::string TLanguage::DetectUiLanguage() {
  return LanguageFromLocale(EnvValue("LANGUAGE"), EnvValue("LC_ALL"), EnvValue("LC_MESSAGES"), EnvValue("LANG"));
}

void TLanguage::Parse(const std::vector<std::string>& lines) {
  tables_.clear();
  order_.clear();
  // The old tables are gone, so the pointer into them must go too. Until Select runs, Translate
  // returns its texts unchanged. A duplicate that throws leaves the sections read so far, with
  // none current.
  current_ = nullptr;
  currentName_.clear();
  TTable* open = nullptr;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (line[0] == '[') {
      const std::string name = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
      auto table = std::make_unique<TTable>();
      // Taken before the table moves into the map; the pointer stays valid because only ownership
      // moves, and a rehash does not move the table itself.
      open = table.get();
      if (!tables_.emplace(name, std::move(table)).second) {
        throw std::runtime_error("Duplicate language section " + name);
      }
      order_.push_back(name);
      continue;
    }
    if (line[0] == ';' || !open) continue;
    // The first "=" splits, so a value may contain more of them: "a = b = c" gives key "a" and
    // value "b = c".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = TrimmedKey(line.substr(0, eq));
    // emplace copies the key, which leaves it intact for the message and for the move into Keys.
    if (!open->Values.emplace(key, TrimmedKey(line.substr(eq + 1))).second) {
      throw std::runtime_error("Duplicate key \"" + key + "\" in language section " + order_.back());
    }
    open->Keys.push_back(std::move(key));
  }
}

void TLanguage::ParseText(const QByteArray& data) {
  std::vector<std::string> lines;
  size_t start = 0;
  const std::string text = data.toStdString();
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Steps over CR LF as one line end and over a lone CR or LF as one character: in "a\r\nb" the
    // end is 1 and the next line starts at 3.
    start = end + ((end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ? 2 : 1);
  }
  Parse(lines);
}

void TLanguage::Load() {
  const QByteArray data = LanguagesResource();
  if (data.isEmpty()) throw std::runtime_error("The program's LANGUAGES resource is missing");
  ParseText(data);
  Select(DetectUiLanguage());
}

void TLanguage::Select(const std::string& name) {
  // The pointer is tested too, because after Parse the name is empty and no section is current.
  if (current_ && name == currentName_) return;
  auto it = tables_.find(name);
  if (it == tables_.end()) it = tables_.find("English");
  // Without an English section either, the current section stays as it was.
  if (it == tables_.end()) return;
  currentName_ = it->first;
  current_ = it->second.get();
}

std::string TLanguage::Translate(const std::string& text) const {
  // The length test keeps size() - 3 from wrapping below zero on short texts.
  const bool dots = text.size() >= 3 && text.compare(text.size() - 3, 3, "...") == 0;
  const std::string key = dots ? text.substr(0, text.size() - 3) : text;
  std::string result = key;
  if (current_) {
    auto it = current_->Values.find(key);
    if (it != current_->Values.end()) result = it->second;
  }
  if (dots) result += "...";
  return result;
}

void TLanguage::ListLanguages(std::vector<std::string>& list) const {
  // Sorts a copy, so Sections() keeps the table's order.
  list = order_;
  std::sort(list.begin(), list.end(),
            [](const std::string& a, const std::string& b) { return LowerAscii(a) < LowerAscii(b); });
}

const std::vector<std::string>& TLanguage::KeysOf(const std::string& section) const {
  // Static, so that the reference returned for an unknown section outlives the call.
  static const std::vector<std::string> kNone;
  auto it = tables_.find(section);
  return it == tables_.end() ? kNone : it->second->Keys;
}

// Null tells a missing section or key from an empty value. The pointer leads into the table and is
// invalid after the next Parse.
const std::string* TLanguage::ValueOf(const std::string& section, const std::string& key) const {
  auto it = tables_.find(section);
  if (it == tables_.end()) return nullptr;
  auto v = it->second->Values.find(key);
  return v == it->second->Values.end() ? nullptr : &v->second;
}

QByteArray LanguagesResource() {
  // fromRawData wraps the bytes without copying them, which works because the array lives as long
  // as the program.
  return QByteArray::fromRawData(reinterpret_cast<const char*>(LanguagesData),
                                 static_cast<qsizetype>(LanguagesDataSize));
}
