// The run-time semantic-version parser against the table the build-time check also reads.
#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <string>
#include <vector>

#include "shell/semver.h"

namespace {

// expected stays at its defaults when valid is false: a refused text has no parts to compare.
struct VersionCase {
  bool valid = false;
  std::string text;
  shell::SemanticVersion expected;
};

// Keeps empty fields, also at the end: a valid row without pre-release and build metadata, ending
// in two tabs, still gives seven fields.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Text that does not start with a digit, or a number too large for 64 bits, gives 0.
std::uint64_t number(const std::string& text) {
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::vector<VersionCase> read_cases() {
  std::ifstream file(KW_SEMVER_CASES);
  std::vector<VersionCase> cases;
  std::string line;
  while (std::getline(file, line)) {
    // Any other line must hold at least two fields, and a valid one seven; at() throws
    // std::out_of_range on a shorter row, so a damaged table fails the test.
    if (line.starts_with("#")) continue;
    const auto fields = split_tabs(line);
    VersionCase c;
    c.valid = fields.at(0) == "valid";
    c.text = fields.at(1);
    if (c.valid) {
      c.expected = {number(fields.at(2)), number(fields.at(3)), number(fields.at(4)), fields.at(5),
                    fields.at(6)};
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(SemanticVersion, FollowsTheSharedTable) {
  const auto cases = read_cases();
  // A file that cannot be opened reads as no lines, and the loop below would then pass without
  // checking anything.
  ASSERT_FALSE(cases.empty()) << "no cases read from " << KW_SEMVER_CASES;
  for (const VersionCase& c : cases) {
    const auto parsed = shell::parse_semantic_version(c.text);
    if (c.valid) {
      // Must stop here on failure, since the lines below read the value. The message is built only
      // on failure, when error() exists.
      ASSERT_TRUE(parsed.has_value()) << '"' << c.text << "\": " << parsed.error();
      EXPECT_EQ(parsed->major, c.expected.major) << c.text;
      EXPECT_EQ(parsed->minor, c.expected.minor) << c.text;
      EXPECT_EQ(parsed->patch, c.expected.patch) << c.text;
      EXPECT_EQ(parsed->pre_release, c.expected.pre_release) << c.text;
      EXPECT_EQ(parsed->build_metadata, c.expected.build_metadata) << c.text;
    } else {
      EXPECT_FALSE(parsed.has_value()) << '"' << c.text << "\" was accepted";
    }
  }
}

TEST(SemanticVersion, ErrorNamesTheText) {
  const auto parsed = shell::parse_semantic_version("01.0.0");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_NE(parsed.error().find("\"01.0.0\""), std::string::npos) << parsed.error();
  EXPECT_NE(parsed.error().find("leading zero"), std::string::npos) << parsed.error();
}

}  // namespace
