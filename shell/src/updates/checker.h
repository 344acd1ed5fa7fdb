// The update check's decisions: when to fetch the feed, what to make of what came, what the strip
// says and what its buttons do. The backend reports what happens (a page shown, the timer, a
// button) and performs the primitives of its UpdatePlatform; everything else is here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.h"
#include "shell/semver.h"
#include "updates/feed.h"
#include "updates/platform.h"
#include "updates/schedule.h"

namespace shell::updates {

// Which entry of the feed this build updates from.
enum class UpdateTarget { linux_package, windows_installer };

struct UpdateSettings {
  std::string feed_address;    // https, on the site's host
  std::string public_key_der;  // DER SubjectPublicKeyInfo of the organisation's P-256 key
  std::string site_host;
  std::string product_name;
  SemanticVersion current_version;
  UpdateTarget target = UpdateTarget::linux_package;
};

// The settings of a build's configuration for `target`; none when its version is no semantic
// version.
std::optional<UpdateSettings> update_settings(const ApplicationConfig& config, UpdateTarget target);

inline constexpr std::string_view update_button_text = "Nu bijwerken";
inline constexpr std::string_view later_button_text = "Later";
// "Er is een nieuwe versie van <product> (<version>)."
std::string update_strip_text(std::string_view product_name, std::string_view version);

struct UpdateChecker {
  UpdateSettings settings;
  UpdatePlatform platform;
  UpdateState state;
  std::weak_ptr<UpdateChecker> self;
  bool page_seen = false;    // a real page of the site has loaded since the start
  bool offline = false;      // the offline page is shown now
  bool due_waiting = false;  // the check fell due while the offline page was shown
  bool fetching = false;
  std::optional<Feed> offer;  // the newer version the strip offers
};

// A checker for `settings` with the state read from the profile; nothing is fetched yet. Without
// a public key there is none: updates are off.
std::shared_ptr<UpdateChecker> make_update_checker(UpdateSettings settings,
                                                   UpdatePlatform platform);

// The window shows a page: a real one of the site, or the offline page. The first real page
// starts the schedule; a check that fell due on the offline page runs on the next real one.
void page_shown(UpdateChecker& checker, bool offline_page);
// The platform's timer went off.
void timer_fired(UpdateChecker& checker);
// The strip's buttons. "Nu bijwerken" opens the download page (a package manager's platform), or
// fetches the installer from the site, checks its size and SHA-256 against the feed's and hands
// it to `run_installer` (Windows).
void update_now(UpdateChecker& checker);
void later(UpdateChecker& checker);

// What a fetched feed leads to: an offer, or in one line why not (a bad feed, a replay, nothing
// newer, nothing for this platform). Updates `state.newest_feed` for a feed it takes.
std::expected<Feed, std::string> judge_feed(const UpdateSettings& settings, UpdateState& state,
                                            std::string_view envelope, const Crypto& crypto);

}  // namespace shell::updates
