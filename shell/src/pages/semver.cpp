#include "shell/semver.h"

#include <charconv>

namespace shell {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) noexcept {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view text) noexcept {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what,
                                                       std::string_view text) {
  if (part.empty() || !all_digits(part)) {
    return std::unexpected(quoted(text) + ": the " + std::string(what) +
                           " version must be a number");
  }
  if (part.size() > 1 && part.front() == '0') {
    return std::unexpected(quoted(text) + ": the " + std::string(what) +
                           " version has a leading zero");
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc{} || end != part.data() + part.size()) {
    return std::unexpected(quoted(text) + ": the " + std::string(what) + " version is too large");
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones in the pre-release without
// leading zeros.
std::expected<void, std::string> check_identifiers(std::string_view part, bool numeric_rule,
                                                   std::string_view what, std::string_view text) {
  if (part.empty()) {
    return std::unexpected(quoted(text) + ": the " + std::string(what) + " is empty");
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = part.find('.', start);
    const std::string_view identifier =
        part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (identifier.empty()) {
      return std::unexpected(quoted(text) + ": the " + std::string(what) +
                             " has an empty identifier");
    }
    for (char c : identifier) {
      if (!is_identifier_char(c)) {
        return std::unexpected(quoted(text) + ": the " + std::string(what) +
                               " may hold only ASCII letters, digits, \"-\" and \".\"");
      }
    }
    if (numeric_rule && identifier.size() > 1 && identifier.front() == '0' &&
        all_digits(identifier)) {
      return std::unexpected(quoted(text) + ": the numeric " + std::string(what) + " identifier " +
                             quoted(identifier) + " has a leading zero");
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return {};
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("the version is empty"));

  std::string_view core = text;
  std::string_view build;
  bool has_build = false;
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  std::string_view pre_release;
  bool has_pre_release = false;
  if (const std::size_t minus = core.find('-'); minus != std::string_view::npos) {
    pre_release = core.substr(minus + 1);
    core = core.substr(0, minus);
    has_pre_release = true;
  }

  std::string_view parts[3];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = core.find('.', start);
    if (count == 3) {
      return std::unexpected(quoted(text) +
                             ": a version has exactly three numbers (major.minor.patch)");
    }
    parts[count++] = core.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3) {
    return std::unexpected(quoted(text) +
                           ": a version has exactly three numbers (major.minor.patch)");
  }

  SemanticVersion version;
  constexpr std::string_view names[3] = {"major", "minor", "patch"};
  std::uint64_t* fields[3] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto number = parse_number(parts[i], names[i], text);
    if (!number) return std::unexpected(std::move(number.error()));
    *fields[i] = *number;
  }
  if (has_pre_release) {
    if (auto ok = check_identifiers(pre_release, true, "pre-release", text); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    version.pre_release = pre_release;
  }
  if (has_build) {
    if (auto ok = check_identifiers(build, false, "build metadata", text); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    version.build_metadata = build;
  }
  return version;
}

}  // namespace shell
