// The file of remembered answers: what is read back, what is skipped, and the record's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/web_permission_store.h"

namespace {

using shell::RememberedWebPermission;
using shell::WebPermissionKind;

std::string round_trip(std::string_view text) {
  return shell::format_web_permission_answers(shell::parse_web_permission_answers(text));
}

struct ReadCase {
  const char* what;
  std::string text;
  std::string kept;  // the answers read, written out again
};

TEST(WebPermissionStore, ReadsOnlyWellFormedAnswers) {
  const ReadCase cases[] = {
      {"every kind",
       "allow notifications https://kringwijzer.nl\n"
       "deny camera https://www.kringwijzer.nl\n"
       "deny camera-and-microphone https://kringwijzer.nl\n"
       "allow persistent-storage https://kringwijzer.nl\n",
       "allow notifications https://kringwijzer.nl\n"
       "deny camera https://www.kringwijzer.nl\n"
       "deny camera-and-microphone https://kringwijzer.nl\n"
       "allow persistent-storage https://kringwijzer.nl\n"},
      {"empty", "", ""},
      {"Windows line ends", "deny geolocation https://kringwijzer.nl\r\n",
       "deny geolocation https://kringwijzer.nl\n"},
      {"unknown answer", "maybe camera https://kringwijzer.nl\n", ""},
      {"unknown kind", "allow telepathy https://kringwijzer.nl\n", ""},
      {"no origin", "allow camera\nallow camera \n", ""},
      {"not an origin",
       "allow camera https://kringwijzer.nl/pad\n"
       "allow camera HTTPS://KRINGWIJZER.NL\n"
       "allow camera kringwijzer.nl\n"
       "allow camera https://kringwijzer.nl extra\n",
       ""},
      {"double spaces", "allow  camera https://kringwijzer.nl\n", ""},
      {"a cut-off last line", "deny camera https://kringwijzer.nl\nallow microphone https://kr",
       "deny camera https://kringwijzer.nl\n"},
      {"the last of repeated answers counts",
       "allow camera https://kringwijzer.nl\ngarbage\ndeny camera https://kringwijzer.nl\n",
       "deny camera https://kringwijzer.nl\n"},
      {"a NUL inside",
       std::string("allow camera https://kringwijzer.nl\0x\n", 38) +
           "deny microphone https://kringwijzer.nl\n",
       "deny microphone https://kringwijzer.nl\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_trip(c.text), c.kept) << c.what;
  }
}

TEST(WebPermissionStore, IgnoresTextPastTheSizeLimit) {
  const std::string line = "allow camera https://kringwijzer.nl\n";
  std::string text(shell::max_web_permission_file - 1, '#');
  text += "\n";
  text += line;  // wholly past the limit
  EXPECT_EQ(round_trip(text), "");
  EXPECT_EQ(round_trip("#\n" + line), line);
}

TEST(WebPermissionStore, RemembersOneAnswerPerOriginAndKind) {
  std::vector<RememberedWebPermission> answers;
  const std::string site = "https://kringwijzer.nl";
  EXPECT_EQ(shell::remembered_web_permission(answers, WebPermissionKind::camera, site),
            std::nullopt);
  shell::remember_web_permission(answers, WebPermissionKind::camera, site, true);
  shell::remember_web_permission(answers, WebPermissionKind::microphone, site, false);
  shell::remember_web_permission(answers, WebPermissionKind::camera, "https://www.kringwijzer.nl",
                                 false);
  EXPECT_EQ(shell::remembered_web_permission(answers, WebPermissionKind::camera, site), true);
  EXPECT_EQ(shell::remembered_web_permission(answers, WebPermissionKind::microphone, site), false);
  EXPECT_EQ(
      shell::remembered_web_permission(answers, WebPermissionKind::camera_and_microphone, site),
      std::nullopt);
  // A new answer replaces the old one.
  shell::remember_web_permission(answers, WebPermissionKind::camera, site, false);
  EXPECT_EQ(shell::remembered_web_permission(answers, WebPermissionKind::camera, site), false);
  EXPECT_EQ(answers.size(), 3u);
  // And it survives the file.
  const auto read =
      shell::parse_web_permission_answers(shell::format_web_permission_answers(answers));
  EXPECT_EQ(shell::format_web_permission_answers(read),
            shell::format_web_permission_answers(answers));
}

TEST(WebPermissionStore, KeepsTheNewestAnswersWhenFull) {
  std::vector<RememberedWebPermission> answers;
  for (std::size_t i = 0; i <= shell::max_web_permission_answers; ++i) {
    shell::remember_web_permission(answers, WebPermissionKind::geolocation,
                                   "https://host" + std::to_string(i) + ".example", true);
  }
  EXPECT_EQ(answers.size(), shell::max_web_permission_answers);
  EXPECT_EQ(shell::remembered_web_permission(answers, WebPermissionKind::geolocation,
                                             "https://host0.example"),
            std::nullopt);
  EXPECT_EQ(shell::remembered_web_permission(
                answers, WebPermissionKind::geolocation,
                "https://host" + std::to_string(shell::max_web_permission_answers) + ".example"),
            true);
}

}  // namespace
