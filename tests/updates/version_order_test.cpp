#include "updates/version_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

shell::SemanticVersion version(const std::string& text) {
  auto parsed = shell::parse_semantic_version(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(shell::SemanticVersion{});
}

int sign(std::strong_ordering order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

// Each version is lower than every one after it (SemVer 2.0.0's own examples among them).
TEST(VersionOrder, AscendingChainIsStrictlyOrdered) {
  const std::vector<std::string> ascending = {"0.0.1",
                                              "0.1.0",
                                              "0.9.9",
                                              "1.0.0-0",
                                              "1.0.0-1",
                                              "1.0.0-2",
                                              "1.0.0-10",
                                              "1.0.0-99999999999999999999",
                                              "1.0.0-alpha",
                                              "1.0.0-alpha.1",
                                              "1.0.0-alpha.beta",
                                              "1.0.0-beta",
                                              "1.0.0-beta.2",
                                              "1.0.0-beta.11",
                                              "1.0.0-rc.1",
                                              "1.0.0",
                                              "1.0.1",
                                              "1.1.0-rc.1",
                                              "1.1.0",
                                              "1.2.0",
                                              "1.10.0",
                                              "2.0.0",
                                              "2.1.0",
                                              "2.1.1",
                                              "10.0.0",
                                              "18446744073709551615.0.0"};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const int expected = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(
          sign(shell::updates::compare_precedence(version(ascending[i]), version(ascending[j]))),
          expected)
          << ascending[i] << " against " << ascending[j];
    }
  }
}

TEST(VersionOrder, BuildMetadataDoesNotCount) {
  struct Case {
    const char* a;
    const char* b;
  };
  for (const Case& c : std::vector<Case>{
           {"1.0.0+build.1", "1.0.0"}, {"1.0.0+a", "1.0.0+b"}, {"1.0.0-rc.1+x", "1.0.0-rc.1"}}) {
    EXPECT_EQ(sign(shell::updates::compare_precedence(version(c.a), version(c.b))), 0)
        << c.a << " against " << c.b;
  }
}

}  // namespace
