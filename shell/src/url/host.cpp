// Host parsing: a bracketed IPv6 address, an opaque host (for schemes that are not special),
// or a domain, percent-decoded, taken to ASCII (UTS 46, see idna.h) and checked, which may turn
// out to be an IPv4 address (decimal, octal and hexadecimal parts).
#include <algorithm>
#include <charconv>

#include "host.h"
#include "idna.h"

namespace shell::url_detail {

namespace {

// ---- IPv4 and IPv6 addresses ---------------------------------------------------------------

// An IPv4 number: failure when empty or not a number in its radix; values past 2^32 are kept
// as 2^32 + 1 since any of them fails the same way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    int digit = 0;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    if (value <= 0xFFFFFFFFULL) {
      value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    }
    if (value > 0xFFFFFFFFULL) value = 0x100000001ULL;
  }
  return value;
}

void append_decimal(std::string& out, std::uint32_t value) {
  char digits[10];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, result.ptr);
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  if (!text.empty() && text.back() == '.' && text.size() > 1) text.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    if (count == 4) return std::nullopt;
    const auto number = parse_ipv4_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

void serialize_ipv4(std::string& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    append_decimal(out, (address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < input.size() ? byte_at(input, i) : eof; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != eof) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != eof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const auto number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == eof) return std::nullopt;
    } else if (at(p) != eof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

void serialize_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address) {
  // Compress the first longest run of two or more zero pieces.
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  out.push_back('[');
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    char digits[4];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), address[i], 16);
    out.append(digits, result.ptr);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// ---- Domains and opaque hosts --------------------------------------------------------------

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

bool ends_in_a_number(std::string_view text) {
  if (!text.empty() && text.back() == '.') {
    text.remove_suffix(1);
    if (text.empty()) return false;
  }
  const std::size_t dot = text.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? text : text.substr(dot + 1);
  // Every number, decimal, octal or hexadecimal ("0x"), starts with a digit.
  if (last.empty() || !is_digit(byte_at(last, 0))) return false;
  if (std::all_of(last.begin(), last.end(), [](char c) {
        return is_digit(static_cast<unsigned char>(c));
      })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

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
