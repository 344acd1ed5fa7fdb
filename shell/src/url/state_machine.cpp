// The basic URL parser (no state override) as the WHATWG URL Standard's state machine: one
// case per state, named as the Standard names it. Where a state would read a run of bytes one
// at a time (a scheme, an authority, a host, a path segment, a query, a fragment), the run is
// found and taken at once.
#include <algorithm>

#include "code_points.h"
#include "host.h"
#include "url_builder.h"

namespace shell {

using namespace url_detail;

namespace {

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

// The states of the basic URL parser, as the Standard names them; the hostname state is the
// host state here.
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
      // The scheme start state.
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

      // The scheme state (its run of scheme characters was taken in the scheme start state).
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

      // The no scheme state.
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

      // The special relative or authority state.
      case State::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      // The path or authority state.
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      // The relative state.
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

      // The relative slash state.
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

      // The special authority slashes state.
      case State::special_authority_slashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;

      // The special authority ignore slashes state.
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      // The authority state.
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

      // The host state (and the hostname state, which is the same without a state override).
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

      // The port state.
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

      // The file state.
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

      // The file slash state.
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

      // The file host state.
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

      // The path start state.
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

      // The path state.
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

      // The opaque path state.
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

      // The query state (UTF-8 is the only output encoding here).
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

      // The fragment state.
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

}  // namespace shell
