// Hosts: domains, IPv4 and IPv6 addresses and opaque hosts, as the URL parser reads and writes
// them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "code_points.h"
#include "shell/url.h"

namespace shell::url_detail {

// Host byte classes, one bit each, indexed by byte.
enum HostClass : std::uint8_t {
  forbidden_host = 1,
  forbidden_domain = 2,
  plain_domain = 4,  // a letter, digit, "-", "." or "_": kept as it is but for its case
  upper_case = 8,    // an ASCII capital
};

inline constexpr std::array<std::uint8_t, 256> host_table = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool host = c == 0 || one_of(c, "\t\n\r #/:<>?@[\\]^|");
    std::uint8_t bits = 0;
    if (host) bits |= forbidden_host;
    if (host || c <= 0x1F || c == '%' || c == 0x7F) bits |= forbidden_domain;
    if (is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_') bits |= plain_domain;
    if (c >= 'A' && c <= 'Z') bits |= upper_case;
    table[static_cast<std::size_t>(c)] = bits;
  }
  return table;
}();

// Host parsing: writes the serialized host to `out` (which the caller has emptied); `decoded`
// is scratch space for the percent-decoded domain.
std::optional<UrlError> parse_host(std::string_view input, bool is_opaque, std::string& out,
                                   std::string& decoded);

// True when a label of the ASCII `domain` starts with "xn--" in any case.
bool has_punycode_label(std::string_view domain);

// The IPv4 parser's "ends in a number" test: whether `text` is to be read as an IPv4 address.
bool ends_in_a_number(std::string_view text);

}  // namespace shell::url_detail
