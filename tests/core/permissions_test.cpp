// The web-permission questions against the fake platform: requests the hook left to the user in,
// questions asked, requests settled and answers remembered out. (The queue shows the next
// question before the answered one's requests are settled.)
#include <gtest/gtest.h>

#include <sstream>

#include "core/downloads.h"
#include "core/permissions.h"
#include "fake_platform.h"
#include "shell/close_question.h"

namespace shell::core {
namespace {

using testing::FakePlatform;

WebPermissionKind kind_named(const std::string& name) {
  if (name == "camera") return WebPermissionKind::camera;
  if (name == "microphone") return WebPermissionKind::microphone;
  if (name == "notifications") return WebPermissionKind::notifications;
  return WebPermissionKind::geolocation;
}

// One step a line: "request ID KIND ORIGIN [kept=allow|deny]" (answered at once: "now #ID
// allowed|refused"; else asked as "ORIGIN KIND?"), "answer accepted|refused|unanswered" (the
// question on screen), "dropped" (the web view goes), "page-changed", "download" (one starts),
// "close".
void run(FakePlatform& fake, WindowCore& core, const std::string& step) {
  std::istringstream words(step);
  std::string verb;
  words >> verb;
  if (verb == "request") {
    PermissionRequestId id = 0;
    std::string kind, origin, kept;
    words >> id >> kind >> origin >> kept;
    std::optional<bool> engine_kept;
    if (kept == "kept=allow") engine_kept = true;
    if (kept == "kept=deny") engine_kept = false;
    const auto now = permission_answer_now(core, kind_named(kind), origin, engine_kept);
    if (now) {
      fake.calls.push_back("now #" + std::to_string(id) + (*now ? " allowed" : " refused"));
    } else {
      ask_permission(core, id, kind_named(kind), origin, origin + " " + kind + "?");
    }
  } else if (verb == "answer") {
    std::string reply;
    words >> reply;
    ASSERT_EQ(fake.shown.size(), 1U) << "one question on screen for: " << step;
    fake.answer(core, fake.shown.begin()->first,
                reply == "accepted"  ? Reply::accepted
                : reply == "refused" ? Reply::refused
                                     : Reply::unanswered);
  } else if (verb == "dropped") {
    permission_requests_dropped(core);
  } else if (verb == "page-changed") {
    permission_page_changed(core);
  } else if (verb == "download") {
    download_started(core, 1, "https://k.nl/a.zip", std::nullopt);
  } else if (verb == "close") {
    close_requested(core);
  } else {
    FAIL() << "unknown step: " << step;
  }
}

struct Case {
  const char* name;
  std::vector<std::string> steps;
  std::vector<std::string> calls;
  std::vector<RememberedWebPermission> remembered;
};

const char* const site = "https://k.nl";
const char* const www = "https://www.k.nl";

TEST(PermissionQuestions, OneAtATimeRememberedAndRefusedOnceWithoutAnAnswer) {
  const Case cases[] = {
      {"asked, allowed: settled and remembered; asked again: answered at once",
       {"request 1 camera https://k.nl", "answer accepted", "request 2 camera https://k.nl"},
       {"ask https://k.nl camera?", "settle #1 allowed", "now #2 allowed"},
       {{site, WebPermissionKind::camera, true}}},
      {"refused: remembered as refused",
       {"request 1 camera https://k.nl", "answer refused", "request 2 camera https://k.nl"},
       {"ask https://k.nl camera?", "settle #1 refused", "now #2 refused"},
       {{site, WebPermissionKind::camera, false}}},
      {"no answer (the bar closed): refused once, nothing kept, asked again next time",
       {"request 1 camera https://k.nl", "answer unanswered", "request 2 camera https://k.nl"},
       {"ask https://k.nl camera?", "settle #1 refused once", "ask https://k.nl camera?"},
       {}},
      {"one at a time: the second kind waits for the first's answer",
       {"request 1 camera https://k.nl", "request 2 microphone https://k.nl", "answer accepted",
        "answer refused"},
       {"ask https://k.nl camera?", "ask https://k.nl microphone?", "settle #1 allowed",
        "settle #2 refused"},
       {{site, WebPermissionKind::camera, true}, {site, WebPermissionKind::microphone, false}}},
      {"the same kind and origin asked again meanwhile waits for the same answer",
       {"request 1 notifications https://k.nl", "request 2 notifications https://www.k.nl",
        "request 3 notifications https://k.nl", "answer accepted", "answer refused"},
       {"ask https://k.nl notifications?", "ask https://www.k.nl notifications?",
        "settle #1 allowed", "settle #3 allowed", "settle #2 refused"},
       {{site, WebPermissionKind::notifications, true},
        {www, WebPermissionKind::notifications, false}}},
      {"the web view replaced: its requests refused once; the new one's same request joins the "
       "question still shown, whose answer settles it",
       {"request 1 notifications https://k.nl", "dropped", "request 2 notifications https://k.nl",
        "answer accepted"},
       {"ask https://k.nl notifications?", "settle #1 refused once", "settle #2 allowed"},
       {{site, WebPermissionKind::notifications, true}}},
      {"the user answers after the web view went: the answer is kept all the same",
       {"request 1 camera https://k.nl", "dropped", "answer refused",
        "request 2 camera https://k.nl"},
       {"ask https://k.nl camera?", "settle #1 refused once", "now #2 refused"},
       {{site, WebPermissionKind::camera, false}}},
      {"the page goes: its questions are taken away, their requests refused once",
       {"request 1 camera https://k.nl", "request 2 geolocation https://k.nl", "page-changed"},
       {"ask https://k.nl camera?", "settle #2 refused once", "withdraw https://k.nl camera?",
        "settle #1 refused once"},
       {}},
      {"an answer the engine kept from before stands and is kept",
       {"request 1 camera https://k.nl kept=deny", "request 2 camera https://k.nl"},
       {"now #1 refused", "now #2 refused"},
       {{site, WebPermissionKind::camera, false}}},
      {"the app's own answer wins over what the engine brings",
       {"request 1 camera https://k.nl", "answer accepted",
        "request 2 camera https://k.nl kept=deny"},
       {"ask https://k.nl camera?", "settle #1 allowed", "now #2 allowed"},
       {{site, WebPermissionKind::camera, true}}},
      {"across kinds: the close question waits behind a permission question",
       {"request 1 camera https://k.nl", "download", "close", "answer refused"},
       {"ask https://k.nl camera?", "ask " + std::string(download_close_question),
        "settle #1 refused"},
       {{site, WebPermissionKind::camera, false}}},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    const auto core = fake.make_core();
    core->answers = std::make_shared<ProfileAnswers>();  // in memory only
    for (const std::string& step : c.steps) run(fake, *core, step);
    EXPECT_EQ(fake.take_calls(), c.calls) << c.name;
    EXPECT_EQ(core->answers->permissions.size(), c.remembered.size()) << c.name;
    for (const RememberedWebPermission& want : c.remembered) {
      EXPECT_EQ(remembered_web_permission(core->answers->permissions, want.kind, want.origin),
                want.allowed)
          << c.name << ": " << want.origin;
    }
  }
}

TEST(PermissionQuestions, APrivateWindowRemembersNothingAndStillAsks) {
  FakePlatform fake;
  const auto core = fake.make_core();  // no answers record
  run(fake, *core, "request 1 camera https://k.nl");
  run(fake, *core, "answer accepted");
  run(fake, *core, "request 2 camera https://k.nl");
  EXPECT_EQ(fake.take_calls(),
            (std::vector<std::string>{"ask https://k.nl camera?", "settle #1 allowed",
                                      "ask https://k.nl camera?"}));
  const Question& shown = fake.shown.begin()->second;
  EXPECT_EQ(shown.accept, "Toestaan");
  EXPECT_EQ(shown.refuse, "Weigeren");
  EXPECT_EQ(shown.always, "");
  EXPECT_EQ(shown.kind, QuestionKind::web_permission);
}

}  // namespace
}  // namespace shell::core
