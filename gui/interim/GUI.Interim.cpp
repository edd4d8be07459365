/*
 * Keeps the program's settings in palinx.ini, supplies English-only language functions, and shows
 * errors, information, warnings and questions in message boxes. Load lays the file's values over
 * those already in a TSettings, and Save writes the same keys back. The message functions turn
 * their text into HTML and meet in ShowHtmlBox, which shows the box and returns the button.
 * InitCommonServices fills the shared BoxSetup, so it belongs before the first box.
 */
#include "gui/interim/GUI.Interim.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPalette>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/app/App.Settings.h"
#include "gui/GUI.MessageBox.h"

namespace pnx_interim {

TSettings Settings;

namespace {

using TIni = std::map<std::string, std::map<std::string, std::string>>;

// Also removes the CR that getline leaves at the end of a CR LF line, as the file is opened in
// binary mode.
std::string Trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

// A file that cannot be opened gives an empty map. Keys before the first section go under an empty
// name, a section that appears twice is merged, and the later of two equal keys wins.
TIni ReadIni(const std::string& path) {
  TIni ini;
  std::ifstream in(path, std::ios::binary);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (line.empty() || line[0] == ';') continue;
    // A line that passes both tests has at least two characters, so size() - 2 cannot wrap.
    if (line[0] == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq != std::string::npos) ini[section][Trimmed(line.substr(0, eq))] = Trimmed(line.substr(eq + 1));
  }
  return ini;
}

// Leaves value alone when the section or key is absent, which is how settings keep their previous
// value.
void ReadString(const TIni& ini, const char* section, const char* key, std::string& value) {
  auto s = ini.find(section);
  if (s == ini.end()) return;
  auto k = s->second.find(key);
  if (k != s->second.end()) value = k->second;
}

void ReadInt(const TIni& ini, const char* section, const char* key, int32_t& value) {
  std::string text;
  ReadString(ini, section, key, text);
  if (text.empty()) return;
  try {
    size_t used = 0;
    const long v = std::stol(text, &used);
    // Refuses trailing characters ("12px" stops at 2 of 4) and numbers beyond 32 bits: where long
    // has 64 bits, stol accepts "3000000000". Text that is no number, or too large for long,
    // throws and leaves value as it was.
    if (used == text.size() && v >= INT32_MIN && v <= INT32_MAX) value = static_cast<int32_t>(v);
  } catch (const std::exception&) {
  }
}

void ReadBool(const TIni& ini, const char* section, const char* key, bool& value) {
  // The "?" marks an absent key, so that a key present with an empty value can still mean false.
  std::string text = "?";
  ReadString(ini, section, key, text);
  if (text != "?") value = !text.empty() && text[0] == '1';
}

}  // namespace

// The section and key names must match those Save writes, or a setting is silently not restored.
void TSettings::Load() {
  const TIni ini = ReadIni(GetSettingsFilePath("palinx.ini"));
  ReadString(ini, "General", "Language", Language);
  ReadInt(ini, "Window", "Width", Width);
  ReadInt(ini, "Window", "Height", Height);
  ReadBool(ini, "Window", "Maximised", Maximised);
  ReadInt(ini, "List", "SortColumn", SortColumn);
  ReadBool(ini, "List", "SortDescending", SortDescending);
  ReadBool(ini, "Trim", "Replace", Replace);
  ReadString(ini, "Trim", "OutputFolder", OutputFolder);
  ReadBool(ini, "Trim", "DiscardPageAndSwap", DiscardPageAndSwap);
  ReadBool(ini, "Trim", "DiscardHibernation", DiscardHibernation);
  ReadBool(ini, "Trim", "Verify", Verify);
}

// Rewrites the whole file from the fields, so comments and unknown keys in it are lost. A
// std::exception on the way becomes false.
bool TSettings::Save() {
  try {
    std::ostringstream s;
    // ReadBool looks only for a leading "1", so booleans are written as 1 or 0.
    auto b = [](bool v) { return v ? "1" : "0"; };
    s << "[General]\r\nLanguage=" << Language << "\r\n\r\n[Window]\r\nWidth=" << Width << "\r\nHeight=" << Height
      << "\r\nMaximised=" << b(Maximised) << "\r\n\r\n[List]\r\nSortColumn=" << SortColumn
      << "\r\nSortDescending=" << b(SortDescending) << "\r\n\r\n[Trim]\r\nReplace=" << b(Replace)
      << "\r\nOutputFolder=" << OutputFolder << "\r\nDiscardPageAndSwap=" << b(DiscardPageAndSwap)
      << "\r\nDiscardHibernation=" << b(DiscardHibernation) << "\r\nVerify=" << b(Verify) << "\r\n";
    // Comes before the save because the settings folder may not exist yet; an existing one is no
    // error.
    std::filesystem::create_directories(GetSettingsFolder());
    SaveFileSafely(GetSettingsFilePath("palinx.ini"), s.str());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// One choice covers both page file and swap; kinds not named here keep their value-initialised
// state.
TDiscardChoice PackDiscardChoice(bool pageAndSwap, bool hibernation) {
  TDiscardChoice c{};
  c[dkPageFile] = pageAndSwap;
  c[dkSwap] = pageAndSwap;
  c[dkHibernation] = hibernation;
  return c;
}

TDiscardChoice TSettings::DiscardChoice() const { return PackDiscardChoice(DiscardPageAndSwap, DiscardHibernation); }

TTrimOptions TSettings::TrimOptions() const {
  // Starts from the defaults so that options without a setting here keep theirs.
  TTrimOptions o = DefaultTrimOptions();
  o.Discard = DiscardChoice();
  o.Verify = Verify;
  return o;
}

std::string Tr(const std::string& text) { return text; }
std::vector<std::string> ListLanguages() { return {"English"}; }
std::string CurrentLanguageName() { return "English"; }

bool IsGuiDark() {
  const QColor c = QApplication::palette().color(QPalette::Button);
  // The weights add up to 1000, so 128000 is a brightness of 128 out of 255: a grey of 100 gives
  // 100000 and is dark, one of 240 gives 240000 and is light.
  return c.red() * 299 + c.green() * 587 + c.blue() * 114 < 128000;
}

bool OpenUrl(const std::string& url) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

void ShowFileInFolder(const std::string& path) {
  // Opens the containing folder, "/a" for "/a/b.img". fromLocalFile keeps characters such as "#"
  // in a path from being read as URL syntax.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absolutePath()));
}

namespace {

int32_t ShowHtmlBox(TBoxKind kind, const std::string& html, const std::vector<std::string>& buttons) {
  TBoxSpec spec;
  InitBoxSpec(spec, kind, "", html);
  // Set for each box, so that a palette changed while the program runs is followed.
  BoxSetup.Scheme = IsGuiDark() ? 2 : 1;
  spec.Buttons = buttons;
  // Buttons count from 0: in a question the first is the default and the second the cancel button.
  // Other boxes keep what InitBoxSpec chose.
  if (buttons.size() == 2) {
    spec.DefaultButton = 0;
    spec.CancelButton = 1;
  }
  TBoxResult result;
  ShowBox(result, spec);
  return result.Button;
}

}  // namespace

void ShowError(const std::string& text) { ShowHtmlBox(bkError, BoxText(text), {}); }
void ShowInformation(const std::string& text) { ShowHtmlBox(bkInformation, BoxText(text), {}); }
void ShowWarning(const std::string& text) { ShowHtmlBox(bkWarning, BoxText(text), {}); }

void ShowErrorWithDetail(const std::string& format, const std::vector<std::string>& args, const std::string& detail) {
  std::string html = BoxFormat(format, args);
  if (!detail.empty()) {
    const char last = detail.back();
    // Ends the detail with a full stop unless it has its own end mark: "Access denied" gains one,
    // "Retry?" does not. Its class must match the rule in InitCommonServices.
    html +=
        "<div class=\"detail\">" + BoxText(detail) + (last == '.' || last == '!' || last == '?' ? "" : ".") + "</div>";
  }
  ShowHtmlBox(bkError, html, {});
}

// True only for the first button, so put the action there and the way out second.
bool AskQuestion(const std::string& text, const std::string& first, const std::string& second) {
  return ShowHtmlBox(bkQuestion, BoxText(text), {first, second}) == 0;
}

bool AskQuestionFmt(const std::string& format, const std::vector<std::string>& args, const std::string& first,
                    const std::string& second) {
  return ShowHtmlBox(bkQuestion, BoxFormat(format, args), {first, second}) == 0;
}

void InitCommonServices() {
  BoxSetup.Translate = Tr;
  BoxSetup.OnLink = [](const std::string& url) { OpenUrl(url); };
  BoxSetup.ExtraCss = ".detail{margin-top:8px;font-size:90%;opacity:.7}";
}

}  // namespace pnx_interim
