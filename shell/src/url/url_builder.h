// What the URL parser's routes share: the special schemes, the per-thread scratch space of a
// parse, and UrlBuilder, the friend of Url that fills a result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/url.h"

namespace shell {
namespace url_detail {

inline std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

inline bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ws" ||
         scheme == "wss" || scheme == "ftp";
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

  // Member by member: a loop over members() reloads each pointer from the stack, a cost that
  // every parse by the state machine pays.
  void clear() {
    input.clear();
    scheme.clear();
    username.clear();
    password.clear();
    host.clear();
    path.clear();
    query.clear();
    fragment.clear();
    buffer.clear();
    decoded.clear();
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

// This thread's scratch space.
Scratch& scratch();

}  // namespace url_detail

// The parser; a friend of Url so that it can read a base's parts and fill the result.
struct UrlBuilder {
  static std::string_view raw_query(const Url& url) {
    if (!url.has_query_) return {};
    return std::string_view(url.href_).substr(url.search_start_ + 1,
                                              url.hash_start_ - url.search_start_ - 1);
  }

  // The basic URL parser's state machine (state_machine.cpp); with `shortcut`, common
  // addresses go through parse_common first.
  static std::expected<Url, UrlError> parse(std::string_view raw, const Url* base,
                                            bool shortcut);
  // The one-pass route for common addresses (fast_path.cpp).
  static std::optional<Url> parse_common(std::string_view in);
  // The URL serializer (serializer.cpp): the parts the state machine gathered, as one href.
  static Url build(const url_detail::Scratch& s, bool has_host, bool special, bool opaque_path,
                   bool has_query, bool has_fragment, std::optional<std::uint16_t> port);
};

}  // namespace shell
