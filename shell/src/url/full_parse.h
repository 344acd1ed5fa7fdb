// The URL parser without its one-pass route for common addresses, so that tests can check
// that the route gives what the full rules give.
#pragma once

#include <expected>
#include <string_view>

#include "shell/url.h"

namespace shell::url_detail {

std::expected<Url, UrlError> parse_without_shortcut(std::string_view input, const Url* base);

}  // namespace shell::url_detail
