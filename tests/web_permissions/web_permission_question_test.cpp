// The words of the question put to the user, the same on every platform.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/web_permissions.h"

namespace {

struct QuestionCase {
  shell::WebPermissionKind kind;
  const char* host;
  const char* question;  // nullptr: never put to the user
};

TEST(WebPermissionQuestion, AsksInTheSitesOwnWords) {
  using Kind = shell::WebPermissionKind;
  const QuestionCase cases[] = {
      {Kind::notifications, "kringwijzer.nl", "kringwijzer.nl wil je meldingen sturen."},
      {Kind::camera, "kringwijzer.nl", "kringwijzer.nl wil je camera gebruiken."},
      {Kind::microphone, "www.kringwijzer.nl", "www.kringwijzer.nl wil je microfoon gebruiken."},
      {Kind::camera_and_microphone, "kringwijzer.nl",
       "kringwijzer.nl wil je camera en microfoon gebruiken."},
      {Kind::geolocation, "kringwijzer.nl", "kringwijzer.nl wil je locatie gebruiken."},
      {Kind::clipboard_read, "kringwijzer.nl", "kringwijzer.nl wil je klembord lezen."},
      {Kind::persistent_storage, "kringwijzer.nl",
       "kringwijzer.nl wil gegevens blijvend op deze computer bewaren."},
      {Kind::fullscreen, "kringwijzer.nl", nullptr},
      {Kind::pointer_lock, "kringwijzer.nl", nullptr},
      {Kind::other, "kringwijzer.nl", nullptr},
      {Kind::camera, "", nullptr},
  };
  for (const auto& c : cases) {
    const auto question = shell::web_permission_question(c.kind, c.host);
    if (c.question == nullptr) {
      EXPECT_EQ(question, std::nullopt) << shell::web_permission_name(c.kind);
    } else {
      EXPECT_EQ(question, std::optional<std::string>(c.question));
    }
  }
}

}  // namespace
