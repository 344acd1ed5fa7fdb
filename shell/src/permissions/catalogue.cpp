// The shell's permission catalogue: its nine areas with their commands and default sets, and the
// opener facility. Every command has an "allow-" and a "deny-" permission of its own (underscores
// written as hyphens); a default set joins the area's harmless read-only permissions.
#include <array>
#include <string>

#include "catalogue_detail.h"
#include "shell/permissions.h"

namespace shell {
namespace {

using Names = std::string_view;

// The length must match the list. Too many names do not compile, but too few leave empty names at
// the end, and area_permissions would turn each into "allow-" and "deny-".
constexpr std::array<Names, 8> path_commands = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute",
};
// Entries must be spelled exactly as hyphenated() writes the command, because expand_permission
// drops a member it cannot resolve without reporting it.
constexpr std::array<Names, 8> path_default = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute",
};

constexpr std::array<Names, 4> event_commands = {"listen", "unlisten", "emit", "emit_to"};
// Covers the whole area: listening and emitting are both in the default.
constexpr std::array<Names, 4> event_default = {"allow-listen", "allow-unlisten", "allow-emit",
                                                "allow-emit-to"};

// A command added here gets its allow and deny permissions without further code, but joins the
// default set only when it is also listed in window_default.
constexpr std::array<Names, 58> window_commands = {
    "create",
    "get_all_windows",
    "scale_factor",
    "inner_position",
    "outer_position",
    "inner_size",
    "outer_size",
    "is_fullscreen",
    "is_minimized",
    "is_maximized",
    "is_focused",
    "is_decorated",
    "is_resizable",
    "is_maximizable",
    "is_minimizable",
    "is_closable",
    "is_visible",
    "is_enabled",
    "title",
    "current_monitor",
    "primary_monitor",
    "available_monitors",
    "cursor_position",
    "theme",
    "center",
    "request_user_attention",
    "set_enabled",
    "set_resizable",
    "set_maximizable",
    "set_minimizable",
    "set_closable",
    "set_title",
    "maximize",
    "unmaximize",
    "toggle_maximize",
    "minimize",
    "unminimize",
    "show",
    "hide",
    "close",
    "destroy",
    "set_decorations",
    "set_shadow",
    "set_always_on_top",
    "set_always_on_bottom",
    "set_content_protected",
    "set_size",
    "set_min_size",
    "set_max_size",
    "set_position",
    "set_fullscreen",
    "set_focus",
    "set_icon",
    "set_skip_taskbar",
    "set_cursor_visible",
    "set_ignore_cursor_events",
    "start_dragging",
    "set_background_color",
};
// Holds 24 of the 58 commands. Among those left out are create, close, destroy, start_dragging and
// every set_ command; each needs its own "allow-" permission.
constexpr std::array<Names, 24> window_default = {
    "allow-get-all-windows", "allow-scale-factor",    "allow-inner-position",
    "allow-outer-position",  "allow-inner-size",      "allow-outer-size",
    "allow-is-fullscreen",   "allow-is-minimized",    "allow-is-maximized",
    "allow-is-focused",      "allow-is-decorated",    "allow-is-resizable",
    "allow-is-maximizable",  "allow-is-minimizable",  "allow-is-closable",
    "allow-is-visible",      "allow-is-enabled",      "allow-title",
    "allow-current-monitor", "allow-primary-monitor", "allow-available-monitors",
    "allow-cursor-position", "allow-theme",           "allow-center",
};

constexpr std::array<Names, 14> webview_commands = {
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "webview_position",
    "webview_size",
    "webview_close",
    "webview_show",
    "webview_hide",
    "set_webview_position",
    "set_webview_size",
    "set_webview_focus",
    "set_webview_zoom",
    "set_webview_background_color",
    "clear_all_browsing_data",
};
// Only three of the fourteen commands; creating, closing, moving or resizing a webview and
// clearing browsing data must be granted by name.
constexpr std::array<Names, 3> webview_default = {"allow-get-all-webviews",
                                                  "allow-webview-position", "allow-webview-size"};

constexpr std::array<Names, 7> app_commands = {
    "version", "name", "shell_version", "identifier", "app_show", "app_hide", "default_window_icon",
};
// Leaves out app_show, app_hide and default_window_icon.
constexpr std::array<Names, 4> app_default = {"allow-version", "allow-name", "allow-shell-version",
                                              "allow-identifier"};

// "new" is also a command of the menu and tray areas. Command names and permission identifiers are
// unique only within an area, which is why the lookups below take the area too.
constexpr std::array<Names, 4> image_commands = {"new", "from_bytes", "rgba", "size"};
constexpr std::array<Names, 4> image_default = {"allow-new", "allow-from-bytes", "allow-rgba",
                                                "allow-size"};

// The window area has a "close" as well; the bridge keeps them apart by the part before the dot.
constexpr std::array<Names, 1> resources_commands = {"close"};
constexpr std::array<Names, 1> resources_default = {"allow-close"};

constexpr std::array<Names, 16> menu_commands = {
    "new",   "append",   "prepend",    "insert",         "remove",          "remove_at",
    "items", "get",      "popup",      "create_default", "set_as_app_menu", "set_as_window_menu",
    "text",  "set_text", "is_enabled", "set_enabled",
};
// All sixteen commands, including those that change a menu, so the default grants the complete
// area.
constexpr std::array<Names, 16> menu_default = {
    "allow-new",    "allow-append",         "allow-prepend",         "allow-insert",
    "allow-remove", "allow-remove-at",      "allow-items",           "allow-get",
    "allow-popup",  "allow-create-default", "allow-set-as-app-menu", "allow-set-as-window-menu",
    "allow-text",   "allow-set-text",       "allow-is-enabled",      "allow-set-enabled",
};

constexpr std::array<Names, 8> tray_commands = {
    "new",      "get_by_id",   "remove_by_id", "set_icon",
    "set_menu", "set_tooltip", "set_title",    "set_visible",
};
// All eight commands, as for the menu.
constexpr std::array<Names, 8> tray_default = {
    "allow-new",      "allow-get-by-id",   "allow-remove-by-id", "allow-set-icon",
    "allow-set-menu", "allow-set-tooltip", "allow-set-title",    "allow-set-visible",
};

constexpr std::array<Names, 3> opener_commands = {"open_url", "open_path", "reveal_item_in_dir"};
// open_path is not in the default. "allow-default-urls" names no command: it resolves through
// extra_permission and brings the scope for the "url" argument.
constexpr std::array<Names, 3> opener_default = {"allow-open-url", "allow-reveal-item-in-dir",
                                                 "allow-default-urls"};

// The shell's areas in the order of the joint default set, then the facilities.
constexpr std::array<Area, 10> areas = {{
    {"path", true, path_commands, path_default},
    {"event", true, event_commands, event_default},
    {"window", true, window_commands, window_default},
    {"webview", true, webview_commands, webview_default},
    {"app", true, app_commands, app_default},
    {"image", true, image_commands, image_default},
    {"resources", true, resources_commands, resources_default},
    {"menu", true, menu_commands, menu_default},
    {"tray", true, tray_commands, tray_default},
    {"opener", false, opener_commands, opener_default},
}};

// Turns "set_always_on_top" into "set-always-on-top". Lookups hyphenate the commands and compare,
// and do not convert an identifier back.
std::string hyphenated(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// Permissions beyond allow/deny per command: the opener's scope of the addresses a page may
// open, the same four schemes the system hand-over accepts.
std::optional<Permission> extra_permission(std::string_view area, std::string_view identifier) {
  // Both the area and the identifier must match, so another area asking for this name gets
  // nothing.
  if (area == "opener" && identifier == "allow-default-urls") {
    // The two empty lists are the allowed and denied commands: the permission opens nothing by
    // itself and only carries patterns. A "url" of "mailto:someone" matches the third, while one
    // starting with "file:" matches none.
    return Permission{std::string(identifier),
                      {},
                      {},
                      Scope{"url", {"http://*", "https://*", "mailto:*", "tel:*"}, {}}};
  }
  return std::nullopt;
}

// Must name only identifiers that extra_permission knows for the opener, since area_permissions
// dereferences its answer without a test.
constexpr std::array<std::string_view, 1> opener_extra = {"allow-default-urls"};

}  // namespace

// The span refers to a constant with static storage, so it and the Area pointers from find_area
// stay valid for the whole run.
std::span<const Area> permission_catalogue() noexcept { return areas; }

// Finds the opener too, although it is not a shell area. The bridge reads a null result as a
// command of the application's own.
const Area* find_area(std::string_view name) noexcept {
  for (const Area& area : areas) {
    if (area.name == name) return &area;
  }
  return nullptr;
}

std::optional<std::vector<Permission>> expand_permission(const Area& area,
                                                         std::string_view identifier) {
  // Recursion stops after one level, because none of the default sets lists "default" itself.
  if (identifier == "default") {
    std::vector<Permission> members;
    for (std::string_view member : area.default_set) {
      auto expanded = expand_permission(area, member);
      // Members are joined in the order of the set. One that does not resolve is skipped, so a
      // misspelled entry makes the set smaller instead of failing the call.
      if (expanded) members.insert(members.end(), expanded->begin(), expanded->end());
    }
    return members;
  }
  // Asked before the commands, since no command yields such an identifier and the loop below would
  // end with nothing.
  if (auto extra = extra_permission(area.name, identifier)) {
    return std::vector<Permission>{std::move(*extra)};
  }
  // For the window area "deny-set-title" meets "set_title" and gives one permission that denies
  // it. The command is stored with its underscores and without the area's name.
  for (std::string_view command : area.commands) {
    const std::string name = hyphenated(command);
    if (identifier == "allow-" + name) {
      return std::vector<Permission>{
          Permission{std::string(identifier), {std::string(command)}, {}, std::nullopt}};
    }
    if (identifier == "deny-" + name) {
      return std::vector<Permission>{
          Permission{std::string(identifier), {}, {std::string(command)}, std::nullopt}};
    }
  }
  return std::nullopt;
}

// Lists the allow and deny permission of each command side by side, in catalogue order, then the
// extras. Window yields 116 entries, the opener 3 * 2 + 1 = 7. Must offer the same permissions
// that expand_permission accepts.
std::vector<Permission> area_permissions(const Area& area) {
  std::vector<Permission> out;
  for (std::string_view command : area.commands) {
    const std::string name = hyphenated(command);
    out.push_back(Permission{"allow-" + name, {std::string(command)}, {}, std::nullopt});
    out.push_back(Permission{"deny-" + name, {}, {std::string(command)}, std::nullopt});
  }
  if (area.name == "opener") {
    for (std::string_view identifier : opener_extra) {
      out.push_back(*extra_permission(area.name, identifier));
    }
  }
  return out;
}

// Gives nine identifiers, from "core:path:default" to "core:tray:default". The opener is left out
// by its false shell_area, so its default has to be granted separately.
std::vector<std::string> core_default_set() {
  std::vector<std::string> out;
  for (const Area& area : areas) {
    if (area.shell_area) out.push_back("core:" + std::string(area.name) + ":default");
  }
  return out;
}

}  // namespace shell
