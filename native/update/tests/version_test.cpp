/*
 * Pins down how version strings are parsed and ordered, using tables of text. One test feeds
 * accepted and refused strings to parseVersion and versionError, which must agree, and checks the
 * canonical text of what parses. The others compare parsed versions with each other, so they rely
 * on parsing already working.
 */
#include "update/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivara::update {
namespace {

TEST(ParseVersion, AcceptsStrictSemanticVersionsWithOptionalLeadingV) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  // Every leading lower-case v is dropped, so "vv1.0.0" gives "1.0.0", while "V1.0.0" is refused.
  // The two 20-digit rows sit on either side of the unsigned 64-bit limit: 18446744073709551615
  // fits, and one more must be refused rather than wrap.
  const Case cases[] = {
      {"2024.2.0", "2024.2.0"},
      {"v2024.3.0", "2024.3.0"},
      {"vv1.0.0", "1.0.0"},
      {"0.0.0", "0.0.0"},
      {"1.2.3-alpha.1", "1.2.3-alpha.1"},
      {"1.2.3-0.3.7", "1.2.3-0.3.7"},
      {"1.2.3-x-y-z.--", "1.2.3-x-y-z.--"},
      {"1.2.3+build.007", "1.2.3+build.007"},  // leading zeros are fine in build metadata
      {"1.2.3-rc.1+exp.sha.5114f85", "1.2.3-rc.1+exp.sha.5114f85"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"", nullptr},
      {"v", nullptr},
      {"V1.0.0", nullptr},
      {"1.0", nullptr},
      {"1.0.0.0", nullptr},
      {"01.0.0", nullptr},
      {"1.00.0", nullptr},
      {"1.0.-1", nullptr},
      {"1.0.0-", nullptr},
      {"1.0.0-01", nullptr},  // numeric pre-release identifiers carry no leading zero
      {"1.0.0-a..b", nullptr},
      {"1.0.0-a_b", nullptr},
      {"1.0.0+", nullptr},
      {"1.0.0+a..b", nullptr},
      {" 1.0.0", nullptr},
      {"1.0.0 ", nullptr},
      {"1.0.0\n", nullptr},
      {"1.0.x", nullptr},
      {"+1.0.0", nullptr},
      {"18446744073709551616.0.0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Version> v = parseVersion(c.text);
    // ASSERT leaves the test on a mismatch, so toString() below is never compared with a null
    // canonical.
    ASSERT_EQ(v.has_value(), c.canonical != nullptr);
    EXPECT_EQ(versionError(c.text).empty(), c.canonical != nullptr);
    if (v) {
      EXPECT_EQ(v->toString(), c.canonical);
    }
  }
}

// Build metadata takes part in this order: "1.0.0" < "1.0.0+1" < "1.0.0+build". A new entry must
// go at its exact rank, without duplicates, because the index is the expected result.
TEST(VersionOrder, FollowsSemanticVersionPrecedence) {
  // Strictly ascending.
  const std::vector<std::string> ascending = {
      "0.9.99",
      "1.0.0-0",
      "1.0.0-2",
      "1.0.0-10",  // numerically, not as text
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.0+1",
      "1.0.0+build",
      "1.0.1",
      "1.2.0",
      "1.10.0",
      "2.0.0",
      "2024.2.0-rc.1",
      "2024.2.0",
      "2024.3.0",
  };
  // Comparing all ordered pairs, including each entry with itself, also checks symmetry and
  // transitivity, which neighbours alone would not.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(ascending[i] + " vs " + ascending[j]);
      // The dereference is unchecked, so each entry must be parseable.
      const Version a = *parseVersion(ascending[i]);
      const Version b = *parseVersion(ascending[j]);
      EXPECT_EQ(a < b, i < j);
      EXPECT_EQ(a == b, i == j);
      EXPECT_EQ(a > b, i > j);
    }
  }
}

TEST(VersionOrder, IgnoresTheLeadingV) {
  EXPECT_EQ(*parseVersion("v2024.3.0"), *parseVersion("2024.3.0"));
  EXPECT_GT(*parseVersion("v2024.3.0"), *parseVersion("2024.2.0"));
}

}  // namespace
}  // namespace kivara::update
