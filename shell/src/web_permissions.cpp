/*
 * Decides whether a site's permission request is allowed, denied or put to the user, and supplies
 * the stored name and the Dutch question for a kind. A textual origin is parsed first and then
 * takes the same path as a `Url`. The origin is checked before the kind, so the per-kind rules
 * apply only to own hosts over https without an explicit port. Names are looked up in both
 * directions in one table, so a written name reads back as the same kind.
 */
#include "shell/web_permissions.h"

#include <array>
#include <utility>

namespace shell {
namespace {

// These names end up in the stored answers: after a rename, older lines no longer parse and are
// skipped. The array size has to grow with a new entry.
constexpr std::array<std::pair<WebPermissionKind, std::string_view>, 10> kind_names = {{
    {WebPermissionKind::notifications, "notifications"},
    {WebPermissionKind::camera, "camera"},
    {WebPermissionKind::microphone, "microphone"},
    {WebPermissionKind::camera_and_microphone, "camera-and-microphone"},
    {WebPermissionKind::geolocation, "geolocation"},
    {WebPermissionKind::clipboard_read, "clipboard-read"},
    {WebPermissionKind::persistent_storage, "persistent-storage"},
    {WebPermissionKind::fullscreen, "fullscreen"},
    {WebPermissionKind::pointer_lock, "pointer-lock"},
    {WebPermissionKind::other, "other"},
}};

// Host names reach here in the parser's form (lower case, punycode), as `own_hosts` are written.
bool is_own_origin(const Url& origin, std::span<const std::string_view> own_hosts) noexcept {
  // Credentials in a frame's full address are not part of its origin; another port is.
  if (origin.scheme() != "https" || !origin.port().empty()) return false;
  for (std::string_view host : own_hosts) {
    if (origin.hostname() == host) return true;
  }
  return false;
}

}  // namespace

WebPermissionAnswer site_permission_answer(WebPermissionKind kind, const Url& origin,
                                           std::span<const std::string_view> own_hosts) noexcept {
  if (!is_own_origin(origin, own_hosts)) return WebPermissionAnswer::deny;
  switch (kind) {
    case WebPermissionKind::fullscreen:
      return WebPermissionAnswer::allow;
    case WebPermissionKind::pointer_lock:
    case WebPermissionKind::other:
      return WebPermissionAnswer::deny;
    // A kind added to the enum lands here unless it gets its own case, and then needs a sentence
    // in `web_permission_question` too.
    default:
      return WebPermissionAnswer::ask_user;
  }
}

WebPermissionAnswer site_permission_answer(WebPermissionKind kind, std::string_view origin,
                                           std::span<const std::string_view> own_hosts) noexcept {
  const auto parsed = Url::parse(origin);
  if (!parsed) return WebPermissionAnswer::deny;
  return site_permission_answer(kind, *parsed, own_hosts);
}

std::string_view web_permission_name(WebPermissionKind kind) noexcept {
  for (const auto& [each, name] : kind_names) {
    if (each == kind) return name;
  }
  return "other";
}

// Matching is exact and case-sensitive. An unknown name gives no value instead of `other`, which
// lets `parse_line` discard the line.
std::optional<WebPermissionKind> web_permission_from_name(std::string_view name) noexcept {
  for (const auto& [kind, each] : kind_names) {
    if (each == name) return kind;
  }
  return std::nullopt;
}

std::optional<std::string> web_permission_question(WebPermissionKind kind, std::string_view host) {
  std::string_view wish;
  switch (kind) {
    case WebPermissionKind::notifications:
      wish = " wil je meldingen sturen.";
      break;
    case WebPermissionKind::camera:
      wish = " wil je camera gebruiken.";
      break;
    case WebPermissionKind::microphone:
      wish = " wil je microfoon gebruiken.";
      break;
    case WebPermissionKind::camera_and_microphone:
      wish = " wil je camera en microfoon gebruiken.";
      break;
    case WebPermissionKind::geolocation:
      wish = " wil je locatie gebruiken.";
      break;
    case WebPermissionKind::clipboard_read:
      wish = " wil je klembord lezen.";
      break;
    case WebPermissionKind::persistent_storage:
      wish = " wil gegevens blijvend op deze computer bewaren.";
      break;
    // `site_permission_answer` settles these without asking, so they have no question.
    case WebPermissionKind::fullscreen:
    case WebPermissionKind::pointer_lock:
    case WebPermissionKind::other:
      return std::nullopt;
  }
  // Each wish starts with a space and relies on the host as its subject, as in "example.org wil je
  // locatie gebruiken."
  if (host.empty()) return std::nullopt;
  return std::string(host) + std::string(wish);
}

}  // namespace shell
