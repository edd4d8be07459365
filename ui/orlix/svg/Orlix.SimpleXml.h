// A small, lenient XML reader for SVG text. It keeps elements and text, drops comments, processing
// instructions and declarations, decodes the five predefined entities and numeric character
// references, strips namespace prefixes (everything up to the first colon) from element and
// attribute names, and never reports an error: what it cannot make sense of it skips. Missing end
// tags end elements at the end of input and end tags are not matched by name. Nesting deeper than
// 256 elements is skipped, so hostile input cannot exhaust the stack.
//
// Text is UTF-8 throughout; names and values are copied out of the input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr int kXmlMaxDepth = 256;
constexpr int kXmlMaxEntityName = 32;

enum : uint8_t { ntElement = 0, ntText = 1 };

class TDOMNode {
 public:
  TDOMNode() = default;
  virtual ~TDOMNode();
  TDOMNode(const TDOMNode&) = delete;
  TDOMNode& operator=(const TDOMNode&) = delete;

  // Links the child as the last child; the node owns it from then on.
  void AppendChild(std::unique_ptr<TDOMNode> Child);

  uint8_t NodeType = ntElement;
  std::string NodeValue;  // the text of a text node
  TDOMNode* FirstChild = nullptr;
  TDOMNode* LastChild = nullptr;
  TDOMNode* NextSibling = nullptr;
  TDOMNode* PreviousSibling = nullptr;
  TDOMNode* ParentNode = nullptr;

 private:
  std::vector<std::unique_ptr<TDOMNode>> children_;
};

class TDOMElement : public TDOMNode {
 public:
  // The value of the first attribute of that local name (letter case counts), or empty.
  const std::string& GetAttribute(std::string_view Name) const;
  bool HasAttribute(std::string_view Name) const;

  std::string TagName;                 // local name, letter case as written
  std::vector<std::string> AttrNames;  // local names in document order, duplicates kept
  std::vector<std::string> AttrValues;
};

class TXMLDocument {
 public:
  std::unique_ptr<TDOMElement> DocumentElement;
};

inline bool IsElementNode(const TDOMNode* n) { return n != nullptr && n->NodeType == ntElement; }
inline TDOMElement* AsElement(TDOMNode* n) { return IsElementNode(n) ? static_cast<TDOMElement*>(n) : nullptr; }
inline const TDOMElement* AsElement(const TDOMNode* n) {
  return IsElementNode(n) ? static_cast<const TDOMElement*>(n) : nullptr;
}

// Null when the text is empty or holds no root element. A UTF-8 byte-order mark is dropped.
std::unique_ptr<TXMLDocument> ParseXml(std::string_view Text);
