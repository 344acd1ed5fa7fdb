// Domain to ASCII (UTS 46 ToASCII), the one platform-dependent step of URL host parsing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell::url_detail {

// UTS 46 ToASCII of a well-formed UTF-8 domain with the URL rules' flags: CheckBidi,
// CheckJoiners and nontransitional processing always; CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength only when `be_strict`. Empty when the domain is not valid. The caller does
// the ASCII fast path, the empty-result check and the forbidden code point check.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace shell::url_detail
