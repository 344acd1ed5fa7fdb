// The check before every page call, with the label and URL patterns it matches.
#include <string>

#include "shell/permissions.h"
#include "shell/url.h"

namespace shell {
namespace {

// "*" matches any run of characters (also none); every other character matches itself.
bool glob_matches(std::string_view pattern, std::string_view text) noexcept {
  // On a mismatch the last star takes one more character and matching resumes behind it. For
  // "a*bc" and "abxbc" the star first takes nothing, fails at "x", then grows to "bx" and matches.
  // Going back to the last star is enough, so no recursion is needed.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Changes ASCII letters only, independent of the locale.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Either label is enough: a window pattern matching the window or a webview pattern matching the
// webview. An entry with neither list filled matches nowhere.
bool entry_matches(const CommandEntry& entry, const CallSite& site) {
  bool label = false;
  for (const std::string& pattern : entry.windows)
    label = label || label_matches(pattern, site.window_label);
  for (const std::string& pattern : entry.webviews)
    label = label || label_matches(pattern, site.webview_label);
  if (!label) return false;
  // An entry without a remote URL is for local pages only, one with a URL for remote pages only;
  // neither kind covers both.
  if (!entry.remote_url) return site.local;
  return !site.local && url_pattern_matches(*entry.remote_url, site.url);
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) noexcept {
  return glob_matches(pattern, label);
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  const std::size_t separator = pattern.find("://");
  // A pattern such as "mailto:*" therefore never matches here; argument scopes compare the whole
  // text with label_matches instead.
  if (separator == std::string_view::npos) return false;
  const std::string scheme = lower_ascii(pattern.substr(0, separator));
  std::string_view rest = pattern.substr(separator + 3);
  const std::size_t path_start = rest.find('/');
  const std::string_view authority = rest.substr(0, path_start);
  const std::string_view path =
      path_start == std::string_view::npos ? std::string_view("/*") : rest.substr(path_start);
  // A port follows the last ":" that is not inside an IPv6 address's brackets.
  std::size_t colon = authority.rfind(':');
  // In "[a::b]" a bracket follows the last colon, so there is no port; in "[a::b]:80" none does
  // and the port is 80.
  if (colon != std::string_view::npos && authority.find(']', colon) != std::string_view::npos) {
    colon = std::string_view::npos;
  }
  const std::string host = lower_ascii(authority.substr(0, colon));
  const std::string_view port =
      colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);

  const auto parsed = Url::parse(url);
  if (!parsed || !parsed->has_host()) return false;
  if (!glob_matches(scheme, parsed->scheme())) return false;
  if (!glob_matches(host, parsed->hostname())) return false;
  // No port in the pattern: the scheme's default port only.
  if (port != "*" && port != parsed->port()) return false;
  // The path keeps its case in the comparison, unlike scheme and host, which the pattern gives in
  // lower case.
  return glob_matches(path, parsed->pathname());
}

// A matching deny entry wins over all allow entries, and a command no entry mentions is refused.
// The scopes in the result point into `grant`, which must outlive it unchanged.
CheckResult check_command(const ResolvedGrant& grant, std::string_view command,
                          const CallSite& site) {
  const std::string key(command);
  if (const auto denied = grant.denied_commands.find(key); denied != grant.denied_commands.end()) {
    for (const CommandEntry& entry : denied->second) {
      if (entry_matches(entry, site)) return {};
    }
  }
  const auto allowed = grant.allowed_commands.find(key);
  if (allowed == grant.allowed_commands.end()) return {};

  CheckResult result;
  // Does not stop at the first match, because the scopes of all matching entries have to be
  // collected.
  for (const CommandEntry& entry : allowed->second) {
    if (!entry_matches(entry, site)) continue;
    result.allowed = true;
    if (entry.scope && *entry.scope < grant.command_scopes.size()) {
      result.scopes.push_back(&grant.command_scopes[*entry.scope]);
    }
  }
  if (!result.allowed) return {};
  // The area's global scopes are added to those of the entries, so they restrict the arguments of
  // each allowed command in it.
  const std::string area = key.substr(0, key.find('.'));
  if (const auto global = grant.global_scopes.find(area); global != grant.global_scopes.end()) {
    for (const Scope& scope : global->second) result.scopes.push_back(&scope);
  }
  return result;
}

}  // namespace shell
