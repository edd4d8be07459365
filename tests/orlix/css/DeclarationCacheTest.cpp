#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.DeclarationCache.h"
#include "ui/orlix/css/Orlix.Style.h"
#include "ui/orlix/dom/Orlix.StringId.h"

namespace {

// Every stored value with what the cascade reads of it (importance, source order, var() and
// relative math), in id order, and the block's source order count; "flags missing" where the
// block does not say that it holds a value with var() or relative math that it holds (a block
// that read such a value which a later one replaced may still say so: it only resolves nothing).
std::string DumpWithOrder(const TOrlixStyle& style) {
  std::string out;
  bool var = false, deferred = false;
  for (const auto& [id, value] : style.Properties()) {
    out += StringIdToName(id) + "=" + PropertyValueToText(id, value) + (value.Important ? " !" : " ") +
           std::to_string(value.Order) + (value.HasVar ? " var" : "") + (value.Deferred ? " deferred" : "") + "; ";
    var = var || value.HasVar;
    deferred = deferred || value.Deferred;
  }
  out += "count " + std::to_string(style.OrderCounter());
  if ((var && !style.HasVarRefs()) || (deferred && !style.HasDeferred())) out += " flags missing";
  return out;
}

// Declarations of many kinds: longhands and shorthands that share longhands, important ones,
// CSS-wide keywords, custom properties and var(), relative math, values refused and repeated names.
const char* const kDeclarations[] = {
    "color:red",
    "color:blue !important",
    "margin:1px 2px",
    "margin-left:5%",
    "margin:auto !important",
    "padding:0 1%",
    "padding-top:3px",
    "border:1px solid",
    "border-left:2px dotted red",
    "border-width:3px !important",
    "display:flex",
    "display:block",
    "flex:0 0 auto",
    "flex-grow:2 !important",
    "flex-direction:column",
    "flex-wrap:wrap",
    "height:50%",
    "width:calc(1em + 2px)",
    "width:min(10px, 5%)",
    "font:italic 12px serif",
    "font-size:inherit",
    "background:url(a.png) no-repeat red",
    "background-color:initial",
    "align-items:center",
    "--gap:4px",
    "gap:var(--gap)",
    "top:var(--missing, 1px) !important",
    "left:unset",
    "width:bogus",
    "text-align:",
    "content:\"x\"",
    "transform:rotate(1deg)",
};

std::string RandomText(std::mt19937& rng, int most) {
  std::string text;
  const int n = 1 + static_cast<int>(rng() % static_cast<uint32_t>(most));
  for (int i = 0; i < n; ++i) {
    if (!text.empty()) text += rng() % 2 ? ";" : "; ";
    text += kDeclarations[rng() % std::size(kDeclarations)];
  }
  if (rng() % 3 == 0) text += ";";
  return text;
}

// The cache against reading each text: on declared styles that already hold values (as the
// rules of a sheet leave them) and on empty ones, every style attribute gives the same values,
// importance, source orders and flags whether its text was read before or not; texts recur (so
// that they are found) and are many (so that they take each other's slots).
TEST(OrlixDeclarationCacheRandom, GivesWhatReadingTheTextGives) {
  std::mt19937 rng(20261225);
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back(RandomText(rng, 6));
  std::string longest;
  while (longest.size() <= 5000) longest += std::string(kDeclarations[rng() % std::size(kDeclarations)]) + ";";
  texts.push_back(longest);
  TOrlixDeclarationCache cache;
  for (int i = 0; i < 4000; ++i) {
    TOrlixStyle before;
    if (rng() % 4 != 0) before.AddDeclarations(RandomText(rng, 4), "");
    // Most attributes from a few texts, the others from all.
    const std::string& text = texts[rng() % (rng() % 2 ? 12 : texts.size())];
    TOrlixStyle read = before, cached = before;
    read.AddDeclarations(text, "");
    cache.AddTo(cached, text);
    ASSERT_EQ(DumpWithOrder(cached), DumpWithOrder(read)) << "attribute " << i << ": " << text;
    // A second attribute after the first, as an element's declared style rebuilt goes on.
    const std::string& next = texts[rng() % texts.size()];
    read.AddDeclarations(next, "");
    cache.AddTo(cached, next);
    ASSERT_EQ(DumpWithOrder(cached), DumpWithOrder(read)) << "attribute " << i << " then " << next;
  }
  EXPECT_GT(cache.GetFoundCount(), cache.GetReadCount() / 4);
  EXPECT_LT(cache.GetFoundCount(), cache.GetReadCount() * 9 / 10);
}

}  // namespace
