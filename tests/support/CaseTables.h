// Tables of cases that need a fixture made at test time, run as parameterised tests. GoogleTest
// needs the names of the cases before any test runs; the cases need the fixture (its sizes and
// block numbers go into the changes and the messages). So a suite names its cases once, as the
// parameters, builds the table once from the fixture, and each test runs the case of its name;
// ExpectNamesMatch, in a test of the suite, keeps the names and the table in step.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace pnxtest {

// The case of a table with this What, or nullptr.
template <typename TCase>
const TCase* FindCase(const std::vector<TCase>& table, const std::string& what) {
  for (const TCase& c : table) {
    if (what == c.What) return &c;
  }
  return nullptr;
}

// Every case of the table is named, in order, and every name has its case.
template <typename TCase, size_t N>
void ExpectNamesMatch(const std::vector<TCase>& table, const char* const (&names)[N]) {
  std::vector<std::string> inTable, listed(std::begin(names), std::end(names));
  for (const TCase& c : table) inTable.push_back(c.What);
  EXPECT_EQ(inTable, listed);
}

// Names a test whose parameter is a case's What.
struct TWhatNamer {
  std::string operator()(const ::testing::TestParamInfo<const char*>& info) const { return CaseName(info.param); }
};

}  // namespace pnxtest
