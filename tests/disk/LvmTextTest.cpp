// The LVM metadata text grammar and the typed reads of its tree.
#include <gtest/gtest.h>

#include <functional>

#include "engine/disk/Disk.Lvm.h"

namespace {

// Feeds literal metadata text to TLvmParser and checks either the tree it returns or the exact
// message of the EParseError it throws. The first test walks a table in which an empty Error means
// that the text must parse and Check inspects the root; the second reads numbers, strings and
// repeated names from a tree and formats one uuid. Nested supplies the depth cases: it opens the
// given number of sections inside one another, puts k = 1 in the innermost and closes them again,
// so that 32 levels parse and 33 are refused.
std::string Nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "s" + std::to_string(i) + " {\n";
  return text + "k = 1\n" + std::string(static_cast<size_t>(levels), '}');
}

}  // namespace

TEST(LvmText, ParsesTheGrammarAndRefusesMalformedText) {
  using TCheck = std::function<void(const TLvmNode&)>;
  struct TCase {
    std::string Text;
    std::string Error;  // empty: parses
    TCheck Check;
  };
  auto values = [](const TLvmNode& root, const std::string& path) {
    const TLvmNode* n = &root;
    size_t at = 0;
    while (n != nullptr && at <= path.size()) {
      const size_t dot = path.find('.', at);
      n = n->FindChild(path.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
      if (dot == std::string::npos) break;
      at = dot + 1;
    }
    return n == nullptr ? std::vector<std::string>{"<none>"} : n->Values();
  };
  using V = std::vector<std::string>;
  const std::vector<TCase> cases = {
      {"vg {\n\tstatus = [\"READ\", \"WRITE\", \"VISIBLE\"]\n\tstripes = [\"pv0\", 17]\n\tflags = []\n}\n", "",
       [&](const TLvmNode& r) {
         EXPECT_EQ(values(r, "vg.status"), (V{"READ", "WRITE", "VISIBLE"}));
         EXPECT_EQ(values(r, "vg.stripes"), (V{"pv0", "17"}));
         EXPECT_EQ(values(r, "vg.flags"), V{});
         EXPECT_TRUE(r.Children()[0]->HasValue("status", "WRITE"));
         // Values are compared with their case, so "write" does not match the stored "WRITE".
         EXPECT_FALSE(r.Children()[0]->HasValue("status", "write"));
       }},
      // No escapes: a backslash stays and the quote after it ends the string.
      {"k = \"a\\\" b = \"c\"", "",
       [&](const TLvmNode& r) {
         EXPECT_EQ(values(r, "k"), V{"a\\"});
         EXPECT_EQ(values(r, "b"), V{"c"});
       }},
      // Comments, an open section at the end of the text, a NUL after the last brace.
      {"# head\nvg { # note\n  a = 1 # tail\n  sub {\n    b = \"x # y\"\n", "",
       [&](const TLvmNode& r) {
         EXPECT_EQ(values(r, "vg.a"), V{"1"});
         // A # inside quotes belongs to the string; outside quotes it starts a comment up to the
         // end of the line.
         EXPECT_EQ(values(r, "vg.sub.b"), V{"x # y"});
       }},
      {std::string("vg { a = 1 }\0garbage {", sizeof("vg { a = 1 }\0garbage {") - 1), "",
       [&](const TLvmNode& r) { EXPECT_EQ(r.Children().size(), 1u); }},
      {"a = [ \"]\", [, = ]", "",
       [&](const TLvmNode& r) {
         // Inside a list the bare [ and = are plain values. The quoted ] is a value too, and the
         // unquoted one ends the list.
         EXPECT_EQ(values(r, "a"), (V{"]", "[", "="}));
       }},
      {"} a = 1", "", [&](const TLvmNode& r) { EXPECT_TRUE(r.Children().empty()); }},
      {Nested(32), "", [&](const TLvmNode& r) { EXPECT_EQ(r.Children().size(), 1u); }},
      {Nested(33), "LVM metadata nests too deep", nullptr},
      {"a = [1, 2", "LVM metadata: unterminated list", nullptr},
      {"a = \"open", "LVM metadata: unterminated string", nullptr},
      {"vg { \"quoted\" = 1 }", "LVM metadata: unexpected \"quoted in vg", nullptr},
      {"= 1", "LVM metadata: unexpected = in ", nullptr},
      {"vg { a 1 }", "LVM metadata: a is followed by 1", nullptr},
      {"vg { a", "LVM metadata: a is followed by ", nullptr},
      {"vg { a = }", "LVM metadata: a has no value", nullptr},
      {"a =", "LVM metadata: a has no value", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TLvmParser parser;
    try {
      std::unique_ptr<TLvmNode> root = parser.Parse(c.Text);
      // Reached when the text parsed. A case that names an error fails here, because its refusal
      // did not come.
      EXPECT_EQ(c.Error, "");
      if (c.Check) c.Check(*root);
    } catch (const EParseError& e) {
      // A text that should parse but throws fails here, since its expected Error is empty.
      EXPECT_EQ(e.Message(), c.Error);
      EXPECT_EQ(e.Kind(), rkDamaged);
    }
  }
}

TEST(LvmText, IntegersAndLookups) {
  TLvmParser parser;
  std::unique_ptr<TLvmNode> root = parser.Parse(
      "vg { seqno = -1 big = 9223372036854775807 over = 9223372036854775808 plus = +12 hex = 0x10 empty = \"\" "
      "twice = 1 twice = 2 }");
  const TLvmNode& vg = *root->Children()[0];
  // This is 2^63 - 1, the largest value of a signed 64-bit integer; "over" is one more and has to
  // be refused instead of wrapping.
  EXPECT_EQ(vg.GetInteger("big"), INT64_MAX);
  EXPECT_EQ(vg.GetInteger("plus"), 12);
  EXPECT_EQ(vg.GetInteger("twice"), 1);  // the first child of a name counts
  EXPECT_EQ(vg.GetString("empty", "default"), "");
  EXPECT_EQ(vg.GetString("missing", "default"), "default");
  // A negative number, an overflow, a hex prefix, an empty string and an absent key all end in the
  // same message, which names the key with its section path.
  for (const char* key : {"seqno", "over", "hex", "empty", "missing"}) {
    try {
      vg.GetInteger(key);
      ADD_FAILURE() << key;
    } catch (const EParseError& e) {
      EXPECT_EQ(e.Message(), std::string("LVM metadata: vg.") + key + " is not a number");
    }
  }
  // Many children are found through the index as they are without it.
  std::string many = "lv {";
  for (int i = 1; i <= 100; ++i) many += " segment" + std::to_string(i) + " { n = " + std::to_string(i) + " }";
  // The second segment7 comes last with n = 0, so an index that let later entries replace earlier
  // ones would return 0 instead of 7. Assigning root destroys the first tree, so vg is not used
  // from here on.
  root = parser.Parse(many + " segment7 { n = 0 } }");
  const TLvmNode& lv = *root->Children()[0];
  EXPECT_EQ(lv.FindChild("segment7")->GetInteger("n"), 7);
  EXPECT_EQ(lv.FindChild("segment100")->GetInteger("n"), 100);
  EXPECT_EQ(lv.FindChild("segment101"), nullptr);

  // The 32 characters are split into groups of 6, 4, 4, 4, 4, 4 and 6.
  EXPECT_EQ(FormatLvmUuid("IewBWkf2H9GJmc0v40BiOitftcKDWK4d"), "IewBWk-f2H9-GJmc-0v40-BiOi-tftc-KDWK4d");
}
