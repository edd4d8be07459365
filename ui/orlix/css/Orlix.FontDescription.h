// The description of one font to create, the key under which the document caches created fonts,
// and the mapping of a CSS font-family list to one installed font.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

#include "ui/orlix/dom/Orlix.CssLength.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

struct TOrlixFontDescription {
  std::string Family;    // the font-family list text
  float Size = 0;        // px
  uint8_t Style = 0;     // TOrlixCssFontStyle: 0 normal, 1 italic (oblique reads as italic)
  uint8_t Variant = 0;   // TOrlixCssFontVariant
  int32_t Weight = 400;  // 1..1000
  int32_t DecorationLine = 0;
  TOrlixCssLength DecorationThickness;
  uint8_t DecorationStyle = 0;  // TOrlixCssTextDecorationStyle, 0 solid
  TOrlixWebColor DecorationColor = TOrlixWebColor::CurrentColor;
  std::string EmphasisStyle;
  TOrlixWebColor EmphasisColor = TOrlixWebColor::CurrentColor;
  int32_t EmphasisPosition = 0;

  // Resets every field to its default except DecorationThickness, which callers set.
  static void Init(TOrlixFontDescription& desc);
  // The font-cache key; the decoration fields are left out, so descriptions that differ only in
  // decoration share one font.
  static std::string GetKey(const TOrlixFontDescription& desc);
};

// The identity GetKey spells out, as plain fields: two descriptions have equal keys exactly when
// GetKey gives them the same text. Ordered for the document's font cache, which looks a font up
// for every element styled and so builds no text.
struct TOrlixFontKey {
  std::string Family;
  uint32_t SizeBits = 0;  // the float's bits: %.9g tells every float apart, and so do they
  uint8_t Style = 0, Variant = 0;
  int32_t Weight = 0;
  std::string EmphasisStyle;
  uint32_t EmphasisColor = 0;  // R, G, B, A
  int32_t EmphasisPosition = 0;

  static TOrlixFontKey Of(const TOrlixFontDescription& desc);
  auto operator<=>(const TOrlixFontKey&) const = default;
};

// The installed font for a generic family name (any letter case); any other name unchanged.
std::string MapGenericFamily(const std::string& name);
// The installed font for an old alias (courier, helvetica...); empty for any other name.
std::string MapLegacyFamily(const std::string& name);
// The first usable installed font of a family list; exists is the caller's test for an installed
// font. Never empty: "Segoe UI" when it exists, else "Arial".
std::string ResolveFontFamily(const std::string& families, const std::function<bool(const std::string&)>& exists);
// Whether the first family of the list is monospace.
bool IsMonospaceFamily(const std::string& families);
