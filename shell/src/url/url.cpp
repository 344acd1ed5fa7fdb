// shell::Url's entry points: the scratch space's bounds, memory failure as a value, the base
// given as text; and the errors' descriptions.
#include "shell/url.h"

#include <new>

#include "full_parse.h"
#include "url_builder.h"

namespace shell {

using namespace url_detail;

Scratch& url_detail::scratch() {
  thread_local Scratch instance;
  return instance;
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
