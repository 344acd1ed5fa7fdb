// The GTK backend's decisions that need no engine.
#include "policy.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace shell::gtk;

// Approvals are compared without the fragment but with the query: after approving /a#part,
// /a#other matches and /a?q does not.
TEST(NavigationMemory, RemembersApprovalsOfTheCurrentNavigationOnly) {
  NavigationMemory memory;
  EXPECT_FALSE(memory.is_approved("https://kringwijzer.nl/"));
  memory.approve("https://kringwijzer.nl/a#part");
  // A response or a redirect carries no fragment; the same address with another one is the same.
  EXPECT_TRUE(memory.is_approved("https://kringwijzer.nl/a"));
  EXPECT_TRUE(memory.is_approved("https://kringwijzer.nl/a#other"));
  EXPECT_FALSE(memory.is_approved("https://kringwijzer.nl/a?q"));
  EXPECT_FALSE(memory.is_approved("https://kringwijzer.nl/"));
  // Starting a navigation drops the approvals, so an address allowed before has to be approved
  // again.
  memory.start_navigation();
  EXPECT_FALSE(memory.is_approved("https://kringwijzer.nl/a"));
}

TEST(NavigationMemory, KeepsTheLatestApprovalsWhenFull) {
  NavigationMemory memory;
  // 40 approvals go in and the last 32 stay, numbers 8 to 39. The oldest goes first, so a long
  // chain of redirects cannot grow the memory without end, yet its latest steps are still known.
  for (int i = 0; i < 40; ++i) memory.approve("https://kringwijzer.nl/" + std::to_string(i));
  EXPECT_TRUE(memory.is_approved("https://kringwijzer.nl/39"));
  EXPECT_TRUE(memory.is_approved("https://kringwijzer.nl/8"));
  EXPECT_FALSE(memory.is_approved("https://kringwijzer.nl/7"));
  EXPECT_FALSE(memory.is_approved("https://kringwijzer.nl/0"));
}

TEST(NavigationMemory, AReportedLinkCountsForTheNextActionOnly) {
  using shell::HandoverSource;
  NavigationMemory memory;
  const auto now = NavigationMemory::Clock::now();
  const std::string link = "https://other.example/a#b";
  struct Step {
    const char* name;
    std::optional<bool> report;  // reported before this action: in the main frame, or a frame's
    std::string_view action;     // the address the engine asks about
    HandoverSource source;
  };
  // The steps share one memory, so their order matters. An action uses up the report even when its
  // address differs: the third step takes it with another address, and the fourth, with the right
  // one, finds nothing. Unlike with approvals the fragment counts here, so /a does not match the
  // reported /a#b.
  const Step steps[] = {
      {"the reported link", true, link, HandoverSource::main_frame_click},
      {"the same address again, unreported", std::nullopt, link, HandoverSource::script},
      {"another address after a report", true, "https://other.example/a", HandoverSource::script},
      {"the reported address after another action took the report", std::nullopt, link,
       HandoverSource::script},
      {"a frame's link to the top", false, link, HandoverSource::frame_click},
  };
  for (const Step& step : steps) {
    // Fresh input before each step makes sure that a step answered with script fails on its report
    // or its address, not for want of input.
    memory.user_input(now);
    if (step.report) memory.expect_main_frame_link(link, *step.report, now);
    EXPECT_EQ(memory.take_main_frame_link(step.action), step.source) << step.name;
  }
}

// One click may be reported more than once, and the last report stands. First the address reported
// second is asked about and matches; then the one reported first is asked about and no longer
// does. An empty address withdraws what was reported.
TEST(NavigationMemory, ALaterReportOfTheSameClickReplacesTheFirstAndAnEmptyOneWithdrawsIt) {
  NavigationMemory memory;
  const auto now = NavigationMemory::Clock::now();
  constexpr auto clicked = shell::HandoverSource::main_frame_click;
  // A click tracker rewrote the link while the click passed its listeners.
  memory.user_input(now);
  memory.expect_main_frame_link("https://kringwijzer.nl/artikel", true, now);
  memory.expect_main_frame_link("https://tracker.example/r?to=artikel", true, now);
  EXPECT_EQ(memory.take_main_frame_link("https://tracker.example/r?to=artikel"), clicked);
  memory.user_input(now);
  memory.expect_main_frame_link("https://kringwijzer.nl/artikel", true, now);
  memory.expect_main_frame_link("https://tracker.example/r?to=artikel", true, now);
  EXPECT_EQ(memory.take_main_frame_link("https://kringwijzer.nl/artikel"),
            shell::HandoverSource::script);
  // It now opens in another frame.
  memory.user_input(now);
  memory.expect_main_frame_link("https://kringwijzer.nl/artikel", true, now);
  memory.expect_main_frame_link("", true, now);
  EXPECT_EQ(memory.take_main_frame_link("https://kringwijzer.nl/artikel"),
            shell::HandoverSource::script);
  // An empty report leaves nothing to match, not even for an action whose address is empty.
  memory.expect_main_frame_link("", true, now);
  EXPECT_EQ(memory.take_main_frame_link(""), shell::HandoverSource::script);
}

// A web process that lies reports clicks the user never made; only the user's own input on the
// view, fresh and not yet used by a navigation, makes a report count.
TEST(NavigationMemory, AReportIsBelievedOnlyWithTheUsersOwnUnusedInput) {
  using namespace std::chrono_literals;
  using shell::HandoverSource;
  const std::string link = "webcal://kringwijzer.nl/agenda.ics";
  const auto start = NavigationMemory::Clock::now();
  struct Case {
    const char* name;
    std::optional<NavigationMemory::Clock::duration> input_before;  // none: no input at all
    bool input_used = false;  // a reported link's navigation has used the input already
    HandoverSource source;
  };
  // Input counts while it is less than five seconds old: 4900 ms passes, 5000 ms does not. In the
  // last case the input is only 10 ms old, but an earlier link has used it.
  const Case cases[] = {
      {"no input at all", std::nullopt, false, HandoverSource::script},
      {"input just now", 0ms, false, HandoverSource::main_frame_click},
      {"input a moment ago", 4900ms, false, HandoverSource::main_frame_click},
      {"input too long ago", 5000ms, false, HandoverSource::script},
      {"input used by an earlier link", 10ms, true, HandoverSource::script},
  };
  for (const Case& each : cases) {
    NavigationMemory memory;
    // The times are handed in, not read from the clock, so the ages are exact and the test need
    // not wait.
    const auto now = start + 1h;
    if (each.input_before) memory.user_input(now - *each.input_before);
    // Reporting alone does not use the input, since a second report of the same click must still
    // count. It is the action taking the report that does, so both calls are needed to set up this
    // case.
    if (each.input_used) {
      EXPECT_TRUE(memory.expect_main_frame_link("https://kringwijzer.nl/echt", true, now));
      memory.take_main_frame_link("https://kringwijzer.nl/echt");
    }
    const bool believed = memory.expect_main_frame_link(link, true, now);
    // The return value tells at once whether the report was accepted. The reports in this table
    // are for the main frame, so accepted goes with main_frame_click and refused with script.
    EXPECT_EQ(believed, each.source != HandoverSource::script) << each.name;
    EXPECT_EQ(memory.take_main_frame_link(link), each.source) << each.name;
  }
  // A withdrawal needs no input.
  NavigationMemory memory;
  EXPECT_TRUE(memory.expect_main_frame_link("", true, start));
  // New input makes the next report count again.
  memory.user_input(start);
  // The input is one second old here and counts. The take then uses it, so the report at 2 s is
  // refused although the input is younger than five seconds. New input at 3 s makes the next
  // report count, this time for a link in a frame.
  EXPECT_TRUE(memory.expect_main_frame_link(link, true, start + 1s));
  EXPECT_EQ(memory.take_main_frame_link(link), HandoverSource::main_frame_click);
  EXPECT_FALSE(memory.expect_main_frame_link(link, true, start + 2s));
  memory.user_input(start + 3s);
  EXPECT_TRUE(memory.expect_main_frame_link(link, false, start + 3s));
  EXPECT_EQ(memory.take_main_frame_link(link), HandoverSource::frame_click);
}

// approve_at_policy begins a new navigation, approves the address for is_approved, and leaves a
// mark that take_approved_at_policy hands out once. The approval and the mark are separate: asking
// is_approved does not use the mark up.
TEST(NavigationMemory, AnApprovalAtThePolicyStageAnswersItsFirstRequestOnce) {
  NavigationMemory memory;
  memory.approve("https://kringwijzer.nl/old");
  memory.approve_at_policy("https://kringwijzer.nl/new#deel");
  // A new navigation: the earlier approvals are gone, this one counts for its redirect layers.
  EXPECT_FALSE(memory.is_approved("https://kringwijzer.nl/old"));
  EXPECT_TRUE(memory.is_approved("https://kringwijzer.nl/new"));
  // A request for another address removes the mark as well, so the right address asked next gets
  // no. A mark thus speaks for the very next request and does not linger for a later one.
  // Fragments are ignored here too, as the match below shows.
  EXPECT_FALSE(memory.take_approved_at_policy("https://kringwijzer.nl/other"));
  EXPECT_FALSE(memory.take_approved_at_policy("https://kringwijzer.nl/new"));  // taken above

  memory.approve_at_policy("https://kringwijzer.nl/new#deel");
  EXPECT_TRUE(memory.take_approved_at_policy("https://kringwijzer.nl/new"));
  EXPECT_FALSE(memory.take_approved_at_policy("https://kringwijzer.nl/new"));

  memory.approve_at_policy("https://kringwijzer.nl/new");
  memory.start_navigation();  // another navigation began meanwhile
  EXPECT_FALSE(memory.take_approved_at_policy("https://kringwijzer.nl/new"));
}

TEST(AskingAnnouncements, ARequestIsAnsweredOnlyAgainstAFreshMatchingAnnouncementUsedOnce) {
  using shell::WebPermissionKind;
  using Clock = AskingAnnouncements::Clock;
  const Clock::time_point t0{std::chrono::seconds(1000)};
  const auto later = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  struct Case {
    const char* name;
    std::vector<std::pair<WebPermissionKind, int>> announced;  // kind, at ms
    std::vector<std::pair<WebPermissionKind, int>> requests;
    // One answer for each request, in the same order; the loop below reads both lists with one
    // index, so they must be equally long.
    std::vector<bool> answered;
  };
  // An announcement answers one request and is then gone. A request of another kind leaves it in
  // place, so the notifications request still succeeds after the clipboard one. Media is matched
  // more loosely: camera_and_microphone covers a request for either device, but each request still
  // uses one up, so two announcements serve the microphone and the camera and the third request
  // gets nothing. An announcement dated after its request does not count.
  const Case cases[] = {
      {"none announced", {}, {{WebPermissionKind::geolocation, 0}}, {false}},
      {"announced, then asked",
       {{WebPermissionKind::geolocation, 0}},
       {{WebPermissionKind::geolocation, 30}},
       {true}},
      {"used up by the first request",
       {{WebPermissionKind::clipboard_read, 0}},
       {{WebPermissionKind::clipboard_read, 1}, {WebPermissionKind::clipboard_read, 2}},
       {true, false}},
      {"another kind",
       {{WebPermissionKind::notifications, 0}},
       {{WebPermissionKind::clipboard_read, 1}, {WebPermissionKind::notifications, 2}},
       {false, true}},
      {"too old",
       {{WebPermissionKind::geolocation, 0}},
       {{WebPermissionKind::geolocation, 5000}},
       {false}},
      {"from the future (a clock step)",
       {{WebPermissionKind::geolocation, 10}},
       {{WebPermissionKind::geolocation, 0}},
       {false}},
      {"two calls, two requests",
       {{WebPermissionKind::geolocation, 0}, {WebPermissionKind::geolocation, 1}},
       {{WebPermissionKind::geolocation, 2},
        {WebPermissionKind::geolocation, 3},
        {WebPermissionKind::geolocation, 4}},
       {true, true, false}},
      {"media: the engine's request names the devices",
       {{WebPermissionKind::camera_and_microphone, 0},
        {WebPermissionKind::camera_and_microphone, 0}},
       {{WebPermissionKind::microphone, 1},
        {WebPermissionKind::camera, 1},
        {WebPermissionKind::camera, 1}},
       {true, true, false}},
      {"media does not stand for the location",
       {{WebPermissionKind::camera, 0}},
       {{WebPermissionKind::geolocation, 1}},
       {false}},
  };
  for (const Case& c : cases) {
    AskingAnnouncements announcements;
    for (const auto& [kind, at] : c.announced) announcements.announce(kind, later(at));
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      const auto& [kind, at] = c.requests[i];
      EXPECT_EQ(announcements.take(kind, later(at)), c.answered[i]) << c.name << ", request " << i;
    }
  }
}

TEST(AskingAnnouncements, KeepOnlyTheLatestFewAndForgetOnClear) {
  using shell::WebPermissionKind;
  const AskingAnnouncements::Clock::time_point now{std::chrono::seconds(50)};
  AskingAnnouncements announcements;
  announcements.announce(WebPermissionKind::notifications, now);
  // Together with the one for notifications this makes limit + 1 announcements, one more than are
  // kept, so the oldest has to go.
  for (std::size_t i = 0; i < AskingAnnouncements::limit; ++i) {
    announcements.announce(WebPermissionKind::geolocation, now);
  }
  EXPECT_FALSE(announcements.take(WebPermissionKind::notifications, now));  // pushed out
  // The refused request above used up none of the location announcements, so it is this call that
  // makes the next check fail to find one.
  announcements.clear();
  EXPECT_FALSE(announcements.take(WebPermissionKind::geolocation, now));
}

TEST(NavigationActions, AreRoutedByWhatTheUiCanTell) {
  struct Case {
    const char* name;
    NavigationActionFacts facts;
    ActionRoute route;
  };
  // Fills the facts by position. Several neighbours are booleans, so swapping two arguments would
  // still compile and test something else.
  const auto facts = [](bool redirect, std::optional<std::string_view> dest, bool approved,
                        bool link, unsigned button, bool control, bool main_frame_link = false) {
    return NavigationActionFacts{redirect, dest, approved, link, button, control, main_frame_link};
  };
  // Redirects are judged first: a document redirect not yet approved goes to the hook and the
  // others proceed, whatever the click was. Otherwise only an action that is a link click is
  // special. A middle button or Ctrl gives a new window, and this goes before a report as the main
  // frame's link, which gives ask_hook_before_load. Ctrl held during a script's navigation, or a
  // report that such a navigation happens to match, changes nothing.
  const Case cases[] = {
      {"first request: the web-process guard decides",
       facts(false, std::nullopt, false, true, 1, false), ActionRoute::proceed},
      {"first request with a header", facts(false, "document", false, false, 0, false),
       ActionRoute::proceed},
      {"main-frame redirect the hook has not seen", facts(true, "document", false, false, 0, false),
       ActionRoute::ask_hook},
      {"main-frame redirect already allowed", facts(true, "document", true, false, 0, false),
       ActionRoute::proceed},
      {"frame redirect", facts(true, "iframe", false, false, 0, false), ActionRoute::proceed},
      {"redirect without a header", facts(true, std::nullopt, false, false, 0, false),
       ActionRoute::proceed},
      {"middle click on a link", facts(false, std::nullopt, false, true, 2, false),
       ActionRoute::new_window},
      {"Ctrl+click on a link", facts(false, std::nullopt, false, true, 1, true),
       ActionRoute::new_window},
      {"plain click on a link", facts(false, std::nullopt, false, true, 1, false),
       ActionRoute::proceed},
      {"Ctrl held while a script navigates", facts(false, std::nullopt, false, false, 0, true),
       ActionRoute::proceed},
      {"middle button on a form submission", facts(false, std::nullopt, false, false, 2, false),
       ActionRoute::proceed},
      {"click on a link reported as the main frame's",
       facts(false, std::nullopt, false, true, 1, false, true), ActionRoute::ask_hook_before_load},
      {"Ctrl+click on a link reported as the main frame's",
       facts(false, std::nullopt, false, true, 1, true, true), ActionRoute::new_window},
      {"a script navigation that matches a reported link",
       facts(false, std::nullopt, false, false, 0, false, true), ActionRoute::proceed},
      {"redirect step after a reported link", facts(true, "document", false, true, 1, false, true),
       ActionRoute::ask_hook},
  };
  for (const Case& c : cases) EXPECT_EQ(route_navigation_action(c.facts), c.route) << c.name;
}

// An address that is not empty passes through unchanged.
TEST(NewWindows, AnEmptyAddressIsAboutBlank) {
  EXPECT_EQ(new_window_target(""), "about:blank");
  EXPECT_EQ(new_window_target("https://kringwijzer.nl/x"), "https://kringwijzer.nl/x");
}

TEST(Downloads, TheProposedPathIsTheSuggestedNameInTheFolder) {
  const std::filesystem::path downloads = "/home/u/Downloads";
  const std::filesystem::path temporary = "/tmp";
  struct Case {
    std::optional<std::filesystem::path> folder;
    std::string_view suggested;
    std::filesystem::path proposed;
  };
  // Without a downloads folder the temporary one takes its place. Only the last part of a
  // suggested name is used, so a/b.txt becomes b.txt and does not reach into another folder. A
  // name that leaves nothing usable, empty or two dots, becomes download.
  const Case cases[] = {
      {downloads, "report.pdf", "/home/u/Downloads/report.pdf"},
      {std::nullopt, "report.pdf", "/tmp/report.pdf"},
      {downloads, "", "/home/u/Downloads/download"},
      {downloads, "..", "/home/u/Downloads/download"},
      {downloads, "a/b.txt", "/home/u/Downloads/b.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(proposed_download_path(c.folder, temporary, c.suggested), c.proposed) << c.suggested;
  }
}

TEST(Downloads, TheHooksChoiceIsMadeAbsoluteAgainstTheProposedFolder) {
  const std::filesystem::path proposed = "/home/u/Downloads/a.txt";
  // An absolute choice is taken as it is. A bare name lands next to the proposed file, not in the
  // process's working directory, and an empty choice keeps the proposal.
  EXPECT_EQ(settled_download_path(proposed, "/srv/x/a (1).txt"), "/srv/x/a (1).txt");
  EXPECT_EQ(settled_download_path(proposed, "b.txt"), "/home/u/Downloads/b.txt");
  EXPECT_EQ(settled_download_path(proposed, ""), proposed);
}

// Which main-frame load failures bring up the offline page; the codes are the engine's and GIO's
// own, so a renumbering there shows up here.
TEST(NetworkFailure, OnlyUnreachableSitesCount) {
  struct Case {
    LoadErrorDomain domain;
    int code;
    bool network;
  };
  // A code means something only within its domain, so the two are judged together. Refused
  // connections, timeouts, failed name lookups and TLS errors count as an unreachable site. A
  // cancelled load does not, in either domain that has such a code, nor do policy decisions,
  // unknown protocols, missing files or errors of another domain.
  const Case cases[] = {
      {LoadErrorDomain::io, G_IO_ERROR_CONNECTION_REFUSED, true},
      {LoadErrorDomain::io, G_IO_ERROR_NETWORK_UNREACHABLE, true},
      {LoadErrorDomain::io, G_IO_ERROR_HOST_UNREACHABLE, true},
      {LoadErrorDomain::io, G_IO_ERROR_TIMED_OUT, true},
      {LoadErrorDomain::io, G_IO_ERROR_CONNECTION_CLOSED, true},
      {LoadErrorDomain::io, G_IO_ERROR_CANCELLED, false},
      {LoadErrorDomain::tls, G_TLS_ERROR_BAD_CERTIFICATE, true},
      {LoadErrorDomain::tls, G_TLS_ERROR_EOF, true},
      {LoadErrorDomain::resolver, G_RESOLVER_ERROR_NOT_FOUND, true},
      {LoadErrorDomain::resolver, G_RESOLVER_ERROR_TEMPORARY_FAILURE, true},
      {LoadErrorDomain::webkit_network, WEBKIT_NETWORK_ERROR_TRANSPORT, true},
      {LoadErrorDomain::webkit_network, WEBKIT_NETWORK_ERROR_FAILED, true},
      {LoadErrorDomain::webkit_network, WEBKIT_NETWORK_ERROR_CANCELLED, false},
      {LoadErrorDomain::webkit_network, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, false},
      {LoadErrorDomain::webkit_network, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, false},
      {LoadErrorDomain::webkit_policy, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
       false},
      {LoadErrorDomain::webkit_policy, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, false},
      {LoadErrorDomain::webkit_policy, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, false},
      {LoadErrorDomain::other, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_network_failure(c.domain, c.code), c.network)
        << "domain " << static_cast<int>(c.domain) << " code " << c.code;
  }
}

// A device folder made of the given entries. A character device is a link to /dev/null, which
// the check follows like the link a udev rule may leave.
enum class Entry : std::uint8_t { character_device, regular_file, folder, dangling_link };

TEST(GpuDevice, OnlyAnOpenableRenderNodeOrNvidiaControlDeviceCounts) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Entry>> entries;
    bool gpu;
  };
  // Place, name and kind must all fit: a name starting with renderD inside dri, or nvidiactl
  // directly in the device folder, and in both cases a character device that can be opened. So
  // dri/card0 fails on its name, renderD128 outside dri on its place, and a plain file or folder
  // named renderD128 on its kind. Any render node will do, not just number 128.
  const std::vector<Case> cases = {
      {"no device folder at all", {}, false},
      {"an empty dri folder", {{"dri", Entry::folder}}, false},
      {"a render node", {{"dri/renderD128", Entry::character_device}}, true},
      {"the second render node only", {{"dri/renderD129", Entry::character_device}}, true},
      {"a display-only card (no render node)", {{"dri/card0", Entry::character_device}}, false},
      {"card and render node", {{"dri/card0", Entry::character_device},
                                {"dri/renderD128", Entry::character_device}}, true},
      {"a render node that is a plain file", {{"dri/renderD128", Entry::regular_file}}, false},
      {"a render node that is a folder", {{"dri/renderD128", Entry::folder}}, false},
      {"a render node link to nothing", {{"dri/renderD128", Entry::dangling_link}}, false},
      {"another device named like one", {{"dri/by-path", Entry::character_device}}, false},
      {"the NVIDIA control device", {{"nvidiactl", Entry::character_device}}, true},
      {"an NVIDIA control file", {{"nvidiactl", Entry::regular_file}}, false},
      {"a render node outside dri", {{"renderD128", Entry::character_device}}, false},
  };
  // The seed may be the same in two runs at once; the process id keeps their folders apart.
  const auto base = std::filesystem::temp_directory_path() /
                    ("kw-gpu-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                     "-" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    // Clears what the case before left behind, as its render node would make the next case pass or
    // fail wrongly.
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    for (const auto& [relative, kind] : c.entries) {
      const auto path = base / relative;
      // Makes dri for entries inside it. For an entry directly in the base the parent exists
      // already, which create_directories accepts.
      std::filesystem::create_directories(path.parent_path());
      switch (kind) {
        case Entry::character_device:
          // Making a real device node needs privileges; /dev/null is a character device that an
          // ordinary user can open.
          std::filesystem::create_symlink("/dev/null", path);
          break;
        case Entry::regular_file:
          std::ofstream(path) << "x";
          break;
        case Entry::folder:
          std::filesystem::create_directory(path);
          break;
        case Entry::dangling_link:
          // The target is not created in any case, so following this link fails.
          std::filesystem::create_symlink(base / "missing", path);
          break;
      }
    }
    EXPECT_EQ(has_gpu_device(base), c.gpu) << c.name;
  }
  std::filesystem::remove_all(base);
}

TEST(PermissionPrompt, QueriedNamesMapToKinds) {
  using Kind = shell::WebPermissionKind;
  // Names are matched exactly, with lower-case letters, so Camera is not camera. A name without a
  // kind of its own, such as push, and an empty name both become other, so a query for an unknown
  // permission still gets a kind.
  const std::pair<const char*, Kind> cases[] = {
      {"notifications", Kind::notifications}, {"camera", Kind::camera},
      {"microphone", Kind::microphone},       {"geolocation", Kind::geolocation},
      {"clipboard-read", Kind::clipboard_read}, {"persistent-storage", Kind::persistent_storage},
      {"push", Kind::other},                  {"screen-wake-lock", Kind::other},
      {"Camera", Kind::other},                {"", Kind::other},
  };
  for (const auto& [name, kind] : cases) {
    EXPECT_EQ(shell::gtk::permission_kind_of_query(name), kind) << name;
  }
}

}  // namespace
