#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ui/orlix/dom/Orlix.HtmlParser.h"
#include "ui/orlix/dom/Orlix.HtmlTreeText.h"
#include "ui/orlix/dom/Orlix.StringId.h"

namespace {

struct TTreeCase {
  std::string Name, Data, Document;
};

// Reads trees.dat: #name, #data (without its last newline) and #document (up to a blank line).
std::vector<TTreeCase> LoadTreeCases() {
  std::ifstream in(std::string(PNX_SOURCE_DIR) + "/tests/orlix/dom/trees.dat");
  std::vector<TTreeCase> cases;
  std::string line, section;
  std::vector<std::string> data;
  auto finish = [&] {
    if (cases.empty()) return;
    std::string joined;
    for (size_t i = 0; i < data.size(); ++i) joined += (i ? "\n" : "") + data[i];
    cases.back().Data = joined;
    data.clear();
  };
  while (std::getline(in, line)) {
    if (line == "#name" || line == "#data" || line == "#document") {
      if (line == "#name") {
        finish();
        cases.emplace_back();
      }
      section = line;
      continue;
    }
    if (cases.empty()) continue;
    if (section == "#name" && cases.back().Name.empty())
      cases.back().Name = line;
    else if (section == "#data")
      data.push_back(line);
    else if (section == "#document" && !line.empty())
      cases.back().Document += line + "\n";
  }
  finish();
  return cases;
}

class OrlixTreeConstruction : public testing::TestWithParam<TTreeCase> {};

TEST_P(OrlixTreeConstruction, BuildsTheExpectedTree) {
  EXPECT_EQ(ParseToTreeText(GetParam().Data), GetParam().Document) << GetParam().Data;
}

INSTANTIATE_TEST_SUITE_P(Trees, OrlixTreeConstruction, testing::ValuesIn(LoadTreeCases()),
                         [](const testing::TestParamInfo<TTreeCase>& info) { return info.param.Name; });

TEST(OrlixTreeConstructionData, HasItsCases) { EXPECT_GE(LoadTreeCases().size(), 100u); }

const TOrlixHtmlNode* Child(const TOrlixHtmlNode* n, std::string_view name) {
  for (const auto* c : n->Children)
    if (c->Kind == nkElement && c->Name == name) return c;
  return nullptr;
}

const TOrlixHtmlNode* Body(const TOrlixHtmlNode& doc) { return Child(Child(&doc, "html"), "body"); }

// Follows the first element child named name as deep as it goes; answers the depth and the last.
int ChainDepth(const TOrlixHtmlNode* n, std::string_view name, const TOrlixHtmlNode** last) {
  int depth = 0;
  while (const TOrlixHtmlNode* next = Child(n, name)) {
    n = next;
    ++depth;
  }
  *last = n;
  return depth;
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(OrlixTreeBuilder, QuirksModeFromTheDoctype) {
  const struct {
    const char* Html;
    TOrlixQuirksMode Mode;
  } cases[] = {
      {"", qmQuirks},
      {"<p>", qmQuirks},
      {"<!DOCTYPE html>", qmNoQuirks},
      {"<!doctype HTML>", qmNoQuirks},
      {"<!DOCTYPE htm>", qmQuirks},
      {"<!DOCTYPE>", qmQuirks},
      {"<!DOCTYPE html PUBLIC>", qmQuirks},
      {"<!DOCTYPE html SYSTEM>", qmQuirks},
      {"<!DOCTYPE html bogus>", qmQuirks},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", qmQuirks},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">",
       qmLimitedQuirks},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\">", qmQuirks},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">", qmNoQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"x\">", qmLimitedQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Frameset//EN\">", qmLimitedQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">", qmQuirks},
      {"<!DOCTYPE html PUBLIC '-//IETF//DTD HTML 2.0//EN'>", qmQuirks},
      {"<!DOCTYPE html PUBLIC \"-//IETF//DTD HTML 2.1E//EN\">", qmNoQuirks},
      {"<!DOCTYPE html PUBLIC \"-//IETF//DTD HTML 3//EN\">", qmNoQuirks},
      {"<!DOCTYPE html PUBLIC \"HTML\">", qmQuirks},
      {"<!DOCTYPE html SYSTEM \"http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd\">", qmQuirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\" \"x\">", qmQuirks},
      {"<!-- first --><!DOCTYPE html>", qmNoQuirks},
      {"x<!DOCTYPE html>", qmQuirks},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.Html)->QuirksMode, c.Mode) << c.Html;
}

TEST(OrlixTreeBuilder, DepthGuardCapsTheStackAndSwallowsMatchingEndTags) {
  const std::string open = Repeat("<div>", 600);
  const TOrlixHtmlNode* innermost;
  // 510 divs under html and body make a stack of 512; text lands in the innermost.
  auto doc = Parse(open + "x");
  EXPECT_EQ(ChainDepth(Body(*doc), "div", &innermost), 510);
  ASSERT_EQ(innermost->Children.size(), 1u);
  EXPECT_EQ(innermost->Children[0]->Data, "x");
  // The first 64 end tags belong to recorded dropped start tags and close nothing.
  doc = Parse(open + Repeat("</div>", 64) + "x");
  ChainDepth(Body(*doc), "div", &innermost);
  EXPECT_EQ(innermost->Children.size(), 1u);
  doc = Parse(open + Repeat("</div>", 65) + "x");
  ChainDepth(Body(*doc), "div", &innermost);
  EXPECT_TRUE(innermost->Children.empty());
  // The remaining 536 close all 510 divs; the rest are ignored.
  doc = Parse(open + Repeat("</div>", 600) + "<p>z");
  ASSERT_NE(Child(Body(*doc), "p"), nullptr);
  // Void and raw-text elements still get in beyond the limit, up to 520 open elements.
  doc = Parse(open + "<br><img><title>t</title><span>s</span>");
  ChainDepth(Body(*doc), "div", &innermost);
  EXPECT_NE(Child(innermost, "br"), nullptr);
  EXPECT_NE(Child(innermost, "title"), nullptr);
  EXPECT_EQ(Child(innermost, "span"), nullptr);
  // The record is forgotten once the stack falls below the limit: an end tag that comes when the
  // stack is at the limit again closes its element.
  doc = Parse(Repeat("<div>", 509) + "<span>" + Repeat("<div>", 3) + "</span><span></div>x");
  EXPECT_EQ(ChainDepth(Body(*doc), "div", &innermost), 509);
  ASSERT_EQ(innermost->Children.size(), 2u);  // the spans
  EXPECT_TRUE(innermost->Children[1]->Children.empty());
  EXPECT_EQ(innermost->Parent->Children.back()->Data, "x");
}

TEST(OrlixTreeBuilder, DeepFormattingAndTemplatesEndCleanly) {
  // Misnested formatting elements far beyond the limits: reconstruction stops at the depth guard
  // and the adoption agency at its bounds; the tree must still come out whole.
  auto doc = Parse(Repeat("<b><i><p>", 400) + "x" + Repeat("</b></i></p>", 400) + "y");
  EXPECT_NE(Body(*doc), nullptr);
  doc = Parse(Repeat("<template>", 700) + "x");
  const TOrlixHtmlNode* innermost;
  EXPECT_EQ(ChainDepth(Child(Child(doc.get(), "html"), "head"), "template", &innermost), 510);
  doc = Parse(Repeat("<table><tr><td>", 300) + "<select>" + Repeat("<option>", 300));
  EXPECT_NE(Body(*doc), nullptr);
}

TEST(OrlixTreeBuilder, FormattingListKeepsTheLastSixteen) {
  std::string html = "<p>";
  for (int i = 1; i <= 20; ++i) html += "<b id=" + std::to_string(i) + ">";
  auto doc = Parse(html + "x</p>y");
  // After the p closes, the sixteen remembered b elements (ids 5..20) are rebuilt around y.
  const TOrlixHtmlNode* n = Body(*doc);
  std::vector<std::string> ids;
  while (const TOrlixHtmlNode* b = Child(n, "b")) {
    ids.push_back(b->GetAttribute("id"));
    n = b;
  }
  ASSERT_EQ(ids.size(), 16u);
  EXPECT_EQ(ids.front(), "5");
  EXPECT_EQ(ids.back(), "20");
  ASSERT_EQ(n->Children.size(), 1u);
  EXPECT_EQ(n->Children[0]->Data, "y");
}

TEST(OrlixTreeBuilder, NullCharactersAndLineBreaks) {
  EXPECT_EQ(ParseToTreeText(std::string("<svg>a\0b</svg>c\0d<table>\0</table>", 31)),
            "| <html>\n|   <head>\n|   <body>\n|     <svg svg>\n|       \"a\xEF\xBF\xBD"
            "b\"\n|     \"cd\"\n|     <table>\n");
  EXPECT_EQ(ParseToTreeText("a\r\nb\rc<textarea>\r\nx</textarea>"),
            "| <html>\n|   <head>\n|   <body>\n|     \"a\nb\nc\"\n|     <textarea>\n|       \"x\"\n");
  EXPECT_EQ(ParseToTreeText(std::string("<title>\0</title><p a\0b='\0'>", 28)),
            "| <html>\n|   <head>\n|     <title>\n|       \"\xEF\xBF\xBD\"\n|   <body>\n|     <p>\n"
            "|       a\xEF\xBF\xBD"
            "b=\"\xEF\xBF\xBD\"\n");
}

TEST(OrlixTreeBuilder, TextNodesAreTypedAndMerged) {
  auto doc = Parse("<p> \t</p><p>a<!--c-->b</p><p>x<b></b>y</p>");
  const auto* body = Body(*doc);
  ASSERT_EQ(body->Children.size(), 3u);
  EXPECT_EQ(body->Children[0]->Children[0]->Kind, nkWhitespace);
  EXPECT_EQ(body->Children[1]->Children.size(), 3u);
  EXPECT_EQ(body->Children[1]->Children[0]->Kind, nkText);
  // Whitespace that gets text appended becomes a text node.
  doc = Parse("<table><tr><td> </td></tr></table>");
  doc = Parse("<p> <!---->");
  EXPECT_EQ(Child(Body(*doc), "p")->Children[0]->Kind, nkWhitespace);
  doc = Parse("<div> </div>");
  auto* div = const_cast<TOrlixHtmlNode*>(Child(Body(*doc), "div"));
  ASSERT_EQ(div->Children.size(), 1u);
  EXPECT_EQ(div->Children[0]->Kind, nkWhitespace);
  doc = Parse("<p> <span></span>x</p>");
  EXPECT_EQ(Child(Body(*doc), "p")->Children.back()->Kind, nkText);
}

TEST(OrlixTreeBuilder, NodeOperations) {
  TOrlixHtmlNode parent(nkElement), other(nkElement);
  auto* a = new TOrlixHtmlNode(nkText);
  auto* b = new TOrlixHtmlNode(nkComment);
  auto* c = new TOrlixHtmlNode(nkElement);
  parent.AppendChild(a);
  parent.InsertBefore(b, a);
  other.AppendChild(c);
  parent.InsertBefore(c, &other);  // a reference that is no child: appended
  ASSERT_EQ(parent.Children.size(), 3u);
  EXPECT_EQ(parent.Children[0], b);
  EXPECT_EQ(parent.Children[2], c);
  EXPECT_TRUE(other.Children.empty());
  EXPECT_EQ(c->Parent, &parent);
  other.MoveChildrenFrom(&parent);
  EXPECT_EQ(other.Children.size(), 3u);
  EXPECT_EQ(a->Parent, &other);
  other.RemoveChild(b);
  EXPECT_EQ(b->Parent, nullptr);
  delete b;
  c->Name = "x";
  c->Attributes = {{"k", "1"}, {"k", "2"}};
  EXPECT_EQ(c->GetAttribute("k"), "1");
  EXPECT_EQ(c->GetAttribute("K"), "");
  EXPECT_FALSE(c->HasAttribute("z"));
  std::unique_ptr<TOrlixHtmlNode> clone(c->Clone());
  EXPECT_EQ(clone->Name, "x");
  EXPECT_EQ(clone->Attributes.size(), 2u);
  EXPECT_EQ(clone->Parent, nullptr);
  EXPECT_TRUE(clone->Children.empty());
}

TEST(OrlixTreeBuilder, KnownTagIds) {
  EXPECT_EQ(HtmlTagId("div"), 37);
  EXPECT_EQ(HtmlTagId("annotation-xml"), 151);
  EXPECT_EQ(HtmlTagId("font"), 248);  // the id of the text "font"
  EXPECT_EQ(HtmlTagId("DIV"), -1);
  EXPECT_EQ(HtmlTagId("-tag-before"), -1);
  EXPECT_EQ(HtmlTagId("custom-element"), -1);
  // A name that the string-id table holds, from the start or added at run time, is no tag.
  EXPECT_EQ(HtmlTagId("color"), -1);
  EXPECT_EQ(HtmlTagId(""), -1);
  InternName("orlix-test-custom-tag");
  EXPECT_EQ(HtmlTagId("orlix-test-custom-tag"), -1);
  auto doc = Parse("<custom-el>a</custom-el>b<font>c</font>");
  EXPECT_EQ(Child(Body(*doc), "custom-el")->TagId, -1);
  EXPECT_EQ(Child(Body(*doc), "font")->TagId, 248);
  // Every predefined name, and names one edit away from each, against a plain map of the tag
  // names: the lookup must find each tag through its collisions and nothing else.
  std::map<std::string, int32_t> tags{{"font", 248}};
  for (int32_t id = 0; id <= 151; ++id) tags.emplace(PredefinedIdName(id), id);
  for (int32_t id = 0; id < OrlixPredefinedIdCount; ++id) {
    const std::string name = PredefinedIdName(id);
    std::vector<std::string> probes{name, name + "s", "x" + name, name.substr(1), name.substr(0, name.size() - 1)};
    for (size_t i = 0; i < name.size(); ++i) probes.push_back(name.substr(0, i) + "q" + name.substr(i + 1));
    for (const std::string& probe : probes) {
      const auto it = tags.find(probe);
      EXPECT_EQ(HtmlTagId(probe), it == tags.end() ? -1 : it->second) << probe;
    }
  }
}

TEST(OrlixTreeBuilder, LaterHtmlAndBodyTagsAddOnlyNewAttributes) {
  std::string html = "<html a=1><body b=1>";
  for (int i = 0; i < 40; ++i)
    html += "<html a=2 n" + std::to_string(i) + "=x><body b=2 m" + std::to_string(i % 20) + "=y>";
  auto doc = Parse(html);
  const auto* root = Child(doc.get(), "html");
  EXPECT_EQ(root->GetAttribute("a"), "1");
  EXPECT_EQ(root->Attributes.size(), 41u);
  EXPECT_EQ(Body(*doc)->GetAttribute("b"), "1");
  EXPECT_EQ(Body(*doc)->Attributes.size(), 21u);
  // Formatting elements with many attributes still count as the same for the list's cap.
  std::string many;
  for (int i = 0; i < 40; ++i) many += " k" + std::to_string(i) + "=v";
  doc = Parse("<p>" + Repeat("<b" + many + ">", 4) + "x</p>y");
  const TOrlixHtmlNode* last;
  EXPECT_EQ(ChainDepth(Body(*doc), "b", &last), 3);
  EXPECT_EQ(last->Attributes.size(), 40u);
}

// The count of open p elements answers "no p in button scope" without walking the stack: random
// pages of tags that open, close, move and clone p elements (the adoption of formatting elements,
// foreign content, tables, frameset, templates, the end tags that close a p) give the tree of the
// full walk. A count that missed one way a p leaves the stack closes no p at a later div, or one
// too many.
TEST(OrlixTreeBuilderRandom, OpenPCountGivesTheTreeOfTheFullWalk) {
  static const char* const kPieces[] = {
      "<p>",      "</p>",      "<div>",     "</div>",     "<b>",         "</b>",     "<a>",       "</a>",
      "<i>",      "</i>",      "<button>",  "</button>",  "<table>",     "</table>", "<td>",      "<tr>",
      "<svg>",    "</svg>",    "<math>",    "<template>", "</template>", "<ul>",     "<li>",      "<h1>",
      "</h1>",    "<span>",    "</span>",   "<frameset>", "<select>",    "<option>", "</body>",   "<nobr>",
      "<object>", "</object>", "x",         " ",          "<hr>",        "<pre>",    "<dd>",      "</dd>",
      "<form>",   "</form>",   "<marquee>", "</html>",    "<br>",        "</br>",    "<caption>", "<foreignObject>",
  };
  std::mt19937 rng(20261226);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1), length(1, 40);
  for (int page = 0; page < 3000; ++page) {
    std::string html = page % 2 ? "<!DOCTYPE html>" : "";
    for (size_t n = length(rng); n > 0; --n) html += kPieces[piece(rng)];
    SetOpenPCountShortcut(false);
    const std::string walked = ParseToTreeText(html);
    SetOpenPCountShortcut(true);
    ASSERT_EQ(ParseToTreeText(html), walked) << html;
  }
}
