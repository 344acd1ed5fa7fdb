// Capabilities resolved into the grant the check consults.
#include <algorithm>
#include <string>
#include <utility>

#include "catalogue_detail.h"
#include "shell/permissions.h"

namespace shell {
namespace {

// `area` points at the catalogue's own entry and is not owned here; lookup sets it in every result
// it returns.
struct Resolved {
  const Area* area = nullptr;
  std::vector<Permission> permissions;
};

// "core:default", "core:<area>:<permission>" for the shell's areas, "<facility>:<permission>"
// for a facility's area.
std::expected<std::vector<Resolved>, std::string> lookup(std::string_view identifier) {
  if (identifier == "core:default") {
    std::vector<Resolved> out;
    // Each member goes through this same function, so the set must not contain "core:default"
    // itself, or the recursion would not end. One unknown member fails the whole set.
    for (const std::string& member : core_default_set()) {
      auto resolved = lookup(member);
      if (!resolved) return resolved;
      out.insert(out.end(), resolved->begin(), resolved->end());
    }
    return out;
  }
  std::string_view rest = identifier;
  bool shell_area = false;
  if (rest.starts_with("core:")) {
    rest.remove_prefix(5);
    shell_area = true;
  }
  // Splits at the first colon left after the prefix: "core:a:b" becomes "a:b", so area "a" and
  // permission "b".
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) {
    return std::unexpected("unknown permission " + std::string(identifier));
  }
  const Area* area = find_area(rest.substr(0, colon));
  // The prefix must match the kind of area: a facility's area written with "core:" is as unknown
  // as a shell area written without it.
  if (area == nullptr || area->shell_area != shell_area) {
    return std::unexpected("unknown permission " + std::string(identifier));
  }
  auto permissions = expand_permission(*area, rest.substr(colon + 1));
  if (!permissions) return std::unexpected("unknown permission " + std::string(identifier));
  return std::vector<Resolved>{Resolved{area, std::move(*permissions)}};
}

}  // namespace

std::expected<ResolvedGrant, std::string> resolve_grant(std::span<const Capability> capabilities,
                                                        std::string_view platform) {
  ResolvedGrant grant;
  for (const Capability& capability : capabilities) {
    // An empty platform list means every platform. A capability for another platform is skipped
    // before its permissions are looked up, so unknown names in it raise no error.
    if (!capability.platforms.empty() &&
        std::find(capability.platforms.begin(), capability.platforms.end(), platform) ==
            capability.platforms.end()) {
      continue;
    }
    // No value stands for local content, a string for a remote URL. With neither, the permissions
    // below are still looked up but yield no command entries.
    std::vector<std::optional<std::string>> origins;
    if (capability.local) origins.emplace_back(std::nullopt);
    for (const std::string& url : capability.remote_urls) origins.emplace_back(url);

    for (const std::string& identifier : capability.permissions) {
      auto resolved = lookup(identifier);
      if (!resolved) {
        return std::unexpected("capability " + capability.identifier + ": " + resolved.error());
      }
      for (const Resolved& part : *resolved) {
        const std::string area(part.area->name);
        for (const Permission& permission : part.permissions) {
          std::optional<std::size_t> scope;
          if (permission.scope) {
            if (permission.allow.empty() && permission.deny.empty()) {
              // A scope without commands limits every command of its area.
              grant.global_scopes[area].push_back(*permission.scope);
              continue;
            }
            // The index is taken before the push, so it names the scope being added: with two
            // stored, it is 2. Allowed entries refer to the scope by this index, so stored scopes
            // must keep their positions.
            scope = grant.command_scopes.size();
            grant.command_scopes.push_back(*permission.scope);
          }
          for (const auto& origin : origins) {
            for (const std::string& command : permission.allow) {
              // Entries are appended, so capabilities that allow the same command add up instead
              // of replacing each other. Two origins and three commands give six entries, all with
              // the same scope index.
              grant.allowed_commands[area + "." + command].push_back(
                  CommandEntry{capability.windows, capability.webviews, origin, scope});
            }
            for (const std::string& command : permission.deny) {
              grant.denied_commands[area + "." + command].push_back(
                  CommandEntry{capability.windows, capability.webviews, origin, std::nullopt});
            }
          }
        }
      }
    }
  }
  return grant;
}

}  // namespace shell
