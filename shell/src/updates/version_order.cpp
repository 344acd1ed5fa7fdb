#include "updates/version_order.h"

#include <string_view>

namespace shell::updates {
namespace {

bool is_numeric(std::string_view identifier) noexcept {
  if (identifier.empty()) return false;
  for (char c : identifier) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string_view next_identifier(std::string_view& rest) {
  const std::size_t dot = rest.find('.');
  const std::string_view identifier = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  return identifier;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    // No leading zeros (the parser refuses them), so the longer number is the larger, and
    // numbers of any length compare without overflow.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (const auto order = a.major <=> b.major; order != 0) return order;
  if (const auto order = a.minor <=> b.minor; order != 0) return order;
  if (const auto order = a.patch <=> b.patch; order != 0) return order;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // The release itself comes after all of its pre-releases.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  std::string_view rest_a = a.pre_release;
  std::string_view rest_b = b.pre_release;
  while (!rest_a.empty() && !rest_b.empty()) {
    const auto order = compare_identifiers(next_identifier(rest_a), next_identifier(rest_b));
    if (order != 0) return order;
  }
  return !rest_a.empty() <=> !rest_b.empty();
}

}  // namespace shell::updates
