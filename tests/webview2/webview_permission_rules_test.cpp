// The WebView2 backend's answers to a page's permission requests and to its fullscreen, without
// the runtime.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webview_permission_rules.h"

namespace {

using shell::WebPermissionAnswer;
using shell::WebPermissionKind;
using shell::win32::PermissionState;
using shell::win32::RuntimePermissionKind;
using shell::win32::WindowFullscreen;

constexpr std::array<std::string_view, 2> own_hosts = {"kringwijzer.nl", "www.kringwijzer.nl"};

// The application's rule, as its main window's hook gives it.
WebPermissionAnswer site_rule(WebPermissionKind kind, const shell::Url& origin) {
  return shell::site_permission_answer(kind, origin, own_hosts);
}

constexpr std::int32_t kind(RuntimePermissionKind value) {
  return static_cast<std::int32_t>(value);
}

// A hook that gives `answer`, remembering what it was asked.
struct RecordingHook {
  struct Asked {
    WebPermissionKind kind;
    std::string origin;
  };
  WebPermissionAnswer answer = WebPermissionAnswer::ask_user;
  std::shared_ptr<std::vector<Asked>> asked = std::make_shared<std::vector<Asked>>();
  shell::WebPermissionHook hook() const {
    return
        [asked = asked, answer = answer](WebPermissionKind asked_kind, const shell::Url& origin) {
          asked->push_back({asked_kind, std::string(origin.href())});
          return answer;
        };
  }
};

TEST(PermissionRequested, TheSiteAsksTheUserAndEveryOtherOriginIsDeniedUnsaved) {
  struct Case {
    RuntimePermissionKind kind;
    const char* uri;
    PermissionState state;
  };
  const Case cases[] = {
      {RuntimePermissionKind::notifications, "https://kringwijzer.nl/",
       PermissionState::runtime_default},
      {RuntimePermissionKind::camera, "https://www.kringwijzer.nl",
       PermissionState::runtime_default},
      {RuntimePermissionKind::microphone, "https://kringwijzer.nl",
       PermissionState::runtime_default},
      {RuntimePermissionKind::geolocation, "https://KRINGWIJZER.NL",
       PermissionState::runtime_default},
      {RuntimePermissionKind::clipboard_read, "https://kringwijzer.nl",
       PermissionState::runtime_default},
      // Third parties (a frame's own origin), look-alikes, other ports and schemes.
      {RuntimePermissionKind::camera, "https://video.example", PermissionState::deny},
      {RuntimePermissionKind::notifications, "https://kringwijzer.nl.example",
       PermissionState::deny},
      {RuntimePermissionKind::geolocation, "https://kaart.kringwijzer.nl", PermissionState::deny},
      {RuntimePermissionKind::camera, "https://kringwijzer.nl:8443", PermissionState::deny},
      {RuntimePermissionKind::notifications, "http://kringwijzer.nl", PermissionState::deny},
      // The local origin of the built-in pages (the offline page).
      {RuntimePermissionKind::notifications, "http://app.localhost", PermissionState::deny},
      // Kinds the shell does not name, from the site itself.
      {RuntimePermissionKind::unknown_permission, "https://kringwijzer.nl", PermissionState::deny},
      {RuntimePermissionKind::other_sensors, "https://kringwijzer.nl", PermissionState::deny},
      {RuntimePermissionKind::file_read_write, "https://kringwijzer.nl", PermissionState::deny},
      {RuntimePermissionKind::window_management, "https://kringwijzer.nl", PermissionState::deny},
      {static_cast<RuntimePermissionKind>(13), "https://kringwijzer.nl", PermissionState::deny},
      {static_cast<RuntimePermissionKind>(-1), "https://kringwijzer.nl", PermissionState::deny},
      // An origin that does not parse.
      {RuntimePermissionKind::camera, "https://kring wijzer.nl", PermissionState::deny},
      {RuntimePermissionKind::camera, "", PermissionState::deny},
  };
  for (const Case& c : cases) {
    const auto reply = shell::win32::answer_permission_request(site_rule, kind(c.kind), c.uri);
    const std::string what = std::to_string(kind(c.kind)) + " " + c.uri;
    EXPECT_EQ(reply.state, c.state) << what;
    if (c.state == PermissionState::runtime_default) {
      // The shell's prompt decides and the shell keeps the answer; the runtime keeps it too
      // only for notifications, whose later use rests on the saved grant.
      EXPECT_FALSE(reply.handled) << what;
      EXPECT_TRUE(reply.own_prompt) << what;
      if (c.kind == RuntimePermissionKind::notifications) {
        EXPECT_FALSE(reply.saves_in_profile.has_value()) << what;
      } else {
        EXPECT_EQ(reply.saves_in_profile, false) << what;
      }
    } else {
      EXPECT_TRUE(reply.handled) << what;
      EXPECT_EQ(reply.saves_in_profile, false) << what;
      EXPECT_FALSE(reply.own_prompt) << what;
    }
  }
}

TEST(PermissionRequested, TheHookSeesTheShellsKindAndTheParsedOrigin) {
  struct Case {
    std::int32_t runtime_kind;
    WebPermissionKind kind;
  };
  const Case cases[] = {
      {kind(RuntimePermissionKind::microphone), WebPermissionKind::microphone},
      {kind(RuntimePermissionKind::camera), WebPermissionKind::camera},
      {kind(RuntimePermissionKind::geolocation), WebPermissionKind::geolocation},
      {kind(RuntimePermissionKind::notifications), WebPermissionKind::notifications},
      {kind(RuntimePermissionKind::clipboard_read), WebPermissionKind::clipboard_read},
      {kind(RuntimePermissionKind::unknown_permission), WebPermissionKind::other},
      {kind(RuntimePermissionKind::multiple_automatic_downloads), WebPermissionKind::other},
      {kind(RuntimePermissionKind::autoplay), WebPermissionKind::other},
      {kind(RuntimePermissionKind::local_fonts), WebPermissionKind::other},
      {kind(RuntimePermissionKind::midi_system_exclusive_messages), WebPermissionKind::other},
      {40, WebPermissionKind::other},
  };
  for (const Case& c : cases) {
    RecordingHook recording;
    (void)shell::win32::answer_permission_request(recording.hook(), c.runtime_kind,
                                                  "HTTPS://Kringwijzer.nl/agenda?x#y");
    ASSERT_EQ(recording.asked->size(), 1U) << c.runtime_kind;
    EXPECT_EQ(recording.asked->front().kind, c.kind) << c.runtime_kind;
    EXPECT_EQ(recording.asked->front().origin, "https://kringwijzer.nl/agenda?x#y");
  }
}

TEST(PermissionRequested, EachAnswerOfTheHookAndEachFailureGivesItsReply) {
  const auto camera = kind(RuntimePermissionKind::camera);
  RecordingHook allowing;
  allowing.answer = WebPermissionAnswer::allow;
  const auto allowed =
      shell::win32::answer_permission_request(allowing.hook(), camera, "https://kringwijzer.nl");
  EXPECT_EQ(allowed.state, PermissionState::allow);
  EXPECT_TRUE(allowed.handled);
  EXPECT_EQ(allowed.saves_in_profile, false);

  RecordingHook denying;
  denying.answer = WebPermissionAnswer::deny;
  EXPECT_EQ(
      shell::win32::answer_permission_request(denying.hook(), camera, "https://kringwijzer.nl")
          .state,
      PermissionState::deny);

  // No hook, a hook that fails, and addresses the hook never sees: denied.
  EXPECT_EQ(
      shell::win32::answer_permission_request(nullptr, camera, "https://kringwijzer.nl").state,
      PermissionState::deny);
  const shell::WebPermissionHook failing = [](WebPermissionKind,
                                              const shell::Url&) -> WebPermissionAnswer {
    throw std::runtime_error("broken");
  };
  const auto failed =
      shell::win32::answer_permission_request(failing, camera, "https://kringwijzer.nl");
  EXPECT_EQ(failed.state, PermissionState::deny);
  EXPECT_TRUE(failed.handled);
  // The user cannot be asked about a kind the shell has no words for, nor for an origin
  // without a host: refused, never left to the runtime's prompt.
  RecordingHook asking;
  for (const auto& [runtime_kind, uri] :
       {std::pair{kind(RuntimePermissionKind::window_management), "https://kringwijzer.nl"},
        std::pair{kind(RuntimePermissionKind::unknown_permission), "https://kringwijzer.nl"},
        std::pair{camera, "file:///C:/page.html"}}) {
    const auto reply = shell::win32::answer_permission_request(asking.hook(), runtime_kind, uri);
    EXPECT_EQ(reply.state, PermissionState::deny) << runtime_kind << " " << uri;
    EXPECT_FALSE(reply.own_prompt) << runtime_kind << " " << uri;
  }
  EXPECT_EQ(asking.asked->size(), 3U);

  RecordingHook unasked;
  for (const auto uri :
       {std::optional<std::string_view>(), std::optional<std::string_view>("not an address"),
        std::optional<std::string_view>("https://[::1")}) {
    EXPECT_EQ(shell::win32::answer_permission_request(unasked.hook(), camera, uri).state,
              PermissionState::deny);
  }
  EXPECT_TRUE(unasked.asked->empty());
}

TEST(PermissionRequested, TheShellsOwnPromptNamesTheAskingHostAndWhatItWants) {
  struct Case {
    RuntimePermissionKind kind;
    const char* origin;
    std::optional<std::string> question;
  };
  const Case cases[] = {
      {RuntimePermissionKind::notifications, "https://kringwijzer.nl",
       "kringwijzer.nl wil je meldingen sturen."},
      {RuntimePermissionKind::notifications, "https://WWW.Kringwijzer.nl/agenda",
       "www.kringwijzer.nl wil je meldingen sturen."},
      {RuntimePermissionKind::camera, "https://kringwijzer.nl",
       "kringwijzer.nl wil je camera gebruiken."},
      {RuntimePermissionKind::microphone, "https://kringwijzer.nl",
       "kringwijzer.nl wil je microfoon gebruiken."},
      {RuntimePermissionKind::geolocation, "https://kringwijzer.nl",
       "kringwijzer.nl wil je locatie gebruiken."},
      {RuntimePermissionKind::clipboard_read, "https://kringwijzer.nl",
       "kringwijzer.nl wil je klembord lezen."},
      {RuntimePermissionKind::window_management, "https://kringwijzer.nl", std::nullopt},
      {RuntimePermissionKind::autoplay, "https://kringwijzer.nl", std::nullopt},
      {RuntimePermissionKind::notifications, "not an origin", std::nullopt},
      {RuntimePermissionKind::notifications, "data:text/html,x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::win32::own_prompt_question(kind(c.kind), c.origin), c.question) << c.origin;
  }
}

TEST(ContainsFullScreenElementChanged, TheWindowFollowsTheSitesFullscreenAndComesBackFromItOnly) {
  struct Case {
    bool contains;
    const char* source;  // nullptr: the web view could not say
    bool window_fullscreen, of_page;
    WindowFullscreen change;
  };
  const Case cases[] = {
      {true, "https://kringwijzer.nl/video", false, false, WindowFullscreen::enter},
      {true, "https://www.kringwijzer.nl/", false, false, WindowFullscreen::enter},
      {false, "https://kringwijzer.nl/video", true, true, WindowFullscreen::leave},
      // Another origin in the window (the offline page, a page the site's rule let through).
      {true, "http://app.localhost/offline", false, false, WindowFullscreen::keep},
      {true, "https://video.example/", false, false, WindowFullscreen::keep},
      {true, "not an address", false, false, WindowFullscreen::keep},
      {true, nullptr, false, false, WindowFullscreen::keep},
      // A window that is fullscreen by its own description stays as it is both ways.
      {true, "https://kringwijzer.nl/", true, false, WindowFullscreen::keep},
      {false, "https://kringwijzer.nl/", true, false, WindowFullscreen::keep},
      // Twice the same news changes nothing.
      {true, "https://kringwijzer.nl/", true, true, WindowFullscreen::keep},
      {false, "https://kringwijzer.nl/", false, false, WindowFullscreen::keep},
      // The page left fullscreen after it navigated elsewhere: back all the same.
      {false, "https://video.example/", true, true, WindowFullscreen::leave},
  };
  for (const Case& c : cases) {
    const auto source =
        c.source == nullptr ? std::nullopt : std::optional<std::string_view>(c.source);
    EXPECT_EQ(shell::win32::page_fullscreen_changed(site_rule, c.contains, source,
                                                    c.window_fullscreen, c.of_page),
              c.change)
        << c.contains << " " << (c.source ? c.source : "-") << " " << c.window_fullscreen << " "
        << c.of_page;
  }
  // Without a hook (every request refused) the window never follows.
  EXPECT_EQ(
      shell::win32::page_fullscreen_changed(nullptr, true, "https://kringwijzer.nl/", false, false),
      WindowFullscreen::keep);
}

}  // namespace
