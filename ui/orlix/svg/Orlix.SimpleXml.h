// A small XML reader for SVG text: elements with their attributes, text and CDATA, character and
// the five predefined entity references. Namespace prefixes are dropped from element and
// attribute names (everything up to the first colon), declarations, processing instructions and
// comments are skipped. It never raises: malformed input ends the reading, and what was read up to
// there is kept; a document without a root element gives null.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct TOrlixXmlNode {
  bool IsText = false;
  std::string Name;  // element name without prefix; empty for text
  std::string Text;  // text content of a text node
  std::vector<std::pair<std::string, std::string>> Attributes;
  std::vector<std::unique_ptr<TOrlixXmlNode>> Children;
  TOrlixXmlNode* Parent = nullptr;

  // The attribute's value, or fallback when the element has none of that name.
  const std::string& GetAttr(const std::string& name, const std::string& fallback) const;
  bool HasAttr(const std::string& name) const;
};

// Limits that bound the work on hostile input.
constexpr int kXmlMaxDepth = 256;
constexpr size_t kXmlMaxNodes = 200000;

std::unique_ptr<TOrlixXmlNode> ParseXml(const char* data, size_t length);
