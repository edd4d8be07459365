// The B-tree files of an HFS+ volume (extents overflow and catalog): the header node, node
// checks, record and key bounds, searches by key and the forward walk along the leaves. Every
// node is read through the tree file's runs and checked before use; a bit per node catches a
// search or a leaf chain that comes back to a node. Nothing is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Buffer.h"
#include "engine/fs/Fs.Runs.h"

class THfs;

// What a search looks for: extent keys use the file id, fork type and start block; catalog keys
// the parent id and a name of single-byte characters (lower-case ASCII for the folder names the
// reader looks up).
struct TSearchKey {
  uint32_t FileId = 0;
  uint8_t ForkType = 0;
  uint32_t StartBlock = 0;
  uint32_t ParentId = 0;
  std::string Name;
};

// The data fork's extents of a file from startBlock on.
TSearchKey MakeExtentKey(uint32_t fileId, uint32_t startBlock);
TSearchKey MakeCatalogKey(uint32_t parentId, const std::string& name);

// The catalog's case folding: 0 sorts last (0xFFFF), A..Z become a..z, the format-control units
// U+200C..U+200F, U+202A..U+202E, U+206A..U+206F and U+FEFF are ignored (0).
uint16_t CatalogFoldChar(uint16_t unit);

// Node kinds.
constexpr int32_t kHfsLeafNode = -1;
constexpr int32_t kHfsIndexNode = 0;
constexpr int32_t kHfsHeaderNode = 1;

class TBTree {
 public:
  virtual ~TBTree() = default;
  TBTree(const TBTree&) = delete;
  TBTree& operator=(const TBTree&) = delete;

  // The node, checked: inside the tree, not yet reached since the last search began, of the
  // expected kind and height, with an ordered record-offset table.
  std::unique_ptr<TParseBuffer> ReadNode(int64_t n, int32_t kind, int32_t height);
  void RecordBounds(const TParseBuffer& node, int64_t i, int64_t& start, int64_t& end) const;
  void KeyBounds(const TParseBuffer& node, int64_t i, bool index, int64_t& keyStart, int64_t& keyLength) const;
  void DataBounds(const TParseBuffer& node, int64_t i, bool index, int64_t& dataStart, int64_t& recordEnd) const;
  void LeafKeyBounds(const TParseBuffer& node, int64_t i, int64_t& keyStart, int64_t& keyLength) const {
    KeyBounds(node, i, false, keyStart, keyLength);
  }
  void LeafDataBounds(const TParseBuffer& node, int64_t i, int64_t& dataStart, int64_t& recordEnd) const {
    DataBounds(node, i, false, dataStart, recordEnd);
  }

  // The leaf record with the greatest key not above the search key.
  bool Search(const TSearchKey& key, std::unique_ptr<TParseBuffer>& node, int64_t& index);
  // Search, when the found key is equal to the search key.
  bool FindExact(const TSearchKey& key, std::unique_ptr<TParseBuffer>& node, int64_t& index);
  // The next leaf record, following the forward link at the end of a node.
  bool NextRecord(std::unique_ptr<TParseBuffer>& node, int64_t& index);

  // -1, 0 or 1 as the key at keyStart sorts before, with or after the search key.
  virtual int32_t CompareKey(const TParseBuffer& node, int64_t keyStart, int64_t keyLength,
                             const TSearchKey& key) const = 0;

  const std::string& Name() const { return name_; }
  int32_t NodeSize() const { return nodeSize_; }
  int64_t TotalNodes() const { return totalNodes_; }
  int64_t RootNode() const { return rootNode_; }
  int32_t Depth() const { return depth_; }
  int32_t MaxKeyLength() const { return maxKeyLength_; }
  uint32_t Attributes() const { return attributes_; }
  uint8_t KeyCompareType() const { return keyCompareType_; }
  int32_t MinKeyLength() const { return minKeyLength_; }

 protected:
  TBTree(THfs& owner, TRunArray runs, int64_t fileSize, std::string name);
  // Reads and checks the header node; the subclass's constructor calls it once it can answer
  // CheckKeyLimits.
  void Open();
  virtual void CheckKeyLimits() = 0;
  void SetMinKeyLength(int32_t v) { minKeyLength_ = v; }
  THfs& Owner() const { return *owner_; }

 private:
  int64_t RecordCount(const TParseBuffer& node) const { return node.ReadU16BE(10); }

  THfs* owner_;
  std::string name_;
  TRunArray runs_;
  int64_t fileSize_;
  int32_t nodeSize_ = 0;
  int64_t totalNodes_ = 0;
  int64_t rootNode_ = 0;
  int32_t depth_ = 0;
  int32_t maxKeyLength_ = 0;
  uint32_t attributes_ = 0;
  uint8_t keyCompareType_ = 0;
  std::unique_ptr<TBitVector> visited_;
  // The nodes whose visited bits are set, so a new search clears them alone rather than the
  // whole bitmap: a search per extent record stays linear in the nodes it reads.
  std::vector<int64_t> visitedNodes_;
  int32_t minKeyLength_ = 0;
};

class TExtentsTree : public TBTree {
 public:
  TExtentsTree(THfs& owner, TRunArray runs, int64_t fileSize, std::string name);
  int32_t CompareKey(const TParseBuffer& node, int64_t keyStart, int64_t keyLength,
                     const TSearchKey& key) const override;

 protected:
  void CheckKeyLimits() override;
};

class TCatalogTree : public TBTree {
 public:
  TCatalogTree(THfs& owner, TRunArray runs, int64_t fileSize, std::string name);
  int32_t CompareKey(const TParseBuffer& node, int64_t keyStart, int64_t keyLength,
                     const TSearchKey& key) const override;

  // A catalog name: a u16 unit count at offset, then the units, all before limit.
  int64_t NameLength(const TParseBuffer& node, int64_t offset, int64_t limit) const;
  std::string NameText(const TParseBuffer& node, int64_t offset, int64_t limit) const;
  // One byte per unit: folded on a case-insensitive tree with ignored units dropped, 1..127 as
  // themselves, any other unit as 0xFF.
  std::string NameAscii(const TParseBuffer& node, int64_t offset, int64_t limit) const;

  bool CaseSensitive() const { return caseSensitive_; }

 protected:
  void CheckKeyLimits() override;

 private:
  bool caseSensitive_ = false;
};
