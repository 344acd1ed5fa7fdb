// The permission model for page commands: capabilities resolved into a grant, the catalogue of
// the shell's areas and their commands, and the check that runs before every page call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/facility.h"

namespace shell {

// A grant the application declares: where it applies and which permissions it draws on.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // window label patterns ("*" matches any run)
  std::vector<std::string> webviews;     // web-view label patterns
  bool local = true;                     // applies to pages at the local origin
  std::vector<std::string> remote_urls;  // URL patterns of remote pages it applies to
  // "core:window:allow-set-title", "core:window:default", "core:default", "opener:default"
  std::vector<std::string> permissions;
  std::vector<std::string> platforms;  // "linux", "windows", ...; empty: every platform
};

// Allow and deny patterns on one string argument of a command ("url": "https://*").
struct Scope {
  std::string argument;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// Where a command may run (or is refused): labels, and the local origin or a remote URL pattern.
struct CommandEntry {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::string> remote_url;  // none: the local origin
  std::optional<std::size_t> scope;       // index into ResolvedGrant::command_scopes
};

struct ResolvedGrant {
  std::map<std::string, std::vector<CommandEntry>> allowed_commands;  // by "area.command"
  std::map<std::string, std::vector<CommandEntry>> denied_commands;
  std::vector<Scope> command_scopes;
  std::map<std::string, std::vector<Scope>> global_scopes;  // by area
  bool app_command_check = false;  // whether the application's own commands are checked
};

struct PermissionSet {
  std::vector<Capability> capabilities;
  ResolvedGrant grant;
};

// ---- The catalogue --------------------------------------------------------------------------

// One permission of an area: the commands it allows or denies, and the scope it brings.
struct Permission {
  std::string identifier;  // inside its area: "allow-set-title", "deny-open-path", "default"
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<Scope> scope;
};

struct Area {
  std::string_view name;  // "window", "opener"
  bool shell_area;        // one of the shell's own nine; false for a facility
  std::span<const std::string_view> commands;
  // Identifiers of the permissions the area's "default" set joins.
  std::span<const std::string_view> default_set;
};

// The shell's nine areas, in the order of the joint default set, then the opener facility.
std::span<const Area> permission_catalogue() noexcept;
const Area* find_area(std::string_view name) noexcept;
// Every permission of an area: an allow and a deny permission per command (underscores written
// as hyphens: "allow-set-title"), then the area's own extra permissions (scopes). The area's
// "default" set is `Area::default_set`.
std::vector<Permission> area_permissions(const Area& area);
// The identifiers the joint "core:default" set draws on: the nine area defaults, in order.
std::vector<std::string> core_default_set();

// ---- Resolution and the check ------------------------------------------------------------------

// Resolves capabilities into a grant for `platform` ("linux", "windows"). Fails on a permission
// identifier the catalogue does not know, naming it and the capability.
std::expected<ResolvedGrant, std::string> resolve_grant(std::span<const Capability> capabilities,
                                                        std::string_view platform);

// What the shell knows about the page that makes a call.
struct CallSite {
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;    // the page is at the application's local origin
  std::string_view url;  // the page's address (matched against remote URL patterns)
};

struct CheckResult {
  bool allowed = false;
  std::vector<const Scope*> scopes;  // the scopes that limit an allowed call
};

// Allowed only if an allowed entry for `command` matches the call's origin and its window or
// web-view label, and no denied entry for it matches; deny wins.
CheckResult check_command(const ResolvedGrant& grant, std::string_view command,
                          const CallSite& site);

// Glob patterns of labels: "*" matches any run of characters, everything else itself.
bool label_matches(std::string_view pattern, std::string_view label) noexcept;
// URL patterns: "scheme://host[:port]/path" where "*" in the host matches within the host and
// "*" in the path any run; the page address is parsed by the URL Standard first.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// ---- The command bridge ----------------------------------------------------------------------

// Messages above this size are refused unread: a call of this shell is a few hundred bytes, and
// every message is read on the event-loop thread.
inline constexpr std::size_t bridge_message_limit = std::size_t{64} * 1024;

// The answer to one page call: the call's id when the message carried one, and a JSON value or
// an error text.
struct BridgeReply {
  std::optional<std::uint64_t> id;
  std::expected<std::string, std::string> result;
};

// Handles one message a page posted: {"command": "area.name", "args": {...}, "id": 7}, "args"
// and "id" optional. Checks the call against the permission set, then runs it through the
// facility named after the area (a backend implements a shell area by registering a facility of
// that name). Commands of facilities outside the catalogue are the application's own: checked
// only when the grant's app-command check is on. Malformed or oversized messages, unknown
// commands and refused calls give an error reply; nothing runs for them.
BridgeReply handle_bridge_message(std::string_view message, const CallSite& site,
                                  const PermissionSet& permissions,
                                  std::span<const Facility> facilities);

// The reply as one JSON text for channels without their own reply path:
// {"id":7,"ok":<value>} or {"id":7,"error":"<text>"} ("id" left out when the call had none).
std::string serialize_bridge_reply(const BridgeReply& reply);

}  // namespace shell
