// The portable half of the opener facility: which addresses may be handed to the system, and the
// facility's page commands. The hand-over itself is the backend's open_url.
#include "shell/opener.h"

#include <array>
#include <string>

namespace shell {
namespace {

constexpr std::array<std::string_view, 4> openable_schemes = {"http", "https", "mailto", "tel"};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

bool is_openable_scheme(std::string_view url) noexcept {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, colon);
  for (std::string_view allowed : openable_schemes) {
    if (equals_ignoring_ascii_case(scheme, allowed)) return true;
  }
  return false;
}

}  // namespace shell
