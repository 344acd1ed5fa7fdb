// Host parsing: a bracketed IPv6 address, an opaque host (for schemes that are not special),
// or a domain, percent-decoded, taken to ASCII (UTS 46, see idna.h) and checked, which may turn
// out to be an IPv4 address.
#include <algorithm>

#include "host.h"
#include "idna.h"

namespace shell::url_detail {

namespace {

bool is_forbidden_host_code_point(int c) {
  return (host_table[static_cast<unsigned char>(c)] & forbidden_host) != 0;
}

bool is_forbidden_domain_code_point(int c) {
  return (host_table[static_cast<unsigned char>(c)] & forbidden_domain) != 0;
}

std::optional<UrlError> parse_opaque_host(std::string_view input, std::string& out) {
  for (const char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return UrlError::invalid_host;
  }
  append_encoded(out, input, c0_control_set);
  return std::nullopt;
}

}  // namespace

bool has_punycode_label(std::string_view domain) {
  for (std::size_t start = 0; start < domain.size();) {
    if (equals_ignoring_case(domain.substr(start, 4), "xn--")) return true;
    const std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

std::optional<UrlError> parse_host(std::string_view input, bool is_opaque, std::string& out,
                                   std::string& decoded) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return UrlError::invalid_ipv6;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return UrlError::invalid_ipv6;
    serialize_ipv6(out, *address);
    return std::nullopt;
  }
  if (is_opaque) return parse_opaque_host(input, out);

  // Percent-decoding, only when there is something to decode.
  std::string_view domain = input;
  if (domain.find('%') != std::string_view::npos) {
    decoded.resize(input.size());
    std::size_t length = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
      unsigned char c = byte_at(input, i);
      if (c == '%' && i + 2 < input.size() && is_hex(byte_at(input, i + 1)) &&
          is_hex(byte_at(input, i + 2))) {
        c = static_cast<unsigned char>(hex_value(byte_at(input, i + 1)) * 16 +
                                       hex_value(byte_at(input, i + 2)));
        i += 2;
      }
      decoded[length++] = static_cast<char>(c);
    }
    decoded.resize(length);
    domain = decoded;
  }
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });

  // An ASCII domain without an "xn--" label comes out of UTS 46 only lower-cased; one with
  // such a label goes through it, so that its Punycode is decoded and checked.
  const bool fast = ascii && !has_punycode_label(domain);
  if (fast) {
    out.resize(domain.size());
    std::transform(domain.begin(), domain.end(), out.begin(),
                   [](char c) { return lower(static_cast<unsigned char>(c)); });
  } else {
    std::string repaired;
    if (!ascii && !is_well_formed_utf8(domain)) {
      append_well_formed(repaired, domain, {});
      domain = repaired;
    }
    auto ascii_domain = url_detail::domain_to_ascii(domain, false);
    if (!ascii_domain) return UrlError::invalid_host;
    out = std::move(*ascii_domain);
  }
  if (out.empty()) return UrlError::invalid_host;
  for (const char c : out) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return UrlError::invalid_host;
    }
  }
  if (ends_in_a_number(out)) {
    const auto address = parse_ipv4(out);
    if (!address) return UrlError::invalid_ipv4;
    out.clear();
    serialize_ipv4(out, *address);
  }
  return std::nullopt;
}

}  // namespace shell::url_detail
