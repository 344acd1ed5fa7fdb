// shell::Url on arbitrary bytes: parsing never crashes; a parsed URL serializes to text that
// parses to itself, and every getter is the part of href() where its component is written.
// The input is parsed alone, against a fixed base, and, split at its first newline, as an
// input followed by a base text. The parser's one-pass route for common addresses must give
// what the full rules give.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "full_parse.h"
#include "shell/url.h"

namespace {

// `text` that fails is printed with an explicit length because a view need not end in a zero byte.
// The abort is what makes the fuzzer record the input.
void require(bool condition, const char* what, std::string_view href) {
  if (condition) return;
  std::fprintf(stderr, "url_fuzz: %s: %.*s\n", what, static_cast<int>(href.size()), href.data());
  std::abort();
}

bool lower_case_ascii(std::string_view text) {
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

// Offset of `part` in `whole`, which it must lie within.
std::size_t offset_in(std::string_view part, std::string_view whole) {
  // Compares addresses, not contents: a getter must return a view into href's own buffer, and a
  // copy with equal text would fail. Callers therefore skip this test for parts that are empty and
  // may point elsewhere.
  require(part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size(),
          "getter outside href", whole);
  return static_cast<std::size_t>(part.data() - whole.data());
}

void check_layout(const shell::Url& url) {
  const std::string_view href = url.href();
  const std::string_view protocol = url.protocol();
  require(offset_in(protocol, href) == 0 && protocol.ends_with(':'), "protocol", href);
  require(url.scheme() == protocol.substr(0, protocol.size() - 1), "scheme", href);
  require(!url.scheme().empty() && lower_case_ascii(url.scheme()), "scheme case", href);
  require(url.href().find_first_of("\t\n\r") == std::string_view::npos, "tab or newline", href);

  std::size_t at = protocol.size();
  if (url.has_host()) {
    require(href.substr(at, 2) == "//", "no // before host", href);
    at += 2;
    const std::string_view username = url.username();
    const std::string_view password = url.password();
    if (!username.empty() || !password.empty()) {
      require(offset_in(username, href) == at, "username place", href);
      at += username.size();
      if (!password.empty()) {
        require(href[at] == ':' && offset_in(password, href) == at + 1, "password place", href);
        at += 1 + password.size();
      }
      require(href[at] == '@', "no @ after credentials", href);
      ++at;
    }
    const std::string_view hostname = url.hostname();
    require(offset_in(hostname, href) == at, "hostname place", href);
    require(url.host().substr(0, hostname.size()) == hostname && offset_in(url.host(), href) == at,
            "host place", href);
    // Other schemes keep their host's letters as written, so the case rule holds for special
    // schemes only.
    if (url.is_special()) require(lower_case_ascii(hostname), "host case", href);
    at += hostname.size();
    const std::string_view port = url.port();
    // `port()` leaves out the colon, and must be empty exactly when there is no port number.
    require(url.port_number().has_value() == !port.empty(), "port number", href);
    if (!port.empty()) {
      require(href[at] == ':' && offset_in(port, href) == at + 1, "port place", href);
      require(url.host().size() == hostname.size() + 1 + port.size(), "host with port", href);
      at += 1 + port.size();
    }
  } else {
    require(url.username().empty() && url.password().empty() && url.hostname().empty() &&
                url.port().empty(),
            "parts without a host", href);
    // "/." keeps a path that starts with "//" from reading as a host; no path starts "/./".
    if (href.substr(at, 4) == "/.//") at += 2;
  }
  const std::string_view pathname = url.pathname();
  require(offset_in(pathname, href) == at, "pathname place", href);
  // An empty path has no first character to test, so the shape rule applies only to the others.
  if (!pathname.empty()) {
    require(url.has_opaque_path() == (pathname[0] != '/'), "opaque path shape", href);
  }
  if (url.has_opaque_path()) require(!url.has_host(), "opaque path with a host", href);
  at += pathname.size();
  if (at < href.size() && href[at] == '?') {
    const std::string_view search = url.search();
    require(search.empty() || offset_in(search, href) == at, "search place", href);
    // `search()` is empty for a lone `?`, although href still contains it, so the position moves
    // by one to pass the mark.
    at += search.empty() ? 1 : search.size();
  } else {
    require(url.search().empty(), "search without ?", href);
  }
  if (at < href.size()) {
    require(href[at] == '#', "something after the query", href);
    const std::string_view hash = url.hash();
    // A lone `#` also gives an empty `hash()`, and is accepted only as the last character.
    // Otherwise the fragment must reach the very end of href, so no byte is left unaccounted for.
    require(hash.empty() ? at + 1 == href.size()
                         : offset_in(hash, href) == at && at + hash.size() == href.size(),
            "hash place", href);
  } else {
    require(url.hash().empty(), "hash without #", href);
  }
}

void check(std::string_view input, const shell::Url* base) {
  const auto url = shell::Url::parse(input, base);
  const auto full = shell::url_detail::parse_without_shortcut(input, base);
  // Both routes must agree on refusal as well, down to the error. The input is printed here
  // because a failed parse has no href.
  require(url.has_value() == full.has_value(), "routes differ in success", input);
  if (!url) {
    require(url.error() == full.error(), "routes differ in the error", input);
    return;
  }
  require(url->href() == full->href() && url->host() == full->host() &&
              url->hostname() == full->hostname() && url->pathname() == full->pathname() &&
              url->search() == full->search() && url->hash() == full->hash() &&
              url->username() == full->username() && url->password() == full->password() &&
              url->port_number() == full->port_number() && url->has_host() == full->has_host() &&
              url->has_opaque_path() == full->has_opaque_path() &&
              url->is_special() == full->is_special(),
          "routes differ in the URL", input);
  check_layout(*url);
  // Parsed without a base, since a serialized URL must stand on its own.
  const auto again = shell::Url::parse(url->href());
  require(again.has_value(), "href does not parse again", url->href());
  require(again->href() == url->href(), "href changes when parsed again", url->href());
  // Equal text is not enough: the boundaries between the parts must survive too, for example when
  // a path starting with `//` could be read as a host.
  require(again->host() == url->host() && again->pathname() == url->pathname() &&
              again->has_opaque_path() == url->has_opaque_path(),
          "components change when parsed again", url->href());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Both bases are parsed once and reused for every input. This one has credentials, a port, a
  // query and a fragment, so relative inputs exercise what is inherited and what is dropped.
  static const auto base = shell::Url::parse("https://user:pw@kringwijzer.nl:8443/a/b/c?q#f");
  static const auto file_base = shell::Url::parse("file:///C:/dir/file");
  check(input, nullptr);
  check(input, &*base);
  // The file scheme has its own rules for hosts and drive letters, which the https base cannot
  // reach.
  check(input, &*file_base);

  const std::size_t newline = input.find('\n');
  if (newline != std::string_view::npos) {
    // Only the first newline splits; later ones stay in the base text. This overload takes the
    // base as text, and a failure in either part simply ends the test. Only the layout is checked
    // here, not the agreement of the two routes.
    const auto with_text_base =
        shell::Url::parse(input.substr(0, newline), input.substr(newline + 1));
    if (with_text_base) check_layout(*with_text_base);
  }
  return 0;
}
