// The VMDK descriptor text and the names of a disk's files.
#include "engine/image/Image.Vmdk.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/core/Core.Ascii.h"
#include "engine/core/Core.Guid.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"

const char* const kVmdkDescriptorSignature = "# Disk DescriptorFile";

namespace {

constexpr int64_t kGeometryUnit = 516096;  // 16 heads x 63 sectors x 512 bytes
// Disks of 16383 x 516096 = 8455200768 bytes and more all state this cylinder count.
constexpr int64_t kMaxCylinders = 16383;

// Without the cast, bytes from 0x80 up would be negative where char is signed, and trimming would
// eat the ends of non-ASCII names.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string TrimRight(const std::string& s) {
  size_t end = s.size();
  while (end > 0 && IsBlankOrControl(s[end - 1])) --end;
  return s.substr(0, end);
}

std::string TrimLeft(const std::string& s) {
  size_t start = 0;
  while (start < s.size() && IsBlankOrControl(s[start])) ++start;
  return s.substr(start);
}

std::string Trim(const std::string& s) { return TrimLeft(TrimRight(s)); }

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The second word of an extent line as an integer; -1 when it is none (or does not fit).
int64_t ParseSectorWord(const std::string& w) {
  if (w.empty()) return -1;
  size_t i = 0;
  bool negative = false;
  if (w[0] == '-' || w[0] == '+') {
    negative = w[0] == '-';
    i = 1;
  }
  // A sign with no digits after it is no number.
  if (i == w.size()) return -1;
  int64_t v = 0;
  for (; i < w.size(); ++i) {
    if (w[i] < '0' || w[i] > '9') return -1;
    // Both steps are checked, so a word past the int64_t range ends as -1 instead of wrapping. A
    // literal "-1" gives the same result, which does no harm because CheckExtent refuses every
    // count below 1.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, w[i] - '0', &v)) return -1;
  }
  return negative ? -v : v;
}

// Characters of the bytes 0x80..0x9F in windows-1252; its five unassigned bytes stand for the
// C1 controls of the same value.
const uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Decodes strict UTF-8 into code points; false on any malformed sequence.
bool DecodeUtf8(const std::string& s, std::vector<uint32_t>& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra;
    uint32_t cp;
    if (b < 0x80) {
      extra = 0;
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07;
    } else {
      // Bytes 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong
      // forms, and 0xF5 and up would exceed 0x10FFFF.
      return false;
    }
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // text fails before it is read.
    if (extra > 0 && i + static_cast<size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29 =
      // 0xE9.
      cp = cp << 6 | (c & 0x3F);
    }
    // The lead byte alone does not exclude overlong forms such as E0 80 80, the surrogates, or
    // values above 0x10FFFF, so the finished code point is tested. Two-byte forms need no test,
    // since a lead of 0xC2 already gives at least 0x80.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    out.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Fails when the text is malformed UTF-8 or holds a character the code page lacks. In the second
// case out keeps the part converted so far, so callers must not use it after false.
bool EncodeCp1252(const std::string& utf8, std::string& out) {
  std::vector<uint32_t> cps;
  if (!DecodeUtf8(utf8, cps)) return false;
  out.clear();
  for (uint32_t cp : cps) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    // The position in the table gives the byte: 0x20AC is entry 0 and becomes 0x80, 0x0178 is
    // entry 31 and becomes 0x9F. U+0085 is not in the table and fails.
    const uint16_t* hit = std::find(std::begin(kCp1252High), std::end(kCp1252High), cp);
    if (hit == std::end(kCp1252High)) return false;
    out += static_cast<char>(0x80 + (hit - std::begin(kCp1252High)));
  }
  return true;
}

// The inverse of EncodeCp1252. It cannot fail, because the table has an entry for each byte from
// 0x80 to 0x9F and the other bytes equal their code points.
std::string DecodeCp1252(const std::string& raw) {
  std::string out;
  for (char ch : raw) {
    const auto b = static_cast<unsigned char>(ch);
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text helpers

bool IsHexText(const std::string& s) {
  // all_of is true for an empty range, so without this test a missing value would pass as hex.
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Characters that are no hex digits are skipped, so a uuid of zeros and hyphens counts as zero
// whatever its punctuation.
bool HasNonZeroHexDigit(const std::string& s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return c != '0' && std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool IsAsciiText(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string Unquote(const std::string& s) {
  // The size test keeps a lone quote character from being taken as both the opening and the
  // closing one.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// Looser than IsVmdkDescriptorFile, which compares exact bytes: case and spaces do not matter
// here, and "# Disk DescriptorFile" is compared as "#DISKDESCRIPTORFILE". The "#" must still be
// the very first character. A carriage return at the end of the line does not disturb the search.
bool IsDescriptorText(const std::string& text) {
  const std::string first = text.substr(0, text.find('\n'));
  if (first.empty() || first[0] != '#') return false;
  std::string squeezed;
  for (char c : first) {
    if (c == ' ') continue;
    squeezed += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return squeezed.find("DISKDESCRIPTORFILE") != std::string::npos;
}

std::string ExtentLine(int64_t sectors, const std::string& name) { return Fmt("RW %d SPARSE \"%s\"", sectors, name); }

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  text.reserve(static_cast<size_t>(TotalLineLength(lines)));
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

// Counts one line feed per line, the last included, and so equals the length of the text JoinLines
// builds. The two must change together.
int64_t TotalLineLength(const std::vector<std::string>& lines) {
  int64_t total = 0;
  for (const std::string& line : lines) total += static_cast<int64_t>(line.size()) + 1;
  return total;
}

// ---------------------------------------------------------------------------------------------
// TVmdkDescriptor

TVmdkDescriptor::TVmdkDescriptor(const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      // Text after the last line feed is a line of its own, but a final line feed adds no empty
      // line: "a\nb\n" gives two lines.
      if (start < text.size() || text.empty()) lines_.push_back(TrimRight(text.substr(start)));
      break;
    }
    // Trimming the right side also drops the carriage return of CRLF text, so rewritten lines end
    // in a plain line feed after JoinLines.
    lines_.push_back(TrimRight(text.substr(start, lf - start)));
    start = lf + 1;
  }
  if (!IsDescriptorText(text)) throw EParseError("The descriptor does not start with \"# Disk DescriptorFile\"");
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string line = Trim(lines_[i]);
    if (line.empty() || line[0] == '#') continue;
    // Positions in lines_ are kept rather than copies of the text, because Rewrite uses them to
    // tell which lines to replace.
    const auto index = static_cast<int32_t>(i);
    if (StartsWith(line, "RW ") || StartsWith(line, "RDONLY ") || StartsWith(line, "NOACCESS ")) {
      extentLines_.push_back(index);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      throw EParseError(rkOther, "Descriptor line \"%s\" is neither an extent nor a key=value pair", line);
    }
    // Only the first '=' separates, so a value may contain more of them: ddb.x = "a=b" gives the
    // key ddb.x and the value a=b.
    TVmdkDescriptorEntry entry{TrimRight(line.substr(0, eq)), Unquote(TrimLeft(line.substr(eq + 1)))};
    // The first createType line is the one recorded, in step with GetValue, which returns the
    // first entry of a repeated key.
    if (createTypeLine_ < 0 && SameTextAscii(entry.Key, "createType")) createTypeLine_ = index;
    const bool topLevel = SameTextAscii(entry.Key, "encoding");
    if (encodingLine_ < 0 && (topLevel || SameTextAscii(entry.Key, "ddb.encoding"))) {
      encodingLine_ = index;
      encodingTopLevel_ = topLevel;
    }
    entries_.push_back(std::move(entry));
  }
  if (createTypeLine_ < 0) throw EParseError("The descriptor names no createType");
}

std::string TVmdkDescriptor::TrimmedLine(int32_t index) const { return Trim(lines_.at(static_cast<size_t>(index))); }

// Keys compare without regard to ASCII case, and the first of several equal keys wins. A miss
// clears the value, which CheckChain and DescriptionText rely on when they ignore the result.
bool TVmdkDescriptor::GetValue(const std::string& key, std::string& value) const {
  for (const TVmdkDescriptorEntry& e : entries_) {
    if (SameTextAscii(e.Key, key)) {
      value = e.Value;
      return true;
    }
  }
  value.clear();
  return false;
}

// Splits the lines found by the constructor into fields and must run before CheckExtent. Entry i
// of extents_ belongs to entry i of extentLines_, so a malformed line is an error and is never
// skipped. For example, RW 2048 FLAT "a-f001.vmdk" 0 gives access RW, 2048 sectors, kind FLAT, the
// file name a-f001.vmdk and the rest 0.
void TVmdkDescriptor::ParseExtents() {
  extents_.clear();
  for (int32_t index : extentLines_) {
    const std::string line = TrimmedLine(index);
    size_t pos = 0;
    // The next word: up to a blank, then every byte up to 0x20 is skipped.
    auto word = [&]() {
      const size_t end = std::min(line.find(' ', pos), line.size());
      std::string w = line.substr(pos, end - pos);
      pos = end;
      while (pos < line.size() && IsBlankOrControl(line[pos])) ++pos;
      return w;
    };
    TVmdkExtent e;
    e.Access = word();
    const std::string sectors = word();
    // Something must follow the sector count. A count that is present but not numeric passes here
    // as -1 and is refused by CheckExtent.
    if (sectors.empty() || pos >= line.size()) throw EParseError(rkOther, "Malformed extent line \"%s\"", line);
    e.Sectors = ParseSectorWord(sectors);
    e.Kind = word();
    if (pos < line.size() && line[pos] == '"') {
      // The name runs to the next quote, so blanks inside it survive, which the word splitter
      // would not allow.
      const size_t close = line.find('"', pos + 1);
      if (close != std::string::npos) {
        e.FileName = line.substr(pos + 1, close - pos - 1);
        e.Quoted = true;
        pos = close + 1;
      } else {
        // No closing quote: the name is not in quotes, and the line names no file.
        e.FileName = line.substr(pos);
        pos = line.size();
      }
    } else {
      e.FileName = word();
    }
    e.Rest = pos < line.size() ? TrimLeft(line.substr(pos)) : std::string();
    extents_.push_back(std::move(e));
  }
}

// Index counts extents, not descriptor lines. The at() calls throw when ParseExtents has not run.
// Kind is tested before access, so a read-only flat extent is reported as unsupported rather than
// as a snapshot. An empty quoted name passes when needFileName is false, as in the extent line of
// DefaultDescriptorLines.
void TVmdkDescriptor::CheckExtent(int32_t index, bool needFileName) const {
  const TVmdkExtent& e = extents_.at(static_cast<size_t>(index));
  const std::string line = TrimmedLine(extentLines_.at(static_cast<size_t>(index)));
  if (!SameTextAscii(e.Kind, "SPARSE")) {
    throw EDeclined(rkUnsupported, "The extent \"%s\" is not a sparse extent; only sparse extents are supported", line);
  }
  if (!SameTextAscii(e.Access, "RW")) {
    throw EDeclined(rkSnapshot,
                    "The extent \"%s\" is read-only or inaccessible: a snapshot chain; merge the chain first", line);
  }
  if (e.Sectors < 1) throw EParseError(rkOther, "The extent line \"%s\" states no sector count", line);
  if (!e.Quoted || (needFileName && e.FileName.empty())) {
    throw EParseError(rkOther, "The extent line \"%s\" names no file", line);
  }
}

void TVmdkDescriptor::CheckChain() const {
  std::string cid, parent, value;
  GetCid(cid);
  // A missing CID needs no test of its own: GetCid leaves an empty string, which IsHexText
  // refuses.
  if (cid.size() > 8 || !IsHexText(cid)) throw EParseError("The descriptor carries no valid CID");
  if (!GetValue("parentCID", parent)) throw EParseError("The descriptor carries no parentCID");
  // The mere presence of parentFileNameHint is enough to decline, whatever its value and even when
  // parentCID says there is no parent.
  if (!SameTextAscii(parent, "ffffffff") || GetValue("parentFileNameHint", value)) {
    throw EDeclined(rkSnapshot,
                    "Differencing disk (snapshot): the descriptor names a parent; merge it into its parent first");
  }
  // These entries may be present without a parent, so only a uuid with a nonzero digit counts as a
  // link.
  if ((GetValue("ddb.uuid.parent", value) && HasNonZeroHexDigit(value)) ||
      (GetValue("ddb.uuid.parentmodification", value) && HasNonZeroHexDigit(value))) {
    throw EDeclined(rkSnapshot, "Differencing disk: VirtualBox links it to a parent; merge it into its parent first");
  }
  if (GetValue("changeTrackPath", value)) {
    throw EDeclined(rkUnsupported,
                    "The disk has changed block tracking, which a rebuild would invalidate; disable it first");
  }
}

// Values the descriptor lacks show up as empty text, so a missing geometry reads "geometry //".
// The uuid part is added only when an image uuid exists.
std::string TVmdkDescriptor::DescriptionText() const {
  std::string cid, cylinders, heads, sectors, image, modification;
  GetCid(cid);
  GetValue("ddb.geometry.cylinders", cylinders);
  GetValue("ddb.geometry.heads", heads);
  GetValue("ddb.geometry.sectors", sectors);
  std::string text = Fmt("VMDK content id %s, geometry %s/%s/%s", AsciiLower(cid), cylinders, heads, sectors);
  if (GetValue("ddb.uuid.image", image)) {
    GetValue("ddb.uuid.modification", modification);
    text += Fmt(", image uuid %s, modification uuid %s", AsciiLower(image), AsciiLower(modification));
  }
  return text;
}

bool TVmdkDescriptor::DeclaredEncoding(std::string& encoding) const {
  // The second lookup runs only when the first misses, and leaves the string empty if it misses
  // too.
  return GetValue("ddb.encoding", encoding) || GetValue("encoding", encoding);
}

// ASCII names need no declared encoding, because their bytes are the same in both supported ones.
// Other names need a declaration of windows-1252 or UTF-8, without which there is no telling how a
// reader would take the bytes. On false, encoded holds the name unchanged.
bool TVmdkDescriptor::EncodeFileName(const std::string& name, std::string& encoded) const {
  encoded = name;
  if (IsAsciiText(name)) return true;
  std::string encoding;
  DeclaredEncoding(encoding);
  if (SameTextAscii(encoding, "windows-1252")) {
    std::string bytes;
    // Encoding into a separate string keeps a half-converted name out of the result.
    if (!EncodeCp1252(name, bytes)) return false;
    encoded = bytes;
    return true;
  }
  if (SameTextAscii(encoding, "UTF-8")) {
    std::vector<uint32_t> cps;
    // The bytes are stored as they are; decoding serves only to refuse malformed UTF-8.
    return DecodeUtf8(name, cps);
  }
  return false;
}

// On false, name holds the raw bytes, whose encoding is unknown or unsupported.
bool TVmdkDescriptor::DecodeFileName(const std::string& raw, std::string& name) const {
  name = raw;
  if (IsAsciiText(raw)) return true;
  std::string encoding;
  DeclaredEncoding(encoding);
  if (SameTextAscii(encoding, "UTF-8")) return true;
  if (SameTextAscii(encoding, "windows-1252")) {
    name = DecodeCp1252(raw);
    return true;
  }
  return false;
}

bool TVmdkDescriptor::AllLinesAscii() const {
  return std::all_of(lines_.begin(), lines_.end(), [](const std::string& l) { return IsAsciiText(l); });
}

// Walks the source lines in order and copies everything it does not replace, so comments, blank
// lines and unknown keys survive. The positions recorded by the constructor decide what is
// replaced, and lines_ itself stays unchanged.
std::vector<std::string> TVmdkDescriptor::Rewrite(const std::vector<std::string>& newExtentLines,
                                                  const std::string& createType, bool forceUtf8) const {
  static const char* const kUtf8Line = "ddb.encoding = \"UTF-8\"";
  std::vector<std::string> out;
  bool extentsDone = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    if (std::find(extentLines_.begin(), extentLines_.end(), index) != extentLines_.end()) {
      // The new lines go in once, at the first extent line, and later extent lines are dropped.
      // Three old extents and one new line therefore leave one line.
      if (!extentsDone) out.insert(out.end(), newExtentLines.begin(), newExtentLines.end());
      extentsDone = true;
      continue;
    }
    if (index == createTypeLine_) {
      std::string current;
      GetCreateType(current);
      // If the type already matches apart from case, the source's own line is kept with its
      // spacing and spelling.
      out.push_back(SameTextAscii(current, createType) ? lines_[i] : "createType=\"" + createType + "\"");
      continue;
    }
    if (index == encodingLine_ && forceUtf8) {
      // The declaration is changed where the source made it, with the source's own key.
      out.emplace_back(encodingTopLevel_ ? "encoding=\"UTF-8\"" : kUtf8Line);
      continue;
    }
    out.push_back(lines_[i]);
  }
  // With no declaration to change in place, one is added as the last line.
  if (forceUtf8 && encodingLine_ < 0) out.emplace_back(kUtf8Line);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Descriptors of copies

std::string NewContentId() {
  TGuid g;
  if (!NewGuid(g)) throw EIOError(rkIo, "Cannot generate a content id");
  // Eight digits and the terminator. The zero padding keeps the width fixed: 0x1A2B becomes
  // "00001a2b", a form CheckChain accepts.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", g.Data1);
  return text;
}

std::vector<std::string> DefaultDescriptorLines(int64_t virtualSize, const std::string& cid) {
  // Sizes are rounded down: a disk of 1073741824 bytes gets 2097152 sectors and 1073741824 /
  // 516096 = 2080 cylinders. The extent name is left empty, to be replaced through Rewrite where a
  // real name is needed. The parentCID of ffffffff marks a disk without a parent, the value
  // CheckChain demands.
  return {
      kVmdkDescriptorSignature,
      "version=1",
      "CID=" + cid,
      "parentCID=ffffffff",
      "createType=\"monolithicSparse\"",
      "",
      "# Extent description",
      ExtentLine(virtualSize / kVmdkSector, ""),
      "",
      "# The Disk Data Base",
      "#DDB",
      "",
      "ddb.virtualHWVersion = \"4\"",
      Fmt("ddb.geometry.cylinders = \"%d\"", std::min(virtualSize / kGeometryUnit, kMaxCylinders)),
      "ddb.geometry.heads = \"16\"",
      "ddb.geometry.sectors = \"63\"",
      "ddb.adapterType = \"ide\"",
  };
}

std::vector<std::string> DescriptorLinesFor(TContainer& source) {
  // A VMDK disk that holds no descriptor falls through to the default lines. Copied lines keep the
  // source's CID; a new one is drawn only for the defaults.
  if (const auto* disk = dynamic_cast<const TVmdkDisk*>(&source); disk && disk->Descriptor()) {
    return disk->Descriptor()->Lines();
  }
  return DefaultDescriptorLines(source.VirtualSize(), NewContentId());
}

std::string TVmdkDisk::Description() const { return descriptor_ ? descriptor_->DescriptionText() : std::string(); }

// ---------------------------------------------------------------------------------------------
// The files of a disk

bool IsVmdkDescriptorFile(const std::string& fileName) {
  const auto len = static_cast<int64_t>(std::strlen(kVmdkDescriptorSignature));
  char buf[32];
  int64_t got = 0;
  // A file that cannot be read answers false, just like one with other contents. The signature's
  // 21 bytes fit the buffer, and a lengthened signature must still do so.
  if (OsReadHead(fileName, buf, len, got) != 0) return false;
  return got == len && std::memcmp(buf, kVmdkDescriptorSignature, static_cast<size_t>(len)) == 0;
}

// Works backwards from the extension. For "disk-s001.vmdk" the stem is "disk-s001" with 3 digits,
// p is 5 at the 's', the hyphen is at 4, and the result is "disk" plus ".vmdk". The descriptor
// name is empty whenever the answer is false.
bool PieceDescriptorName(const std::string& fileName, std::string& descriptor) {
  descriptor.clear();
  const size_t lastSep = fileName.find_last_of(kPathSeparators);
  const size_t dot = fileName.find_last_of('.');
  // A dot before the last separator belongs to a folder name, so the file itself has no extension.
  if (dot == std::string::npos || (lastSep != std::string::npos && dot < lastSep)) return false;
  const std::string ext = fileName.substr(dot);
  if (ext.size() != 5) return false;
  if (!SameTextAscii(ext, ".vmdk")) return false;
  const std::string stem = fileName.substr(0, dot);
  size_t digits = 0;
  while (digits < stem.size() && std::isdigit(static_cast<unsigned char>(stem[stem.size() - 1 - digits]))) ++digits;
  // Three characters must precede the digits: the letter, the hyphen and at least one of the base
  // name. This also keeps p - 1 and p - 2 within the string.
  if (digits < 3 || stem.size() - digits < 3) return false;
  const size_t p = stem.size() - digits - 1;  // 0-based position of the last non-digit
  const char letter = stem[p];
  if (letter != 's' && letter != 'S' && letter != 'f' && letter != 'F') return false;
  if (stem[p - 1] != '-') return false;
  const char before = stem[p - 2];
  // A separator here means the base name is empty, as in "dir/-s001.vmdk", and no descriptor name
  // could be formed.
  if (before == '/' || before == '\\' || before == ':') return false;
  descriptor = stem.substr(0, p - 1) + ext;
  return true;
}

void CheckVmdkLockFile(const std::string& fileName) {
  const std::string lock = fileName + ".lck";
  // Any kind of entry under the lock's name counts, because VMware's locks are usually folders
  // rather than plain files.
  if (TargetKind(lock) != pkNone) {
    throw EDeclined(
        rkInUse, "%s exists: VMware holds the disk, or was not shut down cleanly; power the VM off or remove the lock",
        lock);
  }
}
