// String ids: every name the rendering engine compares often (tag, attribute, property, keyword,
// pseudo-class, at-rule, media and counter names) becomes a small integer once and is compared as
// an integer afterwards. The names of Orlix.StringId.names have fixed ids (TOrlixStringId, made
// by tools/gen-orlix-string-ids.py); any other name is appended on first use and keeps its id for
// the life of the process. The table only grows. It is used from
// the GUI thread only and takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum TOrlixStringId : int32_t {
#define ORLIX_STRING_ID(name) osid_##name,
#include "ui/orlix/dom/Orlix.StringId.inc"
#undef ORLIX_STRING_ID
  OrlixPredefinedIdCount  // the first id handed out at run time belongs to the empty name
};

// Id ranges that other units test by number.
inline constexpr int32_t OrlixFirstPropertyId = osid_background;
inline constexpr int32_t OrlixLastPropertyId = osid_counter_increment;

// The ids of the empty name (a selector without a tag name) and of "*" (the universal selector).
// The table interns both right after the predefined names.
inline constexpr int32_t EmptyNameId = OrlixPredefinedIdCount;
inline constexpr int32_t UniversalNameId = OrlixPredefinedIdCount + 1;
inline constexpr int32_t StarNameId = UniversalNameId;

// The id of a tag, attribute, property, keyword or counter name: ASCII lower-cased unless it is a
// custom property ("--" and at least three characters), then interned. Never fails.
int32_t NameToStringId(std::string_view name);
// The id of the name exactly as given (no case folding); an unknown name is appended.
int32_t InternName(std::string_view name);
// The id of the name exactly as given (no case folding), or -1 when the table does not hold it.
// Never adds a name.
int32_t FindNameId(std::string_view name);
// The name of an id; empty for a negative id or one never handed out.
std::string StringIdToName(int32_t id);
// The same name as a view of the table's own copy, which stays in place for the whole process.
std::string_view StringIdText(int32_t id);
// True for a custom property name, or for a name whose lower-cased form is already interned with
// a property id (OrlixFirstPropertyId..OrlixLastPropertyId). Never adds a name.
bool IsPropertyName(std::string_view name);
// The predefined name of an id below OrlixPredefinedIdCount, from its enumerator name ("-" for every "_"); empty
// otherwise.
std::string PredefinedIdName(int32_t id);
// Builds the table; runs on the first use of any function above. Calling it again does nothing.
void BuildStringIdTable();
