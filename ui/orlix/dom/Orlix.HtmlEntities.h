// The HTML standard's named character references and its fix-up of numeric character references,
// for the HTML tokenizer. The tokenizer's own matching rules (longest match, the exception inside
// attribute values) live with the tokenizer.
#pragma once

#include <cstdint>
#include <string_view>

// The replacement of one named reference: one or two code points (Second 0 for one).
struct TOrlixEntityData {
  uint32_t First = 0;
  uint32_t Second = 0;
};

// True and the code points when the name (without ';', case-sensitive) is in the standard's list.
bool FindNamedReference(std::string_view name, TOrlixEntityData& data);
// True when the standard also recognises the name without a trailing ';' (106 names).
bool IsLegacyReferenceName(std::string_view name);
// The code point a numeric reference stands for: 128..159 through the standard's Windows-1252 table
// (129, 141, 143, 144 and 157 stay); 0, surrogates and numbers above U+10FFFF give U+FFFD.
uint32_t NumericReferenceToCodePoint(uint32_t number);
// The number of names in the list (2125).
size_t NamedReferenceCount();
