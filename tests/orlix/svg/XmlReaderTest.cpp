// The small XML reader: what it keeps, what it skips and how it decodes, as a table of inputs and
// the tree each one gives (elements as name[attr=value,...]{children}, text quoted).
#include <gtest/gtest.h>

#include <string>

#include "ui/orlix/svg/Orlix.SimpleXml.h"

namespace {

// Checks the tree that ParseXml builds by flattening it to one string and comparing that with the
// expected text. Read parses and prints the root, then hands its content to Dump, which walks the
// siblings and recurses into each element that has children. Siblings are joined without a
// separator, so a g followed by a text prints as "gtext". The last two tests build their input in
// loops or by repetition.
std::string Dump(const TDOMNode* n) {
  std::string out;
  for (const TDOMNode* c = n->FirstChild; c; c = c->NextSibling) {
    if (c->NodeType == ntText) {
      out += "'" + c->NodeValue + "'";
      continue;
    }
    const auto* e = static_cast<const TDOMElement*>(c);
    out += e->TagName;
    if (!e->AttrNames.empty()) {
      out += "[";
      for (size_t i = 0; i < e->AttrNames.size(); ++i) out += (i ? "," : "") + e->AttrNames[i] + "=" + e->AttrValues[i];
      out += "]";
    }
    if (e->FirstChild) out += "{" + Dump(e) + "}";
  }
  return out;
}

// A null document gives "(none)", so inputs without a root element fit in the same table as the
// others. The raw root pointer is used only while doc is alive.
std::string Read(const std::string& text) {
  const std::unique_ptr<TXMLDocument> doc = ParseXml(text);
  if (!doc) return "(none)";
  TDOMElement* root = doc->DocumentElement.get();
  std::string out = root->TagName;
  if (!root->AttrNames.empty()) {
    out += "[";
    for (size_t i = 0; i < root->AttrNames.size(); ++i)
      out += (i ? "," : "") + root->AttrNames[i] + "=" + root->AttrValues[i];
    out += "]";
  }
  if (root->FirstChild) out += "{" + Dump(root) + "}";
  return out;
}

struct TXmlCase {
  const char* Name;
  std::string Text;
  const char* Tree;
};

class XmlReader : public testing::TestWithParam<TXmlCase> {};

TEST_P(XmlReader, Reads) { EXPECT_EQ(Read(GetParam().Text), GetParam().Tree); }

// In EntitiesDecodedOnce, "&amp;lt;" gives "&lt;" and is not decoded again, while &#55296; is
// 0xD800, a lone surrogate, and turns into U+FFFD. In EndTagsNotMatched, "</x>" closes the open b
// whatever its name, so y lands in a.
const TXmlCase kCases[] = {
    {"Prolog", "\xEF\xBB\xBF<?xml version='1.0'?><!-- c --><!DOCTYPE svg [<!ENTITY a '<x>'>]>\n<svg/>", "svg"},
    {"PrefixesStripped", "<svg:svg xlink:href='#a' xml:space='preserve'/>", "svg[href=#a,space=preserve]"},
    {"BareAndDuplicateAttributes", "<a checked x='1' x='2'/>", "a[checked=checked,x=1,x=2]"},
    {"EntitiesDecodedOnce", "<a t='&amp;lt;&#x41;&#65;'>&#55296;&nbsp;&lt;</a>", "a[t=&lt;AA]{'\xEF\xBF\xBD&nbsp;<'}"},
    {"AstralCharacter", "<a>&#128512;</a>", "a{'\xF0\x9F\x98\x80'}"},
    {"BlankTextKeptOnlyInText", "<svg> <g> </g><text> <tspan> </tspan></text></svg>", "svg{gtext{' 'tspan{' '}}}"},
    {"CData", "<a><![CDATA[<b>&amp;]]></a>", "a{'<b>&amp;'}"},
    {"MissingEndTags", "<a><b><c>x", "a{b{c{'x'}}}"},
    {"EndTagsNotMatched", "<a><b></x>y</a>", "a{b'y'}"},
    {"OnlyText", "just text", "(none)"},
    {"Empty", "", "(none)"},
    {"UnquotedValueBecomesNames", "<a x=1 y='2'/>", "a[x=,1=1,y=2]"},
};

// GoogleTest needs these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, XmlReader, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TXmlCase>& info) { return std::string(info.param.Name); });

TEST(XmlReaderLimits, LongReferenceStaysLiteral) {
  const std::string name(40, 'b');
  EXPECT_EQ(Read("<a>&" + name + ";</a>"), "a{'&" + name + ";'}");
}

TEST(XmlReaderLimits, ContentBeyondTheDepthLimitIsSkipped) {
  std::string text;
  // One g more than the 256 that are kept, so the 257th and the rect inside it must both be
  // missing.
  for (int i = 0; i < 257; ++i) text += "<g>";
  text += "<rect/>";
  for (int i = 0; i < 257; ++i) text += "</g>";
  text = "<svg>" + text + "<circle/></svg>";
  const std::unique_ptr<TXMLDocument> doc = ParseXml(text);
  ASSERT_TRUE(doc);
  int depth = 0;
  const TDOMNode* n = doc->DocumentElement.get();
  // Goes down first children from the root, counting one for each g.
  while (n->FirstChild && n->FirstChild->NodeType == ntElement &&
         static_cast<const TDOMElement*>(n->FirstChild)->TagName == "g") {
    n = n->FirstChild;
    ++depth;
  }
  EXPECT_EQ(depth, 256);  // the 256th g is kept without its content
  EXPECT_EQ(n->FirstChild, nullptr);
  const TDOMNode* last = doc->DocumentElement->LastChild;
  ASSERT_TRUE(last);
  EXPECT_EQ(static_cast<const TDOMElement*>(last)->TagName, "circle");  // read normally after it
}

}  // namespace
