/*
 * Turns the program's arguments into a command to run or a filled TCommandLine, and carries the
 * text sent to the terminal. Dispatch picks a command by the first argument and passes on the
 * index where that command's own arguments begin; its result is the exit code. ParseCommandLine
 * walks the arguments from such an index, using the small parsers for sizes, layouts and discard
 * lists, and reports the first problem through ErrLine before it returns false. Text goes out
 * through OutLine and ErrLine, which escape it and pass it to WriteText; that function shares one
 * closed flag per stream with OutputClosed and StandardOutputClosed.
 */
#include "console/Console.CommandLine.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "console/Console.Commands.h"
#include "console/Console.Utf8.h"
#include "engine/app/App.Finder.h"
#include "engine/app/App.Report.h"
#include "engine/app/App.Sizes.h"
#include "engine/core/Core.ImageFile.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.System.h"

namespace {

// One entry per printed line, an empty string giving a blank one. The block sizes, option names
// and exit codes are repeated here by hand, so a change in the parsing needs the same change in
// this text.
const char* const kUsage[] = {
    "",
    "Usage: palinx analyse [--format <fmt>] [--json <file>] <image>",
    "       palinx trim [options] <image> <output>",
    "       palinx trim --replace [options] <image>",
    "       palinx batch [options] <image or folder>...",
    "       palinx batch --replace [options] <image or folder>...",
    "       palinx batch --output-dir <folder> [options] <image or folder>...",
    "       palinx recover <image>",
    "       palinx --version",
    "",
    "  --format <fmt>     auto (default), raw, vhdx, vhd, vdi, vmdk, qcow2;",
    "                     for trim: the output format, default by extension",
    "  --block-size <n>   output block size, e.g. 512K, 1M, 2M, 32M;",
    "                     default: the format's own (raw 1M, VHDX 1M, VHD 2M, VDI 1M, VMDK 64K, qcow2 64K)",
    "  --layout <how>     keep (default), single or split: a VMware disk kept in pieces stays so as",
    "                     VMDK unless single is asked; split cuts any VMDK copy into pieces of 2 GB",
    "  --discard <list>   page, hiber, swap or all; separated by commas",
    "  --zero-free        zero the free space inside kept blocks",
    "  --no-verify        skip the read-back comparison (never with --replace)",
    "  --replace          write beside the image in its own format, verify, swap it in",
    "  --output-dir <f>   batch: write each trimmed copy into this folder under its own name",
    "  --json <file>      also write the report as JSON; - prints it instead of the text",
    "  --progress         trim, batch: show the percentage done on standard error",
    "",
    "batch lists every image named or found under a folder (searched in depth) with what",
    "a trim would free; with --replace or --output-dir it trims them one after another",
    "and carries on past an image that is declined or fails.",
    "",
    "Ctrl+C stops a run cleanly: the unfinished output is removed, the image untouched.",
    "recover puts a disk back in order after a --replace that was killed: the original",
    "comes back, or the trimmed disk is put in place if the original was already wholly aside.",
    "Where files carry no marks (exFAT, FAT) and no record of the trim is beside them, a file",
    "under a leftover's name that holds what the disk does not is left alone, and recover says so.",
    "",
    "Exit codes: 0 ok, 1 declined, 2 error, 3 usage",
};

std::string VersionLine() { return ProductNameAndVersion(); }

// Strips spaces and control bytes (below 33) from both ends; text made only of these comes back
// empty. The unsigned cast keeps UTF-8 bytes from 0x80 up from counting as negative and being cut
// off.
std::string Trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) < 33) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) < 33) --b;
  return s.substr(a, b - a);
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts an optional sign followed by decimal digits only, and leaves v untouched on failure. The
// value is gathered unsigned because the magnitude of INT64_MIN, 9223372036854775808, does not fit
// in an int64_t.
bool ParseInt64(const std::string& t, int64_t& v) {
  if (t.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return false;
  uint64_t acc = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    const uint64_t d = static_cast<uint64_t>(t[i] - '0');
    // Tested before multiplying, so acc never passes 2^63. With acc at 922337203685477580 a last
    // digit 8 gives a limit of exactly 922337203685477580 and passes; a 9 lowers the limit by one
    // and is refused.
    if (acc > (static_cast<uint64_t>(INT64_MAX) + 1 - d) / 10) return false;
    acc = acc * 10 + d;
  }
  // 2^63 itself is valid only with a minus sign.
  if (!negative && acc > static_cast<uint64_t>(INT64_MAX)) return false;
  v = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}

// True when path is one of the files named on the command line (another spelling or a link).
bool IsListedImage(const std::string& path, const std::vector<std::string>& files) {
  for (const auto& f : files) {
    if (IsSameFile(path, f)) return true;
  }
  return false;
}

}  // namespace

// Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable. A line break, 0x0A, splits into
// 0 and 10 and comes out as the four characters \x0A.
std::string EscapeControls(const std::string& line) {
  // A file name may hold any byte but "/" and NUL: a line break or an escape sequence in one
  // must not rewrite what the terminal shows.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(line.size());
  for (char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

// Set by WriteText when a stream's reader has gone, and never cleared again.
std::atomic<bool> gStdoutClosed{false};
std::atomic<bool> gStderrClosed{false};

}  // namespace

// Any stream other than stderr is counted as standard output. After a broken pipe further text for
// that stream is dropped silently. EPIPE can be seen here only if SIGPIPE does not end the process
// first.
void WriteText(FILE* stream, const std::string& text) {
  std::atomic<bool>& closed = stream == stderr ? gStderrClosed : gStdoutClosed;
  if (closed) return;
  // Cleared so that an EPIPE left by an earlier call is not taken for this write's failure.
  errno = 0;
  // The flush matters: fputs may only fill the buffer, and the broken pipe then shows up when the
  // bytes are really written.
  const bool written = std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
  // Any other failure (a full volume under a redirection) loses the words but leaves the reader.
  if (!written && errno == EPIPE) closed = true;
}

// Becomes true only after a write has failed; a reader that leaves while nothing is being written
// goes unnoticed until the next one.
bool OutputClosed() { return gStdoutClosed || gStderrClosed; }

bool StandardOutputClosed() { return gStdoutClosed; }

// The line end is added after escaping, otherwise it would itself be printed as \x0A.
void ErrLine(const std::string& line) { WriteText(stderr, EscapeControls(line) + "\n"); }

void OutLine(const std::string& line) { WriteText(stdout, EscapeControls(line) + "\n"); }

void PrintUsage() {
  OutLine(VersionLine());
  for (const char* line : kUsage) OutLine(line);
}

// Returns the process exit code. The 2 given to the commands is the index of the first argument
// after the command's name. A missing or unknown command prints the usage and gives 3.
int32_t Dispatch() {
  if (ParamCount() <= 0) {
    PrintUsage();
    return 3;
  }
  const std::string command = ParamStr(1);
  if (command == "--version") {
    OutLine(VersionLine());
    return 0;
  }
  if (command == "analyse") return RunAnalyse(2);
  if (command == "trim") return RunTrim(2);
  if (command == "batch") return RunBatch(2);
  if (command == "recover") return RunRecover(2);
  PrintUsage();
  return 3;
}

// Advances the caller's index onto the value, so the caller's loop does not read it again as an
// argument. The value is taken even if it starts with a dash, which is what lets "--json -" work.
// On failure the index still points at the option, so the message names it.
bool TakeValue(int32_t& i, std::string& value) {
  if (i < ParamCount()) {
    ++i;
    value = ParamStr(i);
    return true;
  }
  ErrLine(ParamStr(i) + " needs a value");
  return false;
}

// Peels everything after the last digit off as an upper-case suffix, then drops a final B: "64kb"
// becomes 64 and "K", giving 65536. A space before the unit stays in the suffix and is refused, as
// is "1.5M", because "1.5" is no whole number. Zero passes here; size is 0 on failure.
bool ParseSize(const std::string& s, int64_t& size) {
  size = 0;
  std::string t = Trimmed(s);
  std::string suffix;
  while (!t.empty() && (t.back() < '0' || t.back() > '9')) {
    suffix.insert(suffix.begin(), static_cast<char>(std::toupper(static_cast<unsigned char>(t.back()))));
    t.pop_back();
  }
  if (!suffix.empty() && suffix.back() == 'B') suffix.pop_back();
  int64_t multiplier;
  if (suffix.empty()) {
    multiplier = 1;
  } else if (suffix == "K") {
    multiplier = 1024;
  } else if (suffix == "M") {
    multiplier = 1048576;
  } else if (suffix == "G") {
    multiplier = 1073741824;
  } else {
    return false;
  }
  int64_t v;
  // Dividing the limit instead of multiplying v keeps the check itself from overflowing; for G the
  // largest v is 8589934591.
  if (!ParseInt64(t, v) || v < 0 || v > std::numeric_limits<int64_t>::max() / multiplier) return false;
  size = v * multiplier;
  return true;
}

// The position in names is cast straight to TOutputLayout, so the order here must match the
// enumeration's values. An unknown name sets olKeep.
bool TryParseLayoutName(const std::string& s, TOutputLayout& layout) {
  static const char* const names[] = {"keep", "single", "split"};
  for (int i = 0; i < 3; ++i) {
    if (Lower(s) == names[i]) {
      layout = static_cast<TOutputLayout>(i);
      return true;
    }
  }
  layout = olKeep;
  return false;
}

// Only switches choices on, so a repeated --discard adds to the earlier one, and items before a
// bad one stay set when false is returned. An empty list changes nothing. "page," is accepted
// because nothing follows the comma, while "page,,swap" fails on its empty item.
bool ParseDiscardList(const std::string& s, TDiscardChoice& choice) {
  std::string rest = Lower(s);
  if (rest.empty()) return true;
  while (true) {
    const size_t comma = rest.find(',');
    std::string item = Trimmed(rest.substr(0, comma));
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    if (item == "page" || item == "pagefile") {
      choice[dkPageFile] = true;
    } else if (item == "hiber" || item == "hibernation") {
      choice[dkHibernation] = true;
    } else if (item == "swap") {
      choice[dkSwap] = true;
    } else if (item == "all") {
      choice = {true, true, true};
    } else {
      return false;
    }
    if (rest.empty()) return true;
  }
}

// Tests the folder by creating and deleting an empty file beside the report; the report path
// itself is not opened.
bool CanWriteReport(const std::string& path) {
  // Probe with a file of our own: an existing Path + ".tmp" is someone's, and stays untouched.
  std::string probe = path + ".tmp";
  int e = CreateEmptyFile(probe);
  // Only a taken name earns a second try, with 12 random hex digits; any other error already means
  // that the folder cannot be written.
  if (e == EEXIST) {
    uint8_t bytes[6] = {};
    OsRandomBytes(bytes, sizeof bytes);
    probe = path + ".";
    for (uint8_t b : bytes) probe += "0123456789abcdef"[b >> 4], probe += "0123456789abcdef"[b & 15];
    e = CreateEmptyFile(probe);
  }
  if (e != 0) return false;
  DeletePlainFile(probe);
  return true;
}

// Options are matched only if their group's bit is in allowed; one that belongs to another command
// ends as an unknown option. cmd is reset first and may be partly filled when false is returned.
bool ParseCommandLine(int32_t first, uint32_t allowed, TCommandLine& cmd) {
  cmd = TCommandLine{};
  bool optionsEnded = false;
  for (int32_t i = first; i <= ParamCount(); ++i) {
    const std::string a = ParamStr(i);
    std::string value;
    // After "--" a name may start with a dash, but an empty argument and a lone "-" are still
    // refused.
    if (optionsEnded || a.empty() || a == "-") {
      if (a.empty()) {
        ErrLine("An empty argument names no file");
        return false;
      }
      if (a == "-") {
        ErrLine("- names no file here; write ./- for a file of that name");
        return false;
      }
      cmd.Files.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    auto is = [&](const char* name, uint32_t group) { return a == name && (allowed & group) != 0; };
    if (is("--format", ogFormat)) {
      if (!TakeValue(i, value)) return false;
      if (!TryParseFormatName(value, cmd.Format)) {
        ErrLine("Unknown format: " + value);
        return false;
      }
    } else if (is("--json", ogJson)) {
      if (!TakeValue(i, cmd.JsonPath)) return false;
    } else if (is("--block-size", ogTrim)) {
      if (!TakeValue(i, value)) return false;
      int64_t size;
      if (!ParseSize(value, size) || !IsValidBlockSize(size)) {
        ErrLine("Invalid block size " + value + ": a power of two from " + FormatByteSize(512) + " to " +
                FormatByteSize(268435456) + " is needed");
        return false;
      }
      cmd.Options.BlockSize = size;
    } else if (is("--layout", ogTrim)) {
      if (!TakeValue(i, value)) return false;
      if (!TryParseLayoutName(value, cmd.Options.Layout)) {
        ErrLine("Unknown layout: " + value + "; keep, single or split is needed");
        return false;
      }
    } else if (is("--discard", ogTrim)) {
      if (!TakeValue(i, value)) return false;
      if (!ParseDiscardList(value, cmd.Options.Discard)) {
        ErrLine("Invalid discard list: " + value);
        return false;
      }
    } else if (is("--zero-free", ogTrim)) {
      cmd.Options.ZeroFree = true;
    } else if (is("--no-verify", ogTrim)) {
      cmd.Options.Verify = false;
    } else if (is("--replace", ogReplace)) {
      cmd.Replace = true;
    } else if (is("--output-dir", ogOutputDir)) {
      if (!TakeValue(i, cmd.OutputDir)) return false;
    } else if (is("--progress", ogProgress)) {
      cmd.Progress = true;
    } else if (a.size() > 1 && a[0] == '-') {
      ErrLine("Unknown option: " + a);
      return false;
    } else {
      cmd.Files.push_back(a);
    }
  }
  // Conflicts are checked after the loop, so the order in which the options were given makes no
  // difference.
  if (cmd.Replace && !cmd.Options.Verify) {
    ErrLine("--replace always verifies; drop --no-verify");
    return false;
  }
  if (cmd.Replace && cmd.Options.Layout != olKeep) {
    ErrLine("--replace keeps the layout of the image; drop --layout");
    return false;
  }
  // A path of "-" stands for standard output and needs no file checks. The comparison with the
  // images has to wait until here, when the list of files is complete.
  if (!cmd.JsonPath.empty() && cmd.JsonPath != "-") {
    // A report must never be written over an image, whatever its name says.
    if (IsImageFileName(cmd.JsonPath) || IsListedImage(cmd.JsonPath, cmd.Files)) {
      ErrLine("--json needs a file name; " + cmd.JsonPath + " is an image");
      return false;
    }
    if (!CanWriteReport(cmd.JsonPath)) {
      ErrLine("Cannot write the report to " + cmd.JsonPath);
      return false;
    }
  }
  return true;
}
