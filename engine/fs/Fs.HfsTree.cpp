/*
 * Searches the B-trees of an HFS+ volume, with one class for the extents overflow file and one for
 * the catalog. Open checks the header node and fixes the limits that all later reads rely on,
 * Search walks down from the root to a leaf, and NextRecord continues along the leaf chain. The
 * base class handles nodes, records and key bounds, while the derived classes supply the key
 * limits and the comparison. Nodes are read through the owning THfs, whose geometry must therefore
 * be set up first. A map of visited nodes turns loops in damaged trees into errors.
 */
#include "engine/fs/Fs.HfsTree.h"

#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.Hfs.h"

namespace {

// Equal to the smallest node size, so the header can be read before the real node size is known.
constexpr int64_t kHeaderReadBytes = 512;
constexpr int32_t kMinNodeSize = 512;
constexpr int32_t kMaxNodeSize = 32768;
// Bounds the number of levels that Search descends, one node per level.
constexpr int32_t kMaxDepth = 16;
constexpr int64_t kDescriptorBytes = 14;

// Header record fields (offsets in node 0).
constexpr int64_t kHdrDepth = 14;
constexpr int64_t kHdrRoot = 16;
constexpr int64_t kHdrNodeSize = 32;
constexpr int64_t kHdrMaxKeyLength = 34;
constexpr int64_t kHdrTotalNodes = 36;
constexpr int64_t kHdrCompareType = 51;
constexpr int64_t kHdrAttributes = 52;

constexpr uint32_t kBigKeys = 0x2;
constexpr uint32_t kVariableIndexKeys = 0x4;

// A fork type byte, a pad byte, a 4-byte file id and a 4-byte start block.
constexpr int32_t kExtentKeyLength = 10;
// A catalog key is a 4-byte parent id, a 2-byte name length and two bytes per character: 6 + 2 *
// 255 = 516 at most, and 6 for an empty name.
constexpr int32_t kCatalogMaxKeyLength = 516;
constexpr int32_t kCatalogMinKeyLength = 6;
constexpr int64_t kMaxNameLength = 255;
constexpr uint8_t kCaseSensitiveCompare = 0xBC;
constexpr uint8_t kCaseFoldingCompare = 0xCF;

// Compares instead of subtracting, since the difference of two unsigned 32-bit ids need not fit a
// signed result.
int32_t Compare(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

TSearchKey MakeExtentKey(uint32_t fileId, uint32_t startBlock) {
  TSearchKey k;
  // The fork type is not set here and keeps the default of TSearchKey.
  k.FileId = fileId;
  k.StartBlock = startBlock;
  return k;
}

TSearchKey MakeCatalogKey(uint32_t parentId, const std::string& name) {
  TSearchKey k;
  k.ParentId = parentId;
  k.Name = name;
  return k;
}

uint16_t CatalogFoldChar(uint16_t unit) {
  // Zero is the result for characters that the comparison ignores, so a real NUL character has to
  // map to something else and sorts last. ASCII capitals become lower case, for example 0x56
  // becomes 0x76, and other letters stay as they are.
  if (unit == 0) return 0xFFFF;
  if (unit >= 0x41 && unit <= 0x5A) return static_cast<uint16_t>(unit + 0x20);
  if ((unit >= 0x200C && unit <= 0x200F) || (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x206A && unit <= 0x206F) ||
      unit == 0xFEFF) {
    return 0;
  }
  return unit;
}

// ---- TBTree ----

TBTree::TBTree(THfs& owner, TRunArray runs, int64_t fileSize, std::string name)
    : owner_(&owner), name_(std::move(name)), runs_(std::move(runs)), fileSize_(fileSize) {}

// Called from the constructors of the derived classes, because CheckKeyLimits is virtual and would
// not reach their versions while the base constructor runs. The fields are checked in the order in
// which they depend on each other.
void TBTree::Open() {
  if (fileSize_ < kHeaderReadBytes) {
    throw EParseError(rkDamaged, "%s of %d bytes cannot hold a header node", name_, fileSize_);
  }
  TBytes bytes(kHeaderReadBytes);
  owner_->ReadFileBytes(runs_, fileSize_, 0, bytes.data(), kHeaderReadBytes, name_);
  const TParseBuffer h(name_ + " header node", std::move(bytes), 0);
  if (static_cast<int8_t>(h.ReadU8(8)) != kHfsHeaderNode || h.ReadU8(9) != 0) {
    throw EParseError(rkDamaged, "%s does not start with a header node", name_);
  }
  nodeSize_ = h.ReadU16BE(kHdrNodeSize);
  if (nodeSize_ < kMinNodeSize || nodeSize_ > kMaxNodeSize || (nodeSize_ & (nodeSize_ - 1)) != 0) {
    throw EParseError(rkDamaged, "%s node size %d is invalid", name_, nodeSize_);
  }
  totalNodes_ = h.ReadU32BE(kHdrTotalNodes);
  if (totalNodes_ < 1 || totalNodes_ * nodeSize_ > fileSize_) {
    throw EParseError(rkDamaged, "%s counts %d nodes of %d bytes, more than its %d bytes hold", name_, totalNodes_,
                      nodeSize_, fileSize_);
  }
  attributes_ = h.ReadU32BE(kHdrAttributes);
  if (!(attributes_ & kBigKeys)) throw EParseError(rkDamaged, "%s uses 8-bit key lengths", name_);
  depth_ = h.ReadU16BE(kHdrDepth);
  if (depth_ > kMaxDepth) throw EParseError(rkDamaged, "%s of depth %d is implausible", name_, depth_);
  rootNode_ = h.ReadU32BE(kHdrRoot);
  // Root 0 stands for an empty tree and is allowed. Any other root needs a depth of at least 1, or
  // the descent in Search would never arrive at height 1.
  if (rootNode_ != 0 && (rootNode_ >= totalNodes_ || depth_ == 0)) {
    throw EParseError(rkDamaged, "%s root node %d lies outside its %d nodes", name_, rootNode_, totalNodes_);
  }
  maxKeyLength_ = h.ReadU16BE(kHdrMaxKeyLength);
  keyCompareType_ = h.ReadU8(kHdrCompareType);
  CheckKeyLimits();
  visited_ = std::make_unique<TBitVector>(totalNodes_);
}

std::unique_ptr<TParseBuffer> TBTree::ReadNode(int64_t n, int32_t kind, int32_t height) {
  // Node 0 is the header node, so no child or sibling pointer may lead there. The range check also
  // has to come before the visited map is indexed.
  if (n < 1 || n >= totalNodes_) {
    throw EParseError(rkDamaged, "%s node %d lies outside its %d nodes", name_, n, totalNodes_);
  }
  if (visited_->GetBit(n)) throw EParseError(rkDamaged, "%s node %d is reached twice", name_, n);
  visited_->SetBit(n);
  // The list lets Search clear just the bits that were set, without wiping a map that may cover
  // millions of nodes.
  visitedNodes_.push_back(n);
  TBytes bytes(static_cast<size_t>(nodeSize_));
  owner_->ReadFileBytes(runs_, fileSize_, n * nodeSize_, bytes.data(), nodeSize_, name_);
  auto node = std::make_unique<TParseBuffer>(Fmt("%s node %d", name_, n), std::move(bytes), 0);
  const uint8_t k = node->ReadU8(8);
  // The kind is a signed byte on disk, with leaves stored as -1, so it is converted before the
  // comparison.
  if (static_cast<int8_t>(k) != kind) {
    throw EParseError(rkDamaged, "%s node %d has kind %d, expected %d", name_, n, k, static_cast<uint8_t>(kind));
  }
  const uint8_t h = node->ReadU8(9);
  // The expected height comes from the descent, so a pointer that leads to a node of another level
  // is caught here.
  if (h != height) throw EParseError(rkDamaged, "%s node %d sits at height %d, expected %d", name_, n, h, height);
  const int64_t count = RecordCount(*node);
  // Each record takes at least 2 bytes plus a 2-byte offset. The 14-byte descriptor and the offset
  // of the free space account for the other 16.
  if (count == 0 || count > (nodeSize_ - 16) / 4) {
    throw EParseError(rkDamaged, "%s node %d holds %d records", name_, n, count);
  }
  // Offsets are stored backwards from the node end, with one more than there are records to mark
  // where the free space starts. In a 4096-byte node with 3 records the four offsets begin at
  // 4088, and no record may reach past that.
  const int64_t limit = nodeSize_ - 2 * (count + 1);
  int64_t previous = 0;
  for (int64_t i = 0; i <= count; ++i) {
    const int64_t at = node->ReadU16BE(nodeSize_ - 2 * (i + 1));
    // The first record follows the descriptor directly, and each later offset lies at least 2
    // bytes on, so the key length of a record can be read without leaving it. RecordBounds relies
    // on this check.
    const bool ok = (i == 0 ? at == kDescriptorBytes : at >= previous + 2) && at <= limit;
    if (!ok) throw EParseError(rkDamaged, "%s node %d record offset %d is out of order", name_, n, i);
    previous = at;
  }
  return node;
}

void TBTree::RecordBounds(const TParseBuffer& node, int64_t i, int64_t& start, int64_t& end) const {
  // The end of a record is the start of the next one. For the last record that is the free-space
  // offset, so i must be below the record count.
  start = node.ReadU16BE(nodeSize_ - 2 * (i + 1));
  end = node.ReadU16BE(nodeSize_ - 2 * (i + 2));
}

void TBTree::KeyBounds(const TParseBuffer& node, int64_t i, bool index, int64_t& keyStart, int64_t& keyLength) const {
  int64_t start, end;
  RecordBounds(node, i, start, end);
  keyLength = node.ReadU16BE(start);
  keyStart = start + 2;
  // The stored length is checked before the replacement below, so a bad value is reported even in
  // index nodes with fixed-size keys.
  if (keyLength < minKeyLength_ || keyLength > maxKeyLength_) {
    throw EParseError(rkDamaged, "%s record %d key of %d bytes is outside %d..%d", node.Name(), i, keyLength,
                      minKeyLength_, maxKeyLength_);
  }
  // Without variable index keys, each key in an index node occupies the maximum length whatever
  // its own length says, and the child pointer comes after that space.
  if (index && !(attributes_ & kVariableIndexKeys)) keyLength = maxKeyLength_;
  if (keyStart + keyLength > end) {
    throw EParseError(rkDamaged, "%s record %d key of %d bytes does not fit", node.Name(), i, keyLength);
  }
}

void TBTree::DataBounds(const TParseBuffer& node, int64_t i, bool index, int64_t& dataStart, int64_t& recordEnd) const {
  int64_t keyStart, keyLength, start;
  KeyBounds(node, i, index, keyStart, keyLength);
  RecordBounds(node, i, start, recordEnd);
  // Data starts on an even offset after the key. For a record at 14 with a 10-byte key, the key
  // starts at 16 and the data at 26.
  dataStart = CheckedRoundUp(keyStart + keyLength, 2);
}

// Finds the last record whose key is not greater than the one searched for, so a hit need not be
// an exact match. Returns false with a null node when the tree is empty or every key is greater.
bool TBTree::Search(const TSearchKey& key, std::unique_ptr<TParseBuffer>& node, int64_t& index) {
  node.reset();
  index = -1;
  if (rootNode_ == 0) return false;
  // Each search starts with a clean map, since the root and upper nodes are shared by many
  // searches.
  for (const int64_t v : visitedNodes_) visited_->SetRange(v, 1, false);
  visitedNodes_.clear();
  int64_t n = rootNode_;
  for (int32_t height = depth_;; --height) {
    const bool leaf = height == 1;
    auto current = ReadNode(n, leaf ? kHfsLeafNode : kHfsIndexNode, height);
    int64_t candidate = -1;
    for (int64_t i = 0; i < RecordCount(*current); ++i) {
      int64_t keyStart, keyLength;
      KeyBounds(*current, i, !leaf, keyStart, keyLength);
      // Keys ascend within a node, so the first greater key ends the scan and the record before it
      // is the candidate. In an index node that record leads to the subtree that can hold the key.
      if (CompareKey(*current, keyStart, keyLength, key) > 0) break;
      candidate = i;
    }
    if (candidate < 0) return false;
    if (leaf) {
      node = std::move(current);
      index = candidate;
      return true;
    }
    int64_t dataStart, recordEnd;
    DataBounds(*current, candidate, true, dataStart, recordEnd);
    if (recordEnd - dataStart < 4) {
      throw EParseError(rkDamaged, "%s record %d has no child pointer", current->Name(), candidate);
    }
    n = current->ReadU32BE(dataStart);
  }
}

bool TBTree::FindExact(const TSearchKey& key, std::unique_ptr<TParseBuffer>& node, int64_t& index) {
  // When the nearest record has a different key, node and index are reset, so a false result never
  // leaves a position that NextRecord could continue from.
  if (!Search(key, node, index)) return false;
  int64_t keyStart, keyLength;
  LeafKeyBounds(*node, index, keyStart, keyLength);
  if (CompareKey(*node, keyStart, keyLength, key) == 0) return true;
  node.reset();
  index = -1;
  return false;
}

bool TBTree::NextRecord(std::unique_ptr<TParseBuffer>& node, int64_t& index) {
  if (index + 1 < RecordCount(*node)) {
    ++index;
    return true;
  }
  // The first four bytes of a node hold the number of the next leaf, and 0 ends the chain.
  // ReadNode marks it in the same visited map as the search before it, so a chain that turns back
  // raises an error instead of looping.
  const int64_t next = node->ReadU32BE(0);
  if (next == 0) return false;
  node.reset();
  node = ReadNode(next, kHfsLeafNode, 1);
  index = 0;
  return true;
}

// ---- TExtentsTree ----

TExtentsTree::TExtentsTree(THfs& owner, TRunArray runs, int64_t fileSize, std::string name)
    : TBTree(owner, std::move(runs), fileSize, std::move(name)) {
  Open();
}

void TExtentsTree::CheckKeyLimits() {
  // Extent keys have one fixed size, so the minimum and maximum are both 10 and KeyBounds refuses
  // anything else.
  if (MaxKeyLength() != kExtentKeyLength) {
    throw EParseError(rkDamaged, "%s has a maximum key length of %d", Name(), MaxKeyLength());
  }
  SetMinKeyLength(kExtentKeyLength);
}

int32_t TExtentsTree::CompareKey(const TParseBuffer& node, int64_t keyStart, int64_t, const TSearchKey& key) const {
  // The order is file id, then fork type, then start block, although the fork type comes first on
  // disk. All overflow records of one fork thus lie together, sorted by start block.
  if (const int32_t c = Compare(node.ReadU32BE(keyStart + 2), key.FileId)) return c;
  if (const int32_t c = Compare(node.ReadU8(keyStart), key.ForkType)) return c;
  return Compare(node.ReadU32BE(keyStart + 6), key.StartBlock);
}

// ---- TCatalogTree ----

TCatalogTree::TCatalogTree(THfs& owner, TRunArray runs, int64_t fileSize, std::string name)
    : TBTree(owner, std::move(runs), fileSize, std::move(name)) {
  Open();
}

void TCatalogTree::CheckKeyLimits() {
  if (MaxKeyLength() != kCatalogMaxKeyLength) {
    throw EParseError(rkDamaged, "%s has a maximum key length of %d", Name(), MaxKeyLength());
  }
  SetMinKeyLength(kCatalogMinKeyLength);
  caseSensitive_ = false;
  // Plain HFS+ ignores case whatever the header says. HFSX states its comparison in the header,
  // and an unknown type is refused because a wrong order would make searches miss records.
  if (Owner().Signature() == kHfsxSignature) {
    if (KeyCompareType() == kCaseSensitiveCompare) {
      caseSensitive_ = true;
    } else if (KeyCompareType() != kCaseFoldingCompare) {
      throw EParseError(rkDamaged, "%s has key comparison type 0x%x", Name(), KeyCompareType());
    }
  }
}

int64_t TCatalogTree::NameLength(const TParseBuffer& node, int64_t offset, int64_t limit) const {
  const int64_t length = node.ReadU16BE(offset);
  // The limit is the end of the key or record, so the characters can be read without a further
  // check. A name of 3 characters takes 2 + 6 bytes from the offset.
  if (length > kMaxNameLength || offset + 2 + 2 * length > limit) {
    throw EParseError(rkDamaged, "%s holds a name of %d characters that does not fit its record", node.Name(), length);
  }
  return length;
}

std::string TCatalogTree::NameText(const TParseBuffer& node, int64_t offset, int64_t limit) const {
  const int64_t length = NameLength(node, offset, limit);
  std::vector<uint16_t> units(static_cast<size_t>(length));
  for (int64_t i = 0; i < length; ++i) units[static_cast<size_t>(i)] = node.ReadU16BE(offset + 2 + 2 * i);
  return Utf16ToUtf8(units.data(), units.size());
}

std::string TCatalogTree::NameAscii(const TParseBuffer& node, int64_t offset, int64_t limit) const {
  const int64_t length = NameLength(node, offset, limit);
  std::string text;
  for (int64_t i = 0; i < length; ++i) {
    uint16_t u = node.ReadU16BE(offset + 2 + 2 * i);
    // Uses the same folding as CompareKey, so names that the tree treats as equal give the same
    // text here. Ignored characters are dropped.
    if (!caseSensitive_) {
      u = CatalogFoldChar(u);
      if (u == 0) continue;
    }
    // Characters outside 1 to 127 become the byte 0xFF, which cannot match a plain ASCII name.
    text += static_cast<char>(u >= 1 && u <= 127 ? u : 0xFF);
  }
  return text;
}

int32_t TCatalogTree::CompareKey(const TParseBuffer& node, int64_t keyStart, int64_t keyLength,
                                 const TSearchKey& key) const {
  const int64_t length = NameLength(node, keyStart + 4, keyStart + keyLength);
  // The key length must agree with the name length: "vm" has 2 characters, so its key takes 10
  // bytes.
  if (keyLength != 2 * length + 6) {
    throw EParseError(rkDamaged, "%s has a key of %d bytes for a %d-character name", node.Name(), keyLength, length);
  }
  if (const int32_t c = Compare(node.ReadU32BE(keyStart), key.ParentId)) return c;
  const int64_t units = keyStart + 6;
  const auto searchByte = [&](size_t i) -> uint16_t {
    // Past the end the search name yields 0, which serves as the terminator in the folded
    // comparison. The search name itself is not folded, so callers have to pass it in lower case.
    return i < key.Name.size() ? static_cast<uint8_t>(key.Name[i]) : 0;
  };
  if (caseSensitive_) {
    const auto n = static_cast<size_t>(length);
    for (size_t i = 0; i < n && i < key.Name.size(); ++i) {
      if (const int32_t c = Compare(node.ReadU16BE(units + 2 * static_cast<int64_t>(i)), searchByte(i))) return c;
    }
    // With an equal common part the shorter name sorts first, so "var" comes before "varnish".
    return Compare(n, key.Name.size());
  }
  int64_t k = 0;
  size_t s = 0;
  for (;;) {
    // Skips ignored characters until one counts or the name runs out, in which case a stays 0.
    // Both sides at 0 means equal, and a name that ends first sorts lower because 0 is below every
    // other value.
    uint16_t a = 0;
    while (k < length && a == 0) a = CatalogFoldChar(node.ReadU16BE(units + 2 * k++));
    const uint16_t b = searchByte(s++);
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
}
