// The WHATWG basic URL parser (no state override) and the URL serializer.
#include "shell/url.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>

#include "code_points.h"
#include "full_parse.h"
#include "host.h"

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

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(byte_at(text, 0)) && (text[1] == ':' || text[1] == '|');
}

bool starts_with_windows_drive_letter(std::string_view text) {
  return text.size() >= 2 && is_windows_drive_letter(text.substr(0, 2)) &&
         (text.size() == 2 || one_of(byte_at(text, 2), "/\\?#"));
}

// The first segment of a serialized path ("/C:" or "/C:/...") is a normalized drive letter.
bool first_segment_is_normalized_drive(std::string_view path) {
  return path.size() >= 3 && path[0] == '/' && is_alpha(byte_at(path, 1)) && path[2] == ':' &&
         (path.size() == 3 || path[3] == '/');
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
         equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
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
    for (std::string* s : members()) s->clear();
  }
  // Big inputs leave big buffers; give those back rather than keep them for the thread's life.
  static constexpr std::size_t keep = 64 * 1024;
  void trim() {
    for (std::string* s : members()) {
      if (s->capacity() > keep) std::string().swap(*s);
    }
  }
  std::array<std::string*, 10> members() {
    return {&input, &scheme, &username, &password, &host,
            &path,  &query,  &fragment, &buffer,   &decoded};
  }
};

Scratch& scratch() {
  thread_local Scratch instance;
  return instance;
}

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

std::expected<Url, UrlError> UrlBuilder::parse(std::string_view raw, const Url* base,
                                               bool shortcut) {
  if (raw.size() > max_url_input_size) return std::unexpected(UrlError::too_long);

  // Leading and trailing C0 controls and spaces go; so do tabs and newlines anywhere.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && byte_at(raw, begin) <= 0x20) ++begin;
  while (end > begin && byte_at(raw, end - 1) <= 0x20) --end;
  std::string_view in = raw.substr(begin, end - begin);
  if (shortcut) {
    if (auto url = parse_common(in)) return std::move(*url);
  }

  Scratch& s = scratch();
  s.clear();
  if (!is_clean(in) &&
      (in.find_first_of("\t\n\r") != std::string_view::npos || !is_well_formed_utf8(in))) {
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

  const auto n = static_cast<std::ptrdiff_t>(in.size());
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
          append_encoded(s.username, credentials.substr(0, colon), userinfo_set);
          if (colon != std::string_view::npos) {
            append_encoded(s.password, credentials.substr(colon + 1), userinfo_set);
          }
          if (at_sign + 1 == authority.size()) {
            return std::unexpected(UrlError::host_with_credentials_or_port_missing_host);
          }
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
        if (c == eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(s.buffer)) {
            shorten_path();
            if (!slash) s.path.push_back('/');
          } else if (is_single_dot(s.buffer)) {
            if (!slash) s.path.push_back('/');
          } else {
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
          p = n - 1;
        }
        break;
    }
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
    url.username_start_ = url.username_end_ = url.password_start_ = url.password_end_ = mark();
    url.host_start_ = url.host_end_ = url.port_end_ = mark();
  }
  if (dot_prefix) href.append("/.");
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
    return std::unexpected(parsed_base.error() == UrlError::out_of_memory ? UrlError::out_of_memory
                                                                          : UrlError::invalid_base);
  }
  return parse(input, &*parsed_base);
}

std::string_view Url::href() const noexcept { return href_; }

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
  if (port_end_ == host_end_) return std::string_view(href_).substr(host_end_, 0);
  return std::string_view(href_).substr(host_end_ + 1, port_end_ - host_end_ - 1);
}

std::optional<std::uint16_t> Url::port_number() const noexcept { return port_; }

std::string_view Url::pathname() const noexcept {
  return std::string_view(href_).substr(pathname_start_, search_start_ - pathname_start_);
}

std::string_view Url::search() const noexcept {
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
    const auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (scheme_name == "http" || scheme_name == "https" || scheme_name == "ws" ||
      scheme_name == "wss" || scheme_name == "ftp") {
    std::string result;
    result.reserve(scheme_name.size() + 3 + host().size());
    result.append(scheme_name).append("://").append(host());
    return result;
  }
  return "null";
}

bool Url::has_host() const noexcept { return has_host_; }
bool Url::has_opaque_path() const noexcept { return has_opaque_path_; }
bool Url::is_special() const noexcept { return is_special_; }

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
