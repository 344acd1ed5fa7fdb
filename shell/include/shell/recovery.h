// How a window's web view comes back from what goes wrong: a load the network failed, an aborted
// load, a renderer that crashed or hangs, a web view that has to be created again and cannot be.
// The backends only report what happened and carry out what the entry decides; the waits and
// counts are here, the same on every platform. The system's network state is a hint that can
// bring a retry forward, never the only way back (it is often wrong).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The numbers of the policy, in the way of a back-off entry's policy: a growing wait between
// automatic retries, and how many failures of the renderer or of a re-creation are borne.
struct RecoveryPolicy {
  // Retries while the site cannot be reached: the first after `initial_delay`, each next one
  // `factor` times as long, never longer than `maximum_delay`.
  std::chrono::milliseconds initial_delay{5000};
  double factor = 2.0;
  std::chrono::milliseconds maximum_delay{60000};
  // After the system says the network is back: a returning network often needs a moment.
  std::chrono::milliseconds network_settle{1000};
  // Failures of the renderer (a crash, a hang ended by a reload, a lost browser process) within
  // `failure_memory`: the page is loaded again for the first ones, the `failures_to_offline`th
  // shows the offline page instead, so that a page that kills its renderer does not loop.
  std::chrono::milliseconds failure_memory{60000};
  std::size_t failures_to_offline = 3;
  // A renderer that stays unresponsive this long is given up on and the page loaded again.
  std::chrono::milliseconds hang_grace{10000};
  // Reports of a hang further apart than this belong to different hangs.
  std::chrono::milliseconds hang_report_gap{15000};
  // A web view that cannot be created again is tried this many times, after growing waits
  // starting at `creation_delay`, before the user is told.
  std::size_t creation_attempts = 3;
  std::chrono::milliseconds creation_delay{1000};
};

// The default numbers.
const RecoveryPolicy& default_recovery_policy() noexcept;

enum class RecoveryAction : std::uint8_t {
  none,            // the page stays as it is
  reload,          // load the page again now
  show_offline,    // show the offline page now; retry after `delay`
  retry_later,     // load the page again after `delay`, nothing shown meanwhile
  recreate,        // create the web view again (a new environment where the platform has one)
  retry_creation,  // create the web view's controller again in the same environment
  give_up,         // it cannot be brought back: the user is told, the application ends
};

struct RecoveryDecision {
  RecoveryAction action = RecoveryAction::none;
  // show_offline, retry_later: when to retry; none after a hang report: when to report again if
  // the renderer still hangs; recreate, retry_creation: the wait before creating.
  std::chrono::milliseconds delay{0};
  // reload, recreate: the offline page instead of the page once the view is ready.
  bool offline = false;

  bool operator==(const RecoveryDecision&) const = default;
};

// What failed a web view's creation, as far as the choice of the next try goes.
enum class CreationFailure : std::uint8_t {
  controller,   // the controller's creation failed: try it again in the same environment
  environment,  // the environment is unusable (ERROR_INVALID_STATE) or could not be created
};

// One window's recovery state. Every report answers what to do; `retry_due` is called when a
// delay that the entry asked for has passed.
class RecoveryEntry {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  explicit RecoveryEntry(RecoveryPolicy policy = default_recovery_policy(), Clock clock = {});

  // A top-level load of the site failed because the site could not be reached (the network, name
  // resolution, a refused connection, a certificate): the offline page.
  RecoveryDecision load_failed();
  // A top-level load ended as aborted with nothing to explain it (no download, no later
  // success). A page already shown stays (a 204 answer, Esc, window.stop()); with nothing shown
  // yet the offline page comes, whatever the system says about the network.
  RecoveryDecision load_aborted(bool page_shown);
  // The renderer crashed (or was ended for its memory).
  RecoveryDecision renderer_gone();
  // The renderer does not respond. Reported again while it lasts (the platform's own reports, or
  // after the decision's delay); a reload once it has lasted past the grace.
  RecoveryDecision renderer_hung();
  // The web view itself is gone (the browser process ended): it must be created again.
  RecoveryDecision web_view_gone();
  // A creation of the web view after start-up failed.
  RecoveryDecision creation_failed(CreationFailure failure);
  // A real page of the site loaded (not the offline page): everything starts afresh, except the
  // failures of the last minute.
  void page_loaded();
  // The offline page that the entry asked for is shown (its load committed).
  void offline_page_shown();
  // The web view was created again and is ready.
  void created();
  // The system's network state changed or was looked at. True after offline (or at first)
  // brings the next retry forward, when one is waiting.
  RecoveryDecision network_state(bool online);
  // A delay the entry asked for has passed: load the page again, unless a page came meanwhile.
  RecoveryDecision retry_due();

  // The failures of the renderer counted now (those within the failure memory).
  std::size_t recent_failures() const noexcept { return failures_.size(); }

 private:
  TimePoint now() const;
  std::chrono::milliseconds next_retry_delay();
  // Counts a renderer failure: true when it is the one that shows the offline page.
  bool count_failure();

  RecoveryPolicy policy_;
  Clock clock_;
  bool offline_ = false;            // the offline page was asked for and no real page came since
  bool offline_committed_ = false;  // ... and it is shown
  bool retry_waiting_ = false;      // a retry is due later
  std::size_t retries_ = 0;         // retries since the last real page
  std::vector<TimePoint> failures_;
  std::optional<TimePoint> hung_since_;
  std::optional<TimePoint> hung_last_;
  std::size_t creation_failures_ = 0;
  std::optional<bool> online_;
};

// The text of the dialog shown before the application ends because its web view cannot be
// brought back: names the product and what failed (`what`, a Dutch phrase of the backend).
std::string recovery_failed_message(std::string_view product, std::string_view what);

}  // namespace shell
