// Media query lists (a media attribute, the prelude of @media) and their evaluation against the
// document's media features with the three-valued logic of Media Queries Level 4: a test of an
// unknown feature or construct is unknown, and a list matches only when one of its queries is
// definitely true.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.CssTokenizer.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Types.h"

class TOrlixCssArena;

enum TMqResult : uint8_t { mqFalse = 0, mqTrue = 1, mqUnknown = 2 };
TMqResult MqNot(TMqResult a);
TMqResult MqAnd(TMqResult a, TMqResult b);
TMqResult MqOr(TMqResult a, TMqResult b);

// Comparison operators: 1 "<=", 2 ">=", 3 not equal (boolean tests), 60 "<", 61 "=", 62 ">".
int32_t FlipRangeOp(int32_t op);
bool MqCompare(int32_t op, float a, float b);

enum TMfFeatureType : uint8_t { mftRange = 0, mftDiscrete = 1 };
enum TMfValueKind : uint8_t { mfvLength = 0, mfvRatio = 1, mfvResolution = 2, mfvInteger = 3, mfvKeyword = 4 };

struct TMfInfo {
  TMfFeatureType FeatureType = mftRange;
  TMfValueKind ValueKind = mfvLength;
  std::vector<int32_t> Keywords;  // string ids
  bool IsKnown = false;
};
// The entry of a known feature name, or a cleared one (IsKnown false).
TMfInfo LookupMfInfo(const std::string& name);

// The media features the engine knows, in the order of its feature table.
enum TMfFeature : uint8_t {
  mfWidth,
  mfHeight,
  mfAspectRatio,
  mfOrientation,
  mfPrefersColorScheme,
  mfHover,
  mfAnyHover,
  mfPointer,
  mfAnyPointer,
  mfPrefersReducedMotion,
  mfResolution,
  mfColor,
  mfColorIndex,
  mfMonochrome,
  mfDeviceWidth,
  mfDeviceHeight,
  mfDeviceAspectRatio
};

class TOrlixMediaFeature {
 public:
  bool Evaluate(const TOrlixMediaFeatures& features) const;
  bool Compare(float x) const;
  bool CompareInt(int32_t x) const { return Compare(static_cast<float>(x)); }
  // Lower-cased, without a min-/max- prefix.
  std::string_view Name() const;

  TMfFeature Feature = mfWidth;  // only known features are kept
  float Value1 = 0, Value2 = 0;
  int32_t Op1 = 0, Op2 = 0;  // Op2 only for a two-sided range
};

enum TOrlixMediaInParensKind : uint8_t { mipFeature = 0, mipCondition = 1, mipGeneral = 2 };

// A list holds its queries, their conditions and the conditions' operands by value in three
// arrays; a condition names its operands and an operand its nested condition by index, so that a
// parsed list costs a few allocations however deep it nests.
struct TOrlixMediaInParens {
  TOrlixMediaInParensKind Kind = mipGeneral;
  uint32_t Condition = 0;      // mipCondition: index into the list's Conditions
  TOrlixMediaFeature Feature;  // mipFeature
};

struct TOrlixMediaCondition {
  int32_t Op = osid_and;  // osid_not, osid_and or osid_or
  uint32_t First = 0;     // the operands: the list's Items[First, First + Count)
  uint32_t Count = 0;
};

struct TOrlixMediaQuery {
  // A new query is "not all".
  bool IsNot = true;
  int32_t MediaType = 1;   // 0 unknown, 1 all, 2 print, 3 screen, 4..11 the other legacy types
  int32_t Condition = -1;  // index into the list's Conditions, or none
};

class TOrlixMediaQueryList {
 public:
  TOrlixMediaQueryList() = default;
  // The views point into the list's own block.
  TOrlixMediaQueryList(const TOrlixMediaQueryList&) = delete;
  TOrlixMediaQueryList& operator=(const TOrlixMediaQueryList&) = delete;

  // An empty list matches every feature set; otherwise one query must be definitely true.
  bool Evaluate(const TOrlixMediaFeatures& features) const;
  bool IsEmpty() const { return Queries.empty(); }
  TMqResult EvaluateQuery(const TOrlixMediaQuery& query, const TOrlixMediaFeatures& features) const;
  TMqResult EvaluateCondition(const TOrlixMediaCondition& condition, const TOrlixMediaFeatures& features) const;
  TMqResult EvaluateInParens(const TOrlixMediaInParens& item, const TOrlixMediaFeatures& features) const;
  // Copies of the three arrays in one block (replacing what it held): the list's own, or one cut
  // from arena, which must then outlive the list.
  void Assign(std::span<const TOrlixMediaQuery> queries, std::span<const TOrlixMediaCondition> conditions,
              std::span<const TOrlixMediaInParens> items, TOrlixCssArena* arena = nullptr);

  std::span<const TOrlixMediaQuery> Queries;
  std::span<const TOrlixMediaCondition> Conditions;
  std::span<const TOrlixMediaInParens> Items;

 private:
  std::unique_ptr<std::byte[]> FBlock;
};

// A nesting of media contexts: every list must match. It owns the lists added with Add until
// ReleaseOwnedLists hands them to someone else (the style sheet owns them all).
class TOrlixMediaQueryListList {
 public:
  void Add(std::unique_ptr<TOrlixMediaQueryList> list);
  void AddShared(TOrlixMediaQueryList* list) { Lists.push_back(list); }
  std::vector<std::unique_ptr<TOrlixMediaQueryList>> ReleaseOwnedLists();
  bool GetIsUsed() const { return IsUsed; }
  bool EvaluateAll(const TOrlixMediaFeatures& features) const;
  // Stores the new result; true when it changed.
  bool Update(const TOrlixMediaFeatures& features);

  std::vector<TOrlixMediaQueryList*> Lists;
  bool IsUsed = false;

 private:
  std::vector<std::unique_ptr<TOrlixMediaQueryList>> Owned;
};

std::unique_ptr<TOrlixMediaQueryList> ParseMediaQueryList(const std::string& text);
std::unique_ptr<TOrlixMediaQueryList> ParseMediaQueryListTokens(TOrlixCssTokenSpan tokens);
// The same into list, its arrays cut from arena when one is given (a style sheet's lists).
void ParseMediaQueryListTokens(TOrlixCssTokenSpan tokens, TOrlixMediaQueryList& list, TOrlixCssArena* arena);
// Readable text of a parsed list, for tools and tests.
std::string MediaQueryListToText(const TOrlixMediaQueryList& list);
