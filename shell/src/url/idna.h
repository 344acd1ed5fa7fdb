// Domain to ASCII (UTS 46 ToASCII), the one platform-dependent step of URL host parsing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell::url_detail {

// UTS 46 ToASCII of a well-formed UTF-8 domain with the URL rules' flags: CheckBidi,
// CheckJoiners and nontransitional processing always; CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength only when `be_strict`. Empty when the domain is not valid. The caller does
// the ASCII fast path (for domains without an "xn--" label), the empty-result check and the
// forbidden code point check. ASCII domains with an "xn--" label come here too: such a label
// must be valid Punycode of a label that passes the checks and does not itself start with
// "xn--".
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace shell::url_detail
