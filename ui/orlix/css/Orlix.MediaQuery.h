// Media query lists (a media attribute, the prelude of @media) and their evaluation against the
// document's media features with the three-valued logic of Media Queries Level 4: a test of an
// unknown feature or construct is unknown, and a list matches only when one of its queries is
// definitely true.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.CssTokenizer.h"
#include "ui/orlix/dom/Orlix.Types.h"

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

class TOrlixMediaFeature {
 public:
  bool Evaluate(const TOrlixMediaFeatures& features) const;
  bool Compare(float x) const;
  bool CompareInt(int32_t x) const { return Compare(static_cast<float>(x)); }

  std::string Name;  // lower-cased, without a min-/max- prefix
  float Value1 = 0, Value2 = 0;
  int32_t Op1 = 0, Op2 = 0;  // Op2 only for a two-sided range
};

class TOrlixMediaCondition;

enum TOrlixMediaInParensKind : uint8_t { mipFeature = 0, mipCondition = 1, mipGeneral = 2 };

class TOrlixMediaInParens {
 public:
  TMqResult Evaluate(const TOrlixMediaFeatures& features) const;

  TOrlixMediaInParensKind Kind = mipGeneral;
  std::unique_ptr<TOrlixMediaFeature> Feature;
  std::unique_ptr<TOrlixMediaCondition> Condition;
};

class TOrlixMediaCondition {
 public:
  TOrlixMediaCondition();
  TMqResult Evaluate(const TOrlixMediaFeatures& features) const;

  int32_t Op;  // osid_not, osid_and or osid_or
  std::vector<std::unique_ptr<TOrlixMediaInParens>> Items;
};

class TOrlixMediaQuery {
 public:
  TMqResult Evaluate(const TOrlixMediaFeatures& features) const;

  // A new query is "not all".
  bool IsNot = true;
  int32_t MediaType = 1;  // 0 unknown, 1 all, 2 print, 3 screen, 4..11 the other legacy types
  std::unique_ptr<TOrlixMediaCondition> Condition;
};

class TOrlixMediaQueryList {
 public:
  // An empty list matches every feature set; otherwise one query must be definitely true.
  bool Evaluate(const TOrlixMediaFeatures& features) const;
  bool IsEmpty() const { return Queries.empty(); }

  std::vector<std::unique_ptr<TOrlixMediaQuery>> Queries;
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
// Readable text of a parsed list, for tools and tests.
std::string MediaQueryListToText(const TOrlixMediaQueryList& list);
