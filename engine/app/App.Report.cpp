/*
 * Turns the runner's image items into an ordered JSON tree and writes that tree as text with a
 * fixed layout. BuildReport goes through the items with ImageObject, which nests the analysis and
 * trim objects; FormatReport then hands the finished tree to the recursive AppendValue. Keys
 * appear in the order they are assigned, so moving an assignment changes the document. The one
 * piece of shared state is the replaceable clock behind "generated". File names may hold arbitrary
 * bytes, so text is made valid UTF-8 only when it is written out.
 */
#include "engine/app/App.Report.h"

#include <cctype>

#include "engine/app/App.Jobs.h"
#include "engine/app/App.Settings.h"

namespace {

// These tables are indexed directly by enum values, with no range check. Their order must follow
// the enums, and a new enumerator needs its word at the same position, or the lookup yields a
// wrong name or reads past the end.
const char* const kOutcomeNames[] = {"ok", "declined", "failed"};
const char* const kAnalysisStateNames[] = {"queued", "analysing", "ready", "declined", "failed"};
const char* const kTrimStateNames[] = {"none",  "waiting", "trimming", "verifying", "finishing",
                                       "saved", "stopped", "declined", "failed"};
const char* const kLeftoverNames[] = {"none", "temp", "old", "both"};
const char* const kLayoutNames[] = {"single", "split"};
const char* const kSchemeNames[] = {"none", "mbr", "gpt", "volume"};
const char* const kFsNames[] = {"unknown", "ntfs",    "fat12",     "fat16",     "fat32", "exfat",
                                "ext2",    "ext3",    "ext4",      "swap",      "apfs",  "xfs",
                                "btrfs",   "hfsplus", "thin-pool", "bitlocker", "luks"};
const char* const kDiscardNames[] = {"page", "hibernation", "swap"};

// A function-local static is built on first use, so the clock can be set at any point of start-up.
// No lock guards it: set it while no report is being built.
TReportClock& Clock() {
  static TReportClock clock;
  return clock;
}

// An empty clock falls back to the system time. The time is broken down as UTC, which is what the
// literal Z in the format promises.
std::string Generated() {
  const std::time_t now = Clock() ? Clock()() : std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Starting from array() makes an empty list come out as [], where a default-made value would be
// null.
TJsonObject Strings(const std::vector<std::string>& list) {
  TJsonObject a = TJsonObject::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}

TJsonObject DiscardableObject(const TDiscardable& d) {
  TJsonObject o;
  o["kind"] = kDiscardNames[d.Kind];
  o["name"] = d.Name;
  o["size"] = d.Size;
  o["active"] = d.Active;
  return o;
}

TJsonObject VolumeObject(const TVolumeReport& v) {
  TJsonObject o;
  o["index"] = v.Partition.Index;
  o["parent"] = v.Partition.Parent;
  o["virtual"] = v.Partition.Virtual;
  o["type"] = PartitionTypeText(v.Partition);
  o["name"] = v.Partition.Name;
  o["start"] = v.Partition.Start;
  o["length"] = v.Partition.Length;
  o["recognised"] = v.Reason.empty();
  if (VolumeHasFileSystem(v)) {
    o["fileSystem"] = kFsNames[v.FsKind];
    o["fsVersion"] = v.FsVersion;
    o["label"] = v.Label;
  }
  // A volume with a reason ends here: its sizes and discardables are absent, not zero, though its
  // file system may already have been named above.
  if (!v.Reason.empty()) {
    o["reason"] = v.Reason;
    o["reasonKind"] = ReasonWord(v.ReasonKind);
    return o;
  }
  if (!v.Note.empty()) o["note"] = v.Note;
  o["clusterSize"] = v.ClusterSize;
  o["total"] = v.TotalBytes;
  o["used"] = v.UsedBytes;
  o["free"] = v.FreeBytes;
  TJsonObject ds = TJsonObject::array();
  for (const auto& d : v.Discardables) ds.push_back(DiscardableObject(d));
  o["discardables"] = ds;
  return o;
}

// One entry per discard choice that asks only for kinds the image holds; page outermost.
TJsonObject At1MbList(const TAnalysis& a) {
  TJsonObject list = TJsonObject::array();
  // The same index picks the choice and its figure in ReclaimableTable, so both must number the
  // choices alike. An image without a hibernation file, for example, loses each choice that
  // includes hibernation.
  for (int32_t index = 0; index < 8; ++index) {
    const TDiscardChoice choice = DiscardChoiceAt(index);
    bool possible = true;
    TJsonObject kinds = TJsonObject::array();
    for (int k = 0; k < kDiscardKindCount; ++k) {
      if (!choice[static_cast<size_t>(k)]) continue;
      if (!a.DiscardKinds()[static_cast<size_t>(k)]) possible = false;
      kinds.push_back(kDiscardNames[k]);
    }
    if (!possible) continue;
    TJsonObject e;
    e["discard"] = kinds;
    e["bytes"] = a.ReclaimableTable()[static_cast<size_t>(index)];
    list.push_back(e);
  }
  return list;
}

TJsonObject AnalysisObject(const TAnalysis& a) {
  TJsonObject o;
  o["fileSize"] = a.FileSize();
  o["sizeOnDisk"] = a.SizeOnDisk();
  o["format"] = FormatName(a.Format());
  o["layout"] = kLayoutNames[a.Layout()];
  o["files"] = Strings(a.Files());
  o["virtualSize"] = a.VirtualSize();
  o["sectorSize"] = a.SectorSize();
  o["blockSize"] = a.BlockSize();
  o["blockCount"] = a.BlockCount();
  TJsonObject blocks;
  blocks["present"] = a.BlockCounts()[bsPresent];
  blocks["zero"] = a.BlockCounts()[bsZero];
  blocks["unallocated"] = a.BlockCounts()[bsAbsent];
  o["blocks"] = blocks;
  o["partitioning"] = kSchemeNames[a.Partitioning()];
  TJsonObject vols = TJsonObject::array();
  for (const auto& v : a.Volumes()) vols.push_back(VolumeObject(v));
  o["volumes"] = vols;
  TJsonObject rec;
  rec["atBlockSize"] = a.ReclaimableAtBlockSize();
  rec["atBlockSizeWithDiscards"] = a.ReclaimableWithDiscards();
  rec["at1Mb"] = At1MbList(a);
  rec["inPlace"] = a.ReclaimableInPlace(kDiscardNone);
  o["reclaimable"] = rec;
  o["discardableBytes"] = a.DiscardableBytes();
  return o;
}

void AddTrimReport(TJsonObject& o, const TTrimReport& r) {
  o["output"] = r.Output;
  o["outputFormat"] = FormatName(r.OutputFormat);
  o["outputLayout"] = kLayoutNames[r.OutputLayout];
  o["outputFiles"] = Strings(r.Rebuild.OutputFiles);
  o["outputSize"] = r.Rebuild.OutputSize;
  o["sourceSize"] = r.Analysis->FileSize();
  o["outputSizeOnDisk"] = r.Rebuild.OutputSizeOnDisk;
  o["sourceSizeOnDisk"] = r.Analysis->SizeOnDisk();
  o["saved"] = r.SavedBytes();
  o["blockSize"] = r.BlockSize;
  o["blocksTotal"] = r.BlocksTotal;
  o["blocksWritten"] = r.Rebuild.BlocksWritten;
  o["blocksZero"] = r.Rebuild.BlocksZero;
  o["blocksLeftOut"] = r.Rebuild.BlocksLeftOut;
  o["discardedBytes"] = r.DiscardedBytes;
  o["bytesZeroed"] = r.Rebuild.BytesZeroed;
  o["verified"] = r.Verified;
  const std::vector<std::string> warnings = TrimWarnings(r);
  if (!warnings.empty()) o["warnings"] = Strings(warnings);
  // Without verification the two counts are left out, so a reader cannot take a zero for a
  // comparison that found nothing to do.
  if (r.Verified) {
    o["bytesCompared"] = r.Verification.BytesCompared;
    o["bytesZeroChecked"] = r.Verification.BytesZeroChecked;
  }
}

TJsonObject TrimObject(const TImageItem& item) {
  TJsonObject o;
  o["status"] = kTrimStateNames[item.TrimState];
  if (!item.TrimReason.empty()) {
    o["reason"] = item.TrimReason;
    o["reasonKind"] = ReasonWord(item.TrimReasonKind);
  }
  // Result figures appear only for a saved trim; in other states the object holds just the status
  // and, if there is one, the reason.
  if (item.TrimState == tsSaved && item.TrimReport) AddTrimReport(o, *item.TrimReport);
  return o;
}

TJsonObject ImageObject(const TImageItem& item) {
  TJsonObject o;
  o["file"] = item.Path;
  o["outcome"] = kOutcomeNames[item.Outcome()];
  o["status"] = kAnalysisStateNames[item.AnalysisState];
  if (!item.AnalysisReason.empty()) {
    o["reason"] = item.AnalysisReason;
    o["reasonKind"] = ReasonWord(item.AnalysisReasonKind);
  }
  o["leftover"] = kLeftoverNames[item.Leftover];
  if (!item.StrangerLeftover.empty()) o["leftoverLeftAlone"] = item.StrangerLeftover;
  // Optional parts are omitted rather than written as null, so a reader must test whether
  // "analysis" and "trim" exist.
  if (item.Analysis) o["analysis"] = AnalysisObject(*item.Analysis);
  if (item.TrimState != tsNone) o["trim"] = TrimObject(item);
  return o;
}

// The bytes of one UTF-8 sequence starting with lead, and the range its second byte must lie in;
// 0 for a byte that starts no sequence.
int SequenceLength(unsigned char lead, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
  // surrogate.
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  // F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within U+10FFFF.
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

// Linux names are bytes, not text: every piece that is not UTF-8 becomes one U+FFFD for each
// maximal ill-formed subsequence, as the Unicode standard recommends, so the report stays valid.
std::string ValidUtf8(const std::string& s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    unsigned char low = 0, high = 0;
    const int length = SequenceLength(lead, low, high);
    // k counts the bytes accepted so far, the lead included, so i moves on by at least one and the
    // loop ends even on bad input.
    size_t k = 1;
    while (length > 0 && static_cast<int>(k) < length && i + k < s.size()) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      // Only the second byte has the narrowed range. A byte that does not fit is not consumed: E2
      // 82 41 gives one U+FFFD for the first two bytes, then the letter A.
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) break;
      ++k;
    }
    if (length > 0 && static_cast<int>(k) == length) {
      out.append(s, i, k);
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

namespace {

void AppendString(std::string& out, const std::string& text) {
  const std::string s = ValidUtf8(text);
  out += '"';
  // The bytes must be unsigned: as negative chars, those from 80 up would pass the control
  // character test below and be escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// The caller has already placed the opening bracket on its line, so only members and the closing
// bracket are indented here. At depth 1 members get four spaces and the closing bracket two.
void AppendValue(std::string& out, const TJsonObject& v, int depth) {
  const std::string pad(static_cast<size_t>(depth + 1) * 2, ' ');
  const std::string closePad(static_cast<size_t>(depth) * 2, ' ');
  if (v.is_object()) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    out += "{\r\n";
    size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
      out += pad;
      AppendString(out, it.key());
      out += " : ";
      AppendValue(out, it.value(), depth + 1);
      out += i + 1 < v.size() ? ",\r\n" : "\r\n";
    }
    out += closePad + "}";
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += "[\r\n";
    for (size_t i = 0; i < v.size(); ++i) {
      out += pad;
      AppendValue(out, v[i], depth + 1);
      out += i + 1 < v.size() ? ",\r\n" : "\r\n";
    }
    out += closePad + "]";
  } else if (v.is_string()) {
    AppendString(out, v.get<std::string>());
  } else {
    // Numbers, booleans and null. Strings do not come this way, since dump() by default throws on
    // invalid UTF-8.
    out += v.dump();
  }
}

}  // namespace

void SetReportClock(TReportClock clock) { Clock() = std::move(clock); }

// Each check stands alone, so several lines can come back; an empty list makes AddTrimReport leave
// out "warnings".
std::vector<std::string> TrimWarnings(const TTrimReport& r) {
  std::vector<std::string> lines;
  if (!r.LeftBehind.empty()) {
    lines.push_back("Warning: the trimmed disk is in place but " + r.LeftBehind +
                    " could not be deleted; remove it by hand");
  }
  if (!r.NotDurable.Empty()) lines.push_back("Warning: " + NotDurableText(r.NotDurable));
  if (!r.AnalysedAgainError.empty()) {
    lines.push_back("Warning: the trimmed disk is in place and verified, but analysing it again failed: " +
                    r.AnalysedAgainError);
  }
  return lines;
}

std::string FormatName(TContainerFormat format) {
  std::string s = ContainerFormatNames[format];
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TJsonObject BuildReport(const std::vector<TImageItem*>& items) {
  TJsonObject o;
  o["schema"] = 1;
  o["product"] = ProductName;
  o["version"] = ProductVersion;
  o["generated"] = Generated();
  TJsonObject images = TJsonObject::array();
  for (const TImageItem* item : items) images.push_back(ImageObject(*item));
  o["images"] = images;
  return o;
}

std::string FormatReport(const TJsonObject& report) {
  std::string out;
  AppendValue(out, report, 0);
  return out + "\r\n";
}

// The whole text is built before saving starts, so an exception while formatting leaves an
// existing report untouched.
void SaveReport(const TJsonObject& report, const std::string& path) { SaveFileSafely(path, FormatReport(report)); }
