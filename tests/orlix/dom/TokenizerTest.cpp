#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ui/orlix/dom/Orlix.HtmlTokenizer.h"

namespace {

// The token stream as short descriptions: S:name a=v /, E:name, C:text, #:comment, D:doctype, EOF.
std::vector<std::string> Tokens(std::string_view html, TOrlixTokenizerState state = TOrlixTokenizerState::Data,
                                bool cdata = false) {
  TOrlixTokenizer t(html);
  t.SetState(state);
  t.SetCdataAllowed(cdata);
  std::vector<std::string> out;
  TOrlixToken tok;
  for (int guard = 0; guard < 1000; ++guard) {
    t.NextToken(tok);
    std::string d;
    switch (tok.Kind) {
      case tkStartTag:
      case tkEndTag:
        d = (tok.Kind == tkStartTag ? "S:" : "E:") + std::string(tok.Name);
        for (const auto& a : tok.Attributes) d += " " + a.Name + "=" + a.Value;
        if (tok.SelfClosing) d += " /";
        break;
      case tkCharacter:
        d = "C:" + tok.Data;
        break;
      case tkComment:
        d = "#:" + tok.Data;
        break;
      case tkDoctype:
        d = "D:" + std::string(tok.Name) + "|" + tok.PublicId + "|" + tok.SystemId + (tok.ForceQuirks ? "|quirks" : "");
        break;
      case tkEof:
        d = "EOF";
        break;
    }
    out.push_back(d);
    if (tok.Kind == tkEof) break;
  }
  return out;
}

// What a quoted attribute value reads as, character by character: CR and CR LF as LF, "&amp;"
// as '&', NUL and the byte 0xFF (no UTF-8) as U+FFFD.
std::string ReadQuotedValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\r') {
      out += '\n';
      if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
    } else if (v.substr(i, 5) == "&amp;") {
      out += '&';
      i += 4;
    } else if (v[i] == '\0' || v[i] == '\xFF') {
      out += "\xEF\xBF\xBD";
    } else {
      out += v[i];
    }
  }
  return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(OrlixTokenizer, TagsAndAttributes) {
  EXPECT_EQ(Tokens("<A HREF=x Href=y data-X='1' e=\"2\"/>t</A b=c>"),
            (V{"S:a href=x data-x=1 e=2 /", "C:t", "E:a b=c", "EOF"}));
  EXPECT_EQ(Tokens("<a =b c d=>"), (V{"S:a =b= c= d=", "EOF"}));
  EXPECT_EQ(Tokens("<a b='x'c>"), (V{"S:a b=x c=", "EOF"}));
  EXPECT_EQ(Tokens("</>x</ y><3 <"), (V{"C:x", "#: y", "C:<", "C:3", "C: ", "C:<", "EOF"}));
  EXPECT_EQ(Tokens("<div class=a"), (V{"EOF"}));  // an unterminated tag is dropped
  std::string many = "<p";
  for (int i = 0; i < 20; ++i) many += " n" + std::to_string(i % 5) + "=" + std::to_string(i);
  EXPECT_EQ(Tokens(many + ">"), (V{"S:p n0=0 n1=1 n2=2 n3=3 n4=4", "EOF"}));
  std::string wide = "<p";
  for (int i = 0; i < 40; ++i) wide += " a" + std::to_string(i % 30) + "=" + std::to_string(i);
  const auto wideTokens = Tokens(wide + ">");
  EXPECT_NE(wideTokens[0].find(" a29=29"), std::string::npos);
  EXPECT_EQ(wideTokens[0].find("=30"), std::string::npos);
}

// Quoted values of random pieces: runs of plain text among the characters that end a run (either
// quote, '&', CR, NUL, multi-byte characters and a byte that is no UTF-8) at every offset within
// the sixteen bytes that the tokenizer tests at once.
TEST(OrlixTokenizer, QuotedValuesOfRandomPieces) {
  using namespace std::string_view_literals;
  const std::string_view pieces[] = {"a"sv,        "bcdefgh"sv,      " "sv,   "&amp;"sv, "\r"sv, "\n"sv,  "\0"sv,
                                     "\xC3\xA9"sv, "\xE2\x82\xAC"sv, "=>/"sv, "\""sv,    "'"sv,  "\xFF"sv};
  std::mt19937 rng(811);
  for (int round = 0; round < 400; ++round) {
    const char quote = round % 2 ? '\'' : '"';
    std::string value;
    for (int n = std::uniform_int_distribution<int>(0, 30)(rng); n > 0; --n) {
      const std::string_view piece = pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)];
      if (piece != std::string_view(&quote, 1)) value += piece;
    }
    const std::string html = std::string("<p t=") + quote + value + quote + " u=" + quote + "z" + quote + ">";
    EXPECT_EQ(Tokens(html), (V{"S:p t=" + ReadQuotedValue(value) + " u=z", "EOF"})) << round;
  }
}

// What a tag or attribute name reads as: ASCII capitals lowered, NUL as U+FFFD.
std::string ReadName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '\0')
      out += "\xEF\xBF\xBD";
    else
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  return out;
}

// Tag and attribute names of random pieces: the plain runs that the name states copy at once
// among capitals, NUL, multi-byte characters and the marks that a name takes as they are ('"',
// '\'', '<', and '=' in a tag name), each way a name ends, and a start tag name compared as the
// last one by an RCDATA end tag.
TEST(OrlixTokenizer, NamesOfRandomPieces) {
  using namespace std::string_view_literals;
  const std::string_view pieces[] = {"a"sv,  "bcd"sv,  "XyZ"sv, "Q"sv,  "-_:"sv,      "09"sv,
                                     "\0"sv, "\"'<"sv, "=a"sv,  "?!"sv, "\xC3\x89"sv, "\xE2\x82\xAC"sv};
  const std::string_view ends[] = {">"sv, " >"sv, "\t>"sv, "\r\n>"sv, "/>"sv};
  std::mt19937 rng(4177);
  const auto piece = [&] { return pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)]; };
  for (int round = 0; round < 400; ++round) {
    std::string tag = round % 3 ? "d" : "D", attr = round % 2 ? "s" : "S";
    for (int n = std::uniform_int_distribution<int>(0, 6)(rng); n > 0; --n) tag += piece();
    for (int n = std::uniform_int_distribution<int>(0, 6)(rng); n > 0; --n) {
      const std::string_view p = piece();
      if (p.find('=') == std::string_view::npos) attr += p;  // '=' ends an attribute name
    }
    const std::string end(ends[static_cast<size_t>(round) % std::size(ends)]);
    const std::string self = end[end.size() - 2] == '/' ? " /" : "";
    EXPECT_EQ(Tokens("<" + tag + end + "<" + tag + " " + attr + "=v " + end + "</" + tag + end),
              (V{"S:" + ReadName(tag) + self, "S:" + ReadName(tag) + " " + ReadName(attr) + "=v" + self,
                 "E:" + ReadName(tag) + self, "EOF"}))
        << round;
    // A name ending at the end of the input leaves no tag.
    EXPECT_EQ(Tokens("<" + tag), (V{"EOF"})) << round;
    EXPECT_EQ(Tokens("<p " + attr), (V{"EOF"})) << round;
  }
  // The last start tag name is what an RCDATA end tag must match, whatever case it came in.
  for (const auto& [name, closes] : {std::pair{"TiTle"sv, true}, {"title"sv, true}, {"titlex"sv, false}}) {
    const std::string html = "<" + std::string(name) + " a=b>x</TITLE>";
    TOrlixTokenizer t(html);
    TOrlixToken tok;
    t.NextToken(tok);
    t.SetState(TOrlixTokenizerState::Rcdata);
    t.NextToken(tok);
    t.NextToken(tok);
    EXPECT_EQ(tok.Kind == tkEndTag && tok.Name == "title", closes) << name;
  }
}

TEST(OrlixTokenizer, CharacterRuns) {
  // Runs split where the tree builder would treat the characters differently.
  EXPECT_EQ(Tokens("ab  cd\n"), (V{"C:ab", "C:  ", "C:cd", "C:\n", "EOF"}));
  EXPECT_EQ(Tokens("a\r\nb\rc"), (V{"C:a", "C:\n", "C:b", "C:\n", "C:c", "EOF"}));
  EXPECT_EQ(Tokens("\xC3\xA9\xFF"
                   "x"),
            (V{"C:\xC3\xA9\xEF\xBF\xBD"
               "x",
               "EOF"}));
  EXPECT_EQ(Tokens(std::string("a\0b", 3)), (V{"C:a", "C:", "C:b", "EOF"}));
  EXPECT_EQ(Tokens(std::string("a\0b", 3), TOrlixTokenizerState::Rcdata), (V{"C:a", "C:\xEF\xBF\xBD", "C:b", "EOF"}));
}

TEST(OrlixTokenizer, CharacterReferences) {
  EXPECT_EQ(Tokens("&notit;"), (V{"C:\xC2\xAC", "C:it;", "EOF"}));
  EXPECT_EQ(Tokens("<a t='&notit;' u=&not v=&not= w=&amp;x>"), (V{"S:a t=&notit; u=\xC2\xAC v=&not= w=&x", "EOF"}));
  EXPECT_EQ(Tokens("&amp"), (V{"C:&", "EOF"}));
  EXPECT_EQ(Tokens("&#x;&#;&# "), (V{"C:&", "C:#x;", "C:&", "C:#;", "C:&", "C:#", "C: ", "EOF"}));
  EXPECT_EQ(Tokens("&#99999999;"), (V{"C:\xEF\xBF\xBD", "EOF"}));
  EXPECT_EQ(Tokens("&#x1F600;&#X41&#128;&#129;"),
            (V{"C:\xF0\x9F\x98\x80", "C:A", "C:\xE2\x82\xAC", "C:\xC2\x81", "EOF"}));
  const std::string longName = "&" + std::string(40, 'a') + ";";
  EXPECT_EQ(Tokens(longName), (V{"C:&", "C:" + longName.substr(1), "EOF"}));
  EXPECT_EQ(Tokens("&NotEqualTilde;"), (V{"C:\xE2\x89\x82\xCC\xB8", "EOF"}));
  EXPECT_EQ(Tokens("&amp;", TOrlixTokenizerState::Rawtext), (V{"C:&amp;", "EOF"}));
  EXPECT_EQ(Tokens("&lt;", TOrlixTokenizerState::Rcdata), (V{"C:<", "EOF"}));
}

TEST(OrlixTokenizer, CommentsAndDoctypes) {
  EXPECT_EQ(Tokens("<!--a-- b--!-->"), (V{"#:a-- b--!", "EOF"}));
  EXPECT_EQ(Tokens("<!-->x<!--->"), (V{"#:", "C:x", "#:", "EOF"}));
  EXPECT_EQ(Tokens("<!--x"), (V{"#:x", "EOF"}));
  EXPECT_EQ(Tokens("<!x>"), (V{"#:x", "EOF"}));
  EXPECT_EQ(Tokens("<![CDATA[a]]>"), (V{"#:[CDATA[a]]", "EOF"}));
  EXPECT_EQ(Tokens("<![CDATA[a]]]>", TOrlixTokenizerState::Data, true), (V{"C:a", "C:]", "EOF"}));
  EXPECT_EQ(Tokens("<![CDATA[a", TOrlixTokenizerState::Data, true), (V{"C:a", "EOF"}));
  EXPECT_EQ(Tokens("<!doctype HTML>"), (V{"D:html||", "EOF"}));
  EXPECT_EQ(Tokens("<!DOCTYPE html PUBLIC>"), (V{"D:html|||quirks", "EOF"}));
  EXPECT_EQ(Tokens("<!DOCTYPE html public 'p' \"s\">"), (V{"D:html|p|s", "EOF"}));
  EXPECT_EQ(Tokens("<!DOCTYPE html SYSTEM 's' junk>"), (V{"D:html||s", "EOF"}));
  EXPECT_EQ(Tokens("<!DOCTYPE html PUBLIC \"p>"), (V{"D:html|p||quirks", "EOF"}));
  EXPECT_EQ(Tokens("<!DOCTYPE"), (V{"D:|||quirks", "EOF"}));
  EXPECT_EQ(Tokens("<!DOCTYPE html x>"), (V{"D:html|||quirks", "EOF"}));
}

TEST(OrlixTokenizer, RawTextStates) {
  using namespace std::string_view_literals;
  EXPECT_EQ(Tokens("a</title x>b", TOrlixTokenizerState::Rcdata), (V{"C:a", "C:</title", "C: ", "C:x>b", "EOF"}));
  // Only the last start tag name closes RCDATA.
  TOrlixTokenizer t("<title>a</titlex></title x=1>");
  TOrlixToken tok;
  t.NextToken(tok);
  ASSERT_EQ(tok.Kind, tkStartTag);
  t.SetState(TOrlixTokenizerState::Rcdata);
  std::vector<std::string> rest;
  do {
    t.NextToken(tok);
    rest.push_back(tok.Kind == tkCharacter ? "C:" + tok.Data
                   : tok.Kind == tkEndTag  ? "E:" + std::string(tok.Name)
                                           : "?");
  } while (tok.Kind != tkEof && rest.size() < 20);
  EXPECT_EQ(rest, (V{"C:a", "C:</titlex", "C:>", "E:title", "?"}));
  // A start tag name with a capital is read into the tokenizer's buffer, where the end tag names
  // after it are read too: it must stay the last start tag name, so an end tag of another name
  // of its length is still text.
  for (const auto& [html, expected] :
       {std::pair{"<TITLE>a</ABCDE>b</Title>"sv, V{"C:a", "C:</ABCDE", "C:>b", "E:title", "?"}},
        {"<tiTle>a</TITLEX></title>"sv, V{"C:a", "C:</TITLEX", "C:>", "E:title", "?"}},
        {"<title>a</TITLE>"sv, V{"C:a", "E:title", "?"}}}) {
    TOrlixTokenizer r(html);
    r.NextToken(tok);
    r.SetState(TOrlixTokenizerState::Rcdata);
    rest.clear();
    do {
      r.NextToken(tok);
      rest.push_back(tok.Kind == tkCharacter ? "C:" + tok.Data
                     : tok.Kind == tkEndTag  ? "E:" + std::string(tok.Name)
                                             : "?");
    } while (tok.Kind != tkEof && rest.size() < 20);
    EXPECT_EQ(rest, expected) << html;
  }
  EXPECT_EQ(Tokens("<!--", TOrlixTokenizerState::ScriptData), (V{"C:<!", "C:-", "C:-", "EOF"}));
  EXPECT_EQ(Tokens("<b>&lt;", TOrlixTokenizerState::Plaintext), (V{"C:<b>&lt;", "EOF"}));
}
