// A URL parsed by the rules of the WHATWG URL Standard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Why a parse failed. Parsing never throws; failure is this value.
enum class UrlError : std::uint8_t {
  missing_scheme,  // relative input without a usable base
  invalid_base,    // the base text itself does not parse
  invalid_host,    // forbidden code point, empty host where one is needed, bad IDNA
  invalid_ipv4,
  invalid_ipv6,
  invalid_port,
  host_with_credentials_or_port_missing_host,
  too_long,  // input larger than the parser accepts (max_url_input_size)
  out_of_memory,
};

// The longest input parse() accepts, in bytes (2 MiB): room for large data: addresses, while
// a runaway input costs at most a few times its size in memory.
inline constexpr std::size_t max_url_input_size = 2 * 1024 * 1024;

std::string_view describe(UrlError error) noexcept;

// One serialized string plus component offsets: every getter is a view into
// href(), so reading a component never allocates.
class Url {
 public:
  // Parses `input` against an optional base, exactly as the Standard's basic URL parser
  // with no state override. The input is UTF-8; an ill-formed sequence reads as U+FFFD.
  static std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);
  static std::expected<Url, UrlError> parse(std::string_view input, std::string_view base);

  std::string_view href() const noexcept;
  std::string_view protocol() const noexcept;  // scheme followed by ":"
  std::string_view scheme() const noexcept;    // lower case, no ":"
  std::string_view username() const noexcept;
  std::string_view password() const noexcept;
  std::string_view host() const noexcept;      // hostname, then ":" and the port when one is set
  std::string_view hostname() const noexcept;  // empty when there is no host
  std::string_view port() const noexcept;      // empty when absent or the scheme's default
  std::optional<std::uint16_t> port_number() const noexcept;
  std::string_view pathname() const noexcept;
  std::string_view search() const noexcept;  // "?query", or empty when the query is null or empty
  std::string_view hash() const noexcept;    // "#fragment", or empty when null or empty
  std::string origin() const;                // the serialized origin, "null" when opaque

  bool has_host() const noexcept;  // the host is not null (file:/// has an empty, non-null host)
  bool has_opaque_path() const noexcept;
  bool is_special() const noexcept;

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href() == b.href(); }

 private:
  Url() = default;
  friend struct UrlBuilder;  // the parser fills the fields

  // href_ is scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path
  // ["?" query] ["#" fragment]; each offset below is an index into it. Components that are
  // absent are empty ranges at the place they would take.
  std::string href_;
  std::uint32_t scheme_end_ = 0;  // the ':' after the scheme
  std::uint32_t username_start_ = 0;
  std::uint32_t username_end_ = 0;
  std::uint32_t password_start_ = 0;
  std::uint32_t password_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t port_end_ = 0;  // host_end_ when no port is written
  std::uint32_t pathname_start_ = 0;
  std::uint32_t search_start_ = 0;  // the '?', or the end of the path
  std::uint32_t hash_start_ = 0;    // the '#', or the end of the string
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool has_opaque_path_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool is_special_ = false;
};

}  // namespace shell
