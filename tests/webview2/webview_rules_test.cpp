// The WebView2 backend's decisions, without the runtime: events to hook calls and hook answers to
// the events' answers, the offline page's triggers, downloads, the local origin and the bridge.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app_context.h"
#include "shell/window.h"
#include "webview_rules.h"

namespace {

using shell::win32::DownloadState;
using shell::win32::NewWindowAction;
using shell::win32::WebErrorStatus;

constexpr auto status(WebErrorStatus value) { return static_cast<std::int32_t>(value); }

// A hook with the application's rule, remembering every address it was asked about.
struct RecordingNavigationHook {
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
  shell::NavigationHook hook() const {
    return [asked = asked](const shell::Url& url, const shell::NavigationCause&) {
      asked->emplace_back(url.href());
      return url.scheme() == "https" && url.hostname() == "kringwijzer.nl";
    };
  }
};

TEST(NavigationStarting, TheHookDecidesOnTheParsedAddress) {
  struct Case {
    const char* uri;
    bool allowed;
    const char* hook_sees;  // nullptr: the hook is not asked
  };
  const Case cases[] = {
      {"https://kringwijzer.nl/", true, "https://kringwijzer.nl/"},
      {"HTTPS://KRINGWIJZER.NL", true, "https://kringwijzer.nl/"},  // parsed, not raw
      {"https://kringwijzer.nl/a?b#c", true, "https://kringwijzer.nl/a?b#c"},
      {"https://example.com/", false, "https://example.com/"},
      {"mailto:info@kringwijzer.nl", false, "mailto:info@kringwijzer.nl"},
      {"https://exa mple.com/", false, nullptr},  // does not parse: refused unasked
      {"http://[::1/", false, nullptr},
      {"", false, nullptr},
  };
  for (const Case& c : cases) {
    RecordingNavigationHook recording;
    EXPECT_EQ(shell::win32::allow_navigation(recording.hook(), c.uri), c.allowed) << c.uri;
    if (c.hook_sees == nullptr) {
      EXPECT_TRUE(recording.asked->empty()) << c.uri;
    } else {
      EXPECT_EQ(*recording.asked, std::vector<std::string>{c.hook_sees}) << c.uri;
    }
  }
}

TEST(NavigationStarting, WithoutAHookEverythingThatParsesGoesAheadAndAFailingHookRefuses) {
  EXPECT_TRUE(shell::win32::allow_navigation(nullptr, "https://example.com/"));
  EXPECT_FALSE(shell::win32::allow_navigation(nullptr, "https://exa mple.com/"));
  const shell::NavigationHook failing = [](const shell::Url&, const shell::NavigationCause&) -> bool {
    throw 1;
  };
  EXPECT_FALSE(shell::win32::allow_navigation(failing, "https://kringwijzer.nl/"));
}

// The site could not be reached, a certificate refused included (as on Linux).
TEST(OfflinePage, OnlyFailuresToReachTheSiteCountAsOffline) {
  struct Case {
    WebErrorStatus value;
    bool network;
  };
  const Case cases[] = {
      {WebErrorStatus::unknown, false},
      {WebErrorStatus::certificate_common_name_is_incorrect, true},
      {WebErrorStatus::certificate_expired, true},
      {WebErrorStatus::client_certificate_contains_errors, true},
      {WebErrorStatus::certificate_revoked, true},
      {WebErrorStatus::certificate_is_invalid, true},
      {WebErrorStatus::server_unreachable, true},
      {WebErrorStatus::timeout, true},
      {WebErrorStatus::error_http_invalid_server_response, false},
      // a download's end, and some VPNs' first answer: decided later (see below)
      {WebErrorStatus::connection_aborted, false},
      {WebErrorStatus::connection_reset, true},
      {WebErrorStatus::disconnected, true},
      {WebErrorStatus::cannot_connect, true},
      {WebErrorStatus::host_name_not_resolved, true},
      {WebErrorStatus::operation_canceled, false},
      {WebErrorStatus::redirect_failed, false},
      {WebErrorStatus::unexpected_error, false},
      {WebErrorStatus::valid_authentication_credentials_required, false},
      {WebErrorStatus::valid_proxy_authentication_required, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::win32::is_network_failure(status(c.value)), c.network) << status(c.value);
  }
  EXPECT_FALSE(shell::win32::is_network_failure(19));  // a value of a newer runtime
  EXPECT_FALSE(shell::win32::is_network_failure(-1));
}

TEST(OfflinePage, ShownOnlyForANetworkFailureOfTheCurrentNavigation) {
  const auto unreachable = status(WebErrorStatus::host_name_not_resolved);
  {
    shell::win32::NavigationTracker tracker;
    tracker.started(1, "https://kringwijzer.nl/");
    EXPECT_EQ(tracker.completed(1, false, unreachable), "https://kringwijzer.nl/");
    EXPECT_EQ(tracker.completed(1, false, unreachable), std::nullopt) << "reported once";
  }
  {  // a redirect step keeps the id: the failed address is the step that failed
    shell::win32::NavigationTracker tracker;
    tracker.started(4, "https://kringwijzer.nl/");
    tracker.started(4, "https://www.kringwijzer.nl/");
    EXPECT_EQ(tracker.completed(4, false, status(WebErrorStatus::timeout)),
              "https://www.kringwijzer.nl/");
  }
  {  // our hook cancelled it: the page stays, no offline page
    shell::win32::NavigationTracker tracker;
    tracker.started(2, "https://example.com/");
    tracker.cancelled(2);
    EXPECT_EQ(tracker.completed(2, false, status(WebErrorStatus::connection_aborted)),
              std::nullopt);
  }
  {  // a redirect step cancelled by the hook, after an allowed first step
    shell::win32::NavigationTracker tracker;
    tracker.started(2, "https://kringwijzer.nl/out");
    tracker.started(2, "https://example.com/");
    tracker.cancelled(2);
    EXPECT_EQ(tracker.completed(2, false, status(WebErrorStatus::operation_canceled)),
              std::nullopt);
  }
  {  // the navigation became a download
    shell::win32::NavigationTracker tracker;
    tracker.started(3, "https://kringwijzer.nl/file.pdf");
    tracker.download_started();
    EXPECT_EQ(tracker.completed(3, false, status(WebErrorStatus::connection_aborted)),
              std::nullopt);
  }
  {  // a newer navigation replaced it; the newer one's own failure still counts
    shell::win32::NavigationTracker tracker;
    tracker.started(5, "https://kringwijzer.nl/a");
    tracker.started(6, "https://kringwijzer.nl/b");
    EXPECT_EQ(tracker.completed(5, false, unreachable), std::nullopt);
    EXPECT_EQ(tracker.completed(6, false, unreachable), "https://kringwijzer.nl/b");
  }
  {  // a cancel or a download of an earlier navigation does not stick to the next one
    shell::win32::NavigationTracker tracker;
    tracker.started(7, "https://example.com/");
    tracker.cancelled(7);
    tracker.download_started();
    tracker.started(8, "https://kringwijzer.nl/");
    tracker.cancelled(7);
    EXPECT_EQ(tracker.completed(8, false, unreachable), "https://kringwijzer.nl/");
  }
  {  // success and failures that are not the network's
    shell::win32::NavigationTracker tracker;
    tracker.started(9, "https://kringwijzer.nl/");
    EXPECT_EQ(tracker.completed(9, true, status(WebErrorStatus::unknown)), std::nullopt);
    tracker.started(10, "https://kringwijzer.nl/");
    EXPECT_EQ(tracker.completed(10, false, status(WebErrorStatus::error_http_invalid_server_response)),
              std::nullopt);
  }
}

// The runtime ends a navigation that turns into a download with CONNECTION_ABORTED, before
// DownloadStarting; some VPNs end one with it and then report its success.
TEST(OfflinePage, AnAbortedNavigationIsLeftToTheLaterCheck) {
  const auto aborted = status(WebErrorStatus::connection_aborted);
  {  // nothing explains it: the check gets its address, once
    shell::win32::NavigationTracker tracker;
    tracker.started(1, "https://kringwijzer.nl/a");
    EXPECT_EQ(tracker.completed(1, false, aborted), std::nullopt) << "not at once";
    EXPECT_TRUE(tracker.abort_unexplained());
    EXPECT_EQ(tracker.take_unexplained_abort(), "https://kringwijzer.nl/a");
    EXPECT_FALSE(tracker.abort_unexplained());
    EXPECT_EQ(tracker.take_unexplained_abort(), std::nullopt);
  }
  {  // DownloadStarting after the end: a download
    shell::win32::NavigationTracker tracker;
    tracker.started(2, "https://kringwijzer.nl/file.pdf");
    EXPECT_EQ(tracker.completed(2, false, aborted), std::nullopt);
    tracker.download_started();
    EXPECT_FALSE(tracker.abort_unexplained());
    EXPECT_EQ(tracker.take_unexplained_abort(), std::nullopt);
  }
  {  // the same navigation succeeds after all (VPN)
    shell::win32::NavigationTracker tracker;
    tracker.started(3, "https://kringwijzer.nl/");
    EXPECT_EQ(tracker.completed(3, false, aborted), std::nullopt);
    EXPECT_EQ(tracker.completed(3, true, status(WebErrorStatus::unknown)), std::nullopt);
    EXPECT_EQ(tracker.take_unexplained_abort(), std::nullopt);
  }
  {  // a newer navigation started: the aborted one no longer matters
    shell::win32::NavigationTracker tracker;
    tracker.started(4, "https://kringwijzer.nl/a");
    EXPECT_EQ(tracker.completed(4, false, aborted), std::nullopt);
    tracker.started(5, "https://kringwijzer.nl/b");
    EXPECT_EQ(tracker.take_unexplained_abort(), std::nullopt);
  }
  {  // cancelled by our hook: nothing to check
    shell::win32::NavigationTracker tracker;
    tracker.started(6, "https://example.com/");
    tracker.cancelled(6);
    EXPECT_EQ(tracker.completed(6, false, aborted), std::nullopt);
    EXPECT_FALSE(tracker.abort_unexplained());
  }
  {  // a real network failure of the next navigation still shows the page at once
    shell::win32::NavigationTracker tracker;
    tracker.started(7, "https://kringwijzer.nl/a");
    EXPECT_EQ(tracker.completed(7, false, aborted), std::nullopt);
    tracker.started(8, "https://kringwijzer.nl/b");
    EXPECT_EQ(tracker.completed(8, false, status(WebErrorStatus::disconnected)),
              "https://kringwijzer.nl/b");
    EXPECT_FALSE(tracker.abort_unexplained());
  }
}

TEST(ProcessFailed, EachKindIsReportedToTheCoreAsWhatItMeans) {
  using shell::win32::ProcessFailedKind;
  using shell::win32::ProcessFailure;
  struct Case {
    ProcessFailedKind kind;
    ProcessFailure failure;
  };
  const Case cases[] = {
      {ProcessFailedKind::browser_process_exited, ProcessFailure::web_view_gone},
      {ProcessFailedKind::render_process_exited, ProcessFailure::renderer_gone},
      // a hang: the core's entry waits for its grace
      {ProcessFailedKind::render_process_unresponsive, ProcessFailure::renderer_hung},
      {ProcessFailedKind::frame_render_process_exited, ProcessFailure::none},
      {ProcessFailedKind::utility_process_exited, ProcessFailure::none},
      {ProcessFailedKind::sandbox_helper_process_exited, ProcessFailure::none},
      {ProcessFailedKind::gpu_process_exited, ProcessFailure::none},
      {ProcessFailedKind::ppapi_plugin_process_exited, ProcessFailure::none},
      {ProcessFailedKind::ppapi_broker_process_exited, ProcessFailure::none},
      {ProcessFailedKind::unknown_process_exited, ProcessFailure::none},
      {static_cast<ProcessFailedKind>(10), ProcessFailure::none},  // a kind of a newer runtime
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::win32::process_failure(static_cast<std::int32_t>(c.kind)), c.failure)
        << static_cast<int>(c.kind);
  }
}

TEST(OfflinePage, TheShellsOwnNavigationIsKnownWhateverAddressTheRuntimeReports) {
  const std::string html = "<!doctype html><title>Kringwijzer</title><p>Geen verbinding #1 & 100%";
  // The page as the runtime may put it into a data: URI: base64 (with the charset), or
  // percent-encoded.
  const std::string base64 =
      "data:text/html;charset=utf-8;base64,"
      "PCFkb2N0eXBlIGh0bWw+PHRpdGxlPktyaW5nd2lqemVyPC90aXRsZT48cD5HZWVuIHZlcmJpbmRpbmcgIzEgJiAxMDAl";
  const std::string percent =
      "data:text/html,%3C!doctype%20html%3E%3Ctitle%3EKringwijzer%3C/title%3E%3Cp%3EGeen%20verbinding"
      "%20%231%20&%20100%25";
  ASSERT_EQ(shell::win32::data_uri_body(base64), html);
  ASSERT_EQ(shell::win32::data_uri_body(percent), html);
  struct Case {
    const char* what;
    bool requested;
    std::string uri;
    bool own;
  };
  const Case cases[] = {
      {"about:blank after the call", true, "about:blank", true},
      {"a base64 data: URI of the page", true, base64, true},
      {"a percent-encoded data: URI of the page", true, percent, true},
      {"another data: document", true, "data:text/html,<script>alert(1)</script>", false},
      {"a data: URI of the page with more", true, base64 + "PHA+", false},
      {"a site page", true, "https://kringwijzer.nl/", false},
      {"a data: URI of the page, not asked for", false, base64, false},
      {"about:blank, not asked for", false, "about:blank", false},
  };
  for (const Case& c : cases) {
    shell::win32::OwnPageNavigation own;
    if (c.requested) own.requested(html);
    EXPECT_EQ(own.starting(5, c.uri), c.own) << c.what;
    EXPECT_EQ(own.is_own(5), c.own) << c.what;
    // Only the one navigation after the call: the same address again is a page's.
    EXPECT_FALSE(own.starting(6, c.uri)) << c.what;
    EXPECT_FALSE(own.is_own(5)) << c.what;
  }
  {  // a navigation of the page came first: the wait is over, the page's own data: is refused
    shell::win32::OwnPageNavigation own;
    own.requested(html);
    EXPECT_FALSE(own.starting(5, "https://kringwijzer.nl/agenda"));
    EXPECT_FALSE(own.starting(6, base64));
  }
  {  // a redirect step of the own navigation keeps its id
    shell::win32::OwnPageNavigation own;
    own.requested(html);
    EXPECT_TRUE(own.starting(5, base64));
    EXPECT_TRUE(own.starting(5, base64));
  }
  // The addresses a later navigation of the page given (a reload) may carry: whether it is one
  // is the core's to say.
  for (const Case& c : cases) {
    shell::win32::OwnPageNavigation own;
    if (c.requested) own.requested(html);
    (void)own.starting(5, "https://kringwijzer.nl/agenda");
    const bool page = c.requested && c.own;
    EXPECT_EQ(own.is_page(c.uri), page) << c.what;
  }
}

TEST(OfflinePage, DataUriBodiesDecodeAsBrowsersDecodeThem) {
  struct Case {
    const char* uri;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"data:,Hello%2C%20World!", "Hello, World!"},
      {"data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==", "Hello, World!"},
      {"data:text/plain;base64,SGVsbG8sIFdvcmxkIQ", "Hello, World!"},  // padding optional
      {"data:text/plain;BASE64,SGVs bG8=", "Hello"},
      {"data:text/plain;base64,SGVsbG8=#fragment", "Hello"},
      {"data:text/plain;base64,S", std::nullopt},
      {"data:text/plain;base64,SG=VsbG8=", std::nullopt},
      {"data:text/plain;base64,SGVsbG8*", std::nullopt},
      {"data:no comma", std::nullopt},
      {"about:blank", std::nullopt},
      {"https://kringwijzer.nl/,x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::win32::data_uri_body(c.uri), c.body) << c.uri;
}

TEST(WindowCloseRequested, OnlyAWindowThatAPageOpenedClosesAtThePagesRequest) {
  EXPECT_FALSE(shell::page_may_close_window(false, true));  // the main window
  EXPECT_FALSE(shell::page_may_close_window(false, false));
  EXPECT_TRUE(shell::page_may_close_window(true, true));
  EXPECT_FALSE(shell::page_may_close_window(true, false));
}

TEST(LaunchingExternalUriScheme, ALaunchCountsAsTheTopDocumentsOnlyFromItsOwnOrigin) {
  using shell::HandoverSource;
  struct Case {
    const char* initiating_origin;
    const char* top_document;
    HandoverSource source;
    const char* initiator;  // what the question names
  };
  const Case cases[] = {
      {"https://kringwijzer.nl", "https://kringwijzer.nl/agenda", HandoverSource::main_frame_click,
       "https://kringwijzer.nl"},
      {"https://kringwijzer.nl/", "https://kringwijzer.nl/", HandoverSource::main_frame_click,
       "https://kringwijzer.nl"},
      {"https://advertentie.example", "https://kringwijzer.nl/", HandoverSource::frame_click, ""},
      {"https://www.kringwijzer.nl", "https://kringwijzer.nl/", HandoverSource::frame_click, ""},
      {"null", "https://kringwijzer.nl/", HandoverSource::script, ""},
      {"", "https://kringwijzer.nl/", HandoverSource::script, ""},
      {"https://kringwijzer.nl", "", HandoverSource::script, ""},
  };
  for (const Case& c : cases) {
    std::string initiator;
    EXPECT_EQ(shell::win32::launch_source(c.initiating_origin, c.top_document, initiator),
              c.source)
        << c.initiating_origin;
    EXPECT_EQ(initiator, c.initiator) << c.initiating_origin;
  }
}

// The runtime raises the launch after the web view's NavigationStarting: another program's scheme
// goes on there, everything the engine shows itself or that never leaves is judged at once.
TEST(LaunchingExternalUriScheme, OnlyAnotherProgramsSchemeIsLeftToTheLaunch) {
  using shell::HandoverSource;
  struct Case {
    const char* uri;
    bool left_to_launch;
    HandoverSource clicked;  // the source a user's click gives it at NavigationStarting
  };
  const Case cases[] = {
      {"webcal://kringwijzer.nl/agenda.ics", true, HandoverSource::script},
      {"sms:+31612345678", true, HandoverSource::script},
      {"kwgeenprogramma:iets", true, HandoverSource::script},
      {"https://kringwijzer.nl/", false, HandoverSource::script},
      {"https://other.example/", false, HandoverSource::script},
      {"mailto:info@kringwijzer.nl", false, HandoverSource::script},
      {"ms-msdt:/id PCWDiagnostic", false, HandoverSource::main_frame_click},
      {"search-ms:query=x", false, HandoverSource::main_frame_click},
      {"file:///C:/Windows/System32/calc.exe", false, HandoverSource::main_frame_click},
      {"data:text/html,x", false, HandoverSource::main_frame_click},
      {"http://app.localhost/index.html", false, HandoverSource::main_frame_click},
      {"edge://settings", false, HandoverSource::script},
      {"chrome://version", false, HandoverSource::script},
      {"devtools://devtools/x", false, HandoverSource::script},
      {"wss://kringwijzer.nl/", false, HandoverSource::script},
      {"not an address", false, HandoverSource::script},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::win32::leave_to_launch(c.uri), c.left_to_launch) << c.uri;
    EXPECT_EQ(shell::win32::navigation_source(c.uri, true, true), c.clicked) << c.uri;
    EXPECT_EQ(shell::win32::navigation_source(c.uri, false, true), HandoverSource::script) << c.uri;
    EXPECT_EQ(shell::win32::navigation_source(c.uri, false, false), HandoverSource::script)
        << c.uri;
  }
}

// Without a program for the scheme the runtime raises no launch event: the user's click on
// another program's link is the hook's at NavigationStarting, and can only get the notice.
TEST(LaunchingExternalUriScheme, AClickOnASchemeWithoutAProgramCountsAsTheUsersClick) {
  using shell::HandoverSource;
  const std::pair<const char*, HandoverSource> cases[] = {
      {"zoommtg://zoom.us/join?confno=1", HandoverSource::main_frame_click},
      {"kwgeenprogramma:iets", HandoverSource::main_frame_click},
      {"file:///C:/Windows/System32/calc.exe", HandoverSource::main_frame_click},
      {"https://other.example/", HandoverSource::script},
      {"mailto:info@kringwijzer.nl", HandoverSource::script},
  };
  for (const auto& [uri, clicked] : cases) {
    EXPECT_EQ(shell::win32::navigation_source(uri, true, false), clicked) << uri;
  }
}

// A request made with the user's click in the page.
shell::NavigationCause clicked() {
  shell::NavigationCause cause;
  cause.source = shell::HandoverSource::main_frame_click;
  cause.initiator = "https://kringwijzer.nl";
  return cause;
}

// A new-window hook that answers `answer` and remembers what it was asked.
struct RecordingNewWindowHook {
  shell::NewWindowResponse answer = shell::NewWindowDeny{};
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<shell::WindowFeatures> features = std::make_shared<shell::WindowFeatures>();
  shell::NewWindowHook hook() const {
    return [answer = answer, asked = asked, features = features](
               shell::Url url, const shell::WindowFeatures& requested,
               const shell::NavigationCause&) {
      asked->emplace_back(url.href());
      *features = requested;
      return answer;
    };
  }
};

TEST(NewWindowRequested, EveryAnswerOfTheHookBecomesTheRightAction) {
  auto description = std::make_shared<shell::WindowDescription>();
  description->label = "popup";
  struct Case {
    const char* uri;
    shell::NewWindowResponse answer;
    NewWindowAction action;
    const char* hook_sees;  // nullptr: not asked
  };
  const Case cases[] = {
      {"https://kringwijzer.nl/x", shell::NewWindowDeny{}, NewWindowAction::deny,
       "https://kringwijzer.nl/x"},
      {"https://example.com/", shell::NewWindowAllow{}, NewWindowAction::allow,
       "https://example.com/"},
      {"https://kringwijzer.nl/", shell::NewWindowCreate{description}, NewWindowAction::create,
       "https://kringwijzer.nl/"},
      {"https://kringwijzer.nl/", shell::NewWindowCreate{nullptr}, NewWindowAction::deny,
       "https://kringwijzer.nl/"},
      {"", shell::NewWindowDeny{}, NewWindowAction::deny, "about:blank"},  // window.open()
      {"", shell::NewWindowAllow{}, NewWindowAction::allow, "about:blank"},
      {"blob:https://kringwijzer.nl/1234", shell::NewWindowDeny{}, NewWindowAction::deny,
       "blob:https://kringwijzer.nl/1234"},
      {"https://exa mple.com/", shell::NewWindowAllow{}, NewWindowAction::deny, nullptr},
      {"https://[zz]/", shell::NewWindowAllow{}, NewWindowAction::deny, nullptr},
  };
  for (const Case& c : cases) {
    RecordingNewWindowHook recording{c.answer};
    const auto plan = shell::win32::plan_new_window(recording.hook(), c.uri, {}, clicked());
    EXPECT_EQ(plan.action, c.action) << c.uri;
    EXPECT_EQ(plan.window != nullptr, c.action == NewWindowAction::create) << c.uri;
    if (c.hook_sees == nullptr) {
      EXPECT_TRUE(recording.asked->empty()) << c.uri;
    } else {
      EXPECT_EQ(*recording.asked, std::vector<std::string>{c.hook_sees}) << c.uri;
    }
  }
  RecordingNewWindowHook create{shell::NewWindowCreate{description}};
  EXPECT_EQ(
      shell::win32::plan_new_window(create.hook(), "https://kringwijzer.nl/", {}, clicked()).window,
      description);
}

// Without the user's gesture nothing opens and the hook is not asked, whatever it would answer
// and whatever the address: the site's own, another site's, another program's.
TEST(NewWindowRequested, WithoutTheUsersGestureNothingOpens) {
  for (const char* uri : {"https://kringwijzer.nl/nieuws", "https://example.org/", "",
                          "webcal://kringwijzer.nl/a.ics"}) {
    RecordingNewWindowHook recording{shell::NewWindowAllow{}};
    const auto plan = shell::win32::plan_new_window(recording.hook(), uri, {}, {});
    EXPECT_EQ(plan.action, NewWindowAction::deny) << uri;
    EXPECT_TRUE(recording.asked->empty()) << uri;
    EXPECT_EQ(shell::win32::plan_new_window(nullptr, uri, {}, {}).action, NewWindowAction::deny)
        << uri;
  }
}

TEST(NewWindowRequested, NoHookLetsTheRuntimeOpenItsWindowAndAFailingHookDenies) {
  EXPECT_EQ(shell::win32::plan_new_window(nullptr, "https://example.com/", {}, clicked()).action,
            NewWindowAction::allow);
  EXPECT_EQ(shell::win32::plan_new_window(nullptr, "https://exa mple.com/", {}, clicked()).action,
            NewWindowAction::deny);
  const shell::NewWindowHook failing = [](shell::Url, const shell::WindowFeatures&,
                                          const shell::NavigationCause&)
      -> shell::NewWindowResponse { throw 1; };
  EXPECT_EQ(
      shell::win32::plan_new_window(failing, "https://kringwijzer.nl/", {}, clicked()).action,
      NewWindowAction::deny);
}

TEST(NewWindowRequested, TheRequestedFeaturesReachTheHook) {
  shell::win32::RawWindowFeatures raw;
  raw.has_position = true;
  raw.left = 10;
  raw.top = 20;
  raw.has_size = false;
  raw.width = 300;  // without has_size the runtime's numbers mean nothing
  raw.height = 400;
  raw.menu_bar = false;
  raw.status = true;
  raw.toolbar = false;
  raw.scroll_bars = true;
  RecordingNewWindowHook recording;
  (void)shell::win32::plan_new_window(recording.hook(), "https://kringwijzer.nl/",
                                      shell::win32::window_features(raw), clicked());
  const shell::WindowFeatures& seen = *recording.features;
  EXPECT_EQ(seen.x, 10.0);
  EXPECT_EQ(seen.y, 20.0);
  EXPECT_EQ(seen.width, std::nullopt);
  EXPECT_EQ(seen.height, std::nullopt);
  EXPECT_FALSE(seen.menubar_visible);
  EXPECT_TRUE(seen.statusbar_visible);
  EXPECT_FALSE(seen.toolbars_visible);
  EXPECT_TRUE(seen.scrollbars_visible);

  raw.has_position = false;
  raw.has_size = true;
  const shell::WindowFeatures sized = shell::win32::window_features(raw);
  EXPECT_EQ(sized.x, std::nullopt);
  EXPECT_EQ(sized.width, 300.0);
  EXPECT_EQ(sized.height, 400.0);
}

TEST(DownloadStarting, TheHooksDestinationIsWrittenBackAndItsRefusalCancels) {
  const std::filesystem::path proposed = "/runtime/proposed/report.pdf";
  struct Case {
    const char* name;
    bool answer;
    std::filesystem::path chosen;  // what the hook leaves in the event
    bool reserved;                 // the hook created the destination itself
    bool cancel;
    std::optional<std::filesystem::path> written_back;
    std::optional<std::filesystem::path> placeholder;  // removed if the download does not complete
  };
  const Case cases[] = {
      {"kept", true, proposed, false, false, std::nullopt, std::nullopt},
      {"replaced", true, "/home/user/Downloads/report.pdf", false, false,
       "/home/user/Downloads/report.pdf", std::nullopt},
      {"relative", true, "other.pdf", false, false, "/runtime/proposed/other.pdf", std::nullopt},
      {"emptied", true, "", false, false, std::nullopt, std::nullopt},
      {"refused", false, "/home/user/Downloads/report.pdf", false, true, std::nullopt,
       std::nullopt},
      {"reserved at the proposal", true, proposed, true, false, std::nullopt, proposed},
      {"reserved elsewhere", true, "/home/user/Downloads/report (1).pdf", true, false,
       "/home/user/Downloads/report (1).pdf", "/home/user/Downloads/report (1).pdf"},
      {"reserved relative", true, "report (1).pdf", true, false, "/runtime/proposed/report (1).pdf",
       "/runtime/proposed/report (1).pdf"},
  };
  for (const Case& c : cases) {
    std::string seen_url;
    std::filesystem::path seen_destination;
    const shell::DownloadHook hook = [&](const shell::Window&, shell::DownloadEvent& event) {
      auto& requested = std::get<shell::DownloadRequested>(event);
      seen_url = requested.url;
      seen_destination = requested.destination;
      requested.destination = c.chosen;
      requested.destination_reserved = c.reserved;
      return c.answer;
    };
    const auto answer = shell::win32::answer_download_start(
        hook, shell::Window(nullptr), "https://kringwijzer.nl/report.pdf", proposed);
    EXPECT_EQ(seen_url, "https://kringwijzer.nl/report.pdf") << c.name;
    EXPECT_EQ(seen_destination, proposed) << c.name;
    EXPECT_EQ(answer.cancel, c.cancel) << c.name;
    EXPECT_EQ(answer.result_file_path, c.written_back) << c.name;
    EXPECT_EQ(answer.placeholder, c.placeholder) << c.name;
  }
  const shell::DownloadHook failing = [](const shell::Window&, shell::DownloadEvent&) -> bool {
    throw 1;
  };
  EXPECT_TRUE(
      shell::win32::answer_download_start(failing, shell::Window(nullptr), "u", proposed).cancel);
  const auto unhooked =
      shell::win32::answer_download_start(nullptr, shell::Window(nullptr), "u", proposed);
  EXPECT_FALSE(unhooked.cancel);
  EXPECT_EQ(unhooked.result_file_path, std::nullopt);
}

TEST(LocalOrigin, ServesTheBuiltInPagesWithTheirTypesAndNoSecurityPolicy) {
  const shell::BuiltinPages pages = builtin_pages();
  const std::string offline = *pages.get("/index.html");
  const std::string manifest = *pages.get("/manifest.json");
  struct Case {
    const char* uri;
    int status;
    const char* reason;
    const char* headers;
    const std::string* body;  // nullptr: the not-found text
  };
  const Case cases[] = {
      {"http://app.localhost/", 200, "OK", "Content-Type: text/html", &offline},
      {"http://app.localhost", 200, "OK", "Content-Type: text/html", &offline},
      {"http://app.localhost/index.html", 200, "OK", "Content-Type: text/html", &offline},
      {"http://APP.localhost/index.html?retry=1#top", 200, "OK", "Content-Type: text/html",
       &offline},
      {"http://app.localhost/manifest.json", 200, "OK", "Content-Type: application/json",
       &manifest},
      {"http://app.localhost/Index.html", 404, "Not Found", "Content-Type: text/plain", nullptr},
      {"http://app.localhost/icons/icon-48.webp", 404, "Not Found", "Content-Type: text/plain",
       nullptr},
      {"http://app.localhost/../index.html", 200, "OK", "Content-Type: text/html", &offline},
      // Other origins are never answered from the pages.
      {"https://app.localhost/index.html", 404, "Not Found", "Content-Type: text/plain", nullptr},
      {"http://app.localhost:8080/index.html", 404, "Not Found", "Content-Type: text/plain",
       nullptr},
      {"http://other.localhost/index.html", 404, "Not Found", "Content-Type: text/plain", nullptr},
      {"http://app.localhost.example.com/index.html", 404, "Not Found", "Content-Type: text/plain",
       nullptr},
      {"not a url", 404, "Not Found", "Content-Type: text/plain", nullptr},
  };
  for (const Case& c : cases) {
    const auto reply = shell::win32::local_reply(pages, c.uri);
    EXPECT_EQ(reply.status, c.status) << c.uri;
    EXPECT_EQ(reply.reason, c.reason) << c.uri;
    EXPECT_EQ(reply.headers, c.headers) << c.uri;  // one header: no Content-Security-Policy
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, *c.body) << c.uri;
    } else {
      EXPECT_EQ(reply.body, "not found") << c.uri;
    }
  }
  EXPECT_NE(offline.find("Geen verbinding"), std::string::npos);
  EXPECT_EQ(manifest.size(), 1003u);
}

TEST(LocalOrigin, TellsPagesAtTheLocalOriginFromAllOthers) {
  struct Case {
    const char* uri;
    bool local;
  };
  const Case cases[] = {
      {"http://app.localhost/", true},
      {"http://app.localhost/index.html?x#y", true},
      {"http://app.localhost:80/", true},  // the default port is the same origin
      {"HTTP://App.LocalHost/", true},
      {"https://app.localhost/", false},
      {"http://app.localhost:81/", false},
      {"http://localhost/", false},
      {"http://x.app.localhost/", false},
      {"https://kringwijzer.nl/", false},
      {"about:blank", false},
      {"data:text/html,<p>", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::win32::is_local_origin(c.uri), c.local) << c.uri;
  EXPECT_EQ(shell::win32::local_address("/index.html"), "http://app.localhost/index.html");
  EXPECT_EQ(shell::win32::local_address("manifest.json"), "http://app.localhost/manifest.json");
  EXPECT_TRUE(shell::win32::is_local_origin(shell::win32::local_address("/index.html")));
}

TEST(CommandBridge, TheApplicationsPermissionSetRefusesEveryPageWithTheReplyShape) {
  const shell::ApplicationContext context = build_application_context(builtin_pages());
  struct Case {
    std::optional<std::string_view> message;
    const char* source;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"command":"window.set_title","args":{"title":"x"},"id":3})", "https://kringwijzer.nl/",
       R"({"id":3,"error":"command window.set_title is not allowed by the permission set"})"},
      {R"({"command":"window.set_title","args":{"title":"x"},"id":4})",
       "http://app.localhost/index.html",
       R"({"id":4,"error":"command window.set_title is not allowed by the permission set"})"},
      {R"({"command":"opener.open_url","args":{"url":"https://example.com/"},"id":5})",
       "https://kringwijzer.nl/",
       R"({"id":5,"error":"command opener.open_url is not allowed by the permission set"})"},
      {R"({"command":"greet","id":6})", "https://kringwijzer.nl/",
       R"({"id":6,"error":"command greet not found"})"},
      {R"({"command":"window.set_title"})", "https://kringwijzer.nl/",
       R"({"error":"command window.set_title is not allowed by the permission set"})"},
      {"not json", "https://kringwijzer.nl/",
       R"({"error":"malformed message: )"},  // prefix: the reader says where
      {std::nullopt, "https://kringwijzer.nl/", R"({"error":"malformed message: not a text"})"},
  };
  for (const Case& c : cases) {
    const std::string reply =
        shell::win32::bridge_reply(c.message, c.source, "main", context.permissions, {});
    if (std::string_view(c.reply).ends_with("}")) {
      EXPECT_EQ(reply, c.reply) << c.message.value_or("<no text>");
    } else {
      EXPECT_TRUE(reply.starts_with(c.reply)) << reply;
      EXPECT_TRUE(reply.ends_with("\"}")) << reply;
    }
  }
}

TEST(CommandBridge, TheSendersOriginAndTheWebViewsLabelDecide) {
  // A grant that does allow: the command "demo.echo" for pages at the local origin in windows
  // labelled "main*", checked because the grant checks the application's own commands.
  shell::PermissionSet permissions;
  permissions.grant.app_command_check = true;
  permissions.grant.allowed_commands["demo.echo"] = {
      shell::CommandEntry{{"main*"}, {}, std::nullopt, std::nullopt}};
  const std::vector<shell::Facility> facilities = {
      shell::Facility{"demo",
                      {"echo"},
                      [](std::string_view, std::string_view args) -> shell::CommandResult {
                        return std::string(args);
                      },
                      {}}};
  const std::string_view call = R"({"command":"demo.echo","args":{"n":1},"id":9})";
  struct Case {
    const char* source;
    const char* label;
    const char* reply;
  };
  const char* refused =
      R"({"id":9,"error":"command demo.echo is not allowed by the permission set"})";
  const Case cases[] = {
      {"http://app.localhost/index.html", "main", R"({"id":9,"ok":{"n":1}})"},
      {"http://app.localhost/", "main-2", R"({"id":9,"ok":{"n":1}})"},
      {"http://app.localhost/", "other", refused},
      {"https://kringwijzer.nl/", "main", refused},  // remote: the entry is for local pages
      {"https://app.localhost/", "main", refused},
      {"about:blank", "main", refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::win32::bridge_reply(call, c.source, c.label, permissions, facilities), c.reply)
        << c.source << " in " << c.label;
  }
}

TEST(Environment, BrowserArgumentsCarryTheProxyAsOneSwitch) {
  struct Case {
    std::optional<std::string> additional;
    const char* proxy;      // nullptr: none
    const char* arguments;  // nullptr: an error
  };
  const Case cases[] = {
      {std::nullopt, nullptr, ""},
      {"--disable-gpu", nullptr, "--disable-gpu"},
      {std::nullopt, "http://proxy.example:8080", "--proxy-server=http://proxy.example:8080"},
      {std::nullopt, "http://proxy.example:8080/some/path?q",
       "--proxy-server=http://proxy.example:8080"},
      {std::nullopt, "https://proxy.example", "--proxy-server=https://proxy.example"},
      {std::nullopt, "HTTP://Proxy.Example:80/", "--proxy-server=http://proxy.example"},
      {"--disable-gpu", "socks5://127.0.0.1:1080",
       "--disable-gpu --proxy-server=socks5://127.0.0.1:1080"},
      {std::nullopt, "http://[::1]:3128", "--proxy-server=http://[::1]:3128"},
      {std::nullopt, "ftp://proxy.example", nullptr},
      {std::nullopt, "file:///proxy", nullptr},
      {std::nullopt, "http://user:secret@proxy.example:8080", nullptr},
      {std::nullopt, "socks5://a\"b:1080", nullptr},  // would split the command line
      {std::nullopt, "socks5:relative", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<shell::Url> proxy;
    if (c.proxy != nullptr) {
      auto parsed = shell::Url::parse(c.proxy);
      ASSERT_TRUE(parsed.has_value()) << c.proxy;
      proxy = std::move(*parsed);
    }
    const auto arguments = shell::win32::browser_arguments(c.additional, proxy);
    if (c.arguments == nullptr) {
      EXPECT_FALSE(arguments.has_value()) << c.proxy << " gave " << arguments.value_or("");
    } else {
      ASSERT_TRUE(arguments.has_value()) << (c.proxy ? c.proxy : "") << arguments.error().message;
      EXPECT_EQ(*arguments, c.arguments);
    }
  }
}

TEST(Environment, TheBackgroundIsOpaqueOrFullyTransparent) {
  struct Case {
    shell::Color in;
    std::uint8_t alpha;
  };
  const Case cases[] = {
      {{1, 2, 3, 255}, 255}, {{1, 2, 3, 128}, 255}, {{1, 2, 3, 1}, 255}, {{1, 2, 3, 0}, 0}};
  for (const Case& c : cases) {
    const shell::Color out = shell::win32::web_view_background(c.in);
    EXPECT_EQ(out.a, c.alpha) << int{c.in.a};
    EXPECT_EQ(out.r, 1);
    EXPECT_EQ(out.g, 2);
    EXPECT_EQ(out.b, 3);
  }
}

}  // namespace
