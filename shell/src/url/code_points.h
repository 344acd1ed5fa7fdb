// Byte classes, the percent-encode sets and UTF-8, shared by the parts of the URL parser.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace shell::url_detail {

// What reading past either end of the input gives.
inline constexpr int eof = -1;

constexpr bool one_of(int c, std::string_view set) {
  return set.find(static_cast<char>(c)) != std::string_view::npos;
}

inline unsigned char byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
constexpr char lower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

constexpr bool is_scheme_character(int c) {
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

inline bool equals_ignoring_case(std::string_view text, std::string_view lower_case) {
  return text.size() == lower_case.size() &&
         std::equal(text.begin(), text.end(), lower_case.begin(),
                    [](char a, char b) { return lower(static_cast<unsigned char>(a)) == b; });
}

// ---- Percent-encoding ----------------------------------------------------------------------

// Percent-encode sets, one bit each, indexed by byte. Every byte above 0x7E is in all of them,
// so encoding UTF-8 byte by byte equals encoding code point by code point.
enum EncodeSet : std::uint8_t {
  c0_control_set = 1,
  fragment_set = 2,
  query_set = 4,
  special_query_set = 8,
  path_set = 16,
  userinfo_set = 32,
};

inline constexpr std::array<std::uint8_t, 256> encode_table = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool c0 = c < 0x20 || c > 0x7E;
    const bool query = c0 || one_of(c, " \"#<>");
    const bool path = query || one_of(c, "?^`{}");
    const bool userinfo = path || one_of(c, "/:;=@[\\]|");
    std::uint8_t bits = 0;
    if (c0) bits |= c0_control_set;
    if (c0 || one_of(c, " \"<>`")) bits |= fragment_set;
    if (query) bits |= query_set;
    if (query || c == '\'') bits |= special_query_set;
    if (path) bits |= path_set;
    if (userinfo) bits |= userinfo_set;
    table[static_cast<std::size_t>(c)] = bits;
  }
  return table;
}();

inline constexpr char hex_upper[] = "0123456789ABCDEF";

// Appends `text` to `out`, each byte in `set` as "%XX". Inline: every route calls it on its
// hot path.
inline void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((encode_table[byte] & set) == 0) continue;
    out.append(text.substr(start, i - start));
    const char escaped[3] = {'%', hex_upper[byte >> 4], hex_upper[byte & 0xF]};
    out.append(escaped, 3);
    start = i + 1;
  }
  out.append(text.substr(start));
}

// Bytes that end a run of a path segment, an opaque path or a query, one bit per kind of run.
enum StopSet : std::uint8_t {
  special_path_stops = 1,  // / \ ? #
  path_stops = 2,          // / ? #
  opaque_path_stops = 4,   // space ? #
  query_stops = 8,         // #
};

inline constexpr std::array<std::uint8_t, 256> stop_table = [] {
  std::array<std::uint8_t, 256> table{};
  for (const char c : std::string_view("/\\?#"))
    table[static_cast<unsigned char>(c)] |= special_path_stops;
  for (const char c : std::string_view("/?#")) table[static_cast<unsigned char>(c)] |= path_stops;
  for (const char c : std::string_view(" ?#"))
    table[static_cast<unsigned char>(c)] |= opaque_path_stops;
  table['#'] |= query_stops;
  return table;
}();

// Index of the first byte at or after `from` in the stop set, or text.size().
inline std::size_t find_stop(std::string_view text, std::size_t from, StopSet stops) {
  while (from < text.size() && (stop_table[byte_at(text, from)] & stops) == 0) ++from;
  return from;
}

// Whether byte `c` ends an authority (and so its host or port).
inline bool ends_authority(unsigned char c, bool special) {
  return (stop_table[c] & (special ? special_path_stops : path_stops)) != 0;
}

// ---- UTF-8 ---------------------------------------------------------------------------------

bool is_well_formed_utf8(std::string_view text);

// Appends `text` to `out` with every ill-formed sequence replaced by U+FFFD, leaving out the
// bytes in `skip` (which must be ASCII).
void append_well_formed(std::string& out, std::string_view text, std::string_view skip);

// True when `text` is ASCII without tabs or newlines; eight bytes at a time. Inline: every
// parse by the state machine starts with it.
inline bool is_clean(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  // A byte of x is zero: a high bit in the result (for ASCII x, exactly those bytes).
  const auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & highs) != 0) return false;
    if ((zero_byte(word ^ (ones * '\t')) | zero_byte(word ^ (ones * '\n')) |
         zero_byte(word ^ (ones * '\r'))) != 0) {
      return false;
    }
  }
  for (; i < text.size(); ++i) {
    const unsigned char c = byte_at(text, i);
    if (c >= 0x80 || c == '\t' || c == '\n' || c == '\r') return false;
  }
  return true;
}

}  // namespace shell::url_detail
