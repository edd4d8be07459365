/*
 * Turns the LVM2 physical volumes found in a disk's partitions into a list of logical volumes with
 * their disk offsets. ReadLvmVolumes drives it: ReadLvmPv checks the label, headers and metadata
 * text of a top-level partition, the results are grouped by volume group id, and ReadVolumeGroup
 * parses the newest text of each group and builds its volumes. Damaged metadata throws, while a
 * volume of an unsupported kind or with a missing disk is kept and carries a Reason. BuildLvPieces
 * and AddVolumePartitions then turn a volume's segments into view pieces or partitions.
 */
#include "engine/disk/Disk.Lvm.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"

namespace {

constexpr int64_t kLabelBytes = 2048;
constexpr int32_t kMaxMetadataAreas = 8;
constexpr int64_t kMaxMetadataText = 16777216;
constexpr int64_t kMdaHeaderBytes = 512;
constexpr int32_t kMaxNesting = 32;
constexpr int32_t kMaxEntries = 1048576;
constexpr int64_t kMaxSegments = 4096;
constexpr char kMdaMagic[] = " LVM2 x[5A%r0N*>";

}  // namespace

// --- Labels and physical-volume headers ---

int32_t FindLvmLabel(const TBytes& bytes) {
  for (int32_t sector = 0; sector < 4; ++sector) {
    const size_t at = static_cast<size_t>(sector) * 512;
    // A short buffer is searched as far as it has whole sectors: 1000 bytes give sector 0 only.
    if (bytes.size() < at + 512) break;
    if (std::memcmp(bytes.data() + at, "LABELONE", 8) == 0) return sector;
  }
  return -1;
}

bool HasLvmLabel(const TBytes& bytes) { return FindLvmLabel(bytes) >= 0; }

bool HasLvmLabelAt(TContainer& container, int64_t offset, int64_t length) {
  if (length < kLabelBytes) return false;
  TBytes buf(kLabelBytes);
  container.Read(offset, buf.data(), kLabelBytes);
  return HasLvmLabel(buf);
}

// Labels, metadata area headers and metadata text all use this start value; changing it would fail
// each of those checks.
uint32_t LvmCrc(const uint8_t* bytes, size_t count) { return UpdateCrc32(0xF597A6CF, bytes, count); }

// Cuts 32 characters into groups of 6-4-4-4-4-4-6, giving 38 with the dashes. ReadGroupPvs
// compares the result with the id strings in the metadata text, so the grouping must match theirs.
// The std::min keeps substr from throwing when the text is shorter.
std::string FormatLvmUuid(const std::string& text) {
  static constexpr size_t kGroups[] = {6, 4, 4, 4, 4, 4, 6};
  std::string out;
  size_t at = 0;
  for (size_t g : kGroups) {
    if (!out.empty()) out += '-';
    out += text.substr(std::min(at, text.size()), g);
    at += g;
  }
  return out;
}

namespace {

struct TMetadataArea {
  int64_t Offset = 0;
  int64_t Size = 0;
};

// The metadata areas the physical-volume header lists (the data areas before them are skipped).
std::vector<TMetadataArea> ReadAreaLists(const TParseBuffer& buf, int64_t label, int64_t header) {
  std::vector<TMetadataArea> areas;
  // Skips the 32-character id and the 8 bytes after it. With the label in sector 1 and a header
  // offset of 32, the lists start at 512 + 32 + 40 = 584.
  int64_t at = label + header + 40;
  for (int list = 0; list < 2;) {
    if (at + 16 > label + 512) throw EParseError(rkDamaged, "LVM physical volume header runs past its sector");
    const uint64_t offset = buf.ReadU64(at);
    const uint64_t size = buf.ReadU64(at + 8);
    at += 16;
    // An all-zero pair ends a list: the first one ends the data areas, the second ends the
    // metadata areas and the loop.
    if (offset == 0 && size == 0) {
      ++list;
      continue;
    }
    if (list == 0) continue;
    if (static_cast<int32_t>(areas.size()) >= kMaxMetadataAreas) {
      throw EParseError(rkDamaged, "LVM physical volume lists too many metadata areas");
    }
    // A value above the int64_t range turns negative here, and ReadAreaText rejects it.
    areas.push_back({static_cast<int64_t>(offset), static_cast<int64_t>(size)});
  }
  return areas;
}

// The metadata text of area i, or false when its location is flagged ignored.
bool ReadAreaText(TContainer& container, const TPartition& part, const TMetadataArea& area, int32_t i,
                  std::string& text) {
  // Offset is compared with Length before the subtraction, so the difference cannot be negative,
  // and no sum is formed that could overflow.
  if (area.Size < 1024 || area.Offset < 0 || area.Size < 0 || area.Offset > part.Length ||
      area.Size > part.Length - area.Offset) {
    throw EParseError(rkDamaged, "LVM metadata area %d lies outside the physical volume", i);
  }
  const int64_t base = CheckedAdd(part.Start, area.Offset);
  std::unique_ptr<TParseBuffer> h =
      container.ReadStructure(Fmt("LVM metadata area %d header", i), base, static_cast<int32_t>(kMdaHeaderBytes));
  if (h->ReadU32(0) != LvmCrc(h->Ptr(4, 508), 508)) {
    throw EParseError(rkDamaged, "LVM metadata area %d header fails its checksum", i);
  }
  if (!h->HasSignature(4, std::string(kMdaMagic, 16))) {
    throw EParseError(rkDamaged, "LVM metadata area %d header has no magic", i);
  }
  const uint32_t version = h->ReadU32(20);
  if (version != 1) throw EParseError(rkUnsupported, "LVM metadata area version %d is unknown", version);
  if (h->ReadI64(24) != area.Offset || h->ReadI64(32) != area.Size) {
    throw EParseError(rkDamaged, "LVM metadata area %d header disagrees with the physical volume header", i);
  }
  // Tested after the checks above, so a damaged header throws instead of passing as ignored.
  if ((h->ReadU32(60) & 1) != 0) return false;
  const int64_t t = h->ReadI64(40);
  const int64_t n = h->ReadI64(48);
  // Since n is at most Size - 512, a wrapped text ends behind the header at or before t and cannot
  // overlap its own start.
  if (t < kMdaHeaderBytes || t >= area.Size || n < 1 || n > kMaxMetadataText || n > area.Size - kMdaHeaderBytes) {
    throw EParseError(rkDamaged, "LVM metadata area %d names text of %d bytes at %d", i, n, t);
  }
  // A circular buffer: what does not fit before the area's end goes on behind the header.
  text.assign(static_cast<size_t>(n), '\0');
  // With an area of 1048576 bytes, t = 1048064 and n = 2000, the first read takes 512 bytes and
  // the second takes the other 1488 from offset 512.
  const int64_t first = std::min(n, area.Size - t);
  container.Read(base + t, text.data(), static_cast<int32_t>(first));
  if (first < n) container.Read(base + kMdaHeaderBytes, text.data() + first, static_cast<int32_t>(n - first));
  if (LvmCrc(reinterpret_cast<const uint8_t*>(text.data()), text.size()) != h->ReadU32(56)) {
    throw EParseError(rkDamaged, "LVM metadata text in area %d fails its checksum", i);
  }
  return true;
}

}  // namespace

// Returns false when the partition has no label, with just the position fields of pv set; once a
// label is found, a failed check of it or of its metadata throws. On success pv holds the raw text
// and what it says of the group, whose id and sequence number ReadLvmVolumes needs to group the
// physical volumes and choose among their texts.
bool ReadLvmPv(TContainer& container, const TPartition& part, TLvmPv& pv) {
  pv = TLvmPv{};
  pv.PartIndex = part.Index;
  pv.Start = part.Start;
  pv.Length = part.Length;
  if (part.Length < kLabelBytes) return false;
  TBytes head(kLabelBytes);
  container.Read(part.Start, head.data(), kLabelBytes);
  const int32_t sector = FindLvmLabel(head);
  if (sector < 0) return false;

  const TParseBuffer buf(Fmt("LVM label in partition %d", part.Index), std::move(head), part.Start);
  const int64_t l = static_cast<int64_t>(sector) * 512;
  if (buf.ReadU64(l + 8) != static_cast<uint64_t>(sector)) {
    throw EParseError(rkDamaged, "LVM label names the wrong sector");
  }
  if (buf.ReadU32(l + 16) != LvmCrc(buf.Ptr(l + 20, 492), 492)) {
    throw EParseError(rkDamaged, "LVM label fails its checksum");
  }
  if (!buf.HasSignature(l + 24, "LVM2 001")) throw EParseError(rkDamaged, "LVM label is not of type LVM2 001");
  const int64_t h = buf.ReadU32(l + 20);
  // Leaves room for the id and the 8 bytes after it, the 40 bytes ReadAreaLists skips.
  if (h < 32 || h + 40 > 512) throw EParseError(rkDamaged, "LVM label points outside its sector");
  const std::string uuid = buf.ReadAnsi(l + h, 32);
  if (uuid.size() != 32) throw EParseError(rkDamaged, "LVM physical volume id is not 32 characters");
  pv.Id = FormatLvmUuid(uuid);

  const std::vector<TMetadataArea> areas = ReadAreaLists(buf, l, h);
  if (areas.empty()) throw EParseError(rkDamaged, "LVM physical volume has no metadata area");
  bool used = false;
  // Stops at the first area in use; later ones are neither read nor compared.
  for (size_t i = 0; i < areas.size() && !used; ++i) {
    used = ReadAreaText(container, part, areas[i], static_cast<int32_t>(i), pv.Text);
  }
  if (!used) throw EParseError(rkUnsupported, "LVM physical volume has no metadata area in use");

  TLvmParser parser;
  std::unique_ptr<TLvmNode> root = parser.Parse(pv.Text);
  if (root->Children().empty() || root->Children()[0]->Children().empty()) {
    throw EParseError(rkDamaged, "LVM metadata names no volume group");
  }
  const TLvmNode& vg = *root->Children()[0];
  pv.VgName = vg.Name();
  pv.VgId = vg.GetString("id", "");
  pv.Seqno = vg.GetInteger("seqno");
  return true;
}

// --- Metadata text ---

TLvmNode& TLvmNode::AddChild(std::string name) {
  children_.push_back(std::make_unique<TLvmNode>(std::move(name)));
  indexed_ = false;
  return *children_.back();
}

const TLvmNode* TLvmNode::FindChild(const std::string& name) const {
  // Long sections (a volume with thousands of segments) are searched through an index.
  if (children_.size() > 16) {
    if (!indexed_) {
      index_.clear();
      // emplace keeps the first of several equal names, the same one the linear search below
      // returns.
      for (size_t i = 0; i < children_.size(); ++i) index_.emplace(children_[i]->name_, i);
      indexed_ = true;
    }
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : children_[it->second].get();
  }
  for (const auto& c : children_) {
    if (c->name_ == name) return c.get();
  }
  return nullptr;
}

// A list gives its first value. A section or an empty list has no values and gives def, just like
// a missing name.
std::string TLvmNode::GetString(const std::string& name, const std::string& def) const {
  const TLvmNode* c = FindChild(name);
  if (c == nullptr || c->values_.empty()) return def;
  return c->values_[0];
}

// Accepts decimal digits after an optional sign. "+12" gives 12 and "-0" gives 0, while "-5", an
// empty text, a lone sign and a number past int64_t are refused with value left unchanged. Callers
// can therefore take a parsed number as non-negative.
bool ParseLvmNumber(const std::string& text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, text[i] - '0', &v)) return false;
  }
  if (negative && v != 0) return false;
  value = v;
  return true;
}

// There is no default: a missing field reads as an empty text, which is no number, and throws.
int64_t TLvmNode::GetInteger(const std::string& name) const {
  int64_t v = 0;
  if (!ParseLvmNumber(GetString(name, ""), v)) {
    throw EParseError(rkDamaged, "LVM metadata: %s.%s is not a number", name_, name);
  }
  return v;
}

bool TLvmNode::HasValue(const std::string& name, const std::string& value) const {
  const TLvmNode* c = FindChild(name);
  if (c == nullptr) return false;
  return std::find(c->values_.begin(), c->values_.end(), value) != c->values_.end();
}

namespace {

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsPunct(char c) { return c == ',' || c == '=' || c == '[' || c == ']' || c == '{' || c == '}'; }
bool IsQuoted(const std::string& token) { return !token.empty() && token[0] == '"'; }

}  // namespace

// Returns the next token, or an empty string at the end of the text. A quoted string keeps its
// opening quote, so even an empty one comes back as one character and cannot be mistaken for the
// end. The text seqno = 4 gives three tokens: seqno, = and 4.
std::string TLvmParser::NextToken() {
  while (position_ < text_.size()) {
    const char c = text_[position_];
    if (c == '\0') {
      position_ = text_.size();
      break;
    }
    if (IsBlank(c)) {
      ++position_;
    } else if (c == '#') {
      while (position_ < text_.size() && text_[position_] != '\n') ++position_;
    } else {
      break;
    }
  }
  if (position_ >= text_.size()) return std::string();
  const char c = text_[position_];
  if (c == '"') {
    const size_t close = text_.find('"', position_ + 1);
    if (close == std::string::npos) throw EParseError(rkDamaged, "LVM metadata: unterminated string");
    // The leading quote marks the token as quoted.
    std::string token = text_.substr(position_, close - position_);
    position_ = close + 1;
    return token;
  }
  if (IsPunct(c)) {
    ++position_;
    return std::string(1, c);
  }
  const size_t start = position_;
  while (position_ < text_.size()) {
    const char w = text_[position_];
    if (IsBlank(w) || w == '"' || w == '#' || IsPunct(w)) break;
    ++position_;
  }
  return text_.substr(start, position_ - start);
}

std::unique_ptr<TLvmNode> TLvmParser::Parse(const std::string& text) {
  text_ = text;
  position_ = 0;
  entryCount_ = 0;
  auto root = std::make_unique<TLvmNode>("");
  ParseSection(*root, 0);
  text_.clear();
  return root;
}

// Reads "name { ... }" and "name = value" entries into node until a closing brace or the end of
// the text, calling itself for an inner section. The root starts at depth 0, and the depth limit
// bounds the recursion, so deeply nested text throws before it can exhaust the stack.
void TLvmParser::ParseSection(TLvmNode& node, int32_t depth) {
  if (depth > kMaxNesting) throw EParseError(rkDamaged, "LVM metadata nests too deep");
  for (;;) {
    std::string token = NextToken();
    if (token.empty() || token == "}") return;
    if (IsQuoted(token) || (token.size() == 1 && IsPunct(token[0]))) {
      throw EParseError(rkDamaged, "LVM metadata: unexpected %s in %s", token, node.Name());
    }
    if (entryCount_ + 1 > kMaxEntries) throw EParseError(rkDamaged, "LVM metadata has too many entries");
    ++entryCount_;
    TLvmNode& child = node.AddChild(token);
    const std::string next = NextToken();
    if (next == "{") {
      ParseSection(child, depth + 1);
    } else if (next == "=") {
      ParseValue(child);
    } else {
      throw EParseError(rkDamaged, "LVM metadata: %s is followed by %s", child.Name(), next);
    }
  }
}

void TLvmParser::ParseValue(TLvmNode& child) {
  auto add = [&child](const std::string& token) { child.AddValue(IsQuoted(token) ? token.substr(1) : token); };
  std::string token = NextToken();
  if (token != "[") {
    if (token.empty() || token[0] == ',' || token[0] == '=' || token[0] == ']' || token[0] == '{' || token[0] == '}') {
      throw EParseError(rkDamaged, "LVM metadata: %s has no value", child.Name());
    }
    add(token);
    return;
  }
  for (;;) {
    token = NextToken();
    // NextToken goes on returning empty at the end, so without this test the loop would not
    // finish.
    if (token.empty()) throw EParseError(rkDamaged, "LVM metadata: unterminated list");
    if (token == "]") return;
    // Commas separate and are not stored: ["pv0", 0] gives the two values pv0 and 0.
    if (token == ",") continue;
    add(token);
  }
}

// --- Volume groups and logical volumes ---

void SetVolumeReason(TLvmVolume& volume, TReasonKind kind, const std::string& text) {
  // The first reason stays. ReadLogicalVolume sets the missing disk before it looks at segments,
  // so that one wins over an unsupported type.
  if (!volume.Reason.empty()) return;
  volume.Reason = text;
  volume.ReasonKind = kind;
}

void ReadLvmVolumes(TLvmVolumes& volumes, TContainer& container, const TDiskLayout& layout) {
  volumes.clear();
  TLvmPvs pvs;
  for (const TPartition& p : layout.Partitions) {
    if (p.Parent != 0) continue;
    TLvmPv pv;
    if (ReadLvmPv(container, p, pv)) pvs.push_back(std::move(pv));
  }
  // Groups by id in the order they open; the newest metadata (earliest on a tie) speaks for each.
  std::vector<bool> grouped(pvs.size(), false);
  for (size_t i = 0; i < pvs.size(); ++i) {
    if (grouped[i]) continue;
    TLvmPvs group;
    size_t best = i;
    for (size_t j = i; j < pvs.size(); ++j) {
      if (grouped[j] || pvs[j].VgId != pvs[i].VgId) continue;
      grouped[j] = true;
      // Strictly greater, so a tie keeps the earlier one: sequence numbers 4, 7, 7 choose the
      // second.
      if (pvs[j].Seqno > pvs[best].Seqno) best = j;
      TLvmPv member = pvs[j];
      member.Text.clear();  // only the chosen text is parsed
      group.push_back(std::move(member));
    }
    ReadVolumeGroup(pvs[best].Text, group, volumes);
  }
}

namespace {

// What the group's metadata says of one of its physical volumes, and where it is on this disk.
struct TGroupPv {
  const TLvmNode* Node = nullptr;
  const TLvmPv* Disk = nullptr;  // null: not on this disk
  int64_t PeCount = 0;
  int64_t FirstExtent = 0;  // disk offset of its extent 0
};

struct TGroup {
  std::string Name;
  int64_t ExtentSize = 0;  // bytes
  int64_t MaxExtents = 0;  // what the physical volumes on this disk can hold
  std::vector<TGroupPv> Pvs;
  std::map<std::string, size_t> PvByName;  // the last child of a name counts
  // Set when a physical volume of the group is not on this disk; it then marks each volume of the
  // group incomplete, even one that does not use the absent part.
  bool Missing = false;
};

void ReadGroupPvs(const TLvmNode& section, const TLvmPvs& pvs, TGroup& g) {
  const TLvmNode* list = section.FindChild("physical_volumes");
  if (list == nullptr) throw EParseError(rkDamaged, "LVM metadata lists no physical volumes");
  for (const auto& child : list->Children()) {
    TGroupPv gp;
    gp.Node = child.get();
    const std::string id = child->GetString("id", "");
    for (const TLvmPv& pv : pvs) {
      if (pv.Id == id) gp.Disk = &pv;
    }
    if (gp.Disk == nullptr) {
      g.Missing = true;
    } else {
      const int64_t c = child->GetInteger("pe_count");
      const int64_t s = child->GetInteger("pe_start");
      // Both bounds come before the multiplications. pe_start counts 512-byte sectors, so 2048
      // puts extent 0 at 1048576 bytes into the partition.
      if (s > gp.Disk->Length / 512 || c > g.MaxExtents) {
        throw EParseError(rkDamaged, "LVM physical volume %s claims more than its partition holds", child->Name());
      }
      gp.PeCount = c;
      gp.FirstExtent = gp.Disk->Start + s * 512;
      if (CheckedAdd(gp.FirstExtent, CheckedMul(g.ExtentSize, c)) > gp.Disk->Start + gp.Disk->Length) {
        throw EParseError(rkDamaged, "LVM physical volume %s claims extents past its partition", child->Name());
      }
    }
    g.PvByName[child->Name()] = g.Pvs.size();
    g.Pvs.push_back(gp);
  }
}

// Turns one segment of n extents, starting at extent a of the volume, into disk ranges. With
// 4194304-byte extents, a = 10, n = 5 and a single stripe at extent 100, it yields volume offset
// 41943040, a disk offset 419430400 past the physical volume's first extent, and length 20971520.
void ReadStripes(const TGroup& g, const TLvmNode& seg, int64_t i, int64_t a, int64_t n, TLvmVolume& r) {
  const int64_t w = seg.GetInteger("stripe_count");
  // Stripes of a wider segment are still checked and recorded, so CheckSharedExtents sees them
  // too.
  if (w != 1) SetVolumeReason(r, rkUnsupported, "LVM striped segment");
  const TLvmNode* stripes = seg.FindChild("stripes");
  // The order matters: w == 0 stops the test before n % w divides by it, and comparing w with the
  // list size keeps w * 2 from overflowing. The list holds a name and an extent number for each
  // stripe.
  if (stripes == nullptr || w == 0 || static_cast<uint64_t>(w) > stripes->Values().size() ||
      stripes->Values().size() != static_cast<uint64_t>(w) * 2 || n % w != 0) {
    throw EParseError(rkDamaged, "LVM volume %s segment %d has malformed stripes", r.LvName, i);
  }
  const int64_t per = n / w;
  for (int64_t j = 0; j < w; ++j) {
    const std::string& name = stripes->Values()[static_cast<size_t>(2 * j)];
    int64_t p = 0;
    if (!ParseLvmNumber(stripes->Values()[static_cast<size_t>(2 * j + 1)], p) || p > g.MaxExtents) {
      throw EParseError(rkDamaged, "LVM volume %s segment %d has no usable extent number", r.LvName, i);
    }
    auto it = g.PvByName.find(name);
    if (it == g.PvByName.end()) {
      throw EParseError(rkDamaged, "LVM volume %s names physical volume %s, which the group lacks", r.LvName, name);
    }
    const TGroupPv& gp = g.Pvs[it->second];
    if (gp.Disk == nullptr) continue;  // the volume already says why it is incomplete
    if (gp.PeCount < p + per) {
      throw EParseError(rkDamaged, "LVM volume %s segment %d runs past physical volume %s", r.LvName, i, name);
    }
    TLvmSegment s;
    s.LvOffset = CheckedMul(g.ExtentSize, CheckedAdd(a, CheckedMul(j, per)));
    s.DiskOffset = CheckedAdd(gp.FirstExtent, CheckedMul(g.ExtentSize, p));
    s.Length = CheckedMul(g.ExtentSize, per);
    s.PvIndex = gp.Disk->PartIndex;
    r.Segments.push_back(s);
  }
}

void ReadThinFields(const TLvmNode& seg, const std::string& t, int64_t m, TLvmVolume& r) {
  // Thin pools and thin volumes must consist of one segment, as the fields below describe the
  // whole volume.
  if (m != 1) throw EParseError(rkDamaged, "LVM volume %s has %d %s segments", r.LvName, m, t);
  if (t == "thin-pool") {
    r.MetadataName = seg.GetString("metadata", "");
    r.DataName = seg.GetString("pool", "");
    if (r.MetadataName.empty() || r.DataName.empty()) {
      throw EParseError(rkDamaged, "LVM thin pool %s names no metadata or data volume", r.LvName);
    }
    r.TransactionId = seg.GetInteger("transaction_id");
    const int64_t c = seg.GetInteger("chunk_size");
    // chunk_size counts 512-byte sectors, so 128 becomes 65536; the limit keeps the product far
    // inside int64_t.
    if (c > 4294967295LL) throw EParseError(rkDamaged, "LVM thin pool %s has an invalid chunk size", r.LvName);
    r.ChunkSize = c * 512;
  } else {
    r.PoolName = seg.GetString("thin_pool", "");
    if (r.PoolName.empty()) throw EParseError(rkDamaged, "LVM thin volume %s names no pool", r.LvName);
    r.DeviceId = seg.GetInteger("device_id");
    r.Origin = seg.GetString("origin", "");
    r.ExternalOrigin = seg.GetString("external_origin", "");
    r.MergeName = seg.GetString("merge", "");
  }
}

// Sorted pieces of a linear volume must tile it; neighbours on one physical volume merge.
void TileSegments(TLvmVolume& r) {
  TLvmSegments merged;
  int64_t pos = 0;
  for (const TLvmSegment& s : r.Segments) {
    // Relies on the sort by LvOffset done by the caller: each piece must start where the one
    // before it ended.
    if (s.LvOffset != pos) throw EParseError(rkDamaged, "LVM volume %s has a gap or overlap at byte %d", r.LvName, pos);
    pos = CheckedAdd(pos, s.Length);
    if (!merged.empty() && merged.back().PvIndex == s.PvIndex &&
        CheckedAdd(merged.back().DiskOffset, merged.back().Length) == s.DiskOffset) {
      merged.back().Length += s.Length;
    } else {
      merged.push_back(s);
    }
  }
  if (pos != r.Size) throw EParseError(rkDamaged, "LVM volume %s segments cover %d of %d bytes", r.LvName, pos, r.Size);
  r.Segments = std::move(merged);
}

// Collects a volume's segments and adds up its size. Damage throws, but an unsupported type or an
// absent disk just sets Reason, so the rest of the group is still read.
TLvmVolume ReadLogicalVolume(const TGroup& g, const TLvmNode& lv) {
  TLvmVolume r;
  r.VgName = g.Name;
  r.LvName = lv.Name();
  r.Visible = lv.HasValue("status", "VISIBLE");
  if (g.Missing) SetVolumeReason(r, rkIncomplete, Fmt("LVM volume group %s spans another disk", g.Name));
  const int64_t m = lv.GetInteger("segment_count");
  if (m > kMaxSegments) throw EParseError(rkDamaged, "LVM volume %s has %d segments", r.LvName, m);
  for (int64_t i = 1; i <= m; ++i) {
    // Segments are looked up by number from 1, so their order in the text is irrelevant.
    const TLvmNode* seg = lv.FindChild("segment" + std::to_string(i));
    if (seg == nullptr) throw EParseError(rkDamaged, "LVM volume %s lacks segment %d", r.LvName, i);
    const int64_t a = seg->GetInteger("start_extent");
    const int64_t n = seg->GetInteger("extent_count");
    if (n == 0) throw EParseError(rkDamaged, "LVM volume %s segment %d is empty", r.LvName, i);
    const std::string t = seg->GetString("type", "");
    const bool thin = t == "thin" || t == "thin-pool";
    if (thin) {
      // A thin volume may be larger than the disk, not larger than any volume can be.
      const int64_t q = std::numeric_limits<int64_t>::max() / g.ExtentSize;
      // Written as n > q - a because a + n could overflow. With 4194304-byte extents q is
      // 2199023255551.
      if (a > q || n > q - a)
        throw EParseError(rkDamaged, "LVM volume %s segment %d is larger than any volume", r.LvName, i);
    } else if (n > g.MaxExtents || a > g.MaxExtents) {
      throw EParseError(rkDamaged, "LVM volume %s segment %d is larger than the disk", r.LvName, i);
    }
    r.Size = CheckedAdd(r.Size, CheckedMul(g.ExtentSize, n));
    if (r.SegType.empty()) r.SegType = t;
    if (thin) {
      ReadThinFields(*seg, t, m, r);
    } else if (t == "striped") {
      ReadStripes(g, *seg, i, a, n, r);
    } else {
      SetVolumeReason(r, rkUnsupported, Fmt("LVM %s segment", t));
    }
  }
  std::stable_sort(r.Segments.begin(), r.Segments.end(),
                   [](const TLvmSegment& x, const TLvmSegment& y) { return x.LvOffset < y.LvOffset; });
  // With a Reason set some stripes may have been left out, and tiling would then report a gap that
  // is no damage.
  if (r.Reason.empty() && r.SegType == "striped") TileSegments(r);
  return r;
}

}  // namespace

// Parses the chosen text and appends the group's volumes to the list. The extent size must be
// known before MaxExtents, and both before ReadGroupPvs checks the physical volumes against them.
void ReadVolumeGroup(const std::string& text, const TLvmPvs& pvs, TLvmVolumes& volumes) {
  TLvmParser parser;
  std::unique_ptr<TLvmNode> root = parser.Parse(text);
  if (root->Children().empty()) throw EParseError(rkDamaged, "LVM metadata names no volume group");
  const TLvmNode& s = *root->Children()[0];
  TGroup g;
  g.Name = s.Name();
  const int64_t e = s.GetInteger("extent_size");
  // Zero would divide by zero below. The field counts 512-byte sectors: 8192 gives 4194304 bytes.
  if (e == 0 || e > 4294967295LL) throw EParseError(rkDamaged, "LVM metadata: extent size is invalid");
  g.ExtentSize = e * 512;
  int64_t total = 0;
  for (const TLvmPv& pv : pvs) total = CheckedAdd(total, pv.Length);
  g.MaxExtents = total / g.ExtentSize;
  ReadGroupPvs(s, pvs, g);

  const TLvmNode* lvs = s.FindChild("logical_volumes");
  if (lvs == nullptr) return;
  // A classic snapshot anywhere in the group declines it before any volume is built.
  for (const auto& lv : lvs->Children()) {
    for (const auto& child : lv->Children()) {
      if (child->GetString("type", "") == "snapshot") {
        throw EDeclined(rkSnapshot, "LVM volume group %s has a snapshot (%s); remove it first", g.Name, lv->Name());
      }
    }
  }
  // Marks where this group begins in the list, so the name search below does not touch a volume of
  // another group with the same name.
  const size_t first = volumes.size();
  for (const auto& lv : lvs->Children()) volumes.push_back(ReadLogicalVolume(g, *lv));

  // A volume that thin volumes read their unwritten blocks from stays as it is.
  for (size_t i = first; i < volumes.size(); ++i) {
    const TLvmVolume& thin = volumes[i];
    if (thin.SegType != "thin" || thin.ExternalOrigin.empty()) continue;
    for (size_t j = first; j < volumes.size(); ++j) {
      if (volumes[j].LvName == thin.ExternalOrigin) {
        SetVolumeReason(volumes[j], rkSnapshot, Fmt("external origin of thin volume %s", thin.LvName));
      }
    }
  }
  // Gets the whole list, so groups read earlier are compared as well.
  CheckSharedExtents(volumes);
}

// Throws if two segments claim the same disk bytes. A sorted pass first marks the segments that
// overlap something, and the pairwise search starts from those alone, so a disk without overlaps
// costs no quadratic pass.
void CheckSharedExtents(const TLvmVolumes& volumes) {
  // Every segment in (volume, segment) order; the pair reported is the first in that order.
  struct TRef {
    int64_t Start;
    int64_t End;
    size_t Volume;
  };
  std::vector<TRef> all;
  for (size_t v = 0; v < volumes.size(); ++v) {
    for (const TLvmSegment& s : volumes[v].Segments)
      all.push_back({s.DiskOffset, CheckedAdd(s.DiskOffset, s.Length), v});
  }
  if (all.size() < 2) return;
  // A segment overlaps another exactly when it starts before the furthest end of those sorted
  // before it, or the next one sorted after it starts before its end.
  std::vector<size_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return all[x].Start < all[y].Start; });
  std::vector<bool> involved(all.size(), false);
  int64_t furthest = std::numeric_limits<int64_t>::min();
  for (size_t k = 0; k < order.size(); ++k) {
    const TRef& r = all[order[k]];
    // Comparing with the furthest end, not the last one, matters: after 0..100 and 50..60, a
    // segment at 70 overlaps the first only.
    if (r.Start < furthest) involved[order[k]] = true;
    if (k + 1 < order.size() && all[order[k + 1]].Start < r.End) involved[order[k]] = true;
    furthest = std::max(furthest, r.End);
  }
  for (size_t a = 0; a < all.size(); ++a) {
    if (!involved[a]) continue;
    for (size_t b = a + 1; b < all.size(); ++b) {
      // Ends are exclusive, so 0..100 and 100..200 share nothing.
      if (all[a].Start < all[b].End && all[b].Start < all[a].End) {
        throw EParseError(rkDamaged, "LVM volumes %s and %s share extents", volumes[all[a].Volume].LvName,
                          volumes[all[b].Volume].LvName);
      }
    }
  }
}

TViewPieces BuildLvPieces(const TLvmVolume& volume) {
  TViewPieces pieces;
  for (const TLvmSegment& s : volume.Segments) pieces.push_back({s.LvOffset, s.DiskOffset, s.Length});
  return pieces;
}

// Adds one partition per segment and returns the number the first one takes, counted from 1: with
// three partitions present, 4. A volume without segments adds none and still returns that number.
int32_t AddVolumePartitions(const TLvmVolume& volume, const std::string& typeText, const std::string& name,
                            TDiskLayout& layout) {
  const auto first = static_cast<int32_t>(layout.Partitions.size()) + 1;
  const auto count = static_cast<int32_t>(volume.Segments.size());
  for (int32_t k = 0; k < count; ++k) {
    const TLvmSegment& s = volume.Segments[static_cast<size_t>(k)];
    TPartition p;
    InitPartition(p, s.DiskOffset, s.Length);
    p.TypeName = typeText;
    p.Parent = s.PvIndex;
    p.Name = count == 1 ? name : Fmt("%s, piece %d of %d", name, k + 1, count);
    AddPartition(layout, p);
  }
  return first;
}
