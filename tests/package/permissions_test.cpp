// The permission model: the catalogue, resolving capabilities, and the check that decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_context.h"
#include "shell/permissions.h"

namespace {

// Keeps the catalogue's order, which the test below compares too.
std::vector<std::string> names_of_areas() {
  std::vector<std::string> names;
  for (const shell::Area& area : shell::permission_catalogue()) names.emplace_back(area.name);
  return names;
}

TEST(Catalogue, AreasAndTheJointDefaultSetInOrder) {
  EXPECT_EQ(names_of_areas(),
            (std::vector<std::string>{"path", "event", "window", "webview", "app", "image",
                                      "resources", "menu", "tray", "opener"}));
  // The joint set has nine members for ten areas: opener stays out, so its commands need a
  // permission of their own.
  EXPECT_EQ(shell::core_default_set(),
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  for (const shell::Area& area : shell::permission_catalogue()) {
    // This flag goes with the "core:" prefix: "core:window:default" resolves and
    // "core:opener:default" does not, as the Resolve tests show.
    EXPECT_EQ(area.shell_area, area.name != "opener") << area.name;
    EXPECT_FALSE(area.commands.empty()) << area.name;
  }
}

// Every member of a default set is a permission of its area, and every command has its own
// allow and deny permission: a typo in the catalogue would leave a set silently smaller.
TEST(Catalogue, DefaultSetsNameRealPermissions) {
  for (const shell::Area& area : shell::permission_catalogue()) {
    const auto permissions = shell::area_permissions(area);
    // Identifiers are compared without their area, as "allow-set-title" and not
    // "core:window:allow-set-title".
    const auto has = [&](std::string_view identifier) {
      return std::any_of(permissions.begin(), permissions.end(),
                         [&](const shell::Permission& p) { return p.identifier == identifier; });
    };
    for (std::string_view member : area.default_set) {
      EXPECT_TRUE(has(member)) << area.name << ":" << member;
    }
    for (std::string_view command : area.commands) {
      std::string name(command);
      // Commands are written with underscores and permissions with hyphens: set_title belongs to
      // allow-set-title and deny-set-title.
      std::replace(name.begin(), name.end(), '_', '-');
      EXPECT_TRUE(has("allow-" + name)) << area.name << "." << command;
      EXPECT_TRUE(has("deny-" + name)) << area.name << "." << command;
    }
  }
}

// Uses one label for both window and web view, and marks the page as not local, so that only a
// capability's address patterns can admit it.
shell::CallSite remote(std::string_view window, std::string_view url) {
  return shell::CallSite{window, window, false, url};
}
// Without a web-view label the window's label serves for both. The flag, not the address, marks
// the page as local.
shell::CallSite local(std::string_view window, std::string_view webview = {}) {
  return shell::CallSite{window, webview.empty() ? window : webview, true,
                         "app://localhost/index.html"};
}

// Grants that do allow calls, so that the check is seen to decide.
std::vector<shell::Capability> synthetic_capabilities() {
  // The fields are, in order: name, window patterns, web-view patterns, whether local pages are
  // covered, remote address patterns, permissions and platforms. "site" and "no-title-for-secret"
  // overlap on purpose: both match the window main-secret, one allowing set_title and the other
  // denying it. An empty platform list applies everywhere.
  return {
      shell::Capability{
          "site",
          {"main*"},
          {},
          false,
          {"https://kringwijzer.nl/*", "https://*.kringwijzer.nl/app/*"},
          {"core:window:allow-set-title", "core:event:default", "opener:allow-open-url"},
          {}},
      shell::Capability{"preview", {}, {"preview"}, true, {}, {"core:window:allow-set-title"}, {}},
      shell::Capability{"no-title-for-secret",
                        {"main-secret"},
                        {},
                        true,
                        {"https://kringwijzer.nl/*"},
                        {"core:window:deny-set-title"},
                        {}},
      shell::Capability{"windows-only", {"*"}, {}, true, {}, {"core:app:default"}, {"windows"}},
  };
}

struct CheckCase {
  const char* what;
  const char* command;
  shell::CallSite site;
  bool allowed;
};

TEST(Check, DecidesByOriginLabelAndDeny) {
  const auto capabilities = synthetic_capabilities();
  // Resolving for Linux leaves "windows-only" out, which is why app.version is refused below
  // although that capability matches every window.
  const auto grant = shell::resolve_grant(capabilities, "linux");
  ASSERT_TRUE(grant.has_value()) << grant.error();
  const CheckCase cases[] = {
      {"allowed remote page", "window.set_title", remote("main", "https://kringwijzer.nl/x"), true},
      {"label wildcard", "window.set_title", remote("main-2", "https://kringwijzer.nl/"), true},
      {"subdomain path pattern", "window.set_title",
       remote("main", "https://www.kringwijzer.nl/app/page?q=1"), true},
      {"subdomain outside the path", "window.set_title",
       remote("main", "https://www.kringwijzer.nl/other"), false},
      {"lookalike host", "window.set_title", remote("main", "https://kringwijzer.nl.evil.example/"),
       false},
      {"host in the path", "window.set_title",
       remote("main", "https://evil.example/kringwijzer.nl/"), false},
      {"plain http", "window.set_title", remote("main", "http://kringwijzer.nl/"), false},
      {"other port", "window.set_title", remote("main", "https://kringwijzer.nl:8443/"), false},
      {"unparsable page address", "window.set_title", remote("main", "https://[bad/"), false},
      {"label not matched", "window.set_title", remote("other", "https://kringwijzer.nl/"), false},
      {"local page, remote-only grant", "window.set_title", local("main"), false},
      {"web-view label, local", "window.set_title", local("x", "preview"), true},
      {"web-view label, remote", "window.set_title",
       shell::CallSite{"x", "preview", false, "https://kringwijzer.nl/"}, false},
      {"deny wins", "window.set_title", remote("main-secret", "https://kringwijzer.nl/"), false},
      {"deny only where it applies", "window.set_title",
       remote("main-public", "https://kringwijzer.nl/"), true},
      {"command not granted", "window.close", remote("main", "https://kringwijzer.nl/"), false},
      {"default set member", "event.listen", remote("main", "https://kringwijzer.nl/"), true},
      {"default set member", "event.emit_to", remote("main", "https://kringwijzer.nl/"), true},
      {"facility command", "opener.open_url", remote("main", "https://kringwijzer.nl/"), true},
      {"facility command not granted", "opener.open_path",
       remote("main", "https://kringwijzer.nl/"), false},
      {"other platform's capability", "app.version", local("main"), false},
      {"command named without area", "set_title", remote("main", "https://kringwijzer.nl/"), false},
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(shell::check_command(*grant, c.command, c.site).allowed, c.allowed)
        << c.what << ": " << c.command;
  }
}

TEST(Check, PlatformsSelectCapabilities) {
  const auto capabilities = synthetic_capabilities();
  // The same capabilities as in the Linux test, so the different answer for app.version comes from
  // the platform alone.
  const auto windows = shell::resolve_grant(capabilities, "windows");
  ASSERT_TRUE(windows.has_value());
  EXPECT_TRUE(shell::check_command(*windows, "app.version", local("main")).allowed);
  // The app area's default set does not contain app_hide, so matching the capability is not
  // enough.
  EXPECT_FALSE(shell::check_command(*windows, "app.app_hide", local("main")).allowed);
}

TEST(Check, ScopesTravelWithTheGrant) {
  // "opener:default" brings in open_url together with its address scope, but not open_path.
  const std::vector<shell::Capability> capabilities = {
      {"links", {"main"}, {}, false, {"https://kringwijzer.nl/*"}, {"opener:default"}, {}}};
  const auto grant = shell::resolve_grant(capabilities, "linux");
  ASSERT_TRUE(grant.has_value());
  const auto result =
      shell::check_command(*grant, "opener.open_url", remote("main", "https://kringwijzer.nl/"));
  ASSERT_TRUE(result.allowed);
  // Stops the test before the element is read if the number of scopes is wrong.
  ASSERT_EQ(result.scopes.size(), 1u);
  // The scope names the argument it limits, here the "url" of open_url. The check returns the
  // scope along with its answer and does not look at the argument itself: check_command is never
  // given one.
  EXPECT_EQ(result.scopes[0]->argument, "url");
  EXPECT_EQ(result.scopes[0]->allow,
            (std::vector<std::string>{"http://*", "https://*", "mailto:*", "tel:*"}));
  EXPECT_FALSE(
      shell::check_command(*grant, "opener.open_path", remote("main", "https://kringwijzer.nl/"))
          .allowed);
}

TEST(Resolve, UnknownPermissionsFailNamingThem) {
  // Each name is wrong in its own way: no such permission, "core:" left out, "core:" put before
  // opener, no permission after the area, an unknown area, a permission of another area, and
  // underscores for hyphens. One bad name makes the whole resolve fail; it is not skipped.
  for (const char* identifier :
       {"core:window:allow-nothing", "window:allow-set-title", "core:opener:default", "opener",
        "core:nowhere:default", "opener:allow-set-title", "core:window:allow_set_title"}) {
    const std::vector<shell::Capability> capabilities = {
        {"broken", {"main"}, {}, true, {}, {identifier}, {}}};
    const auto grant = shell::resolve_grant(capabilities, "linux");
    ASSERT_FALSE(grant.has_value()) << identifier;
    // The message must carry both the permission and the capability that lists it, so that the
    // faulty entry can be found.
    EXPECT_NE(grant.error().find(identifier), std::string::npos) << grant.error();
    EXPECT_NE(grant.error().find("broken"), std::string::npos) << grant.error();
  }
}

TEST(Resolve, CoreDefaultJoinsTheNineAreaDefaults) {
  const std::vector<shell::Capability> capabilities = {
      {"all", {"main"}, {}, true, {}, {"core:default"}, {}}};
  const auto grant = shell::resolve_grant(capabilities, "linux");
  ASSERT_TRUE(grant.has_value());
  // One command from each of the nine areas. The name is expanded twice: "core:default" to
  // "core:path:default", and that to the permission allowing path.join.
  for (const char* command :
       {"path.join", "event.listen", "window.title", "webview.webview_size", "app.version",
        "image.size", "resources.close", "menu.popup", "tray.set_tooltip"}) {
    EXPECT_TRUE(shell::check_command(*grant, command, local("main")).allowed) << command;
  }
  // These exist in the catalogue but lie outside the default sets, so each needs an explicit
  // permission. opener.open_url is refused because its area is not part of "core:default".
  for (const char* command : {"window.set_title", "window.close", "webview.create_webview",
                              "app.app_hide", "opener.open_url"}) {
    EXPECT_FALSE(shell::check_command(*grant, command, local("main")).allowed) << command;
  }
}

struct LabelCase {
  const char* pattern;
  const char* label;
  bool matches;
};

TEST(Patterns, Labels) {
  // A star stands for any run of characters, including none, so "main*" matches "main" and "*"
  // matches an empty label. Everything else must match exactly and in order: "*-view" still needs
  // its hyphen, and "aXcYb" fails "a*b*c" because no c follows the b. An empty pattern matches
  // only an empty label.
  const LabelCase cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"*", "", true},
      {"*-view", "a-view", true},
      {"*-view", "view", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXcYb", false},
      {"", "", true},
      {"", "main", false},
  };
  for (const LabelCase& c : cases) {
    EXPECT_EQ(shell::label_matches(c.pattern, c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
}

// This application's grant refuses every command of every area, from its site and from its own
// local origin alike.
TEST(ApplicationGrant, RefusesEveryCatalogueCommand) {
  // Uses the application's real context, not the synthetic grants above, so a capability added to
  // the application that allows a catalogue command makes this test fail.
  const shell::ApplicationContext context = build_application_context(builtin_pages());
  const shell::CallSite sites[] = {
      remote("main", "https://kringwijzer.nl/"),
      remote("main", "https://www.kringwijzer.nl/account"),
      local("main"),
  };
  // Walks the catalogue itself, so a newly added area or command is covered without a change here.
  for (const shell::Area& area : shell::permission_catalogue()) {
    for (std::string_view command : area.commands) {
      const std::string name = std::string(area.name) + "." + std::string(command);
      for (const shell::CallSite& site : sites) {
        // Asks the check directly first, then sends the same command as a page message, so both
        // the decision and the reply built from it are covered.
        EXPECT_FALSE(shell::check_command(context.permissions.grant, name, site).allowed)
            << name << " from " << site.url;
        // For window.set_title the message reads {"command":"window.set_title","id":1}. The name
        // is inserted without escaping, which relies on command names having no quotes or
        // backslashes.
        const auto reply = shell::handle_bridge_message(R"({"command":")" + name + R"(","id":1})",
                                                        site, context.permissions, {});
        // Comparing with std::unexpected demands an error with exactly this text; a successful
        // result of any value fails.
        EXPECT_EQ(reply.result,
                  std::unexpected("command " + name + " is not allowed by the permission set"))
            << name << " from " << site.url;
      }
    }
  }
}

}  // namespace
