#include "policy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace shell::gtk {

std::string_view without_fragment(std::string_view uri) noexcept {
  return uri.substr(0, uri.find('#'));
}

void NavigationMemory::approve(std::string_view uri) {
  if (is_approved(uri)) return;
  if (approved_.size() == limit) approved_.erase(approved_.begin());
  approved_.emplace_back(without_fragment(uri));
}

bool NavigationMemory::is_approved(std::string_view uri) const {
  return std::ranges::find(approved_, without_fragment(uri)) != approved_.end();
}

bool NavigationMemory::expect_main_frame_link(std::string uri, bool clicked_in_main_frame,
                                              Clock::time_point now) {
  if (uri.empty()) {
    expected_link_.reset();
    return true;
  }
  const bool fresh_input =
      input_ && !input_spent_ && now >= *input_ && now - *input_ < input_lifetime;
  if (!fresh_input) return false;
  expected_link_ = std::move(uri);
  expected_in_main_frame_ = clicked_in_main_frame;
  return true;
}

HandoverSource NavigationMemory::take_main_frame_link(std::string_view uri) {
  const bool expected = expected_link_ == uri;
  if (expected_link_) input_spent_ = true;
  expected_link_.reset();
  if (!expected) return HandoverSource::script;
  return expected_in_main_frame_ ? HandoverSource::main_frame_click : HandoverSource::frame_click;
}

void NavigationMemory::approve_at_policy(std::string_view uri) {
  start_navigation();
  approve(uri);
  approved_at_policy_ = std::string(without_fragment(uri));
}

bool NavigationMemory::take_approved_at_policy(std::string_view uri) {
  const bool approved = approved_at_policy_ == without_fragment(uri);
  approved_at_policy_.reset();
  return approved;
}

namespace {

// A page asks for camera and microphone in one call; the engine's request may name either or both.
bool is_user_media(WebPermissionKind kind) noexcept {
  return kind == WebPermissionKind::camera || kind == WebPermissionKind::microphone ||
         kind == WebPermissionKind::camera_and_microphone;
}

bool covers(WebPermissionKind announced, WebPermissionKind requested) noexcept {
  return announced == requested || (is_user_media(announced) && is_user_media(requested));
}

}  // namespace

void AskingAnnouncements::announce(WebPermissionKind kind, Clock::time_point now) {
  std::erase_if(pending_, [now](const auto& each) { return now - each.second >= lifetime; });
  if (pending_.size() == limit) pending_.erase(pending_.begin());
  pending_.emplace_back(kind, now);
}

bool AskingAnnouncements::take(WebPermissionKind kind, Clock::time_point now) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    const auto age = now - it->second;
    if (covers(it->first, kind) && age >= Clock::duration::zero() && age < lifetime) {
      pending_.erase(it);
      return true;
    }
  }
  return false;
}

ActionRoute route_navigation_action(const NavigationActionFacts& facts) {
  // A middle click or Ctrl+click on a link asks for it in a new window, as in a browser.
  if (facts.link_clicked &&
      (facts.mouse_button == 2 || (facts.mouse_button == 1 && facts.control_held))) {
    return ActionRoute::new_window;
  }
  // Only a redirect step tells its frame here (the engine has added Sec-Fetch-Dest by then); a
  // first request looks the same for a frame and the main frame, so the web process decides it.
  if (facts.is_redirect && facts.fetch_dest == "document" && !facts.approved) {
    return ActionRoute::ask_hook;
  }
  // Deciding here keeps a refused link from touching the page: no beforeunload, no aborted
  // requests, as a load would start before the web process's own question.
  if (facts.link_clicked && facts.main_frame_link && !facts.is_redirect) {
    return ActionRoute::ask_hook_before_load;
  }
  return ActionRoute::proceed;
}

std::string_view new_window_target(std::string_view engine_uri) noexcept {
  return engine_uri.empty() ? std::string_view("about:blank") : engine_uri;
}

std::filesystem::path proposed_download_path(const std::optional<std::filesystem::path>& downloads,
                                             const std::filesystem::path& temporary_folder,
                                             std::string_view suggested_name) {
  std::filesystem::path name = std::filesystem::path(suggested_name).filename();
  if (name.empty() || name == "." || name == "..") name = "download";
  return (downloads ? *downloads : temporary_folder) / name;
}

std::filesystem::path settled_download_path(const std::filesystem::path& proposed,
                                            const std::filesystem::path& chosen) {
  if (chosen.empty()) return proposed;
  if (chosen.is_absolute()) return chosen;
  return proposed.parent_path() / chosen;
}

// The engine's and GIO's codes, as in their headers (the unit tests hold them to those).
namespace codes {
constexpr int io_cancelled = 19;               // G_IO_ERROR_CANCELLED
constexpr int webkit_network_transport = 300;  // WEBKIT_NETWORK_ERROR_TRANSPORT
constexpr int webkit_network_failed = 399;     // WEBKIT_NETWORK_ERROR_FAILED
}  // namespace codes

bool is_network_failure(LoadErrorDomain domain, int code) noexcept {
  switch (domain) {
    case LoadErrorDomain::io:
      return code != codes::io_cancelled;
    case LoadErrorDomain::tls:
    case LoadErrorDomain::resolver:
      return true;
    case LoadErrorDomain::webkit_network:
      // Not a cancelled load, an unknown protocol or a missing local file.
      return code == codes::webkit_network_transport || code == codes::webkit_network_failed;
    case LoadErrorDomain::webkit_policy:  // our own refusals, downloads, interrupted loads
    case LoadErrorDomain::other:
      return false;
  }
  return false;
}

bool has_gpu_device(const std::filesystem::path& devices) {
  const auto usable = [](const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
           ::access(path.c_str(), R_OK | W_OK) == 0;
  };
  if (usable(devices / "nvidiactl")) return true;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(devices / "dri", error)) {
    if (entry.path().filename().string().starts_with("renderD") && usable(entry.path())) {
      return true;
    }
  }
  return false;
}

WebPermissionKind permission_kind_of_query(std::string_view name) noexcept {
  if (name == "notifications") return WebPermissionKind::notifications;
  if (name == "camera") return WebPermissionKind::camera;
  if (name == "microphone") return WebPermissionKind::microphone;
  if (name == "geolocation") return WebPermissionKind::geolocation;
  if (name == "clipboard-read") return WebPermissionKind::clipboard_read;
  if (name == "persistent-storage") return WebPermissionKind::persistent_storage;
  return WebPermissionKind::other;
}

}  // namespace shell::gtk
