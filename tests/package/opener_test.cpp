// The opener facility's page commands: what open_url accepts, and that nothing else opens.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "handover_record.h"
#include "opener_rules.h"
#include "shell/opener.h"

std::vector<std::string>& handed_over() {
  static std::vector<std::string> addresses;
  return addresses;
}

// Stands in for the backend's hand-over to the system's default handler.
void shell::open_url(std::string_view url, const shell::NavigationCause&) noexcept {
  handed_over().emplace_back(url);
}

namespace {

struct OpenCase {
  const char* args;
  const char* opened;  // the address handed over, or nullptr when refused
};

TEST(OpenerFacility, OpensOnlyWebMailAndPhoneAddresses) {
  const OpenCase cases[] = {
      {R"j({"url":"https://kringwijzer.nl/a b"})j", "https://kringwijzer.nl/a%20b"},
      {R"j({"url":"HTTPS://Example.COM"})j", "https://example.com/"},
      {R"j({"url":"http://example.com/x?y#z"})j", "http://example.com/x?y#z"},
      {R"j({"url":"mailto:info@kringwijzer.nl"})j", "mailto:info@kringwijzer.nl"},
      {R"j({"url":"tel:+31201234567"})j", "tel:+31201234567"},
      {R"j({"url":" https://example.com/ "})j", "https://example.com/"},
      {R"j({"url":"https://example.com/","with":null})j", "https://example.com/"},
      {R"j({"url":"file:///etc/passwd"})j", nullptr},
      {R"j({"url":"FILE:///C:/Windows/System32/calc.exe"})j", nullptr},
      {R"j({"url":"javascript:alert(1)"})j", nullptr},
      {R"j({"url":" javascript:alert(1)"})j", nullptr},
      {R"j({"url":"java\tscript:alert(1)"})j", nullptr},
      {R"j({"url":"smb://host/share"})j", nullptr},
      {R"j({"url":"ms-msdt:/id PCWDiagnostic"})j", nullptr},
      {R"j({"url":"search-ms:query=x"})j", nullptr},
      {R"j({"url":"data:text/html,<b>x</b>"})j", nullptr},
      {R"j({"url":"/relative/path"})j", nullptr},
      {R"j({"url":"https://exa mple.com/"})j", nullptr},
      {R"j({"url":"https://example.com/","with":"firefox"})j", nullptr},
      {R"j({"url":5})j", nullptr},
      {R"j({})j", nullptr},
      {R"j([])j", nullptr},
      {R"j(not json)j", nullptr},
  };
  for (const OpenCase& c : cases) {
    const auto decision = shell::opener_url_to_open(c.args);
    if (c.opened != nullptr) {
      ASSERT_TRUE(decision.has_value()) << c.args << ": " << decision.error();
      EXPECT_EQ(*decision, c.opened) << c.args;
    } else {
      EXPECT_FALSE(decision.has_value()) << c.args << " gave " << decision.value_or("");
    }
  }
}

TEST(OpenerFacility, HandlerHandsOverOnlyWhatTheDecisionAllows) {
  const shell::Facility opener = shell::opener_facility();
  EXPECT_EQ(opener.name, "opener");
  EXPECT_EQ(opener.commands,
            (std::vector<std::string>{"open_url", "open_path", "reveal_item_in_dir"}));
  EXPECT_TRUE(opener.page_scripts.empty());

  handed_over().clear();
  EXPECT_EQ(opener.handle("open_url", R"j({"url":"https://kringwijzer.nl/"})j"), "null");
  EXPECT_FALSE(opener.handle("open_url", R"j({"url":"file:///etc/passwd"})j").has_value());
  const auto path = opener.handle("open_path", R"j({"path":"/etc/passwd"})j");
  ASSERT_FALSE(path.has_value());
  EXPECT_NE(path.error().find("never lets pages open files or folders"), std::string::npos);
  EXPECT_FALSE(opener.handle("reveal_item_in_dir", R"j({"path":"/tmp"})j").has_value());
  EXPECT_EQ(handed_over(), (std::vector<std::string>{"https://kringwijzer.nl/"}));
}

struct PrepareCase {
  std::string url;
  std::optional<std::string> handed_over;  // nothing: not handed over at all
};

TEST(PrepareHandover, PassesWebAddressesAndMakesMailAndPhoneAddressesSafe) {
  const std::string long_path(2048 - std::string_view("https://x.example/").size(), 'a');
  const std::vector<PrepareCase> cases = {
      // Web addresses come in the URL parser's form and pass as they are.
      {"https://kringwijzer.nl/a%20b?q=%22#f", "https://kringwijzer.nl/a%20b?q=%22#f"},
      {"http://x.example/|^", "http://x.example/|^"},
      {"https://x.example/" + long_path, "https://x.example/" + long_path},
      // What the parser never writes into one is refused rather than repaired.
      {"https://x.example/a b", std::nullopt},
      {"https://x.example/\"\" --flag", std::nullopt},
      {"https://x.example/\t", std::nullopt},
      {"https://x.example/" + long_path + "a", std::nullopt},
      {std::string("https://x.example/\0.evil", sizeof("https://x.example/\0.evil") - 1),
       std::nullopt},
      // Mail: only to, cc, bcc, subject and body, however the name is written.
      {"mailto:info@kringwijzer.nl", "mailto:info@kringwijzer.nl"},
      {"mailto:info@kringwijzer.nl?subject=Hallo%20daar&body=Tot%0Azo",
       "mailto:info@kringwijzer.nl?subject=Hallo%20daar&body=Tot%0Azo"},
      {"mailto:a@b.nl?attach=/etc/passwd&subject=x", "mailto:a@b.nl?subject=x"},
      {"mailto:a@b.nl?ATTACH=x&%61ttach=y&Attachment=z&in-reply-to=w&subject=s",
       "mailto:a@b.nl?subject=s"},
      {"mailto:a@b.nl?Subject=S&%63c=c@d.nl&BCC=e@f.nl&To=g@h.nl&body=b",
       "mailto:a@b.nl?subject=S&cc=c@d.nl&bcc=e@f.nl&to=g@h.nl&body=b"},
      {"mailto:a@b.nl?attach=x", "mailto:a@b.nl"},
      {"mailto:a@b.nl?&&subject&body=b&", "mailto:a@b.nl?subject=&body=b"},
      {"mailto:a@b.nl#deel", "mailto:a@b.nl"},
      {"MAILTO:a@b.nl", "mailto:a@b.nl"},
      {"mailto:?to=a@b.nl", "mailto:?to=a@b.nl"},
      // Mail and phone: one argument of any command line, escapes kept, stray '%' encoded.
      {"mailto:\"a b\"@c.nl?subject=\" -attach x", "mailto:%22a%20b%22@c.nl?subject=%22%20-attach%20x"},
      {"mailto:a@b.nl?body=<x>|y^z`\\", "mailto:a@b.nl?body=%3Cx%3E%7Cy%5Ez%60%5C"},
      {"mailto:a@b.nl?body=100%&subject=%PATH%", "mailto:a@b.nl?body=100%25&subject=%25PATH%25"},
      {"mailto:a@b.nl?body=%4", "mailto:a@b.nl?body=%254"},
      {"mailto:a@b.nl?body=\x01\x7f\xc3\xa9", "mailto:a@b.nl?body=%01%7F%C3%A9"},
      {"tel:+31201234567", "tel:+31201234567"},
      {"tel:+31 20 123 4567", "tel:+31%2020%20123%204567"},
      {"tel:+31\"&calc.exe", "tel:+31%22&calc.exe"},
      {"TEL:+31\t1", "tel:+31%091"},
      // Longer than 2,048 bytes, before or after encoding: not handed over.
      {"mailto:a@b.nl?subject=" + std::string(2048 - 22, 'x'),
       "mailto:a@b.nl?subject=" + std::string(2048 - 22, 'x')},
      {"mailto:a@b.nl?subject=" + std::string(2048 - 21, 'x'), std::nullopt},
      {"mailto:a@b.nl?attach=" + std::string(3000, 'x'), std::nullopt},
      {"tel:" + std::string(1000, ' '), std::nullopt},
      // Nothing else goes to the system.
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"ms-msdt:/id x", std::nullopt},
      {"mailto", std::nullopt},
      {"", std::nullopt},
  };
  for (const PrepareCase& c : cases) {
    EXPECT_EQ(shell::prepare_handover(c.url), c.handed_over) << c.url.substr(0, 100);
  }
}

using Clock = std::chrono::steady_clock;

struct ThrottleStep {
  int at_ms;
  const char* address;
  bool admitted;
};

TEST(HandoverThrottle, DropsRepeatsWithinTwoSecondsAndMoreThanFiveInTen) {
  const std::vector<std::vector<ThrottleStep>> sequences = {
      // The same address: again only after 2 s; a dropped repeat does not restart the wait.
      {{0, "a", true}, {1, "a", false}, {1999, "a", false}, {2000, "a", true},
       {3000, "a", false}, {4000, "a", true}},
      // Other addresses are not repeats.
      {{0, "a", true}, {1, "b", true}, {2, "a", false}, {3, "c", true}},
      // Five in ten seconds; the sixth waits until the first is ten seconds old.
      {{0, "1", true}, {100, "2", true}, {200, "3", true}, {300, "4", true}, {400, "5", true},
       {500, "6", false}, {9999, "6", false}, {10000, "6", true}, {10001, "7", false},
       {10100, "7", true}},
      // Dropped hand-overs do not count towards the five.
      {{0, "1", true}, {0, "1", false}, {0, "1", false}, {0, "1", false}, {0, "1", false},
       {0, "2", true}, {0, "3", true}, {0, "4", true}, {0, "5", true}, {0, "6", false}},
      // A page that keeps trying gets five through every ten seconds, no more.
      {{0, "1", true}, {2000, "1", true}, {4000, "1", true}, {6000, "1", true},
       {8000, "1", true}, {9000, "2", false}, {10000, "1", true}, {11000, "2", false},
       {12000, "2", true}},
  };
  const Clock::time_point start{std::chrono::hours(1)};
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    shell::HandoverThrottle throttle;
    for (const ThrottleStep& step : sequences[s]) {
      EXPECT_EQ(shell::admit_handover(throttle, step.address,
                                      start + std::chrono::milliseconds(step.at_ms)),
                step.admitted)
          << "sequence " << s << " at " << step.at_ms << " ms: " << step.address;
    }
  }
}

std::atomic<std::int64_t> fake_now_ms{0};
Clock::time_point fake_now() noexcept {
  return Clock::time_point{std::chrono::milliseconds(fake_now_ms.load())};
}

// What the backends hand over: the prepared form, compared as prepared, through one throttle.
TEST(HandoverThrottle, NextHandoverPreparesThenThrottlesProcessWide) {
  fake_now_ms = 1'000'000;
  shell::set_handover_clock(fake_now);
  EXPECT_EQ(shell::next_handover("mailto:a@b.nl?attach=x&subject=Hoi"), "mailto:a@b.nl?subject=Hoi");
  // The same once prepared: a repeat.
  EXPECT_EQ(shell::next_handover("mailto:a@b.nl?subject=Hoi&attach=y"), std::nullopt);
  EXPECT_EQ(shell::next_handover("file:///etc/passwd"), std::nullopt);
  EXPECT_EQ(shell::next_handover("tel:+31 6"), "tel:+31%206");
  fake_now_ms += 2000;
  EXPECT_EQ(shell::next_handover("mailto:a@b.nl?subject=Hoi"), "mailto:a@b.nl?subject=Hoi");
  for (const char* address : {"https://x.example/1", "https://x.example/2"}) {
    EXPECT_EQ(shell::next_handover(address), address);
  }
  EXPECT_EQ(shell::next_handover("https://x.example/3"), std::nullopt);  // the sixth in 10 s
  fake_now_ms += 10'000;
  EXPECT_EQ(shell::next_handover("https://x.example/3"), "https://x.example/3");
  shell::set_handover_clock(nullptr);  // the steady clock again
}

}  // namespace
