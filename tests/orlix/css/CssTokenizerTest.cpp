#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/orlix/css/CssTestSupport.h"
#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.CssTokenizer.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

struct TokenCase {
  const char* name;
  std::string text;
  std::string expected;
};

class CssTokenizerTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(CssTokenizerTable, TokensAndTheirSourceText) {
  const TokenCase& c = GetParam();
  TOrlixCssTokenList tokens = CssTokenize(c.text);
  EXPECT_EQ(DescribeCssTokens(tokens), c.expected);
  // Every token carries its source slice, so without comments the list prints back to the
  // preprocessed text.
  if (c.text.find("/*") == std::string::npos) {
    EXPECT_EQ(CssTokensToString(tokens, 0, -1, false), NormalizeCssNewlines(c.text));
  }
}

const TokenCase kTokenCases[] = {
    {"CommentBetweenIdents", "a/*x*/b", "ident(a) ident(b)"},
    {"UnclosedCommentEndsList", "a /* never closed", "ident(a) ws"},
    {"HexEscapeEatsOneSpace", "\\41 B", "ident(AB)"},
    {"ZeroEscapeIsReplacement", "\\0 x", "ident(\xEF\xBF\xBDx)"},
    {"TooLargeEscapeIsReplacement", "\\110000", "ident(\xEF\xBF\xBD)"},
    {"SurrogateEscapeIsReplacement", "\\D800", "ident(\xEF\xBF\xBD)"},
    {"UnquotedUrl", "url( a.png )", "url(a.png)"},
    {"QuotedUrlIsFunction", "URL( 'a.png')", "fn(URL) ws str(a.png) ')'"},
    {"SpaceInsideUrlIsBad", "url(a b) c", "badurl ws ident(c)"},
    {"ParenInsideUrlIsBad", "url(a(b) c", "badurl ws ident(c)"},
    {"UnclosedUrl", "url(abc", "url(abc)"},
    {"StringBrokenByNewline", "'ab\ncd'", "badstr ws ident(cd) str()"},
    {"StringLineContinuation", "'a\\\nb'", "str(ab)"},
    {"UnclosedString", "\"abc", "str(abc)"},
    {"StringEscape", "'\\27 x'", "str('x)"},
    // Strings are copied in plain runs between the characters that need a closer look.
    {"StringHoldsOtherQuote", "'say \"hi\" now'", "str(say \"hi\" now)"},
    {"StringEscapesBetweenRuns", "\"a\\62 c\\\"d\"e", "str(abc\"d) ident(e)"},
    {"StringNonAsciiBetweenRuns", "\"caf\xC3\xA9 x\xE2\x82\xAC\"", "str(caf\xC3\xA9 x\xE2\x82\xAC)"},
    {"StringRunToEnd", "\"abc def", "str(abc def)"},
    {"StringRunThenNewline", "\"abc\ndef\"", "badstr ws ident(def) str()"},
    {"StringWithTab", "\"tab\there\"", "str(tab\there)"},
    {"Integer", "12", "num(12)"},
    {"FractionAndExponent", "1.5e3 1e3", "num(1500f) ws num(1000f)"},
    {"BareExponentIsUnit", "1e", "dim(1,e)"},
    {"Percentage", "50%", "pct(50)"},
    {"SignedFractionDimension", "-.5em", "dim(-0.5f,em)"},
    {"PlusBeforeNegativeNumber", "+-1", "'+' num(-1)"},
    {"HugeNumberCapped", "1e31", "num(1e+30f)"},
    {"TinyNumberIsZero", "1e-61", "num(0f)"},
    {"HashNotIdent", "#1a", "hash(1a)"},
    {"HashIdent", "#a1", "idhash(a1)"},
    {"HashAlone", "# x", "'#' ws ident(x)"},
    {"CrLfIsOneNewline", "a\r\nb", "ident(a) ws ident(b)"},
    {"NulInName", std::string("a\0b", 3),
     "ident(a\xEF\xBF\xBD"
     "b)"},
    {"NoUnicodeRange", "U+26", "ident(U) num(26)"},
    {"CdoCdc", "<!-- -->", "cdo ws cdc"},
    {"AtKeyword", "@media", "at(media)"},
    {"AtAlone", "@ x", "'@' ws ident(x)"},
    {"LoneBackslashBeforeNewline", "\\\nx", "'\\' ws ident(x)"},
    {"CustomPropertyName", "--main-Color", "ident(--main-Color)"},
    {"MinusIdent", "-webkit-box", "ident(-webkit-box)"},
    {"LoneMinus", "- 1", "'-' ws num(1)"},
    {"Function", "rgb(1,2)", "fn(rgb) num(1) ',' num(2) ')'"},
    {"NonAsciiName", "caf\xC3\xA9", "ident(caf\xC3\xA9)"},
    {"MalformedUtf8",
     "a\xFF"
     "b",
     "ident(a\xEF\xBF\xBD"
     "b)"},
    {"StrayContinuationAfterSpace", "a \xB4x", "ident(a) ws ident(\xEF\xBF\xBDx)"},
    {"TruncatedSequence",
     "\xEC"
     "p",
     "ident(\xEF\xBF\xBDp)"},
    {"Punctuation", "a{b:c;}", "ident(a) '{' ident(b) ':' ident(c) ';' '}'"},
    // Plain numbers, hashes and dots are read by a shortcut that hands anything else over.
    {"PlainNumbersAndUnits", "7 2.5px 1.5% 8_x 7.e",
     "num(7) ws dim(2.5f,px) ws pct(1.5) ws dim(8,_x) ws num(7) '.' ident(e)"},
    {"UnitsTheShortcutHandsOver", "2-x 3px\\41  4e+2 5\xC3\xA9",
     "dim(2,-x) ws dim(3,pxA) ws num(400f) ws dim(5,\xC3\xA9)"},
    {"PlainHashes", "#-a #-1 #-- #a\\62 c #ab\xC3\xA9",
     "idhash(-a) ws hash(-1) ws idhash(--) ws idhash(abc) ws idhash(ab\xC3\xA9)"},
    {"DotsAndNumbers", ".5 .a a.b", "num(0.5f) ws '.' ident(a) ws ident(a) '.' ident(b)"},
    // Names are scanned 16 bytes at a time: runs ending on either side of a 16-byte step, at the
    // end of the text, and handed over at an escape or non-ASCII byte past the first step.
    {"LongNames", "abcdefghijklmnop abcdefghijklmnopq @abcdefghijklmnopqrstuvwxyz0123456789_-AB(",
     "ident(abcdefghijklmnop) ws ident(abcdefghijklmnopq) ws at(abcdefghijklmnopqrstuvwxyz0123456789_-AB) '('"},
    {"LongNamesHandedOver", "abcdefghijklmnopqrst\\41  x abcdefghijklmnopq\xC3\xA9 -abcdefghijklmnopqrstu(",
     "ident(abcdefghijklmnopqrstA) ws ident(x) ws ident(abcdefghijklmnopq\xC3\xA9) ws fn(-abcdefghijklmnopqrstu)"},
    {"NameAtTheEnd", "x abcdefghijklmnopqrstuvwxyz", "ident(x) ws ident(abcdefghijklmnopqrstuvwxyz)"},
    // Signs, custom names and at-keywords are read by shortcuts that hand the rest over.
    {"SignsAndNames", "+a +.5 +\xC3\xA9 -->x --x -x( -\\41  -.a -\xC3\xA9",
     "'+' ident(a) ws num(0.5f) ws '+' ident(\xC3\xA9) ws cdc ident(x) ws ident(--x) ws fn(-x) ws ident(-A) ws '-' "
     "'.' ident(a) ws ident(-\xC3\xA9)"},
    {"AtKeywordForms", "@-a @--b @-1 @\\41  @-\\41  @ab\xC3\xA9",
     "at(-a) ws at(--b) ws '@' num(-1) ws at(A) ws at(-A) ws at(ab\xC3\xA9)"},
    {"PlainUrlBodies", "url(a.png)url()URL(b)url(c\"d) url(e", "url(a.png) url() url(b) badurl ws url(e)"},
    {"Slashes", "a/b / /*c*//d", "ident(a) '/' ident(b) ws '/' ws '/' ident(d)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CssTokenizerTable, ::testing::ValuesIn(kTokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CssTokenizer, NumberTypeFlags) {
  TOrlixCssTokenList t = CssTokenize("12 1.5 1e3 50%");
  ASSERT_EQ(t.size(), 7u);
  EXPECT_FALSE(t[0]->IsNumberType);
  EXPECT_TRUE(t[2]->IsNumberType);
  EXPECT_TRUE(t[4]->IsNumberType);
  EXPECT_FALSE(t[6]->IsNumberType);
}

TEST(CssTokenizer, TokensKeepTheirExactSource) {
  TOrlixCssTokenList t = CssTokenize("a  \\41 B url( x ) 'q'");
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0]->Text(), "a");
  EXPECT_EQ(t[1]->Text(), "  ");
  EXPECT_EQ(t[2]->Text(), "\\41 B");
  EXPECT_EQ(t[4]->Text(), "url( x )");
  EXPECT_EQ(t[6]->Text(), "'q'");
}

// Token texts are views into text the list owns: they must stay valid after the caller's string
// and the tokenizer's buffer are gone (the buffer is reused by the next run), through copies
// and moves, and for tokens added with texts of their own.
TEST(CssTokenizer, TokenTextsOutliveTheirSource) {
  TOrlixCssTokenList kept;
  {
    std::string text = "first-word \"quoted\"";
    TOrlixCssTokenList t = CssTokenize(text);
    text.assign(text.size(), 'x');
    kept.push_back(*t[2]);
    kept.push_back(*t[0]);
    CssTokenize("another text that reuses the buffer");
  }
  EXPECT_EQ(kept[0]->Text(), "\"quoted\"");
  EXPECT_EQ(kept[0]->Value, "quoted");
  EXPECT_EQ(kept[1]->Text(), "first-word");
  TOrlixCssTokenList copy = kept;
  kept.clear();
  EXPECT_EQ(copy[1]->Text(), "first-word");
  EXPECT_EQ(copy[1]->Value, "first-word");
  {
    std::string own = "none";
    TOrlixCssToken none(ctkIdent, std::string_view(own));
    none.SetText(own);
    copy.push_back(none);
    own = "xxxx";
  }
  EXPECT_EQ(copy[2]->Text(), "none");
  EXPECT_EQ(copy[2]->Value, "none");
  TOrlixCssTokenList moved = std::move(copy);
  EXPECT_EQ(moved[1]->Text(), "first-word");
  EXPECT_EQ(moved[2]->Value, "none");
  EXPECT_EQ(moved.size(), 3u);
}

// A list grown a token at a time (as shorthands collect theirs) moves its top-level run as it
// grows; the tokens, their children and their texts must read the same afterwards, also when
// the list appends itself.
TEST(CssTokenizer, GrowingListsKeepTheirTokens) {
  TOrlixCssTokenList blocks = ParseCssTokens("f(a[b]) 'x' 12px", cpfBuildBlocks);
  ASSERT_EQ(blocks.size(), 5u);
  TOrlixCssTokenList grown;
  for (int i = 0; i < 100; ++i) grown.push_back(*blocks[static_cast<size_t>(i) % 5]);
  blocks = TOrlixCssTokenList();
  grown.Append(grown);
  ASSERT_EQ(grown.size(), 200u);
  for (size_t i = 0; i < 200; i += 5) {
    EXPECT_EQ(CssTokenToString(*grown[i], false), "f(a[b])");
    EXPECT_EQ(grown[i]->Children.size(), 2u);
    EXPECT_EQ(grown[i]->Children[1]->Children[0]->Text(), "b");
    EXPECT_EQ(grown[i + 2]->Value, "x");
    EXPECT_EQ(grown[i + 4]->Text(), "12px");
  }
  TOrlixCssTokenList reserved;
  reserved.reserve(2);
  reserved.Append(grown.subspan(0, 3));
  EXPECT_EQ(DescribeCssTokens(reserved), DescribeCssTokens(grown.subspan(0, 3)));
}

TEST(CssTokenizer, StrToFloatKeepsEighteenSignificantDigits) {
  EXPECT_DOUBLE_EQ(CssStrToFloat("123456789012345678999"), 123456789012345678.0 * 1000);
  EXPECT_DOUBLE_EQ(CssStrToFloat("0.000123"), 0.000123);
  EXPECT_DOUBLE_EQ(CssStrToFloat("-2.5e2"), -250);
  EXPECT_DOUBLE_EQ(CssStrToFloat("1e31"), 1e30);
  EXPECT_DOUBLE_EQ(CssStrToFloat("5e-61"), 0);
  EXPECT_DOUBLE_EQ(CssStrToFloat("00012"), 12);
}

// Numbers convert to exactly the double that the significant digits times the library's power of
// ten give (the powers come from a table, which must not drift from pow in the last bit).
TEST(CssTokenizer, StrToFloatConvertsExactly) {
  struct TNumber {
    const char* Text;
    double Mantissa;
    int Exponent;
  };
  const TNumber cases[] = {
      {"0.1", 1, -1},       {"0.3", 3, -1},
      {"2.675", 2675, -3},  {"0.000123", 123, -6},
      {"1e-7", 1, -7},      {"9.999999e29", 9999999, 23},
      {"7e-60", 7, -60},    {"123456789e-55", 123456789, -55},
      {"1e23", 1, 23},      {".333", 333, -3},
      {"6.02e23", 602, 21}, {"-4.9e-20", -49, -21},
  };
  // Called through a volatile pointer, so that the compiler cannot put its own constants here.
  double (*volatile power)(double, double) = std::pow;
  for (const TNumber& n : cases) EXPECT_EQ(CssStrToFloat(n.Text), n.Mantissa * power(10.0, n.Exponent)) << n.Text;
}

TEST(CssTokenizer, SerialisesBack) {
  TOrlixCssTokenList t = CssTokenize("a,b");
  EXPECT_EQ(CssTokensToString(t, 0, -1, true), "a , b");
  EXPECT_EQ(CssTokensToString(t, 0, -1, false), "a,b");
  EXPECT_EQ(CssTokensToString(t, 1, 0, true), "");
  EXPECT_EQ(CssTokensToString(t, 2, 5, false), "b");
  EXPECT_EQ(CssIdentName(t[0].get()), "a");
  EXPECT_EQ(CssIdentName(t[1].get()), "");
  TOrlixCssTokenList u = CssTokenize("ABC --Keep");
  EXPECT_EQ(CssIdentName(u[0].get()), "abc");
  EXPECT_EQ(CssIdentName(u[2].get()), "--Keep");
  EXPECT_EQ(MirrorBracket('('), ')');
  EXPECT_EQ(MirrorBracket('x'), 'x');
}

}  // namespace

// Values that need unescaping live in a side text that grows while the text is read; every
// value must still read right once it has stopped growing, and plain values stay views of the
// source.
TEST(CssTokenizer, EscapedValuesSurviveTheSideTextGrowing) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "a\\41 " + std::to_string(i) + " \"q\\\"" + std::to_string(i) + "\" ";
  TOrlixCssTokenList t = CssTokenize(text);
  ASSERT_EQ(t.size(), 12000u);
  for (int i = 0; i < 3000; ++i) {
    const size_t k = static_cast<size_t>(i) * 4;
    EXPECT_EQ(t[k]->Value, "aA" + std::to_string(i));
    EXPECT_EQ(t[k + 2]->Value, "q\"" + std::to_string(i));
  }
  TOrlixCssTokenList mixed = CssTokenize("url(a\\29 b) url(plain) #\\31 x 5p\\78 'run\\\nnext' u\\72l(x)");
  EXPECT_EQ(DescribeCssTokens(mixed), "url(a)b) ws url(plain) ws idhash(1x) ws dim(5,px) str(runnext) ws url(x)");
}

// Blocks hold their children as one run of the same array, closed at their own closer or at the
// end of the text; a closer that closes nothing is a token of its own.
TEST(CssParser, BlocksHoldTheirChildrenAsOneRun) {
  TOrlixCssTokenList t = ParseCssTokens("f(a, [b (c)] d) e] {x} (g", cpfBuildBlocks);
  EXPECT_EQ(DescribeCssTokens(t),
            "f{ident(a) ',' ws [{ident(b) ws ({ident(c)}} ws ident(d)} ws ident(e) ']' ws {{ident(x)} ws ({ident(g)}");
  const TOrlixCssToken& f = *t[0];
  ASSERT_EQ(f.Children.size(), 6u);
  EXPECT_EQ(f.Children[3]->Kind, ctkBracketBlock);
  EXPECT_EQ(f.Children[3]->Children.size(), 3u);
  EXPECT_TRUE(t[2]->Children.empty());
}

// Style sheets and declarations are read straight into component values, each nesting level in
// a run of its own; the result must be what folding the flat tokens gives, for both nesting
// rules, with stray and mismatched closers, blocks closed by the end of the text, blocks nested
// too deep (kept empty, with escaped values inside), escaped function names, and a level that
// outgrows its run after deeper levels were added (a new buffer each time, so that both happen).
namespace {
// Blocks nested past the limit: every kind of opener inside the first block kept empty, closed
// in order, then more blocks on the way out; closers that close nothing (a token of their own)
// and openers inside the skipped block; openers left open at the end, deeper than the limit.
std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}
const std::string kDeepMixed = Repeat("f([{", 100) + "x" + Repeat("}])", 100) + " y ) ] z";
const std::string kDeepStrays =
    std::string(257, '(') + "] } [ { ) ] x } ] ( y ) z" + std::string(257, ')') + " [ a ] } b";
const std::string kDeepUnclosed = "a " + Repeat("[g(", 200) + " 'x\62 y' url(z";
}  // namespace

TEST(CssParser, DirectBuildMatchesFoldingTheFlatTokens) {
  const std::string deep = std::string(300, '(') + "x" + std::string(300, ')');
  std::string longBody = "x{(((a)))";
  for (int i = 0; i < 1000; ++i) longBody += " a";
  longBody += "}";
  const std::string texts[] = {
      "a{b:c(d[e]f)g}h",
      "f(a,(b)) ] ) x{",
      "([)] {]} [}",
      "{" + deep + "} " + deep,
      "{" + std::string(255, '[') + "a" + std::string(255, ']') + "} " + std::string(256, '{') + "b",
      std::string(300, '[') + "x",
      "{a{b{c}}} url(x) r\\67 b(1) f(",
      std::string(260, '(') + "\\41 r\\67 b( 'x\\62 y' #\\31 " + std::string(3, ')') + " u\\72l(z) c\\61lc(1",
      "@media (a) { .x { y: z } } :is(.a, .b) { color: rgb(1 2 3 / 50%) }",
      longBody,
      kDeepMixed,
      kDeepStrays,
      kDeepUnclosed,
  };
  for (const bool ruleBodiesFree : {false, true}) {
    for (const std::string& text : texts) {
      TOrlixCssTokenList folded, direct;
      {
        TOrlixCssTokenBuffer::THandle buffer;
        buffer->Tokenize(text);
        folded = TOrlixCssTokenList(buffer->Build(ruleBodiesFree));
      }
      {
        TOrlixCssTokenBuffer fresh;
        direct = TOrlixCssTokenList(fresh.TokenizeBlocks(text, ruleBodiesFree));
      }
      EXPECT_EQ(DescribeCssTokens(direct), DescribeCssTokens(folded)) << text.substr(0, 60);
      EXPECT_EQ(CssTokensToString(direct, 0, -1, false), CssTokensToString(folded, 0, -1, false));
    }
  }
}

// A declaration list read without its whitespace gives what reading it whole and then removing
// the whitespace gives, token for token and in the values it unescapes: the single-token cases
// above (comments, escapes, unterminated and bad strings and urls...) and blocks at every depth,
// up to and past the nesting limit.
TEST(CssParser, TokenizingWithoutWhitespaceMatchesRemovingIt) {
  std::vector<std::string> texts;
  for (const TokenCase& c : kTokenCases) texts.push_back(c.text);
  for (const TokenCase& c : kTokenCases) texts.push_back("a : f( " + c.text + " , [ " + c.text + " ] ) ; b : c");
  texts.insert(texts.end(), {
                                "color : red ; margin : 1px\t2px /* x */ 3px ; --v : { a b } [ c ( d ) ] ;",
                                "a:'x\\\ny' \"u\n v\" url( a b ) url( c ) url(d e; f : g",
                                kDeepMixed,
                                kDeepStrays,
                                kDeepUnclosed,
                                " \n\t ",
                            });
  for (const std::string& text : texts) {
    TOrlixCssTokenList removed, dropped;
    {
      TOrlixCssTokenBuffer::THandle buffer;
      removed = TOrlixCssTokenList(RemoveCssWhitespace(buffer->TokenizeBlocks(text, false), buffer->Scratch));
    }
    {
      TOrlixCssTokenBuffer fresh;
      dropped = TOrlixCssTokenList(fresh.TokenizeWithoutWhitespace(text));
    }
    EXPECT_EQ(DescribeCssTokens(dropped), DescribeCssTokens(removed)) << text.substr(0, 60);
    EXPECT_EQ(CssTokensToString(dropped, 0, -1, false), CssTokensToString(removed, 0, -1, false));
    EXPECT_EQ(DescribeCssTokens(ParseCssTokens(text, cpfBuildBlocks | cpfRemoveWhitespace)),
              DescribeCssTokens(removed));
  }
}

namespace {
// The rules of a sheet as its rule reader walks them (nested rule lists of media, supports and
// layer included), each as its prelude and block. compact: a style rule's block loses its
// whitespace first, as its declarations are read; else the block must hold none already.
std::string DescribeTokenRules(TOrlixCssTokenSpan tokens, bool topLevel, bool compact) {
  std::string out;
  TOrlixCssParser parser(tokens);
  TOrlixCssRawRule rule;
  std::vector<TOrlixCssToken> scratch;
  while (parser.ConsumeNextRule(topLevel, rule)) {
    out += (rule.IsAtRule ? "@" + rule.Name.str() + " " : "") + DescribeCssTokens(rule.Prelude);
    if (rule.Block == nullptr) {
      out += ";\n";
      continue;
    }
    const TOrlixCssTokenSpan body = rule.Block->Children;
    const std::string_view name = rule.Name;
    if (rule.IsAtRule &&
        (SameTextLower(name, "media") || SameTextLower(name, "supports") || SameTextLower(name, "layer"))) {
      out += " [\n" + DescribeTokenRules(body, false, compact) + "]\n";
    } else if (!rule.IsAtRule) {
      const TOrlixCssTokenSpan bare = RemoveCssWhitespace(body, scratch);
      if (!compact) {
        EXPECT_EQ(bare.data(), body.data()) << "whitespace left in " << DescribeCssTokens(body);
      }
      out += " {" + DescribeCssTokens(compact ? bare : body) + "}\n";
    } else {
      out += " {" + DescribeCssTokens(body) + "}\n";
    }
  }
  return out;
}
}  // namespace

// A sheet read a stretch of rules at a time gives the rules that reading it whole gives, with
// the whitespace of style rule blocks (only those) already gone: stretches over several
// thousand bytes, at-rules ended by ";" before a style rule, escaped and mixed-case at-rule
// names, CDO and CDC where the top level skips them and where it does not, stray and unclosed
// brackets, braces inside preludes, rule lists nested too deep, and a rule that outgrows the
// room its level starts with.
TEST(CssParser, SheetReadByRulesMatchesTheWholeRead) {
  std::string longSheet;
  for (int i = 0; i < 300; ++i) longSheet += "a" + std::to_string(i) + " { b : c ( d e ) } @media x { f { g : h } }\n";
  std::string deepLists;
  for (int i = 0; i < 260; ++i) deepLists += "@media x { a { b : c } ";
  deepLists += std::string(260, '}') + " d { e : f }";
  std::string bigRule = "x {";
  for (int i = 0; i < 3000; ++i) bigRule += " a : b ;";
  bigRule += "} y { z : 1 }";
  const std::string deepRules = "a { b : " + kDeepMixed + " } c { d : " + kDeepStrays + " } e { f : g }";
  const std::string texts[] = {
      longSheet,
      "@import x; a { b : c } @layer y; @supports (x) { c { d : e } } @font-face { f : g }",
      "@\\6d edia x { a { b : c } } @MEDIA y{d{e : f}} @Layer{g{h : i}} @\\66ont-face { a : b }",
      "<!-- @media y { d { e : f } } --> a { b : c } <!-- g { h : i }",
      "} ) a { b : c } ] d { e : (f g",
      "a:is( { ) b { c : d( e f ) } @media x { ( { ) y { z : 1 } }",
      deepLists,
      bigRule,
      deepRules,
      "x { " + kDeepUnclosed,
  };
  for (const bool topLevel : {true, false}) {
    for (const std::string& text : texts) {
      std::string whole, byRules;
      {
        TOrlixCssTokenBuffer::THandle buffer;
        whole = DescribeTokenRules(buffer->TokenizeBlocks(text, true), topLevel, true);
      }
      {
        TOrlixCssTokenBuffer fresh;
        fresh.BeginSheet(text, topLevel);
        for (TOrlixCssTokenSpan rules; fresh.NextRules(rules);) byRules += DescribeTokenRules(rules, topLevel, false);
      }
      EXPECT_EQ(byRules, whole) << text.substr(0, 60);
    }
  }
}
