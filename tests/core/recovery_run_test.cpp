// The window core's recovery against a fake platform: reports in, primitive calls out.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/window_core.h"

namespace {

using namespace std::chrono_literals;
using shell::core::Timer;

const char* timer_name(Timer timer) {
  switch (timer) {
    case Timer::recovery_retry:
      return "retry";
    case Timer::network_check:
      return "network";
    case Timer::abort_check:
      return "abort";
    case Timer::creation:
      return "creation";
    case Timer::hang_check:
      return "hang";
    case Timer::notice:
      return "notice";
  }
  return "?";
}

// Records the primitive calls (timer stops apart: `running` shows them).
struct FakePlatform {
  std::vector<std::string> calls;
  std::map<Timer, std::chrono::milliseconds> running;
  std::chrono::steady_clock::time_point now{};
  std::optional<bool> online = true;
  bool responsive = true;
  bool offline_page_exists = true;

  void fill(shell::core::Platform& platform, bool recreates) {
    platform.load = [this](const std::string& address) { calls.push_back("load " + address); };
    platform.show_offline_page = [this](const std::string& address) {
      calls.push_back("offline " + address);
      return offline_page_exists;
    };
    platform.reload = [this] { calls.emplace_back("reload"); };
    platform.start_timer = [this](Timer timer, std::chrono::milliseconds wait) {
      running[timer] = wait;
      calls.push_back(std::string("timer ") + timer_name(timer) + " " +
                      std::to_string(wait.count()));
    };
    platform.stop_timer = [this](Timer timer) { running.erase(timer); };
    platform.now = [this] { return now; };
    platform.network_online = [this] { return online; };
    platform.give_up = [this](const std::string& message, const std::string& report) {
      calls.push_back("give-up " + message + " / " + report);
    };
    if (recreates) {
      platform.recreate_web_view = [this] { calls.emplace_back("recreate"); };
      platform.retry_web_view_creation = [this] { calls.emplace_back("retry-creation"); };
    } else {
      platform.end_renderer = [this] { calls.emplace_back("end-renderer"); };
      platform.renderer_responsive = [this] { return responsive; };
    }
  }
};

constexpr const char* start_page = "https://kringwijzer.nl/";
constexpr const char* agenda = "https://kringwijzer.nl/agenda";

struct Step {
  std::string report;               // what the backend reports (see `report`)
  std::vector<std::string> calls;   // the primitive calls it leads to, in order
};

struct Case {
  const char* name;
  bool recreates;  // the platform makes its web view again (WebView2) or never (WebKitGTK)
  std::vector<Step> steps;
};

// Carries out one report; its answer, where it gives one, is recorded as "-> ...".
void report(shell::core::WindowCore& core, FakePlatform& fake, const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  std::string argument;
  words >> verb >> argument;
  namespace c = shell::core;
  if (verb == "admitted") return c::navigation_admitted(core, argument);
  if (verb == "failed") return c::load_failed(core, argument);
  if (verb == "aborted") return c::load_aborted(core, argument);
  if (verb == "loaded") return c::page_loaded(core);
  if (verb == "offline-committed") return c::offline_page_committed(core);
  if (verb == "committed") return c::load_committed(core);
  if (verb == "offline-document") {
    static const char* const names[] = {"own-page", "reload", "other"};
    fake.calls.push_back(std::string("-> ") +
                         names[static_cast<int>(c::offline_document_starting(core))]);
    return;
  }
  if (verb == "other-navigation") return c::other_navigation_starting(core);
  if (verb == "reload-key") {
    fake.calls.push_back(c::reload_requested(core) ? "-> handled" : "-> platform");
    return;
  }
  if (verb == "renderer-gone") return c::renderer_gone(core);
  if (verb == "hung") return c::renderer_hung(core);
  if (verb == "web-view-gone") return c::web_view_gone(core);
  if (verb == "ready") {
    fake.calls.push_back(c::web_view_ready(core) ? "-> first page given" : "-> platform's");
    return;
  }
  if (verb == "creation-failed") {
    return c::creation_failed(core,
                              argument == "environment" ? shell::CreationFailure::environment
                                                        : shell::CreationFailure::controller,
                              "het ging mis", "the test's failure");
  }
  if (verb == "network") {
    fake.online = argument == "online";
    return c::network_changed(core);
  }
  if (verb == "no-offline-page") {
    fake.offline_page_exists = false;
    return;
  }
  if (verb == "unresponsive") {
    fake.responsive = false;
    return;
  }
  if (verb == "advance") {
    fake.now += std::chrono::milliseconds(std::stoll(argument));
    return;
  }
  if (verb == "fire") {
    for (Timer timer : {Timer::recovery_retry, Timer::network_check, Timer::creation,
                        Timer::hang_check}) {
      if (argument == timer_name(timer)) {
        ASSERT_TRUE(fake.running.contains(timer)) << "the " << argument << " timer runs";
        fake.running.erase(timer);
        c::timer_fired(core, timer);
        return;
      }
    }
    FAIL() << "no timer " << argument;
  }
  if (verb == "running?") {
    std::string names;
    for (const auto& [timer, wait] : fake.running) {
      names += std::string(names.empty() ? "" : ",") + timer_name(timer);
    }
    fake.calls.push_back("running " + names);
    return;
  }
  FAIL() << "unknown report " << line;
}

std::string text(const std::vector<std::string>& calls) {
  std::string out;
  for (const std::string& call : calls) out += "\n  " + call;
  return out.empty() ? "\n  (nothing)" : out;
}

void run(const Case& c) {
  FakePlatform fake;
  shell::core::WindowCore core;
  fake.fill(core.platform, c.recreates);
  shell::core::start_recovery(core, start_page, "Kringwijzer");
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    fake.calls.clear();
    report(core, fake, step.report);
    EXPECT_EQ(text(fake.calls), text(step.calls))
        << c.name << ", step " << i + 1 << " (" << step.report << ")";
  }
}

// The offline page and the page the user asked for.
const Case offline_cases[] = {
    {"the site comes back: the page asked for, not the start page",
     false,
     {
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"failed https://kringwijzer.nl/agenda",
          {"offline https://kringwijzer.nl/agenda", "timer retry 5000", "timer network 3000"}},
         {"committed", {}},
         {"fire retry", {"load https://kringwijzer.nl/agenda"}},
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"committed", {}},
         {"running?", {"running "}},
     }},
    {"a failed address the navigation hook never admitted: the start page",
     false,
     {
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"failed https://kringwijzer.nl/elders",
          {"offline https://kringwijzer.nl/elders", "timer retry 5000", "timer network 3000"}},
         {"committed", {}},
         {"fire retry", {"load https://kringwijzer.nl/"}},
     }},
    {"a redirect step that fails: the step, which the hook admitted",
     true,
     {
         {"admitted https://kringwijzer.nl/oud", {}},
         {"admitted https://www.kringwijzer.nl/nieuw", {}},
         {"failed https://www.kringwijzer.nl/nieuw",
          {"offline https://www.kringwijzer.nl/nieuw", "timer retry 5000", "timer network 3000"}},
         {"offline-document", {"-> own-page"}},
         {"offline-committed", {}},
         {"fire retry", {"load https://www.kringwijzer.nl/nieuw"}},
     }},
    {"retries that fail grow their wait; the network hint coming back brings the retry forward",
     true,
     {
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"network offline", {}},
         {"failed https://kringwijzer.nl/agenda",
          {"offline https://kringwijzer.nl/agenda", "timer retry 5000", "timer network 3000"}},
         {"offline-document", {"-> own-page"}},
         {"offline-committed", {}},
         {"fire retry", {"load https://kringwijzer.nl/agenda"}},
         {"other-navigation", {}},
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"failed https://kringwijzer.nl/agenda",
          {"offline https://kringwijzer.nl/agenda", "timer retry 10000", "timer network 3000"}},
         {"offline-document", {"-> own-page"}},
         {"offline-committed", {}},
         {"fire network", {"timer network 3000"}},
         {"network online", {"timer retry 1000"}},
         {"fire retry", {"load https://kringwijzer.nl/agenda"}},
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"loaded", {}},
         {"running?", {"running "}},
     }},
    {"a page asked for from the offline page is the one the retry brings back",
     false,
     {
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"failed https://kringwijzer.nl/agenda",
          {"offline https://kringwijzer.nl/agenda", "timer retry 5000", "timer network 3000"}},
         {"committed", {}},
         // its link to the start page, clicked as the retry's wait runs out
         {"admitted https://kringwijzer.nl/", {}},
         {"fire retry", {"load https://kringwijzer.nl/"}},
     }},
    {"the offline page missing: the platform's error page stays, the retry still comes",
     true,
     {
         {"no-offline-page", {}},
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"failed https://kringwijzer.nl/agenda",
          {"offline https://kringwijzer.nl/agenda", "timer retry 5000", "timer network 3000"}},
         {"offline-document", {"-> other"}},
         {"fire retry", {"load https://kringwijzer.nl/agenda"}},
     }},
    {"an aborted load: a page shown stays; with nothing shown the offline page",
     true,
     {
         {"admitted https://kringwijzer.nl/", {}},
         {"aborted https://kringwijzer.nl/",
          {"offline https://kringwijzer.nl/", "timer retry 5000", "timer network 3000"}},
         {"offline-document", {"-> own-page"}},
         {"offline-committed", {}},
         {"fire retry", {"load https://kringwijzer.nl/"}},
         {"admitted https://kringwijzer.nl/", {}},
         {"loaded", {}},
         {"admitted https://kringwijzer.nl/leeg", {}},
         {"aborted https://kringwijzer.nl/leeg", {}},
     }},
};

// A reload of the offline page, by the user or after the renderer went while it was shown.
const Case reload_cases[] = {
    {"the offline page's document loading again is a retry of the page asked for, at once",
     true,
     {
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"failed https://kringwijzer.nl/agenda",
          {"offline https://kringwijzer.nl/agenda", "timer retry 5000", "timer network 3000"}},
         {"offline-document", {"-> own-page"}},
         {"offline-committed", {}},
         {"offline-document", {"timer retry 0", "-> reload"}},
         {"fire retry", {"load https://kringwijzer.nl/agenda"}},
         {"other-navigation", {}},
         {"admitted https://kringwijzer.nl/agenda", {}},
         // still unreachable: the offline page again, and the retries go on
         {"failed https://kringwijzer.nl/agenda",
          {"offline https://kringwijzer.nl/agenda", "timer retry 10000", "timer network 3000"}},
         {"offline-document", {"-> own-page"}},
         {"offline-committed", {}},
         {"offline-document", {"timer retry 0", "-> reload"}},
         {"fire retry", {"load https://kringwijzer.nl/agenda"}},
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"loaded", {}},
         {"running?", {"running "}},
     }},
    {"the renderer goes while the offline page is shown: the offline page again, the retry waits",
     true,
     {
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"failed https://kringwijzer.nl/agenda",
          {"offline https://kringwijzer.nl/agenda", "timer retry 5000", "timer network 3000"}},
         {"offline-document", {"-> own-page"}},
         {"offline-committed", {}},
         {"renderer-gone", {"offline https://kringwijzer.nl/agenda"}},
         {"offline-document", {"-> own-page"}},
         {"offline-committed", {}},
         {"running?", {"running retry,network"}},
         {"fire retry", {"load https://kringwijzer.nl/agenda"}},
     }},
    {"the browser process goes while the offline page is shown: the new web view gets the page "
     "asked for, never an empty document",
     true,
     {
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"failed https://kringwijzer.nl/agenda",
          {"offline https://kringwijzer.nl/agenda", "timer retry 5000", "timer network 3000"}},
         {"offline-document", {"-> own-page"}},
         {"offline-committed", {}},
         {"offline-document", {"timer retry 0", "-> reload"}},
         {"web-view-gone", {"recreate"}},
         {"running?", {"running "}},
         {"ready", {"load https://kringwijzer.nl/agenda", "-> first page given"}},
     }},
    {"a document of the offline page's kind that was not asked for is the site rule's",
     true,
     {
         {"offline-document", {"-> other"}},
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"failed https://kringwijzer.nl/agenda",
          {"offline https://kringwijzer.nl/agenda", "timer retry 5000", "timer network 3000"}},
         // a navigation of the page came before the offline page's own: the wait for it is over
         {"other-navigation", {}},
         {"offline-document", {"-> other"}},
     }},
    {"F5 where the platform binds it: on the offline page a retry now, elsewhere its reload",
     false,
     {
         {"reload-key", {"-> platform"}},
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"failed https://kringwijzer.nl/agenda",
          {"offline https://kringwijzer.nl/agenda", "timer retry 5000", "timer network 3000"}},
         {"reload-key", {"timer retry 0", "-> handled"}},
         {"committed", {}},
         {"reload-key", {"timer retry 0", "-> handled"}},
         {"fire retry", {"load https://kringwijzer.nl/agenda"}},
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"committed", {}},
         {"reload-key", {"-> platform"}},
     }},
};

// The renderer and the web view.
const Case failure_cases[] = {
    {"a renderer that keeps failing: two reloads, then the offline page for the start page",
     false,
     {
         {"admitted https://kringwijzer.nl/verder", {}},
         {"committed", {}},
         {"renderer-gone", {"reload"}},
         {"advance 1000", {}},
         {"renderer-gone", {"reload"}},
         {"advance 1000", {}},
         {"renderer-gone",
          {"offline https://kringwijzer.nl/", "timer retry 5000", "timer network 3000"}},
         {"committed", {}},
         {"fire retry", {"load https://kringwijzer.nl/"}},
     }},
    {"a renderer that cannot even show the offline page: a wait with nothing shown",
     false,
     {
         {"renderer-gone", {"reload"}},
         {"renderer-gone", {"reload"}},
         {"renderer-gone",
          {"offline https://kringwijzer.nl/", "timer retry 5000", "timer network 3000"}},
         {"renderer-gone", {"timer retry 10000", "timer network 3000"}},
         {"fire retry", {"load https://kringwijzer.nl/"}},
     }},
    {"a hung renderer, looked at again where the platform cannot report it again itself",
     false,
     {
         {"admitted https://kringwijzer.nl/vast", {}},
         {"committed", {}},
         {"unresponsive", {}},
         {"hung", {"timer hang 10000"}},
         {"advance 10000", {}},
         {"fire hang", {"end-renderer", "reload"}},
     }},
    {"a hang that passes: no reload",
     false,
     {
         {"hung", {"timer hang 10000"}},
         {"fire hang", {}},
     }},
    {"a hang reported again by the platform itself: no timer, a reload after the grace",
     true,
     {
         {"hung", {}},
         {"advance 5000", {}},
         {"hung", {}},
         {"advance 5000", {}},
         {"hung", {"reload"}},
     }},
    {"the browser process goes: the web view made again with the page that was shown",
     true,
     {
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"loaded", {}},
         {"web-view-gone", {"recreate"}},
         {"ready", {"load https://kringwijzer.nl/agenda", "-> first page given"}},
         {"ready", {"-> platform's"}},
     }},
    {"the browser process goes for the third time in a minute: the offline page for the start page",
     true,
     {
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"web-view-gone", {"recreate"}},
         {"ready", {"load https://kringwijzer.nl/agenda", "-> first page given"}},
         {"web-view-gone", {"recreate"}},
         {"ready", {"load https://kringwijzer.nl/agenda", "-> first page given"}},
         {"web-view-gone", {"recreate"}},
         {"ready",
          {"offline https://kringwijzer.nl/", "timer retry 5000", "timer network 3000",
           "-> first page given"}},
     }},
    {"a web view that cannot be made again: tried after growing waits, then the user is told",
     true,
     {
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"web-view-gone", {"recreate"}},
         {"creation-failed environment", {"timer creation 1000"}},
         {"fire creation", {"recreate"}},
         {"creation-failed controller", {"timer creation 2000"}},
         {"fire creation", {"retry-creation"}},
         {"creation-failed environment",
          {"give-up Kringwijzer kan de pagina niet meer tonen: het ging mis. Het programma wordt "
           "afgesloten; start het opnieuw. / the test's failure"}},
     }},
    {"a creation that fails once, then works: the page asked for after all",
     true,
     {
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"web-view-gone", {"recreate"}},
         {"creation-failed environment", {"timer creation 1000"}},
         {"fire creation", {"recreate"}},
         {"ready", {"load https://kringwijzer.nl/agenda", "-> first page given"}},
     }},
    {"a platform whose web view outlives its processes never makes it again",
     false,
     {
         {"admitted https://kringwijzer.nl/agenda", {}},
         {"web-view-gone", {}},
         {"ready", {"-> platform's"}},
     }},
};

class Offline : public testing::TestWithParam<Case> {};
TEST_P(Offline, ReportsGiveTheseCalls) { run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(RecoveryRun, Offline, testing::ValuesIn(offline_cases));

class Reload : public testing::TestWithParam<Case> {};
TEST_P(Reload, ReportsGiveTheseCalls) { run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(RecoveryRun, Reload, testing::ValuesIn(reload_cases));

class Failures : public testing::TestWithParam<Case> {};
TEST_P(Failures, ReportsGiveTheseCalls) { run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(RecoveryRun, Failures, testing::ValuesIn(failure_cases));

}  // namespace
