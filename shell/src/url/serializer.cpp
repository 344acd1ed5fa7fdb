// The URL serializer: a parse's parts written as one href with the offsets of each part, and
// the getters that read them back as views into it.
#include <charconv>

#include "url_builder.h"

namespace shell {

using namespace url_detail;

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

}  // namespace shell
