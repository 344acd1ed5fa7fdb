// The one-pass route for the addresses met most: checked, measured and written in one pass
// over the input with one allocation, or left to the state machine.
#include <algorithm>
#include <charconv>

#include "code_points.h"
#include "host.h"
#include "url_builder.h"

namespace shell {

using namespace url_detail;

namespace {

// Bytes that the common-address pass must look at, one bit per part: those that end the part
// and those that are percent-encoded there ("/" too in a special path, for dot segments).
enum AttentionSet : std::uint8_t {
  special_path_attention = 1,
  opaque_path_attention = 2,
  plain_query_attention = 4,
  special_query_attention = 8,
};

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

}  // namespace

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
  if (i == 0 || i == n || in[i] != ':' || !is_alpha(byte_at(in, 0))) return std::nullopt;
  // Lower-cased here only when it may be special (no special scheme is longer than "https").
  const std::string_view scheme_text = in.substr(0, i);
  std::array<char, 5> scheme_buffer{};
  const bool short_scheme = scheme_text.size() <= scheme_buffer.size();
  if (short_scheme) {
    std::transform(scheme_text.begin(), scheme_text.end(), scheme_buffer.begin(),
                   [](char c) { return lower(static_cast<unsigned char>(c)); });
  }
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
    std::uint8_t seen = 0;
    for (; i < n; ++i) {
      const std::uint8_t bits = host_table[byte_at(in, i)];
      if ((bits & plain_domain) == 0) break;
      seen |= bits;
    }
    host_end = i;
    host_has_capitals = (seen & upper_case) != 0;
    const std::string_view host = in.substr(host_start, host_end - host_start);
    if (host.empty() || ends_in_a_number(host)) return std::nullopt;
    if (host.find("--") != std::string_view::npos && has_punycode_label(host)) {
      return std::nullopt;
    }
    port_start = port_end = i;
    if (i < n && in[i] == ':') {
      port_start = ++i;
      std::uint32_t value = 0;
      while (i < n && is_digit(byte_at(in, i))) {
        value = value * 10 + static_cast<std::uint32_t>(in[i] - '0');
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
      if (i + 1 < n && (in[i + 1] == '.' || in[i + 1] == '%')) return std::nullopt;
      continue;
    }
    if (c == '\\' || c == ' ' || needs_repair(c)) return std::nullopt;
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
  url.has_host_ = special;
  url.has_opaque_path_ = !special;
  url.has_query_ = has_query;
  url.has_fragment_ = has_fragment;
  url.is_special_ = special;
  return url;
}

}  // namespace shell
