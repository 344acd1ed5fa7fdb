// The backend's decisions that need no engine: how a policy decision is routed, what a window's
// navigation hook has already approved, where a download goes, when its end is reported, and
// whether GL can reach a GPU.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/handover.h"
#include "shell/web_permissions.h"
#include "shell/window.h"

namespace shell::gtk {

// The addresses the navigation hook allowed for the current main-frame navigation (its first
// request and redirect steps), so that the later layers (the redirect decision, the response
// decision) do not ask it a second time for the same step.
class NavigationMemory {
 public:
  // A new main-frame navigation begins: what was approved before no longer counts.
  void start_navigation() {
    approved_.clear();
    approved_at_policy_.reset();
  }
  void approve(std::string_view uri);
  bool is_approved(std::string_view uri) const;

  using Clock = std::chrono::steady_clock;
  // How long after the user's button or key a report of a click is believed.
  static constexpr std::chrono::milliseconds input_lifetime{5000};

  // The user pressed or released a mouse button, pressed a key or touched the view: seen here, in
  // the UI process, where no web process can make it up.
  void user_input(Clock::time_point now) {
    input_ = now;
    input_spent_ = false;
  }

  // The web process reports a user's click on a link that loads the main frame (in the main
  // frame itself, or a frame's link to the top), before the engine asks for the navigation's
  // policy. Only the next navigation action can be that link's. A later report (the page changed
  // the link as the click passed) replaces it; an empty one withdraws it. A report is believed
  // only within `input_lifetime` of the user's own input that no navigation action has used yet:
  // a web process that lies cannot turn its own navigation into a user's click. False when the
  // report is not believed.
  bool expect_main_frame_link(std::string uri, bool clicked_in_main_frame, Clock::time_point now);
  // Whose click the navigation action now asked about is: the reported link's (in the main frame
  // or in a frame), or none (script); ends the expectation, and an expectation's action uses the
  // input up.
  HandoverSource take_main_frame_link(std::string_view uri);

  // The hook allowed a main-frame navigation at the policy stage: its first request need not be
  // put to the hook again when the web process asks.
  void approve_at_policy(std::string_view uri);
  bool take_approved_at_policy(std::string_view uri);

 private:
  static constexpr std::size_t limit = 32;
  std::vector<std::string> approved_;  // without fragment, oldest first
  std::optional<std::string> expected_link_;
  bool expected_in_main_frame_ = false;
  std::optional<Clock::time_point> input_;
  bool input_spent_ = false;
  std::optional<std::string> approved_at_policy_;
};

// What the main frame's document announced it is about to ask for (the web process tells before
// it calls the engine). The engine's request does not say which frame made it, so one is answered
// only against a matching announcement, which it uses up: anything else, a frame's asking
// included, is refused without a question. Announcements are few and short-lived, so one whose
// request never came (the engine answered by itself) cannot serve a later request for long.
class AskingAnnouncements {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t limit = 8;
  static constexpr std::chrono::milliseconds lifetime{5000};

  void announce(WebPermissionKind kind, Clock::time_point now);
  // Whether a fresh announcement covers a request of `kind`; uses the oldest such one up.
  bool take(WebPermissionKind kind, Clock::time_point now);
  // Not at a commit: the engine's word of it may come after the new document's first announcement.
  void clear() { pending_.clear(); }

 private:
  std::vector<std::pair<WebPermissionKind, Clock::time_point>> pending_;  // oldest first
};

// The address without its fragment: what reaches the server, and what a response carries.
std::string_view without_fragment(std::string_view uri) noexcept;

// What the UI process does with a navigation action.
enum class ActionRoute : std::uint8_t {
  proceed,     // left to the web-process guard, which asks the hook before the request goes out
  ask_hook,    // a main-frame redirect step that the hook has not seen: ask it here
  ask_hook_before_load,  // known to be the main frame's: ask now, before any load starts
  new_window,  // the user asked for the link in a new window: the new-window hook decides
};

struct NavigationActionFacts {
  bool is_redirect = false;
  std::optional<std::string_view> fetch_dest;  // Sec-Fetch-Dest, when the request has one
  bool approved = false;                       // the hook already allowed this address
  bool link_clicked = false;
  unsigned mouse_button = 0;  // 0 none, 1 left, 2 middle, 3 right
  bool control_held = false;
  bool main_frame_link = false;  // the web process reported this click as the main frame's
};
ActionRoute route_navigation_action(const NavigationActionFacts& facts);

// The address a new-window request names; the engine gives none for window.open().
std::string_view new_window_target(std::string_view engine_uri) noexcept;

// The destination proposed for a download: `folder` (the Downloads folder, or a temporary one
// when that is unknown) joined with the engine's suggested name.
std::filesystem::path proposed_download_path(const std::optional<std::filesystem::path>& downloads,
                                             const std::filesystem::path& temporary_folder,
                                             std::string_view suggested_name);

// The destination the hook left in place, made absolute against the proposed folder.
std::filesystem::path settled_download_path(const std::filesystem::path& proposed,
                                            const std::filesystem::path& chosen);

// Where a failed load's error comes from (its GError domain).
enum class LoadErrorDomain : std::uint8_t {
  io,
  tls,
  resolver,
  webkit_network,
  webkit_policy,
  other
};

// Whether a main-frame load failed because the site could not be reached (connection, TLS, name
// resolution), as opposed to a cancelled load, a refusal by policy or a download.
bool is_network_failure(LoadErrorDomain domain, int code) noexcept;


// Whether this user can open a GPU for GL: a DRM render node under `devices`/dri, or the NVIDIA
// driver's control device (its GL needs no render node). `devices` is /dev outside tests.
bool has_gpu_device(const std::filesystem::path& devices);

// The kind a page's navigator.permissions.query() names ("geolocation", "camera", ...); every
// name without a kind of its own is `other`.
WebPermissionKind permission_kind_of_query(std::string_view name) noexcept;

}  // namespace shell::gtk
