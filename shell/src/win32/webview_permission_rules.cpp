/*
 * Turns a page's permission request or fullscreen change, handed in as plain values, into a reply
 * that the caller carries out; no state is kept between calls. Both paths go through ask_hook,
 * which hands the hook a parsed address, and both treat a missing answer as a refusal. A request
 * that the hook leaves to the user must also yield a question from own_prompt_question, or it is
 * denied.
 */
#include "webview_permission_rules.h"

namespace shell::win32 {
namespace {

// The hook's answer for `kind` from `uri`; a missing or unparsable address and a failing hook
// give nothing.
std::optional<WebPermissionAnswer> ask_hook(const WebPermissionHook& hook, WebPermissionKind kind,
                                            std::optional<std::string_view> uri) {
  if (!hook || !uri) return std::nullopt;
  const auto origin = Url::parse(*uri);
  if (!origin) return std::nullopt;
  // An exception from the hook ends here as no answer, so it does not travel up into the event
  // handler that asked.
  try {
    return hook(kind, *origin);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// Defined on the prototypes, not writable nor configurable, before the page's own scripts run.
const std::string_view page_permission_script =
    "(function () {\n"
    "  'use strict';\n"
    "  function fix(object, name, value) {\n"
    "    if (!object || !(name in object)) return;\n"
    "    Object.defineProperty(object, name, {value: value, writable: false, configurable: false,\n"
    "                                         enumerable: true});\n"
    "  }\n"
    "  fix(window.Element && Element.prototype, 'requestPointerLock',\n"
    "      function requestPointerLock() {\n"
    "        var doc = this.ownerDocument || document;\n"
    "        setTimeout(function () { doc.dispatchEvent(new Event('pointerlockerror')); }, 0);\n"
    "        return Promise.reject(new DOMException('Refused', 'NotAllowedError'));\n"
    "      });\n"
    "  fix(window.StorageManager && StorageManager.prototype, 'persist',\n"
    "      function persist() { return Promise.resolve(false); });\n"
    "})();\n";

WebPermissionKind web_permission_kind(std::int32_t runtime_kind) noexcept {
  // The enum's underlying type is fixed, so casting a number without an enumerator is well
  // defined: 13 simply reaches the default.
  switch (static_cast<RuntimePermissionKind>(runtime_kind)) {
    case RuntimePermissionKind::microphone:
      return WebPermissionKind::microphone;
    case RuntimePermissionKind::camera:
      return WebPermissionKind::camera;
    case RuntimePermissionKind::geolocation:
      return WebPermissionKind::geolocation;
    case RuntimePermissionKind::notifications:
      return WebPermissionKind::notifications;
    case RuntimePermissionKind::clipboard_read:
      return WebPermissionKind::clipboard_read;
    default:
      return WebPermissionKind::other;
  }
}

PermissionReply answer_permission_request(const WebPermissionHook& hook, std::int32_t runtime_kind,
                                          std::optional<std::string_view> uri) {
  const auto answer = ask_hook(hook, web_permission_kind(runtime_kind), uri);
  // An empty answer becomes deny here, so the cases below need not tell a failed hook from a
  // refusing one.
  switch (answer.value_or(WebPermissionAnswer::deny)) {
    case WebPermissionAnswer::ask_user:
      // Asked with the shell's prompt, never the runtime's: one prompt at a time, and the shell's
      // memory the only one. A kind or origin the shell cannot put into words is refused.
      if (!uri || !own_prompt_question(runtime_kind, *uri)) break;
      // Not handled, as the decision is still open: for camera (2) the caller leaves the State
      // alone, queues the prompt and sets SavesInProfile to false; for notifications (4) it leaves
      // SavesInProfile untouched.
      return {PermissionState::runtime_default, false, true,
              runtime_kind == static_cast<std::int32_t>(RuntimePermissionKind::notifications)
                  ? std::nullopt
                  : std::optional<bool>(false)};
    case WebPermissionAnswer::allow:
      return {PermissionState::allow, true, false, false};
    case WebPermissionAnswer::deny:
      break;
  }
  // Reached by deny and by an ask_user that has no question to show.
  return {PermissionState::deny, true, false, false};
}

std::optional<std::string> own_prompt_question(std::int32_t runtime_kind, std::string_view origin) {
  const auto parsed = Url::parse(origin);
  // An address can parse and still have no host, which would leave the question without a name for
  // who asks.
  if (!parsed || parsed->hostname().empty()) return std::nullopt;
  return web_permission_question(web_permission_kind(runtime_kind), parsed->hostname());
}

WindowFullscreen page_fullscreen_changed(const WebPermissionHook& hook, bool contains_fullscreen,
                                         std::optional<std::string_view> source,
                                         bool window_fullscreen, bool fullscreen_of_page) {
  // Leaving comes first and asks no hook; a fullscreen window that the page did not bring there
  // stays as it is.
  if (!contains_fullscreen) {
    return fullscreen_of_page ? WindowFullscreen::leave : WindowFullscreen::keep;
  }
  if (window_fullscreen) return WindowFullscreen::keep;
  // An empty optional never equals allow, and ask_user does not either: fullscreen has no prompt
  // here, so both keep the window unchanged.
  return ask_hook(hook, WebPermissionKind::fullscreen, source) == WebPermissionAnswer::allow
             ? WindowFullscreen::enter
             : WindowFullscreen::keep;
}

}  // namespace shell::win32
