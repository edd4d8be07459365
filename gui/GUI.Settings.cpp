/*
 * Turns the remembered choices into INI text and back, and moves that text to and from the
 * settings file. Saving writes the whole text anew from the fields. Loading parses the text into a
 * map of sections and keys, then copies over just the values that are present and usable, so a
 * field must hold its default before it is read. The writing and the reading side each spell out
 * the section and key names, so a name changed in one must be changed in the other. Lists of paths
 * and the dialog folders pass through an escaping that keeps separators and blanks intact.
 */
#include "gui/GUI.Settings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "engine/app/App.Settings.h"

namespace {

const char* const kFileName = "palinx.ini";
// The file dialogs whose folder is kept, in the order of TSettings::DialogFolders.
const char* const kDialogNames[] = {"AddFiles", "AddFolder", "SaveReport"};

// Strips control characters as well as blanks, which also removes the CR that getline leaves at
// the end of a CR LF line. The unsigned cast keeps UTF-8 bytes above 127 from counting as negative
// and being cut off.
std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// The INI text kept in memory: section -> key -> value. Section and key names compare without
// regard to ASCII case, so a hand-edited file may spell them either way.
class TIniText {
 public:
  explicit TIniText(const std::string& text) {
    std::istringstream in(text);
    std::string line, section;
    bool inSection = false;
    while (std::getline(in, line)) {
      const std::string t = Trimmed(line);
      if (t.empty() || t[0] == ';' || t[0] == '#') continue;
      // Passing both tests takes at least two characters, so the size less 2 cannot wrap below
      // zero. Blanks inside the brackets stay part of the name.
      if (t.front() == '[' && t.back() == ']') {
        section = Lower(t.substr(1, t.size() - 2));
        inSection = true;
        continue;
      }
      // Splits at the first "=", so a value may hold more of them. A key before the first section
      // is dropped.
      const size_t eq = t.find('=');
      if (!inSection || eq == std::string::npos) continue;
      const std::string key = Lower(Trimmed(t.substr(0, eq)));
      // The first of two equal keys counts; a later repeat is ignored.
      values_[section].emplace(key, Trimmed(t.substr(eq + 1)));
    }
  }

  // The pointer leads into values_ and is valid as long as this object. A key with an empty value
  // is found; null means that the key or its section is missing.
  const std::string* Find(const char* section, const char* key) const {
    auto s = values_.find(Lower(section));
    if (s == values_.end()) return nullptr;
    auto k = s->second.find(Lower(key));
    return k == s->second.end() ? nullptr : &k->second;
  }

  void Read(const char* section, const char* key, std::string& field) const {
    if (const std::string* v = Find(section, key)) field = *v;
  }
  void Read(const char* section, const char* key, int32_t& field) const {
    const std::string* v = Find(section, key);
    if (!v || v->empty()) return;
    int32_t n = 0;
    const char* first = v->data();
    const char* last = first + v->size();
    // from_chars takes a minus sign but no plus sign, so a plus is stepped over first.
    if (*first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, n);
    // The number must fill the whole value and fit 32 bits: "800" is taken, while "800px" stops at
    // the "p" and leaves the field alone.
    if (ec == std::errc() && end == last) field = n;
  }
  // An empty value makes the field false; a missing key leaves it as it was.
  void Read(const char* section, const char* key, bool& field) const {
    if (const std::string* v = Find(section, key)) field = !v->empty() && (*v)[0] == '1';
  }

 private:
  static std::string Lower(std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  }
  std::map<std::string, std::map<std::string, std::string>> values_;
};

class TIniWriter {
 public:
  void Section(const char* name) {
    if (!text_.empty()) text_ += "\r\n";
    text_ += std::string("[") + name + "]\r\n";
  }
  void Write(const char* key, const std::string& value) { text_ += std::string(key) + "=" + value + "\r\n"; }
  void Write(const char* key, int32_t value) { Write(key, std::to_string(value)); }
  // The explicit std::string matters: a bare const char* converts to bool in preference to
  // std::string, so this overload would call itself without end.
  void Write(const char* key, bool value) { Write(key, std::string(value ? "1" : "0")); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// A list of paths as one value that survives the trimming of blanks and the line ends.
std::string JoinPaths(const std::vector<std::string>& paths) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (const std::string& p : paths) {
    if (!out.empty()) out += ';';
    for (const char c : p) {
      const auto u = static_cast<unsigned char>(c);
      // Escaping "%" itself keeps decoding unambiguous. "a;b c" becomes "a%3Bb%20c": ";" is 59,
      // whose high half is 3 and low half 11, written "B".
      if (u < 33 || c == '%' || c == ';') {
        out += '%';
        out += kHex[u >> 4];
        out += kHex[u & 15];
      } else {
        out += c;
      }
    }
  }
  return out;
}

// Undoes JoinPaths, except that empty paths are dropped, so empty text gives an empty list.
std::vector<std::string> SplitPaths(const std::string& text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::string> paths;
  std::string p;
  // Runs one step past the end so that the last path, which no ";" follows, is stored by the same
  // branch.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ';') {
      if (!p.empty()) paths.push_back(p);
      p.clear();
      continue;
    }
    // A "%" without two hex digits after it is kept as a plain character. The decoded character is
    // not looked at again, so "%3B" gives a ";" inside the path and "%253B" gives "%3B".
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      p += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
      continue;
    }
    p += text[i];
  }
  return paths;
}

bool ReadWholeFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file sets the fail state of s, not of in, and so counts as read, with empty text.
  if (in.bad()) return false;
  text = s.str();
  return true;
}

}  // namespace

std::string TSettings::ToIniText() const {
  TIniWriter w;
  w.Section("General");
  w.Write("Language", Language);
  w.Section("Window");
  w.Write("Width", Width);
  w.Write("Height", Height);
  w.Write("Maximised", Maximised);
  w.Section("List");
  w.Write("SortColumn", SortColumn);
  w.Write("SortDescending", SortDescending);
  w.Section("Trim");
  w.Write("Replace", Replace);
  w.Write("OutputFolder", OutputFolder);
  w.Write("DiscardPageAndSwap", DiscardPageAndSwap);
  w.Write("DiscardHibernation", DiscardHibernation);
  w.Write("Verify", Verify);
  if (!TrimsInPlace.empty()) w.Write("TrimsInPlace", JoinPaths(TrimsInPlace));
  // The detail flags are written only along with at least one known folder; then all three dialogs
  // get their lines, a folder not known as an empty value.
  if (std::any_of(DialogFolders.begin(), DialogFolders.end(), [](const std::string& f) { return !f.empty(); })) {
    w.Section("Dialogs");
    for (size_t i = 0; i < DialogFolders.size(); ++i)
      w.Write((std::string(kDialogNames[i]) + "Folder").c_str(), JoinPaths({DialogFolders[i]}));
    for (size_t i = 0; i < DialogDetail.size(); ++i)
      w.Write((std::string(kDialogNames[i]) + "Detail").c_str(), DialogDetail[i]);
  }
  return w.Text();
}

void TSettings::ReadIniText(const std::string& text) {
  const TIniText ini(text);
  ini.Read("General", "Language", Language);
  ini.Read("Window", "Width", Width);
  ini.Read("Window", "Height", Height);
  ini.Read("Window", "Maximised", Maximised);
  ini.Read("List", "SortColumn", SortColumn);
  ini.Read("List", "SortDescending", SortDescending);
  ini.Read("Trim", "Replace", Replace);
  ini.Read("Trim", "OutputFolder", OutputFolder);
  ini.Read("Trim", "DiscardPageAndSwap", DiscardPageAndSwap);
  ini.Read("Trim", "DiscardHibernation", DiscardHibernation);
  ini.Read("Trim", "Verify", Verify);
  std::string trims;
  ini.Read("Trim", "TrimsInPlace", trims);
  if (!trims.empty()) TrimsInPlace = SplitPaths(trims);
  for (size_t i = 0; i < DialogFolders.size(); ++i) {
    std::string folder;
    ini.Read("Dialogs", (std::string(kDialogNames[i]) + "Folder").c_str(), folder);
    // An empty or missing value splits into no path, and a list into several; both keep the
    // current folder.
    if (const std::vector<std::string> f = SplitPaths(folder); f.size() == 1) DialogFolders[i] = f.front();
    ini.Read("Dialogs", (std::string(kDialogNames[i]) + "Detail").c_str(), DialogDetail[i]);
  }
}

void TSettings::Load() {
  // The folder's own error ("Cannot tell where...") is the one failure that reaches the caller.
  const std::string path = GetSettingsFilePath(kFileName);
  std::string text;
  try {
    if (!ReadWholeFile(path, text)) return;
  } catch (...) {
    return;
  }
  ReadIniText(text);
}

bool TSettings::Save() const {
  if (Unsaved) return false;
  try {
    const std::string text = ToIniText();
    // Inside the try, so the error that Load lets through to its caller turns into false here.
    const std::string folder = GetSettingsFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Success is judged by ec, as create_directories also returns false when the folder already
    // exists.
    if (ec) return false;
    SaveFileSafely(GetSettingsFilePath(kFileName), text);
    return true;
  } catch (...) {
    return false;
  }
}

TDiscardChoice PackDiscardChoice(bool pageAndSwap, bool hibernation) {
  TDiscardChoice c{};
  c[dkPageFile] = pageAndSwap;
  c[dkHibernation] = hibernation;
  c[dkSwap] = pageAndSwap;
  return c;
}

TDiscardChoice TSettings::DiscardChoice() const { return PackDiscardChoice(DiscardPageAndSwap, DiscardHibernation); }

// Starts from the engine's defaults and sets just these two; Replace and OutputFolder are not
// carried over, so a caller reads them from the settings.
TTrimOptions TSettings::TrimOptions() const {
  TTrimOptions o = DefaultTrimOptions();
  o.Discard = DiscardChoice();
  o.Verify = Verify;
  return o;
}

// Does not read the file: until Load is called on it, the instance holds the defaults. Its
// creation is thread-safe, but access to its fields is not locked.
TSettings& Settings() {
  static TSettings settings;
  return settings;
}
