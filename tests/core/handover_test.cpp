// Hand-over carried out by the core against the fake platform: what the page asked for and how,
// in; the program looked up, the question, the notice and the launch, out.
#include "core/handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "shell/opener.h"

namespace {

using shell::HandoverSource;
using shell::core::Reply;
using shell::core::Timer;

std::atomic<std::int64_t> seconds{0};
// Each reading three seconds after the last: the throttle never meets a test not about it.
std::chrono::steady_clock::time_point stepping() noexcept {
  return std::chrono::steady_clock::time_point{std::chrono::seconds(seconds += 3)};
}
std::chrono::steady_clock::time_point standing() noexcept {
  return std::chrono::steady_clock::time_point{std::chrono::seconds(seconds.load())};
}

class Handover : public ::testing::Test {
 protected:
  void SetUp() override {
    seconds += 60;
    shell::set_handover_clock(stepping);
    fake.programs = {{"webcal", "Agenda"}, {"https", "Browser"}, {"mailto", "Mail"}};
    core = fake.make_core();
    core->answers = std::make_shared<shell::core::ProfileAnswers>();
  }
  void TearDown() override { shell::set_handover_clock(nullptr); }

  shell::NavigationCause cause(HandoverSource source,
                               std::string initiator = "https://kringwijzer.nl") {
    shell::NavigationCause made;
    made.source = source;
    made.initiator = std::move(initiator);
    made.window = core;
    return made;
  }
  void open(const char* address, HandoverSource source) {
    shell::open_url(address, cause(source));
  }

  shell::core::testing::FakePlatform fake;
  std::shared_ptr<shell::core::WindowCore> core;
};

struct StepCase {
  const char* title;
  const char* address;
  HandoverSource source;
  std::vector<std::string> calls;
};

class HandoverStep : public Handover, public ::testing::WithParamInterface<StepCase> {};

TEST_P(HandoverStep, OneAddressOneOutcome) {
  open(GetParam().address, GetParam().source);
  EXPECT_EQ(fake.take_calls(), GetParam().calls) << GetParam().title;
}

const std::string notice = "notice Deze koppeling kan niet worden geopend.";
const std::string notice_timer = "start_timer notice 4000";

INSTANTIATE_TEST_SUITE_P(
    Steps, HandoverStep,
    ::testing::Values(
        StepCase{"web, clicked", "https://example.org/a b", HandoverSource::main_frame_click,
                 {"launch https://example.org/a%20b"}},
        StepCase{"web, a script's", "https://example.org/", HandoverSource::script,
                 {"launch https://example.org/"}},
        StepCase{"mail keeps only its fields", "mailto:a@b.nl?attach=/etc/passwd&body=x",
                 HandoverSource::script, {"launch mailto:a@b.nl?body=x"}},
        StepCase{"phone without a program, clicked", "tel:+31 20", HandoverSource::main_frame_click,
                 {notice, notice_timer}},
        StepCase{"phone without a program, a script's", "tel:+31 20", HandoverSource::script, {}},
        StepCase{"another program's, clicked in the page", "webcal://kringwijzer.nl/a.ics",
                 HandoverSource::main_frame_click,
                 {"ask kringwijzer.nl wil Agenda openen."}},
        StepCase{"another program's, clicked in a frame", "webcal://kringwijzer.nl/a.ics",
                 HandoverSource::frame_click, {}},
        StepCase{"another program's, a script's", "webcal://kringwijzer.nl/a.ics",
                 HandoverSource::script, {}},
        StepCase{"another program's without one, clicked", "zoommtg://zoom.us/j/1",
                 HandoverSource::main_frame_click, {notice, notice_timer}},
        StepCase{"never leaves, clicked", "file:///C:/Windows/System32/calc.exe",
                 HandoverSource::main_frame_click, {notice, notice_timer}},
        StepCase{"never leaves, a script's", "file:///etc/passwd", HandoverSource::script, {}}),
    [](const auto& row_info) { return "row" + std::to_string(row_info.index); });

TEST_F(Handover, AClickOnAnAddressTooLongForItsProgramGetsTheNotice) {
  const std::string address = "webcal://kringwijzer.nl/" + std::string(shell::max_handover_length, 'a');
  shell::open_url(address, cause(HandoverSource::main_frame_click));
  EXPECT_EQ(fake.take_calls(), (std::vector<std::string>{notice, notice_timer}));
}

TEST_F(Handover, OpenenHandsTheAddressOverAndAnnulerenNothing) {
  open("webcal://kringwijzer.nl/a b.ics", HandoverSource::main_frame_click);
  const auto& asked = fake.shown.begin()->second;
  EXPECT_EQ(asked.accept, "Openen");
  EXPECT_EQ(asked.refuse, "Annuleren");
  EXPECT_EQ(asked.always, "Altijd toestaan voor kringwijzer.nl");
  fake.answer(*core, fake.shown.begin()->first, Reply::refused);
  open("webcal://kringwijzer.nl/b.ics", HandoverSource::main_frame_click);
  fake.answer(*core, fake.shown.begin()->first, Reply::accepted);
  EXPECT_EQ(fake.take_calls(),
            (std::vector<std::string>{"ask kringwijzer.nl wil Agenda openen.",
                                      "ask kringwijzer.nl wil Agenda openen.",
                                      "launch webcal://kringwijzer.nl/b.ics"}));
  EXPECT_TRUE(core->answers->programs.empty());
}

// "Altijd toestaan": remembered in the profile's record for the page's origin and the scheme;
// the next click of that origin opens at once, another origin's is still asked.
TEST_F(Handover, AlwaysAllowedOpensWithoutAskingForThatOriginOnly) {
  open("webcal://kringwijzer.nl/a.ics", HandoverSource::main_frame_click);
  fake.answer(*core, fake.shown.begin()->first, Reply::accepted, true);
  open("webcal://kringwijzer.nl/b.ics", HandoverSource::main_frame_click);
  shell::open_url("webcal://kringwijzer.nl/c.ics",
                  cause(HandoverSource::main_frame_click, "https://www.kringwijzer.nl"));
  EXPECT_EQ(fake.take_calls(), (std::vector<std::string>{
                                   "ask kringwijzer.nl wil Agenda openen.",
                                   "launch webcal://kringwijzer.nl/a.ics",
                                   "launch webcal://kringwijzer.nl/b.ics",
                                   "ask www.kringwijzer.nl wil Agenda openen.",
                               }));
  ASSERT_EQ(core->answers->programs.size(), 1U);
  EXPECT_EQ(core->answers->programs[0].origin, "https://kringwijzer.nl");
}

// The newest click's question takes the place of one still shown; the next page takes it away.
TEST_F(Handover, ANewerQuestionReplacesTheShownOneAndTheNextPageTakesItAway) {
  fake.programs["sms"] = "Berichten";
  open("webcal://kringwijzer.nl/a.ics", HandoverSource::main_frame_click);
  open("sms:+31612345678", HandoverSource::main_frame_click);
  shell::core::page_changed(*core);
  shell::core::page_changed(*core);
  EXPECT_EQ(fake.take_calls(), (std::vector<std::string>{
                                   "ask kringwijzer.nl wil Agenda openen.",
                                   "withdraw kringwijzer.nl wil Agenda openen.",
                                   "ask kringwijzer.nl wil Berichten openen.",
                                   "withdraw kringwijzer.nl wil Berichten openen.",
                               }));
  EXPECT_TRUE(fake.shown.empty());
}

TEST_F(Handover, TheNoticeGoesWhenItsTimerRunsOut) {
  open("file:///etc/passwd", HandoverSource::main_frame_click);
  shell::core::timer_fired(*core, Timer::notice);
  EXPECT_EQ(fake.take_calls(), (std::vector<std::string>{notice, notice_timer, "hide_notice"}));
}

// The process's throttle: the same address twice in a moment goes once, through the question too.
TEST_F(Handover, TheSameAddressTwiceInAMomentGoesOnce) {
  shell::set_handover_clock(standing);
  open("https://example.org/x", HandoverSource::script);
  open("https://example.org/x", HandoverSource::script);
  open("webcal://kringwijzer.nl/a.ics", HandoverSource::main_frame_click);
  fake.answer(*core, fake.shown.begin()->first, Reply::accepted);
  open("webcal://kringwijzer.nl/a.ics", HandoverSource::main_frame_click);
  fake.answer(*core, fake.shown.begin()->first, Reply::accepted);
  EXPECT_EQ(fake.take_calls(), (std::vector<std::string>{
                                   "launch https://example.org/x",
                                   "ask kringwijzer.nl wil Agenda openen.",
                                   "launch webcal://kringwijzer.nl/a.ics",
                                   "ask kringwijzer.nl wil Agenda openen.",
                               }));
}

// A click whose page has no host to name in the question counts as no click.
TEST_F(Handover, AClickWithoutAPageToNameIsAScripts) {
  shell::open_url("webcal://kringwijzer.nl/a.ics", cause(HandoverSource::main_frame_click, ""));
  shell::open_url("file:///etc/passwd", cause(HandoverSource::main_frame_click, "about:blank"));
  EXPECT_TRUE(fake.take_calls().empty());
}

// Without a window (a page's opener command): web, mail and phone through the process's
// primitives; nothing to ask or tell.
TEST_F(Handover, WithoutAWindowOnlyWebMailAndPhoneGo) {
  shell::core::testing::FakePlatform system;
  system.programs = {{"https", "Browser"}, {"webcal", "Agenda"}};
  shell::core::testing::system_fake() = &system;
  shell::NavigationCause clicked_elsewhere;
  clicked_elsewhere.source = HandoverSource::main_frame_click;
  clicked_elsewhere.initiator = "https://kringwijzer.nl";
  shell::open_url("https://example.org/", clicked_elsewhere);
  shell::open_url("webcal://kringwijzer.nl/a.ics", clicked_elsewhere);
  shell::open_url("file:///etc/passwd", clicked_elsewhere);
  EXPECT_EQ(system.take_calls(), (std::vector<std::string>{"launch https://example.org/"}));
  shell::core::testing::system_fake() = nullptr;
}

// Windows' launch event comes only for a scheme with a program: without one the navigation is
// not left to it.
TEST_F(Handover, OnlyASchemeWithAProgramIsLeftToTheLaunchEvent) {
  const std::pair<const char*, bool> cases[] = {{"webcal://kringwijzer.nl/a.ics", true},
                                                {"zoommtg://zoom.us/j/1", false},
                                                {"https://example.org/", false},
                                                {"file:///etc/passwd", false}};
  for (const auto& [address, left] : cases) {
    EXPECT_EQ(shell::core::leave_to_launch_event(*core, *shell::Url::parse(address)), left)
        << address;
  }
}

// A new-window request acts only on the user's gesture.
TEST(NewWindow, OnlyTheUsersGestureLetsARequestAct) {
  const std::pair<HandoverSource, bool> cases[] = {{HandoverSource::script, false},
                                                   {HandoverSource::frame_click, true},
                                                   {HandoverSource::main_frame_click, true}};
  for (const auto& [source, acts] : cases) {
    shell::NavigationCause cause;
    cause.source = source;
    EXPECT_EQ(shell::core::new_window_may_act(cause), acts);
  }
}

}  // namespace
