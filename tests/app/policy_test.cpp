// The navigation policy through the real URL parser, and its hand-over to the system through the
// real GIO default-handler mechanism.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app_context.h"
#include "handover.h"
#include "lib.h"
#include "../core/fake_platform.h"

namespace {

shell::Url parse(std::string_view text) {
  auto url = shell::Url::parse(text);
  if (!url) throw std::runtime_error("does not parse: " + std::string(text));
  return *url;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Everything handed over for the calls so far; waits for `expected` lines, then a little longer so
// that a hand-over that should not have happened has time to show up too.
std::vector<std::string> handovers_after_calls(std::size_t expected) {
  wait_for_handovers(expected);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return wait_for_handovers(expected);
}

struct AllowCase {
  const char* address;
  bool allowed;
};

constexpr AllowCase allow_cases[] = {
    // The site and its www host, with anything after the host.
    {"https://kringwijzer.nl", true},
    {"https://kringwijzer.nl/agenda/2027?week=3#vrijdag", true},
    {"https://www.kringwijzer.nl/leden", true},
    // Scheme and host are lowered by the parser before the rule sees them.
    {"HTTPS://KRINGWIJZER.NL/Pad", true},
    {"hTtPs://WWW.KringWijzer.nl", true},
    // Ports and credentials play no part; an allowed host in the user-name position does not count.
    {"https://kringwijzer.nl:443/", true},
    {"https://www.kringwijzer.nl:8443/", true},
    {"https://lid:geheim@kringwijzer.nl/", true},
    {"https://kringwijzer.nl@evil.example/", false},
    {"https://kringwijzer.nl:443@evil.example/", false},
    // Percent-encoded and full-width letters that the parser turns into the allowed host.
    {"https://%6Bringwijzer.nl/", true},
    {"https://\xEF\xBD\x8B\xEF\xBD\x92ingwijzer.nl/", true},
    // A trailing dot, other names under the site, lookalikes, non-ASCII names.
    {"https://kringwijzer.nl./", false},
    {"https://www.kringwijzer.nl./", false},
    {"https://kringwijzer.nl%2E/", false},
    {"https://sub.kringwijzer.nl/", false},
    {"https://www.www.kringwijzer.nl/", false},
    {"https://wwx.kringwijzer.nl/", false},
    {"https://kringwijzer.nl.evil.example/", false},
    {"https://evilkringwijzer.nl/", false},
    {"https://wwwkringwijzer.nl/", false},
    {"https://kringwijzer.n/", false},
    {"https://kringwijzer.nll/", false},
    {"https://kr\xC3\xADngwijzer.nl/", false},
    {"https://KR\xC4\xB0NGWIJZER.NL/", false},
    // IP addresses in any form.
    {"https://127.0.0.1/", false},
    {"https://0x7f.1/", false},
    {"https://[::1]/", false},
    // Other schemes on the site's host.
    {"http://kringwijzer.nl/", false},
    {"http://www.kringwijzer.nl/", false},
    {"wss://kringwijzer.nl/", false},
    {"ftp://kringwijzer.nl/", false},
    {"file:///C:/kringwijzer.nl", false},
    {"file://kringwijzer.nl/share", false},
    // Empty documents are shown; any other about: address is not.
    {"about:blank", true},
    {"about:srcdoc", true},
    {"about:blank#boven", true},
    {"ABOUT:BLANK", false},  // the scheme is lowered, the path is not
    {"about:blanc", false},
    {"about:blank/", false},
    {"about:srcdoc2", false},
    {"about:config", false},
    {"about:", false},
    {"about://blank", false},
    // A blob: document is shown only when the site made it: its inner origin is the site's.
    {"blob:https://kringwijzer.nl/2f1e7c44-0c36-4c1d-9d0c-5f3b0a0b6f7e", true},
    {"blob:https://www.kringwijzer.nl/2f1e7c44-0c36-4c1d-9d0c-5f3b0a0b6f7e#p=2", true},
    {"blob:https://evil.example/2f1e7c44-0c36-4c1d-9d0c-5f3b0a0b6f7e", false},
    {"blob:https://kringwijzer.nl.evil.example/1", false},
    {"blob:https://kringwijzer.nl@evil.example/1", false},
    {"blob:https://kringwijzer.nl:8443/1", false},
    {"blob:https://kringwijzer.nl./1", false},
    {"blob:https://sub.kringwijzer.nl/1", false},
    {"blob:http://kringwijzer.nl/1", false},
    {"blob:https://kringwijzer.nl", false},
    {"blob:https:/kringwijzer.nl/1", false},
    {"blob:null/1", false},
    {"blob:kringwijzer.nl/1", false},
    {"blob://kringwijzer.nl/1", false},
    {"blob:blob:https://kringwijzer.nl/1", false},
    // A data: document's content is the address itself: never shown.
    {"data:text/html,<p>hallo</p>", false},
    {"data:text/html;base64,PHA+aGFsbG88L3A+", false},
    {"data:,", false},
    // Mail, telephone, scripts and everything else.
    {"mailto:info@kringwijzer.nl", false},
    {"tel:+31201234567", false},
    {"javascript:alert(1)", false},
    {"kringwijzer:open", false},
    // The shell's local content origins.
    {"app://localhost/index.html", false},
    {"http://app.localhost/index.html", false},
    {"https://app.localhost/index.html", false},
};

TEST(IsAllowedUrl, AdmitsTheSiteOverHttpsItsBlobsAndEmptyDocuments) {
  for (const AllowCase& c : allow_cases) {
    EXPECT_EQ(is_allowed_url(parse(c.address)), c.allowed) << c.address;
  }
}

struct HandoverCase {
  std::string address;
  std::optional<std::string> handed_over;  // nothing: dropped without a hand-over
};

TEST(HandleNavigation, AllowsTheSiteWithoutHandingAnythingOver) {
  clear_handover_log();
  EXPECT_TRUE(handle_navigation(parse("https://kringwijzer.nl/")));
  EXPECT_TRUE(handle_navigation(parse("https://www.kringwijzer.nl/a?b#c")));
  EXPECT_TRUE(handle_navigation(parse("about:blank")));
  EXPECT_EQ(handovers_after_calls(0), std::vector<std::string>{});
}

TEST(HandleNavigation, HandsRefusedWebMailAndPhoneAddressesOverInParsedForm) {
  const std::string text_file = (test_desktop().root / "notitie.txt").string();
  std::ofstream(text_file) << "a local file\n";

  const std::vector<HandoverCase> cases = {
      {"HTTP://KringWijzer.NL", "http://kringwijzer.nl/"},
      {"https://kringwijzer.nl./pad?q=1#deel", "https://kringwijzer.nl./pad?q=1#deel"},
      {"https://Evil.Example:8443/a b?c d#e f", "https://evil.example:8443/a%20b?c%20d#e%20f"},
      {"https://kringwijzer.nl@evil.example/", "https://kringwijzer.nl@evil.example/"},
      {"mailto:info@kringwijzer.nl?subject=Hallo daar", "mailto:info@kringwijzer.nl?subject=Hallo%20daar"},
      {"tel:+31 20 123 4567", "tel:+31%2020%20123%204567"},
      {"mailto:a@b.example?attach=/etc/passwd&body=x", "mailto:a@b.example?body=x"},
      // Anything else could start a local program: dropped, though a handler exists for each.
      {"file://" + text_file, std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"kwtest:hallo", std::nullopt},
      {"smb://server/share", std::nullopt},
  };

  clear_handover_log();
  std::vector<std::string> expected;
  for (const HandoverCase& c : cases) {
    EXPECT_FALSE(handle_navigation(parse(c.address))) << c.address;
    if (c.handed_over) expected.push_back(*c.handed_over);
  }
  EXPECT_EQ(sorted(handovers_after_calls(expected.size())), sorted(expected));
}

// A page or a redirect loop that asks again and again starts the browser once.
TEST(HandleNavigation, HandsARepeatedAddressOverOnce) {
  use_standing_handover_clock();
  clear_handover_log();
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(handle_navigation(parse("https://evil.example/opnieuw")));
  }
  // Five different ones in the same moment: the sixth hand-over is dropped.
  for (const char* address : {"https://evil.example/1", "https://evil.example/2",
                              "https://evil.example/3", "https://evil.example/4"}) {
    EXPECT_FALSE(handle_navigation(parse(address)));
  }
  EXPECT_FALSE(handle_navigation(parse("https://evil.example/5")));
  EXPECT_EQ(sorted(handovers_after_calls(5)),
            sorted({"https://evil.example/opnieuw", "https://evil.example/1",
                    "https://evil.example/2", "https://evil.example/3", "https://evil.example/4"}));
  use_stepping_handover_clock();
}

TEST(HandleNewWindow, AlwaysDeniesAndHandsOnlyRefusedAddressesOver) {
  auto app = shell::build(shell::Builder{}, build_application_context(builtin_pages()));
  ASSERT_TRUE(app) << app.error().describe();
  const shell::AppHandle handle = app->handle();
  ASSERT_FALSE(handle.get_webview_window("main"));

  clear_handover_log();
  // Allowed, but there is no window "main" to load it into: it opens nowhere.
  const auto on_site = handle_new_window(handle, parse("https://kringwijzer.nl/nieuw"), {});
  const auto blank = handle_new_window(handle, parse("about:blank"), {});
  // Documents of whoever wrote the address: neither shown nor handed over.
  const auto data = handle_new_window(handle, parse("data:text/html,<p>nep</p>"), {});
  const auto blob = handle_new_window(handle, parse("blob:https://evil.example/1"), {});
  // Refused: handed over, whatever features the page asked for.
  shell::WindowFeatures features;
  features.width = 300;
  features.height = 200;
  const auto elsewhere = handle_new_window(handle, parse("https://evil.example/popup"), features);
  const auto mail = handle_new_window(handle, parse("mailto:a@b.example"), {});
  const auto file = handle_new_window(handle, parse("file:///etc/passwd"), {});

  for (const auto* response : {&on_site, &blank, &data, &blob, &elsewhere, &mail, &file}) {
    EXPECT_TRUE(std::holds_alternative<shell::NewWindowDeny>(*response));
  }
  EXPECT_EQ(sorted(handovers_after_calls(2)),
            sorted({"https://evil.example/popup", "mailto:a@b.example"}));
}

// A user's click that opens a new window keeps its cause: another program's link is asked
// about, a link that never opens gets the notice, in the window clicked in.
TEST(HandleNewWindow, AUsersClickKeepsItsCause) {
  auto app = shell::build(shell::Builder{}, build_application_context(builtin_pages()));
  ASSERT_TRUE(app) << app.error().describe();
  shell::core::testing::FakePlatform fake;
  fake.programs = {{"webcal", "Agenda"}};
  const auto core = fake.make_core();
  shell::NavigationCause clicked;
  clicked.source = shell::HandoverSource::main_frame_click;
  clicked.initiator = "https://kringwijzer.nl";
  clicked.window = core;
  for (const char* address : {"webcal://kringwijzer.nl/a.ics", "file:///etc/passwd"}) {
    const auto response = handle_new_window(app->handle(), parse(address), {}, clicked);
    EXPECT_TRUE(std::holds_alternative<shell::NewWindowDeny>(response)) << address;
  }
  EXPECT_EQ(fake.take_calls(),
            (std::vector<std::string>{"ask kringwijzer.nl wil Agenda openen.",
                                      "notice Deze koppeling kan niet worden geopend.",
                                      "start_timer notice 4000"}));
}

}  // namespace
