// The profile's answers file: both kinds of answer in one record, read once, written whole, and
// a file that is not as the app writes it moved aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/answers.h"
#include "core/profile_file.h"

namespace {

namespace fs = std::filesystem;
using shell::WebPermissionKind;

const std::string both_kinds =
    "allow notifications https://kringwijzer.nl\n"
    "deny camera https://kringwijzer.nl\n"
    "allow open:webcal https://kringwijzer.nl\n";

fs::path fresh_folder(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() /
                          ("kw-answers-" + name + "-" + std::to_string(::testing::UnitTest::
                                                                           GetInstance()
                                                                               ->random_seed()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

TEST(AnswersText, BothKindsFromOneReading) {
  const auto answers = shell::core::parse_answers(both_kinds);
  ASSERT_EQ(answers.permissions.size(), 2U);
  ASSERT_EQ(answers.programs.size(), 1U);
  EXPECT_EQ(answers.programs[0].scheme, "webcal");
  EXPECT_EQ(shell::core::format_answers(answers), both_kinds);
}

struct LineCase {
  const char* line;
  std::size_t permissions;
  std::size_t programs;
};

class AnswersLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(AnswersLine, TakesOnlyLinesAsTheAppWritesThem) {
  const auto answers = shell::core::parse_answers(std::string(GetParam().line) + "\n");
  EXPECT_EQ(answers.permissions.size(), GetParam().permissions) << GetParam().line;
  EXPECT_EQ(answers.programs.size(), GetParam().programs) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AnswersLine,
    ::testing::Values(LineCase{"allow geolocation https://kringwijzer.nl", 1, 0},
                      LineCase{"allow open:zoommtg https://kringwijzer.nl", 0, 1},
                      LineCase{"deny open:zoommtg https://kringwijzer.nl", 0, 0},
                      LineCase{"allow open:file https://kringwijzer.nl", 0, 0},
                      LineCase{"allow open:mailto https://kringwijzer.nl", 0, 0},
                      LineCase{"allow open:webcal app://localhost", 0, 0},
                      LineCase{"allow open:webcal https://kringwijzer.nl/pad", 0, 0},
                      LineCase{"allow bluetooth https://kringwijzer.nl", 0, 0},
                      LineCase{"maybe camera https://kringwijzer.nl", 0, 0},
                      LineCase{"allow camera https://kringwijzer.nl extra", 0, 0}));

class AnswersFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ranges::replace(name, '/', '-');
    folder = fresh_folder(name);
    file = folder / std::string(shell::core::answers_file_name);
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
  fs::path file;
  std::time_t now = 1'800'000'000;
};

TEST_F(AnswersFile, AMissingFileIsNoAnswersAndStaysMissing) {
  const auto answers = shell::core::load_answers(file, now);
  EXPECT_TRUE(answers.permissions.empty());
  EXPECT_TRUE(answers.programs.empty());
  EXPECT_EQ(answers.file, file);
  EXPECT_TRUE(names_in(folder).empty());
}

// A permission saved after a program was allowed keeps the program, and the other way round.
TEST_F(AnswersFile, SavingOneKindKeepsTheOther) {
  write(file, "allow open:webcal https://kringwijzer.nl\n");
  auto answers = shell::core::load_answers(file, now);
  shell::core::save_web_permission(answers, WebPermissionKind::notifications,
                                   "https://kringwijzer.nl", true);
  shell::core::save_web_permission(answers, WebPermissionKind::camera, "https://kringwijzer.nl",
                                   false);
  EXPECT_EQ(read(file),
            "allow notifications https://kringwijzer.nl\n"
            "deny camera https://kringwijzer.nl\n"
            "allow open:webcal https://kringwijzer.nl\n");
  shell::core::save_program(answers, "https://kringwijzer.nl", "zoommtg");
  const auto again = shell::core::load_answers(file, now);
  EXPECT_EQ(again.permissions.size(), 2U);
  EXPECT_EQ(again.programs.size(), 2U);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"web-permissions"}));
}

struct DamageCase {
  const char* title;
  std::string text;           // written as the file
  std::size_t answers_kept;   // of both kinds, read from it
};

class DamagedAnswersFile : public AnswersFile, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedAnswersFile, GoesAsideWithWhatCouldBeReadStillCounting) {
  write(file, GetParam().text);
  auto answers = shell::core::load_answers(file, now);
  EXPECT_EQ(answers.permissions.size() + answers.programs.size(), GetParam().answers_kept)
      << GetParam().title;
  const auto names = names_in(folder);
  ASSERT_EQ(names.size(), 1U) << GetParam().title;
  EXPECT_TRUE(names[0].starts_with("web-permissions.unreadable-")) << names[0];
  EXPECT_EQ(read(folder / names[0]), GetParam().text);
  // The next answer starts a file of its own beside the one kept.
  shell::core::save_program(answers, "https://kringwijzer.nl", "webcal");
  EXPECT_EQ(names_in(folder).size(), 2U);
  EXPECT_NE(read(file).find("allow open:webcal https://kringwijzer.nl\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedAnswersFile,
    ::testing::Values(
        DamageCase{"cut short", both_kinds + "allow camera https://kring", 3},
        DamageCase{"a line of another kind", "allow open:webcal https://kringwijzer.nl\nrommel\n",
                   1},
        DamageCase{"bytes of something else", std::string("\x00\x01\xff", 3), 0},
        DamageCase{"larger than answers ever are",
                   std::string(shell::max_web_permission_file + 1, '#'), 0}),
    [](const auto& row_info) { return "row" + std::to_string(row_info.index); });

TEST_F(AnswersFile, AFolderInItsPlaceGoesAsideWhole) {
  fs::create_directory(file);
  write(file / "binnen", "inhoud");
  auto answers = shell::core::load_answers(file, now);
  EXPECT_TRUE(answers.file.has_value());
  EXPECT_FALSE(fs::exists(file));
  shell::core::save_web_permission(answers, WebPermissionKind::camera, "https://kringwijzer.nl",
                                   true);
  EXPECT_EQ(read(file), "allow camera https://kringwijzer.nl\n");
}

// What cannot be moved aside is never written over: the answers stay in memory for the run. A
// name so long that the kept name would be too long for the file system cannot go aside.
TEST_F(AnswersFile, OneThatCannotGoAsideIsLeftAlone) {
  const fs::path long_file = folder / std::string(240, 'w');
  write(long_file, "rommel\n");
  auto answers = shell::core::load_answers(long_file, now);
  EXPECT_FALSE(answers.file.has_value());
  shell::core::save_web_permission(answers, WebPermissionKind::camera, "https://kringwijzer.nl",
                                   true);
  EXPECT_EQ(read(long_file), "rommel\n");
  EXPECT_EQ(answers.permissions.size(), 1U);
}

TEST_F(AnswersFile, WhatAKilledReplacementLeftIsCleared) {
  write(file, both_kinds);
  write(folder / "web-permissions.new-a1B2c3", "half");
  const auto answers = shell::core::load_answers(file, now);
  EXPECT_EQ(answers.permissions.size() + answers.programs.size(), 3U);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"web-permissions"}));
}

}  // namespace
