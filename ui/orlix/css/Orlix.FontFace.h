// The web fonts that style sheets declare with font-face at-rules, and the family name stored in
// a TrueType or OpenType font file. Loading a source and registering the font is the host
// container's work; it records the outcome in the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.CssTokenizer.h"

struct TOrlixFontFaceSrc {
  std::string Url;     // as written, quotes removed, relative to the entry's BaseUrl
  std::string Format;  // the format() hint, lower-cased and unquoted, or empty
};

class TOrlixFontFaceEntry {
 public:
  std::string Family;
  int32_t Weight = 400;  // 1..1000
  uint8_t Style = 0;     // 0 normal, 1 italic (italic or oblique)
  std::vector<TOrlixFontFaceSrc> Sources;
  std::string BaseUrl;
  // Set by the container.
  bool Loaded = false;
  bool LoadFailed = false;
  void* FontHandle = nullptr;
  std::string LoadedFamily;
};

class TOrlixFontFaceRegistry {
 public:
  std::vector<std::unique_ptr<TOrlixFontFaceEntry>> Entries;
};

// One font-face at-rule's block; none when it has no family or no usable source.
std::unique_ptr<TOrlixFontFaceEntry> ParseFontFaceRule(TOrlixCssTokenSpan block, const std::string& baseUrl);
void ParseFontFaceSources(TOrlixCssTokenSpan list, std::vector<TOrlixFontFaceSrc>& sources);
std::string UnquoteCssString(const std::string& s);
// The family name (name id 1) of a TrueType/OpenType font; empty when there is none. Every offset
// is checked against len before use.
std::string ReadFontFamilyName(const uint8_t* data, size_t len);
