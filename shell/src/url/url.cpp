// The WHATWG basic URL parser (no state override) and the URL serializer.
#include "shell/url.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <new>

#include "full_parse.h"
#include "idna.h"

namespace shell {
namespace {

// Turns an address, optionally resolved against a base, into a Url that holds one serialized
// string plus 32-bit offsets of its parts, and reads those parts back as views of that string.
// Parsing may first try a single-pass shortcut for common absolute addresses; when that declines,
// a state machine walks the trimmed input, collects the parts, already percent-encoded, in
// per-thread scratch strings, and a last step joins them and records the offsets. Hosts take a
// route of their own through IPv6, opaque or domain handling, with IPv4 recognized at the end of
// the last. The byte tables both routes share are computed at compile time.
constexpr int eof = -1;

// Percent-encode sets, one bit each, indexed by byte. Every byte above 0x7E is in all of them,
// so encoding UTF-8 byte by byte equals encoding code point by code point.
enum EncodeSet : std::uint8_t {
  // Each set is a bit of its own, so one load from encode_table and a mask answer membership. A
  // further set needs the next power of two, and a table byte has room for two more.
  c0_control_set = 1,
  fragment_set = 2,
  query_set = 4,
  special_query_set = 8,
  path_set = 16,
  userinfo_set = 32,
};

// A literal passed as a string_view leaves out its terminating NUL, so byte 0 is not found through
// the literals used here; host_table tests for it separately. Pass bytes, not eof: -1 would be
// narrowed to a char and looked up like input.
constexpr bool one_of(int c, std::string_view set) {
  return set.find(static_cast<char>(c)) != std::string_view::npos;
}

// The sets nest: userinfo contains path, path contains query, query contains the C0 controls. The
// fragment set stands apart, since "`" is in it but not in the query set, while "#" is in the
// query set but not in it. "%" is in none, so escapes already present in the input are not encoded
// a second time.
constexpr std::array<std::uint8_t, 256> encode_table = [] {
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

constexpr char hex_upper[] = "0123456789ABCDEF";

unsigned char byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

// Copies unescaped bytes in whole runs: `start` marks the first byte not yet copied, and each
// escaped byte flushes the run before it. For "a b" with path_set, the space at index 1 flushes
// "a", adds "%20" and moves `start` to 2; the final append adds "b".
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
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

// Must stay in step with the delimiters that UrlBuilder::parse tests by hand. find_stop jumps over
// every byte without the wanted bit, so a delimiter missing here would be swallowed into the part
// before it.
constexpr std::array<std::uint8_t, 256> stop_table = [] {
  std::array<std::uint8_t, 256> table{};
  for (const char c : std::string_view("/\\?#"))
    table[static_cast<unsigned char>(c)] |= special_path_stops;
  for (const char c : std::string_view("/?#")) table[static_cast<unsigned char>(c)] |= path_stops;
  for (const char c : std::string_view(" ?#"))
    table[static_cast<unsigned char>(c)] |= opaque_path_stops;
  table['#'] |= query_stops;
  return table;
}();

// Bytes that the common-address pass must look at, one bit per part: those that end the part
// and those that are percent-encoded there ("/" too in a special path, for dot segments).
enum AttentionSet : std::uint8_t {
  special_path_attention = 1,
  opaque_path_attention = 2,
  plain_query_attention = 4,
  special_query_attention = 8,
};

// Built from encode_table so that a byte added to an encode set is noticed by the shortcut too;
// otherwise parse_common would copy it raw and leave it out of its size count. Bytes from 0x80 up
// carry all four bits, which is how the scans come to see non-ASCII input and hand it over.
constexpr std::array<std::uint8_t, 256> attention_table = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) {
    const std::uint8_t encode = encode_table[c];
    const bool ends_path = c == '?' || c == '#';
    std::uint8_t bits = 0;
    if (ends_path || c == '/' || c == '\\' || (encode & path_set) != 0) {
      bits |= special_path_attention;
    }
    if (ends_path || c == ' ' || (encode & c0_control_set) != 0) bits |= opaque_path_attention;
    if (c == '#' || (encode & query_set) != 0) bits |= plain_query_attention;
    if (c == '#' || (encode & special_query_set) != 0) bits |= special_query_attention;
    table[c] = bits;
  }
  return table;
}();

// Index of the first byte at or after `from` in the stop set, or text.size().
std::size_t find_stop(std::string_view text, std::size_t from, StopSet stops) {
  while (from < text.size() && (stop_table[byte_at(text, from)] & stops) == 0) ++from;
  return from;
}

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a byte for which is_hex holds. Setting bit 0x20 folds capitals onto small letters, so
// "F" (0x46) becomes "f" (0x66) and gives 15; digits must be handled first because the letter
// formula does not fit them.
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

// Whether byte `c` ends an authority (and so its host or port).
bool ends_authority(unsigned char c, bool special) {
  return (stop_table[c] & (special ? special_path_stops : path_stops)) != 0;
}

// Only `text` is folded, so `lower_case` must be lower-case already. The sizes are compared first
// because std::equal reads as many bytes of the second range as the first one holds.
bool equals_ignoring_case(std::string_view text, std::string_view lower_case) {
  return text.size() == lower_case.size() &&
         std::equal(text.begin(), text.end(), lower_case.begin(),
                    [](char a, char b) { return lower(static_cast<unsigned char>(a)) == b; });
}

// Gives nothing for "file" and for schemes that are not special. A number never equals an empty
// optional, so the comparisons made with this result keep an explicit port for those schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ws" ||
         scheme == "wss" || scheme == "ftp";
}

// Takes both "C:" and "C|"; the path state rewrites the second form to the first when it stores
// the segment.
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(byte_at(text, 0)) && (text[1] == ':' || text[1] == '|');
}

// "C|" and "C:/x" match, "C:x" does not. The size test comes before the look at byte 2, which a
// two-byte text does not have.
bool starts_with_windows_drive_letter(std::string_view text) {
  return text.size() >= 2 && is_windows_drive_letter(text.substr(0, 2)) &&
         (text.size() == 2 || one_of(byte_at(text, 2), "/\\?#"));
}

// The first segment of a serialized path ("/C:" or "/C:/...") is a normalized drive letter.
bool first_segment_is_normalized_drive(std::string_view path) {
  // Looks at stored paths, in which the drive already has its ":" and separators are "/", so "|"
  // and "\\" need no test. "/C:x" is an ordinary segment because its fourth byte is not "/".
  return path.size() >= 3 && path[0] == '/' && is_alpha(byte_at(path, 1)) && path[2] == ':' &&
         (path.size() == 3 || path[3] == '/');
}

// The segments tested have been through append_encoded, which leaves "%" alone, so an escaped dot
// still reads "%2e" or "%2E" here.
bool is_single_dot(std::string_view segment) {
  return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
         equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
}

// Host byte classes, one bit each, indexed by byte.
enum HostClass : std::uint8_t {
  forbidden_host = 1,
  forbidden_domain = 2,
  plain_domain = 4,  // a letter, digit, "-", "." or "_": kept as it is but for its case
  upper_case = 8,    // an ASCII capital
};

// The forbidden domain bytes are the forbidden host bytes plus the other C0 controls, "%" and DEL.
// A "%" that is left after decoding therefore fails a domain, while an opaque host may keep it.
// NUL is tested by number because one_of cannot find it in a literal.
constexpr std::array<std::uint8_t, 256> host_table = [] {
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

// The argument is narrowed to one byte, so callers go through a host byte by byte. Bytes from 0x80
// up are in neither forbidden class, which lets an opaque host hold UTF-8 that is then
// percent-encoded.
bool is_forbidden_host_code_point(int c) {
  return (host_table[static_cast<unsigned char>(c)] & forbidden_host) != 0;
}

bool is_forbidden_domain_code_point(int c) {
  return (host_table[static_cast<unsigned char>(c)] & forbidden_domain) != 0;
}

// ---- UTF-8 ---------------------------------------------------------------------------------

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is ill-formed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  // text[i] must exist. Only the second byte has a range that depends on the lead: the raised
  // lower bounds for E0 and F0 shut out overlong forms, ED stops at 9F to shut out surrogates, and
  // F4 stops at 8F to stay within U+10FFFF. Leads C0, C1 and F5 upwards, and stray continuation
  // bytes, are ill-formed.
  const unsigned lead = byte_at(text, i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is ill-formed, and this test must come before the
  // reads of the later bytes.
  if (i + length > text.size()) return 0;
  const unsigned second = byte_at(text, i + 1);
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    const unsigned next = byte_at(text, i + k);
    if (next < 0x80 || next > 0xBF) return 0;
  }
  return length;
}

// Number of bytes the UTF-8 decoder takes as one ill-formed sequence at text[i] (its maximal
// subpart), each of which becomes one U+FFFD.
std::size_t utf8_bad_length(std::string_view text, std::size_t i) {
  // Counts the lead and the bytes after it that could still belong to a valid sequence, and gives
  // at least 1 so that the caller moves on. E2 82 41 gives 2, so the "A" survives; E0 80 gives 1,
  // because E0 demands A0 or more, and the 80 then becomes a bad sequence of its own.
  const unsigned lead = byte_at(text, i);
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t taken = 1;
  while (taken < length && i + taken < text.size()) {
    const unsigned next = byte_at(text, i + taken);
    if (next < low || next > high) break;
    // The narrowed range holds for the second byte only; later continuation bytes may be anything
    // from 80 to BF.
    low = 0x80;
    high = 0xBF;
    ++taken;
  }
  return taken;
}

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_well_formed_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (byte_at(text, i) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Appends `text` to `out` with every ill-formed sequence replaced by U+FFFD, leaving out the
// bytes in `skip` (which must be ASCII).
void append_well_formed(std::string& out, std::string_view text, std::string_view skip) {
  // Sequences are judged before any skipped byte is taken out, so a removal cannot join the bytes
  // on its two sides. E2 0A 82 with the newline skipped gives two replacement characters, not the
  // start of a three-byte character.
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = byte_at(text, i);
    if (c < 0x80) {
      if (!one_of(c, skip)) out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      out.append(replacement_character);
      i += utf8_bad_length(text, i);
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
}

// True when `text` is ASCII without tabs or newlines; eight bytes at a time.
bool is_clean(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  // A byte of x is zero: a high bit in the result (for ASCII x, exactly those bytes).
  const auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    // memcpy allows any alignment, and byte order does not matter since all eight bytes are tested
    // alike.
    std::memcpy(&word, text.data() + i, 8);
    if ((word & highs) != 0) return false;
    // XOR with a word of eight copies of a byte turns each match into zero. A borrow out of a zero
    // byte can also mark the byte above it, but the result as a whole is nonzero exactly when some
    // byte is zero, and no more than that is used here.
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

// ---- Hosts ---------------------------------------------------------------------------------

// An IPv4 number: failure when empty or not a number in its radix; values past 2^32 are kept
// as 2^32 + 1 since any of them fails the same way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  // Worked values: "10" is 10, "010" is 8, "0x10" is 16, and a lone "0" stays decimal. "0x" has no
  // digits left after its prefix and counts as 0, because only the text before the prefix is
  // removed is tested for being empty. "08" fails, as 8 is not an octal digit.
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
    // Once clamped the value is left alone, but the loop runs on so that a later byte that is no
    // digit still fails the number. Below the limit, 0xFFFFFFFF * 16 + 15 fits easily in 64 bits.
    if (value <= 0xFFFFFFFFULL) {
      value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    }
    if (value > 0xFFFFFFFFULL) value = 0x100000001ULL;
  }
  return value;
}

// Decides whether parse_host must read a domain as IPv4. One final dot is ignored, so "1.2.3.4."
// counts, and only the last label matters: "a.b.5" is taken as a number and then fails in
// parse_ipv4.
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

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  if (!text.empty() && text.back() == '.' && text.size() > 1) text.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    // Refuses a fifth part before it would be written beyond the array; "1.2.3.4." does not get
    // here because its final dot was removed above.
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
  // The last number fills all the bytes the others leave, so its limit is 256 to the power 5 -
  // count. In "127.1" the 1 must be below 2^24 and the address is (127 << 24) + 1, which is
  // 127.0.0.1. With a single number the limit is 2^32, which the clamped value of
  // parse_ipv4_number exceeds.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Ten digits hold 4294967295, the largest 32-bit value, so to_chars cannot run out of room and its
// error code need not be read.
void append_decimal(std::string& out, std::uint32_t value) {
  char digits[10];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, result.ptr);
}

void serialize_ipv4(std::string& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    append_decimal(out, (address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
}

// Takes the text between the brackets. Pieces are stored from the left as they come, and
// `compress` remembers the index just after the piece that "::" stands for; the pieces stored from
// there on are moved to the right end once the input is used up.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < input.size() ? byte_at(input, i) : eof; };

  // A leading ":" is allowed only as part of "::". Both colons are taken here, since the loop
  // below expects the first colon of a pair to have been consumed after a piece.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != eof) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave it open how many zero pieces each one stands for.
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
      // The digits just read as hexadecimal belong to a decimal IPv4 part, so go back and read
      // them again. That part fills two pieces, hence the limit of 6 on the index.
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
            // An empty optional tells "no digit yet" from a first digit of 0. A digit after a 0 is
            // refused, so "0" is allowed and "01" is not; checking against 255 after each digit
            // also keeps the value from overflowing.
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers make one piece: 192 and 168 give 192 * 0x100 + 168, which is 0xC0A8.
        // The index moves on after the second and the fourth number.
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
      // A single ":" must be followed by something, so "1:" fails. In "1::" the second colon is
      // still there, and the next round takes it as the compression.
      if (at(p) == eof) return std::nullopt;
    } else if (at(p) != eof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // For "1::2" the pieces 1 and 2 sit at indexes 0 and 2, `compress` is 2 and piece_index is 3,
    // so one swap moves the 2 from index 2 to index 7. Working from the right end keeps the order
    // of the moved pieces, and the zeros swapped back fill the gap.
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
    // `best_length` starts at 1, so a lone zero piece is not compressed, and the strict comparison
    // keeps the earlier of two equal runs. If no run qualifies, `best_start` stays 8, which no
    // index below reaches.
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
      // The piece before the run has already written its own ":", so one more completes the "::";
      // at index 0 there is no such piece and both are needed. The pieces 1, six zeros and 2 come
      // out as "1::2".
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

// Scratch space of one parse, kept per thread so that parsing in a loop reuses it.
struct Scratch {
  std::string input;  // the input without tabs and newlines, made well-formed
  std::string scheme;
  std::string username;
  std::string password;
  std::string host;
  std::string path;
  std::string query;
  std::string fragment;
  std::string buffer;
  std::string decoded;  // host bytes after percent-decoding

  void clear() {
    // Clearing keeps the capacity, which is what makes reuse pay off. A parse that fails returns
    // with text still in these strings, so clearing belongs at the start of a parse and not at its
    // end.
    for (std::string* s : members()) s->clear();
  }
  // Big inputs leave big buffers; give those back rather than keep them for the thread's life.
  static constexpr std::size_t keep = 64 * 1024;
  void trim() {
    for (std::string* s : members()) {
      // Swapping with a new empty string gives the buffer back; clear() by itself would keep the
      // capacity.
      if (s->capacity() > keep) std::string().swap(*s);
    }
  }
  // clear() and trim() both walk this list. A new string member has to be added here, with the
  // array size raised, or its text would carry over from one parse to the next.
  std::array<std::string*, 10> members() {
    return {&input, &scheme, &username, &password, &host,
            &path,  &query,  &fragment, &buffer,   &decoded};
  }
};

// Parses on one thread share this object, so one must not start while another is still running.
// Results are built as strings of their own and hold no views into it.
Scratch& scratch() {
  thread_local Scratch instance;
  return instance;
}

// Unlike a domain, an opaque host is neither decoded nor lower-cased, and an empty one is
// accepted. The forbidden bytes are tested before encoding, and since the C0 control set leaves
// "%" alone, existing escapes stay as written.
std::optional<UrlError> parse_opaque_host(std::string_view input, std::string& out) {
  for (const char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return UrlError::invalid_host;
  }
  append_encoded(out, input, c0_control_set);
  return std::nullopt;
}

// True when a label of the ASCII `domain` starts with "xn--" in any case.
bool has_punycode_label(std::string_view domain) {
  for (std::size_t start = 0; start < domain.size();) {
    // substr clips at the end of the domain, so a label too close to the end gives a shorter piece
    // that fails the size test inside equals_ignoring_case.
    if (equals_ignoring_case(domain.substr(start, 4), "xn--")) return true;
    const std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

// Host parsing: writes the serialized host to `out` (which the caller has emptied).
std::optional<UrlError> parse_host(std::string_view input, bool is_opaque, std::string& out,
                                   std::string& decoded) {
  // Brackets are tested before `is_opaque`, so IPv6 is read the same way for all schemes. `input`
  // must not be a view of `out` or `decoded`, as both are written while it is still being read.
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
    // Decoding never makes the text longer, so one resize to the input size is enough, and the
    // second one below cuts it to the bytes written.
    decoded.resize(input.size());
    std::size_t length = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
      unsigned char c = byte_at(input, i);
      // "%41" becomes 4 * 16 + 1 = 65, an "A". A "%" without two hexadecimal digits after it stays
      // a "%".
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
      // Decoding can make ill-formed bytes out of well-formed input, as with "%FF", so the repair
      // done on the whole input in UrlBuilder::parse does not cover this. `repaired` is declared
      // outside this block because `domain` goes on viewing it.
      append_well_formed(repaired, domain, {});
      domain = repaired;
    }
    auto ascii_domain = url_detail::domain_to_ascii(domain, false);
    if (!ascii_domain) return UrlError::invalid_host;
    out = std::move(*ascii_domain);
  }
  if (out.empty()) return UrlError::invalid_host;
  // The check runs on the final text, so an escaped delimiter counts as well: "%2F" has become "/"
  // by now and fails the host.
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

// A state handles the byte at the current position and names the state for the next one. A state
// that only decides where to go steps the position back, so that its successor sees the same byte.
enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace

// The parser proper; a friend of Url so that it can read a base's parts and fill the result.
struct UrlBuilder {
  // Differs from search() in leaving out the "?". An empty result does not tell "no query" from an
  // empty query, so callers copy has_query_ along with it.
  static std::string_view raw_query(const Url& url) {
    if (!url.has_query_) return {};
    return std::string_view(url.href_).substr(url.search_start_ + 1,
                                              url.hash_start_ - url.search_start_ - 1);
  }

  static std::expected<Url, UrlError> parse(std::string_view raw, const Url* base,
                                            bool shortcut);
  static std::optional<Url> parse_common(std::string_view in);
  static Url build(const Scratch& s, bool has_host, bool special, bool opaque_path, bool has_query,
                   bool has_fragment, std::optional<std::uint16_t> port);
};

// The addresses met most, in one pass and one allocation: a special scheme other than "file"
// followed by "//", a host of letters, digits, "-", "." and "_" with neither an "xn--" label
// nor a number at its end, an optional port, and a path free of "\\" and of segments that
// start with "." or "%"; or a scheme that is not special followed by an opaque path without
// spaces. Then an optional query and fragment, all ASCII without tabs or newlines. `in` is
// trimmed; whatever else it is, the full parser takes it (empty result), and where both take
// an input they give the same URL.
std::optional<Url> UrlBuilder::parse_common(std::string_view in) {
  const std::size_t n = in.size();
  std::size_t i = 0;
  bool scheme_has_capitals = false;
  for (; i < n && is_scheme_character(byte_at(in, i)); ++i) {
    scheme_has_capitals = scheme_has_capitals || (in[i] >= 'A' && in[i] <= 'Z');
  }
  // A scheme needs a letter first, at least one byte and a ":" behind it. Anything else may be a
  // relative address, which needs the base that this function is not given.
  if (i == 0 || i == n || in[i] != ':' || !is_alpha(byte_at(in, 0))) return std::nullopt;
  // Lower-cased here only when it may be special (no special scheme is longer than "https").
  const std::string_view scheme_text = in.substr(0, i);
  std::array<char, 5> scheme_buffer{};
  const bool short_scheme = scheme_text.size() <= scheme_buffer.size();
  if (short_scheme) {
    std::transform(scheme_text.begin(), scheme_text.end(), scheme_buffer.begin(),
                   [](char c) { return lower(static_cast<unsigned char>(c)); });
  }
  // A scheme too long for the buffer becomes an empty view, which matches no special scheme, so it
  // goes on as one that is not special.
  const std::string_view scheme(scheme_buffer.data(), short_scheme ? scheme_text.size() : 0);
  const bool special = is_special_scheme(scheme);
  if (special && scheme == "file") return std::nullopt;
  ++i;  // the ":"

  std::size_t host_start = 0, host_end = 0, port_start = 0, port_end = 0;
  bool host_has_capitals = false;
  std::optional<std::uint16_t> port;
  if (special) {
    if (i + 2 > n || in[i] != '/' || in[i + 1] != '/') return std::nullopt;
    i += 2;
    host_start = i;
    // OR-ing the class bits of the host bytes tells at the end whether a capital was among them,
    // without a second pass or a branch per byte.
    std::uint8_t seen = 0;
    for (; i < n; ++i) {
      const std::uint8_t bits = host_table[byte_at(in, i)];
      if ((bits & plain_domain) == 0) break;
      seen |= bits;
    }
    host_end = i;
    host_has_capitals = (seen & upper_case) != 0;
    const std::string_view host = in.substr(host_start, host_end - host_start);
    // Hosts that end in a number need IPv4 parsing and may fail there, so they go to the full
    // parser, as does an empty host.
    if (host.empty() || ends_in_a_number(host)) return std::nullopt;
    // The search for "--" is a quick filter; the walk over the labels is needed only when it finds
    // something.
    if (host.find("--") != std::string_view::npos && has_punycode_label(host)) {
      return std::nullopt;
    }
    port_start = port_end = i;
    if (i < n && in[i] == ':') {
      port_start = ++i;
      std::uint32_t value = 0;
      while (i < n && is_digit(byte_at(in, i))) {
        value = value * 10 + static_cast<std::uint32_t>(in[i] - '0');
        // Testing after each digit keeps `value` from overflowing however many digits follow. The
        // full parser reads the port again and reports the error.
        if (value > 65535) return std::nullopt;
        ++i;
      }
      port_end = i;
      if (port_end > port_start && value != default_port(scheme)) {
        port = static_cast<std::uint16_t>(value);
      }
    }
    if (i < n && in[i] != '/' && in[i] != '?' && in[i] != '#') return std::nullopt;
  } else if (i < n && in[i] == '/') {
    return std::nullopt;  // a path or an authority, not an opaque path
  }

  // Path, query and fragment, with the bytes each adds by percent-encoding. A byte the full
  // parser would drop or repair sends the input there.
  const auto needs_repair = [](unsigned char c) {
    return c >= 0x80 || c == '\t' || c == '\n' || c == '\r';
  };
  const std::size_t path_start = i;
  std::size_t extra = 0;
  const std::uint8_t path_attention = special ? special_path_attention : opaque_path_attention;
  for (; i < n; ++i) {
    const unsigned char c = byte_at(in, i);
    if ((attention_table[c] & path_attention) == 0) continue;
    if (c == '?' || c == '#') break;
    if (c == '/') {
      // Such a segment may be a dot segment, also in escaped form like "%2e%2e", and would need
      // the path shortened. Looking at one byte also turns away harmless names such as
      // ".well-known", which costs time but does not change the result.
      if (i + 1 < n && (in[i + 1] == '.' || in[i + 1] == '%')) return std::nullopt;
      continue;
    }
    if (c == '\\' || c == ' ' || needs_repair(c)) return std::nullopt;
    // An escaped byte grows from one to three, so it adds two. The final count both sizes the
    // buffer and tells whether the tail can be copied in one piece.
    extra += 2;
  }
  const std::size_t path_end = i;
  const bool has_query = i < n && in[i] == '?';
  const std::size_t query_start = has_query ? i + 1 : i;
  const EncodeSet query_encoding = special ? special_query_set : query_set;
  if (has_query) {
    const std::uint8_t query_attention = special ? special_query_attention : plain_query_attention;
    for (++i; i < n; ++i) {
      const unsigned char c = byte_at(in, i);
      if ((attention_table[c] & query_attention) == 0) continue;
      if (c == '#') break;
      if (needs_repair(c)) return std::nullopt;
      extra += 2;
    }
  }
  const std::size_t query_end = i;
  // The scans above stop only at the end of the input or at a delimiter, and the query scan takes
  // a "?", so what is left here must start with "#".
  const bool has_fragment = i < n;  // in[i] is "#"
  const std::size_t fragment_start = has_fragment ? i + 1 : n;
  if (has_fragment) {
    for (++i; i < n; ++i) {
      const unsigned char c = byte_at(in, i);
      if ((encode_table[c] & fragment_set) == 0) continue;
      if (needs_repair(c)) return std::nullopt;
      extra += 2;
    }
  }

  const std::string_view host = in.substr(host_start, host_end - host_start);
  const std::string_view path = in.substr(path_start, path_end - path_start);
  const bool empty_special_path = special && path.empty();
  char port_digits[5];
  std::size_t port_length = 0;
  if (port) {
    port_length = static_cast<std::size_t>(
        std::to_chars(std::begin(port_digits), std::end(port_digits), *port).ptr - port_digits);
  }

  Url url;
  std::string& href = url.href_;
  // n - path_end covers the query and the fragment with their "?" and "#". With the exact size
  // reserved, the appends below and the lambdas that capture `href` work on a single allocation.
  href.reserve(scheme_text.size() + 1 + (special ? 2 + host.size() : 0) +
               (port ? 1 + port_length : 0) + (empty_special_path ? 1 : path.size()) +
               (n - path_end) + extra);
  const auto mark = [&href] { return static_cast<std::uint32_t>(href.size()); };
  const auto append_lower = [&href](std::string_view text, bool has_capitals) {
    const std::size_t at = href.size();
    href.append(text);
    if (!has_capitals) return;
    std::transform(href.begin() + static_cast<std::ptrdiff_t>(at), href.end(),
                   href.begin() + static_cast<std::ptrdiff_t>(at),
                   [](char c) { return lower(static_cast<unsigned char>(c)); });
  };
  append_lower(scheme_text, scheme_has_capitals);
  url.scheme_end_ = mark();
  href.push_back(':');
  if (special) {
    href.append("//", 2);
    url.username_start_ = url.username_end_ = url.password_start_ = url.password_end_ =
        url.host_start_ = mark();
    append_lower(host, host_has_capitals);
    url.host_end_ = mark();
    if (port) {
      href.push_back(':');
      href.append(port_digits, port_length);
    }
    url.port_end_ = mark();
  } else {
    url.username_start_ = url.username_end_ = url.password_start_ = url.password_end_ =
        url.host_start_ = url.host_end_ = url.port_end_ = mark();
  }
  url.pathname_start_ = mark();
  if (empty_special_path) href.push_back('/');
  if (extra == 0) {
    // Nothing to encode: path, query and fragment are the rest of the input as it is.
    const std::uint32_t shift = mark() - static_cast<std::uint32_t>(path_start);
    href.append(in.substr(path_start));
    url.search_start_ = static_cast<std::uint32_t>(path_end) + shift;
    url.hash_start_ = static_cast<std::uint32_t>(query_end) + shift;
  } else {
    append_encoded(href, path, special ? path_set : c0_control_set);
    url.search_start_ = mark();
    if (has_query) {
      href.push_back('?');
      append_encoded(href, in.substr(query_start, query_end - query_start), query_encoding);
    }
    url.hash_start_ = mark();
    if (has_fragment) {
      href.push_back('#');
      append_encoded(href, in.substr(fragment_start), fragment_set);
    }
  }
  url.port_ = port;
  // A special URL accepted here has a host and one that is not special has an opaque path, so both
  // flags follow from `special` alone.
  url.has_host_ = special;
  url.has_opaque_path_ = !special;
  url.has_query_ = has_query;
  url.has_fragment_ = has_fragment;
  url.is_special_ = special;
  return url;
}

std::expected<Url, UrlError> UrlBuilder::parse(std::string_view raw, const Url* base,
                                               bool shortcut) {
  // The limit is on the raw input, before trimming and before percent-encoding can make the text
  // longer.
  if (raw.size() > max_url_input_size) return std::unexpected(UrlError::too_long);

  // Leading and trailing C0 controls and spaces go; so do tabs and newlines anywhere.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && byte_at(raw, begin) <= 0x20) ++begin;
  while (end > begin && byte_at(raw, end - 1) <= 0x20) --end;
  std::string_view in = raw.substr(begin, end - begin);
  // The base is not needed for what the shortcut takes: a scheme of its own followed by "//", or
  // by an opaque path, gives the same URL whatever the base is.
  if (shortcut) {
    if (auto url = parse_common(in)) return std::move(*url);
  }

  Scratch& s = scratch();
  s.clear();
  // Well-formed non-ASCII input without tabs or newlines is used in place; only input that has to
  // change is copied.
  if (!is_clean(in) &&
      (in.find_first_of("\t\n\r") != std::string_view::npos || !is_well_formed_utf8(in))) {
    // From here on `in` views s.input, so that string must not be touched again before the parse
    // ends.
    append_well_formed(s.input, in, "\t\n\r");
    in = s.input;
  }

  State state = State::scheme_start;
  bool special = false;
  bool has_host = false;
  bool opaque_path = false;
  bool has_query = false;
  bool has_fragment = false;
  std::optional<std::uint16_t> port;

  // Positions are signed because stepping back from the first byte puts `p` at -1 for a moment,
  // before the loop adds 1 again.
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  // Reads outside the input give eof, which equals no byte value, so states can look at p + 1
  // without a bounds check.
  const auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? byte_at(in, static_cast<std::size_t>(i)) : eof;
  };

  const auto take_base_authority = [&] {
    s.username.assign(base->username());
    s.password.assign(base->password());
    s.host.assign(base->hostname());
    has_host = base->has_host_;
    port = base->port_;
  };
  const auto take_base_query = [&] {
    s.query.assign(raw_query(*base));
    has_query = base->has_query_;
  };
  // Drops the last segment with its slash: "/a/b" becomes "/a", to which the next segment adds its
  // own "/". A file path that is only a drive, such as "/C:", stays, so ".." cannot remove the
  // drive, and an empty path stays empty.
  const auto shorten_path = [&] {
    if (s.scheme == "file" && s.path.size() == 3 && first_segment_is_normalized_drive(s.path)) {
      return;
    }
    const std::size_t slash = s.path.rfind('/');
    if (slash != std::string::npos) s.path.resize(slash);
  };
  const auto start_query = [&] {
    s.query.clear();
    has_query = true;
    state = State::query;
  };
  const auto start_fragment = [&] {
    s.fragment.clear();
    has_fragment = true;
    state = State::fragment;
  };

  // The loop always adds 1 after a state has run, so `--p` means "look at this byte again" and
  // setting `p` to stop - 1 means "go on at stop". A new branch has to follow the same convention,
  // or bytes are read twice or lost.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          // The scheme state's run of scheme characters, taken at once.
          auto scheme_end = p + 1;
          while (is_scheme_character(at(scheme_end))) ++scheme_end;
          const std::string_view scheme = in.substr(static_cast<std::size_t>(p),
                                                    static_cast<std::size_t>(scheme_end - p));
          s.scheme.resize(scheme.size());
          std::transform(scheme.begin(), scheme.end(), s.scheme.begin(),
                         [](char ch) { return lower(static_cast<unsigned char>(ch)); });
          p = scheme_end - 1;
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        // The byte after the scheme characters must be ":". Otherwise, as with "a/b" or "a", there
        // was no scheme after all and reading starts over from the first byte.
        if (c == ':') {
          special = is_special_scheme(s.scheme);
          if (s.scheme == "file") {
            state = State::file;
          } else if (special && base != nullptr && base->scheme() == s.scheme) {
            state = State::special_relative_or_authority;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            state = State::path_or_authority;
            // The slash just looked at is consumed here, so path_or_authority decides on the byte
            // after it: a second "/" opens an authority, anything else is already the first byte
            // of a path.
            ++p;
          } else {
            opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          s.scheme.clear();
          state = State::no_scheme;
          p = -1;
        }
        break;

      case State::no_scheme:
        // A base with an opaque path has no segments to resolve against, so the only relative
        // address it accepts is a fragment.
        if (base == nullptr || (base->has_opaque_path_ && c != '#')) {
          return std::unexpected(UrlError::missing_scheme);
        }
        s.scheme.assign(base->scheme());
        special = base->is_special_;
        if (base->has_opaque_path_) {
          s.path.assign(base->pathname());
          opaque_path = true;
          take_base_query();
          start_fragment();
        } else if (s.scheme != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        // With the base's own scheme "//" starts a new authority, but "http:x" against an http
        // base is relative and resolves like "x".
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        s.scheme.assign(base->scheme());
        special = base->is_special_;
        if (c == '/' || (special && c == '\\')) {
          state = State::relative_slash;
        } else {
          // Takes all of the base but its fragment and then drops what the address replaces:
          // nothing when it is empty, the query for "?...", and the query and last path segment
          // otherwise. Against "/a/b?q" the address "c" gives "/a/c".
          take_base_authority();
          s.path.assign(base->pathname());
          take_base_query();
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != eof) {
            s.query.clear();
            has_query = false;
            shorten_path();
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // A single slash keeps the base's host and port but not its path, so s.path is left
          // empty and the new path starts from the root.
          take_base_authority();
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority: {
        // The authority runs to the first "/", "?" or "#" (or "\\" when special); what comes
        // before its last "@" is the user information, split at its first ":".
        const auto from = static_cast<std::size_t>(p);
        std::size_t stop = from;
        while (stop < in.size() && !ends_authority(byte_at(in, stop), special)) ++stop;
        const std::string_view authority = in.substr(from, stop - from);
        const std::size_t at_sign = authority.rfind('@');
        if (at_sign != std::string_view::npos) {
          const std::string_view credentials = authority.substr(0, at_sign);
          const std::size_t colon = credentials.find(':');
          // With no colon substr(0, npos) takes the whole text as the username. Splitting at the
          // last "@" leaves earlier ones in the credentials, where they are encoded: "a@b@h" has
          // the username "a%40b" and the host "h".
          append_encoded(s.username, credentials.substr(0, colon), userinfo_set);
          if (colon != std::string_view::npos) {
            append_encoded(s.password, credentials.substr(colon + 1), userinfo_set);
          }
          if (at_sign + 1 == authority.size()) {
            return std::unexpected(UrlError::host_with_credentials_or_port_missing_host);
          }
          // Leaves `p` on the "@", so the loop's step lands on the first byte of the host. Without
          // user information the step back makes the host state start where this one did.
          p = static_cast<std::ptrdiff_t>(from + at_sign);
        } else {
          --p;
        }
        state = State::host;
        break;
      }

      case State::host: {
        // The host runs to a ":" outside brackets, or to the end of the authority.
        const auto from = static_cast<std::size_t>(p);
        std::size_t stop = from;
        bool inside_brackets = false;
        for (; stop < in.size(); ++stop) {
          const unsigned char ch = byte_at(in, stop);
          if ((ch == ':' && !inside_brackets) || ends_authority(ch, special)) break;
          // Colons inside an IPv6 address do not start a port: in "[::1]:80" the first colon that
          // counts is the one after "]".
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
        }
        const std::string_view host = in.substr(from, stop - from);
        const bool port_follows = stop < in.size() && in[stop] == ':';
        if (host.empty()) {
          if (port_follows) {
            return std::unexpected(UrlError::host_with_credentials_or_port_missing_host);
          }
          if (special) return std::unexpected(UrlError::invalid_host);
        }
        s.host.clear();
        if (auto error = parse_host(host, !special, s.host, s.decoded)) {
          return std::unexpected(*error);
        }
        has_host = true;
        if (port_follows) {
          state = State::port;
          p = static_cast<std::ptrdiff_t>(stop);
        } else {
          state = State::path_start;
          p = static_cast<std::ptrdiff_t>(stop) - 1;
        }
        break;
      }

      case State::port:
        // Digits are only collected here and turned into a number at the end of the port, so
        // leading zeros do no harm: "0080" is 80. An empty port is accepted and leaves `port`
        // unset.
        if (is_digit(c)) {
          s.buffer.push_back(static_cast<char>(c));
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!s.buffer.empty()) {
            std::uint32_t value = 0;
            for (const char digit : s.buffer) {
              value = value * 10 + static_cast<std::uint32_t>(digit - '0');
              if (value > 65535) return std::unexpected(UrlError::invalid_port);
            }
            const auto number = static_cast<std::uint16_t>(value);
            port = number == default_port(s.scheme) ? std::nullopt : std::optional(number);
            // The buffer is shared with the path state, which would otherwise put the port's
            // digits in front of its first segment.
            s.buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return std::unexpected(UrlError::invalid_port);
        }
        break;

      case State::file:
        s.scheme.assign("file");
        special = true;
        s.host.clear();
        has_host = true;
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme() == "file") {
          s.host.assign(base->hostname());
          has_host = base->has_host_;
          s.path.assign(base->pathname());
          take_base_query();
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != eof) {
            s.query.clear();
            has_query = false;
            // A drive letter starts a path of its own, so "D:/x" against a base path "/C:/a" gives
            // "/D:/x", while "x" replaces only the last segment and gives "/C:/x".
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) {
              shorten_path();
            } else {
              s.path.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme() == "file") {
            s.host.assign(base->hostname());
            has_host = base->has_host_;
            const std::string_view base_path = base->pathname();
            // "/x" against a base path "/C:/a" keeps the drive and gives "/C:/x"; an address that
            // brings its own drive does not. At the end of the input `p` equals the input size,
            // for which substr still gives an empty view.
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p))) &&
                first_segment_is_normalized_drive(base_path)) {
              s.path.assign(base_path.substr(0, 3));
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(s.buffer)) {
            state = State::path;  // the buffer is the path's first segment
          } else if (s.buffer.empty()) {
            s.host.clear();
            has_host = true;
            state = State::path_start;
          } else {
            s.host.clear();
            if (auto error = parse_host(s.buffer, false, s.host, s.decoded)) {
              return std::unexpected(*error);
            }
            if (s.host == "localhost") s.host.clear();
            has_host = true;
            s.buffer.clear();
            state = State::path_start;
          }
        } else {
          s.buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != eof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        // A segment is stored only when the byte that ends it is seen, with eof counting as one;
        // until then its encoded text sits in s.buffer.
        if (c == eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(s.buffer)) {
            shorten_path();
            // A dot segment at the very end still names a directory, so its slash is kept:
            // "/a/b/.." gives "/a/". If a slash follows, the next segment brings its own.
            if (!slash) s.path.push_back('/');
          } else if (is_single_dot(s.buffer)) {
            if (!slash) s.path.push_back('/');
          } else {
            // Only the first segment of a file path is normalized, so "C|" becomes "C:". The empty
            // path is the test for being first and must be made before the segment is appended.
            if (s.scheme == "file" && s.path.empty() && is_windows_drive_letter(s.buffer)) {
              s.buffer[1] = ':';
            }
            s.path.push_back('/');
            s.path.append(s.buffer);
          }
          s.buffer.clear();
          if (c == '?') start_query();
          if (c == '#') start_fragment();
        } else {
          const auto from = static_cast<std::size_t>(p);
          const std::size_t stop = find_stop(in, from, special ? special_path_stops : path_stops);
          append_encoded(s.buffer, in.substr(from, stop - from), path_set);
          p = static_cast<std::ptrdiff_t>(stop) - 1;
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c == ' ') {
          const int next = at(p + 1);
          // Only the last space before "?" or "#" is escaped, so two spaces there give " %20".
          // Spaces at the end of the whole input were already trimmed.
          s.path.append(next == '?' || next == '#' ? "%20" : " ");
        } else if (c != eof) {
          const auto from = static_cast<std::size_t>(p);
          const std::size_t stop = find_stop(in, from, opaque_path_stops);
          append_encoded(s.path, in.substr(from, stop - from), c0_control_set);
          p = static_cast<std::ptrdiff_t>(stop) - 1;
        }
        break;

      case State::query:
        if (c == '#') {
          start_fragment();
        } else if (c != eof) {
          const auto from = static_cast<std::size_t>(p);
          const std::size_t stop = find_stop(in, from, query_stops);
          append_encoded(s.query, in.substr(from, stop - from),
                         special ? special_query_set : query_set);
          p = static_cast<std::ptrdiff_t>(stop) - 1;
        }
        break;

      case State::fragment:
        if (c != eof) {
          append_encoded(s.fragment, in.substr(static_cast<std::size_t>(p)), fragment_set);
          // The fragment runs to the end whatever it holds, so the loop's step goes straight to
          // eof.
          p = n - 1;
        }
        break;
    }
    // Reached with `p` at n only when a state has accepted the end of the input. A state that
    // steps back at eof leaves `p` at n - 1, so its successor gets to see eof as well.
    if (p >= n) break;
  }

  return build(s, has_host, special, opaque_path, has_query, has_fragment, port);
}

Url UrlBuilder::build(const Scratch& s, bool has_host, bool special, bool opaque_path,
                      bool has_query, bool has_fragment, std::optional<std::uint16_t> port) {
  char port_digits[5];
  std::size_t port_length = 0;
  if (port) {
    port_length = static_cast<std::size_t>(
        std::to_chars(std::begin(port_digits), std::end(port_digits), *port).ptr - port_digits);
  }
  const bool credentials = !s.username.empty() || !s.password.empty();
  const bool dot_prefix =
      !has_host && !opaque_path && s.path.size() > 1 && s.path[0] == '/' && s.path[1] == '/';

  // Repeats the conditions of the appends below to reserve the exact length at once, so a change
  // to the layout has to be made in both places.
  std::size_t size = s.scheme.size() + 1 + s.path.size();
  if (has_host) {
    size += 2 + s.username.size() + s.host.size();
    if (!s.password.empty()) size += 1 + s.password.size();
    if (credentials) size += 1;
    if (port) size += 1 + port_length;
  }
  if (dot_prefix) size += 2;
  if (has_query) size += 1 + s.query.size();
  if (has_fragment) size += 1 + s.fragment.size();

  Url url;
  std::string& href = url.href_;
  href.reserve(size);
  const auto mark = [&href] { return static_cast<std::uint32_t>(href.size()); };

  href.append(s.scheme);
  url.scheme_end_ = mark();
  href.push_back(':');
  if (has_host) {
    href.append("//");
    url.username_start_ = mark();
    href.append(s.username);
    url.username_end_ = mark();
    // Without a password both offsets stay at the end of the username, so password() is empty;
    // with one they enclose the text after the ":".
    url.password_start_ = url.password_end_ = mark();
    if (!s.password.empty()) {
      href.push_back(':');
      url.password_start_ = mark();
      href.append(s.password);
      url.password_end_ = mark();
    }
    if (credentials) href.push_back('@');
    url.host_start_ = mark();
    href.append(s.host);
    url.host_end_ = mark();
    if (port) {
      href.push_back(':');
      href.append(port_digits, port_length);
    }
    url.port_end_ = mark();
  } else {
    // Without a host these offsets all point just behind the scheme's ":", so the accessors for
    // those parts return empty views without testing has_host_.
    url.username_start_ = url.username_end_ = url.password_start_ = url.password_end_ = mark();
    url.host_start_ = url.host_end_ = url.port_end_ = mark();
  }
  if (dot_prefix) href.append("/.");
  // Marked after the "/." prefix, which is thus part of href() but not of pathname(); resolving
  // against this URL then starts from the real path.
  url.pathname_start_ = mark();
  href.append(s.path);
  url.search_start_ = mark();
  if (has_query) {
    href.push_back('?');
    href.append(s.query);
  }
  url.hash_start_ = mark();
  if (has_fragment) {
    href.push_back('#');
    href.append(s.fragment);
  }
  url.port_ = port;
  url.has_host_ = has_host;
  url.has_opaque_path_ = opaque_path;
  url.has_query_ = has_query;
  url.has_fragment_ = has_fragment;
  url.is_special_ = special;
  return url;
}

namespace {

std::expected<Url, UrlError> parse_url(std::string_view input, const Url* base, bool shortcut) {
  // Scratch space grows to a bounded multiple of what the input and base hold (an ill-formed
  // byte becomes "%EF%BF%BD"; UTS 46 maps one character to as many as eighteen), under 32
  // times, so only large ones can leave it larger than it keeps.
  const bool large =
      input.size() + (base != nullptr ? base->href().size() : 0) > Scratch::keep / 32;
  // Only inputs above 64 * 1024 / 32 = 2048 bytes, base included, pay for the trim. Allocation
  // failures from anywhere in the parse arrive here and become an error value; the buffers are
  // given back first, as the failed parse may have left them large.
  try {
    auto result = UrlBuilder::parse(input, base, shortcut);
    if (large) scratch().trim();
    return result;
  } catch (const std::bad_alloc&) {
    scratch().trim();
    return std::unexpected(UrlError::out_of_memory);
  }
}

}  // namespace

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
  return parse_url(input, base, true);
}

std::expected<Url, UrlError> url_detail::parse_without_shortcut(std::string_view input,
                                                                const Url* base) {
  return parse_url(input, base, false);
}

std::expected<Url, UrlError> Url::parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base);
  if (!parsed_base) {
    // Lack of memory is reported as such, since it says nothing about the base; any other failure,
    // including a base that is too long, becomes invalid_base.
    return std::unexpected(parsed_base.error() == UrlError::out_of_memory ? UrlError::out_of_memory
                                                                          : UrlError::invalid_base);
  }
  // The parsed base lives only until this returns, which is enough because the parts taken from it
  // are copied into the result.
  return parse(input, &*parsed_base);
}

std::string_view Url::href() const noexcept { return href_; }

// The offsets are trusted as they are: scheme_end_ is the index of the ":", so one more byte
// includes it. The views returned by this and the other accessors point into href_ and last only
// as long as this object does and is not changed.
std::string_view Url::protocol() const noexcept {
  return std::string_view(href_).substr(0, scheme_end_ + 1);
}

std::string_view Url::scheme() const noexcept {
  return std::string_view(href_).substr(0, scheme_end_);
}

std::string_view Url::username() const noexcept {
  return std::string_view(href_).substr(username_start_, username_end_ - username_start_);
}

std::string_view Url::password() const noexcept {
  return std::string_view(href_).substr(password_start_, password_end_ - password_start_);
}

std::string_view Url::host() const noexcept {
  return std::string_view(href_).substr(host_start_, port_end_ - host_start_);
}

std::string_view Url::hostname() const noexcept {
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::port() const noexcept {
  // Equal offsets mean no port was written, and then there is no ":" to step over; the subtraction
  // below would wrap around.
  if (port_end_ == host_end_) return std::string_view(href_).substr(host_end_, 0);
  return std::string_view(href_).substr(host_end_ + 1, port_end_ - host_end_ - 1);
}

std::optional<std::uint16_t> Url::port_number() const noexcept { return port_; }

std::string_view Url::pathname() const noexcept {
  return std::string_view(href_).substr(pathname_start_, search_start_ - pathname_start_);
}

std::string_view Url::search() const noexcept {
  // A "?" with nothing behind it gives an empty view, although href() still shows it and
  // has_query_ is set. hash() treats a lone "#" the same way.
  if (hash_start_ - search_start_ <= 1) return std::string_view(href_).substr(search_start_, 0);
  return std::string_view(href_).substr(search_start_, hash_start_ - search_start_);
}

std::string_view Url::hash() const noexcept {
  if (href_.size() - hash_start_ <= 1) return std::string_view(href_).substr(hash_start_, 0);
  return std::string_view(href_).substr(hash_start_);
}

std::string Url::origin() const {
  const std::string_view scheme_name = scheme();
  if (scheme_name == "blob") {
    // The path of a blob URL is parsed as an address of its own, without a base. The call to
    // origin() below goes one level deep at most, because it is made only for http and https,
    // which do not come back to this branch.
    const auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (scheme_name == "http" || scheme_name == "https" || scheme_name == "ws" ||
      scheme_name == "wss" || scheme_name == "ftp") {
    std::string result;
    // host() already carries a port that is not the default, so scheme, "://" and host make the
    // whole origin. User information is left out.
    result.reserve(scheme_name.size() + 3 + host().size());
    result.append(scheme_name).append("://").append(host());
    return result;
  }
  return "null";
}

bool Url::has_host() const noexcept { return has_host_; }
bool Url::has_opaque_path() const noexcept { return has_opaque_path_; }
bool Url::is_special() const noexcept { return is_special_; }

// The switch has no default, so a compiler can warn when a new error lacks a text; the last return
// covers values outside the enumeration.
std::string_view describe(UrlError error) noexcept {
  switch (error) {
    case UrlError::missing_scheme:
      return "the address has no scheme and no base to resolve it against";
    case UrlError::invalid_base:
      return "the base address does not parse";
    case UrlError::invalid_host:
      return "the host is empty or not a valid domain";
    case UrlError::invalid_ipv4:
      return "the host is not a valid IPv4 address";
    case UrlError::invalid_ipv6:
      return "the host is not a valid IPv6 address";
    case UrlError::invalid_port:
      return "the port is not a number from 0 to 65535";
    case UrlError::host_with_credentials_or_port_missing_host:
      return "user information or a port without a host";
    case UrlError::too_long:
      return "the address is longer than 2 MiB";
    case UrlError::out_of_memory:
      return "out of memory while parsing the address";
  }
  return "unknown address error";
}

}  // namespace shell
