// The page guard script's text: exact size and layout. What it does is tested in the real engines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib.h"

namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    lines.emplace_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last line feed";
  return lines;
}

TEST(PageGuardScript, IsTheExactTextOfSevenLinesAfterALineFeed) {
  EXPECT_EQ(page_guard_script.size(), 346u);
  const auto lines = lines_of(page_guard_script);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "document.addEventListener('contextmenu', function (e) {");
  EXPECT_EQ(lines[3], "}, true);");
  EXPECT_EQ(lines[4], "document.addEventListener('keydown', function (e) {");
  EXPECT_EQ(lines[7], "}, true);");
  for (std::size_t i : {2u, 5u, 6u}) {
    EXPECT_TRUE(lines[i].starts_with("  ") && lines[i][2] != ' ') << lines[i];
  }
  for (char c : page_guard_script) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "not printable ASCII: " << int{c};
  }
  for (const auto& line : lines) EXPECT_FALSE(line.ends_with(' ')) << line;
}

}  // namespace
