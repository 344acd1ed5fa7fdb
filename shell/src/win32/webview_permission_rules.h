// What the WebView2 backend answers when a page asks for a web permission, and when the page
// takes or leaves fullscreen: plain code, free of Win32 and of the SDK header, so that it is
// tested on every platform; webview_permissions.cpp feeds it the events' values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/web_permissions.h"

namespace shell::win32 {

// COREWEBVIEW2_PERMISSION_KIND, with the SDK's values (webview_permissions.cpp checks them
// against the header at compile time).
enum class RuntimePermissionKind : std::int32_t {
  unknown_permission = 0,
  microphone = 1,
  camera = 2,
  geolocation = 3,
  notifications = 4,
  other_sensors = 5,
  clipboard_read = 6,
  multiple_automatic_downloads = 7,
  file_read_write = 8,
  autoplay = 9,
  local_fonts = 10,
  midi_system_exclusive_messages = 11,
  window_management = 12,
};

// COREWEBVIEW2_PERMISSION_STATE, with the SDK's values.
enum class PermissionState : std::int32_t { runtime_default = 0, allow = 1, deny = 2 };

// The shell's kind for the runtime's; every kind the shell does not name (sensors, fonts, MIDI,
// file access, window placement, autoplay, repeated downloads, and kinds of newer runtimes) is
// `other`.
WebPermissionKind web_permission_kind(std::int32_t runtime_kind) noexcept;

// How PermissionRequested is answered.
struct PermissionReply {
  PermissionState state = PermissionState::deny;
  bool handled = true;  // Handled: the answer is final, no other handler of ours changes it
  // The user is to decide: the shell asks with its own prompt (the runtime's never shows), the
  // State staying DEFAULT until the user answers, and keeps the answer itself.
  bool own_prompt = false;
  // SavesInProfile to set; nothing leaves it TRUE. Neither the hook's answers nor the user's
  // camera, microphone, location and clipboard answers are saved by the runtime: after a saved
  // Deny it may stop raising the event, and then neither a later rule nor the shell's memory
  // would decide. Notifications stay saved: a notification shown later rests on the grant.
  std::optional<bool> saves_in_profile;
};

// Asks the window's hook about a request of `runtime_kind` from `uri` (the event's Uri, the
// requesting page's or frame's origin). ask_user is the shell's own prompt, for the kinds it can
// ask about (own_prompt_question); allow and deny are given without one. No hook, an address
// that is missing or does not parse, a hook that fails, and ask_user for a kind the shell cannot
// ask about: denied.
PermissionReply answer_permission_request(const WebPermissionHook& hook, std::int32_t runtime_kind,
                                          std::optional<std::string_view> uri);

// The question of the shell's own prompt for a request of `runtime_kind` from `origin`, as the
// user sees it ("kringwijzer.nl wil je camera gebruiken."); nothing for a kind that is never put
// to the user or an origin without a host.
std::optional<std::string> own_prompt_question(std::int32_t runtime_kind, std::string_view origin);

// The runtime raises no request for pointer lock or persistent storage and grants them by rules
// of its own. This script, run in every document the runtime gives it (child frames' too),
// refuses both, whoever asks: it cannot tell the hook which frame asks, so it fails closed.
// requestPointerLock rejects and the document gets pointerlockerror; StorageManager.persist()
// resolves false.
extern const std::string_view page_permission_script;

// ContainsFullScreenElementChanged. The runtime has no permission request for fullscreen: a page
// element fills the web view, and the window follows only when the hook allows fullscreen for
// the web view's Source. The window goes back only from a fullscreen that the page brought.
enum class WindowFullscreen : std::uint8_t { keep, enter, leave };
WindowFullscreen page_fullscreen_changed(const WebPermissionHook& hook, bool contains_fullscreen,
                                         std::optional<std::string_view> source,
                                         bool window_fullscreen, bool fullscreen_of_page);

}  // namespace shell::win32
