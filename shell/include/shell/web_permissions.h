// What a page may ask of the user through the web view: notifications, camera, location and the
// like. The window's hook decides per request; the shell carries the answer out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/url.h"

namespace shell {

enum class WebPermissionKind : std::uint8_t {
  notifications,
  camera,
  microphone,
  camera_and_microphone,
  geolocation,
  clipboard_read,
  persistent_storage,
  fullscreen,
  pointer_lock,
  other,  // anything else a web view may ask: never granted on a page's word
};

enum class WebPermissionAnswer : std::uint8_t {
  ask_user,  // the user decides (and the answer may be remembered)
  allow,     // granted without a prompt
  deny,      // refused without a prompt
};

// Decides a request of `kind` from `origin` (the requesting page's or frame's address; only its
// origin counts). No hook on a window means every request is refused.
using WebPermissionHook =
    std::function<WebPermissionAnswer(WebPermissionKind kind, const Url& origin)>;

// The rule for a single-site app: the site's own https origins (`own_hosts`, on the default
// port) are asked, except that fullscreen is allowed outright (video players; the engine lets
// only the main frame and frames it delegated fullscreen to take it, and the origin is the main
// document's) and pointer lock is refused; every other origin (a third party's frame, the local
// origin of the built-in pages, http, data:, blob:, file:) is refused without a prompt.
WebPermissionAnswer site_permission_answer(WebPermissionKind kind, const Url& origin,
                                           std::span<const std::string_view> own_hosts) noexcept;

// The same for an origin given as text, as web views report it; text that does not parse is
// refused.
WebPermissionAnswer site_permission_answer(WebPermissionKind kind, std::string_view origin,
                                           std::span<const std::string_view> own_hosts) noexcept;

// Shown for a few seconds, over the page, when a page takes the whole screen, so that a page
// (a frame given fullscreen, say) cannot pass for something else unnoticed.
inline constexpr std::string_view fullscreen_exit_hint =
    "Druk op Esc om het volledige scherm te verlaten";
inline constexpr unsigned fullscreen_exit_hint_seconds = 4;

// A stable name for each kind, for files that remember answers ("notifications", "camera", ...),
// and back; nothing for a name no kind has.
std::string_view web_permission_name(WebPermissionKind kind) noexcept;
std::optional<WebPermissionKind> web_permission_from_name(std::string_view name) noexcept;

// The question put to the user for a request of `kind` from `host` ("kringwijzer.nl wil je
// camera gebruiken."); none for kinds that are never put to the user, or without a host.
std::optional<std::string> web_permission_question(WebPermissionKind kind, std::string_view host);

}  // namespace shell
