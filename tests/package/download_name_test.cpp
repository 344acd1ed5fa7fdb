// A download's file name under POSIX and Windows rules, whatever the server proposed.
#include "shell/download_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using shell::FileNameRules;

struct NameCase {
  std::string proposed;
  std::optional<std::string> posix;
  std::optional<std::string> windows;
};

TEST(SafeDownloadName, KeepsOneNameWithinEachSystemsRules) {
  const std::string long_stem(300, 'a');
  const std::string e_acute = "\xc3\xa9";  // two bytes, one UTF-16 unit
  const std::string emoji = "\xf0\x9f\x93\x84";  // four bytes, two UTF-16 units
  const std::vector<NameCase> cases = {
      {"verslag.pdf", "verslag.pdf", "verslag.pdf"},
      {"/var/tmp/verslag.pdf", "verslag.pdf", "verslag.pdf"},
      {"C:\\Users\\lid\\Downloads\\verslag.pdf", "C:\\Users\\lid\\Downloads\\verslag.pdf",
       "verslag.pdf"},
      {"map/", std::nullopt, std::nullopt},
      {"..", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      // Characters one system forbids.
      {"a<b>c:d\"e|f?g*h.txt", "a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
      {"rapport.pdf:verborgen", "rapport.pdf:verborgen", "rapport.pdf_verborgen"},
      {"tab\there\x7f\xc2\x85.txt", "tab_here__.txt", "tab_here__.txt"},
      // Bytes that are no UTF-8: lone, cut short, overlong, a surrogate, past U+10FFFF.
      {"caf\xe9.txt", "caf_.txt", "caf_.txt"},
      {"a\xc3", "a_", "a_"},
      {"\xc0\xaf.txt", "__.txt", "__.txt"},
      {"\xed\xa0\x80.txt", "___.txt", "___.txt"},
      {"\xf4\x90\x80\x80.txt", "____.txt", "____.txt"},
      {"caf" + e_acute + " " + emoji + ".txt", "caf" + e_acute + " " + emoji + ".txt",
       "caf" + e_acute + " " + emoji + ".txt"},
      // Windows drops trailing dots and spaces, and keeps device names for devices.
      {"verslag.pdf. . ", "verslag.pdf. . ", "verslag.pdf"},
      {"...", "...", std::nullopt},
      {"CON", "CON", "_CON"},
      {"nul.txt", "nul.txt", "_nul.txt"},
      {"Com1.tar.gz", "Com1.tar.gz", "_Com1.tar.gz"},
      {"lpt\xc2\xb9", "lpt\xc2\xb9", "_lpt\xc2\xb9"},
      {"aux .txt", "aux .txt", "_aux .txt"},
      {"CONOUT$", "CONOUT$", "_CONOUT$"},
      {"console.txt", "console.txt", "console.txt"},
      {"COM10", "COM10", "COM10"},
      // Long names: cut at a character with the extension kept and room for " (99999)".
      {long_stem + ".pdf", std::string(243, 'a') + ".pdf", std::string(243, 'a') + ".pdf"},
      {long_stem, std::string(247, 'a'), std::string(247, 'a')},
      {"a." + long_stem, "a." + std::string(245, 'a'), "a." + std::string(245, 'a')},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(shell::safe_download_name(c.proposed, FileNameRules::posix), c.posix) << c.proposed;
    EXPECT_EQ(shell::safe_download_name(c.proposed, FileNameRules::windows), c.windows)
        << c.proposed;
  }
}

TEST(SafeDownloadName, CutsLongNamesAtACharacterInEachSystemsUnits) {
  std::string many_e_acute;
  for (int i = 0; i < 200; ++i) many_e_acute += "\xc3\xa9";
  // POSIX counts bytes: 123 characters (246 bytes) fit in 247, half of one would not be text.
  const auto posix = shell::safe_download_name(many_e_acute, FileNameRules::posix);
  ASSERT_TRUE(posix);
  EXPECT_EQ(posix->size(), 246u);
  // Windows counts UTF-16 units: all 200 fit.
  EXPECT_EQ(shell::safe_download_name(many_e_acute, FileNameRules::windows), many_e_acute);

  std::string many_emoji;
  for (int i = 0; i < 200; ++i) many_emoji += "\xf0\x9f\x93\x84";
  const auto windows = shell::safe_download_name(many_emoji + ".pdf", FileNameRules::windows);
  ASSERT_TRUE(windows);
  EXPECT_EQ(*windows, many_emoji.substr(0, 121 * 4) + ".pdf");  // 242 units + 4

  // A device name made by the cut still gets its "_", and stays within the limit.
  const auto device = shell::safe_download_name("CON" + std::string(300, ' ') + "x",
                                                FileNameRules::windows);
  EXPECT_EQ(device, "_CON");
}

TEST(SafeDownloadName, GivesTheSameNameWhenAskedAgain) {
  for (const std::string& proposed :
       {std::string("a<b>.txt. "), std::string("nul"), std::string(400, 'x') + ".pdf",
        std::string("\xff\xfe.txt"), std::string("CON") + std::string(300, ' ') + "x"}) {
    for (const auto rules : {FileNameRules::posix, FileNameRules::windows}) {
      const auto once = shell::safe_download_name(proposed, rules);
      ASSERT_TRUE(once) << proposed;
      EXPECT_EQ(shell::safe_download_name(*once, rules), once) << proposed;
    }
  }
}

}  // namespace
