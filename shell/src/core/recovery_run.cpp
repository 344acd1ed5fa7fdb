#include "recovery_run.h"

#include <cstdio>
#include <utility>

#include "window_core.h"

namespace shell::core {
namespace {

using std::chrono::milliseconds;

// How often the system's network hint is looked at while a retry waits (it may never say that
// it changed).
constexpr milliseconds network_check_interval{3000};

void start(WindowCore& core, Timer timer, milliseconds wait) {
  if (core.platform.start_timer) core.platform.start_timer(timer, wait);
}

void stop(WindowCore& core, Timer timer) {
  if (core.platform.stop_timer) core.platform.stop_timer(timer);
}

void load(WindowCore& core, const std::string& address) {
  // Through the navigation hook like any load.
  if (core.platform.load) core.platform.load(address);
}

// The page the user asked for, when `failed` could not be reached: the failed address when the
// navigation hook admitted it, the start page otherwise. The hook is not asked again here: for an
// address it refuses it hands over, which a retry must never do unasked.
std::string page_asked_for(const RecoveryRun& run, std::string_view failed) {
  if (!failed.empty() && failed == run.admitted_address) return std::string(failed);
  return run.start_address;
}

// After failures of the renderer or the web view: the page the offline page stands for, when it
// is (to be) shown; else the start page, since a page that kills its renderer would only start
// the same again.
std::string address_after_failures(const RecoveryRun& run) {
  return run.offline != OfflinePage::none ? run.retry_address : run.start_address;
}

// The page to show in a web view made anew.
std::string page_of_web_view(const RecoveryRun& run) {
  if (run.after_creation) return run.after_creation->address;
  if (run.offline != OfflinePage::none) return run.retry_address;
  return run.admitted_address.empty() ? run.start_address : run.admitted_address;
}

void look_at_network(WindowCore& core) {
  if (!core.platform.network_online) return;
  const std::optional<bool> online = core.platform.network_online();
  if (!online) return;
  const RecoveryDecision decision = core.recovery.entry.network_state(*online);
  if (decision.action == RecoveryAction::retry_later) {
    start(core, Timer::recovery_retry, decision.delay);
  }
}

void wait_for_retry(WindowCore& core, milliseconds delay) {
  start(core, Timer::recovery_retry, delay);
  // What the system says now, so that its change back to online is known as one.
  look_at_network(core);
  start(core, Timer::network_check, network_check_interval);
}

void stop_waiting(WindowCore& core) {
  stop(core, Timer::recovery_retry);
  stop(core, Timer::network_check);
}

// The offline page in place of the page at `shown_at`; its retry loads `retry`.
void show_offline(WindowCore& core, const std::string& shown_at, const std::string& retry) {
  RecoveryRun& run = core.recovery;
  run.retry_address = retry;
  // Without the page the platform's own error page stays; the retry still comes.
  if (core.platform.show_offline_page && core.platform.show_offline_page(shown_at)) {
    run.offline = OfflinePage::requested;
  } else {
    run.offline = OfflinePage::none;
  }
}

void recreate(WindowCore& core, const RecoveryDecision& decision) {
  RecoveryRun& run = core.recovery;
  // A platform whose web view outlives its processes never makes it again.
  if (!core.platform.recreate_web_view) return;
  run.after_creation =
      AfterCreation{decision.offline ? address_after_failures(run) : page_of_web_view(run),
                    decision.offline};
  stop_waiting(core);
  stop(core, Timer::hang_check);
  run.offline = OfflinePage::none;
  run.page_shown = false;
  core.platform.recreate_web_view();
}

// Carries out `decision` about the page at `address`, whose retry loads `retry`.
void carry_out(WindowCore& core, const RecoveryDecision& decision, const std::string& address,
               const std::string& retry) {
  RecoveryRun& run = core.recovery;
  switch (decision.action) {
    case RecoveryAction::none:
      return;
    case RecoveryAction::reload:
      // A reload of the offline page is the offline page again; its retry keeps waiting.
      if (run.offline != OfflinePage::none) {
        return show_offline(core, run.retry_address, run.retry_address);
      }
      if (core.platform.reload) core.platform.reload();
      return;
    case RecoveryAction::show_offline:
      show_offline(core, address, retry);
      return wait_for_retry(core, decision.delay);
    case RecoveryAction::retry_later:
      // Nothing shown meanwhile: a renderer that cannot start would only die again.
      run.retry_address = retry;
      run.offline = OfflinePage::none;
      return wait_for_retry(core, decision.delay);
    case RecoveryAction::recreate:
      // After a failed creation: made again after the wait, for the same first page.
      if (!run.after_creation) run.after_creation = AfterCreation{page_of_web_view(run), false};
      run.creation = RecoveryAction::recreate;
      return start(core, Timer::creation, decision.delay);
    case RecoveryAction::retry_creation:
      run.creation = RecoveryAction::retry_creation;
      return start(core, Timer::creation, decision.delay);
    case RecoveryAction::give_up:
      return;  // only a creation gives up; creation_failed says so
  }
}

void renderer_failed(WindowCore& core, const RecoveryDecision& decision) {
  RecoveryRun& run = core.recovery;
  // An offline page asked for and not shown yet went with the renderer.
  const std::string address = address_after_failures(run);
  const bool offline_wanted = run.offline != OfflinePage::none;
  if (run.offline == OfflinePage::requested) run.offline = OfflinePage::none;
  if (decision.action == RecoveryAction::reload && offline_wanted) {
    return show_offline(core, address, address);
  }
  carry_out(core, decision, address, address);
}

void retry_now(WindowCore& core) {
  RecoveryRun& run = core.recovery;
  stop(core, Timer::network_check);
  // A page that came meanwhile ends the wait.
  if (run.entry.retry_due().action != RecoveryAction::reload) return;
  run.offline = OfflinePage::none;
  load(core, run.retry_address.empty() ? run.start_address : run.retry_address);
}

}  // namespace

void start_recovery(WindowCore& core, std::string start_address, std::string product) {
  RecoveryRun& run = core.recovery;
  run.entry = RecoveryEntry(default_recovery_policy(), core.platform.now);
  run.start_address = std::move(start_address);
  run.product = std::move(product);
}

void navigation_admitted(WindowCore& core, std::string_view address) {
  RecoveryRun& run = core.recovery;
  run.admitted_address = std::string(address);
  // A page asked for from the offline page (its link, the user's own address) is the one the
  // retry brings back now, should it fail too or the retry come first.
  if (run.offline != OfflinePage::none) run.retry_address = run.admitted_address;
}

void load_failed(WindowCore& core, std::string_view address) {
  RecoveryRun& run = core.recovery;
  carry_out(core, run.entry.load_failed(), std::string(address), page_asked_for(run, address));
}

void load_aborted(WindowCore& core, std::string_view address) {
  RecoveryRun& run = core.recovery;
  carry_out(core, run.entry.load_aborted(run.page_shown), std::string(address),
            page_asked_for(run, address));
}

void page_loaded(WindowCore& core) {
  RecoveryRun& run = core.recovery;
  run.offline = OfflinePage::none;
  run.page_shown = true;
  run.entry.page_loaded();
  stop_waiting(core);
}

void offline_page_committed(WindowCore& core) {
  RecoveryRun& run = core.recovery;
  if (run.offline != OfflinePage::requested) return;
  run.offline = OfflinePage::shown;
  run.entry.offline_page_shown();
}

void load_committed(WindowCore& core) {
  if (core.recovery.offline == OfflinePage::requested) return offline_page_committed(core);
  page_loaded(core);
}

OfflineDocument offline_document_starting(WindowCore& core) {
  switch (core.recovery.offline) {
    case OfflinePage::requested:
      return OfflineDocument::own_page;
    case OfflinePage::shown:
      // The user's reload of the offline page (or the engine's): a retry of the page asked for,
      // at once. Let through, it would count as the site being back and end the retries.
      start(core, Timer::recovery_retry, milliseconds{0});
      return OfflineDocument::reload;
    case OfflinePage::none:
      break;
  }
  return OfflineDocument::other;
}

void other_navigation_starting(WindowCore& core) {
  if (core.recovery.offline == OfflinePage::requested) core.recovery.offline = OfflinePage::none;
}

bool reload_requested(WindowCore& core) {
  if (core.recovery.offline == OfflinePage::none) return false;
  start(core, Timer::recovery_retry, milliseconds{0});
  return true;
}

void renderer_gone(WindowCore& core) {
  stop(core, Timer::hang_check);
  renderer_failed(core, core.recovery.entry.renderer_gone());
}

void renderer_hung(WindowCore& core) {
  const RecoveryDecision decision = core.recovery.entry.renderer_hung();
  if (decision.action == RecoveryAction::none) {
    if (decision.delay.count() > 0 && core.platform.renderer_responsive) {
      start(core, Timer::hang_check, decision.delay);
    }
    return;
  }
  stop(core, Timer::hang_check);
  std::fprintf(stderr, "kringwijzer: the web process does not respond; it is replaced\n");
  // A hung renderer would not load anything (an end on request is not counted again).
  if (core.platform.end_renderer) core.platform.end_renderer();
  renderer_failed(core, decision);
}

void web_view_gone(WindowCore& core) {
  core.recovery.after_creation.reset();
  core.recovery.creation.reset();
  stop(core, Timer::creation);
  recreate(core, core.recovery.entry.web_view_gone());
}

void creation_failed(WindowCore& core, CreationFailure failure, std::string_view what,
                     std::string_view report) {
  RecoveryRun& run = core.recovery;
  const RecoveryDecision decision = run.entry.creation_failed(failure);
  if (decision.action != RecoveryAction::give_up) return carry_out(core, decision, {}, {});
  run.after_creation.reset();
  if (core.platform.give_up) {
    core.platform.give_up(recovery_failed_message(run.product, what), std::string(report));
  }
}

bool web_view_ready(WindowCore& core) {
  RecoveryRun& run = core.recovery;
  run.entry.created();
  run.creation.reset();
  stop(core, Timer::creation);
  const std::optional<AfterCreation> after = std::exchange(run.after_creation, std::nullopt);
  if (!after) return false;
  if (after->offline) {
    // Failed too often: the offline page, with the entry's retry to bring the page back.
    carry_out(core, run.entry.load_failed(), after->address, after->address);
  } else {
    load(core, after->address);
  }
  return true;
}

void network_changed(WindowCore& core) { look_at_network(core); }

bool recovery_timer_fired(WindowCore& core, Timer timer) {
  RecoveryRun& run = core.recovery;
  switch (timer) {
    case Timer::recovery_retry:
      retry_now(core);
      return true;
    case Timer::network_check:
      look_at_network(core);
      start(core, Timer::network_check, network_check_interval);
      return true;
    case Timer::hang_check:
      if (core.platform.renderer_responsive && !core.platform.renderer_responsive()) {
        renderer_hung(core);
      }
      return true;
    case Timer::creation: {
      const std::optional<RecoveryAction> action = std::exchange(run.creation, std::nullopt);
      if (action == RecoveryAction::recreate && core.platform.recreate_web_view) {
        core.platform.recreate_web_view();
      } else if (action == RecoveryAction::retry_creation && core.platform.retry_web_view_creation) {
        core.platform.retry_web_view_creation();
      }
      return true;
    }
    case Timer::abort_check:
    case Timer::notice:
      return false;
  }
  return false;
}

}  // namespace shell::core
