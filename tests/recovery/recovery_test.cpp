/*
 * Drives shell::RecoveryEntry with scripted sequences of reports and compares its decisions with
 * those written in a table. A case gets a fresh entry and a clock that the test moves by hand, so
 * counts and waits carry over from step to step but not between cases, and a minute takes no real
 * time. For a step the clock is set first, then run() turns the report into the matching call, and
 * text() puts the actual and the expected decision into words for the comparison. The remaining
 * tests check a changed policy and the message about a failed recovery.
 */
#include "shell/recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using shell::CreationFailure;
using shell::RecoveryAction;
using shell::RecoveryDecision;

// Calls that take an argument are split into one report per value used, such as online and offline
// for network_state(), so a step needs no argument of its own.
enum class Report {
  load_failed,
  aborted_page_shown,
  aborted_nothing_shown,
  renderer_gone,
  renderer_hung,
  web_view_gone,
  controller_failed,
  environment_failed,
  page_loaded,
  offline_page_shown,
  created,
  online,
  offline,
  retry_due,
};

// Times are absolute within the case, not gaps between steps, so they must not decrease. Steps
// with equal times happen at the same instant.
struct Step {
  std::chrono::milliseconds at;  // since the start of the case
  Report report;
  // Compared for the other reports too: run() returns a default decision for them, which matches a
  // step that leaves this out.
  RecoveryDecision expected{};  // for reports that decide
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Without a delay or the offline flag the decision is immediate and not offline, so the table
// spells these out only where they matter.
RecoveryDecision decide(RecoveryAction action, std::chrono::milliseconds delay = 0ms,
                        bool offline = false) {
  return {action, delay, offline};
}

// Makes a failure readable: show_offline with 5 s becomes "show_offline after 5000 ms".
std::string text(const RecoveryDecision& decision) {
  // Indexed by the numeric value of the action, so the order must follow RecoveryAction. A new
  // action needs its name at the same position, or the lookup gives a wrong name or reads past the
  // end.
  static const char* const names[] = {"none",     "reload",         "show_offline", "retry_later",
                                      "recreate", "retry_creation", "give_up"};
  return std::string(names[static_cast<int>(decision.action)]) + " after " +
         std::to_string(decision.delay.count()) + " ms" + (decision.offline ? " offline" : "");
}

// The entry keeps its state between calls, so the result depends on the reports passed before.
// There is no default label, which lets compiler warnings point out a Report without a case.
RecoveryDecision run(shell::RecoveryEntry& entry, Report report) {
  switch (report) {
    case Report::load_failed:
      return entry.load_failed();
    case Report::aborted_page_shown:
      return entry.load_aborted(true);
    case Report::aborted_nothing_shown:
      return entry.load_aborted(false);
    case Report::renderer_gone:
      return entry.renderer_gone();
    case Report::renderer_hung:
      return entry.renderer_hung();
    case Report::web_view_gone:
      return entry.web_view_gone();
    case Report::controller_failed:
      return entry.creation_failed(CreationFailure::controller);
    case Report::environment_failed:
      return entry.creation_failed(CreationFailure::environment);
    case Report::online:
      return entry.network_state(true);
    case Report::offline:
      return entry.network_state(false);
    case Report::retry_due:
      return entry.retry_due();
    // page_loaded(), offline_page_shown() and created() change the state without deciding
    // anything; their effect shows in the decisions of later steps.
    case Report::page_loaded:
      entry.page_loaded();
      return {};
    case Report::offline_page_shown:
      entry.offline_page_shown();
      return {};
    case Report::created:
      entry.created();
      return {};
  }
  return {};
}

const RecoveryDecision none{};
const RecoveryDecision reload = decide(RecoveryAction::reload);

// Offline waits double from 5 s up to a cap: 5, 10, 20, 40, then 60 instead of 80. The retry times
// add up these waits: 5, 15, 35, 75 and 135 s. A page load makes a later failed load start again
// at 5 s, but a renderer that crashes for the fourth time in a few seconds, just after a load,
// still gets 10 s. Coming online shortens the wait to 1 s only after the system had said offline;
// repeated online reports change nothing.
TEST(RecoveryEntry, DecidesEachSequenceOfReportsByTheDefaultPolicy) {
  // Crashes count within a sliding minute. With crashes at 0, 30 and 60 s the third is still
  // reloaded, because the first is then exactly a minute old; at 119 s those at 60 and 91 s are
  // still recent, so it is the third and the offline page comes. A hang is reloaded after 10 s of
  // reports that follow closely: 0, 5 and 10 s reload, while a gap of 20 s starts the grace anew.
  // A hang joins the crash count when it is reloaded, not when first reported.
  const Case cases[] = {
      {"the site cannot be reached: offline page, retries waiting 5, 10, 20, 40, 60, 60 s",
       {{0ms, Report::load_failed, decide(RecoveryAction::show_offline, 5s)},
        {0ms, Report::offline_page_shown},
        {5s, Report::retry_due, reload},
        {5s, Report::load_failed, decide(RecoveryAction::show_offline, 10s)},
        {15s, Report::retry_due, reload},
        {15s, Report::load_failed, decide(RecoveryAction::show_offline, 20s)},
        {35s, Report::retry_due, reload},
        {35s, Report::load_failed, decide(RecoveryAction::show_offline, 40s)},
        {75s, Report::retry_due, reload},
        {75s, Report::load_failed, decide(RecoveryAction::show_offline, 60s)},
        {135s, Report::retry_due, reload},
        {135s, Report::load_failed, decide(RecoveryAction::show_offline, 60s)}}},
      {"the site is back: the waits start again from the first",
       {{0ms, Report::load_failed, decide(RecoveryAction::show_offline, 5s)},
        {5s, Report::retry_due, reload},
        {5s, Report::load_failed, decide(RecoveryAction::show_offline, 10s)},
        {15s, Report::retry_due, reload},
        {16s, Report::page_loaded},
        {17s, Report::retry_due, none},
        {90s, Report::load_failed, decide(RecoveryAction::show_offline, 5s)}}},
      {"a retry that comes after the user went elsewhere does nothing",
       {{0ms, Report::load_failed, decide(RecoveryAction::show_offline, 5s)},
        {2s, Report::page_loaded},
        {5s, Report::retry_due, none}}},
      {"the system says the network is back: the retry comes after a moment",
       {{0ms, Report::offline, none},
        {0ms, Report::load_failed, decide(RecoveryAction::show_offline, 5s)},
        {3s, Report::offline, none},
        {4s, Report::online, decide(RecoveryAction::retry_later, 1s)},
        {5s, Report::retry_due, reload},
        {5s, Report::online, none}}},
      {"a system that says online all along (\"no internet\" readings, a site that is down): only "
       "the timer retries",
       {{0ms, Report::online, none},
        {0ms, Report::load_failed, decide(RecoveryAction::show_offline, 5s)},
        {3s, Report::online, none},
        {5s, Report::retry_due, reload}}},
      {"the network comes back while a page is shown: nothing to retry",
       {{0ms, Report::offline, none}, {1s, Report::online, none}}},
      {"a system that says offline while pages load: no effect",
       {{0ms, Report::offline, none},
        {1s, Report::page_loaded},
        {2s, Report::aborted_page_shown, none},
        {3s, Report::retry_due, none}}},
      {"an abort keeps a page already shown (204, Esc, window.stop()), whatever the system says",
       {{0ms, Report::offline, none}, {1s, Report::aborted_page_shown, none}}},
      {"an abort with nothing shown yet: the offline page",
       {{0ms, Report::online, none},
        {1s, Report::aborted_nothing_shown, decide(RecoveryAction::show_offline, 5s)}}},
      {"a crashing renderer: two reloads, the third crash in a minute shows the offline page",
       {{0ms, Report::renderer_gone, reload},
        {10s, Report::renderer_gone, reload},
        {59s, Report::renderer_gone, decide(RecoveryAction::show_offline, 5s)}}},
      {"crashes spread over more than a minute are each reloaded",
       {{0ms, Report::renderer_gone, reload},
        {30s, Report::renderer_gone, reload},
        {60s, Report::renderer_gone, reload},
        {91s, Report::renderer_gone, reload},
        {119s, Report::renderer_gone, decide(RecoveryAction::show_offline, 5s)}}},
      {"a page that loads and kills its renderer again keeps lengthening the offline wait",
       {{0ms, Report::renderer_gone, reload},
        {1s, Report::renderer_gone, reload},
        {2s, Report::renderer_gone, decide(RecoveryAction::show_offline, 5s)},
        {2s, Report::offline_page_shown},
        {7s, Report::retry_due, reload},
        {8s, Report::page_loaded},
        {9s, Report::renderer_gone, decide(RecoveryAction::show_offline, 10s)}}},
      {"the renderer dies before even the offline page shows: nothing shown, a later retry",
       {{0ms, Report::renderer_gone, reload},
        {1s, Report::renderer_gone, reload},
        {2s, Report::renderer_gone, decide(RecoveryAction::show_offline, 5s)},
        {2s, Report::renderer_gone, decide(RecoveryAction::retry_later, 10s)},
        {12s, Report::retry_due, reload},
        {12s, Report::renderer_gone, decide(RecoveryAction::show_offline, 20s)},
        {12s, Report::renderer_gone, decide(RecoveryAction::retry_later, 40s)}}},
      {"a hang: reported every few seconds, reloaded once it lasted the grace",
       {{0ms, Report::renderer_hung, decide(RecoveryAction::none, 10s)},
        {5s, Report::renderer_hung, decide(RecoveryAction::none, 5s)},
        {10s, Report::renderer_hung, reload},
        {12s, Report::renderer_hung, decide(RecoveryAction::none, 10s)}}},
      {"reports far apart are separate short hangs, never reloaded",
       {{0ms, Report::renderer_hung, decide(RecoveryAction::none, 10s)},
        {5s, Report::renderer_hung, decide(RecoveryAction::none, 5s)},
        {25s, Report::renderer_hung, decide(RecoveryAction::none, 10s)},
        {45s, Report::renderer_hung, decide(RecoveryAction::none, 10s)}}},
      {"a page that came meanwhile ends the hang",
       {{0ms, Report::renderer_hung, decide(RecoveryAction::none, 10s)},
        {5s, Report::page_loaded},
        {10s, Report::renderer_hung, decide(RecoveryAction::none, 10s)}}},
      {"hangs and crashes count together: the third in a minute shows the offline page",
       {{0ms, Report::renderer_gone, reload},
        {1s, Report::renderer_hung, decide(RecoveryAction::none, 10s)},
        {11s, Report::renderer_hung, reload},
        {12s, Report::renderer_gone, decide(RecoveryAction::show_offline, 5s)}}},
      {"the browser process goes: created again; the third time in a minute with the offline page",
       {{0ms, Report::web_view_gone, decide(RecoveryAction::recreate)},
        {0ms, Report::created},
        {10s, Report::web_view_gone, decide(RecoveryAction::recreate)},
        {20s, Report::web_view_gone, decide(RecoveryAction::recreate, 0ms, true)}}},
      {"a failing re-creation: tried again after 1 s and 2 s, in a new environment after "
       "ERROR_INVALID_STATE, then the user is told",
       {{0ms, Report::web_view_gone, decide(RecoveryAction::recreate)},
        {0ms, Report::controller_failed, decide(RecoveryAction::retry_creation, 1s)},
        {1s, Report::environment_failed, decide(RecoveryAction::recreate, 2s)},
        {3s, Report::controller_failed, decide(RecoveryAction::give_up)}}},
      {"a re-creation that succeeded clears the count",
       {{0ms, Report::web_view_gone, decide(RecoveryAction::recreate)},
        {0ms, Report::controller_failed, decide(RecoveryAction::retry_creation, 1s)},
        {1s, Report::environment_failed, decide(RecoveryAction::recreate, 2s)},
        {3s, Report::created},
        {90s, Report::web_view_gone, decide(RecoveryAction::recreate)},
        {90s, Report::controller_failed, decide(RecoveryAction::retry_creation, 1s)}}},
  };
  for (const Case& c : cases) {
    // An hour past the epoch of the clock, so that a default-constructed time point cannot be
    // mistaken for the start of a case.
    const auto start = std::chrono::steady_clock::time_point() + 1h;
    auto clock_now = start;
    // The entry reads the time through a reference to clock_now, which is declared before it and
    // so outlives it. A new entry per case keeps crashes and waits of one case out of the next.
    shell::RecoveryEntry entry(shell::default_recovery_policy(),
                               [&clock_now] { return clock_now; });
    int index = 0;
    for (const Step& step : c.steps) {
      // Set before the report is passed, because the entry may ask for the time during the call.
      clock_now = start + step.at;
      const RecoveryDecision decided = run(entry, step.report);
      // A mismatch does not end the case, so later steps can fail as a consequence: look at the
      // first failing step. The index counts from 0.
      EXPECT_EQ(text(decided), text(step.expected)) << c.name << ", step " << index;
      ++index;
    }
  }
}

// With these numbers the waits are 2, 6 and 18 s, then 30 s because 54 s is over the maximum, and
// the second crash instead of the third brings the offline page.
TEST(RecoveryEntry, AnOtherPolicyChangesTheNumbers) {
  shell::RecoveryPolicy policy;
  policy.initial_delay = 2s;
  policy.factor = 3.0;
  policy.maximum_delay = 30s;
  policy.failures_to_offline = 2;
  auto now = std::chrono::steady_clock::time_point() + 1h;
  shell::RecoveryEntry entry(policy, [&now] { return now; });
  EXPECT_EQ(entry.load_failed(), decide(RecoveryAction::show_offline, 2s));
  EXPECT_EQ(entry.load_failed(), decide(RecoveryAction::show_offline, 6s));
  EXPECT_EQ(entry.load_failed(), decide(RecoveryAction::show_offline, 18s));
  EXPECT_EQ(entry.load_failed(), decide(RecoveryAction::show_offline, 30s));
  // Tripling without a cap would go far beyond a 64-bit count of milliseconds within these calls.
  // The cast discards the decisions, which are checked again on the next line.
  for (int i = 0; i < 100; ++i) (void)entry.load_failed();  // no overflow however long it lasts
  EXPECT_EQ(entry.load_failed(), decide(RecoveryAction::show_offline, 30s));
  // Ends the series of failed loads: the wait after the crashes below starts again at 2 s instead
  // of staying at 30 s.
  entry.page_loaded();
  EXPECT_EQ(entry.renderer_gone(), reload);
  // Both crashes must fall within the policy's window to count together; one second apart they do.
  now += 1s;
  EXPECT_EQ(entry.renderer_gone(), decide(RecoveryAction::show_offline, 2s));
}

// Checks only that both arguments appear unchanged in the message; the words around them may
// change without breaking this test.
TEST(RecoveryEntry, TheDialogNamesTheProductAndWhatFailed) {
  const std::string message =
      shell::recovery_failed_message("Kringwijzer", "de webweergave kon niet worden gemaakt");
  EXPECT_NE(message.find("Kringwijzer"), std::string::npos);
  EXPECT_NE(message.find("de webweergave kon niet worden gemaakt"), std::string::npos);
}

}  // namespace
